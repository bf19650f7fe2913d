#include "record/ffmpeg_recorder.h"

#include "record/ffmpeg_support.h"
#include "record/recording_output.h"

#include <QCoreApplication>
#include <QFile>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace {

constexpr int kAudioRate = 48000;
// Audio waiting for the worker. It is small (under 2 MB), and it must ride out encoders that take
// seconds to open on a loaded machine: what a stop flushes in and is refused becomes silence.
constexpr qint64 kMaxQueuedAudioFrames = kAudioRate * 10;
// Frames captured while the encoders start: a dozen 1080p frames, two or three at 4K.
constexpr qint64 kMaxQueuedVideoBytes = qint64(96) << 20;

}

// Workers whose owner was destroyed mid-run: they finish on their own and are joined when the
// application quits.
class AbandonedWorkers {
public:
    static void adopt(std::thread worker, std::shared_ptr<std::atomic<bool>> done)
    {
        AbandonedWorkers& self = instance();
        std::lock_guard lock(self.mutex);
        // Those that have ended meanwhile are joined now, so the list stays short.
        for (auto it = self.workers.begin(); it != self.workers.end();) {
            if (*it->second) {
                it->first.join();
                it = self.workers.erase(it);
            } else {
                ++it;
            }
        }
        self.workers.emplace_back(std::move(worker), std::move(done));
        if (!std::exchange(self.joinAtQuitRegistered, true))
            qAddPostRoutine(&AbandonedWorkers::joinAll);
    }

    // Without an application object (or after it) the last ones are joined at exit.
    ~AbandonedWorkers()
    {
        for (auto& [worker, done] : workers)
            worker.join();
    }

private:
    static AbandonedWorkers& instance()
    {
        static AbandonedWorkers workers;
        return workers;
    }

    static void joinAll()
    {
        AbandonedWorkers& self = instance();
        std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> ending;
        {
            std::lock_guard lock(self.mutex);
            ending.swap(self.workers);
            self.joinAtQuitRegistered = false;
        }
        for (auto& [worker, done] : ending)
            worker.join();
    }

    std::mutex mutex;
    std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> workers;
    bool joinAtQuitRegistered = false;
};

// What the owner and the worker of one run share. Everything but the settings is guarded by
// `mutex`; the worker touches FFmpeg, the owner only the mailbox.
struct FfmpegRecorder::Run {
    enum class End { None, Stop, Discard };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<QImage, qint64>> video;
    qint64 videoQueuedBytes = 0;
    bool videoRefused = false;
    // The worker is converting or encoding frames it took.
    bool encodingVideo = false;
    std::deque<std::pair<QByteArray, qint64>> audio;
    qint64 audioQueuedFrames = 0;
    bool audioRefused = false;
    End end = End::None;
    // The frame slot where a stopped recording ends.
    qint64 endSlot = -1;
    // The encoders are open (or failed to open). Until then frames queue up to a memory budget
    // (the newest replacing the last one beyond it) instead of being refused: frames captured
    // while the encoders start are not lost.
    bool opened = false;
    FfmpegRecorder* owner = nullptr;
    qint64 framesWritten = 0;
    bool fileKept = false;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);

    QString path;
    kv::ffmpeg::EncodeSettings settings;

    // Runs `call` on the owner's thread while there is an owner. The owner clears itself under
    // the same lock, so nothing is posted to a destroyed object.
    template <typename Call>
    void post(Call call)
    {
        std::lock_guard lock(mutex);
        if (!owner)
            return;
        QMetaObject::invokeMethod(owner, [owner = owner, run = this, call] { call(owner, run); }, Qt::QueuedConnection);
    }

    void work();

private:
    struct Batch {
        std::deque<std::pair<QImage, qint64>> frames;
        std::deque<std::pair<QByteArray, qint64>> buffers;
    };
    enum class Take { Batch, Ended, Discarded };
    // Waits for frames or audio and takes all that is queued, or says how the run ended.
    Take takeBatch(Batch& batch);
    // The frames taken are written: `count` in all so far.
    void setFramesWritten(qint64 count);
    void keepOrRemoveFile(bool discard, bool failed);
};

// The worker's time line: the file's starts with the first frame encoded, so a first frame that
// came late, or frames sent while the encoders were still opening, leave no frozen or empty
// start. Audio before that frame is cut off, a gap in the audio is filled with silence, and
// audio is never moved back.
class RunTimeline {
public:
    RunTimeline(kv::ffmpeg::EncodeSession& session, kv::ffmpeg::EncodeSettings const& settings)
        : session(session)
        , frameRate(settings.frameRate)
    {
    }

