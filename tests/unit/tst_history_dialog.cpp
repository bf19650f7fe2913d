/*
 * Drives the history dialog over folders of generated PNG files and checks its list, thumbnails,
 * actions and messages. A test writes its captures into a folder of its own, opens a HistoryStore
 * and AppSettings on them, and builds a dialog whose callbacks record the sizes of the images they
 * get. Reading, thumbnail decoding and saving finish later, so results are waited for with QTRY
 * macros. Modal dialogs block their caller, so their answers are armed before the action that
 * opens them. The last tests run the whole KaveloApplication instead of a bare dialog.
 */
#include "annotate/annotation_canvas.h"
#include "app/app_settings.h"
#include "app/history_dialog.h"
#include "app/history_store.h"
#include "app/history_thumbnails.h"
#include "app/kavelo_application.h"
#include "scroll/long_result_canvas.h"
#include "scroll/long_result_window.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QScopeGuard>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Describes one generated capture, a PNG of a single colour. The colour lets a test recognise the
// image in a thumbnail, and the time becomes the file's modification time, which the list shows.
struct Shot {
    QString name;
    QSize size;
    QColor color;
    QDateTime modified;
};

// A failing QVERIFY marks the test as failed but returns just from this helper, so the caller
// carries on.
void writeShot(QString const& folder, Shot const& shot)
{
    QImage image(shot.size, QImage::Format_RGB32);
    image.fill(shot.color);
    const QString path = QDir(folder).filePath(shot.name);
    QVERIFY(image.save(path, "PNG"));
    // The time is set after saving, since writing the file would replace it. QFile has to be open
    // for setFileTime() to work.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(shot.modified, QFileDevice::FileModificationTime));
}

// Finds a button by its visible text, which ties it to the language set in initTestCase(). Returns
// null when no button carries that text.
QPushButton* button(QDialog& dialog, QString const& text)
{
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Labels are addressed by their order in the dialog: 0 is the heading with the count, 1 is the
// status line. A label added ahead of them shifts these numbers.
QString labelText(QDialog& dialog, int index)
{
    return dialog.findChildren<QLabel*>().value(index)->text();
}

QListWidget* listOf(QDialog& dialog)
{
    return dialog.findChild<QListWidget*>(QStringLiteral("historyList"));
}

QStringList itemTexts(QDialog& dialog)
{
    QStringList texts;
    QListWidget* list = listOf(dialog);
    for (int row = 0; row < list->count(); ++row)
        texts.append(list->item(row)->text());
    return texts;
}

// The colour at the centre of an item's icon: the placeholder until the thumbnail is in.
QColor iconColour(QListWidgetItem const* item)
{
    // QIcon may return a pixmap smaller than requested, so the centre is computed from the image
    // it really gave.
    const QImage icon = item->icon().pixmap(QSize(180, 115)).toImage();
    return icon.pixelColor(icon.width() / 2, icon.height() / 2);
}

// Runs `answer` on the next modal widget of type T once it shows.
template<typename T>
void whenModal(std::function<void(T*)> answer)
{
    // exec() blocks its caller in a nested event loop, so the answer cannot follow the call that
    // opens the dialog. This timer is started beforehand and fires inside that loop.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        // A modal widget of another type is left alone, so a file dialog and a message box can
        // each have an answer waiting at the same time.
        auto* widget = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (!widget || !widget->isVisible())
            return;
        // The timer is stopped before answering: the answer may run the event loop itself, and
        // another tick would then answer the same widget twice.
        poll->deleteLater();
        poll->stop();
        answer(widget);
    });
    poll->start(10);
}

// Collects the size of each image handed to a callback. The dialog's callbacks refer to these
// lists, so the object must outlive the dialog; the tests declare it first for that reason.
struct Callbacks {
    QList<QSize> copied;
    QList<QSize> pinned;
    QList<QSize> edited;
};

std::unique_ptr<HistoryDialog> makeDialog(HistoryStore& store, AppSettings& settings, Callbacks& calls, bool withEdit = true)
{
    // Returns a callback that appends to the list it was given by reference; no pixels are kept.
    auto record = [](QList<QSize>& into) { return [&into](QPixmap const& image) { into.append(image.size()); }; };
    // The null before the edit callback is the parent widget. Passing withEdit = false leaves the
    // edit callback empty, which disables the annotate button.
    return std::make_unique<HistoryDialog>(&store, &settings, record(calls.copied), record(calls.pinned), nullptr,
                                           withEdit ? HistoryDialog::ImageCallback(record(calls.edited)) : nullptr);
}

// Local time. It reappears in the expected texts as "03-04 05:06:07" and in the proposed file name
// as 20260304-050607.
const QDateTime kMorning(QDate(2026, 3, 4), QTime(5, 6, 7));

