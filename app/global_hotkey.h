#pragma once

#include <QAbstractNativeEventFilter>
#include <QKeySequence>
#include <QObject>
#include <QString>

// The user's global capture shortcut. Two ids alternate so that a new shortcut is in place
// before the old one is dropped.
class GlobalHotkey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static constexpr unsigned kFirstId = 0x4B56;
    static constexpr unsigned kSecondId = 0x4B57;

    GlobalHotkey() = default;
    ~GlobalHotkey() override;

    bool registerHotkey(QKeySequence const& sequence);
    // The error text for a sequence, empty when it is acceptable.
    static QString validate(QKeySequence const& sequence);

    bool isRegistered() const { return registered; }
    QKeySequence sequence() const { return current; }
    QString lastError() const { return error; }
    unsigned currentId() const { return id; }

    // Presses arrive through the hot-key registry; this filter lets every event pass.
    bool nativeEventFilter(QByteArray const& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    void activated();

private:
    unsigned id = kFirstId;
    bool registered = false;
    QKeySequence current;
    QString error;
};
