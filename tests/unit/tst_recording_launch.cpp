#include "app/kavelo_application.h"
#include "capture/selection_overlay.h"
#include "record/recording_format.h"
#include "record/recording_preview_window.h"
#include "record/screen_recording_window.h"
#include "support/fake_recording_engine.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// The application's side of recording: the output name, the launch rules, the finish outcomes,
// re-recording and quitting while a recording runs, on a fake stream and recorder.
class RecordingLaunchTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dataDir;
    std::unique_ptr<KaveloApplication> app;
    std::unique_ptr<FakeRecordingEngine> engine;

    QString saveFolder() const { return dataDir.filePath(QStringLiteral("videos/new/deeper")); }

    // A session as takeRecording leaves it once the region is chosen.
    void openSession()
    {
        app->captureBusy = true;
        app->hideOwnWindows();
    }

    ScreenRecordingWindow* recordingWindow() const
    {
        return dynamic_cast<ScreenRecordingWindow*>(app->currentCaptureWindow.data());
    }

    // The toast this flow shows; the start-up's warning about the shortcut (no X here) is not ours.
    QString shownToast() const
    {
        const QString text = visibleToastText();
        return text == app->hotkey.lastError() ? QString() : text;
    }

    void expectSessionEnded()
    {
        QVERIFY(!app->captureBusy);
        QVERIFY(!app->currentCaptureWindow);
        QVERIFY(app->toolbar.isVisible());
    }

    static void onlyFormats(QStringList const& ids)
    {
        setRecordingFormatProbe([ids] {
            QList<RecordingFormat> rows;
            for (RecordingFormat const& row : recordingFormatTable()) {
                if (ids.contains(row.id))
                    rows << row;
            }
            return rows;
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        useSettingsDirectory(dataDir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
    }

    void init()
    {
        onlyFormats({"mp4-h264-aac", "mkv-h264-aac", "webm-vp9-opus"});
        engine = std::make_unique<FakeRecordingEngine>();
        app = std::make_unique<KaveloApplication>(dataDir.path());
        QVERIFY(QDir().mkpath(saveFolder()));
        app->settings.store.setValue(QStringLiteral("saveDirectory"), saveFolder());

        app->settings.store.remove(QStringLiteral("recording/format"));
        app->toolbar.show();
        // Without X the shortcut cannot be registered; its warning comes 300 ms after start and
        // must not replace one of ours later.
        if (!app->hotkey.isRegistered())
            QTRY_VERIFY_WITH_TIMEOUT(visibleToastText() == app->hotkey.lastError(), 2000);
    }

    void cleanup()
    {
        app.reset();
        deleteTopLevelWidgets();
        engine.reset();
        setRecordingFormatProbe({});
        QDir(dataDir.filePath(QStringLiteral("videos"))).removeRecursively();
    }

    void outputPath_data()
    {
        QTest::addColumn<QStringList>("available");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("extension");
        const QStringList all {"mp4-h264-aac", "mkv-h264-aac", "webm-vp9-opus"};
        QTest::newRow("default format") << all << QString() << "mp4";
        QTest::newRow("chosen format") << all << "webm-vp9-opus" << "webm";
        QTest::newRow("unknown id") << QStringList({"mkv-h264-aac"}) << "avi" << "mkv";
        QTest::newRow("no format at all") << QStringList() << "webm-vp9-opus" << "mp4";
    }

    // A free name in the save folder; the extension follows the format.
    void outputPath()
    {
        QFETCH(QStringList, available);
        QFETCH(QString, setting);
        QFETCH(QString, extension);
        onlyFormats(available);
        if (!setting.isEmpty())
            app->settings.store.setValue(QStringLiteral("recording/format"), setting);
        app->settings.store.sync();
        const QString path = app->recordingOutputPath();
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(saveFolder()).absoluteFilePath());
        const QRegularExpression name(QStringLiteral("^Kavelo-recording-\\d{8}-\\d{6}-\\d{3}\\.%1$").arg(extension));
        QVERIFY2(name.match(QFileInfo(path).fileName()).hasMatch(), qPrintable(path));
        QVERIFY(!QFile::exists(path));
    }

    // Without a stored folder the pictures folder is used, made with its parents when missing;
    // when it cannot be made, the launch ends the session with a warning.
    void outputFolderIsMadeOrRefused()
    {
        const QByteArray home = qgetenv("HOME");
        app->settings.store.remove(QStringLiteral("saveDirectory"));
        const QString freshHome = dataDir.filePath(QStringLiteral("videos/home"));
        qputenv("HOME", QFile::encodeName(freshHome));
        const QString path = app->recordingOutputPath();
        QCOMPARE(QFileInfo(path).absolutePath(), QDir(freshHome).filePath(QStringLiteral("Pictures")));
        QVERIFY(QDir(QFileInfo(path).absolutePath()).exists());

        QFile blocker(dataDir.filePath(QStringLiteral("videos/blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("HOME", QFile::encodeName(blocker.fileName() + QStringLiteral("/home")));
        QCOMPARE(app->recordingOutputPath(), QString());
        openSession();
        app->launchRecording(QGuiApplication::primaryScreen(), QRect(10, 10, 200, 100));
        qputenv("HOME", home);
        expectSessionEnded();
        QCOMPARE(shownToast(), QStringLiteral("无法创建录像保存目录，请检查默认保存位置。"));
    }

    void launchSizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("screen");
        QTest::addColumn<bool>("opens");
        QTest::newRow("80 x 48") << QSize(80, 48) << true << true;
        QTest::newRow("79 x 48") << QSize(79, 48) << true << false;
        QTest::newRow("80 x 47") << QSize(80, 47) << true << false;
        QTest::newRow("screen gone") << QSize(400, 300) << false << false;
    }

    void launchSizes()
    {
        QFETCH(QSize, size);
        QFETCH(bool, screen);
        QFETCH(bool, opens);
        openSession();
        app->launchRecording(screen ? QGuiApplication::primaryScreen() : nullptr, QRect(QPoint(20, 30), size));
        if (opens) {
            QVERIFY(recordingWindow());
            QVERIFY(app->captureBusy);
            QVERIFY(!app->toolbar.isVisible());
            QCOMPARE(recordingWindow()->recordedRegion(), QRect(QPoint(20, 30), size));
            QVERIFY(recordingWindow()->requestedOutputPath().startsWith(QFileInfo(saveFolder()).absoluteFilePath()));
        } else {
            expectSessionEnded();
            QCOMPARE(shownToast(), QStringLiteral("录制区域太小或显示器已断开，请重新选择。"));
        }
    }

    // Escape on the overlay ends the session without a word; a recording window that became
    // current meanwhile keeps it.
    void overlayEndsOrHandsOver()
    {
        app->takeRecording();
        QVERIFY(app->captureBusy);
        QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<SelectionOverlay*>(app->currentCaptureWindow.data()), 2000);
        QPointer<QWidget> overlay = app->currentCaptureWindow;
        QTest::keyClick(overlay, Qt::Key_Escape);
        QTRY_VERIFY(!overlay);
        expectSessionEnded();
        QCOMPARE(shownToast(), QString());

        app->takeRecording();
        QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<SelectionOverlay*>(app->currentCaptureWindow.data()), 2000);
        overlay = app->currentCaptureWindow;
        app->launchRecording(QGuiApplication::primaryScreen(), QRect(10, 10, 200, 100));
        QVERIFY(recordingWindow());
        overlay->close();
        QTRY_VERIFY(!overlay);
        QVERIFY(app->captureBusy);
        QVERIFY(recordingWindow());
    }

    void finishOutcomes_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("toast");
        QTest::newRow("failed") << false << "视频编码失败：disk full" << "视频编码失败：disk full";
        QTest::newRow("discarded") << false << "录制已取消" << "";
    }

    void finishOutcomes()
    {
        QFETCH(bool, ok);
        QFETCH(QString, message);
        QFETCH(QString, toast);
        openSession();
        app->launchRecording(QGuiApplication::primaryScreen(), QRect(10, 10, 200, 100));
        QPointer<ScreenRecordingWindow> window = recordingWindow();
        app->onRecordingFinished(ok, dataDir.filePath(QStringLiteral("x.mp4")), message, QRect(10, 10, 200, 100),
                                 QGuiApplication::primaryScreen());
        expectSessionEnded();
        QCOMPARE(shownToast(), toast);
        // The window closing afterwards finds no session to end.
        app->captureBusy = true;
        delete window.data();
        QVERIFY(app->captureBusy);
    }

    // A success opens the preview and keeps the session; its re-record replaces it with a new
    // recording window, and a screen gone by then ends the session with the launch warning.
    void successOpensThePreview()
    {
        openSession();
        const QString path = dataDir.filePath(QStringLiteral("done.mp4"));
        app->onRecordingFinished(true, path, QStringLiteral("录制完成"), QRect(10, 10, 200, 100), QGuiApplication::primaryScreen());
        QPointer<QWidget> preview = app->currentCaptureWindow;
        QVERIFY(dynamic_cast<RecordingPreviewWindow*>(preview.data()));
        QVERIFY(app->captureBusy);
        QCOMPARE(preview->parentWidget(), &app->toolbar);
        auto* window = static_cast<RecordingPreviewWindow*>(preview.data());
        // A copy saved from the preview makes its folder the save directory.
        QFile recording(path);
        QVERIFY(recording.open(QIODevice::WriteOnly) && recording.write("recorded") == 8);
        recording.close();
        const QString copies = dataDir.filePath(QStringLiteral("copies"));
        QVERIFY(QDir().mkpath(copies));
        QTimer answer;
        connect(&answer, &QTimer::timeout, &answer, [&] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!files || !files->isVisible())
                return;
            answer.stop();
            files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(copies + QStringLiteral("/clip-copy.mp4"));
            QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
        });
        answer.start(20);
        window->saveCopyAs();
        QCOMPARE(app->settings.store.value(QStringLiteral("saveDirectory")).toString(), copies);
        // Re-record closes the preview and opens a recording window in the same session.
        QPushButton* rerecord = nullptr;
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("重新录制"))
                rerecord = button;
        }
        QVERIFY(rerecord);
        rerecord->click();
        QVERIFY(recordingWindow());
        QTRY_VERIFY(preview.isNull());
        QVERIFY(app->captureBusy);
        QVERIFY(recordingWindow());
    }

    void relaunchAfterTheScreenWent()
    {
        openSession();
        app->relaunchRecording(nullptr, QRect(10, 10, 200, 100));
        expectSessionEnded();
        QCOMPARE(shownToast(), QStringLiteral("录制区域太小或显示器已断开，请重新选择。"));
    }

    void savedAsRemembersTheFolder()
    {
        const QString folder = dataDir.filePath(QStringLiteral("copies"));
        app->rememberSaveDirectory(folder + QStringLiteral("/clip.gif"));
        QCOMPARE(app->settings.store.value(QStringLiteral("saveDirectory")).toString(), folder);
    }

    // The tray's recording item starts a recording session.
    void recordingActionIsWired()
    {
        QAction* record = nullptr;
        for (QAction* action : app->trayMenu.actions()) {
            if (action->text() == QStringLiteral("屏幕录制…"))
                record = action;
        }
        QVERIFY(record && record->isEnabled());
        record->trigger();
        QVERIFY(app->captureBusy);
        QTRY_VERIFY_WITH_TIMEOUT(dynamic_cast<SelectionOverlay*>(app->currentCaptureWindow.data()), 2000);
    }

    // The tray menu pauses and stops a recording whose panel may be hidden; its items go with
    // the window.
    void trayMenuPausesAndStopsTheRecording()
    {
        openSession();
        app->launchRecording(QGuiApplication::primaryScreen(), QRect(10, 10, 200, 100));
        QPointer<ScreenRecordingWindow> window = recordingWindow();
        const int itemsBefore = int(app->trayMenu.actions().size());
        QList<QAction*> items = app->trayMenu.actions().mid(0, 2);
        QCOMPARE(items[0]->text(), QStringLiteral("暂停 / 继续录制"));
        QCOMPARE(items[1]->text(), QStringLiteral("停止录制"));
        window->startRecording();
        QScreen* screen = QGuiApplication::primaryScreen();
        QImage image(screen->geometry().size(), QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        Q_EMIT engine->stream->frameAvailable(image, screen->geometry());
        QVERIFY(window->isRecording());
        items[0]->trigger();
        QVERIFY(window->phase() == ScreenRecordingWindow::Phase::Paused);
        items[0]->trigger();
        QVERIFY(window->phase() != ScreenRecordingWindow::Phase::Paused);
        QTRY_VERIFY(engine->recorder->frames.size() >= 2);
        // The recorder goes with the window.
        const QString file = engine->recorder->actualLocation();
        QVERIFY(!file.isEmpty());
        items[1]->trigger();
        QVERIFY(window->phase() == ScreenRecordingWindow::Phase::Stopping);
        QTRY_VERIFY(!window);
        // Stopped, not discarded: the file stays.
        QVERIFY(QFile::exists(file));
        QCOMPARE(int(app->trayMenu.actions().size()), itemsBefore - 3);
    }

    // Quitting before the first frame discards: no message, the session ends, the program quits.
    // (Last: the quit leaves the test's event loops unusable; QTRY keeps working.)
    void quitBeforeTheFirstFrameDiscards()
    {
        openSession();
        app->launchRecording(QGuiApplication::primaryScreen(), QRect(10, 10, 200, 100));
        QPointer<ScreenRecordingWindow> window = recordingWindow();
        window->startRecording();
        app->requestQuit();
        QVERIFY(app->quitAfterRecording);
        QTRY_VERIFY(!window);
        expectSessionEnded();
        QCOMPARE(shownToast(), QString());
    }

    // Quitting while recording keeps the file: its folder is remembered, the name is shown, and
    // the "record" report reaches the service before the program has quit.
    void quitWhileRecordingSaves()
    {
        LoopbackHttpServer service;
        service.useAsApiBase();
        openSession();
        app->launchRecording(QGuiApplication::primaryScreen(), QRect(10, 10, 200, 100));
        QPointer<ScreenRecordingWindow> window = recordingWindow();
        window->startRecording();
        QScreen* screen = QGuiApplication::primaryScreen();
        QImage image(screen->geometry().size(), QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        Q_EMIT engine->stream->frameAvailable(image, screen->geometry());
        QVERIFY(window->isRecording());
        QTRY_VERIFY(engine->recorder->frames.size() >= 2);
        // The quit runs in the program's own event loop, which it leaves when it has quit.
        QTimer::singleShot(0, app.get(), [this] { app->requestQuit(); });
        QTimer::singleShot(20000, app.get(), [] { QCoreApplication::exit(1); });
        QCOMPARE(QCoreApplication::exec(), 0);
        qputenv("KAVELO_API_BASE", kTestApiBase);
        QCOMPARE(service.requests.size(), 1);
        QCOMPARE(service.requests[0].target, QByteArray("/api/v1/track"));
        QCOMPARE(QJsonDocument::fromJson(service.requests[0].body).object().value(QStringLiteral("event")).toString(),
                 QStringLiteral("record"));
        QTRY_VERIFY(!window);
        expectSessionEnded();
        const QString shown = shownToast();
        QVERIFY2(shown.startsWith(QStringLiteral("录像已保存：Kavelo-recording-")) && shown.endsWith(QStringLiteral(".mp4")),
                 qPrintable(shown));
        QCOMPARE(app->settings.store.value(QStringLiteral("saveDirectory")).toString(), QFileInfo(saveFolder()).absoluteFilePath());
        QVERIFY(QFile::exists(app->settings.store.value(QStringLiteral("saveDirectory")).toString()));
    }
};

QTEST_MAIN(RecordingLaunchTest)
#include "tst_recording_launch.moc"

using Phase = RecordingWindowGeometry::Phase;
