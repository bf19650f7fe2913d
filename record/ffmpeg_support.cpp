/*
 * Turns QImage pictures and 16-bit stereo sound into an MP4, Matroska or WebM file through FFmpeg.
 * A session's state is made by open() and has to exist before writeVideo(), repeatLastVideo() or
 * writeAudio(); finish() then empties the encoders and completes the file. Pictures are converted
 * to YUV in row bands, encoded with their slot as timestamp and handed to the muxer, while sound
 * passes through a sample converter and a queue that cuts it into encoder-sized frames. With an
 * empty path the same pipeline writes to memory, which trialEncode() uses to prove that a set of
 * encoders works.
 */
#include "record/ffmpeg_support.h"

#include "record/mp4_finish.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace kv::ffmpeg {

namespace {

// The rate of the incoming sound as well as of the encoder, so the converter changes only the
// sample format and the number of samples stays the same from input to file.
constexpr int kAudioRate = 48000;
// What an abrupt end may lose at most besides the frames still being encoded.
constexpr qint64 kLongestUnwrittenMicros = 500'000;

// FFmpeg's encoder statistics would flood the terminal at every stop; its errors come back to us.
void quietLogs()
{
    // The log level is global to the process, so setting it once serves every session and every
    // thread.
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Gives FFmpeg's text for a negative error code. The buffer starts zeroed, so it is a terminated
// string in any case.
QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Builds the error that the session's methods return; an empty EncodeError means success. The text
// of `code` is added only when it is negative, so a plain message can leave it at 0. A full disk
// overrides the caller's kind: ResourceError with AVERROR(ENOSPC) comes out as OutOfSpaceError.
EncodeError failure(QMediaRecorder::Error kind, QString const& what, int code = 0)
{
    QString text = what;
    if (code < 0)
        text += QStringLiteral(": ") + errorText(code);
    // A full disk, or a file size limit (RLIMIT_FSIZE, a FAT volume) reached.
    if (code == AVERROR(ENOSPC) || code == AVERROR(EFBIG))
        kind = QMediaRecorder::OutOfSpaceError;
    // The kind may have been replaced above, so callers must not assume they get back the one they
    // passed.
    return {kind, text};
}

// Compares whole names with case, so masking "libx264" leaves "libx264rgb" in play.
bool masked(QStringList const& names, const char* name)
{
    return names.contains(QString::fromLatin1(name));
}

// A masked encoder looks exactly like one that this FFmpeg build lacks: null in both cases.
const AVCodec* findEncoder(const char* name, QStringList const& maskedNames)
{
    return masked(maskedNames, name) ? nullptr : avcodec_find_encoder_by_name(name);
}

// libx264 first; else any software or hardware H.264 encoder that takes yuv420p.
QString h264Encoder(QStringList const& maskedNames)
{
    if (findEncoder("libx264", maskedNames))
        return QStringLiteral("libx264");
    // FFmpeg keeps its place in the codec list in this pointer, which has to start as null.
    void* iterator = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&iterator)) {
        if (!av_codec_is_encoder(codec) || codec->id != AV_CODEC_ID_H264 || masked(maskedNames, codec->name))
            continue;
        // An encoder without a format list gives no proof that it takes yuv420p, the only format
        // openVideo() feeds, so it is passed over.
        if (!codec->pix_fmts)
            continue;
        // The list has no length; AV_PIX_FMT_NONE ends it.
        for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
            if (*f == AV_PIX_FMT_YUV420P)
                return QString::fromLatin1(codec->name);
        }
    }
    // An empty name means that no encoder fits, and trialEncode() then refuses the set.
    return {};
}

// Translates a missing or masked encoder into the empty name that RecordingEncoders uses for
// "none".
QString nameIfPresent(const char* name, QStringList const& maskedNames)
{
    return findEncoder(name, maskedNames) ? QString::fromLatin1(name) : QString();
}

// Memory output for the trial: seekable, so every muxer can finish its file.
struct MemoryFile {
    // Everything written so far; its size is the file's length, whatever the position is.
    std::vector<uint8_t> bytes;
    int64_t position = 0;

    // Writes at the current position as a file would, overwriting what is there and growing only
    // past the end. With 100 bytes stored and the position at 40, writing 20 bytes replaces bytes
    // 40 to 59 and the length stays 100. Muxers rely on this when they go back to fill in a size.
    static int write(void* opaque, uint8_t* data, int size)
    {
        auto* file = static_cast<MemoryFile*>(opaque);
        const auto end = size_t(file->position) + size_t(size);
        if (file->bytes.size() < end)
            file->bytes.resize(end);
        std::memcpy(file->bytes.data() + file->position, data, size_t(size));
        file->position = int64_t(end);
        return size;
    }

    // Follows the contract of FFmpeg's seek callback: it returns the new position, or a negative
    // error for an unknown `whence`.
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* file = static_cast<MemoryFile*>(opaque);
        // AVSEEK_FORCE is a flag that may be added to any mode, so it is removed before the
        // comparison.
        switch (whence & ~AVSEEK_FORCE) {
        // A question for the length only: the position must not move, or the next write would land
        // in the wrong place.
        case AVSEEK_SIZE:
            return int64_t(file->bytes.size());
        case SEEK_SET:
            file->position = offset;
            break;
        case SEEK_CUR:
            file->position += offset;
            break;
        case SEEK_END:
            file->position = int64_t(file->bytes.size()) + offset;
            break;
        default:
            return AVERROR(EINVAL);
        }
        return file->position;
    }
};

