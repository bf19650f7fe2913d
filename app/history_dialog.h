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
// the selected entry. Every action but delete reads the entry's file anew, off the GUI thread: a
// long capture takes seconds and gigabytes to decode.
class HistoryDialog : public QDialog {
public:
    using ImageCallback = std::function<void(QPixmap const&)>;

    // The edit callback may be empty: the annotate button then stays disabled.
    HistoryDialog(HistoryStore* store, AppSettings* settings, ImageCallback copy, ImageCallback pin,
                  QWidget* parent = nullptr, ImageCallback edit = {});
    ~HistoryDialog() override;

    void reloadList();
    // Each starts reading the selected entry and acts once it is read; nothing while a read runs.
    void copySelected();
    void pinSelected();
    void annotateSelected();
    void saveSelectedAs();
    void deleteSelected();
    void updateButtons();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Reads the selected entry's file off the GUI thread and hands its image to `use`; says so when
    // the file is gone or unreadable.
    void readSelected(std::function<void(QImage image)> use);
    // Encodes on a worker: a long capture takes seconds. The file is committed only when complete,
    // and the write finishes (its failure still shown) when the dialog is closed meanwhile.
    void saveAs(QImage image, QDateTime const& taken);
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
    // The entry being read for an action.
    QFutureWatcher<QImage>* selectedRead = nullptr;
    // Shown until an entry's thumbnail is decoded, so the grid never shifts.
    QPixmap placeholder;
};
