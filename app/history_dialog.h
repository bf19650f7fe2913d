#pragma once

#include <QDialog>
#include <QPixmap>

#include <functional>

class AppSettings;
class HistoryStore;
class HistoryThumbnails;
class QLabel;
class QListWidget;
class QPushButton;

// The capture history as a grid of thumbnails, with copy, save-as, pin, delete and annotate for
// the selected entry. Every action reads the entry's file anew.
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

private:
    void showThumbnail(QString const& path, QPixmap const& thumbnail);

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
    // Shown until an entry's thumbnail is decoded, so the grid never shifts.
    QPixmap placeholder;
};
