/*
 * Three independent helpers for checking recordings, sharing no state: each file reader opens the
 * path itself and closes it before returning. The probe reads stream headers and then walks all
 * packets for their times, without decoding them. The decoder turns the audio track into mono
 * floats, and these, with the sample rate it reports, are what the frequency search takes.
 */
#include "support/media_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>

namespace {

// FFmpeg's name lookups return null for values they don't know, which becomes a null QString here.
QString text(const char* value)
{
    return value ? QString::fromLatin1(value) : QString();
}

// Packets arrive in decoding order, so with B-frames the times may read 0, 100000, 33333, 66667
// until sorted. With a first start of 20000 and a last end of 1020000, the duration is 1.0 s. A
// stream without packets keeps 0.
void finishTimes(MediaStreamInfo& stream, qint64 lastEndMicros)
{
    std::sort(stream.timesMicros.begin(), stream.timesMicros.end());
    if (!stream.timesMicros.isEmpty())
        stream.durationSeconds = double(lastEndMicros - stream.timesMicros.first()) / 1e6;
}

}

MediaInfo probeMediaFile(QString const& path)
{
    MediaInfo info;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return info;
    // A failed open frees the context itself, but from here on every return has to close it.
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return info;
    }
    info.opened = true;
    info.container = text(format->iformat->name);
    // The start time is in units of AV_TIME_BASE, so 1400000 gives 1.4 s; an unknown one leaves 0.
    if (format->start_time != AV_NOPTS_VALUE)
        info.startSeconds = double(format->start_time) / AV_TIME_BASE;
    // A missing stream gives a negative index, which no packet's stream_index equals in the loop
    // below.
    const int videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (videoIndex >= 0) {
        const AVCodecParameters* p = format->streams[videoIndex]->codecpar;
        info.video.present = true;
        info.video.codec = text(avcodec_get_name(p->codec_id));
        info.video.size = QSize(p->width, p->height);
        info.video.pixelFormat = text(av_get_pix_fmt_name(AVPixelFormat(p->format)));
        info.video.colorPrimaries = text(av_color_primaries_name(p->color_primaries));
        info.video.colorTransfer = text(av_color_transfer_name(p->color_trc));
        info.video.colorSpace = text(av_color_space_name(p->color_space));
        info.video.colorRange = text(av_color_range_name(p->color_range));
    }
    if (audioIndex >= 0) {
        const AVCodecParameters* p = format->streams[audioIndex]->codecpar;
        info.audio.present = true;
        info.audio.codec = text(avcodec_get_name(p->codec_id));
        info.audio.sampleRate = p->sample_rate;
        info.audio.channels = p->ch_layout.nb_channels;
    }
    qint64 videoEnd = 0;
    qint64 audioEnd = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVRational base = format->streams[packet->stream_index]->time_base;
        const qint64 start = av_rescale_q(packet->pts, base, AVRational {1, 1000000});
        // The sum is rescaled, not two rounded parts: at a time base of 1/90000, pts 3000 and
        // duration 3000 end at 66667, where 33333 + 33333 would lose a microsecond.
        const qint64 end = av_rescale_q(packet->pts + packet->duration, base, AVRational {1, 1000000});
        if (packet->stream_index == videoIndex) {
            ++info.video.packets;
            info.video.timesMicros.append(start);
            // The packet read last need not be the one that ends last.
            videoEnd = std::max(videoEnd, end);
        } else if (packet->stream_index == audioIndex) {
            ++info.audio.packets;
            info.audio.timesMicros.append(start);
            audioEnd = std::max(audioEnd, end);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    finishTimes(info.video, videoEnd);
    finishTimes(info.audio, audioEnd);
    avformat_close_input(&format);
    return info;
}

// On failure the result is empty and neither output is written, so callers should initialise both.
// `sampleRate` must not be null; `startMicros` is written only when a first frame arrives.
QVector<float> decodeAudioTrack(QString const& path, int* sampleRate, qint64* startMicros)
{
    QVector<float> mono;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.toLocal8Bit().constData(), nullptr, nullptr) < 0)
        return mono;
    avformat_find_stream_info(format, nullptr);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    AVCodecContext* decoder = index >= 0 && codec ? avcodec_alloc_context3(codec) : nullptr;
    const AVRational timeBase = index >= 0 ? format->streams[index]->time_base : AVRational {1, 1};
    // The decoder needs the packets' time unit to correct timestamps when it skips priming
    // samples.
    if (decoder)
        decoder->pkt_timebase = timeBase;
    if (!decoder || avcodec_parameters_to_context(decoder, format->streams[index]->codecpar) < 0
        || avcodec_open2(decoder, codec, nullptr) < 0) {
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        return mono;
    }
    *sampleRate = decoder->sample_rate;
    SwrContext* converter = nullptr;
    AVChannelLayout monoLayout = AV_CHANNEL_LAYOUT_MONO;
    // The rate is the same on both sides, so only the sample format and the channel count change.
    swr_alloc_set_opts2(&converter, &monoLayout, AV_SAMPLE_FMT_FLT, decoder->sample_rate, &decoder->ch_layout,
                        decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
    swr_init(converter);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // One packet can yield no frame or several, so this takes frames until the decoder wants more
    // input or has ended.
    auto receive = [&] {
        while (avcodec_receive_frame(decoder, frame) >= 0) {
            if (startMicros && mono.isEmpty())
                *startMicros = av_rescale_q(frame->best_effort_timestamp, timeBase, AVRational {1, 1000000});
            const qsizetype at = mono.size();
            mono.resize(at + frame->nb_samples);
            // Taken after the resize, which may move the buffer.
            auto* out = reinterpret_cast<uint8_t*>(mono.data() + at);
            const int got = swr_convert(converter, &out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                                        frame->nb_samples);
            // Keeps only what was converted: with 1024 samples before and an error code in `got`,
            // the size returns to 1024.
            mono.resize(at + std::max(0, got));
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
            receive();
        av_packet_unref(packet);
    }
    // A null packet starts draining; without it the frames still held in the decoder would be
    // lost.
    avcodec_send_packet(decoder, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&converter);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return mono;
}

double dominantFrequency(QVector<float> const& samples, int sampleRate)
{
    if (samples.isEmpty() || sampleRate <= 0)
        return 0.0;
    // Half a second from the middle, Goertzel in 2 Hz steps: cheap and exact enough for a tone.
    const qsizetype length = std::min<qsizetype>(samples.size(), sampleRate / 2);
    // At 48000 Hz, 96000 samples give a length of 24000 starting at 36000; a shorter recording is
    // used whole, from 0.
    const qsizetype from = (samples.size() - length) / 2;
    double best = 0.0;
    // Below any real power, so the first step always wins at first: pure silence returns 50, not
    // 0.
    double bestPower = -1.0;
    for (int f = 50; f <= 4000; f += 2) {
        const double coefficient = 2.0 * std::cos(2.0 * M_PI * f / sampleRate);
        double s1 = 0.0;
        double s2 = 0.0;
        for (qsizetype i = from; i < from + length; ++i) {
            const double s0 = samples[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // The squared magnitude at f, from the last two states alone. It is only compared across
        // equal lengths, so it needs no scaling.
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}
