#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMediaPlayer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVideoSink>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QVideoFrame;
class RecordingVideoStage;

namespace GifExport {
class Encoder;
}

// What the GIF dialog and the save dialog chose.
struct GifExportChoice {
    double startSeconds = 0;
    double lengthSeconds = 0;
    int framesPerSecond = 10;
    int width = 640;
    QString path;
};

// Plays a finished recording muted and offers a copy under another name, a looping GIF of a
// clip, and recording the same region again. Every saved file is reported through onSavedAs.
class RecordingPreviewWindow : public QWidget {
public:
    RecordingPreviewWindow(QString path, std::function<void()> onRerecord,
                           std::function<void(QString const&)> onSavedAs, QWidget* parent);
    ~RecordingPreviewWindow() override;

    static QString formatTime(qint64 ms);

    void onVideoFrame(QVideoFrame const& frame);
    void onDurationChanged(qint64 duration);
    void onPositionChanged(qint64 position);
    void onSliderMoved(int value);
    void onPlaybackStateChanged(QMediaPlayer::PlaybackState state);
    void onPlayerError(QMediaPlayer::Error error, QString const& text);
    void togglePlayback();
    void onStageClicked();
    void saveCopyAs();
    void rerecord();

    // GIF export (recording_preview_gif.cpp).
    void exportGif();
    void startGifCapture(GifExportChoice const& choice);
    void sampleGifFrame(qint64 position, QImage const& frame);
    void finishGifCapture();
    void abortGifCapture(QString const& text);
    void onGifEncoderFinished(GifExport::Encoder* encoder);

    QString videoPath;
    std::function<void()> onRerecord;
    std::function<void(QString const&)> onSavedAs;
    QMediaPlayer player;
    QVideoSink videoSink;
    RecordingVideoStage* stage = nullptr;
    QLabel* positionLabel = nullptr;
    QLabel* durationLabel = nullptr;
    QLabel* statusLabel = nullptr;
    QToolButton* playButton = nullptr;
    QSlider* positionSlider = nullptr;
    QImage currentFrame;
    QPushButton* gifButton = nullptr;
    QPushButton* saveAsButton = nullptr;
    QPushButton* rerecordButton = nullptr;
    QPushButton* closeButton = nullptr;
    QToolButton* headerCloseButton = nullptr;

    GifExport::Encoder* gifEncoder = nullptr;
    QList<QImage> gifFrames;
    QList<qint64> gifFramePositions;
    QString gifPath;
    qint64 gifStartMs = 0;
    qint64 gifEndMs = 0;
    qint64 gifNextSampleMs = 0;
    qint64 gifIntervalMs = 100;
    qint64 gifResumePosition = 0;
    int gifWidth = 640;
    bool gifCapturing = false;
    bool gifFrameSeen = false;
    bool gifBusy = false;
    bool gifWasPlaying = false;
    // Ends a capture whose playback never reaches the clip end.
    QTimer gifWatchdog;
    // Returns the player to gifResumePosition once the capture's own seeks and end of media are over.
    QTimer gifResumeTimer;
    // Plays the clip on from its next sample when the capture's playback stopped too soon.
    QTimer gifReplayTimer;
    // Keeps a message the user must read on the status line; progress lines wait until it ends.
    QTimer statusHoldTimer;
    QString pendingProgressStatus;
    // Where the encoder looks for giflib; tests point it elsewhere.
    QStringList gifLibraryFiles;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    void connectPlayer();
    void onMediaStatusChanged(QMediaPlayer::MediaStatus status);
    bool restartPlayback();
    void setStatus(QString const& text);
    void setProgressStatus(QString const& text);
    void holdStatus(QString const& text);
    void releaseStatus();
    void setExportControlsEnabled(bool enabled);
    void returnAfterGifCapture();
    void resumeAfterGifCapture();
    void replayGifClip();
    void playGifClipFrom(qint64 positionMs);
    void onGifPlaybackEnded();

    // Since when, and from where, the capture's playback runs: it cannot reach the media's end
    // sooner than in real time.
    QElapsedTimer gifPlayClock;
    qint64 gifPlayedFromMs = 0;

    // Playback restarts after an error so far; a few are allowed before the error is shown.
    int playbackRestarts = 0;
};
