/*
 * Shows the stored captures as a grid and runs an action on the selected one. reloadList fills the
 * list from the store with placeholders; showVisibleThumbnails then requests pictures for rows
 * near the view, and those not ready at once arrive through showThumbnail. Row n of the list has
 * to match listed.at(n). Copy, pin, annotate and save go through readSelected, which allows one
 * read at a time and uses selectedRead as its busy flag. Saving continues on a worker that may
 * outlive the dialog.
 */
#include "app/history_dialog.h"

#include "annotate/png_file.h"
#include "app/app_settings.h"
#include "app/history_store.h"
#include "app/history_thumbnails.h"
#include "app/kavelo_i18n.h"
#include "app/message_box.h"
#include "platform/memory_return.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr char kHistoryStyle[] =
    "QDialog{background:#111827;color:#e2e8f0;}QLabel{color:#e2e8f0;} "
    "QListWidget{background:#182231;border:1px solid #334155;border-radius:8px;padding:8px;}"
    "QListWidget::item{color:#e2e8f0;padding:8px;border-radius:6px;} "
    "QListWidget::item:selected{background:#1d4ed8;}"
    "QPushButton{color:#f1f5f9;background:#334155;border:0;border-radius:5px;padding:8px 16px;}"
    "QPushButton:hover{background:#475569;} QPushButton:disabled{color:#64748b;}";

constexpr QSize kIconSize {180, 115};
// Whether an item shows its thumbnail rather than the placeholder.
constexpr int kHasThumbnailRole = Qt::UserRole + 1;
// More than a full screen of cells.
constexpr int kRowsBeforeShown = 48;

QString historyText(char const* source)
{
    return KaveloI18n::tr("History", source);
}

// A thumbnail centred in a cell of the icon's proportions: an icon of other proportions would be
// laid out smaller than the placeholder, and the item's text would move once it arrives.
QIcon cellIcon(QPixmap const& thumbnail)
{
    QPixmap cell(historyThumbnailBox);
    cell.fill(Qt::transparent);
    QPainter painter(&cell);
    const QSize size = thumbnail.size().boundedTo(historyThumbnailBox);
    // Centres by half the spare space: a thumbnail 60 pixels narrower than the box starts at x =
    // 30. boundedTo caps width and height separately, so the picture cannot spill out of the cell.
    painter.drawPixmap(QRect(QPoint((cell.width() - size.width()) / 2, (cell.height() - size.height()) / 2), size), thumbnail);
    return QIcon(cell);
}

QString itemText(HistoryEntry const& entry)
{
    return entry.modified.toString(QStringLiteral("MM-dd HH:mm:ss"))
        + QStringLiteral("\n%1 × %2 px").arg(entry.size.width()).arg(entry.size.height());
}

}

HistoryDialog::HistoryDialog(HistoryStore* store, AppSettings* settings, ImageCallback copy, ImageCallback pin,
                             QWidget* parent, ImageCallback edit)
    : QDialog(parent)
    , store(store)
    , settings(settings)
    , copyCallback(std::move(copy))
    , pinCallback(std::move(pin))
    , editCallback(std::move(edit))
    , thumbnails(new HistoryThumbnails(this))
    , placeholder(historyThumbnailBox)
{
    setWindowTitle(historyText("截图历史"));
    setObjectName(QStringLiteral("historyDialog"));
    resize(780, 520);
    setStyleSheet(QString::fromLatin1(kHistoryStyle));
    placeholder.fill(QColor(0x1e, 0x29, 0x3b));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    headerLabel = new QLabel(this);
    layout->addWidget(headerLabel);

    list = new QListWidget(this);
    list->setObjectName(QStringLiteral("historyList"));
    list->setViewMode(QListView::IconMode);
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    list->setIconSize(kIconSize);
    // Leaves 60 pixels of height beyond the 115 of the icon for the two lines of text and the
    // padding.
    list->setGridSize(QSize(220, 175));
    list->setSpacing(8);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(list, 1);

    hintLabel = new QLabel(this);
    layout->addWidget(hintLabel);

    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    auto add = [this, buttons](char const* text, std::function<void()> const& action) {
        auto* button = new QPushButton(historyText(text), this);
        connect(button, &QPushButton::clicked, this, action);
        buttons->addWidget(button);
        return button;
    };
    editButton = add("标注", [this] { annotateSelected(); });
    editButton->setObjectName(QStringLiteral("editHistoryImage"));
    editButton->setToolTip(historyText("打开副本添加标注，完成后保存为新记录"));
    copyButton = add("复制", [this] { copySelected(); });
    saveAsButton = add("另存为…", [this] { saveSelectedAs(); });
    pinButton = add("贴到桌面", [this] { pinSelected(); });
    deleteButton = add("删除", [this] { deleteSelected(); });
    buttons->addStretch();
    add("关闭", [this] { accept(); });

    // Connected after the buttons exist: updateButtons uses their pointers, and filling the list
    // below already changes the current row.
    connect(list, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { showVisibleThumbnails(); });
    list->viewport()->installEventFilter(this);
    connect(list, &QListWidget::itemDoubleClicked, this, [this] { copySelected(); });
    thumbnails->onReady = [this](QString const& path, QPixmap const& thumbnail) { showThumbnail(path, thumbnail); };

    // Has to come first: reloadList itself only takes the store's entries as they stand.
    store->reload();
    reloadList();
}

