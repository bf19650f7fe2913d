// The recording preview on xcb with a sound server that goes away: before the preview opens, or
// while it plays. The picture plays on without sound either way (the preview is muted anyway).
#include "record/recording_preview_window.h"
#include "support/pulse_server.h"
#include "support/test_support.h"

#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class RecordingPreviewSoundX11Test : public QObject {
    Q_OBJECT

    struct Preview {
        std::unique_ptr<QWidget> owner = std::make_unique<QWidget>();
        QPointer<RecordingPreviewWindow> window;

        explicit Preview(QString const& path)
            : window(new RecordingPreviewWindow(path, {}, {}, owner.get()))
        {
        }
    };

    QString clipPath() const { return root.filePath(QStringLiteral("clip.mp4")); }

    // Playback runs: frames arrive, the duration is known and the position gets to `ms`, with no
    // error on the status line.
    static void verifyPlaysTo(RecordingPreviewWindow* window, qint64 ms)
    {
        QTRY_VERIFY_WITH_TIMEOUT(window->mediaPlayer().duration() > 0 && !window->shownFrame().isNull(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(window->mediaPlayer().position() >= ms, 15000);
        QVERIFY(std::abs(window->mediaPlayer().duration() - 3000) <= 100);
        QCOMPARE(window->findChildren<QLabel*>(QStringLiteral("previewTime")).value(1)->text(), QStringLiteral("00:03"));
        QVERIFY2(!window->statusText().startsWith(QStringLiteral("无法播放录像")), qPrintable(window->statusText()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        setTestLanguage(QStringLiteral("zh_CN"));
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is needed to make the test clip (scripts/setup.sh installs it)");
        // Before Qt Multimedia is first used: the player's outputs come from this server.
        if (!pulse.start())
            QSKIP("pulseaudio is not installed or did not start");
        QVERIFY(root.isValid());
        // Picture and AAC sound, as the recorder writes them.
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=30:duration=3", "-f", "lavfi",
                      "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                      "yuv420p", "-c:a", "aac", "-shortest", clipPath()});
        QVERIFY(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
    }

    void cleanup() { deleteTopLevelWidgets(); }

    void playsWithTheServer()
    {
        Preview preview(clipPath());
        verifyPlaysTo(preview.window, 1000);
    }

    // From here on the server is gone.
    void serverGoesAwayWhilePlaying()
    {
        Preview preview(clipPath());
        QTRY_VERIFY_WITH_TIMEOUT(preview.window->mediaPlayer().position() >= 300, 15000);
        const QImage before = preview.window->shownFrame();
        pulse.kill();
        verifyPlaysTo(preview.window, 1000);
        // New frames keep coming.
        QTRY_VERIFY_WITH_TIMEOUT(preview.window->shownFrame() != before, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(preview.window->mediaPlayer().mediaStatus(), QMediaPlayer::EndOfMedia, 15000);
    }

    void opensAfterTheServerWentAway()
    {
        if (pulse.isRunning())
            pulse.kill();
        for (int run = 0; run < 2; ++run) {
            Preview preview(clipPath());
            verifyPlaysTo(preview.window, 2000);
            if (QTest::currentTestFailed())
                return;
        }
    }

private:
    QTemporaryDir root;
    PrivatePulseServer pulse;
};

QTEST_MAIN(RecordingPreviewSoundX11Test)
#include "tst_recording_preview_sound_x11.moc"
