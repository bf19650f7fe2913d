#pragma once

#include "platform/hotkey_registry.h"

#include <QKeySequence>
#include <QList>

#include <functional>

// Stands in for the X server behind the hot-key registry: remembers grabs and refuses chords
// another client holds.
class FakeHotkeyBackend : public KvMacHotkey::Backend {
public:
    bool install(std::function<void(KvMacHotkey::Chord)> handler) override;
    int grab(KvMacHotkey::Chord chord) override;
    // Like X: one client may grab a chord twice, and one ungrab drops both.
    void ungrab(KvMacHotkey::Chord chord) override;

    // A key press; the server delivers it only for a chord somebody grabbed.
    void press(QKeySequence const& sequence);

    std::function<void(KvMacHotkey::Chord)> onPress;
    QList<KvMacHotkey::Chord> grabbed;
    // Keysyms another client holds; takenEverywhere refuses every chord.
    QList<unsigned> takenElsewhere;
    bool takenEverywhere = false;
    int grabs = 0;
};
