/*
 * Drives a window capture from the picker to the editor or to a failure toast, with the window
 * system replaced by closures over a FakeSystem. One table test calls a single capture attempt
 * directly and checks how its outcome is classified. The others go through takeWindow and check
 * the application's state and, where it matters, the toast and the JSON diagnostics. The picker is
 * modal, so its answer has to be scheduled before takeWindow is called. Every test gets a new
 * application, but the data directory is shared, so the diagnostics file is removed before each
 * one.
 */
#include "annotate/capture_editor.h"
#include "app/kavelo_application.h"
#include "app/kv_toast.h"
#include "capture/window_capture.h"
#include "capture/window_capture_diagnostics.h"
#include "capture/window_picker_dialog.h"
#include "support/test_support.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// What the injected system reports; the test changes it while a capture runs.
struct FakeSystem {
    // When false, both the window list and the lookup by id come back empty, as for a closed
    // window.
    bool exists = true;
    MacWindowInfo window;
    // The defaults of active and frontPid match neither the id nor the pid set by fakeWindow, so a
    // capture keeps waiting until a test sets one of them.
    quint64 active = 0;
    int frontPid = 0;
    QList<ScreenMapping> mappings;
    bool grabFails = false;
    int mappingCalls = 0;
    int raises = 0;
};

// Each closure holds its own shared_ptr, so the fake lives as long as the platform that uses it,
// and a change made by the test is seen at the next call.
WindowCapturePlatform platformFor(std::shared_ptr<FakeSystem> fake)
{
    WindowCapturePlatform platform;
    platform.listWindows = [fake] { return fake->exists ? QList<MacWindowInfo>{fake->window} : QList<MacWindowInfo>{}; };
    platform.windowInfo = [fake](quint64 id, MacWindowInfo* out) {
        // On failure the output is left untouched.
        if (!fake->exists || id != fake->window.windowId)
            return false;
        *out = fake->window;
        return true;
    };
    platform.activeWindow = [fake] { return fake->active; };
    platform.frontmostPid = [fake] { return fake->frontPid; };
    // Raising is counted and reported as done, but it does not change the active window: the test
    // decides whether the target ever gets to the front.
    platform.raiseWindow = [fake](quint64) {
        ++fake->raises;
        return true;
    };
    platform.mappings = [fake] {
        ++fake->mappingCalls;
        return fake->mappings;
    };
    platform.grabber = [fake](QScreen* screen) {
        if (fake->grabFails)
            return QPixmap();
        // The pixmap has the screen's geometry size, which is why the tests can compare image
        // sizes with screenRect().
        QPixmap pixmap(screen->geometry().size());
        pixmap.fill(Qt::darkCyan);
        return pixmap;
    };
    return platform;
}

QRect screenRect()
{
    return QGuiApplication::primaryScreen()->geometry();
}

std::shared_ptr<FakeSystem> fakeWindow(QRect bounds)
{
    auto fake = std::make_shared<FakeSystem>();
    // 4660 is 0x1234; the diagnostics test expects the handle written as "1234".
    fake->window.windowId = 4660;
    fake->window.ownerPid = 321;
    fake->window.title = QStringLiteral("Target");
    fake->window.ownerName = QStringLiteral("Program");
    fake->window.bounds = bounds;
    fake->window.onScreen = true;
    // Both rectangles of the mapping are the same, so coordinates pass through unchanged and the
    // expected selections can be read straight from the window bounds.
    fake->mappings = {{screenRect(), screenRect()}};
    return fake;
}

// A file that cannot be opened or parsed gives an empty object, so the comparisons that follow
// fail instead of the read.
QJsonObject readJson(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonObject json(QRect const& rect)
{
    return rectToJson(rect);
}

// The toast keeps its text to itself: a visible warning toast is what the user sees, and the
// diagnostics file holds the same message.
bool toastShows()
{
    return KvToast::current() && KvToast::current()->isVisible();
}

// Answers the next window picker: accepts its first row, or rejects it.
void answerPicker(bool accept)
{
    // The picker does not exist yet when this is called, so a timer looks for it every 10 ms from
    // inside the event loop that the modal dialog runs. The timer has no parent and deletes itself
    // once it has found the picker.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, accept] {
        auto* picker = dynamic_cast<WindowPickerDialog*>(QApplication::activeModalWidget());
        if (!picker)
            return;
        poll->deleteLater();
        accept ? picker->accept() : picker->reject();
    });
    poll->start(10);
}

}

class TestWindowCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void attemptKinds_data();
    void attemptKinds();
    void successOpensEditorAndWritesComplete();
    void offscreenWindowIsTriedFourTimes();
    void windowClosedWhileWaiting();
    void cancelledPickerLeavesNothing();
    void blockedDiagnosticsFolderDoesNotStopTheCapture();

private:
    void startCapture(std::shared_ptr<FakeSystem> const& fake);
    void settleStartupToast();
    QString diagnosticsPath() const { return dataDir.filePath(QStringLiteral("diagnostics/window-capture.json")); }

    QTemporaryDir dataDir;
    std::unique_ptr<KaveloApplication> app;
};

void TestWindowCapture::initTestCase()
{
    QVERIFY(dataDir.isValid());
    useSettingsDirectory(dataDir.path());
    // The expected messages are compared in Chinese, so the language must be fixed before an
    // application produces them.
    setTestLanguage(QStringLiteral("zh_CN"));
}

void TestWindowCapture::init()
{
    // A file left by an earlier test would be read as this one's result, and would break the check
    // that a cancelled picker writes none.
    QFile::remove(diagnosticsPath());
    app = std::make_unique<KaveloApplication>(dataDir.path());
    // Shown first, so that the tests can tell whether a capture hides the toolbar and whether it
    // comes back afterwards.
    app->toolbar.show();
}

void TestWindowCapture::settleStartupToast()
{
    // Offscreen there is no hot-key registry: the application warns about that 300 ms after it
    // starts. Let that toast come and go, so that the next one is the capture's.
    if (app->hotkey.lastError().isEmpty())
        return;
    QTRY_VERIFY(KvToast::current());
    // Deleted at once instead of waited out, so a toast seen later was made after this point.
    delete KvToast::current();
}

void TestWindowCapture::cleanup()
{
    app.reset();
    deleteTopLevelWidgets();
}

// Accepting the picker takes its first row, which is the fake window. takeWindow returns while the
// capture is still waiting for activation; the rest runs from the event loop, so callers follow
// with QTRY checks.
void TestWindowCapture::startCapture(std::shared_ptr<FakeSystem> const& fake)
{
    app->windowCapture = platformFor(fake);
    answerPicker(true);
    app->takeWindow();
}

// An empty kind means success. A closed or hidden window is final, while the other failures are
// retryable. Each row builds its own FakeSystem, because the row keeps the pointer and a reused
// one would change the rows before it.
void TestWindowCapture::attemptKinds_data()
{
    QTest::addColumn<std::shared_ptr<FakeSystem>>("fake");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("retryable");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QRect>("selection");
    const QRect screen = screenRect();

    auto fake = fakeWindow(QRect(100, 50, 300, 200));
    QTest::newRow("success") << fake << QString() << false << QString() << QRect(100, 50, 300, 200);
    // The window is 300 wide but starts 100 px before the right edge, so the selection is clipped
    // to 100 x 200.
    fake = fakeWindow(QRect(screen.width() - 100, 50, 300, 200));
    QTest::newRow("half off the right edge") << fake << QString() << false << QString()
                                             << QRect(screen.width() - 100, 50, 100, 200);
    fake = fakeWindow(QRect(100, 50, 300, 200));
    fake->exists = false;
    QTest::newRow("closed") << fake << "window_state" << false << "目标窗口已关闭，请刷新窗口列表后重新选择。" << QRect();
    fake = fakeWindow(QRect(100, 50, 300, 200));
    fake->window.onScreen = false;
    QTest::newRow("hidden") << fake << "window_state" << false
                            << "目标窗口已隐藏或不在当前桌面，请切换到该窗口后重试。" << QRect();
    fake = fakeWindow(QRect(100, 50, 0, 200));
    QTest::newRow("empty bounds") << fake << "window_bounds" << true
                                  << "无法读取目标窗口的边界，请等待窗口显示完成后重试。" << QRect();
    fake = fakeWindow(QRect(100, 50, 300, 200));
    fake->mappings.clear();
    QTest::newRow("no screens") << fake << "monitor_mapping" << true
                                << "无法匹配系统与 Qt 的显示器范围，请重新连接显示器后重试。" << QRect();
    // right() is the last column inside the screen, so this window has no pixel in common with the
    // single mapping.
    fake = fakeWindow(QRect(screen.right() + 50, 50, 300, 200));
    QTest::newRow("off the screens") << fake << "window_offscreen" << true
                                     << "目标窗口不在当前显示器范围内，请将其移回可见区域后重试。" << QRect();
    fake = fakeWindow(QRect(100, 50, 300, 200));
    fake->grabFails = true;
    // The message column stays empty because the test only asks for some text with this kind, not
    // for its wording.
    QTest::newRow("no pixels") << fake << "screen_pixels" << true << QString() << QRect();
    // A screen the system reports but Qt does not snapshot.
    fake = fakeWindow(QRect(screen.right() + 50, 50, 300, 200));
    // The extra mapping begins in the first column past the real screen and is 800 wide. The
    // window starts 49 px into it and fits, so it passes the screen check and fails only when it
    // is intersected with the snapshot.
    fake->mappings.append({QRect(screen.right() + 1, 0, 800, 600), QRect(screen.right() + 1, 0, 800, 600)});
    QTest::newRow("outside the snapshot") << fake << "selection" << true
                                          << "目标窗口与当前桌面没有可截图的重叠范围。" << QRect();
}

