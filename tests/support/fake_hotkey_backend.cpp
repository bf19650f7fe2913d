/*
 * Keeps the granted chords in a list that grab() and ungrab() edit, and press() calls the
 * installed handler only for a chord on it.
 */
#include "support/fake_hotkey_backend.h"

#include <QTest>

bool FakeHotkeyBackend::install(std::function<void(KvMacHotkey::Chord)> handler)
{
    onPress = std::move(handler);
    return true;
}

int FakeHotkeyBackend::grab(KvMacHotkey::Chord chord)
{
    // Refused attempts count too.
    ++grabs;
    if (takenEverywhere || takenElsewhere.contains(chord.keysym))
        return KvMacHotkey::StatusTaken;
    grabbed.append(chord);
    return KvMacHotkey::StatusOk;
}

void FakeHotkeyBackend::ungrab(KvMacHotkey::Chord chord)
{
    grabbed.removeAll(chord);
}

void FakeHotkeyBackend::press(QKeySequence const& sequence)
{
    // Only the first chord of the sequence is pressed: its low 25 bits are the key, the rest
    // modifiers.
    const unsigned combined = static_cast<unsigned>(sequence[0].toCombined());
    KvMacHotkey::Chord chord;
    QVERIFY(KvMacHotkey::qtKeyToVirtualKey(static_cast<int>(combined & 0x01FFFFFF), &chord.keysym));
    chord.modifiers = KvMacHotkey::qtModifiersToX(combined & 0xFE000000);
    if (grabbed.contains(chord) && onPress)
        onPress(chord);
}
