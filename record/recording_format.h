#pragma once

#include <QList>
#include <QMediaFormat>
#include <QString>
#include <QStringList>

#include <functional>

// One way of writing a recording: container and codecs. A plain value, copied freely.
struct RecordingFormat {
    QString id;
    QString label;
    QString extension;
    QMediaFormat::FileFormat fileFormat = QMediaFormat::MPEG4;
    QMediaFormat::VideoCodec videoCodec = QMediaFormat::VideoCodec::H264;
    QMediaFormat::AudioCodec audioCodec = QMediaFormat::AudioCodec::AAC;

    bool isEmpty() const { return id.isEmpty(); }
    bool operator==(RecordingFormat const&) const = default;
};

// Every format Kavelo knows, in the order the format list shows them.
QList<RecordingFormat> recordingFormatTable();

// The rows of the table that FFmpeg can really write here, in table order; may be empty.
// Probed once and cached.
QList<RecordingFormat> availableRecordingFormats();

// The row that "recording/format" chooses among the available ones; the first available row
// when the setting names none of them; the empty record when nothing is available.
RecordingFormat currentRecordingFormat();

// True when `format` is among the available rows (same id).
bool isRecordingFormatAvailable(RecordingFormat const& format);

// The FFmpeg encoders a format is written with; empty names when this FFmpeg lacks one.
// `masked` encoder names count as missing (tests use it to take an encoder away).
struct RecordingEncoders {
    QString muxer;
    QString videoEncoder;
    QString audioEncoder;
};
RecordingEncoders recordingEncodersFor(RecordingFormat const& format, QStringList const& masked = {});

// The real probe: a row is kept when its muxer exists, its encoders are found and a trial
// encode at a tiny size writes a header. Not cached.
QList<RecordingFormat> probeRecordingFormats(QStringList const& maskedEncoders = {});

// Replaces the probe behind availableRecordingFormats (tests); an empty function restores
// the real one. Either way the cache is dropped.
void setRecordingFormatProbe(std::function<QList<RecordingFormat>()> probe);