// Names the FFmpeg format with the same byte layout as the QImage, so that pixels can be read in
// place. AV_PIX_FMT_NONE means there is no match here, and writeVideo() then converts the image
// first.
AVPixelFormat pixelFormatOf(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        // These Qt formats are 32-bit numbers of the form 0xAARRGGBB, so their order in memory
        // depends on the machine: blue comes first on little endian, alpha first on big endian.
        return Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888:
        return AV_PIX_FMT_RGBA;
    case QImage::Format_RGB888:
        return AV_PIX_FMT_RGB24;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// VP9 realtime: cpu-used 8 keeps 1080p at 30 and more within a frame's time on two cores;
// smaller pictures can afford the better modes.
int vp9Speed(QSize const& size, int frameRate)
{
    // Computed in 64 bits, as 3840x2160 at 300 frames already exceeds what an int holds.
    const qint64 pixelsPerSecond = qint64(size.width()) * size.height() * frameRate;
    // The limits are exclusive: 1280x720 at 30 is exactly 27,648,000 and gets 7, while the same
    // size at 60 gets 8.
    if (pixelsPerSecond > qint64(1280) * 720 * 30)
        return 8;
    if (pixelsPerSecond > qint64(960) * 540 * 30)
        return 7;
    return 6;
}

// Returns the exponent, as libvpx expects it, not the number of tiles.
int log2TileColumns(int width)
{
    // VP9 tiles are at least 256 pixels wide.
    int columns = 0;
    // Doubles the columns while each stays at least 256 wide. A width of 1920 passes 512 and 1024
    // but not 2048, giving 2, that is four columns of 480 pixels; a width below 512 gives 0, a
    // single column.
    while ((256 << (columns + 1)) <= width && columns < 4)
        ++columns;
    return columns;
}

}

// Picks names only and opens nothing. A part that this FFmpeg build lacks, or that is masked,
// stays an empty string, so a caller can see which one is missing; trialEncode() accepts a set
// only when all three are filled.
RecordingEncoders encodersFor(RecordingFormat const& format, QStringList const& masked)
{
    quietLogs();
    RecordingEncoders encoders;
    switch (format.fileFormat) {
    case QMediaFormat::MPEG4:
        encoders.muxer = QStringLiteral("mp4");
        break;
    case QMediaFormat::Matroska:
        encoders.muxer = QStringLiteral("matroska");
        break;
    case QMediaFormat::WebM:
        encoders.muxer = QStringLiteral("webm");
        break;
    default:
        return {};
    }
    // The container is known here, but the FFmpeg build may have been made without its muxer.
    if (!av_guess_format(encoders.muxer.toLatin1().constData(), nullptr, nullptr))
        encoders.muxer.clear();
    if (format.videoCodec == QMediaFormat::VideoCodec::H264)
        encoders.videoEncoder = h264Encoder(masked);
    else if (format.videoCodec == QMediaFormat::VideoCodec::VP9)
        encoders.videoEncoder = nameIfPresent("libvpx-vp9", masked);
    if (format.audioCodec == QMediaFormat::AudioCodec::AAC)
        encoders.audioEncoder = nameIfPresent("aac", masked);
    else if (format.audioCodec == QMediaFormat::AudioCodec::Opus)
        // FFmpeg's own opus encoder is experimental: only libopus.
        encoders.audioEncoder = nameIfPresent("libopus", masked);
    return encoders;
}

// Chooses by pixels per second, with the limit exclusive: 1920x1080 at 30 still gets "veryfast",
// at 60 it gets the cheaper "superfast".
const char* x264Preset(QSize const& size, int frameRate)
{
    const qint64 pixelsPerSecond = qint64(size.width()) * size.height() * frameRate;
    return pixelsPerSecond > qint64(1920) * 1080 * 30 ? "superfast" : "veryfast";
}

// Runs the real session on one small picture and a tenth of a second of sound, all in memory. An
// encoder can be listed and still fail to open, for example when its hardware is absent, and only
// encoding shows that.
bool trialEncode(RecordingEncoders const& encoders)
{
    if (encoders.muxer.isEmpty() || encoders.videoEncoder.isEmpty() || encoders.audioEncoder.isEmpty())
        return false;
    EncodeSettings settings;
    settings.encoders = encoders;
    settings.size = QSize(64, 64);
    settings.frameRate = 10;
    settings.videoBitRate = 200'000;
    settings.audioBitRate = 64'000;
    settings.audio = true;
    settings.threads = 1;
    EncodeSession session;
    // The empty path selects the memory output. A returned error converts to true, so success
    // falls through.
    if (session.open(settings, QString()))
        return false;
    QImage frame(settings.size, QImage::Format_RGB32);
    frame.fill(Qt::gray);
    // At 10 frames per second one picture lasts a tenth of a second: 4800 sample pairs, hence 9600
    // values for two channels.
    std::vector<qint16> silence(size_t(kAudioRate / 10) * 2, 0);
    if (session.writeVideo(frame, 0) || session.writeAudio(silence.data(), kAudioRate / 10) || session.finish())
        return false;
    return session.videoFramesWritten() == 1;
}