    // The first frame ever sets the start; the audio kept until then goes out.
    void startWith(std::deque<std::pair<QImage, qint64>> const& frames, kv::ffmpeg::EncodeError& error)
    {
        if (frames.empty() || originSlot >= 0)
            return;
        originSlot = frames.front().second;
        for (auto const& [pcm, startMicros] : audioBeforeVideo)
            writePcm(pcm, startMicros, error);
        audioBeforeVideo.clear();
    }

    // Each picture is let go as soon as it is converted: the screen memory it holds goes back to
    // the grabs while the encoder works.
    void writeFrames(std::deque<std::pair<QImage, qint64>>& frames, kv::ffmpeg::EncodeError& error)
    {
        while (!frames.empty() && !error) {
            auto [image, slot] = std::move(frames.front());
            frames.pop_front();
            error = session.writeVideo(std::move(image), slot - originSlot);
            lastVideoSlot = slot - originSlot;
        }
    }

    // Audio before the first frame is kept until that frame sets the start.
    void writeAudio(std::deque<std::pair<QByteArray, qint64>>& buffers, kv::ffmpeg::EncodeError& error)
    {
        for (auto& buffer : buffers) {
            if (originSlot >= 0) {
                writePcm(buffer.first, buffer.second, error);
                continue;
            }
            audioBeforeVideo.push_back(std::move(buffer));
            // Only the last second before the first frame can matter.
            while (audioBeforeVideo.size() > size_t(kAudioRate / 480))
                audioBeforeVideo.pop_front();
        }
    }

    // The last picture stands until the slot where the recording ended, when the frames before
    // that were never taken.
    void holdLastFrameUntil(qint64 endSlot, kv::ffmpeg::EncodeError& error)
    {
        const qint64 last = endSlot - originSlot - 1;
        if (lastVideoSlot < 0 || last <= lastVideoSlot)
            return;
        error = session.repeatLastVideo(last);
        lastVideoSlot = last;
    }

    // The audio track ends with the last frame, however late the audio came.
    void endAudioWithTheLastFrame(kv::ffmpeg::EncodeError& error)
    {
        if (lastVideoSlot >= 0)
            writeSilence((lastVideoSlot + 1) * kAudioRate / frameRate - audioWritten, error);
    }

private:
    qint64 originSample() const { return originSlot * kAudioRate / frameRate; }

    void writeSilence(qint64 frames, kv::ffmpeg::EncodeError& error)
    {
        static const std::vector<qint16> silence(size_t(kAudioRate / 10) * 2, 0);
        while (!error && frames > 0) {
            const int count = int(std::min<qint64>(frames, kAudioRate / 10));
            error = session.writeAudio(silence.data(), count);
            audioWritten += count;
            frames -= count;
        }
    }

    void writePcm(QByteArray const& pcm, qint64 startMicros, kv::ffmpeg::EncodeError& error)
    {
        qint64 first = std::llround(double(startMicros) * kAudioRate / 1e6) - originSample();
        const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
        qint64 frames = pcm.size() / 4;
        if (first < 0) {
            const qint64 cut = std::min(frames, -first);
            samples += 2 * cut;
            frames -= cut;
            first = 0;
        }
        if (frames <= 0)
            return;
        const qint64 gap = first - audioWritten;
        if (gap > kAudioRate / 100)
            writeSilence(gap, error);
        if (!error)
            error = session.writeAudio(samples, int(frames));
        audioWritten += frames;
    }

    kv::ffmpeg::EncodeSession& session;
    const int frameRate;
    qint64 originSlot = -1;
    std::deque<std::pair<QByteArray, qint64>> audioBeforeVideo;
    qint64 audioWritten = 0;
    qint64 lastVideoSlot = -1;
};

FfmpegRecorder::Run::Take FfmpegRecorder::Run::takeBatch(Batch& batch)
{
    bool readyVideo = false;
    bool readyAudio = false;
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return !video.empty() || !audio.empty() || end != End::None; });
        if (end == End::Discard)
            return Take::Discarded;
        if (video.empty() && audio.empty())
            return Take::Ended;
        batch.frames.swap(video);
        videoQueuedBytes = 0;
        encodingVideo = !batch.frames.empty();
        batch.buffers.swap(audio);
        audioQueuedFrames = 0;
        readyVideo = !batch.frames.empty() && std::exchange(videoRefused, false);
        readyAudio = !batch.buffers.empty() && std::exchange(audioRefused, false);
    }
    if (readyVideo)
        post([](FfmpegRecorder* owner, Run*) { Q_EMIT owner->readyToSendVideoFrame(); });
    if (readyAudio)
        post([](FfmpegRecorder* owner, Run*) { Q_EMIT owner->readyToSendAudioBuffer(); });
    return Take::Batch;
}

