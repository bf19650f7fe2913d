#include "record/recording_run.h"

#include "app/kavelo_i18n.h"
#include "platform/screen_grabber.h"
#include "record/audio_mix.h"
#include "record/ffmpeg_support.h"
#include "record/frame_recorder.h"
#include "record/recording_output.h"
#include "record/screen_stream.h"

#include <QFileInfo>
#include <QPainter>

#include <algorithm>

namespace {

QString runText(char const* source)
{
    return KaveloI18n::tr("Recording", source);
}

// No frame within this long of Start ends the run.
constexpr int kFirstFrameMs = 7000;
// A stream silent this long after Start gives way to timed screen grabs.
constexpr int kStreamSilenceMs = 2500;
// A recorder that never reports its stop must not keep the run waiting for ever.
constexpr int kStopGiveUpMs = 20000;
constexpr int kAudioPumpMs = 10;
// At a stop or a pause, the input's audio of the last moments can come after it: a sound server
// that runs behind on a busy machine still holds its last fraction of a second (a quarter of a
// second was seen at load 25), and an input that delivers in blocks (a sink's monitor: two seconds
// at once) brings it with its next block. The wait lasts that quarter second longer than the
// longest the input went between deliveries: at least twice the quarter (a steady input), at most
// three seconds, so a stop never hangs. The audio's arrival or a lost input ends it at once.
constexpr int kLateAudioMs = 500;
constexpr int kLateAudioMarginMs = 250;
constexpr int kMostLateAudioMs = 3000;

}

RecordingRun::RecordingRun(QObject* parent, Hooks hooksArg)
    : QObject(parent)
    , hooks(std::move(hooksArg))
{
    screenStream = createScreenStream(this);
    recorder = createFrameRecorder(this);

    connect(screenStream, &ScreenStream::frameAvailable, this,
            [this](QImage const& image, QRect const& area) { onVideoFrame(image, area); });
    connect(screenStream, &ScreenStream::errorOccurred, this,
            [this](ScreenStream::Error, QString const& text) { onScreenStreamError(text); });
    connect(recorder, &FrameRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error, QString const& text) { onRecorderError(text); });
    // Queued: the recorder may report its stop from inside a call of ours.
    connect(recorder, &FrameRecorder::recorderStateChanged, this,
            [this](QMediaRecorder::RecorderState state) { onRecorderStateChanged(state); }, Qt::QueuedConnection);
    // The recorder took the frame it held: the newest picture goes out now.
    connect(recorder, &FrameRecorder::readyToSendVideoFrame, this, [this] { pushVideoFrame(); });
    connect(recorder, &FrameRecorder::readyToSendAudioBuffer, this, [this] { sendPendingAudioBuffer(); });
    connect(recorder, &FrameRecorder::actualLocationChanged, this, [this](QString const& path) {
        if (!path.isEmpty())
            outputPath = path;
    });

    frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer, &QTimer::timeout, this, [this] { pushVideoFrame(); });
    grabTimer.setTimerType(Qt::PreciseTimer);
    connect(&grabTimer, &QTimer::timeout, this, [this] { grabScreen(); });
    streamSilenceTimer.setSingleShot(true);
    connect(&streamSilenceTimer, &QTimer::timeout, this, [this] {
        if (!frameReceived)
            switchToScreenGrabs();
    });
    firstFrameTimer.setSingleShot(true);
    connect(&firstFrameTimer, &QTimer::timeout, this, [this] {
        if (current == Phase::Starting)
            fail(runText("没有收到屏幕画面，请检查显示器或显卡驱动后重试。"));
    });
    audioPumpTimer.setTimerType(Qt::PreciseTimer);
    audioPumpTimer.setInterval(kAudioPumpMs);
    connect(&audioPumpTimer, &QTimer::timeout, this, [this] {
        if (!lateAudioTimer.isActive())
            pumpAudio();
        else if (lateAudioArrived())
            endLateAudioWait();
    });
    lateAudioTimer.setSingleShot(true);
    connect(&lateAudioTimer, &QTimer::timeout, this, [this] { endLateAudioWait(); });
    stopGiveUpTimer.setSingleShot(true);
    connect(&stopGiveUpTimer, &QTimer::timeout, this, [this] {
        if (errorMessage.isEmpty() && !discarding)
            errorMessage = runText("录像没有生成有效的视频文件。");
        finish();
    });
    microphone.onSourceLost = [this] {
        if (hooks.audioSourceLost)
            hooks.audioSourceLost();
    };
}

RecordingRun::~RecordingRun()
{
    closeAudio();
}