// Counts the video packets from the first keyframe on, since those before it cannot be decoded on
// their own. Nothing is decoded. Reading stops at `enough`, so a caller who needs to know only
// whether something plays need not read a long file through. A file that cannot be opened, or has
// no video stream, gives 0.
qint64 playableVideoFrames(QString const& path, qint64 enough)
{
    quietLogs();
    AVFormatContext* input = nullptr;
    // On failure FFmpeg frees the context itself, so there is nothing to close on this path.
    if (avformat_open_input(&input, path.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return 0;
    qint64 frames = 0;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        bool keyframeSeen = false;
        // A damaged or cut-off end makes av_read_frame() fail, which ends the count and keeps what
        // was found up to there.
        while (video >= 0 && packet && frames < enough && av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == video) {
                keyframeSeen = keyframeSeen || (packet->flags & AV_PKT_FLAG_KEY);
                if (keyframeSeen)
                    ++frames;
            }
            // Each read hands over a reference to the packet's data, also for packets of other
            // streams, so it is released whether or not the packet counted.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    return frames;
}

// Owns everything a session has opened. The methods may return at the first error without cleaning
// up, because the destructor copes with any half-built state.
struct EncodeSession::State {
    // One converter per band of rows: a 4K frame takes ~20 ms in one converter, and the bands
    // run side by side on the thread pool. Band heights are even, so every band holds whole
    // chroma rows and the bands together give the same picture as one converter.
    struct Band {
        SwsContext* converter = nullptr;
        int top = 0;
        int height = 0;
        int sourceRows = 0; // of the image, from `top`: `height`, or all a scaled image has
    };

    EncodeSettings settings;
    QString path;
    AVFormatContext* muxer = nullptr;
    // Target of a session without a path. Its address is the `opaque` value of the memory output,
    // which is how the code tells that output from a real file.
    MemoryFile memory;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    // Built by prepareConverters() for one input format and size, the two values kept below, and
    // reused until either changes.
    std::vector<Band> bands;
    AVPixelFormat convertersInput = AV_PIX_FMT_NONE;
    QSize convertersInputSize;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* videoFrame = nullptr;
    AVFrame* audioFrame = nullptr;
    AVPacket* packet = nullptr;
    // Counts the pictures accepted by the encoder, repeats included and the warm-up picture not.
    qint64 videoFrames = 0;
    // Both counts are in sample pairs. The first is what writeAudio() took in, the second what
    // went to the encoder and so the timestamp of the next audio frame; the difference waits in
    // `fifo`.
    qint64 audioSamplesIn = 0;
    qint64 audioSamplesOut = 0;
    bool headerWritten = false;
    bool finished = false;
    // Set by the warm-up and used up by the next encoded picture.
    bool nextFrameIsKey = false;
    qint64 lastKeySlot = 0;
    qint64 lastFlushSlot = 0;
    // An MP4's full index, read from its fragments as they are written.
    std::unique_ptr<mp4::FragmentIndex> index;

    ~State()
    {
        // Freeing the muxer does not close its output, so that has to come first, while `muxer`
        // still gives access to it. After finish() or close() the pointer is null and this is
        // skipped.
        if (muxer && muxer->pb && !(muxer->oformat->flags & AVFMT_NOFILE)) {
            if (muxer->pb->opaque == &memory) {
                // FFmpeg may have replaced the buffer it was given, so the current one is freed
                // through the context and not through a pointer kept from open().
                av_freep(&muxer->pb->buffer);
                avio_context_free(&muxer->pb);
            }
            else
                avio_closep(&muxer->pb);
        }
        avformat_free_context(muxer);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        freeBands();
        swr_free(&resampler);
        if (fifo)
            av_audio_fifo_free(fifo);
        av_frame_free(&videoFrame);
        av_frame_free(&audioFrame);
        av_packet_free(&packet);
    }

    // Sets up the encoder, its stream in the muxer and the one reusable picture. Needs `muxer`,
    // because the container decides where the codec headers go.
    EncodeError openVideo()
    {
        const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoders.videoEncoder.toLatin1().constData());
        if (!codec)
            return failure(QMediaRecorder::FormatError, QStringLiteral("no video encoder"));
        video = avcodec_alloc_context3(codec);
        if (!video)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("out of memory"));
        const int fps = std::max(1, settings.frameRate);
        // yuv420p stores one colour sample per 2x2 pixels, so both sides are rounded down to even:
        // 1921x1081 is recorded as 1920x1080.
        video->width = settings.size.width() & ~1;
        video->height = settings.size.height() & ~1;
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one frame, so a slot number can be used as a timestamp unchanged.
        video->time_base = AVRational {1, fps};
        video->framerate = AVRational {fps, 1};
        // A keyframe every second: MP4 fragments, and what survives an abrupt end, follow them.
        video->gop_size = fps;
        video->max_b_frames = 0;
        // Constant bit rate: the rate is also the ceiling and the floor, over a one-second buffer.
        video->bit_rate = settings.videoBitRate;
        video->rc_max_rate = settings.videoBitRate;
        video->rc_min_rate = settings.videoBitRate;
        video->rc_buffer_size = settings.videoBitRate;
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_BT709;
        video->colorspace = AVCOL_SPC_BT709;
        video->color_range = AVCOL_RANGE_MPEG;
        // x264 picks its own count (one and a half frame threads per core), as the ffmpeg command
        // does: with fewer, a busy machine that keeps one thread waiting for a core stalls the
        // frames behind it.
        const bool x264 = settings.encoders.videoEncoder == QLatin1String("libx264");
        video->thread_count = settings.threads > 0 ? settings.threads : x264 ? 0 : std::max(1, QThread::idealThreadCount());
        // Such containers keep the codec headers once in the file header. The flag works only if
        // it is set before the encoder is opened.
        if (muxer->oformat->flags & AVFMT_GLOBALHEADER)
            video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        if (settings.encoders.videoEncoder == QLatin1String("libx264")) {
            av_dict_set(&options, "preset", x264Preset(settings.size, fps), 0);
            av_dict_set(&options, "tune", "zerolatency", 0);
        } else if (settings.encoders.videoEncoder == QLatin1String("libvpx-vp9")) {
            // libvpx's default deadline is far too slow for live capture.
            av_dict_set(&options, "deadline", "realtime", 0);
            av_dict_set_int(&options, "cpu-used", vp9Speed(settings.size, fps), 0);
            av_dict_set_int(&options, "row-mt", 1, 0);
            av_dict_set_int(&options, "tile-columns", log2TileColumns(video->width), 0);
            av_dict_set_int(&options, "lag-in-frames", 0, 0);
        }
        // Options the encoder did not know are left in the dictionary, so it is freed after
        // success and failure alike.
        const int opened = avcodec_open2(video, codec, &options);
        av_dict_free(&options);
        if (opened < 0)
            return failure(QMediaRecorder::FormatError, QStringLiteral("cannot open the %1 encoder").arg(settings.encoders.videoEncoder), opened);
        videoStream = avformat_new_stream(muxer, nullptr);
        if (!videoStream)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("out of memory"));
        videoStream->time_base = video->time_base;
        videoStream->avg_frame_rate = video->framerate;
        // Copied only after opening, when the encoder has filled in its header data and final
        // parameters.
        const int copied = avcodec_parameters_from_context(videoStream->codecpar, video);
        if (copied < 0)
            return failure(QMediaRecorder::FormatError, QStringLiteral("video stream"), copied);
        videoFrame = av_frame_alloc();
        if (!videoFrame)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("out of memory"));
        // av_frame_get_buffer() below works out the plane sizes from format, width and height, so
        // these have to be set first.
        videoFrame->format = video->pix_fmt;
        videoFrame->width = video->width;
        videoFrame->height = video->height;
        videoFrame->color_primaries = video->color_primaries;
        videoFrame->color_trc = video->color_trc;
        videoFrame->colorspace = video->colorspace;
        videoFrame->color_range = video->color_range;
        const int buffered = av_frame_get_buffer(videoFrame, 0);
        if (buffered < 0)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("video frame"), buffered);
        return {};
    }

    // Sets up the sound encoder, its stream, the converter from interleaved 16-bit stereo to the
    // encoder's own sample format, and the queue between the two.
    EncodeError openAudio()
    {
        const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoders.audioEncoder.toLatin1().constData());
        if (!codec)
            return failure(QMediaRecorder::FormatError, QStringLiteral("no audio encoder"));
        audio = avcodec_alloc_context3(codec);
        if (!audio)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("out of memory"));
        // The encoder's first listed format is used; writeAudio() converts to whatever it is.
        audio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = kAudioRate;
        av_channel_layout_default(&audio->ch_layout, 2);
        audio->bit_rate = settings.audioBitRate;
        audio->time_base = AVRational {1, kAudioRate};
        if (muxer->oformat->flags & AVFMT_GLOBALHEADER)
            audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int opened = avcodec_open2(audio, codec, nullptr);
        if (opened < 0)
            return failure(QMediaRecorder::FormatError, QStringLiteral("cannot open the %1 encoder").arg(settings.encoders.audioEncoder), opened);
        audioStream = avformat_new_stream(muxer, nullptr);
        if (!audioStream)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("out of memory"));
        audioStream->time_base = audio->time_base;
        const int copied = avcodec_parameters_from_context(audioStream->codecpar, audio);
        if (copied < 0)
            return failure(QMediaRecorder::FormatError, QStringLiteral("audio stream"), copied);
        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, 2);
        int made = swr_alloc_set_opts2(&resampler, &audio->ch_layout, audio->sample_fmt, kAudioRate, &stereo,
                                       AV_SAMPLE_FMT_S16, kAudioRate, 0, nullptr);
        if (made >= 0)
            made = swr_init(resampler);
        if (made < 0)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("audio converter"), made);
        // Room for one second to start with; the queue grows by itself when more is written.
        fifo = av_audio_fifo_alloc(audio->sample_fmt, 2, kAudioRate);
        audioFrame = av_frame_alloc();
        if (!fifo || !audioFrame)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("out of memory"));
        return {};
    }

    // Encoders spend their first frame starting threads and filling tables (a 1080p VP9 frame
    // ~100 ms, more on a busy machine): a grey frame before the recording's first one takes
    // that time while frames are not yet due, and its packet is dropped. The first real frame
    // is then made a keyframe, so the file starts with one.
    // Puts the reserve for the finished file's mdat header in front of the muxer's moov, before
    // any fragment: the header is read back and written again with it (a few kilobytes).
    EncodeError reserveIndexPlace()
    {
        // The header is read back through a second file handle, so it must have left FFmpeg's
        // buffer first.
        avio_flush(muxer->pb);
        QFile file(path);
        const QByteArray header = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const QByteArray reserved = mp4::withReserve(header);
        // The write position has to match the length just read: this proves that the whole header,
        // and nothing after it, is in the file.
        if (reserved.isEmpty() || avio_tell(muxer->pb) != header.size())
            return failure(QMediaRecorder::FormatError, QStringLiteral("unexpected mp4 header"));
        // Rewrites from the start and leaves the position behind the longer header, where the
        // first fragment then goes. Moving things is harmless at this point: the header holds no
        // sample positions yet, and with default_base_moof fragments count theirs from their own
        // start.
        avio_seek(muxer->pb, 0, SEEK_SET);
        avio_write(muxer->pb, reinterpret_cast<const unsigned char*>(reserved.constData()), int(reserved.size()));
        avio_flush(muxer->pb);
        if (muxer->pb->error < 0)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("writing the file failed"), muxer->pb->error);
        return {};
    }

    // Sends one grey picture through the ordinary encode path. Slots of real pictures start at 0,
    // so the timestamp of -1 marks its packet for drain(), even if the encoder delivers it only
    // during a later call.
    EncodeError warmUpVideo()
    {
        const int writable = av_frame_make_writable(videoFrame);
        if (writable < 0)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("video frame"), writable);
        // 128 is a middle grey in the brightness plane and "no colour" in the two colour planes,
        // which have half as many rows. Whole lines are filled, padding included.
        std::memset(videoFrame->data[0], 128, size_t(videoFrame->linesize[0]) * size_t(video->height));
        for (int plane = 1; plane < 3; ++plane)
            std::memset(videoFrame->data[plane], 128, size_t(videoFrame->linesize[plane]) * size_t(video->height / 2));
        videoFrame->pts = -1;
        if (EncodeError error = encode(video, videoStream, videoFrame))
            return error;
        // The encoder already spent its opening keyframe on the dropped packet; without this the
        // file would begin with a picture that depends on one it does not contain.
        nextFrameIsKey = true;
        return {};
    }

    // Moves every packet the encoder has ready to the muxer. Running dry (EAGAIN) and being fully
    // flushed (EOF) are both normal ends.
    EncodeError drain(AVCodecContext* codec, AVStream* stream)
    {
        for (;;) {
            const int received = avcodec_receive_packet(codec, packet);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return {};
            if (received < 0)
                return failure(QMediaRecorder::ResourceError, QStringLiteral("encoding failed"), received);
            // The warm-up frame's packet never reaches the file.
            if (codec == video && packet->pts < 0) {
                av_packet_unref(packet);
                continue;
            }
            if (packet->duration == 0 && codec == video)
                packet->duration = 1;
            // The muxer may have chosen another time unit when it wrote its header. With
            // milliseconds, as in Matroska, slot 3 at 30 frames per second becomes 100.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves the packet empty for the next round. The
            // muxer may hold packets back to put both streams in time order.
            const int written = av_interleaved_write_frame(muxer, packet);
            if (written < 0)
                return failure(QMediaRecorder::ResourceError, QStringLiteral("writing the file failed"), written);
        }
    }

    // Sends one frame and collects what comes out; a null `frame` tells the encoder to give up all
    // it still holds. Because each call drains until the encoder wants input, the next send is not
    // refused for a full output. Sending to an already flushed encoder gives EOF, which is
    // accepted.
    EncodeError encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame)
    {
        const int sent = avcodec_send_frame(codec, frame);
        if (sent < 0 && sent != AVERROR_EOF)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("encoding failed"), sent);
        return drain(codec, stream);
    }

    // Sends whole encoder frames from the queue; with `all`, the rest too (the last frame).
    EncodeError encodeQueuedAudio(bool all)
    {
        // Encoders that take any length report 0; they get 960 samples, 20 ms at this rate.
        const int frameSize = audio->frame_size > 0 ? audio->frame_size : 960;
        // With frames of 1024, a queue of 4800 samples gives four frames and keeps 704; only a
        // call with `all` sends those 704 as a short last frame.
        while (av_audio_fifo_size(fifo) >= frameSize || (all && av_audio_fifo_size(fifo) > 0)) {
            const int count = std::min(frameSize, av_audio_fifo_size(fifo));
            // The encoder may still hold the previous buffer, so each frame gets a new one instead
            // of overwriting it.
            av_frame_unref(audioFrame);
            audioFrame->nb_samples = count;
            audioFrame->format = audio->sample_fmt;
            audioFrame->sample_rate = kAudioRate;
            av_channel_layout_copy(&audioFrame->ch_layout, &audio->ch_layout);
            int result = av_frame_get_buffer(audioFrame, 0);
            if (result < 0)
                return failure(QMediaRecorder::ResourceError, QStringLiteral("audio frame"), result);
            if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(audioFrame->data), count) < count)
                return failure(QMediaRecorder::ResourceError, QStringLiteral("audio queue"));
            // Time comes from the samples sent and from nothing else: a gap in the capture has to
            // arrive as silence, or all later sound moves forward.
            audioFrame->pts = audioSamplesOut;
            audioSamplesOut += count;
            if (EncodeError error = encode(audio, audioStream, audioFrame))
                return error;
        }
        return {};
    }

    // Also clears the list, and prepareConverters() takes an empty list as "build anew".
    void freeBands()
    {
        for (Band& band : bands)
            sws_freeContext(band.converter);
        bands.clear();
    }

    // Makes a converter that the caller owns, or returns null. Sizes and formats are set before
    // the initialisation, which builds its tables from them. Equal sizes need no blending of
    // neighbouring pixels, so the cheaper point mode is enough there. The closing arguments of the
    // colour setup leave brightness at 0 and contrast and saturation at 1.0, written as 1 << 16.
    static SwsContext* makeConverter(QSize from, AVPixelFormat input, QSize to, AVPixelFormat output)
    {
        SwsContext* converter = sws_alloc_context();
        if (!converter)
            return nullptr;
        av_opt_set_int(converter, "srcw", from.width(), 0);
        av_opt_set_int(converter, "srch", from.height(), 0);
        av_opt_set_int(converter, "src_format", input, 0);
        av_opt_set_int(converter, "dstw", to.width(), 0);
        av_opt_set_int(converter, "dsth", to.height(), 0);
        av_opt_set_int(converter, "dst_format", output, 0);
        av_opt_set_int(converter, "sws_flags", from == to ? SWS_POINT : SWS_BILINEAR, 0);
        if (sws_init_context(converter, nullptr, nullptr) < 0) {
            sws_freeContext(converter);
            return nullptr;
        }
        // Full-range RGB in, BT.709 limited-range YUV out, as the stream is tagged.
        sws_setColorspaceDetails(converter, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                                 1 << 16, 1 << 16);
        return converter;
    }

    // An image one column or row larger than the video (an odd size) is cut, not scaled.
    static QSize convertedSize(QSize image, QSize video)
    {
        // For a 1920x1080 video, a 1921x1081 image is treated as 1920x1080, and the extra column
        // and row are never read. One of 1920x1082 keeps its size and is scaled.
        const QSize extra = image - video;
        return extra.width() >= 0 && extra.width() <= 1 && extra.height() >= 0 && extra.height() <= 1 ? video : image;
    }

    // Makes sure `bands` suits this image and returns false if a converter cannot be made.
    // Building them is costly, so images of the same format and size reuse what is there.
    bool prepareConverters(QImage const& image)
    {
        const AVPixelFormat input = pixelFormatOf(image.format());
        if (!bands.empty() && input == convertersInput && image.size() == convertersInputSize)
            return true;
        freeBands();
        const QSize videoSize(video->width, video->height);
        const QSize from = convertedSize(image.size(), videoSize);
        const int threads = settings.threads > 0 ? settings.threads : std::max(1, QThread::idealThreadCount());
        // Bands only where the rows map one to one; at least 64 rows each.
        const int count = from == videoSize ? std::clamp(videoSize.height() / 64, 1, std::min(threads, 8)) : 1;
        // 1080 rows with eight or more threads: 1080 / 64 is 16, limited to 8 bands; 135 rows each
        // are rounded down to 134. The first seven cover 938 rows and the last takes the remaining
        // 142, so no row is lost to the rounding.
        const int bandHeight = count > 1 ? (videoSize.height() / count) & ~1 : videoSize.height();
        for (int i = 0; i < count; ++i) {
            Band band;
            band.top = i * bandHeight;
            band.height = i + 1 < count ? bandHeight : videoSize.height() - band.top;
            band.sourceRows = count > 1 ? band.height : from.height();
            band.converter = count > 1 ? makeConverter(QSize(videoSize.width(), band.height), input, QSize(videoSize.width(), band.height), video->pix_fmt)
                                       : makeConverter(from, input, videoSize, video->pix_fmt);
            // No partial set may stay behind, as the next call would take it for a complete one.
            if (!band.converter) {
                freeBands();
                return false;
            }
            bands.push_back(band);
        }
        // Remembered only after every band was built; a failed attempt leaves the list empty and
        // is tried again.
        convertersInput = input;
        convertersInputSize = image.size();
        return true;
    }

    // Fills `videoFrame` from the image. prepareConverters() must have accepted this image, and
    // the frame must be writable.
    void convert(QImage const& image)
    {
        const auto stride = int(image.bytesPerLine());
        // Each converter sees its band as a whole picture starting at row 0, so the band's place
        // is expressed in the pointers alone. Colour planes have half the rows: a band from row
        // 134 starts at colour row 67. Bands write separate rows and so need no lock.
        auto convertBand = [&](Band const& band) {
            const uint8_t* source[1] = {image.constBits() + qsizetype(band.top) * stride};
            const int strides[1] = {stride};
            uint8_t* target[3] = {videoFrame->data[0] + qsizetype(band.top) * videoFrame->linesize[0],
                                  videoFrame->data[1] + qsizetype(band.top / 2) * videoFrame->linesize[1],
                                  videoFrame->data[2] + qsizetype(band.top / 2) * videoFrame->linesize[2]};
            sws_scale(band.converter, source, strides, 0, band.sourceRows, target, videoFrame->linesize);
        };
        // A single band is converted on this thread, without the cost of the pool. The parallel
        // call waits for all bands, so the image and the frame stay valid while they are used.
        if (bands.size() == 1)
            convertBand(bands.front());
        else
            QtConcurrent::blockingMap(bands, convertBand);
    }
};

