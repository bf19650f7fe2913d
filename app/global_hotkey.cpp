#include "app/global_hotkey.h"

#include "app/kavelo_i18n.h"

bool GlobalHotkey::registerHotkey(QKeySequence const&)
{
    error = KaveloI18n::tr("Hotkey", "快捷键注册失败，可能已被其他应用占用。");
    return false;
}

bool GlobalHotkey::nativeEventFilter(QByteArray const&, void*, qintptr*)
{
    return false;
}