void RecordingRun::setPhase(Phase next)
{
    if (current == next)
        return;
    current = next;
    if (hooks.changed)
        hooks.changed();
}

void RecordingRun::startSegment()
{
    segmentClock.start();
    // The microphone opened a moment before the recorded time went on.
    if (audioEnabled)
        microphoneOriginFrame = (recordedMicros() - microphoneOpened.nsecsElapsed() / 1000) * MicrophoneCapture::kSampleRate / 1000000;
}

bool RecordingRun::capturing() const
{
    return current == Phase::Starting || current == Phase::Recording;
}

qint64 RecordingRun::recordedMicros() const
{
    return accumulatedMicros + (segmentClock.isValid() ? segmentClock.nsecsElapsed() / 1000 : 0);
}

// ---- Start ----

void RecordingRun::setArea(QScreen* screenArg, QRect regionArg)
{
    if (current != Phase::Adjusting)
        return;
    screen = screenArg;
    region = regionArg;
    screenStream->setScreen(screen);
    screenStream->setRegion(region);
}

void RecordingRun::start(QScreen* screenArg, QRect regionArg, QString const& path, Settings const& settingsArg)
{
    if (current != Phase::Adjusting)
        return;
    screen = screenArg;
    region = regionArg;
    settings = settingsArg;
    outputPath = freeRecordingPathLike(path, settings.format.extension);
    if (!isRecordingFormatAvailable(settings.format)) {
        fail(runText("当前系统没有可用的 %1 编码器。").arg(settings.format.label));
        return;
    }
    const int interval = RecordingWindowGeometry::frameIntervalMs(settings.frameRate);
    frameTimer.setInterval(interval);
    grabTimer.setInterval(interval);

    const int bitRate = settings.videoBitRate;
    recorder->setMediaFormat(settings.format);
    recorder->setOutputLocation(outputPath);
    recorder->setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
    recorder->setQuality(bitRate <= 4000000 ? QMediaRecorder::LowQuality
                         : bitRate <= 8000000 ? QMediaRecorder::NormalQuality
                                              : QMediaRecorder::HighQuality);
    recorder->setVideoBitRate(bitRate);
    recorder->setAudioBitRate(settings.format.audioCodec == QMediaFormat::AudioCodec::Opus ? 160000 : 192000);
    recorder->setVideoFrameRate(settings.frameRate);

    screenStream->setScreen(screen);
    screenStream->setRegion(region);
    screenStream->setFrameRate(settings.frameRate);

    // The microphone opens while the picture starts, so its sound is there from the first frame on.
    const AudioChoice audio = hooks.audio ? hooks.audio() : AudioChoice();
    audioEnabled = audio.systemAudio || audio.microphone;
    recorder->setAudioEnabled(audioEnabled);
    if (!startAudio(runText("音频采集启动失败：%1")))
        return;

    firstFrameTimer.start(kFirstFrameMs);
    streamSilenceTimer.start(kStreamSilenceMs);
    setPhase(Phase::Starting);
    screenStream->setActive(true);
}

// ---- Capture frames and crop ----

void RecordingRun::onVideoFrame(QImage const& image, QRect const& logicalArea)
{
    if (!capturing()) {
        // Read from beneath the window only to show there: nothing of it is recorded.
        const QRect crop = RecordingWindowGeometry::captureRectInImage(region, logicalArea, image.size());
        if (beneathWindow != 0 && !image.isNull() && !crop.isEmpty() && hooks.picture)
            hooks.picture(crop == image.rect() ? image : image.copy(crop));
        return;
    }
    // Every picture replaces the one held, however soon after it it comes: a grab that came late
    // (a busy machine) is followed closely by the next, and that one is the newer. The frame grid
    // paces what goes out (pushVideoFrame), so pictures closer than a frame interval only ever
    // cost the crop, which our stream's region-sized grabs skip.
    if (image.isNull())
        return;
    frameReceived = true;
    acceptCapturedImage(image, logicalArea);
}

void RecordingRun::acceptCapturedImage(QImage const& image, QRect const& logicalArea)
{
    if (!screen) {
        fail(runText("录制期间显示器已断开。"));
        return;
    }
    if (hooks.holdsPicture && hooks.holdsPicture(image, logicalArea))
        return;
    const QRect crop = RecordingWindowGeometry::captureRectInImage(region, logicalArea, image.size());
    if (crop.width() < 2 || crop.height() < 2) {
        fail(runText("所选区域超出当前显示器画面。"));
        return;
    }
    // Grabs come as RGB32, which the recorder takes as it is and onto which the overlay blends on
    // the raster engine's fast path; a whole-image crop shares the grab instead of copying it.
    const QImage cropped = crop == image.rect() ? image : image.copy(crop);
    lastFrame = cropped.format() == QImage::Format_RGB32 ? cropped : cropped.convertToFormat(QImage::Format_RGB32);
    frameDirty = true;
    pictureWaiting = true;
    pictureMicros = recordedMicros();
    if (hooks.picture)
        hooks.picture(lastFrame);
    const QSize even(crop.width() & ~1, crop.height() & ~1);
    if (even.width() < 2 || even.height() < 2) {
        fail(runText("所选录制区域太小，请重新选择。"));
        return;
    }
    if (current == Phase::Starting)
        startEncoder(even);
    else
        pushVideoFrame();
}