// Both are defined below State, where its full type is known.
EncodeSession::EncodeSession() = default;
EncodeSession::~EncodeSession() = default;

// Opens in a fixed order: muxer, encoders, output, header, then for a real file the index place
// (MP4) and the warm-up. After an error the session holds what was opened so far, and State frees
// it. A second open() starts over with a new State.
EncodeError EncodeSession::open(EncodeSettings const& settings, QString const& path)
{
    quietLogs();
    state = std::make_unique<State>();
    State& s = *state;
    s.settings = settings;
    s.path = path;
    // Rounding down to even would turn a side of 1 into 0.
    if (settings.size.width() < 2 || settings.size.height() < 2)
        return failure(QMediaRecorder::FormatError, QStringLiteral("video size %1x%2 is too small").arg(settings.size.width()).arg(settings.size.height()));
    const QByteArray muxerName = settings.encoders.muxer.toLatin1();
    const QByteArray fileName = path.toLocal8Bit();
    int result = avformat_alloc_output_context2(&s.muxer, nullptr, muxerName.constData(), path.isEmpty() ? nullptr : fileName.constData());
    if (result < 0 || !s.muxer)
        return failure(QMediaRecorder::FormatError, QStringLiteral("no %1 muxer").arg(settings.encoders.muxer), result);
    s.packet = av_packet_alloc();
    if (!s.packet)
        return failure(QMediaRecorder::ResourceError, QStringLiteral("out of memory"));
    if (EncodeError error = s.openVideo())
        return error;
    if (settings.audio) {
        if (EncodeError error = s.openAudio())
            return error;
    }
    // The output is opened after the encoders, so an encoder that does not work leaves no empty
    // file and does not overwrite an existing one.
    if (path.isEmpty()) {
        constexpr int kBufferSize = 4096;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
        s.muxer->pb = avio_alloc_context(buffer, kBufferSize, 1, &s.memory, nullptr, &MemoryFile::write, &MemoryFile::seek);
        if (!s.muxer->pb) {
            // Without a context nobody else owns the buffer.
            av_free(buffer);
            return failure(QMediaRecorder::ResourceError, QStringLiteral("out of memory"));
        }
    } else {
        result = avio_open(&s.muxer->pb, fileName.constData(), AVIO_FLAG_WRITE);
        if (result < 0)
            return failure(QMediaRecorder::LocationNotWritable, QStringLiteral("cannot write %1").arg(path), result);
    }
    AVDictionary* options = nullptr;
    if (settings.encoders.muxer == QLatin1String("mp4")) {
        // Fragments instead of one index at the end: a file whose trailer was never written
        // (killed, crashed, out of memory) still plays up to its last fragment.
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        av_dict_set_int(&options, "frag_duration", kLongestUnwrittenMicros, 0);
    }
    // Each packet is passed on to the system at once instead of waiting in FFmpeg's buffer, so it
    // outlives a crash of this process.
    if (!path.isEmpty())
        s.muxer->flush_packets = 1;
    // Both streams have to exist by now. The muxer may change their time units here, which drain()
    // allows for.
    result = avformat_write_header(s.muxer, &options);
    av_dict_free(&options);
    if (result < 0)
        return failure(QMediaRecorder::FormatError, QStringLiteral("cannot write the %1 header").arg(settings.encoders.muxer), result);
    // A trailer is valid only after a header, so finish() does nothing until this is set.
    s.headerWritten = true;
    // The trial in memory needs neither an index on disk nor a warm-up.
    if (path.isEmpty())
        return {};
    // The index is created once the header has its final length, before the first fragment is
    // written.
    if (settings.encoders.muxer == QLatin1String("mp4")) {
        if (EncodeError error = s.reserveIndexPlace())
            return error;
        s.index = std::make_unique<mp4::FragmentIndex>(path);
    }
    return s.warmUpVideo();
    return {};
}

