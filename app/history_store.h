#pragma once

#include <QDateTime>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

struct HistoryEntry {
    QString path;
    QDateTime modified;
    QSize size;
};

// The capture history: "capture-<time>.png" files in one folder, newest first.
class HistoryStore {
public:
    HistoryStore(QString const& directory, int limit);

    void reload();
    QList<HistoryEntry> entries() const;
    int limit() const;
    void setLimit(int limit);
    QString add(QPixmap const& capture);
    bool remove(QString const& path);
    QString lastError() const;

private:
    QString directory;
    int maxEntries;
    QList<HistoryEntry> list;
    QString error;
};
