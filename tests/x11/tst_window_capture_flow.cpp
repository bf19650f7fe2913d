/*
 * Takes a window capture from the picker to its end, on a bare X server and under openbox. The
 * application runs on a temporary data directory, a timer answers its picker, and the outcome is
 * read from the diagnostics JSON, the toast, the current capture window and the clipboard. One
 * flow must end in the editor with the target's own pixels; the other must end in an error,
 * because the target destroys itself when it gets the focus. The data directory and the Openbox
 * object live across rows, while each row builds its own application.
 */
#include "annotate/capture_editor.h"
#include "app/kavelo_application.h"
#include "app/kv_toast.h"
#include "capture/window_picker_dialog.h"
#include "support/test_support.h"
#include "x11/window_fixtures.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// openbox's frame around a client: left and top.
constexpr int kFrameLeft = 1, kFrameTop = 20;

// Picks the given window in the next picker and accepts it, as a user would.
void pickWhenShown(quint64 windowId)
{
    // Called before takeWindow(), so that the timer is already running when the dialog comes up.
    // It also fires inside a nested event loop, should the modal dialog run one.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, windowId] {
        auto* picker = dynamic_cast<WindowPickerDialog*>(QApplication::activeModalWidget());
        if (!picker)
            return;
        // Deferred, because the timer owns the connection whose lambda is running right now.
        poll->deleteLater();
        auto* list = picker->findChild<QListWidget*>(QStringLiteral("windowList"));
        // The id is read through the dialog's selectedWindow(), so each row has to be made current
        // before it can be compared.
        for (int row = 0; row < list->count(); ++row) {
            list->setCurrentRow(row);
            if (picker->selectedWindow().windowId == windowId) {
                picker->accept();
                return;
            }
        }
        // No row holds the id: closing the dialog lets the test fail in its own checks instead of
        // waiting behind a modal window.
        picker->reject();
    });
    poll->start(20);
}

QJsonObject readJson(QString const& path)
{
    // A file that can't be opened and content that isn't a JSON object both give an empty object,
    // so a later check of "stage" fails against an empty string.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The toast keeps its text to itself: a visible warning toast is what the user sees, and the
// diagnostics file holds the same message.
bool toastShows()
{
    return KvToast::current() && KvToast::current()->isVisible();
}

// Pixels of the image that differ from the colour inside the rectangle.
int pixelsOtherThan(QImage const& image, QRect const& area, QRgb colour)
{
    // QRect's right() and bottom() are inclusive, hence <=: a 320 wide area at x = 1 covers
    // columns 1 to 320. The mask leaves alpha out. The area must lie inside the image.
    int wrong = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            wrong += (image.pixel(x, y) & 0xffffff) != (colour & 0xffffff);
    }
    return wrong;
}

}

class TestWindowCaptureFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void capturesThePickedWindow_data();
    void capturesThePickedWindow();
    void windowThatDiesOfFocus_data();
    void windowThatDiesOfFocus();

private:
    void addManagerRows();
    bool enter(bool managed);
    QString diagnosticsPath() const { return dataDir.filePath(QStringLiteral("diagnostics/window-capture.json")); }

    QTemporaryDir dataDir;
    std::unique_ptr<KaveloApplication> app;
    Openbox openbox;
};

void TestWindowCaptureFlow::initTestCase()
{
    QVERIFY(dataDir.isValid());
    useSettingsDirectory(dataDir.path());
    // windowThatDiesOfFocus() compares the error text literally, so the language has to be fixed.
    setTestLanguage(QStringLiteral("zh_CN"));
}

void TestWindowCaptureFlow::init()
{
    // Otherwise a row could read the result of the one before. When there is no file yet, the
    // failed removal doesn't matter.
    QFile::remove(diagnosticsPath());
}

void TestWindowCaptureFlow::cleanup()
{
    // The toolbar is part of the application object and has to go with it, before the remaining
    // top-level widgets are deleted.
    app.reset();
    deleteTopLevelWidgets();
}

void TestWindowCaptureFlow::addManagerRows()
{
    QTest::addColumn<bool>("managed");
    QTest::newRow("bare") << false;
    QTest::newRow("openbox") << true;
}

bool TestWindowCaptureFlow::enter(bool managed)
{
    if (managed)
        return openbox.start();
    openbox.stop();
    // openbox leaves this property behind. The bare row of the second test follows an openbox row
    // of the first, and would otherwise still find a manager announced.
    removeRootProperty(QStringLiteral("_NET_SUPPORTING_WM_CHECK"));
    return true;
}