// Converts and encodes one picture. `slot` is its time in frames and has to rise from call to
// call; slots may be skipped, and the picture before then simply stays longer. The image is taken
// by value so that it can be replaced and released here.
EncodeError EncodeSession::writeVideo(QImage frame, qint64 slot)
{
    State& s = *state;
    // Kept for the error text, because a failed conversion leaves an image without a size.
    const QSize size = frame.size();
    if (pixelFormatOf(frame.format()) == AV_PIX_FMT_NONE)
        frame = frame.convertToFormat(QImage::Format_RGBA8888);
    if (frame.isNull() || !s.prepareConverters(frame))
        return failure(QMediaRecorder::ResourceError, QStringLiteral("cannot convert a %1x%2 frame").arg(size.width()).arg(size.height()));
    // The encoder may still be reading the last picture; in that case the frame gets a buffer of
    // its own before it is overwritten.
    const int writable = av_frame_make_writable(s.videoFrame);
    if (writable < 0)
        return failure(QMediaRecorder::ResourceError, QStringLiteral("video frame"), writable);
    s.convert(frame);
    // Lets go of the pixels before the slow part, so their memory need not be held during
    // encoding.
    frame = QImage();
    return encodeVideoFrame(slot);
}

// Encodes the picture in `videoFrame` again at a later slot, without converting anything. Before
// the first real picture the frame holds only the warm-up grey, so nothing is written then.
EncodeError EncodeSession::repeatLastVideo(qint64 slot)
{
    State& s = *state;
    if (s.videoFrames == 0)
        return {};
    // Made writable by a copy when the encoder still holds it: the picture stays as it was.
    const int writable = av_frame_make_writable(s.videoFrame);
    if (writable < 0)
        return failure(QMediaRecorder::ResourceError, QStringLiteral("video frame"), writable);
    return encodeVideoFrame(slot);
}

