#include "record/gif_encoder.h"
#include "record/recording_preview_gif.h"
#include "record/recording_preview_window.h"
#include "record/recording_video_stage.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

// The player plays the clip in real time and one frame is kept per interval at most; a busy
// machine shows frames late, and the slots it missed stay empty (their time goes to the frame before).
bool sampledOnce(int frames, int slots)
{
    return frames >= 2 && frames <= slots + 1;
}

// A clip with video and AAC audio, as the recorder writes them.
bool makeClip(QString const& path, double seconds, QSize size, int fps)
{
    const QString length = QString::number(seconds);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc=size=%1x%2:rate=%3:duration=%4").arg(size.width()).arg(size.height()).arg(fps).arg(length),
                  "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(length), "-c:v", "libx264",
                  "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0
        && QFile::exists(path);
}

// Solid bands as the recorder would see them; each lies at x = 40, 120, 200 and 280 of a 320 x 180 picture.
const QList<QRgb> kBandColours {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};

// A 3 s clip of the four bands, in the matrix `matrix`; `codec` are ffmpeg's encoder and tag options.
bool makeBandsClip(QString const& path, QString const& matrix, QStringList const& codec)
{
    QStringList sources;
    for (QRgb colour : kBandColours)
        sources.append(QStringLiteral("color=c=0x%1:s=80x180:r=30:d=3[b%2]")
                           .arg(colour & 0xffffff, 6, 16, QLatin1Char('0'))
                           .arg(sources.size()));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList {"-v", "error", "-y", "-f", "lavfi", "-i",
                              sources.join(QLatin1Char(';')) + QStringLiteral(";[b0][b1][b2][b3]hstack=inputs=4"), "-vf",
                              QStringLiteral("scale=out_color_matrix=%1:out_range=tv,format=yuv420p").arg(matrix)}
                     + codec + QStringList {path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0
        && QFile::exists(path);
}

// The band colours of a picture 320 px wide (or scaled from it), within `tolerance` per channel.
QString bandMismatch(QImage const& image, int tolerance)
{
    const double scale = image.width() / 320.0;
    for (int band = 0; band < kBandColours.size(); ++band) {
        const QRgb actual = image.pixel(int((40 + band * 80) * scale), image.height() / 2);
        const QRgb expected = kBandColours.at(band);
        if (qAbs(qRed(actual) - qRed(expected)) > tolerance || qAbs(qGreen(actual) - qGreen(expected)) > tolerance
            || qAbs(qBlue(actual) - qBlue(expected)) > tolerance)
            return QStringLiteral("band %1 is %2, not %3").arg(band).arg(actual, 8, 16).arg(expected, 8, 16);
    }
    return {};
}

struct Preview {
    std::unique_ptr<QWidget> owner = std::make_unique<QWidget>();
    QPointer<RecordingPreviewWindow> window;
    QStringList saved;
    int rerecords = 0;
    // Runs inside the re-record callback.
    std::function<void()> onRerecord;

    explicit Preview(QString const& path)
    {
        window = new RecordingPreviewWindow(path,
                                            [this] {
                                                if (onRerecord)
                                                    onRerecord();
                                                ++rerecords;
                                            },
                                            [this](QString const& file) { saved.append(file); }, owner.get());
    }
};

bool waitForDuration(RecordingPreviewWindow* window)
{
    // A loaded machine took over 10 s to start a pipeline.
    return QTest::qWaitFor([window] { return window->mediaPlayer().duration() > 0 && !window->shownFrame().isNull(); }, 20000);
}

RecordingVideoStage* stageOf(QWidget* window)
{
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (auto* stage = dynamic_cast<RecordingVideoStage*>(child))
            return stage;
    }
    return nullptr;
}

