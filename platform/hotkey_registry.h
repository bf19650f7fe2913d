#pragma once

#include <functional>

// The process-wide registry of system hot keys by id. Each id holds one key chord grabbed on the
// display and a callback that runs on the GUI event loop at each press of that chord.
namespace KvMacHotkey {

enum Status : int {
    StatusOk = 0,
    StatusNoDisplay = -1,     // nothing can receive presses (no X connection)
    StatusUnmappable = -50,   // the key has no keysym in our table or no key on this keyboard
    StatusTaken = -9878,      // another client, or another id of ours, holds the chord
};

using Callback = std::function<void()>;

// A chord in X terms: a keysym and a core modifier mask (Shift, Control, Mod1, Mod4).
struct Chord {
    unsigned keysym = 0;
    unsigned modifiers = 0;
    bool operator==(Chord const&) const = default;
};

// The system side: grabs chords and reports their presses. The X11 one is the default; offscreen
// tests put a fake in its place.
class Backend {
public:
    virtual ~Backend() = default;
    // Gets ready to report presses through onPress; false when it cannot.
    virtual bool install(std::function<void(Chord)> onPress) = 0;
    // A Status, or a positive X error code for any other refusal.
    virtual int grab(Chord chord) = 0;
    virtual void ungrab(Chord chord) = 0;
};

// Replaces the system side (null restores the X11 one). Registrations made before are forgotten.
void setBackend(Backend* backend);

// Registers the chord of a Qt key and Qt modifier bits under id; `status` (may be null) gets the outcome.
bool registerHotkey(unsigned id, int qtKey, unsigned qtModifiers, Callback callback, int* status);
// Drops the id's grab and callback; an id that is not held is ignored.
void unregisterHotkey(unsigned id);

// Qt key code to X keysym; false (nothing written) for keys we do not grab or a null output.
bool qtKeyToVirtualKey(int qtKey, unsigned* virtualKey);
// Qt's Control, Shift, Alt and Meta bits to X's Control, Shift, Mod1 and Mod4; others dropped.
unsigned qtModifiersToX(unsigned qtModifiers);

// Queues the callback of the id holding the chord on the GUI event loop; false when none does.
bool handlePress(Chord chord);

}