// The common end of writeVideo() and repeatLastVideo(): decides on a keyframe, encodes, and limits
// how much the muxer holds back.
EncodeError EncodeSession::encodeVideoFrame(qint64 slot)
{
    State& s = *state;
    s.videoFrame->pts = slot;
    // A keyframe at least every second of recorded time, also when frames were dropped (the
    // encoder counts frames): MP4 fragments and what survives an abrupt end follow keyframes.
    const bool key = std::exchange(s.nextFrameIsKey, false) || slot - s.lastKeySlot >= s.video->framerate.num;
    if (key) {
        s.lastKeySlot = slot;
        // The keyframe ends a fragment: what is whole in the file joins the index now, so the
        // finish has only the last second left to read.
        if (s.index)
            s.index->readNewFragments();
    }
    s.videoFrame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (EncodeError error = s.encode(s.video, s.videoStream, s.videoFrame))
        return error;
    ++s.videoFrames;
    // Matroska holds its current cluster in memory until the next keyframe: end it every half
    // second so an abrupt end loses no more than that.
    if ((s.muxer->oformat->flags & AVFMT_ALLOW_FLUSH) && !s.path.isEmpty() && s.settings.encoders.muxer != QLatin1String("mp4")
        && (slot - s.lastFlushSlot) * 1'000'000 >= kLongestUnwrittenMicros * s.video->framerate.num) {
        s.lastFlushSlot = slot;
        // A null packet asks the muxer to write out what it has gathered.
        const int flushed = av_write_frame(s.muxer, nullptr);
        if (flushed < 0)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("writing the file failed"), flushed);
    }
    return {};
}

