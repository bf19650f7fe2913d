/*
 * Binds global key chords to callbacks through a replaceable backend. registerHotkey() translates
 * the Qt key and modifiers to a chord, installs the press handler on first need, grabs the chord
 * and only then records it. A press comes back through handlePress(), which finds the id holding
 * that chord and queues its callback on the event loop. The state lives in function-local statics
 * without locking, and the two maps are kept on the same ids.
 */
#include "platform/hotkey_registry.h"

#include "platform/x11_key_grabber.h"

#include <QCoreApplication>
#include <QTimer>

#include <map>

namespace KvMacHotkey {

namespace {

struct KeyRow {
    int qtKey;
    unsigned keysym;
};

// Letters and digits are handled by range; the rest are the keys a shortcut may use.
constexpr KeyRow kKeyTable[] = {
    {Qt::Key_Space, 0x0020},     {Qt::Key_Tab, 0xff09},      {Qt::Key_Backspace, 0xff08},
    {Qt::Key_Return, 0xff0d},    {Qt::Key_Delete, 0xffff},   {Qt::Key_Home, 0xff50},
    {Qt::Key_End, 0xff57},       {Qt::Key_Left, 0xff51},     {Qt::Key_Up, 0xff52},
    {Qt::Key_Right, 0xff53},     {Qt::Key_Down, 0xff54},     {Qt::Key_PageUp, 0xff55},
    {Qt::Key_PageDown, 0xff56},  {Qt::Key_F1, 0xffbe},       {Qt::Key_F2, 0xffbf},
    {Qt::Key_F3, 0xffc0},        {Qt::Key_F4, 0xffc1},       {Qt::Key_F5, 0xffc2},
    {Qt::Key_F6, 0xffc3},        {Qt::Key_F7, 0xffc4},       {Qt::Key_F8, 0xffc5},
    {Qt::Key_F9, 0xffc6},        {Qt::Key_F10, 0xffc7},      {Qt::Key_F11, 0xffc8},
    {Qt::Key_F12, 0xffc9},
};

// Modifier bits as the X protocol numbers them; Alt is taken as Mod1 and Meta as Mod4 in
// qtModifiersToX().
constexpr unsigned kShiftMask = 1u << 0;
constexpr unsigned kControlMask = 1u << 2;
constexpr unsigned kMod1Mask = 1u << 3;
constexpr unsigned kMod4Mask = 1u << 6;

Backend*& backendOverride()
{
    static Backend* backend = nullptr;
    return backend;
}

Backend& backend()
{
    static X11KeyGrabber x11;
    Backend* chosen = backendOverride();
    return chosen ? *chosen : x11;
}

std::map<unsigned, Callback>& registry()
{
    static std::map<unsigned, Callback> callbacks;
    return callbacks;
}

// The chord each id holds: what ungrabbing needs.
std::map<unsigned, Chord>& hotkeyRefs()
{
    static std::map<unsigned, Chord> chords;
    return chords;
}

bool& installed()
{
    static bool flag = false;
    return flag;
}

bool installHandler()
{
    // A failed install leaves the flag false, so the next registration tries again.
    if (!installed())
        installed() = backend().install([](Chord chord) { handlePress(chord); });
    return installed();
}

void report(int* status, int value)
{
    if (status)
        *status = value;
}

}

// Null goes back to the X11 grabber. The pointer is not owned and must stay valid while it is set.
// Both maps are emptied without any ungrab call, and resetting the flag makes the next
// registration install the handler on the new backend.
void setBackend(Backend* replacement)
{
    registry().clear();
    hotkeyRefs().clear();
    installed() = false;
    backendOverride() = replacement;
}

bool qtKeyToVirtualKey(int qtKey, unsigned* virtualKey)
{
    if (!virtualKey)
        return false;
    // Letters map to the lower-case keysym, so Qt::Key_B gives 'b'; Shift travels in the modifier
    // mask instead.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        *virtualKey = static_cast<unsigned>(qtKey - Qt::Key_A) + 'a';
        return true;
    }
    // For digits the Qt key code, the ASCII code and the X keysym are the same number.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        *virtualKey = static_cast<unsigned>(qtKey);
        return true;
    }
    for (KeyRow const& row : kKeyTable) {
        if (row.qtKey == qtKey) {
            *virtualKey = row.keysym;
            return true;
        }
    }
    return false;
}

// Control with Shift gives 4 | 1 = 5. Other Qt modifiers, such as the keypad one, are dropped.
unsigned qtModifiersToX(unsigned qtModifiers)
{
    unsigned mask = 0;
    if (qtModifiers & Qt::ControlModifier)
        mask |= kControlMask;
    if (qtModifiers & Qt::ShiftModifier)
        mask |= kShiftMask;
    if (qtModifiers & Qt::AltModifier)
        mask |= kMod1Mask;
    if (qtModifiers & Qt::MetaModifier)
        mask |= kMod4Mask;
    return mask;
}

// The old registration of the id goes first, so after a failure the id holds nothing, not its
// former chord. The status pointer may be null.
bool registerHotkey(unsigned id, int qtKey, unsigned qtModifiers, Callback callback, int* status)
{
    // Registering an id replaces whatever it held, so no grab is ever left without an owner.
    unregisterHotkey(id);
    Chord chord;
    if (!qtKeyToVirtualKey(qtKey, &chord.keysym)) {
        report(status, StatusUnmappable);
        return false;
    }
    chord.modifiers = qtModifiersToX(qtModifiers);
    if (!installHandler()) {
        report(status, StatusNoDisplay);
        return false;
    }
    // X lets one client grab a chord twice and one ungrab drops both: refuse it ourselves.
    for (auto const& [heldId, held] : hotkeyRefs()) {
        if (heldId != id && held == chord) {
            report(status, StatusTaken);
            return false;
        }
    }
    const int result = backend().grab(chord);
    report(status, result);
    if (result != StatusOk)
        return false;
    // Recorded only after a successful grab, so unregisterHotkey() releases nothing that was not
    // grabbed.
    registry()[id] = std::move(callback);
    hotkeyRefs()[id] = chord;
    return true;
}

// An unknown id is harmless: the backend is not called and the erase finds nothing.
void unregisterHotkey(unsigned id)
{
    if (auto held = hotkeyRefs().find(id); held != hotkeyRefs().end()) {
        backend().ungrab(held->second);
        hotkeyRefs().erase(held);
    }
    registry().erase(id);
}

bool handlePress(Chord chord)
{
    for (auto const& [id, held] : hotkeyRefs()) {
        if (!(held == chord))
            continue;
        auto found = registry().find(id);
        if (found == registry().end() || !found->second)
            return false;
        // Run from the event loop on a copy, so the callback may register or unregister hotkeys
        // without disturbing this loop or destroying itself while it runs. True therefore means
        // queued, not finished.
        QTimer::singleShot(0, QCoreApplication::instance(), [callback = found->second] { callback(); });
        return true;
    }
    return false;
}

}
