#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Reads what another program holds on the clipboard over a display connection of its own, so that
// waiting for a slow or hung owner holds up only the thread that asks: Qt's clipboard answers on
// the GUI thread and stops the whole interface until the owner answers or Qt gives up. Blocking:
// made, used and destroyed on one worker thread.
class ForeignClipboard {
public:
    enum class State { Ready, NoDisplay, NoAnswer, Cancelled };

    // Questions end with NoAnswer after silenceMs without a word from the owner; `cancelled` is asked
    // while waiting and ends them with Cancelled.
    ForeignClipboard(int silenceMs, std::function<bool()> cancelled);
    ~ForeignClipboard();
    ForeignClipboard(ForeignClipboard const&) = delete;
    ForeignClipboard& operator=(ForeignClipboard const&) = delete;

    // Whether the program's display has a clipboard to read this way (X11); elsewhere Qt's own
    // clipboard answers at once.
    static bool isAvailable();

    // The MIME types the owner offers; empty when nobody owns the clipboard.
    QStringList types();
    // The data of one type, at most maxBytes of it; empty when the owner refuses or sends more.
    QByteArray data(QString const& type, qint64 maxBytes);
    // Once not Ready, every later question returns empty at once.
    State state() const;

private:
    struct Connection;
    std::unique_ptr<Connection> x;
};
