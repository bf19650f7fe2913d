/*
 * Decides which container and codec combinations can be recorded here and which one is in use.
 * Rows of a fixed table go through a trial encode, and those that pass are cached for later calls;
 * the current choice and the availability check both read that cached list. A replacement probe
 * can stand in for the trial encodes, and installing one drops the list.
 */
#include "record/recording_format.h"

#include "record/ffmpeg_support.h"

#include "app/app_settings.h"

#include <QSettings>

#include <optional>

namespace {

std::function<QList<RecordingFormat>()>& probeOverride()
{
    static std::function<QList<RecordingFormat>()> probe;
    return probe;
}

std::optional<QList<RecordingFormat>>& cachedFormats()
{
    // No value means not probed yet; an empty list means probed with nothing usable, and is not
    // probed again.
    static std::optional<QList<RecordingFormat>> formats;
    return formats;
}

}

QList<RecordingFormat> recordingFormatTable()
{
    // The setting stores these ids, so renaming one sends users who chose it to the first
    // available row.
    return {
        {QStringLiteral("mp4-h264-aac"), QStringLiteral("MP4 · H.264 / AAC"), QStringLiteral("mp4"), QMediaFormat::MPEG4,
         QMediaFormat::VideoCodec::H264, QMediaFormat::AudioCodec::AAC},
        {QStringLiteral("mkv-h264-aac"), QStringLiteral("MKV · H.264 / AAC"), QStringLiteral("mkv"), QMediaFormat::Matroska,
         QMediaFormat::VideoCodec::H264, QMediaFormat::AudioCodec::AAC},
        {QStringLiteral("webm-vp9-opus"), QStringLiteral("WebM · VP9 / Opus"), QStringLiteral("webm"), QMediaFormat::WebM,
         QMediaFormat::VideoCodec::VP9, QMediaFormat::AudioCodec::Opus},
    };
}

QList<RecordingFormat> availableRecordingFormats()
{
    auto& cache = cachedFormats();
    if (!cache)
        cache = probeOverride() ? probeOverride()() : probeRecordingFormats();
    return *cache;
}

RecordingFormat currentRecordingFormat()
{
    const QList<RecordingFormat> rows = availableRecordingFormats();
    if (rows.isEmpty())
        return {};
    const QString id = openKaveloSettings()->value(QStringLiteral("recording/format"), QStringLiteral("mp4-h264-aac")).toString();
    for (RecordingFormat const& row : rows) {
        if (row.id == id)
            return row;
    }
    // With webm-vp9-opus stored but just the mp4 and mkv rows available, mp4 is returned; the
    // stored setting stays as it was.
    return rows.first();
}

bool isRecordingFormatAvailable(RecordingFormat const& format)
{
    // Returning here also spares an empty format the trial encodes that a first call to
    // availableRecordingFormats runs.
    if (format.isEmpty())
        return false;
    for (RecordingFormat const& row : availableRecordingFormats()) {
        if (row.id == format.id)
            return true;
    }
    return false;
}

RecordingEncoders recordingEncodersFor(RecordingFormat const& format, QStringList const& masked)
{
    return kv::ffmpeg::encodersFor(format, masked);
}

QList<RecordingFormat> probeRecordingFormats(QStringList const& maskedEncoders)
{
    QList<RecordingFormat> rows;
    for (RecordingFormat const& row : recordingFormatTable()) {
        if (kv::ffmpeg::trialEncode(recordingEncodersFor(row, maskedEncoders)))
            rows.append(row);
    }
    return rows;
}

void setRecordingFormatProbe(std::function<QList<RecordingFormat>()> probe)
{
    probeOverride() = std::move(probe);
    cachedFormats().reset();
}