// A tall capture whose PNG takes a while to encode: flat rows with blocks of noise, as a long
// scrolling capture of a busy page. Written uncompressed, so that making the fixture is quick.
QImage writeTallShot(QString const& path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // A fixed seed gives the same noise in each run.
    QRandomGenerator random(11);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Cells of 24 × 18 pixels, a third of them noise: at the top row x = 0 gives 0 and is
        // noise, x = 24 gives 1 and is flat, x = 72 gives 3 and is noise again.
        for (int x = 0; x < size.width(); ++x)
            line[x] = (x / 24 + y / 18) % 3 == 0 ? random.generate() | 0xff000000u : qRgb(240 - (y & 31), 244, 248);
    }
    // A failed save is reported as a null image, which the callers check before going on.
    if (!image.save(path, "PNG", 100))
        return {};
    return image;
}

// Accepts the next save dialog with this path.
void answerSaveDialog(QString const& path)
{
    whenModal<QFileDialog>([path](QFileDialog* files) {
        files->selectFile(path);
        // Queued, so that the answer returns before the dialog closes. It is called by name
        // because accept() is protected in QFileDialog.
        QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
    });
}

}

class HistoryDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        // Done once, before a test creates an AppSettings. The settings are therefore shared by
        // all tests here, unlike the history folder.
        useSettingsDirectory(root.path());
        setTestLanguage(QStringLiteral("zh_CN"));
    }

    void init()
    {
        // init() also runs for each data row, so no row sees the captures or thumbnails of
        // another: history-1, history-2 and so on.
        folder = QDir(root.path()).filePath(QStringLiteral("history-%1").arg(++folderCount));
        QVERIFY(QDir().mkpath(folder));
    }

    void thumbnailSizes_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("thumbnail");
        // The image is scaled by the smaller of the two factors and the result is cut to whole
        // pixels: 360 / 3840 = 0.09375, and 2160 × 0.09375 = 202.5 becomes 202.
        QTest::newRow("4K") << QSize(3840, 2160) << QSize(360, 202);
        // Here the height decides: 230 / 30 is about 7.67, and 40 times that is 306.67, cut to
        // 306.
        QTest::newRow("small is enlarged to fit") << QSize(40, 30) << QSize(306, 230);
        // 10 × 360 / 100000 is 0.036, which would be cut to 0, so the short side is held at 1
        // pixel or more.
        QTest::newRow("very wide keeps one row") << QSize(100000, 10) << QSize(360, 1);
        QTest::newRow("very tall keeps one column") << QSize(10, 100000) << QSize(1, 230);
        // One side of zero is enough to give an invalid size, with no division by it.
        QTest::newRow("empty") << QSize(0, 10) << QSize();
    }

    void thumbnailSizes()
    {
        QFETCH(QSize, image);
        QFETCH(QSize, thumbnail);
        QCOMPARE(thumbnailSize(image, historyThumbnailBox), thumbnail);
    }

    void wideCaptureDecodesToAVisibleStrip()
    {
        writeShot(folder, {QStringLiteral("capture-wide.png"), QSize(8000, 10), Qt::green, kMorning});
        const QImage thumbnail = decodeThumbnail(QDir(folder).filePath(QStringLiteral("capture-wide.png")), historyThumbnailBox);
        // 10 × 360 / 8000 is 0.45, so without the lower bound of one row there would be nothing to
        // see.
        QCOMPARE(thumbnail.size(), QSize(360, 1));
        QCOMPARE(thumbnail.pixelColor(100, 0), QColor(Qt::green));
        // A missing file gives a null image; the caller has to check for it.
        QVERIFY(decodeThumbnail(QDir(folder).filePath(QStringLiteral("missing.png")), historyThumbnailBox).isNull());
    }

    void thumbnailsAreKeptOnDisk()
    {
        writeShot(folder, {QStringLiteral("capture-20260304-050607-000.png"), QSize(40, 30), Qt::red, kMorning});
        const QString source = QDir(folder).filePath(QStringLiteral("capture-20260304-050607-000.png"));
        // Milliseconds since the epoch, the same number that the kept thumbnail stores as text.
        const qint64 stamp = kMorning.toMSecsSinceEpoch();
        const QString kept = thumbnailCachePath(source);
        QCOMPARE(kept, QDir(folder).filePath(QStringLiteral(".thumbnails/capture-20260304-050607-000.png")));

        // The first load decodes the capture and also writes the kept file, whose size is checked
        // next.
        QCOMPARE(loadThumbnail(source, stamp, historyThumbnailBox).pixelColor(5, 5), QColor(Qt::red));
        QCOMPARE(QImage(kept).size(), QSize(306, 230));
        // While the file is unchanged the kept thumbnail is used, not the file.
        QImage marker(10, 10, QImage::Format_RGB32);
        // The capture is red, so a green result can come just from this planted file. Its stamp
        // must match, or it would count as outdated.
        marker.fill(Qt::green);
        marker.setText(QStringLiteral("SourceModified"), QString::number(stamp));
        QVERIFY(marker.save(kept, "PNG"));
        QCOMPARE(loadThumbnail(source, stamp, historyThumbnailBox).pixelColor(5, 5), QColor(Qt::green));
        // A file changed since is decoded again.
        QCOMPARE(loadThumbnail(source, stamp + 1000, historyThumbnailBox).pixelColor(5, 5), QColor(Qt::red));
        // The outdated file is replaced as well, so the next load with the new stamp need not
        // decode again.
        QCOMPARE(QImage(kept).pixelColor(5, 5), QColor(Qt::red));
    }

    void emptyHistory()
    {
        // The second argument is the limit that the heading shows after the slash.
        HistoryStore store(folder, 20);
        AppSettings settings;
        Callbacks calls;
        const auto dialog = makeDialog(store, settings, calls);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("截图历史"));
        QCOMPARE(dialog->objectName(), QStringLiteral("historyDialog"));
        QCOMPARE(labelText(*dialog, 0), QStringLiteral("截图历史  ·  0 / 20 张"));
        QCOMPARE(labelText(*dialog, 1), QStringLiteral("完成截图后会出现在这里。取消的截图不保存。"));
        for (char const* text : {"标注", "复制", "另存为…", "贴到桌面", "删除"})
            QVERIFY2(!button(*dialog, QString::fromUtf8(text))->isEnabled(), text);
        QVERIFY(button(*dialog, QStringLiteral("关闭"))->isEnabled());
    }

    void listsEntriesWithTheirThumbnails()
    {
        writeShot(folder, {QStringLiteral("capture-20260304-050607-000.png"), QSize(40, 30), Qt::red, kMorning});
        // The name says 05:06:08 but the file time is 3661 seconds after 05:06:07, which is
        // 06:07:08. The expected text below shows the latter, so the list goes by the file time.
        writeShot(folder, {QStringLiteral("capture-20260304-050608-000.png"), QSize(3840, 2160), Qt::blue, kMorning.addSecs(3661)});
        // The thumbnail of a capture that has left the history goes when the dialog lists it.
        QVERIFY(QDir(folder).mkpath(QStringLiteral(".thumbnails")));
        const QString orphan = QDir(folder).filePath(QStringLiteral(".thumbnails/capture-20250101-000000-000.png"));
        QVERIFY(QImage(4, 4, QImage::Format_RGB32).save(orphan, "PNG"));
        HistoryStore store(folder, 20);
        AppSettings settings;
        Callbacks calls;
        const auto dialog = makeDialog(store, settings, calls);
        // Newest first, whatever the order in which the files were written.
        QCOMPARE(itemTexts(*dialog), (QStringList {QStringLiteral("03-04 06:07:08\n3840 × 2160 px"),
                                                   QStringLiteral("03-04 05:06:07\n40 × 30 px")}));
        QCOMPARE(labelText(*dialog, 0), QStringLiteral("截图历史  ·  2 / 20 张"));
        QCOMPARE(labelText(*dialog, 1), QStringLiteral("双击复制图片"));
        QListWidget* list = listOf(*dialog);
        QCOMPARE(list->currentRow(), 0);
        // Each item carries the path of its capture in UserRole, which ties a row to its store
        // entry.
        QCOMPARE(list->item(0)->data(Qt::UserRole).toString(), store.entries().first().path);
        for (char const* text : {"标注", "复制", "另存为…", "贴到桌面", "删除"})
            QVERIFY2(button(*dialog, QString::fromUtf8(text))->isEnabled(), text);
        QVERIFY(button(*dialog, QStringLiteral("标注"))->toolTip() == QStringLiteral("打开副本添加标注，完成后保存为新记录"));
        QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("editHistoryImage")), button(*dialog, QStringLiteral("标注")));
        // The list is filled before the thumbnails are decoded, so the colours have to be waited
        // for.
        QTRY_COMPARE(iconColour(list->item(0)), QColor(Qt::blue));
        QTRY_COMPARE(iconColour(list->item(1)), QColor(Qt::red));
        QVERIFY(!QFile::exists(orphan));
        for (HistoryEntry const& entry : store.entries())
            QTRY_VERIFY(QFile::exists(thumbnailCachePath(entry.path)));

    }

    // First opening, nothing kept on disk: the placeholder and the 16:9 thumbnail that replaces it
    // take the same cell, so the item's text does not move.
    void placeholderAndThumbnailTakeTheSameCell()
    {
        writeShot(folder, {QStringLiteral("capture-20260304-050607-000.png"), QSize(1600, 900), Qt::blue, kMorning});
        HistoryStore store(folder, 20);
        AppSettings settings;
        Callbacks calls;
        const auto dialog = makeDialog(store, settings, calls);
        QListWidget* list = listOf(*dialog);
        const QSize cell = list->iconSize();
        // Checked before the event loop turns again, while the placeholder is still shown. A 16:9
        // image takes 360 × 202 of the 360 × 230 box, so its icon has to be padded to report the
        // same size as the placeholder.
        QCOMPARE(list->item(0)->icon().actualSize(cell), cell);
        QTRY_COMPARE(iconColour(list->item(0)), QColor(Qt::blue));
        QCOMPARE(list->item(0)->icon().actualSize(cell), cell);
    }

    void copyAnnotateAndPin()
    {
        writeShot(folder, {QStringLiteral("capture-20260304-050607-000.png"), QSize(40, 30), Qt::red, kMorning});
        HistoryStore store(folder, 20);
        AppSettings settings;
        Callbacks calls;
        const auto dialog = makeDialog(store, settings, calls);
        dialog->show();

        button(*dialog, QStringLiteral("复制"))->click();
        // The click just starts the read; the callback comes later with the whole image, not the
        // thumbnail.
        QTRY_COMPARE(calls.copied, QList<QSize> {QSize(40, 30)});
        QCOMPARE(labelText(*dialog, 1), QStringLiteral("已复制到剪贴板"));
        QListWidget* list = listOf(*dialog);
        // The double-click needs real coordinates, so the window has to be on screen and the item
        // laid out first.
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QTRY_VERIFY(list->visualItemRect(list->item(0)).isValid());
        const QPoint centre = list->visualItemRect(list->item(0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
        // One copy from the button and one from the double-click.
        QTRY_COMPARE(calls.copied.size(), 2);

        button(*dialog, QStringLiteral("贴到桌面"))->click();
        QTRY_COMPARE(calls.pinned, QList<QSize> {QSize(40, 30)});
        // Pinning leaves the dialog open, while annotating, further down, closes it as accepted.
        QVERIFY(dialog->isVisible());

        button(*dialog, QStringLiteral("标注"))->click();
        QTRY_COMPARE(calls.edited, QList<QSize> {QSize(40, 30)});
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));

        // Without an edit callback just the annotate button is off; the other actions do not
        // depend on it.
        const auto withoutEdit = makeDialog(store, settings, calls, false);
        QVERIFY(!button(*withoutEdit, QStringLiteral("标注"))->isEnabled());
        QVERIFY(button(*withoutEdit, QStringLiteral("复制"))->isEnabled());
    }

    // A long capture takes seconds and gigabytes to decode: every action reads it off the GUI thread
    // and says so, and no second read is queued behind the first.
    void actionsReadOffTheGuiThread_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("done");
        // The done column is the status line once the action is over: copying and saving leave a
        // message of their own, pinning and annotating bring back the hint.
        QTest::newRow("copy") << QStringLiteral("复制") << QStringLiteral("已复制到剪贴板");
        QTest::newRow("pin") << QStringLiteral("贴到桌面") << QStringLiteral("双击复制图片");
        QTest::newRow("annotate") << QStringLiteral("标注") << QStringLiteral("双击复制图片");
        QTest::newRow("save as") << QStringLiteral("另存为…") << QStringLiteral("已保存");
    }

    void actionsReadOffTheGuiThread()
    {
        QFETCH(QString, action);
        QFETCH(QString, done);
        writeShot(folder, {QStringLiteral("capture-20260304-050607-000.png"), QSize(40, 30), Qt::red, kMorning});
        HistoryStore store(folder, 20);
        AppSettings settings;
        Callbacks calls;
        const auto dialog = makeDialog(store, settings, calls);
        const QString target = QDir(folder).filePath(QStringLiteral("saved.png"));
        // Armed before the click, since saving opens a file dialog that someone has to answer.
        if (action == QStringLiteral("另存为…")) {
            whenModal<QFileDialog>([&target](QFileDialog* files) {
                files->selectFile(target);
                QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
            });
        }
        button(*dialog, action)->click();
        // Checked straight after the click, before the event loop can deliver the image: the
        // status has changed, but no callback has run yet.
        QCOMPARE(labelText(*dialog, 1), QStringLiteral("正在读取图片…"));
        QVERIFY(calls.copied.isEmpty() && calls.pinned.isEmpty() && calls.edited.isEmpty());
        for (QString const& other : {QStringLiteral("复制"), QStringLiteral("贴到桌面"), QStringLiteral("标注"), QStringLiteral("另存为…")})
            QVERIFY2(!button(*dialog, other)->isEnabled(), qPrintable(other));
        // Called directly, past the disabled buttons, to test the guard in the method itself. If
        // it queued a second read, the copied list below would hold one size too many.
        dialog->copySelected();
        QTRY_COMPARE(labelText(*dialog, 1), done);
        const QList<QSize> one {QSize(40, 30)};
        // Exactly the chosen action has had its effect, once; the lists of the others stay empty.
        QCOMPARE(calls.copied, action == QStringLiteral("复制") ? one : QList<QSize>());
        QCOMPARE(calls.pinned, action == QStringLiteral("贴到桌面") ? one : QList<QSize>());
        QCOMPARE(calls.edited, action == QStringLiteral("标注") ? one : QList<QSize>());
        QCOMPARE(QFile::exists(target), action == QStringLiteral("另存为…"));
        QVERIFY(button(*dialog, QStringLiteral("复制"))->isEnabled());
    }

    // Thousands of files in the folder: only the cells on screen (and a screen's height around
    // them) hold thumbnails.
    void thumbnailsAreHeldOnlyNearTheView()
    {
        // The store's limit is 20, yet the dialog lists all 300 files that are written after the
        // store was made.
        HistoryStore store(folder, 20);
        for (int i = 0; i < 300; ++i) {
            // The number is padded to four digits, so i = 7 gives 050007. File times grow with i,
            // which puts i = 299 in row 0 and i = 0 in row 299.
            writeShot(folder, {QStringLiteral("capture-20260304-05%1-000.png").arg(i, 4, 10, QLatin1Char('0')), QSize(16, 9),
                               Qt::blue, kMorning.addSecs(i)});
        }
        AppSettings settings;
        Callbacks calls;
        const auto dialog = makeDialog(store, settings, calls);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QListWidget* list = listOf(*dialog);
        QCOMPARE(list->count(), 300);
        // Counts the rows that show the capture's blue; a placeholder has another colour.
        auto withThumbnails = [list] {
            int count = 0;
            for (int row = 0; row < list->count(); ++row)
                count += iconColour(list->item(row)) == QColor(Qt::blue) ? 1 : 0;
            return count;
        };
        QTRY_COMPARE(iconColour(list->item(0)), QColor(Qt::blue));
        HistoryThumbnails* thumbnails = nullptr;
        // Looked up by type among the dialog's direct children, so the object has to stay one of
        // them.
        for (QObject* child : dialog->children()) {
            if (auto* found = dynamic_cast<HistoryThumbnails*>(child))
                thumbnails = found;
        }
        QVERIFY(thumbnails);
        // Counting has to wait until decoding is over; otherwise a low number could just mean that
        // thumbnails were still on their way.
        QTRY_VERIFY(!thumbnails->isDecoding());
        // A loose bound that leaves room for different window sizes, but far below the 300 rows of
        // the list.
        QVERIFY2(withThumbnails() <= 60, qPrintable(QString::number(withThumbnails())));

        list->scrollToBottom();
        QTRY_COMPARE(iconColour(list->item(299)), QColor(Qt::blue));
        QTRY_VERIFY(!thumbnails->isDecoding());
        // Row 150 was passed over by the jump to the end and shows the placeholder. Row 0 had a
        // thumbnail before, so having the same colour now means that it was dropped.
        QCOMPARE(iconColour(list->item(0)), iconColour(list->item(150)));
        QVERIFY(iconColour(list->item(0)) != QColor(Qt::blue));
        QVERIFY2(withThumbnails() <= 60, qPrintable(QString::number(withThumbnails())));
    }

    void fileDeletedOutsideTheProgram()
    {
        writeShot(folder, {QStringLiteral("capture-20260304-050607-000.png"), QSize(40, 30), Qt::red, kMorning});
        HistoryStore store(folder, 20);
        AppSettings settings;
        Callbacks calls;
        const auto dialog = makeDialog(store, settings, calls);
        dialog->show();
        // Removed after the dialog has listed it, so the entry stays selectable while its file is
        // gone.
        QVERIFY(QFile::remove(store.entries().first().path));

        const QString gone = QStringLiteral("图片已不存在或无法读取。");
        button(*dialog, QStringLiteral("复制"))->click();
        QTRY_COMPARE(labelText(*dialog, 1), gone);
        dialog->findChildren<QLabel*>().value(1)->clear();
        // Every other action says the same and does nothing: save-as asks for no file.
        for (QString const& action : {QStringLiteral("标注"), QStringLiteral("另存为…"), QStringLiteral("贴到桌面")}) {
            // Cleared before each action; otherwise the text left by the previous one would
            // satisfy the check.
            dialog->findChildren<QLabel*>().value(1)->clear();
            button(*dialog, action)->click();
            QTRY_COMPARE(labelText(*dialog, 1), gone);
        }
        QVERIFY(dialog->isVisible());
        QVERIFY(calls.copied.isEmpty() && calls.pinned.isEmpty() && calls.edited.isEmpty());
        // The image is read before a file name is asked for, so no file dialog may be open.
        QVERIFY(!QApplication::activeModalWidget());

        // Deleting the entry of a gone file still works.
        button(*dialog, QStringLiteral("删除"))->click();
        QVERIFY(store.entries().isEmpty());
    }

    void deleteWithoutAskingAndShowTheEmptyState()
    {
        writeShot(folder, {QStringLiteral("capture-20260304-050607-000.png"), QSize(40, 30), Qt::red, kMorning});
        writeShot(folder, {QStringLiteral("capture-20260304-050608-000.png"), QSize(50, 20), Qt::blue, kMorning.addSecs(1)});
        HistoryStore store(folder, 20);
        AppSettings settings;
        Callbacks calls;
        const auto dialog = makeDialog(store, settings, calls);
        QListWidget* list = listOf(*dialog);
        // Waits for the older capture's thumbnail, because after the deletion it has to be there
        // without waiting.
        QTRY_COMPARE(iconColour(list->item(1)), QColor(Qt::red));
        const QString newest = store.entries().first().path;

        // Makes the later check meaningful: the thumbnail file exists now and has to go together
        // with its capture.
        QVERIFY(QFile::exists(thumbnailCachePath(newest)));
        button(*dialog, QStringLiteral("删除"))->click();
        QVERIFY(!QFile::exists(newest));
        QVERIFY(!QFile::exists(thumbnailCachePath(newest)));
        QCOMPARE(labelText(*dialog, 0), QStringLiteral("截图历史  ·  1 / 20 张"));
        // The selection moves to the remaining entry, so the second deletion below needs no click
        // in the list.
        QCOMPARE(list->currentRow(), 0);
        // The remaining thumbnail is shown at once: nothing is decoded again.
        QCOMPARE(iconColour(list->item(0)), QColor(Qt::red));

        button(*dialog, QStringLiteral("删除"))->click();
        QCOMPARE(list->count(), 0);
        QCOMPARE(labelText(*dialog, 0), QStringLiteral("截图历史  ·  0 / 20 张"));
        QCOMPARE(labelText(*dialog, 1), QStringLiteral("完成截图后会出现在这里。取消的截图不保存。"));
        QVERIFY(!button(*dialog, QStringLiteral("删除"))->isEnabled());
        QVERIFY(!button(*dialog, QStringLiteral("复制"))->isEnabled());
    }

    void saveAs_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("saved");
        QTest::newRow("into a folder") << QStringLiteral("out/copy.png") << true;
        // A regular file where a folder should be: fails even as root.
        QTest::newRow("through a regular file") << QStringLiteral("blocker/copy.png") << false;
    }

    void saveAs()
    {
        QFETCH(QString, target);
        QFETCH(bool, saved);
        writeShot(folder, {QStringLiteral("capture-20260304-050607-000.png"), QSize(40, 30), Qt::red, kMorning});
        QVERIFY(QDir(folder).mkpath(QStringLiteral("out")));
        QFile blocker(QDir(folder).filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        HistoryStore store(folder, 20);
        AppSettings settings;
        // Gives the proposed path a known folder, and the failing row a value that has to survive
        // unchanged.
        setSaveDirectory(settings.store, folder);
        Callbacks calls;
        const auto dialog = makeDialog(store, settings, calls);
        dialog->show();

        const QString path = QDir(folder).filePath(target);
        QString proposed;
        whenModal<QFileDialog>([&](QFileDialog* files) {
            // Read before selectFile() replaces the proposal.
            proposed = files->selectedFiles().value(0);
            files->selectFile(path);
            QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
        });
        QString warning;
        // Armed just for the row that fails: with no message box to answer, the timer would go on
        // running after this test, holding references to its local variables.
        if (!saved) {
            whenModal<QMessageBox>([&](QMessageBox* box) {
                // Title and text are joined by a bar so that one string checks both.
                warning = box->windowTitle() + QLatin1Char('|') + box->text();
                box->accept();
            });
        }
        dialog->saveSelectedAs();

        QTRY_VERIFY(!proposed.isEmpty());
        // The entry's own time: a second save of another entry proposes another name.
        QCOMPARE(proposed, QDir(folder).filePath(QStringLiteral("Kavelo-history-20260304-050607.png")));
        if (saved) {
            QTRY_COMPARE(labelText(*dialog, 1), QStringLiteral("已保存"));
            QCOMPARE(QImage(path).size(), QSize(40, 30));
            // A new AppSettings reads the stored value. A successful save remembers the folder of
            // the chosen file; a failed one, below, keeps the old folder.
            QCOMPARE(AppSettings().saveDirectory(), QFileInfo(path).absolutePath());
        } else {
            QTRY_VERIFY(!warning.isEmpty());
            QVERIFY(!QFile::exists(path));
            QVERIFY2(warning.startsWith(QStringLiteral("Kavelo|保存失败：")), qPrintable(warning));
            // Longer than the fixed part, so a reason follows it.
            QVERIFY(warning.size() > QStringLiteral("Kavelo|保存失败：").size());
            QCOMPARE(AppSettings().saveDirectory(), folder);
        }
    }

    // A tall entry is encoded on a worker: the event loop keeps turning while the file is written,
    // and the file holds the whole image once the dialog says it is saved.
    void saveAsOfATallEntryKeepsTheEventLoopTurning()
    {
        // 1801 × 6000 pixels with a third of them noise take long enough to encode for several
        // timer ticks to fall into that time.
        const QImage tall = writeTallShot(QDir(folder).filePath(QStringLiteral("capture-20260304-050607-000.png")), {1801, 6000});
        QVERIFY(!tall.isNull());
        HistoryStore store(folder, 20);
        AppSettings settings;
        Callbacks calls;
        const auto dialog = makeDialog(store, settings, calls);
        dialog->show();
        const QString target = QDir(folder).filePath(QStringLiteral("tall.png"));
        answerSaveDialog(target);
        int turnsWhileSaving = 0;
        QTimer turns;
        // Adds 1 for each tick that finds the status line on saving. Ticks need the event loop, so
        // encoding on the GUI thread would leave the count near zero.
        connect(&turns, &QTimer::timeout, [&] { turnsWhileSaving += labelText(*dialog, 1) == QStringLiteral("正在保存…"); });
        turns.start(1);
        dialog->saveSelectedAs();
        // Encoding can outlast the five seconds that the plain QTRY macros allow on a slow
        // machine.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(*dialog, 1), QStringLiteral("已保存"), 120000);
        QVERIFY2(turnsWhileSaving >= 3, qPrintable(QString::number(turnsWhileSaving)));
        // The reader may choose another pixel format, so the file is converted to the format of
        // the original before comparing.
        QCOMPARE(QImage(target).convertToFormat(QImage::Format_RGB32), tall);
        QCOMPARE(AppSettings().saveDirectory(), folder);
    }

    // Closing the dialog while it saves loses nothing: the file is finished, or its failure is
    // still shown, on the window the dialog belonged to.
    void saveAsFinishesAfterTheDialogCloses_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::newRow("saved") << true;
        // The folder goes while the file is encoded: the finished file cannot be put in place.
        QTest::newRow("folder removed meanwhile") << false;
    }

    void saveAsFinishesAfterTheDialogCloses()
    {
        QFETCH(bool, saved);
        const QImage tall = writeTallShot(QDir(folder).filePath(QStringLiteral("capture-20260304-050607-000.png")), {1801, 6000});
        QVERIFY(!tall.isNull());
        const QString out = QDir(folder).filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        HistoryStore store(folder, 20);
        AppSettings settings;
        QWidget owner;
        // A plain pointer, because the test deletes the dialog in the middle of a save. The owner
        // outlives it and is where a late failure has to appear.
        auto* dialog = new HistoryDialog(&store, &settings, nullptr, nullptr, &owner, nullptr);
        dialog->show();
        const QString path = QDir(out).filePath(QStringLiteral("after-close.png"));
        answerSaveDialog(path);
        QString warning;
        if (!saved) {
            whenModal<QMessageBox>([&](QMessageBox* box) {
                // The dialog is gone by then, so the box must belong to the owner; otherwise this
                // text makes the check below fail.
                warning = box->parentWidget() == &owner ? box->text() : QStringLiteral("not on the owner");
                box->accept();
            });
        }
        dialog->saveSelectedAs();
        // Waits until reading is over and the encoding has begun, the stage in which the dialog is
        // then deleted.
        QTRY_COMPARE_WITH_TIMEOUT(labelText(*dialog, 1), QStringLiteral("正在保存…"), 60000);
        delete dialog;
        if (saved) {
            // The image is compared as soon as the file exists, which works because it gets its
            // final name when it is complete.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 120000);
            QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB32), tall);
            // The folder is remembered separately from the file appearing, so it is waited for as
            // well.
            QTRY_COMPARE(AppSettings().saveDirectory(), out);
        } else {
            // Has to happen while the encoding still runs; the tall image provides the time.
            QVERIFY(QDir(out).removeRecursively());
            QTRY_VERIFY_WITH_TIMEOUT(!warning.isEmpty(), 120000);
            QVERIFY2(warning.startsWith(QStringLiteral("保存失败：")), qPrintable(warning));
            QVERIFY(!QFile::exists(path));
        }
    }

    void annotateFromTheApplicationOpensTheLargeImageWindow()
    {
        const QString data = QDir(root.path()).filePath(QStringLiteral("app-data"));
        const QString history = QDir(data).filePath(QStringLiteral("history"));
        QVERIFY(QDir().mkpath(history));
        writeShot(history, {QStringLiteral("capture-20260304-050607-000.png"), QSize(64, 48), QColor(10, 200, 30), kMorning});
        KaveloApplication app(data);
        // openHistory() blocks until its dialog closes. The click on the annotate button does
        // that, and the call below then returns.
        whenModal<HistoryDialog>([&app](HistoryDialog* dialog) {
            QCOMPARE(app.modalDialog.data(), dialog);
            dialog->findChild<QPushButton*>(QStringLiteral("editHistoryImage"))->click();
        });
        app.openHistory();

        // The application tracks the dialog just while it is open.
        QVERIFY(!app.modalDialog);
        const QList<LongResultWindow*> windows = topLevelWindowsOf<LongResultWindow>();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first()->windowTitle(), QStringLiteral("Kavelo · 历史截图标注"));
        // Reads the pixels that the window will edit, to see that the capture itself arrived and
        // not its thumbnail.
        const QImage shown = windows.first()->canvas()->annotationCanvas->baseImage.toImage();
        QCOMPARE(shown.size(), QSize(64, 48));
        QCOMPARE(shown.pixelColor(32, 24), QColor(10, 200, 30));
        // Annotating a copy adds no history entry by itself.
        QCOMPARE(app.history.entries().size(), 1);
        // The window stays open after openHistory() returns, so it is deleted here, while the
        // application object still exists.
        qDeleteAll(windows);
    }

    // A capture beyond the import limit (a long scrolling capture) is copied, but not kept as the
    // latest capture for the rest of the run.
    void copyBeyondTheImportLimitIsNotKeptAsLatest()
    {
        const QString data = QDir(root.path()).filePath(QStringLiteral("huge-data"));
        const QString history = QDir(data).filePath(QStringLiteral("history"));
        QVERIFY(QDir().mkpath(history));
        // One column more than 8192 × 8192, which makes 67,117,056 pixels. With one bit per pixel
        // the image takes about 8 MB here.
        QImage tall(8193, 8192, QImage::Format_Mono);
        tall.fill(1);
        QVERIFY(tall.save(QDir(history).filePath(QStringLiteral("capture-20260304-050607-000.png")), "PNG"));
        // As the program allows at start.
        const int allocationLimit = QImageReader::allocationLimit();
        // The limit is in megabytes. At four bytes a pixel this image needs slightly more than 256
        // MB.
        QImageReader::setAllocationLimit(2048);
        // The limit applies to the whole process. The guard puts it back even when a failed check
        // leaves the function early.
        const auto restore = qScopeGuard([allocationLimit] { QImageReader::setAllocationLimit(allocationLimit); });
        KaveloApplication app(data);
        // The newest file is too large to be taken as the latest capture at start either.
        QVERIFY(!app.copyLatestAction->isEnabled());
        whenModal<HistoryDialog>([](HistoryDialog* dialog) {
            dialog->copySelected();
            // Accepted in any case, so that a failure cannot leave the test waiting on the dialog.
            static_cast<void>(QTest::qWaitFor([dialog] { return labelText(*dialog, 1) == QStringLiteral("已复制到剪贴板"); }, 20000));
            dialog->accept();
        });
        app.openHistory();
        // The clipboard gets the image in full; it is just not kept as the latest capture.
        QCOMPARE(QGuiApplication::clipboard()->pixmap().size(), QSize(8193, 8192));
        QVERIFY(app.latestCapture.isNull());
        QVERIFY(!app.copyLatestAction->isEnabled());
        // Releases the large image before the next test.
        QGuiApplication::clipboard()->clear();
    }

    // Exporting such a capture from the large-image window adds it to the history, but its pixels
    // are not held as the latest capture after its windows close (nearly 1 GB for 1801 x 130541).
    void exportBeyondTheImportLimitIsNotKeptAsLatest()
    {
        KaveloApplication app(QDir(root.path()).filePath(QStringLiteral("export-data")));
        QImage small(64, 48, QImage::Format_RGB32);
        small.fill(Qt::red);
        // A small capture first, so that a latest capture exists. The large one must then clear
        // it, not leave the older image behind as the latest.
        app.onCaptureFinished(QPixmap::fromImage(small));
        QCOMPARE(app.latestCapture.size(), QSize(64, 48));
        QImage tall(8193, 8192, QImage::Format_Mono);
        tall.fill(1);
        app.onCaptureFinished(QPixmap::fromImage(tall));
        QVERIFY(app.latestCapture.isNull());
        QVERIFY(!app.copyLatestAction->isEnabled());
        // Both captures are in the history: the limit affects what is held in memory, not what is
        // saved.
        QCOMPARE(app.history.entries().size(), 2);
        QCOMPARE(app.history.entries().first().size, QSize(8193, 8192));
    }

    void historyWhileBusyOpensNothing()
    {
        KaveloApplication app(QDir(root.path()).filePath(QStringLiteral("busy-data")));
        app.captureBusy = true;
        bool opened = false;
        // Armed before the call: if a dialog did open, openHistory() would block, and this closes
        // it so that the test fails instead of hanging.
        QTimer::singleShot(200, [&opened] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = true;
                modal->close();
            }
        });
        app.openHistory();
        // Longer than the 200 ms above, so the timer has fired before the flag is checked and goes
        // out of scope.
        QTest::qWait(300);
        QVERIFY(!opened);
    }

private:
    // Holds the settings, the numbered history folders and the application data; it is removed
    // together with the test object.
    QTemporaryDir root;
    QString folder;
    int folderCount = 0;
};

QTEST_MAIN(HistoryDialogTest)
#include "tst_history_dialog.moc"