void RecordingRun::startEncoder(QSize evenSize)
{
    encodeSize = evenSize;
    if (!recorder->isAvailable()) {
        fail(runText("当前系统没有可用的 %1 编码器。").arg(settings.format.label));
        return;
    }
    startSegment();
    recorder->setVideoResolution(encodeSize);
    nextFrameSlot = 0;
    frameDirty = true;
    firstFrameTimer.stop();
    streamSilenceTimer.stop();
    encoding = true;
    setPhase(Phase::Recording);
    recorder->record();
    if (current != Phase::Recording)
        return;
    if (!recorder->actualLocation().isEmpty())
        outputPath = recorder->actualLocation();
    // The first frame goes out at the first tick, or with the next picture if that comes sooner.
    frameTimer.start();
}

// ---- Frame pump and composition ----

void RecordingRun::pushVideoFrame()
{
    if (current != Phase::Recording || lastFrame.isNull())
        return;
    // Frames go out on the frame grid of the recorded time. A new picture goes out as soon as the
    // recorder takes it (at its arrival, at a tick, at the recorder's ready signal), in the slot
    // where it was taken. A tick without a new picture repeats the last one in the slot due, but
    // only to a recorder with nothing left to encode: a busy one spends its time on new pictures,
    // and a file holds each picture until the next one anyway. The first picture takes the first
    // slot however late it came: the file's time line starts with it.
    const qint64 dueSlot = recordedMicros() * settings.frameRate / 1000000;
    qint64 slot = dueSlot;
    if (framesSent == 0)
        slot = nextFrameSlot;
    else if (pictureWaiting)
        slot = std::max(nextFrameSlot, pictureMicros * settings.frameRate / 1000000);
    else if (recorder->isEncodingVideo())
        return;
    // Nothing for a slot already filled; a picture whose slot is still ahead waits for a tick.
    if (slot < nextFrameSlot || slot > dueSlot)
        return;
    if (frameDirty || composedFrame.size() != encodeSize)
        composeFrame();
    if (composedFrame.isNull() || composedFrame.size() != encodeSize)
        return;
    // Refused while the recorder still holds its last frame: its ready signal comes back here.
    if (!recorder->sendVideoFrame(composedFrame, slot * 1000000 / settings.frameRate))
        return;
    pictureWaiting = false;
    ++framesSent;
    nextFrameSlot = slot + 1;
}

void RecordingRun::composeFrame()
{
    if (lastFrame.isNull() || encodeSize.isEmpty())
        return;
    QImage base = lastFrame.size() == encodeSize ? lastFrame : lastFrame.scaled(encodeSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!overlay.isNull()) {
        if (scaledOverlay.size() != encodeSize)
            scaledOverlay = overlay.scaled(encodeSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&base);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(0, 0, scaledOverlay);
    }
    composedFrame = base;
    frameDirty = false;
}

void RecordingRun::setOverlay(QImage const& image)
{
    // Nothing drawn before or now: the picture has not changed and goes out no second time.
    if (image.isNull() && overlay.isNull())
        return;
    overlay = image;
    scaledOverlay = QImage();
    frameDirty = true;
    pictureWaiting = true;
    pictureMicros = recordedMicros();
    pushVideoFrame();
}

bool RecordingRun::readBeneath(quintptr window)
{
    if (window != 0 && screenGrabs)
        return false;
    if (!screenStream->setHiddenWindow(window))
        return false;
    beneathWindow = window;
    // Outside the capture the stream runs for the window's picture alone.
    if (current == Phase::Adjusting || current == Phase::Paused)
        screenStream->setActive(window != 0);
    return true;
}

// ---- Audio ----

bool RecordingRun::startAudio(QString const& failureText)
{
    if (!audioEnabled)
        return true;
    const AudioChoice audio = hooks.audio ? hooks.audio() : AudioChoice();
    QString error;
    microphoneOpened.start();
    if (!microphone.start(audio.systemAudio, audio.microphone, audio.microphoneId, &error)) {
        fail(failureText.arg(error));
        return false;
    }
    audioPumpTimer.start();
    return true;
}

