/*
 * Finds a Chinese font family on a worker thread, then puts it first in a Chinese interface's
 * application font.
 */
#include "app/interface_font.h"

#include "app/kavelo_i18n.h"
#include "platform/system_fonts.h"

#include <QApplication>
#include <QFont>

// chineseFamily must stay declared before worker, whose thread writes it.
InterfaceFontLookup::InterfaceFontLookup()
    : worker([this] {
        loadSystemFontConfiguration();
        chineseFamily = preferredSansFamilyCovering("zh-cn", QStringLiteral("中文Aa"));
    })
{
}

void InterfaceFontLookup::apply(QString const& language)
{
    // The join lets chineseFamily be read without a lock; later calls find nothing to join.
    if (worker.joinable())
        worker.join();
    if (!KaveloI18n::isChineseInterface(language) || chineseFamily.isEmpty())
        return;
    QFont font = QApplication::font();
    // The default family stays behind it for anything the Chinese font lacks.
    font.setFamilies({chineseFamily, font.family()});
    QApplication::setFont(font);
}
