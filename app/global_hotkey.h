#pragma once

#include <QAbstractNativeEventFilter>
#include <QKeySequence>
#include <QObject>
#include <QString>

// The user's global capture shortcut.
class GlobalHotkey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    GlobalHotkey() = default;

    bool registerHotkey(QKeySequence const& sequence);
    bool isRegistered() const { return registered; }
    QKeySequence sequence() const { return current; }
    QString lastError() const { return error; }

    bool nativeEventFilter(QByteArray const& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    void activated();

private:
    bool registered = false;
    QKeySequence current;
    QString error;
};