bool RecordingRun::takesAudio() const
{
    // The pump runs from Start to the end of a pause or of a stop.
    return audioPumpTimer.isActive()
        && (current == Phase::Recording || current == Phase::Paused || current == Phase::Stopping);
}

bool RecordingRun::pumpAudio(bool flush)
{
    if (!takesAudio() || (!flush && !pendingAudioBuffer.isEmpty()))
        return false;
    if (pendingAudioBuffer.isEmpty()) {
        const AudioChoice audio = hooks.audio ? hooks.audio() : AudioChoice();
        AudioChunk chunk = nextAudioChunk(microphone, microphoneOriginFrame, audioFramesSent,
                                          recordedMicros() * MicrophoneCapture::kSampleRate / 1000000, audio.systemGain,
                                          audio.microphoneGain, flush);
        if (chunk.pcm.isEmpty())
            return false;
        pendingAudioBuffer = std::move(chunk.pcm);
        pendingAudioFrame = chunk.startFrame;
    }
    sendPendingAudioBuffer();
    return pendingAudioBuffer.isEmpty();
}

void RecordingRun::flushAudio()
{
    if (!takesAudio())
        return;
    while (pumpAudio(true)) {
    }
    pendingAudioBuffer.clear();
    // What the recorder did not take becomes silence (it fills gaps in the time line), so audio
    // after a resume keeps its place.
    audioFramesSent = std::max(audioFramesSent, recordedMicros() * MicrophoneCapture::kSampleRate / 1000000);
}

void RecordingRun::sendPendingAudioBuffer()
{
    if (pendingAudioBuffer.isEmpty() || !takesAudio())
        return;
    if (recorder->sendAudioBuffer(pendingAudioBuffer, pendingAudioFrame * 1000000 / MicrophoneCapture::kSampleRate)) {
        audioFramesSent = pendingAudioFrame + pendingAudioBuffer.size() / MicrophoneCapture::kBytesPerFrame;
        pendingAudioBuffer.clear();
    }
}

// ---- Screen grabs when the stream fails ----

void RecordingRun::onScreenStreamError(QString const& text)
{
    if (screenGrabs || !capturing())
        return;
    switchToScreenGrabs();
    if (!screenGrabs)
        fail(runText("屏幕采集失败：%1").arg(text));
}

void RecordingRun::switchToScreenGrabs()
{
    if (screenGrabs || !capturing())
        return;
    screenGrabs = true;
    streamSilenceTimer.stop();
    if (screenStream->isActive())
        screenStream->setActive(false);
    grabTimer.start();
    if (hooks.changed)
        hooks.changed();
    grabScreen();
}

void RecordingRun::grabScreen()
{
    if (!screen || !capturing())
        return;
    const QImage image = grabScreenImage(screen);
    if (image.isNull()) {
        fail(runText("无法读取屏幕画面，请检查显示器或显卡驱动后重试。"));
        return;
    }
    frameReceived = true;
    acceptCapturedImage(image, screen->geometry());
}

// ---- Pause ----

void RecordingRun::togglePause()
{
    if (current == Phase::Recording) {
        const bool awaitLateAudio = audioEnabled && !microphone.isLost();
        if (segmentClock.isValid())
            accumulatedMicros += segmentClock.nsecsElapsed() / 1000;
        segmentClock.invalidate();
        frameTimer.stop();
        grabTimer.stop();
        // Nothing is recorded while paused; the picture beneath the window still shows there.
        screenStream->setActive(beneathWindow != 0 && !screenGrabs);
        setPhase(Phase::Paused);
        // As at a stop, the input's audio of the moments before the pause may come after it: the
        // pump goes on up to the pause, and the recorder pauses once that audio is in or at the bound.
        if (awaitLateAudio) {
            lateAudioTimer.start(lateAudioWaitMs());
            if (!lateAudioArrived())
                return;
        }
        pauseRecorder();
    } else if (current == Phase::Paused) {
        if (lateAudioTimer.isActive())
            pauseRecorder();
        // The recorded time goes on once the input is open: opening it can take a while on a busy
        // machine, and a failed opening ends the run with the time before the pause.
        if (!startAudio(runText("恢复音频采集失败：%1")))
            return;
        setPhase(Phase::Recording);
        startSegment();
        recorder->record();
        if (screenGrabs)
            grabTimer.start();
        else
            screenStream->setActive(true);
        frameTimer.start();
    }
}

// ---- Stop, failure, finish ----