void TestWindowCaptureFlow::capturesThePickedWindow_data()
{
    addManagerRows();
}

void TestWindowCaptureFlow::capturesThePickedWindow()
{
    QFETCH(bool, managed);
    QVERIFY(enter(managed));
    // Another window on top of the target at first: the capture must bring the target forward.
    FixtureWindow target({"--title", "Capture me", "--color", "ff8000", "--geometry", "320x240+300+200"});
    // On the bare server it hides 220x190 pixels of the target, which would count as wrong if the
    // target weren't raised.
    FixtureWindow cover({"--title", "Cover", "--color", "2040ff", "--geometry", "320x240+400+250"});
    QVERIFY(target.id() != 0);
    QVERIFY(cover.id() != 0);
    MacWindowInfo info;
    QTRY_VERIFY(kvMacWindowInfo(target.id(), &info) && info.onScreen);

    app = std::make_unique<KaveloApplication>(dataDir.path());
    app->toolbar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app->toolbar));
    pickWhenShown(target.id());
    app->takeWindow();
    // The capture is still under way when the call returns; the rest happens while the waits below
    // run the event loop.
    QVERIFY(app->captureBusy);

    QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<CaptureEditor*>(app->currentCaptureWindow.data()), 8000);
    const QJsonObject root = readJson(diagnosticsPath());
    QCOMPARE(root.value("stage").toString(), QStringLiteral("complete"));
    // The screen is at the origin at scale 1: the selection is the window's frame.
    const QRect bounds = managed ? QRect(300, 200, 320 + 2, 240 + 25) : QRect(300, 200, 320, 240);
    const QJsonObject selection = root.value("selection").toObject();
    // Under openbox that is 322x265 at (300,200), on the bare server 320x240. A missing key reads
    // as 0 and fails here.
    QCOMPARE(QRect(selection.value("x").toInt(), selection.value("y").toInt(), selection.value("width").toInt(),
                   selection.value("height").toInt()),
             bounds);

    QWidget* editor = app->currentCaptureWindow.data();
    // The editor's keys are window shortcuts: they work once the editor is the active window.
    QVERIFY(QTest::qWaitForWindowActive(editor));
    // An image found afterwards can then only come from the copy, not from an earlier row.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    QTRY_VERIFY(!QGuiApplication::clipboard()->image().isNull());
    const QImage copied = QGuiApplication::clipboard()->image();
    // Also makes sure that the client rectangle lies inside the image before its pixels are read.
    QCOMPARE(copied.size(), bounds.size());
    // The copy includes openbox's frame, whose colours are not checked, so the comparison starts
    // at (1,20) there.
    const QRect client = managed ? QRect(kFrameLeft, kFrameTop, 320, 240) : QRect(0, 0, 320, 240);
    QCOMPARE(pixelsOtherThan(copied, client, qRgb(0xff, 0x80, 0x00)), 0);
}

void TestWindowCaptureFlow::windowThatDiesOfFocus_data()
{
    addManagerRows();
}

void TestWindowCaptureFlow::windowThatDiesOfFocus()
{
    QFETCH(bool, managed);
    QVERIFY(enter(managed));
    FixtureWindow target({"--title", "Fragile", "--geometry", "320x240+300+200", "--destroy-on-focus"});
    QVERIFY(target.id() != 0);

    app = std::make_unique<KaveloApplication>(dataDir.path());
    app->toolbar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app->toolbar));
    pickWhenShown(target.id());
    // Without a manager the focus moves at once and the first poll may already find it gone.
    app->takeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!app->captureBusy, 8000);
    const QString message = QStringLiteral("目标窗口已关闭，请刷新窗口列表后重新选择。");
    const QJsonObject root = readJson(diagnosticsPath());
    QCOMPARE(root.value("stage").toString(), QStringLiteral("activation"));
    QCOMPARE(root.value("error").toString(), message);
    QCOMPARE(root.value("target").toObject().value("foregroundState").toInt(), 2);
    // The handle is written in hexadecimal without a prefix: id 4194305 is "400001".
    QCOMPARE(root.value("target").toObject().value("handle").toString(), QString::number(target.id(), 16));
    // A failed capture leaves the user with the toolbar, a message and no capture window.
    QVERIFY(app->toolbar.isVisible());
    QVERIFY(toastShows());
    QVERIFY(!app->currentCaptureWindow);
}

QTEST_MAIN(TestWindowCaptureFlow)
#include "tst_window_capture_flow.moc"
