#pragma once

#include "app/history_store.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QImage>
#include <QPixmap>

#include <functional>

class AppSettings;
class HistoryStore;
class HistoryThumbnails;
class QLabel;
class QListWidget;
class QPushButton;

// The capture history as a grid of thumbnails, with copy, save-as, pin, delete and annotate for
// the selected entry. Every action reads the entry's file anew; copy reads it off the GUI thread.
class HistoryDialog : public QDialog {
public:
    using ImageCallback = std::function<void(QPixmap const&)>;

    // The edit callback may be empty: the annotate button then stays disabled.
    HistoryDialog(HistoryStore* store, AppSettings* settings, ImageCallback copy, ImageCallback pin,
                  QWidget* parent = nullptr, ImageCallback edit = {});
    ~HistoryDialog() override;

    void reloadList();
    // The selected entry's image; null without a selection or when its file cannot be read.
    QPixmap selectedPixmap() const;
    void copySelected();
    void annotateSelected();
    void saveSelectedAs();
    void deleteSelected();
    void updateButtons();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showThumbnail(QString const& path, QPixmap const& thumbnail);
    // Thumbnails are held only for the items on screen and a screen's height around them: with
    // thousands of files in the folder, all of them took a gigabyte.
    void showVisibleThumbnails();
    // The item is on screen or within a screen's height of it.
    bool isNearView(int row) const;

    HistoryStore* store;
    AppSettings* settings;
    ImageCallback copyCallback;
    ImageCallback pinCallback;
    ImageCallback editCallback;
    QListWidget* list = nullptr;
    QLabel* headerLabel = nullptr;
    QLabel* hintLabel = nullptr;
    QPushButton* editButton = nullptr;
    QPushButton* copyButton = nullptr;
    QPushButton* saveAsButton = nullptr;
    QPushButton* pinButton = nullptr;
    QPushButton* deleteButton = nullptr;
    HistoryThumbnails* thumbnails = nullptr;
    QList<HistoryEntry> listed;
    // The copy being read off the GUI thread: a long capture takes seconds to decode.
    QFutureWatcher<QImage>* copyLoad = nullptr;
    // Shown until an entry's thumbnail is decoded, so the grid never shifts.
    QPixmap placeholder;
};