void RecordingRun::stop(bool discard)
{
    if (current == Phase::Stopping || current == Phase::Finished)
        return;
    // Only a clean stop of a recording with sound waits for the input's late audio (still, when a
    // pause was waiting for it).
    const bool awaitLateAudio = !discard && errorMessage.isEmpty() && audioEnabled && !microphone.isLost()
        && (current == Phase::Recording || lateAudioTimer.isActive());
    discarding = discard;
    firstFrameTimer.stop();
    streamSilenceTimer.stop();
    frameTimer.stop();
    grabTimer.stop();
    screenStream->setActive(false);
    if (segmentClock.isValid())
        accumulatedMicros += segmentClock.nsecsElapsed() / 1000;
    segmentClock.invalidate();
    setPhase(Phase::Stopping);
    if (awaitLateAudio) {
        // The pump goes on up to the recorded end, which no longer moves; the recorder ends once
        // the audio has reached it or at the bound.
        if (!lateAudioTimer.isActive())
            lateAudioTimer.start(lateAudioWaitMs());
        if (!lateAudioArrived())
            return;
    }
    endRecorder();
}

bool RecordingRun::lateAudioArrived()
{
    while (pumpAudio()) {
    }
    return audioFramesSent >= recordedMicros() * MicrophoneCapture::kSampleRate / 1000000 || microphone.isLost();
}

int RecordingRun::lateAudioWaitMs() const
{
    return int(std::clamp<qint64>(microphone.deliveryIntervalMicros() / 1000 + kLateAudioMarginMs, kLateAudioMs,
                                  kMostLateAudioMs));
}

void RecordingRun::endLateAudioWait()
{
    if (current == Phase::Paused)
        pauseRecorder();
    else
        endRecorder();
}

void RecordingRun::pauseRecorder()
{
    flushAudio();
    lateAudioTimer.stop();
    closeAudio();
    recorder->pause();
}

void RecordingRun::endRecorder()
{
    if (!discarding)
        flushAudio();
    lateAudioTimer.stop();
    closeAudio();
    if (recorder->recorderState() == QMediaRecorder::StoppedState) {
        // Nothing to wait for (stopped before the first frame, or the recorder ended by itself):
        // finished from the event loop, as after a recorder's stop.
        QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
        return;
    }
    stopGiveUpTimer.start(kStopGiveUpMs);
    if (discarding)
        recorder->discard();
    else
        recorder->stop(recordedMicros());
}

void RecordingRun::closeAudio()
{
    audioPumpTimer.stop();
    pendingAudioBuffer.clear();
    microphone.stop();
}

void RecordingRun::fail(QString const& message)
{
    if (current == Phase::Stopping || current == Phase::Finished)
        return;
    errorMessage = message;
    stop(false);
}

void RecordingRun::onRecorderError(QString const& text)
{
    if (current == Phase::Finished)
        return;
    const QString message = runText("视频编码失败：%1").arg(text);
    if (current == Phase::Stopping)
        errorMessage = message;
    else
        fail(message);
}

void RecordingRun::onRecorderStateChanged(QMediaRecorder::RecorderState state)
{
    if (state == QMediaRecorder::StoppedState && current == Phase::Stopping)
        finish();
}

void RecordingRun::finish()
{
    if (current != Phase::Stopping)
        return;
    stopGiveUpTimer.stop();
    // The recorder may end by itself (an encoder error) while the stop waits for late audio.
    lateAudioTimer.stop();
    closeAudio();
    const QFileInfo file(outputPath);
    const bool kept = encoding && framesSent >= 2 && !discarding;
    if (encoding && framesSent <= 1 && errorMessage.isEmpty() && !discarding)
        errorMessage = runText("录制帧数不足，无法生成可播放的视频，请稍后再停止。");
    const bool ok = kept && errorMessage.isEmpty() && file.exists() && file.size() > 0;
    // A run that failed after frames were written keeps what a player can show, and says why.
    const bool keptAfterFailure = !ok && kept && !errorMessage.isEmpty() && file.exists()
        && kv::ffmpeg::holdsPlayableVideo(outputPath);
    QString message;
    if (ok) {
        message = runText("录制完成");
    } else if (keptAfterFailure) {
        message = runText("录像已保存，但…%1").arg(errorMessage);
    } else {
        if (errorMessage.isEmpty() && !discarding)
            errorMessage = runText("录像没有生成有效的视频文件。");
        recorder->removeOutput();
        message = discarding ? runText("录制已取消") : errorMessage;
    }
    setPhase(Phase::Finished);
    if (hooks.finished)
        hooks.finished(ok, outputPath, message);
}
