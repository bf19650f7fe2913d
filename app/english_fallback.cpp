/*
 * Translates a fixed set of Chinese source strings to English through a hash table that the first
 * lookup builds and later ones reuse.
 */
#include "app/kavelo_i18n.h"

#include <QHash>
#include <QStringList>

#include <utility>

namespace {

struct FallbackPair {
    char const* source;
    char const* english;
};

// Chinese source text → English, in list order (a later pair wins over an earlier one).
constexpr FallbackPair kFallbackPairs[] = {
    {"显示器已断开，请重试。", "The display was disconnected. Try again."},
    {"截图范围为空，请重新选择。", "The capture area is empty. Select again."},
    {"Kavelo · 标注截图", "Kavelo · Annotate screenshot"},
};

QHash<QString, QString> buildTable()
{
    QHash<QString, QString> table;
    for (auto const& pair : kFallbackPairs)
        table.insert(QString::fromUtf8(pair.source), QString::fromUtf8(pair.english));
    return table;
}

}

namespace KaveloI18n {

QString englishFallback(QString const& source)
{
    static const QHash<QString, QString> table = buildTable();
    // The source doubles as the default value, so a text without a pair comes back unchanged.
    return table.value(source, source);
}

}