void TestWindowCapture::attemptKinds()
{
    QFETCH(std::shared_ptr<FakeSystem>, fake);
    QFETCH(QString, kind);
    QFETCH(bool, retryable);
    QFETCH(QString, message);
    QFETCH(QRect, selection);
    const WindowCaptureResult result = captureWindowImage(fake->window.windowId, platformFor(fake));
    QCOMPARE(result.failureKind, kind);
    QCOMPARE(result.retryable, retryable);
    if (kind == QLatin1String("screen_pixels"))
        QVERIFY(!result.message.isEmpty());
    else
        QCOMPARE(result.message, message);
    // A null QRect may still carry a position, which operator== compares; such a rectangle is
    // reduced to QRect() first.
    QCOMPARE(result.selection.isNull() ? QRect() : result.selection, selection);
    if (kind.isEmpty())
        QCOMPARE(result.snapshot.pixmap.size(), screenRect().size());
}

void TestWindowCapture::successOpensEditorAndWritesComplete()
{
    auto fake = fakeWindow(QRect(100, 50, 300, 200));
    // The target counts as active from the first poll, so only the stable time has to pass.
    fake->active = fake->window.windowId;
    startCapture(fake);
    // These hold right after takeWindow returns, before the capture has finished.
    QVERIFY(app->captureBusy);
    QVERIFY(!app->toolbar.isVisible());
    QVERIFY(fake->raises >= 1);

    // While the capture runs a second request does nothing (a picker would block here).
    bool nestedPicker = false;
    // If a second picker did open, this would close it after 100 ms, so that the test fails at the
    // nestedPicker check instead of hanging in the dialog.
    QTimer::singleShot(100, this, [&nestedPicker] {
        if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            nestedPicker = true;
            modal->reject();
        }
    });
    app->takeWindow();

    QTRY_VERIFY(dynamic_cast<CaptureEditor*>(app->currentCaptureWindow.data()));
    QVERIFY(!nestedPicker);
    const QJsonObject root = readJson(diagnosticsPath());
    QCOMPARE(root.value("schemaVersion").toInt(), 1);
    QCOMPARE(root.value("stage").toString(), QStringLiteral("complete"));
    QCOMPARE(root.value("error").toString(), QString(""));
    // toString() also gives an empty string for a missing or null value, so the comparison above
    // does not prove that the key was written as a string.
    QVERIFY(root.value("error").isString());
    QCOMPARE(root.value("selection").toObject(), json(QRect(100, 50, 300, 200)));
    QCOMPARE(root.value("logicalWindowBounds").toObject(), json(QRect(100, 50, 300, 200)));
    QCOMPARE(root.value("desktopGeometry").toObject(), json(screenRect()));
    QCOMPARE(root.value("imageSize").toObject(),
             (QJsonObject{{"width", screenRect().width()}, {"height", screenRect().height()}}));
    QCOMPARE(root.value("screens").toArray().size(), QGuiApplication::screens().size());
    QCOMPARE(root.value("mappings").toArray().size(), 1);
    const QJsonObject target = root.value("target").toObject();
    QCOMPARE(target.value("handle").toString(), QStringLiteral("1234"));
    QCOMPARE(target.value("foregroundState").toInt(), 1);
    QCOMPARE(target.value("pid").toInt(), 321);
    QCOMPARE(target.value("owner").toString(), QStringLiteral("Program"));
    // frontPid is still 0 here, so the match on the active window's id has to be enough.
    QCOMPARE(target.value("frontmost").toBool(), true);
    QCOMPARE(target.value("onscreen").toBool(), true);
    QVERIFY(!root.value("executableModifiedUtc").toString().isEmpty());
}

