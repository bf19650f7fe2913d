#include "record/recording_preview_gif.h"

#include "app/kavelo_i18n.h"
#include "record/gif_encoder.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

QString gifText(char const* source)
{
    return KaveloI18n::tr("RecordingPreview", source);
}

// A capture whose player has not reached the clip's end this long after the rest of the clip could
// have played (counted from the last kept frame) is ended anyway.
constexpr int kWatchdogSlackMs = 3000;
// How long a resume waits for an end of media that may still be on its way. It normally comes at
// once and ends the wait; on a loaded machine it came later than a second and stopped the resumed
// playback.
constexpr int kEndOfMediaWaitMs = 3000;
// A playback that really reached the media's end took about as long as what it played.
constexpr qint64 kEndOfPlaybackSlackMs = 300;
// Stream times are rounded to microseconds on the way: a picture that starts this little after the
// last one ended follows it.
constexpr qint64 kStreamGapToleranceUs = 2000;

}

RecordingPreviewGif::RecordingPreviewGif(QMediaPlayer& mediaPlayer, Hooks exportHooks)
    : player(mediaPlayer)
    , hooks(std::move(exportHooks))
    , libraryFiles(GifExport::libraryCandidates(QCoreApplication::applicationDirPath()))
{
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, this, &RecordingPreviewGif::finishGifCapture);
    resumeTimer.setSingleShot(true);
    connect(&resumeTimer, &QTimer::timeout, this, &RecordingPreviewGif::resumePlayer);
    replayTimer.setSingleShot(true);
    connect(&replayTimer, &QTimer::timeout, this, &RecordingPreviewGif::replay);
    connect(&player, &QMediaPlayer::positionChanged, this, &RecordingPreviewGif::onPosition);
    connect(&player, &QMediaPlayer::playbackStateChanged, this, &RecordingPreviewGif::onPlaybackState);
    connect(&player, &QMediaPlayer::mediaStatusChanged, this, &RecordingPreviewGif::onMediaStatus);
}

RecordingPreviewGif::~RecordingPreviewGif()
{
    // The player stopping as the window goes reports a stop and an end of media: a capture still
    // running must not take them for its end and start an encoder.
    player.disconnect(this);
    frames.clear();
    framePositions.clear();
    if (encoder && encoder->isRunning())
        encoder->wait();
}

void RecordingPreviewGif::enterPhase(Phase next)
{
    const bool wasBusy = isBusy();
    currentPhase = next;
    if (isBusy() != wasBusy && hooks.busyChanged)
        hooks.busyChanged(isBusy());
}

void RecordingPreviewGif::start(GifClip const& clip, int frameWidth, QString const& path)
{
    if (isBusy())
        return;
    clipRange = clip;
    targetPath = path;
    // While the last export's return is still due, its place and playing state are the user's.
    if (!resumeTimer.isActive()) {
        wasPlaying = player.playbackState() == QMediaPlayer::PlayingState;
        resumePosition = player.position();
    }
    resumeTimer.stop();
    nextSampleMs = clipRange.startMs;
    width = frameWidth;
    frames.clear();
    framePositions.clear();
    fellBehind = false;
    shortfall = {};
    enterPhase(Phase::Capturing);
    if (hooks.progress)
        hooks.progress(gifText("正在采集 GIF 帧…"));
    armWatchdog(clipRange.startMs);
    playFrom(clipRange.startMs);
}

void RecordingPreviewGif::armWatchdog(qint64 fromMs)
{
    watchdog.start(static_cast<int>(std::max<qint64>(0, clipRange.endMs - fromMs) + kWatchdogSlackMs));
}

void RecordingPreviewGif::playFrom(qint64 positionMs)
{
    player.pause();
    player.setPosition(positionMs);
    player.play();
    playClock.start();
    playedFromMs = positionMs;
    // A seek breaks the stream's run of pictures. The first frame after it may still be one from
    // before it, so the run is picked up from the second.
    lastStreamTime = {};
    framesSinceSeek = 0;
}

void RecordingPreviewGif::noteDelivery(GifFrameTime streamTime)
{
    if (framesSinceSeek++ == 0)
        return;
    // Pictures the player dropped: this one starts after the last one delivered ended. (A player
    // that hands frames over late also drops them: its sink waits for the interface thread.)
    if (streamTime.startUs >= 0 && lastStreamTime.endUs >= 0 && streamTime.startUs > lastStreamTime.endUs + kStreamGapToleranceUs)
        fellBehind = true;
    lastStreamTime = streamTime;
}

void RecordingPreviewGif::sampleGifFrame(qint64 position, QImage const& frame, GifFrameTime streamTime)
{
    if (currentPhase != Phase::Capturing || frame.isNull() || position < clipRange.startMs || position > clipRange.endMs)
        return;
    noteDelivery(streamTime);
    if (position < nextSampleMs)
        return;
    const QSize size = gifFrameSize(frame.size(), width);
    frames.append(frame.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB16));
    framePositions.append(position);
    nextSampleMs = nextGifSample(nextSampleMs, clipRange.intervalMs, position);
    // A busy machine plays the clip slower than real time: while frames come, the capture goes on.
    armWatchdog(position);
    if (hooks.progress)
        hooks.progress(gifText("正在采集 GIF 帧… %1% · %2 帧")
                           .arg(gifProgress(position, clipRange.startMs, clipRange.endMs))
                           .arg(frames.size()));
}

