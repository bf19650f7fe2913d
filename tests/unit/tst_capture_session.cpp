#include "app/kavelo_application.h"
#include "capture/desktop_snapshot.h"
#include "support/fake_hotkey_backend.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QRandomGenerator>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

quint32 crc32(QByteArray const& data)
{
    quint32 crc = 0xffffffffu;
    for (char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG of the given size: a real one when small, else only its signature and header, which is all
// a reader needs to report the size.
bool writePngHeader(QString const& path, QSize size)
{
    if (qint64(size.width()) * size.height() <= 1000000) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::green);
        return image.save(path, "PNG");
    }
    QByteArray header("IHDR");
    for (quint32 value : {quint32(size.width()), quint32(size.height())}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            header.append(char((value >> shift) & 0xff));
    }
    header.append("\x08\x02\x00\x00\x00", 5);
    QByteArray file("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
    file.append(header);
    const quint32 crc = crc32(header);
    for (int shift = 24; shift >= 0; shift -= 8)
        file.append(char((crc >> shift) & 0xff));
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

}

// The capture session: entry rules, hiding and restoring the program's own windows, and the
// hand-over between the windows that carry a capture.
class CaptureSessionTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dataDir;
    // The offscreen platform has no X server to grab the shortcut on: without this, every start
    // shows its error in a toast 300 ms later, which may replace the toast a test waits for.
    FakeHotkeyBackend hotkeys;
    std::unique_ptr<KaveloApplication> app;

    static QWidget* makeOwnToolWindow()
    {
        auto* pin = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        pin->setAttribute(Qt::WA_DeleteOnClose);
        pin->resize(50, 50);
        pin->show();
        return pin;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        useSettingsDirectory(dataDir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
        KvMacHotkey::setBackend(&hotkeys);
    }

    void cleanupTestCase() { KvMacHotkey::setBackend(nullptr); }

    void init()
    {
        app = std::make_unique<KaveloApplication>(dataDir.path());
        app->toolbar.show();
    }

    void cleanup()
    {
        app.reset();
        deleteTopLevelWidgets();
    }

    void requestIsIgnoredWhileBusyOrWithADialogOpen()
    {
        app->captureBusy = true;
        app->take(true);
        QVERIFY(app->toolbar.isVisible());
        QVERIFY(app->hiddenWindows.isEmpty());

        app->captureBusy = false;
        QDialog dialog;
        app->modalDialog = &dialog;
        app->take(false);
        QVERIFY(!app->captureBusy);
        QVERIFY(app->toolbar.isVisible());
    }

    void regionRequestHidesOwnWindowsAndCancelRestoresThem()
    {
        QPointer<QWidget> pin = makeOwnToolWindow();
        app->take(true);
        QVERIFY(app->captureBusy);
        QVERIFY(!app->toolbar.isVisible());
        QVERIFY(!pin->isVisible());
        QCOMPARE(app->hiddenWindows.size(), 2);
        // Pressing the shortcut again while preparing does nothing.
        app->take(true);
        QCOMPARE(app->hiddenWindows.size(), 2);

        QTRY_VERIFY_WITH_TIMEOUT(app->currentCaptureWindow != nullptr, 2000);
        QVERIFY(app->captureBusy);
        app->currentCaptureWindow->close();
        QTRY_VERIFY(!app->captureBusy);
        QVERIFY(app->toolbar.isVisible());
        QVERIFY(pin->isVisible());
        QVERIFY(app->hiddenWindows.isEmpty());
        QVERIFY(!app->currentCaptureWindow);
    }

    void fullScreenOpensTheEditorAndClosingItEndsTheSession()
    {
        app->take(false);
        QTRY_VERIFY_WITH_TIMEOUT(app->currentCaptureWindow != nullptr, 2000);
        QWidget* editor = app->currentCaptureWindow;
        QCOMPARE(editor->windowTitle(), QStringLiteral("Kavelo · 标注截图"));
        QVERIFY(!app->toolbar.isVisible());
        editor->close();
        QTRY_VERIFY(!app->captureBusy);
        QVERIFY(app->toolbar.isVisible());
    }

    void emptySelectionEndsTheSession()
    {
        app->captureBusy = true;
        app->hideOwnWindows();
        QVERIFY(!app->toolbar.isVisible());
        app->launchEditor(DesktopSnapshot {}, QRect(0, 0, 100, 100));
        QVERIFY(!app->captureBusy);
        QVERIFY(app->toolbar.isVisible());
    }

    void bringToFrontPrefersDialogThenCaptureWindowAndWaitsWhilePreparing()
    {
        app->toolbar.hide();
        app->captureBusy = true;
        app->bringActiveWindowToFront();
        QVERIFY(!app->toolbar.isVisible());

        app->captureBusy = false;
        QWidget dialog;
        app->modalDialog = &dialog;
        app->bringActiveWindowToFront();
        QVERIFY(dialog.isVisible());
        QVERIFY(!app->toolbar.isVisible());

        app->modalDialog = nullptr;
        app->bringActiveWindowToFront();
        QVERIFY(app->toolbar.isVisible());
    }

    void latestCaptureEnablesCopyAndSave()
    {
        QVERIFY(app->latestCapture.isNull());
        QVERIFY(!app->toolbar.copyLatestButton->isEnabled());
        QPixmap image(10, 10);
        image.fill(Qt::red);
        app->setLatestCapture(image);
        QVERIFY(app->toolbar.copyLatestButton->isEnabled());
        QVERIFY(app->toolbar.saveLatestButton->isEnabled());
        app->setLatestCapture(QPixmap());
        QVERIFY(!app->toolbar.saveLatestButton->isEnabled());
    }

    // The newest history file becomes the latest capture at start, without being decoded there;
    // a file whose header promises more pixels than an import may have is not taken at all.
    void newestHistoryFileBecomesTheLatestCapture_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("taken");
        QTest::newRow("screen-sized") << QSize(64, 48) << true;
        QTest::newRow("20000 x 20000 header") << QSize(20000, 20000) << false;
    }

    void newestHistoryFileBecomesTheLatestCapture()
    {
        QFETCH(QSize, size);
        QFETCH(bool, taken);
        app.reset();
        const QString folder = QDir(dataDir.path()).filePath(QStringLiteral("history"));
        QVERIFY(QDir().mkpath(folder));
        const QString newest = QDir(folder).filePath(QStringLiteral("capture-20240101-110000-000.png"));
        QVERIFY(writePngHeader(newest, size));

        QElapsedTimer startClock;
        startClock.start();
        app = std::make_unique<KaveloApplication>(dataDir.path());
        QVERIFY(startClock.elapsed() < 2000);
        QVERIFY(app->latestCapture.isNull());
        QCOMPARE(app->toolbar.copyLatestButton->isEnabled(), taken);
        QCOMPARE(app->toolbar.saveLatestButton->isEnabled(), taken);
        QCOMPARE(app->toolbar.chip->text(), taken ? QStringLiteral("%1 × %2").arg(size.width()).arg(size.height())
                                                  : app->settings.shortcut().toString(QKeySequence::NativeText));
        if (taken) {
            QGuiApplication::clipboard()->clear();
            app->copyLatestCapture();
            QCOMPARE(QGuiApplication::clipboard()->image().size(), size);
            QCOMPARE(app->latestCapture.size(), size);
        }
        app.reset();
        QVERIFY(QDir(folder).removeRecursively());
        app = std::make_unique<KaveloApplication>(dataDir.path());
    }

    // The history file is written on a worker; a write that fails there still warns the user.
    void lateHistoryWriteFailureShowsAWarning()
    {
        QImage noise(600, 600, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = QRandomGenerator::global()->generate();
        }
        // The worker's write fails, whenever it runs.
        FileSizeLimit fullDisk(16384);
        QVERIFY(fullDisk.isActive());
        app->onCaptureFinished(QPixmap::fromImage(noise));
        QVERIFY(visibleToastText().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(visibleToastText().startsWith(QStringLiteral("截图历史保存失败：")), 30000);
        fullDisk.lift();
        QVERIFY(!app->history.lastError().isEmpty());
        QVERIFY(app->history.entries().isEmpty());
        QVERIFY(!app->latestCapture.isNull());
    }

    // With nothing of ours on screen the capture does not wait for windows to disappear.
    void captureSettleTime_data()
    {
        QTest::addColumn<bool>("hid");
        QTest::addColumn<qint64>("sinceMenu");
        QTest::addColumn<int>("wait");
        QTest::newRow("hid windows") << true << qint64(-1) << 200;
        QTest::newRow("hid windows, menu long closed") << true << qint64(5000) << 200;
        QTest::newRow("nothing on screen") << false << qint64(-1) << 0;
        QTest::newRow("tray menu just closed") << false << qint64(0) << 200;
        QTest::newRow("tray menu closed 150 ms ago") << false << qint64(150) << 50;
        QTest::newRow("tray menu long closed") << false << qint64(5000) << 0;
    }

    void captureSettleTime()
    {
        QFETCH(bool, hid);
        QFETCH(qint64, sinceMenu);
        QFETCH(int, wait);
        QCOMPARE(captureSettleMs(hid, sinceMenu), wait);
    }

    void captureWithNothingOnScreenStartsAtOnce()
    {
        app->toolbar.hide();
        app->take(true);
        QVERIFY(app->hiddenWindows.isEmpty());
        // A handful of event loop turns, far less than the wait for hidden windows.
        for (int turn = 0; turn < 20 && !app->currentCaptureWindow; ++turn)
            QCoreApplication::processEvents();
        QVERIFY(app->currentCaptureWindow);
        app->currentCaptureWindow->close();
        QTRY_VERIFY(!app->captureBusy);
        QVERIFY(!app->toolbar.isVisible());
    }

    void destroyingTheApplicationWithFollowedWindowsOpenIsSafe()
    {
        // A window owned by the toolbar goes down with the application's members; its handlers
        // must not reach the half-destroyed application.
        auto* preview = new QWidget(&app->toolbar, Qt::Window);
        preview->show();
        app->currentCaptureWindow = preview;
        KaveloApplication* raw = app.get();
        bool handlerRan = false;
        connect(preview, &QObject::destroyed, raw, [raw, &handlerRan] {
            handlerRan = true;
            raw->restoreOwnWindows();
        });
        app.reset();
        QVERIFY(!handlerRan);
    }
};

QTEST_MAIN(CaptureSessionTest)
#include "tst_capture_session.moc"
