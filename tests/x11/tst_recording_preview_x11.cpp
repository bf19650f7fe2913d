// The program quitting while its recording preview exports a GIF, on xcb: the tray's quit item
// ends the event loop with 0 and the application is torn down as main() does, whether the export
// is still sampling frames or already encoding them.
#include "app/kavelo_application.h"
#include "record/gif_encoder.h"
#include "record/recording_preview_gif.h"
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
        // Long enough for a clip of many frames, which keeps the encoder at work for a while.
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                "testsrc=size=640x360:rate=10:duration=20", "-c:v", "libx264",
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
        QTRY_VERIFY_WITH_TIMEOUT(preview->mediaPlayer().duration() > 0 && !preview->shownFrame().isNull(), 30000);

        const QString gif = root.filePath(name + QStringLiteral(".gif"));
        RecordingPreviewGif& exporter = preview->gifExport();
        preview->startGifExport({0, 20.0, 10, 640, gif});
        QTRY_VERIFY_WITH_TIMEOUT(exporter.keptFrames() >= 2, 30000);
        QPointer<GifExport::Encoder> encoder;
        qsizetype frames = 0;
        if (encoding) {
            // The rest of the long clip at once keeps the encoder at work while the program quits.
            QImage frame(640, 360, QImage::Format_RGB32);
            for (int i = 0; i < 180; ++i) {
                frame.fill(QColor::fromHsv(i * 7 % 360, 200, 200));
                exporter.sampleGifFrame(1000 + i * 100, frame);
            }
            frames = exporter.keptFrames();
            exporter.finishGifCapture();
            encoder = exporter.findChild<GifExport::Encoder*>();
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
            QCOMPARE(QImageReader(gif).imageCount(), frames);
        else
            QVERIFY(!QFile::exists(gif));
    }
};

QTEST_MAIN(RecordingPreviewX11Test)
#include "tst_recording_preview_x11.moc"