// Takes interleaved stereo; `frames` counts pairs, so `samples` holds twice as many values. A
// session without sound, or an empty buffer, is accepted and ignored. Only whole encoder frames go
// on, the rest waits for the next call or for finish().
EncodeError EncodeSession::writeAudio(const qint16* samples, int frames)
{
    State& s = *state;
    if (!s.audio || frames <= 0)
        return {};
    uint8_t** converted = nullptr;
    int result = av_samples_alloc_array_and_samples(&converted, nullptr, 2, frames, s.audio->sample_fmt, 0);
    if (result < 0)
        return failure(QMediaRecorder::ResourceError, QStringLiteral("out of memory"), result);
    const uint8_t* input[1] = {reinterpret_cast<const uint8_t*>(samples)};
    // Input and output rates are equal, so `frames` is also enough room for the result.
    result = swr_convert(s.resampler, converted, frames, input, frames);
    if (result > 0)
        result = av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(converted), result);
    // The samples sit in one block that the first pointer refers to, and the pointer array is a
    // second one. Both are freed before the result is checked, so an error leaks nothing.
    av_freep(&converted[0]);
    av_freep(&converted);
    if (result < 0)
        return failure(QMediaRecorder::ResourceError, QStringLiteral("audio conversion failed"), result);
    s.audioSamplesIn += frames;
    return s.encodeQueuedAudio(false);
}

