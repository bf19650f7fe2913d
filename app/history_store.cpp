#include "app/history_store.h"

#include "app/kavelo_i18n.h"

#include <algorithm>

HistoryStore::HistoryStore(QString const& folder, int limit)
    : directory(folder)
    , maxEntries(std::clamp(limit, 5, 100))
{
}

void HistoryStore::reload() { }

QList<HistoryEntry> HistoryStore::entries() const { return list; }

int HistoryStore::limit() const { return maxEntries; }

void HistoryStore::setLimit(int limit) { maxEntries = std::clamp(limit, 5, 100); }

QString HistoryStore::add(QPixmap const&)
{
    error = KaveloI18n::tr("History", "截图历史保存失败：%1").arg(QStringLiteral("not available yet"));
    return {};
}

bool HistoryStore::remove(QString const&) { return false; }

QString HistoryStore::lastError() const { return error; }