void TestWindowCapture::offscreenWindowIsTriedFourTimes()
{
    auto fake = fakeWindow(QRect(screenRect().right() + 50, 50, 300, 200));
    // Being active lets the wait succeed, so the failure comes from the capture attempts that
    // follow it.
    fake->active = fake->window.windowId;
    settleStartupToast();
    startCapture(fake);
    QTRY_VERIFY(!app->captureBusy);
    // One mapping per attempt, and one for the diagnostics file.
    QCOMPARE(fake->mappingCalls, 4 + 1);
    const QString message = QStringLiteral("目标窗口不在当前显示器范围内，请将其移回可见区域后重试。");
    const QJsonObject root = readJson(diagnosticsPath());
    QCOMPARE(root.value("stage").toString(), QStringLiteral("window_offscreen"));
    QCOMPARE(root.value("error").toString(), message);
    // The key is present with a null rectangle, because attempts were made; a failure during
    // activation leaves it out altogether.
    QVERIFY(root.value("logicalWindowBounds").toObject() == json(QRect()));
    QVERIFY(app->toolbar.isVisible());
    QVERIFY(toastShows());
}

void TestWindowCapture::windowClosedWhileWaiting()
{
    auto fake = fakeWindow(QRect(100, 50, 300, 200));
    settleStartupToast();
    startCapture(fake); // never in front
    QVERIFY(app->captureBusy);
    // The wait is already running and shares this object, so a later poll finds the window gone.
    fake->exists = false;
    QTRY_VERIFY(!app->captureBusy);
    const QString message = QStringLiteral("目标窗口已关闭，请刷新窗口列表后重新选择。");
    const QJsonObject root = readJson(diagnosticsPath());
    // The stage names the wait, not the window_state kind that a capture attempt would give for
    // the same closed window.
    QCOMPARE(root.value("stage").toString(), QStringLiteral("activation"));
    QCOMPARE(root.value("error").toString(), message);
    // No attempt was made, so nothing about a selection, a desktop or an image may be written.
    for (char const* key : {"selection", "logicalWindowBounds", "desktopGeometry", "imageSize"})
        QVERIFY2(!root.contains(key), key);
    const QJsonObject target = root.value("target").toObject();
    QCOMPARE(target.value("foregroundState").toInt(), 2);
    QCOMPARE(target.value("nativeBounds").toObject(), (QJsonObject{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}));
    // The window can no longer be looked up when the file is written, so its details are left out
    // instead of filled with defaults, while nativeBounds is kept as zeros.
    for (char const* key : {"pid", "owner", "onscreen", "frontmost", "accessibilityTrusted"})
        QVERIFY2(!target.contains(key), key);
    QVERIFY(app->toolbar.isVisible());
    QVERIFY(toastShows());
}

void TestWindowCapture::cancelledPickerLeavesNothing()
{
    auto fake = fakeWindow(QRect(100, 50, 300, 200));
    app->windowCapture = platformFor(fake);
    answerPicker(false);
    app->takeWindow();
    QVERIFY(!app->captureBusy);
    QVERIFY(app->hiddenWindows.isEmpty());
    QVERIFY(app->toolbar.isVisible());
    QVERIFY(!app->modalDialog);
    QCOMPARE(fake->raises, 0);

    // Accepted with no window (nothing listed): a cancel too.
    fake->exists = false;
    answerPicker(true);
    app->takeWindow();
    QVERIFY(!app->captureBusy);
    QCOMPARE(fake->raises, 0);
    // Covers both cancels above; init() removed the file that an earlier test may have left.
    QVERIFY(!QFile::exists(diagnosticsPath()));
}

void TestWindowCapture::blockedDiagnosticsFolderDoesNotStopTheCapture()
{
    // A regular file where the folder should be: the folder cannot be made, even as root.
    const QString blocker = dataDir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    app->windowCaptureDiagnosticsPath = blocker + QStringLiteral("/diagnostics/window-capture.json");
    // Confirms first that writing to this path really fails; otherwise the capture below would
    // prove nothing.
    QVERIFY(!writeWindowCaptureDiagnostics(app->windowCaptureDiagnosticsPath, 1, "complete", {}, nullptr));

    auto fake = fakeWindow(QRect(100, 50, 300, 200));
    fake->active = fake->window.windowId;
    startCapture(fake);
    // The editor must open even though the diagnostics could not be written.
    QTRY_VERIFY(dynamic_cast<CaptureEditor*>(app->currentCaptureWindow.data()));
}

QTEST_MAIN(TestWindowCapture)
#include "tst_window_capture.moc"