HistoryDialog::~HistoryDialog()
{
    returnFreedMemorySoon();
}

void HistoryDialog::reloadList()
{
    list->clear();
    // Replaced before the rows are added, and they are appended in the same order, so an index
    // into one is valid in the other. The new items carry no thumbnail flag, which reads as false,
    // so the last call here requests pictures for those near the view.
    listed = store->entries();
    thumbnails->keepOnly(listed);
    for (HistoryEntry const& entry : std::as_const(listed)) {
        auto* item = new QListWidgetItem(QIcon(placeholder), itemText(entry), list);
        item->setData(Qt::UserRole, entry.path);
    }
    headerLabel->setText(historyText("截图历史  ·  %1 / %2 张").arg(list->count()).arg(store->limit()));
    hintLabel->setText(list->count() > 0 ? historyText("双击复制图片") : historyText("完成截图后会出现在这里。取消的截图不保存。"));
    if (list->count() > 0)
        list->setCurrentRow(0);
    updateButtons();
    showVisibleThumbnails();
}

bool HistoryDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the viewport has handled the event, so the cells are not laid out
    // anew yet. A zero timer checks once control is back in the event loop, and with the dialog as
    // its context it is dropped if the dialog goes first.
    if (watched == list->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        QTimer::singleShot(0, this, [this] { showVisibleThumbnails(); });
    return QDialog::eventFilter(watched, event);
}

bool HistoryDialog::isNearView(int row) const
{
    // Before the list is on screen its layout is not final: the first rows are the ones it shows.
    if (!list->viewport()->isVisible())
        return row < kRowsBeforeShown;
    const QRect viewport = list->viewport()->rect();
    // Both rectangles are in viewport coordinates. With a viewport 400 high the tested area runs
    // from -400 to about 800: a cell at y = 700 counts, one at 900 does not.
    return list->visualItemRect(list->item(row)).intersects(viewport.adjusted(0, -viewport.height(), 0, viewport.height()));
}

void HistoryDialog::showVisibleThumbnails()
{
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        const bool near = isNearView(row);
        const bool shown = item->data(kHasThumbnailRole).toBool();
        if (near && !shown) {
            const QPixmap thumbnail = thumbnails->thumbnail(listed.at(row));
            // A null result leaves the placeholder and the flag unset, so the next pass asks again
            // unless showThumbnail has filled the row by then.
            if (!thumbnail.isNull()) {
                item->setIcon(cellIcon(thumbnail));
                item->setData(kHasThumbnailRole, true);
            }
        } else if (!near && shown) {
            // The icon holds its own pixmap made by cellIcon, so putting the placeholder back
            // drops that copy as well as the one released below. Clearing the flag lets the row
            // load again when it returns.
            item->setIcon(QIcon(placeholder));
            item->setData(kHasThumbnailRole, false);
            thumbnails->release(listed.at(row).path);
        }
    }
}

void HistoryDialog::showThumbnail(QString const& path, QPixmap const& thumbnail)
{
    if (thumbnail.isNull())
        return;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        if (item->data(Qt::UserRole).toString() != path)
            continue;
        // Scrolled away while it was being made.
        if (!isNearView(row)) {
            thumbnails->release(path);
            return;
        }
        item->setIcon(cellIcon(thumbnail));
        item->setData(kHasThumbnailRole, true);
    }
}

void HistoryDialog::updateButtons()
{
    const bool selected = list->currentItem() != nullptr;
    for (QPushButton* button : {copyButton, saveAsButton, pinButton})
        button->setEnabled(selected && !selectedRead);
    // Stays enabled during a read, since deleting needs only the path.
    deleteButton->setEnabled(selected);
    editButton->setEnabled(selected && !selectedRead && editCallback);
}

