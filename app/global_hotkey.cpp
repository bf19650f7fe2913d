/*
 * Holds one system-wide shortcut: registerHotkey checks a sequence with validate, registers it
 * under the spare id, and only then gives up the old one. Presses come back as the activated
 * signal. A failed attempt leaves the earlier shortcut in place and its reason in error.
 */
#include "app/global_hotkey.h"

#include "app/kavelo_i18n.h"
#include "platform/hotkey_registry.h"

#include <QPointer>

namespace {

// Splits Qt's combined value: the key sits in the low 25 bits, the modifiers above them.
// Ctrl+Shift+A is 0x06000041, so the key part is 0x41.
constexpr unsigned kKeyMask = 0x01FFFFFF;
constexpr unsigned kCommandModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

}

GlobalHotkey::~GlobalHotkey()
{
    if (registered)
        KvMacHotkey::unregisterHotkey(id);
    current = QKeySequence();
}

QString GlobalHotkey::validate(QKeySequence const& sequence)
{
    // Must come first: an empty sequence has no element 0 to read below.
    if (sequence.count() != 1)
        return KaveloI18n::tr("Hotkey", "请输入单个组合快捷键，例如 Ctrl+Shift+A。");
    const unsigned combination = static_cast<unsigned>(sequence[0].toCombined());
    // Shift alone is not enough: Shift+A would take a typed capital.
    if (!(combination & kCommandModifiers))
        return KaveloI18n::tr("Hotkey", "快捷键需要包含 Ctrl、Alt 或 Super，避免影响普通输入。");
    unsigned keysym = 0;
    if (!KvMacHotkey::qtKeyToVirtualKey(static_cast<int>(combination & kKeyMask), &keysym))
        return KaveloI18n::tr("Hotkey", "请选择字母、数字、F1–F12、空格、方向键或导航键。");
    return {};
}

bool GlobalHotkey::registerHotkey(QKeySequence const& sequence)
{
    error = validate(sequence);
    if (!error.isEmpty())
        return false;
    if (registered && sequence == current)
        return true;
    const unsigned combination = static_cast<unsigned>(sequence[0].toCombined());
    // With id at 0x4B56 the new shortcut gets 0x4B57. The member changes only on success, so a
    // retry uses the same spare id.
    const unsigned newId = id == kFirstId ? kSecondId : kFirstId;
    // Presses are queued to the event loop: this object may be gone by the time one runs.
    auto emitActivated = [self = QPointer<GlobalHotkey>(this)] {
        if (self)
            Q_EMIT self->activated();
    };
    int status = KvMacHotkey::StatusOk;
    const bool ok = KvMacHotkey::registerHotkey(newId, static_cast<int>(combination & kKeyMask), combination & ~kKeyMask,
                                                emitActivated, &status);
    if (ok) {
        KvMacHotkey::unregisterHotkey(id);
        id = newId;
        registered = true;
        current = sequence;
        return true;
    }
    const QString text = sequence.toString(QKeySequence::NativeText);
    const QString advice = registered ? KaveloI18n::tr("Hotkey", "原快捷键保持有效，请换一个组合。")
                                      : KaveloI18n::tr("Hotkey", "请在设置中选择其他组合。");
    error = status == KvMacHotkey::StatusTaken
        ? KaveloI18n::tr("Hotkey", "快捷键 %1 已被系统或其它 App 占用。%2").arg(text, advice)
        : KaveloI18n::tr("Hotkey", "无法注册快捷键 %1。%2").arg(text, advice);
    return false;
}

bool GlobalHotkey::nativeEventFilter(QByteArray const&, void*, qintptr*)
{
    return false;
}
