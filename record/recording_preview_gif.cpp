// The preview's GIF export: the muted player plays the clip in real time, one scaled frame per
// interval is kept, and the encoder thread writes the file.
#include "record/recording_preview_window.h"

#include "annotate/png_file.h"
#include "app/kavelo_i18n.h"
#include "record/gif_encoder.h"
#include "record/gif_export_dialog.h"
#include "record/recording_preview_rules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace {

QString gifText(char const* source)
{
    return KaveloI18n::tr("RecordingPreview", source);
}

// Past the clip's own length, a capture that still has not ended is ended anyway.
constexpr int kWatchdogSlackMs = 3000;
// How long a resume waits for an end of media that may still be on its way. It normally comes at
// once and ends the wait; on a loaded machine it came later than a second and stopped the resumed
// playback.
constexpr int kEndOfMediaWaitMs = 3000;
// A playback that really reached the media's end took about as long as what it played.
constexpr qint64 kEndOfPlaybackSlackMs = 300;

}

void RecordingPreviewWindow::exportGif()
{
    const qint64 duration = player.duration();
    if (duration <= 199) {
        setStatus(gifText("录像时长不足，无法导出 GIF。"));
        return;
    }
    GifExportDialog dialog(duration, player.position(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QFileInfo video(videoPath);
    const QString target = SaveFileDialog(this, {gifText("保存动画 GIF"),
                                                  video.dir().filePath(video.completeBaseName() + QStringLiteral(".gif")),
                                                  gifText("动画 GIF (*.gif)"), QStringLiteral("gif"), gifTargetPath})
                               .ask();
    if (target.isEmpty())
        return;
    startGifCapture({dialog.startSeconds(), dialog.lengthSeconds(), dialog.framesPerSecond(), dialog.frameWidth(), target});
}

void RecordingPreviewWindow::setExportControlsEnabled(bool enabled)
{
    gifButton->setEnabled(enabled && player.duration() > 0);
    saveAsButton->setEnabled(enabled);
    rerecordButton->setEnabled(enabled);
    closeButton->setEnabled(enabled);
    playButton->setEnabled(enabled);
    positionSlider->setEnabled(enabled);
}

void RecordingPreviewWindow::startGifCapture(GifExportChoice const& choice)
{
    const GifClip clip = gifClip(player.duration(), choice.startSeconds, choice.lengthSeconds, choice.framesPerSecond);
    gifPath = choice.path;
    // While the last export's return is still due, its place and playing state are the user's.
    if (!gifResumeTimer.isActive()) {
        gifWasPlaying = player.playbackState() == QMediaPlayer::PlayingState;
        gifResumePosition = player.position();
    }
    gifResumeTimer.stop();
    gifStartMs = clip.startMs;
    gifEndMs = clip.endMs;
    gifIntervalMs = clip.intervalMs;
    gifNextSampleMs = gifStartMs;
    gifWidth = choice.width;
    gifFrames.clear();
    gifFramePositions.clear();
    gifBusy = true;
    setExportControlsEnabled(false);
    gifCapturing = true;
    gifFrameSeen = false;
    setProgressStatus(gifText("正在采集 GIF 帧…"));
    gifWatchdog.start(static_cast<int>(std::max<qint64>(0, gifEndMs - gifStartMs) + kWatchdogSlackMs));
    playGifClipFrom(gifStartMs);
}

void RecordingPreviewWindow::playGifClipFrom(qint64 positionMs)
{
    player.pause();
    player.setPosition(positionMs);
    player.play();
    gifPlayClock.start();
    gifPlayedFromMs = positionMs;
}

void RecordingPreviewWindow::onGifPlaybackEnded()
{
    // A stop or end of media still on its way from before the capture's seek (the playback had
    // just reached its end) comes sooner than the clip could have played to the media's end: the
    // clip plays on from its next sample (the watchdog covers a clip that yields no frame).
    const bool reachedTheEnd = gifPlayClock.elapsed() + kEndOfPlaybackSlackMs >= player.duration() - gifPlayedFromMs;
    if (gifFrameSeen && reachedTheEnd)
        finishGifCapture();
    else
        gifReplayTimer.start(0);
}

void RecordingPreviewWindow::sampleGifFrame(qint64 position, QImage const& frame)
{
    if (!gifCapturing || frame.isNull() || position < gifNextSampleMs || position > gifEndMs)
        return;
    gifFrameSeen = true;
    const QSize size = gifFrameSize(frame.size(), gifWidth);
    gifFrames.append(frame.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_RGB16));
    gifFramePositions.append(position);
    gifNextSampleMs = nextGifSample(gifNextSampleMs, gifIntervalMs, position);
    setProgressStatus(gifText("正在采集 GIF 帧… %1% · %2 帧")
                  .arg(gifProgress(position, gifStartMs, gifEndMs))
                  .arg(gifFrames.size()));
}

void RecordingPreviewWindow::returnAfterGifCapture()
{
    gifWatchdog.stop();
    // A capture that reached the end of the media has GStreamer's end-of-stream still queued; it
    // would stop the resumed playback, so the resume waits for it (or for the fallback delay).
    const bool endOfMediaPending = player.mediaStatus() != QMediaPlayer::EndOfMedia && gifEndMs >= player.duration();
    player.pause();
    // Seeking from inside the player's own signals breaks the GStreamer pipeline ("Internal data
    // stream error"), so the seek always waits for the event loop.
    gifResumeTimer.start(endOfMediaPending ? kEndOfMediaWaitMs : 0);
}

void RecordingPreviewWindow::replayGifClip()
{
    // Queued: seeking from inside the player's own signals breaks the pipeline.
    if (!gifCapturing)
        return;
    playGifClipFrom(gifNextSampleMs);
}

void RecordingPreviewWindow::resumeAfterGifCapture()
{
    player.setPosition(gifResumePosition);
    if (gifWasPlaying)
        player.play();
}

void RecordingPreviewWindow::finishGifCapture()
{
    if (!gifCapturing)
        return;
    gifCapturing = false;
    gifFrameSeen = false;
    returnAfterGifCapture();

    if (gifFrames.size() <= 1) {
        gifFrames.clear();
        gifFramePositions.clear();
        gifBusy = false;
        setExportControlsEnabled(true);
        setStatus(gifText("采集到的画面太少，无法生成 GIF。"));
        return;
    }
    QList<int> delays = gifDelays(gifFramePositions, gifStartMs, gifEndMs);
    gifFramePositions.clear();
    setProgressStatus(gifText("正在编码 GIF… %1 帧").arg(gifFrames.size()));
    gifEncoder = new GifExport::Encoder(QCoreApplication::applicationDirPath(), gifPath, std::move(gifFrames),
                                        std::move(delays), this);
    gifFrames.clear();
    gifEncoder->libraryFiles = gifLibraryFiles;
    GifExport::Encoder* encoder = gifEncoder;
    connect(encoder, &QThread::finished, this, [this, encoder] { onGifEncoderFinished(encoder); });
    encoder->start();
}

void RecordingPreviewWindow::abortGifCapture(QString const& text)
{
    if (!gifCapturing)
        return;
    gifCapturing = false;
    gifFrameSeen = false;
    gifFrames.clear();
    gifFramePositions.clear();
    returnAfterGifCapture();
    gifBusy = false;
    setExportControlsEnabled(true);
    setStatus(gifText("GIF 导出失败：%1").arg(text));
}

void RecordingPreviewWindow::onGifEncoderFinished(GifExport::Encoder* encoder)
{
    if (encoder != gifEncoder)
        return;
    const bool ok = encoder->ok;
    const QString error = encoder->error;
    const QString path = gifPath;
    gifEncoder = nullptr;
    encoder->deleteLater();
    gifBusy = false;
    setExportControlsEnabled(true);
    if (!ok) {
        setStatus(gifText("GIF 导出失败：%1").arg(error));
        return;
    }
    setStatus(gifText("GIF 已保存：%1").arg(QFileInfo(path).fileName()));
    if (onSavedAs)
        onSavedAs(path);
}