// Completes the file: encoders are emptied first, as their last packets must come before the
// trailer, then the file is closed, and only then is the MP4 index put in place. A second call, or
// one without a written header, does nothing and reports success.
EncodeError EncodeSession::finish()
{
    State& s = *state;
    if (!s.headerWritten || s.finished)
        return {};
    // Set before the work, so a finish that failed halfway is not run again on encoders that are
    // already flushed.
    s.finished = true;
    if (EncodeError error = s.encode(s.video, s.videoStream, nullptr))
        return error;
    if (s.audio) {
        // The short rest of the queue has to go in before the flush, after which the encoder takes
        // no more sound.
        if (EncodeError error = s.encodeQueuedAudio(true))
            return error;
        if (EncodeError error = s.encode(s.audio, s.audioStream, nullptr))
            return error;
    }
    int result = av_write_trailer(s.muxer);
    if (result < 0)
        return failure(QMediaRecorder::ResourceError, QStringLiteral("cannot finish the file"), result);
    // The memory output has no file to close; State frees it.
    if (s.muxer->pb->opaque != &s.memory) {
        avio_flush(s.muxer->pb);
        // The output remembers a failed write, so checking after the flush also reports a disk
        // that filled up earlier.
        result = s.muxer->pb->error;
        if (result >= 0)
            result = avio_closep(&s.muxer->pb);
        if (result < 0)
            return failure(QMediaRecorder::ResourceError, QStringLiteral("cannot close the file"), result);
    }
    // Without its full index (a full disk) the file stays fragmented, which plays too.
    if (s.index)
        s.index->finish();
    return {};
}

// Closes the file as it stands, without a trailer. finish() has to come first if one is wanted,
// since it needs the open output. After a successful finish() or for the memory output there is
// nothing to do.
void EncodeSession::close()
{
    if (!state || !state->muxer || !state->muxer->pb || state->muxer->pb->opaque == &state->memory
        || (state->muxer->oformat->flags & AVFMT_NOFILE))
        return;
    avio_closep(&state->muxer->pb);
}

// 0 before open(). A counted picture may still be inside the encoder until finish().
qint64 EncodeSession::videoFramesWritten() const
{
    return state ? state->videoFrames : 0;
}

// Counts sample pairs taken in, including those still queued for the encoder.
qint64 EncodeSession::audioFramesWritten() const
{
    return state ? state->audioSamplesIn : 0;
}

}
