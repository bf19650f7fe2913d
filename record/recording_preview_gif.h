#pragma once

#include "record/recording_preview_rules.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace GifExport {
class Encoder;
}

// Where a delivered frame lies in the stream, in microseconds (-1 when the player does not say): it
// tells whether the player dropped pictures.
struct GifFrameTime {
    qint64 startUs = -1;
    qint64 endUs = -1;
};

// What the GIF dialog and the save dialog chose.
struct GifExportChoice {
    double startSeconds = 0;
    double lengthSeconds = 0;
    int framesPerSecond = 10;
    int width = 640;
    QString path;
};

// The preview's GIF export: its muted player plays the clip in real time, one scaled frame per
// sampling interval is kept, and an encoder thread writes the file. One export at a time; the
// player is the preview's and is returned to where the user left it once the clip has played.
class RecordingPreviewGif : public QObject {
public:
    enum class Phase { Idle, Capturing, Encoding };

    struct Hooks {
        // A progress line; the owner may hold it back behind a message the user must read first.
        std::function<void(QString const&)> progress;
        // The export's last word: saved, failed, or too few frames.
        std::function<void(QString const&)> result;
        // An export began (true) or ended (false): the owner's controls follow.
        std::function<void(bool busy)> busyChanged;
        // The path of every GIF written.
        std::function<void(QString const&)> saved;
    };

    // Follows the player's position, state and status itself; frames come through sampleGifFrame.
    RecordingPreviewGif(QMediaPlayer& player, Hooks hooks);
    // Drops a capture still running (what it sampled is lost) and waits for a running encoder,
    // whose file is then complete; nothing is reported any more.
    ~RecordingPreviewGif() override;
    RecordingPreviewGif(RecordingPreviewGif const&) = delete;
    RecordingPreviewGif& operator=(RecordingPreviewGif const&) = delete;

    Phase phase() const { return currentPhase; }
    bool isBusy() const { return currentPhase != Phase::Idle; }
    // The clip of the running or last export, in player milliseconds, and its file.
    GifClip clip() const { return clipRange; }
    QString path() const { return targetPath; }
    // Frames kept so far by the running capture.
    qsizetype keptFrames() const { return frames.size(); }
    // Where the encoder looks for giflib (the application's candidates unless set).
    void setLibraryFiles(QStringList files) { libraryFiles = std::move(files); }

    // Plays the clip and samples it, frames at most `frameWidth` wide, for the GIF at `path`;
    // ignored while an export runs.
    void start(GifClip const& clip, int frameWidth, QString const& path);
    // Every frame the player delivers, at the player's position; kept when its slot is due.
    void sampleGifFrame(qint64 position, QImage const& frame, GifFrameTime streamTime = {});
    // Ends the capture now and encodes what it kept (too few frames end the export).
    void finishGifCapture();
    // Ends the capture without a file, e.g. on a player error.
    void abortGifCapture(QString const& text);

private:
    void enterPhase(Phase next);
    void onPosition(qint64 position);
    void onPlaybackState(QMediaPlayer::PlaybackState state);
    void onMediaStatus(QMediaPlayer::MediaStatus status);
    void onPlaybackEnded();
    void armWatchdog(qint64 fromMs);
    void playFrom(qint64 positionMs);
    void noteDelivery(GifFrameTime streamTime);
    void replay();
    void returnPlayer();
    void resumePlayer();
    void onGifEncoderFinished(GifExport::Encoder* finished);

    QMediaPlayer& player;
    Hooks hooks;
    Phase currentPhase = Phase::Idle;
    GifClip clipRange;
    QString targetPath;
    int width = 640;
    qint64 nextSampleMs = 0;
    QList<QImage> frames;
    QList<qint64> framePositions;
    // Whether the player fell behind during the capture (dropped pictures), judged against the last
    // frame delivered; and, when it did and slots stayed empty, how many the GIF holds, which the
    // result then says.
    bool fellBehind = false;
    GifFrameTime lastStreamTime;
    int framesSinceSeek = 0;
    GifSlots shortfall;
    GifExport::Encoder* encoder = nullptr;
    QStringList libraryFiles;

    // Where the user's playback was, and whether it ran, when the export began.
    qint64 resumePosition = 0;
    bool wasPlaying = false;
    // Ends a capture whose playback never reaches the clip end.
    QTimer watchdog;
    // Returns the player to resumePosition once the capture's own seeks and end of media are over.
    QTimer resumeTimer;
    // Plays the clip on from its next sample when the capture's playback stopped too soon.
    QTimer replayTimer;
    // Since when, and from where, the capture's playback runs: it cannot reach the media's end
    // sooner than in real time.
    QElapsedTimer playClock;
    qint64 playedFromMs = 0;
};