void RecordingPreviewGif::onPosition(qint64 position)
{
    if (currentPhase == Phase::Capturing && !frames.isEmpty() && position >= clipRange.endMs)
        finishGifCapture();
}

void RecordingPreviewGif::onPlaybackState(QMediaPlayer::PlaybackState state)
{
    if (state == QMediaPlayer::StoppedState && currentPhase == Phase::Capturing)
        onPlaybackEnded();
}

void RecordingPreviewGif::onMediaStatus(QMediaPlayer::MediaStatus status)
{
    if (status != QMediaPlayer::EndOfMedia)
        return;
    // The last frame may sit short of the clip end: the end of the media ends the capture too.
    if (currentPhase == Phase::Capturing)
        onPlaybackEnded();
    // An end of media still on its way would stop the resumed playback: resume only after it.
    else if (resumeTimer.isActive())
        resumeTimer.start(0);
}

void RecordingPreviewGif::onPlaybackEnded()
{
    // A stop or end of media still on its way from before the capture's seek (the playback had
    // just reached its end) comes sooner than the clip could have played to the media's end: the
    // clip plays on from its next sample (the watchdog covers a clip that yields no frame).
    const bool reachedTheEnd = playClock.elapsed() + kEndOfPlaybackSlackMs >= player.duration() - playedFromMs;
    if (!frames.isEmpty() && reachedTheEnd)
        finishGifCapture();
    else
        replayTimer.start(0);
}

void RecordingPreviewGif::replay()
{
    // Queued: seeking from inside the player's own signals breaks the pipeline.
    if (currentPhase == Phase::Capturing)
        playFrom(nextSampleMs);
}

void RecordingPreviewGif::returnPlayer()
{
    watchdog.stop();
    replayTimer.stop();
    // A capture that reached the end of the media has GStreamer's end-of-stream still queued; it
    // would stop the resumed playback, so the resume waits for it (or for the fallback delay).
    const bool endOfMediaPending = player.mediaStatus() != QMediaPlayer::EndOfMedia && clipRange.endMs >= player.duration();
    player.pause();
    // Seeking from inside the player's own signals breaks the GStreamer pipeline ("Internal data
    // stream error"), so the seek always waits for the event loop.
    resumeTimer.start(endOfMediaPending ? kEndOfMediaWaitMs : 0);
}

void RecordingPreviewGif::resumePlayer()
{
    player.setPosition(resumePosition);
    if (wasPlaying)
        player.play();
}

void RecordingPreviewGif::finishGifCapture()
{
    if (currentPhase != Phase::Capturing)
        return;
    QList<QImage> kept = std::exchange(frames, {});
    const QList<qint64> positions = std::exchange(framePositions, {});
    if (kept.size() <= 1) {
        // The phase changes before the player is touched: what it reports while it pauses (an
        // error, a stop) is no longer the capture's.
        enterPhase(Phase::Idle);
        returnPlayer();
        if (hooks.result)
            hooks.result(gifText("采集到的画面太少，无法生成 GIF。"));
        return;
    }
    const qsizetype count = kept.size();
    // Slots left empty are normal where the recording held a still picture; they are a loss only
    // when the player fell behind.
    const GifSlots slots = gifSlots(positions, clipRange);
    shortfall = fellBehind && slots.filled < slots.total ? slots : GifSlots {};
    encoder = new GifExport::Encoder(QCoreApplication::applicationDirPath(), targetPath, std::move(kept),
                                     gifDelays(positions, clipRange.startMs, clipRange.endMs), this);
    encoder->libraryFiles = libraryFiles;
    GifExport::Encoder* started = encoder;
    connect(started, &QThread::finished, this, [this, started] { onGifEncoderFinished(started); });
    enterPhase(Phase::Encoding);
    returnPlayer();
    if (hooks.progress)
        hooks.progress(gifText("正在编码 GIF… %1 帧").arg(count));
    started->start();
}

void RecordingPreviewGif::abortGifCapture(QString const& text)
{
    if (currentPhase != Phase::Capturing)
        return;
    frames.clear();
    framePositions.clear();
    enterPhase(Phase::Idle);
    returnPlayer();
    if (hooks.result)
        hooks.result(gifText("GIF 导出失败：%1").arg(text));
}

void RecordingPreviewGif::onGifEncoderFinished(GifExport::Encoder* finished)
{
    if (finished != encoder)
        return;
    const bool ok = finished->ok;
    const QString error = finished->error;
    encoder = nullptr;
    finished->deleteLater();
    enterPhase(Phase::Idle);
    if (!ok) {
        if (hooks.result)
            hooks.result(gifText("GIF 导出失败：%1").arg(error));
        return;
    }
    if (hooks.result) {
        const QString name = QFileInfo(targetPath).fileName();
        hooks.result(shortfall.total > 0
                         ? gifText("GIF 已保存：%1 · 播放跟不上，只采到 %2 / %3 帧").arg(name).arg(shortfall.filled).arg(shortfall.total)
                         : gifText("GIF 已保存：%1").arg(name));
    }
    if (hooks.saved)
        hooks.saved(targetPath);
}
