#pragma once

#include "platform/hotkey_registry.h"

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QPointer>

#include <functional>

class QCoreApplication;
struct _XCBKeySymbols;

// Grabs chords on the root window through Qt's X connection and reports their presses, seen in a
// native event filter. Lock and NumLock variants are grabbed too, so the chord works with them on.
class X11KeyGrabber : public KvMacHotkey::Backend, public QAbstractNativeEventFilter {
public:
    X11KeyGrabber() = default;
    ~X11KeyGrabber() override;

    bool install(std::function<void(KvMacHotkey::Chord)> onPress) override;
    int grab(KvMacHotkey::Chord chord) override;
    void ungrab(KvMacHotkey::Chord chord) override;

    bool nativeEventFilter(QByteArray const& eventType, void* message, qintptr* result) override;

private:
    struct Grab {
        KvMacHotkey::Chord chord;
        QList<unsigned char> keycodes;
    };

    void refreshKeyboard();
    void regrabAll();
    QList<unsigned char> keycodesFor(unsigned keysym) const;
    QList<unsigned> lockVariants() const;
    int grabKeys(Grab const& grab) const;
    void ungrabKeys(Grab const& grab) const;

    std::function<void(KvMacHotkey::Chord)> onPress;
    QPointer<QCoreApplication> installedOn;
    _XCBKeySymbols* symbols = nullptr;
    unsigned numLockMask = 0;
    int xkbFirstEvent = -1;
    bool regrabPending = false;
    QList<Grab> grabs;
    // The keycode of a chord that is down: auto-repeat must not fire it again.
    int heldKeycode = -1;
};