void FfmpegRecorder::Run::setFramesWritten(qint64 count)
{
    std::lock_guard lock(mutex);
    framesWritten = count;
    encodingVideo = false;
}

void FfmpegRecorder::Run::work()
{
    kv::ffmpeg::EncodeSession session;
    kv::ffmpeg::EncodeError error = session.open(settings, path);
    {
        std::lock_guard lock(mutex);
        opened = true;
    }
    RunTimeline timeline(session, settings);
    Take taken = Take::Batch;
    while (!error) {
        Batch batch;
        taken = takeBatch(batch);
        if (taken != Take::Batch)
            break;
        timeline.startWith(batch.frames, error);
        timeline.writeAudio(batch.buffers, error);
        timeline.writeFrames(batch.frames, error);
        setFramesWritten(session.videoFramesWritten());
    }
    const bool discard = taken == Take::Discarded;
    if (!discard) {
        if (!error)
            timeline.holdLastFrameUntil(endSlot, error);
        if (settings.audio)
            timeline.endAudioWithTheLastFrame(error);
        if (!error)
            error = session.finish();
        else
            // What reached the file may still play (a full disk): end it as far as it goes.
            session.finish();
    }
    session.close();
    if (error)
        post([error](FfmpegRecorder* owner, Run* run) { owner->onWorkerError(run, error.kind, error.text); });
    setFramesWritten(session.videoFramesWritten());
    keepOrRemoveFile(discard, bool(error));
}

void FfmpegRecorder::Run::keepOrRemoveFile(bool discard, bool failed)
{
    // A file with fewer than two frames does not play, and a discarded one is not wanted; after a
    // failure the file stays when a player still finds two frames in it.
    const bool kept = !discard && framesWritten >= 2 && (!failed || kv::ffmpeg::holdsPlayableVideo(path));
    if (!kept)
        QFile::remove(path);
    {
        std::lock_guard lock(mutex);
        fileKept = kept;
    }
    post([](FfmpegRecorder* owner, Run* run) { owner->onWorkerFinished(run); });
    *done = true;
}

FfmpegRecorder::FfmpegRecorder(QObject* parent)
    : FrameRecorder(parent)
{
}

FfmpegRecorder::~FfmpegRecorder()
{
    if (!run)
        return;
    {
        std::lock_guard lock(run->mutex);
        run->owner = nullptr;
        if (run->end == Run::End::None)
            run->end = Run::End::Discard;
        run->wake.notify_all();
    }
    AbandonedWorkers::adopt(std::move(worker), run->done);
}

bool FfmpegRecorder::isAvailable() const
{
    return isRecordingFormatAvailable(settings.format);
}

void FfmpegRecorder::record()
{
    if (state == QMediaRecorder::PausedState) {
        setState(QMediaRecorder::RecordingState);
        return;
    }
    if (state != QMediaRecorder::StoppedState || failing)
        return;
    lastError = QMediaRecorder::NoError;
    lastErrorString.clear();
    lastSlot = -1;
    framesMerged = 0;
    ownsOutput = false;
    if (!isAvailable()) {
        failRun(QMediaRecorder::FormatError, QStringLiteral("%1 cannot be encoded here").arg(settings.format.label));
        return;
    }
    const QSize size(settings.resolution.width() & ~1, settings.resolution.height() & ~1);
    if (size.width() < 2 || size.height() < 2) {
        failRun(QMediaRecorder::ResourceError, QStringLiteral("no video size"));
        return;
    }
    QString error;
    const QString path = createRecordingFileExclusively(settings.outputLocation, &error);
    if (path.isEmpty()) {
        failRun(QMediaRecorder::LocationNotWritable, QStringLiteral("cannot create %1: %2").arg(settings.outputLocation, error));
        return;
    }
    ownsOutput = true;
    if (path != actualPath) {
        actualPath = path;
        Q_EMIT actualLocationChanged(actualPath);
    }
    run = std::make_shared<Run>();
    run->owner = this;
    run->path = path;
    run->settings.encoders = recordingEncodersFor(settings.format);
    run->settings.size = size;
    run->settings.frameRate = qBound(1, settings.frameRate, 240);
    run->settings.videoBitRate = settings.videoBitRate;
    run->settings.audioBitRate = settings.audioBitRate;
    run->settings.audio = settings.audio;
    worker = std::thread([current = run] { current->work(); });
    setState(QMediaRecorder::RecordingState);
}