QPushButton* button(QWidget* window, QString const& text)
{
    for (QPushButton* candidate : window->findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// The position and the duration, in that order.
QList<QLabel*> timeLabels(QWidget* window)
{
    return window->findChildren<QLabel*>(QStringLiteral("previewTime"));
}

// The export's controls: none works while an export runs.
QList<QWidget*> exportControls(QWidget* window)
{
    QList<QWidget*> controls;
    for (char const* text : {"导出 GIF…", "另存为…", "重新录制", "关闭"})
        controls.append(button(window, QString::fromUtf8(text)));
    controls.append(window->findChild<QToolButton*>(QStringLiteral("previewPrimary")));
    controls.append(window->findChild<QSlider*>());
    return controls;
}

// The export's result for a saved GIF: on a loaded machine the player may drop pictures, and the
// result then says how many frames the GIF holds.
bool saysGifSaved(QString const& status, char const* name)
{
    const QString saved = QStringLiteral("GIF 已保存：") + QString::fromLatin1(name);
    return status == saved || status.startsWith(saved + QStringLiteral(" · 播放跟不上，只采到 "));
}

// Frames as the player would deliver them from a 640 x 360 clip, `count` slots from `fromMs` on,
// every `stepMs`: many of them keep the encoder at work for a while.
void sampleFrames(RecordingPreviewGif& gif, int count, qint64 fromMs, qint64 stepMs)
{
    QImage frame(640, 360, QImage::Format_RGB32);
    for (int i = 0; i < count; ++i) {
        frame.fill(QColor::fromHsv(i * 7 % 360, 200, 200));
        gif.sampleGifFrame(fromMs + i * stepMs, frame);
    }
}

// Answers the modal dialogs that open from here on, one handler per dialog, in order.
void answerDialogs(QList<std::function<void(QWidget*)>> handlers)
{
    auto* poll = new QTimer;
    auto remaining = std::make_shared<QList<std::function<void(QWidget*)>>>(std::move(handlers));
    auto last = std::make_shared<QPointer<QWidget>>();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, remaining, last] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == last->data())
            return;
        *last = modal;
        remaining->takeFirst()(modal);
        if (remaining->isEmpty())
            poll->deleteLater();
    });
    poll->start(20);
}

void chooseFile(QWidget* dialog, QString const& path)
{
    auto* files = qobject_cast<QFileDialog*>(dialog);
    QVERIFY(files);
    // Accepted even when a check fails, so that a failure cannot leave the test waiting on the dialog.
    const auto accept = qScopeGuard([files] { static_cast<QDialog*>(files)->accept(); });
    // selectFile() leaves the name field alone while it has focus: type the name instead.
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(path);
    QCOMPARE(files->selectedFiles(), QStringList {path});
}

}

class TestRecordingPreviewWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        setTestLanguage(QStringLiteral("zh_CN"));
        if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            QSKIP("ffmpeg is needed to make the test clips (scripts/setup.sh installs it)");
        QVERIFY(clips.isValid());
        QVERIFY(makeClip(clipPath(), 2, QSize(320, 180), 30));
        // Long enough for a clip of many frames, which keeps the encoder at work for a while.
        QVERIFY(makeClip(longClipPath(), 20, QSize(640, 360), 10));
        // As the recorder writes them: BT.709, video range, tagged.
        const QStringList tags {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                                "-color_range", "tv"};
        QVERIFY(makeBandsClip(bandsPath("bands.mp4"), "bt709",
                              QStringList {"-c:v", "libx264", "-preset", "ultrafast"} + tags));
        QVERIFY(makeBandsClip(bandsPath("bands.webm"), "bt709",
                              QStringList {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"} + tags));
        QVERIFY(makeBandsClip(bandsPath("untagged.mp4"), "bt601", {"-c:v", "libx264", "-preset", "ultrafast"}));
    }

    QString bandsPath(char const* name) const { return clips.filePath(QString::fromLatin1(name)); }

    void cleanup() { deleteTopLevelWidgets(); }

    QString clipPath() const { return clips.filePath(QStringLiteral("clip.mp4")); }
    QString longClipPath() const { return clips.filePath(QStringLiteral("long.mp4")); }

    void opensAndPlays()
    {
        Preview preview(clipPath());
        RecordingPreviewWindow* window = preview.window;
        QVERIFY(window->isVisible());
        QVERIFY(window->parentWidget() == preview.owner.get());
        QVERIFY(window->isWindow());
        QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(window->statusText(), QStringLiteral("已保存到默认目录"));
        QVERIFY(waitForDuration(window));
        RecordingVideoStage* stage = stageOf(window);
        auto* slider = window->findChild<QSlider*>();
        QVERIFY(stage && slider);
        QCOMPARE(window->shownFrame().size(), QSize(320, 180));
        QCOMPARE(stage->frame.size(), QSize(320, 180));
        QVERIFY(qAbs(window->mediaPlayer().duration() - 2000) <= 100);
        QCOMPARE(timeLabels(window).value(1)->text(), QStringLiteral("00:02"));
        QCOMPARE(slider->maximum(), int(window->mediaPlayer().duration()));
        QCOMPARE(window->mediaPlayer().audioOutput(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(window->mediaPlayer().position() >= 500, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(slider->value() >= 500, 2000);

        window->togglePlayback();
        QTRY_COMPARE(window->mediaPlayer().playbackState(), QMediaPlayer::PausedState);
        QVERIFY(!stage->playing);
        window->onStageClicked();
        QTRY_COMPARE(window->mediaPlayer().playbackState(), QMediaPlayer::PlayingState);
        QVERIFY(stage->playing);
    }

    void showsRecordedColours_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::newRow("H.264 MP4, BT.709") << bandsPath("bands.mp4");
        QTest::newRow("VP9 WebM, BT.709") << bandsPath("bands.webm");
        QTest::newRow("H.264 MP4, untagged BT.601") << bandsPath("untagged.mp4");
    }

    // On xcb Qt's own conversion goes through GL, tints red and can stop playback after one frame.
    void showsRecordedColours()
    {
        QFETCH(QString, clip);
        Preview preview(clip);
        RecordingPreviewWindow* window = preview.window;
        QVERIFY(waitForDuration(window));
        QCOMPARE(window->shownFrame().size(), QSize(320, 180));
        QString mismatch = bandMismatch(window->shownFrame(), 8);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QTRY_VERIFY_WITH_TIMEOUT(window->mediaPlayer().position() >= 1000, 8000);
        mismatch = bandMismatch(window->shownFrame(), 8);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(timeLabels(window).value(1)->text(), QStringLiteral("00:03"));
        QVERIFY2(!window->statusText().startsWith(QStringLiteral("无法播放录像")), qPrintable(window->statusText()));
    }

    void seeksAndExportsGifInRecordedColours()
    {
        Preview preview(bandsPath("bands.mp4"));
        RecordingPreviewWindow* window = preview.window;
        QVERIFY(waitForDuration(window));
        // Dragging the handle is what seeks.
        auto* slider = window->findChild<QSlider*>();
        slider->setSliderDown(true);
        slider->setSliderPosition(2000);
        slider->setSliderDown(false);
        QTRY_VERIFY_WITH_TIMEOUT(window->mediaPlayer().position() >= 2000, 5000);
        QCOMPARE(timeLabels(window).value(0)->text(), QStringLiteral("00:02"));

        const QString gif = clips.filePath(QStringLiteral("bands.gif"));
        window->startGifExport({0.5, 1.0, 10, 320, gif});
        QTRY_VERIFY_WITH_TIMEOUT(!window->gifExport().isBusy(), 60000);
        QVERIFY2(saysGifSaved(window->statusText(), "bands.gif"), qPrintable(window->statusText()));
        QImageReader reader(gif);
        int frames = 0;
        for (QImage image = reader.read(); !image.isNull(); image = reader.read(), ++frames) {
            const QString mismatch = bandMismatch(image.convertToFormat(QImage::Format_RGB32), 8);
            QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("frame %1: %2").arg(frames).arg(mismatch)));
        }
        QVERIFY2(sampledOnce(frames, 10), qPrintable(QString::number(frames)));
    }

    // Quitting destroys the preview whatever its export is doing: the capture is dropped, a running
    // encoder is waited for and finishes its file, and nothing outlives the window.
    void destroyingDuringGifExportEndsItCleanly_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::newRow("sampling") << QStringLiteral("sampling");
        QTest::newRow("encoding") << QStringLiteral("encoding");
        QTest::newRow("encoded, result not taken") << QStringLiteral("encoded");
    }

    void destroyingDuringGifExportEndsItCleanly()
    {
        QFETCH(QString, phase);
        Preview preview(longClipPath());
        RecordingPreviewWindow* window = preview.window;
        QVERIFY(waitForDuration(window));
        const QString gif = clips.filePath(phase + QStringLiteral(".gif"));
        RecordingPreviewGif& exporter = window->gifExport();
        window->startGifExport({0, 20.0, 10, 640, gif});
        QTRY_VERIFY2_WITH_TIMEOUT(exporter.keptFrames() >= 2,
                                  qPrintable(QStringLiteral("%1 frames at %2 ms: %3")
                                                 .arg(exporter.keptFrames())
                                                 .arg(window->mediaPlayer().position())
                                                 .arg(window->statusText())),
                                  10000);
        QPointer<GifExport::Encoder> encoder;
        qsizetype frames = 0;
        if (phase != QLatin1String("sampling")) {
            // The rest of the long clip at once keeps the encoder at work long enough to be caught running.
            sampleFrames(exporter, 180, 1000, 100);
            frames = exporter.keptFrames();
            exporter.finishGifCapture();
            QVERIFY2(exporter.phase() == RecordingPreviewGif::Phase::Encoding,
                     qPrintable(QStringLiteral("%1 frames: %2").arg(frames).arg(window->statusText())));
            encoder = exporter.findChild<GifExport::Encoder*>();
            QVERIFY(encoder);
            if (phase == QLatin1String("encoded"))
                QVERIFY(encoder->wait(20000));
        }
        QVERIFY(exporter.isBusy());
        QVERIFY(!window->close());

        delete window;
        QVERIFY(preview.window.isNull());
        QVERIFY(encoder.isNull());
        if (phase == QLatin1String("sampling")) {
            QVERIFY(!QFile::exists(gif));
        } else {
            QCOMPARE(QImageReader(gif).imageCount(), frames);
        }
        // The window is gone: nothing is reported for it.
        QVERIFY(preview.saved.isEmpty());
    }

    // A refused close says why for long enough to be read, though the export keeps reporting progress.
    void refusedCloseStaysReadable()
    {
        Preview preview(bandsPath("bands.mp4"));
        RecordingPreviewWindow* window = preview.window;
        QVERIFY(waitForDuration(window));
        window->startGifExport({0, 3.0, 15, 320, clips.filePath(QStringLiteral("refused.gif"))});
        QTRY_VERIFY_WITH_TIMEOUT(window->gifExport().keptFrames() > 0, 30000);
        const QString refusal = QStringLiteral("GIF 导出完成后即可关闭。");
        QVERIFY(!window->close());
        QElapsedTimer shown;
        shown.start();
        QCOMPARE(window->statusText(), refusal);
        QTRY_VERIFY_WITH_TIMEOUT(window->statusText() != refusal, 30000);
        QVERIFY2(shown.elapsed() >= 2000, qPrintable(QString::number(shown.elapsed())));
        QVERIFY2(window->statusText().startsWith(QStringLiteral("正在"))
                     || saysGifSaved(window->statusText(), "refused.gif"),
                 qPrintable(window->statusText()));
        QTRY_VERIFY_WITH_TIMEOUT(!window->gifExport().isBusy(), 60000);
        QVERIFY2(saysGifSaved(window->statusText(), "refused.gif"), qPrintable(window->statusText()));
    }

    void durationZeroDisablesGifExport()
    {
        Preview preview(clips.filePath(QStringLiteral("missing.mp4")));
        RecordingPreviewWindow* window = preview.window;
        QPushButton* gifButton = button(window, QStringLiteral("导出 GIF…"));
        QVERIFY(gifButton->isEnabled());
        // As the player reports a recording without length.
        Q_EMIT window->mediaPlayer().durationChanged(0);
        QVERIFY(!gifButton->isEnabled());
        window->exportGif();
        QCOMPARE(window->statusText(), QStringLiteral("录像时长不足，无法导出 GIF。"));
        QVERIFY(!window->gifExport().isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(window->statusText().startsWith(QStringLiteral("无法播放录像：")), 10000);
    }

    void exportsTwoSecondClipAtTenFps()
    {
        Preview preview(clipPath());
        RecordingPreviewWindow* window = preview.window;
        QVERIFY(waitForDuration(window));
        const QString gif = clips.filePath(QStringLiteral("whole.gif"));
        const qint64 duration = window->mediaPlayer().duration();
        window->startGifExport({0, duration / 1000.0, 10, 160, gif});
        QVERIFY(window->gifExport().isBusy());
        for (QWidget* control : exportControls(window))
            QVERIFY(control && !control->isEnabled());

        // Busy: the stage ignores clicks and the window refuses to close.
        window->onStageClicked();
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        QCOMPARE(window->statusText(), QStringLiteral("GIF 导出完成后即可关闭。"));

        QTRY_VERIFY_WITH_TIMEOUT(!window->gifExport().isBusy(), 60000);
        QVERIFY2(saysGifSaved(window->statusText(), "whole.gif"), qPrintable(window->statusText()));
        QCOMPARE(preview.saved, QStringList {gif});
        QCOMPARE(window->gifExport().phase(), RecordingPreviewGif::Phase::Idle);
        for (QWidget* control : exportControls(window))
            QVERIFY(control->isEnabled());
        QTRY_COMPARE(window->mediaPlayer().playbackState(), QMediaPlayer::PlayingState);

        QFile file(gif);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(6), QByteArray("GIF89a"));
        QImageReader reader(gif);
        QCOMPARE(reader.loopCount(), -1);
        int frames = 0;
        int totalDelay = 0;
        for (QImage image = reader.read(); !image.isNull(); image = reader.read()) {
            QCOMPARE(image.size(), QSize(160, 90));
            totalDelay += reader.nextImageDelay();
            ++frames;
        }
        QVERIFY2(sampledOnce(frames, 20), qPrintable(QString::number(frames)));
        QVERIFY2(qAbs(totalDelay - duration) <= 20, qPrintable(QString::number(totalDelay)));
        QVERIFY(window->close());
    }

    void exportAfterPlaybackEnded()
    {
        Preview preview(clipPath());
        RecordingPreviewWindow* window = preview.window;
        QTRY_COMPARE_WITH_TIMEOUT(window->mediaPlayer().mediaStatus(), QMediaPlayer::EndOfMedia, 10000);
        window->startGifExport({0.5, 1.0, 10, 320, clips.filePath(QStringLiteral("after.gif"))});
        QTRY_VERIFY_WITH_TIMEOUT(!window->gifExport().isBusy(), 60000);
        QVERIFY2(saysGifSaved(window->statusText(), "after.gif"), qPrintable(window->statusText()));
        const int frames = QImageReader(clips.filePath(QStringLiteral("after.gif"))).imageCount();
        QVERIFY2(sampledOnce(frames, 10), qPrintable(QString::number(frames)));
        // It was not playing before the export, so it stays paused afterwards.
        QTest::qWait(300);
        QCOMPARE(window->mediaPlayer().playbackState(), QMediaPlayer::PausedState);
    }

    // A stop still on its way from before the capture's seek (the playback had just reached its
    // end) can come after the capture's first frame; the clip plays on and keeps all its frames.
    void aStopFromBeforeTheCaptureDoesNotEndIt()
    {
        Preview preview(clipPath());
        RecordingPreviewWindow* window = preview.window;
        QVERIFY(waitForDuration(window));
        window->startGifExport({0.5, 1.0, 10, 320, clips.filePath(QStringLiteral("stale.gif"))});
        QTRY_VERIFY_WITH_TIMEOUT(window->gifExport().keptFrames() > 0, 30000);
        window->mediaPlayer().stop();
        QTRY_VERIFY_WITH_TIMEOUT(!window->gifExport().isBusy(), 60000);
        QVERIFY2(saysGifSaved(window->statusText(), "stale.gif"), qPrintable(window->statusText()));
        const int frames = QImageReader(clips.filePath(QStringLiteral("stale.gif"))).imageCount();
        QVERIFY2(sampledOnce(frames, 10), qPrintable(QString::number(frames)));
    }

    // A clip up to the media's end ends with it, whatever position the player reports last, not
    // at the watchdog 3 s later.
    void clipToTheEndEndsWithTheMedia()
    {
        Preview preview(clipPath());
        RecordingPreviewWindow* window = preview.window;
        QVERIFY(waitForDuration(window));
        window->startGifExport({1.0, 1.0, 5, 320, clips.filePath(QStringLiteral("tail.gif"))});
        QCOMPARE(window->gifExport().clip().startMs, 1000);
        QCOMPARE(window->gifExport().clip().endMs, window->mediaPlayer().duration());
        // Ended by the end of the media soon after the last frame; the watchdog would wait 3 s more.
        qsizetype kept = 0;
        QElapsedTimer sinceLastFrame;
        sinceLastFrame.start();
        QVERIFY(QTest::qWaitFor([&] {
            if (window->gifExport().keptFrames() != kept) {
                kept = window->gifExport().keptFrames();
                sinceLastFrame.restart();
            }
            return window->gifExport().phase() != RecordingPreviewGif::Phase::Capturing;
        }, 30000));
        QVERIFY2(sinceLastFrame.elapsed() < 3000, qPrintable(QString::number(sinceLastFrame.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(!window->gifExport().isBusy(), 60000);
        QCOMPARE(preview.saved.size(), 1);
        const int frames = QImageReader(preview.saved.first()).imageCount();
        QVERIFY2(sampledOnce(frames, 5), qPrintable(QString::number(frames)));
    }

    // A player that never plays the clip (here: one without media) gives no frame; the watchdog
    // ends the capture 3 s past the clip's length and the export says so, writing nothing.
    void watchdogEndsCaptureWithoutFrames()
    {
        QMediaPlayer player;
        QStringList results;
        QList<bool> busy;
        QStringList saved;
        RecordingPreviewGif exporter(player, {{}, [&](QString const& text) { results.append(text); },
                                              [&](bool nowBusy) { busy.append(nowBusy); },
                                              [&](QString const& file) { saved.append(file); }});
        const QString gif = clips.filePath(QStringLiteral("none.gif"));
        QElapsedTimer clock;
        clock.start();
        exporter.start({500, 700, 100}, 320, gif);
        QCOMPARE(busy, QList<bool> {true});
        QTRY_VERIFY_WITH_TIMEOUT(!exporter.isBusy(), 30000);
        QVERIFY(clock.elapsed() >= 3000);
        QCOMPARE(results, QStringList {QStringLiteral("采集到的画面太少，无法生成 GIF。")});
        QCOMPARE(busy, (QList<bool> {true, false}));
        QVERIFY(!QFile::exists(gif));
        QVERIFY(saved.isEmpty());
    }

    // A starved machine, from the preview's side: the interface thread stalls in the middle of the
    // capture while the player plays on. The slots of the stall stay empty, and the result says
    // how many frames the GIF holds instead of a plain "saved".
    void gifFromAStalledPreviewSaysWhatItKept()
    {
        Preview preview(clipPath());
        RecordingPreviewWindow* window = preview.window;
        QVERIFY(waitForDuration(window));
        window->startGifExport({0, 1.8, 10, 160, clips.filePath(QStringLiteral("stall.gif"))});
        QTRY_VERIFY_WITH_TIMEOUT(window->gifExport().keptFrames() >= 3, 30000);
        // The stall itself (what the test does to the machine), not a wait for a verdict.
        QThread::msleep(700);
        QTRY_VERIFY_WITH_TIMEOUT(!window->gifExport().isBusy(), 30000);
        const QRegularExpressionMatch said =
            QRegularExpression(QStringLiteral("^GIF 已保存：stall\\.gif · 播放跟不上，只采到 (\\d+) / (\\d+) 帧$")).match(window->statusText());
        QVERIFY2(said.hasMatch(), qPrintable(window->statusText()));
        QCOMPARE(said.captured(2).toInt(), 18);
        QVERIFY(said.captured(1).toInt() < 18);
        QVERIFY(QImageReader(clips.filePath(QStringLiteral("stall.gif"))).imageCount() >= said.captured(1).toInt());
    }

    // Frames of a 1 s clip at 10 FPS as a player delivers them: (position, stream start, stream
    // end) in ms. Slots left empty by a still picture are no loss; empty because the player dropped
    // pictures, the result says how many frames the GIF holds.
    void gifResultSaysWhenThePlayerFellBehind_data()
    {
        QTest::addColumn<QList<QList<qint64>>>("delivered");
        QTest::addColumn<QString>("result");
        QList<QList<qint64>> every50;
        for (qint64 t = 0; t <= 1000; t += 50)
            every50.append({t, t, t + 50});
        QTest::newRow("kept up") << every50 << QStringLiteral("GIF 已保存：fell.gif");
        QTest::newRow("a still picture held for 600 ms")
            << QList<QList<qint64>> {{0, 0, 100}, {100, 100, 200}, {200, 200, 800}, {800, 800, 900}, {900, 900, 1000}}
            << QStringLiteral("GIF 已保存：fell.gif");
        // The clip lies 5 s into the media; the player was at 0.1 s when the export began.
        QTest::newRow("a frame from before the capture's seek, then a still picture")
            << QList<QList<qint64>> {{0, 100, 150}, {0, 5000, 5100}, {100, 5100, 5200}, {200, 5200, 5800}, {800, 5800, 5900}, {900, 5900, 6000}}
            << QStringLiteral("GIF 已保存：fell.gif");
        QList<QList<qint64>> dropped;
        for (QList<qint64> const& frame : every50) {
            if (frame[0] <= 300 || frame[0] >= 700)
                dropped.append(frame);
        }
        QTest::newRow("pictures dropped") << dropped << QStringLiteral("GIF 已保存：fell.gif · 播放跟不上，只采到 7 / 10 帧");
    }
    void gifResultSaysWhenThePlayerFellBehind()
    {
        QFETCH(QList<QList<qint64>>, delivered);
        QFETCH(QString, result);
        QMediaPlayer player;
        QStringList results;
        RecordingPreviewGif exporter(player, {{}, [&](QString const& text) { results.append(text); }, {}, {}});
        exporter.start({0, 1000, 100}, 160, clips.filePath(QStringLiteral("fell.gif")));
        QImage frame(320, 180, QImage::Format_RGB32);
        for (QList<qint64> const& at : delivered) {
            frame.fill(QColor::fromHsv(int(at[1] / 5 % 360), 200, 200));
            exporter.sampleGifFrame(at[0], frame, {at[1] * 1000, at[2] * 1000});
        }
        exporter.finishGifCapture();
        QTRY_VERIFY_WITH_TIMEOUT(!exporter.isBusy(), 30000);
        QCOMPARE(results, QStringList {result});
    }

    void missingGiflibIsReported()
    {
        Preview preview(clipPath());
        RecordingPreviewWindow* window = preview.window;
        QVERIFY(waitForDuration(window));
        window->gifExport().setLibraryFiles({clips.filePath(QStringLiteral("ocr/libgif-7"))});
        const QString gif = clips.filePath(QStringLiteral("nolib.gif"));
        window->startGifExport({0, 0.6, 10, 320, gif});
        QTRY_VERIFY_WITH_TIMEOUT(!window->gifExport().isBusy(), 60000);
        QVERIFY2(window->statusText().startsWith(QStringLiteral("GIF 导出失败：无法加载 GIF 编码组件：")),
                 qPrintable(window->statusText()));
        QVERIFY(!QFile::exists(gif));
        QVERIFY(preview.saved.isEmpty());
    }

    void playerErrorAbortsCapture()
    {
        Preview preview(clipPath());
        RecordingPreviewWindow* window = preview.window;
        QVERIFY(waitForDuration(window));
        window->startGifExport({0, 1.5, 10, 320, clips.filePath(QStringLiteral("error.gif"))});
        // As GStreamer reports a pipeline stopped under load.
        Q_EMIT window->mediaPlayer().errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("broken"));
        QVERIFY(!window->gifExport().isBusy());
        QCOMPARE(window->gifExport().keptFrames(), 0);
        // In our words, not GStreamer's.
        QCOMPARE(window->statusText(), QStringLiteral("GIF 导出失败：播放器无法读取或解码录像，播放中断了。"));
        QVERIFY(button(window, QStringLiteral("关闭"))->isEnabled());
        // A passing fault costs a restart, not the preview: the recording plays again from its start.
        QTRY_VERIFY_WITH_TIMEOUT(window->mediaPlayer().playbackState() == QMediaPlayer::PlayingState
                                     && window->mediaPlayer().position() > 0,
                                 10000);
        QCOMPARE(window->statusText(), QStringLiteral("GIF 导出失败：播放器无法读取或解码录像，播放中断了。"));
    }

    void saveCopyKeepsRecordingSuffix()
    {
        Preview preview(clipPath());
        RecordingPreviewWindow* window = preview.window;
        QString proposed;
        answerDialogs({[&](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            QVERIFY(files);
            proposed = files->selectedFiles().value(0);
            QCOMPARE(files->nameFilters(), QStringList {"MP4 视频 (*.mp4)"});
            chooseFile(dialog, clips.filePath(QStringLiteral("copy.mov")));
        }});
        window->saveCopyAs();
        QCOMPARE(proposed, clips.filePath(QStringLiteral("clip-copy.mp4")));
        const QString copy = clips.filePath(QStringLiteral("copy.mp4"));
        QCOMPARE(window->statusText(), QStringLiteral("已另存为 copy.mp4"));
        QCOMPARE(preview.saved, QStringList {copy});
        QFile original(clipPath());
        QFile saved(copy);
        QVERIFY(original.open(QIODevice::ReadOnly) && saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), original.readAll());

        QFile blocker(clips.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        answerDialogs({[&](QWidget* dialog) { chooseFile(dialog, clips.filePath(QStringLiteral("blocker/copy.mp4"))); }});
        window->saveCopyAs();
        QVERIFY2(window->statusText().startsWith(QStringLiteral("另存失败：")), qPrintable(window->statusText()));
        QCOMPARE(preview.saved.size(), 1);
    }

    void exportGifThroughDialogs()
    {
        Preview preview(clipPath());
        RecordingPreviewWindow* window = preview.window;
        QVERIFY(waitForDuration(window));
        answerDialogs({[](QWidget* dialog) {
                           const QList<QDoubleSpinBox*> boxes = dialog->findChildren<QDoubleSpinBox*>();
                           QCOMPARE(boxes.size(), 2);
                           boxes.at(0)->setValue(0.5);
                           boxes.at(1)->setValue(0.6);
                           qobject_cast<QDialog*>(dialog)->accept();
                       },
                       [&](QWidget* dialog) {
                           QCOMPARE(qobject_cast<QFileDialog*>(dialog)->selectedFiles().value(0),
                                    clips.filePath(QStringLiteral("clip.gif")));
                           chooseFile(dialog, clips.filePath(QStringLiteral("chosen.png")));
                       }});
        window->exportGif();
        RecordingPreviewGif& exporter = window->gifExport();
        QCOMPARE(exporter.path(), clips.filePath(QStringLiteral("chosen.png.gif")));
        QCOMPARE(exporter.clip().startMs, 500);
        QCOMPARE(exporter.clip().endMs, 1100);
        QCOMPARE(exporter.clip().intervalMs, 100);
        QVERIFY(exporter.isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!exporter.isBusy(), 60000);
        QVERIFY2(preview.saved == QStringList {exporter.path()}, qPrintable(window->statusText()));
        QImageReader reader(exporter.path());
        QVERIFY2(sampledOnce(reader.imageCount(), 6), qPrintable(QString::number(reader.imageCount())));
        QCOMPARE(reader.size(), QSize(320, 180));
    }

    void rerecordClosesBeforeRelaunch()
    {
        Preview preview(clipPath());
        QPointer<RecordingPreviewWindow> window = preview.window;
        bool closedFirst = false;
        QMediaPlayer::PlaybackState stateAtRelaunch = QMediaPlayer::PlayingState;
        preview.onRerecord = [&] {
            closedFirst = !window->isVisible();
            stateAtRelaunch = window->mediaPlayer().playbackState();
        };
        button(window, QStringLiteral("重新录制"))->click();
        QCOMPARE(preview.rerecords, 1);
        QVERIFY(closedFirst);
        QCOMPARE(stateAtRelaunch, QMediaPlayer::StoppedState);
        QTRY_VERIFY(window.isNull());
    }

private:
    QTemporaryDir clips;
};

QTEST_MAIN(TestRecordingPreviewWindow)
#include "tst_recording_preview_window.moc"