void HistoryDialog::readSelected(std::function<void(QImage image)> use)
{
    QListWidgetItem const* item = list->currentItem();
    if (!item || selectedRead)
        return;
    // A child of the dialog: if the dialog is destroyed during the read, the watcher goes with it
    // and the action does not run.
    selectedRead = new QFutureWatcher<QImage>(this);
    connect(selectedRead, &QFutureWatcher<QImage>::finished, this, [this, use = std::move(use)] {
        // Taken, not copied: a pixmap made from the only reference converts in place.
        QImage image = selectedRead->future().takeResult();
        // deleteLater rather than delete, because the watcher is still emitting the signal that
        // runs this code. The flag is cleared before updateButtons, which would otherwise keep the
        // buttons disabled, and before the action, which may start another read.
        selectedRead->deleteLater();
        selectedRead = nullptr;
        updateButtons();
        if (image.isNull()) {
            hintLabel->setText(historyText("图片已不存在或无法读取。"));
            return;
        }
        hintLabel->setText(historyText("双击复制图片"));
        use(std::move(image));
    });
    hintLabel->setText(historyText("正在读取图片…"));
    updateButtons();
    // Set after the connection, so a quick finish is not missed. The path is copied now, and a
    // later change of selection does not affect the read.
    selectedRead->setFuture(QtConcurrent::run([path = item->data(Qt::UserRole).toString()] { return QImage(path); }));
}

void HistoryDialog::copySelected()
{
    readSelected([this](QImage image) {
        if (copyCallback)
            copyCallback(QPixmap::fromImage(std::move(image)));
        hintLabel->setText(historyText("已复制到剪贴板"));
    });
}

void HistoryDialog::pinSelected()
{
    readSelected([this](QImage image) {
        if (pinCallback)
            pinCallback(QPixmap::fromImage(std::move(image)));
    });
}

void HistoryDialog::annotateSelected()
{
    if (!editCallback)
        return;
    readSelected([this](QImage image) {
        // The dialog closes first, then the callback gets the image. An empty callback has already
        // returned above, before any file was read.
        accept();
        editCallback(QPixmap::fromImage(std::move(image)));
    });
}

void HistoryDialog::saveSelectedAs()
{
    QListWidgetItem const* item = list->currentItem();
    if (!item)
        return;
    const QString path = item->data(Qt::UserRole).toString();
    // Looked up before the read, as a delete may rebuild the list while the read runs. An entry
    // that is not listed falls back to the current time.
    const auto entry = std::find_if(listed.cbegin(), listed.cend(), [&path](HistoryEntry const& e) { return e.path == path; });
    const QDateTime taken = entry != listed.cend() ? entry->modified : QDateTime::currentDateTime();
    readSelected([this, taken](QImage image) { saveAs(std::move(image), taken); });
}

void HistoryDialog::saveAs(QImage image, QDateTime const& taken)
{
    // Each entry proposes its own name: one fixed name made every later save offer to replace the first.
    const QString name = QStringLiteral("Kavelo-history-%1.png").arg(taken.toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString proposed = QDir(settings->saveDirectory()).filePath(name);
    const QString path = askPngSavePath(this, historyText("保存历史截图"), proposed);
    if (path.isEmpty())
        return;
    hintLabel->setText(historyText("正在保存…"));
    // The answer may come after the dialog is gone: its warning then goes to the dialog's parent,
    // and the folder is remembered through a settings object of its own (all of them share the file).
    QPointer<HistoryDialog> dialog(this);
    QPointer<QWidget> owner(parentWidget());
    // The continuation runs in the application object's thread and is tied to that object: with
    // the dialog as context it would be dropped along with the dialog, and a failure would go
    // unreported.
    QtConcurrent::run([image = std::move(image), path] { return writePngFile(image, path); })
        .then(QCoreApplication::instance(), [dialog, owner, path](QString const& error) {
            if (!error.isEmpty()) {
                showWarningMessage(dialog ? static_cast<QWidget*>(dialog) : owner.data(), QStringLiteral("Kavelo"),
                                   historyText("保存失败：%1").arg(error));
                return;
            }
            AppSettings settings;
            setSaveDirectory(settings.store, QFileInfo(path).absolutePath());
            settings.store.sync();
            if (dialog)
                dialog->hintLabel->setText(historyText("已保存"));
        });
}

void HistoryDialog::deleteSelected()
{
    QListWidgetItem const* item = list->currentItem();
    if (!item)
        return;
    // On failure the list stays as it was and the hint shows the store's reason. On success the
    // list is rebuilt, which selects row 0 rather than the deleted entry's neighbour.
    if (!store->remove(item->data(Qt::UserRole).toString())) {
        hintLabel->setText(store->lastError());
        return;
    }
    reloadList();
}