void FfmpegRecorder::pause()
{
    if (state == QMediaRecorder::RecordingState && !ending())
        setState(QMediaRecorder::PausedState);
}

void FfmpegRecorder::stop(qint64 endMicros)
{
    endRun(false, endMicros);
}

void FfmpegRecorder::discard()
{
    endRun(true, 0);
}

void FfmpegRecorder::endRun(bool discard, qint64 endMicros)
{
    if (!run)
        return;
    {
        std::lock_guard lock(run->mutex);
        if (discard) {
            run->end = Run::End::Discard;
        } else if (run->end == Run::End::None) {
            run->end = Run::End::Stop;
            run->endSlot = std::llround(double(endMicros) * run->settings.frameRate / 1e6);
        }
        run->wake.notify_all();
    }
}

bool FfmpegRecorder::removeOutput()
{
    if (state != QMediaRecorder::StoppedState || !ownsOutput)
        return false;
    ownsOutput = false;
    return QFile::remove(actualPath);
}

bool FfmpegRecorder::sendVideoFrame(QImage const& frame, qint64 startMicros)
{
    if (state != QMediaRecorder::RecordingState || !run || frame.isNull() || ending())
        return false;
    const qint64 slot = std::llround(double(startMicros) * run->settings.frameRate / 1e6);
    if (slot <= lastSlot) {
        ++framesMerged;
        return true;
    }
    std::lock_guard lock(run->mutex);
    const bool opening = !run->opened && run->end == Run::End::None;
    if (opening && !run->video.empty() && run->videoQueuedBytes + frame.sizeInBytes() > kMaxQueuedVideoBytes) {
        // Beyond the budget the newest frame takes the place of the last one waiting.
        run->videoQueuedBytes -= run->video.back().first.sizeInBytes();
        run->video.pop_back();
        ++framesMerged;
    }
    if (!opening && (!run->video.empty() || run->end != Run::End::None)) {
        run->videoRefused = true;
        return false;
    }
    run->video.emplace_back(frame, slot);
    run->videoQueuedBytes += frame.sizeInBytes();
    lastSlot = slot;
    run->wake.notify_all();
    return true;
}

bool FfmpegRecorder::sendAudioBuffer(QByteArray const& pcm, qint64 startMicros)
{
    if (state != QMediaRecorder::RecordingState || !run || !settings.audio)
        return false;
    const qint64 frames = pcm.size() / 4;
    std::lock_guard lock(run->mutex);
    if (run->end != Run::End::None || run->audioQueuedFrames + frames > kMaxQueuedAudioFrames) {
        run->audioRefused = true;
        return false;
    }
    run->audio.emplace_back(pcm, startMicros);
    run->audioQueuedFrames += frames;
    run->wake.notify_all();
    return true;
}

bool FfmpegRecorder::isEncodingVideo() const
{
    if (!run)
        return false;
    std::lock_guard lock(run->mutex);
    return !run->video.empty() || run->encodingVideo;
}

qint64 FfmpegRecorder::videoFramesWritten() const
{
    if (!run)
        return lastFramesWritten;
    std::lock_guard lock(run->mutex);
    return run->framesWritten;
}

void FfmpegRecorder::onWorkerError(Run* from, QMediaRecorder::Error error, QString const& text)
{
    if (run.get() != from)
        return;
    lastError = error;
    lastErrorString = text;
    Q_EMIT errorOccurred(error, text);
}

void FfmpegRecorder::onWorkerFinished(Run* from)
{
    if (run.get() != from)
        return;
    {
        std::lock_guard lock(run->mutex);
        ownsOutput = run->fileKept;
        lastFramesWritten = run->framesWritten;
    }
    // The worker posted this as its last step: it is about to return.
    worker.join();
    run.reset();
    setState(QMediaRecorder::StoppedState);
}

void FfmpegRecorder::failRun(QMediaRecorder::Error error, QString const& text)
{
    lastError = error;
    lastErrorString = text;
    // Like every run: recording, then the error, then stopped; never from inside the caller's call.
    setState(QMediaRecorder::RecordingState);
    failing = true;
    QMetaObject::invokeMethod(this, [this, error, text] {
        failing = false;
        Q_EMIT errorOccurred(error, text);
        setState(QMediaRecorder::StoppedState);
    }, Qt::QueuedConnection);
}

void FfmpegRecorder::setState(QMediaRecorder::RecorderState next)
{
    if (state == next)
        return;
    state = next;
    Q_EMIT recorderStateChanged(state);
}

bool FfmpegRecorder::ending() const
{
    if (!run)
        return false;
    std::lock_guard lock(run->mutex);
    return run->end != Run::End::None;
}
