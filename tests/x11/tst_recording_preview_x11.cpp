// The program quitting while its recording preview exports a GIF, on xcb: the tray's quit item
// ends the event loop with 0 and the application is torn down as main() does, whether the export
// is still sampling frames or already encoding them.
#include "app/kavelo_application.h"
#include "record/gif_encoder.h"
#include "record/recording_preview_window.h"
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

class RecordingPreviewX11Test : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;

    QString clipPath() const { return root.filePath(QStringLiteral("clip.mp4")); }

private Q_SLOTS:
    void initTestCase()
    {
        setTestLanguage(QStringLiteral("zh_CN"));
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is needed to make the test clip (scripts/setup.sh installs it)");
        QVERIFY(root.isValid());
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                "testsrc=size=320x180:rate=30:duration=3", "-c:v", "libx264",
                                                "-preset", "ultrafast", "-pix_fmt", "yuv420p", clipPath()});
        QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    }

    void quitDuringGifExportExitsCleanly_data()
    {
        QTest::addColumn<bool>("encoding");
        QTest::newRow("sampling") << false;
        QTest::newRow("encoding") << true;
    }

    void quitDuringGifExportExitsCleanly()
    {
        QFETCH(bool, encoding);
        const QString name = encoding ? QStringLiteral("encoding") : QStringLiteral("sampling");
        const QString data = root.filePath(name);
        useSettingsDirectory(data);
        auto app = std::make_unique<KaveloApplication>(data);
        // As after a finished recording: the preview opens as a child of the toolbar.
        app->onRecordingFinished(true, clipPath(), QString(), QRect(0, 0, 320, 180), QGuiApplication::primaryScreen());
        QPointer<RecordingPreviewWindow> preview = dynamic_cast<RecordingPreviewWindow*>(app->currentCaptureWindow.data());
        QVERIFY(preview);
        QTRY_VERIFY_WITH_TIMEOUT(preview->player.duration() > 0 && !preview->currentFrame.isNull(), 10000);

        const QString gif = root.filePath(name + QStringLiteral(".gif"));
        preview->startGifCapture({0, 2.0, 10, 320, gif});
        QTRY_VERIFY_WITH_TIMEOUT(preview->gifFrames.size() >= 2, 5000);
        QPointer<GifExport::Encoder> encoder;
        if (encoding) {
            // Many frames keep the encoder at work while the program quits.
            while (preview->gifFrames.size() < 300) {
                preview->gifFrames.append(preview->gifFrames.constLast());
                preview->gifFramePositions.append(preview->gifFramePositions.constLast() + 5);
            }
            preview->gifEndMs = preview->gifFramePositions.constLast() + 5;
            preview->finishGifCapture();
            encoder = preview->gifEncoder;
            QVERIFY(encoder && encoder->isRunning());
        }

        QAction* quit = nullptr;
        for (QAction* action : app->trayMenu.actions()) {
            if (action->text() == QStringLiteral("退出 Kavelo"))
                quit = action;
        }
        QVERIFY(quit);
        QTimer::singleShot(0, quit, &QAction::trigger);
        QCOMPARE(QApplication::exec(), 0);
        app.reset();

        QVERIFY(preview.isNull());
        QVERIFY(encoder.isNull());
        if (encoding)
            QCOMPARE(QImageReader(gif).imageCount(), 300);
        else
            QVERIFY(!QFile::exists(gif));
    }
};

QTEST_MAIN(RecordingPreviewX11Test)
#include "tst_recording_preview_x11.moc"
