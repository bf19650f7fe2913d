#pragma once

#include <QAbstractNativeEventFilter>
#include <QRect>

#include <functional>

// Where the X server draws on the screen, as its DAMAGE extension reports it on Qt's own
// connection: every drawing into any window (without a compositor all windows draw on the
// screen), as raw rectangles in root-window pixels. Reports nothing without an X server or DAMAGE.
class ScreenDamageWatch : public QAbstractNativeEventFilter {
public:
    explicit ScreenDamageWatch(std::function<void(QRect const&)> onDamage);
    ~ScreenDamageWatch() override;
    ScreenDamageWatch(ScreenDamageWatch const&) = delete;
    ScreenDamageWatch& operator=(ScreenDamageWatch const&) = delete;

    // Whether the server reports damage: without it, nothing is ever reported.
    bool active() const { return damage != 0; }

    bool nativeEventFilter(QByteArray const& eventType, void* message, qintptr* result) override;

private:
    std::function<void(QRect const&)> onDamage;
    quint32 damage = 0;
    int notifyEvent = -1;
};
