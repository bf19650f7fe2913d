#pragma once

#include "record/recording_preview_gif.h"

#include <QImage>
#include <QMediaPlayer>
#include <QString>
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

// Plays a finished recording muted and offers a copy under another name, a looping GIF of a
// clip, and recording the same region again. Every saved file is reported through onSavedAs.
class RecordingPreviewWindow : public QWidget {
public:
    RecordingPreviewWindow(QString path, std::function<void()> onRerecord,
                           std::function<void(QString const&)> onSavedAs, QWidget* parent);
    ~RecordingPreviewWindow() override;

    static QString formatTime(qint64 ms);

    // What the window's controls do.
    void togglePlayback();
    void onStageClicked();
    void saveCopyAs();
    // Asks for the clip and the file, then exports.
    void exportGif();
    // Exports with the dialogs' answers given.
    void startGifExport(GifExportChoice const& choice);
    void rerecord();

    // The player (tests make it report what GStreamer would), the frame on show, the status line.
    QMediaPlayer& mediaPlayer() { return player; }
    QImage shownFrame() const { return currentFrame; }
    QString statusText() const;
    RecordingPreviewGif& gifExport() { return gif; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    void connectPlayer();
    void onVideoFrame(QVideoFrame const& frame);
    void onDurationChanged(qint64 duration);
    void onPositionChanged(qint64 position);
    void onSliderMoved(int value);
    void onPlaybackStateChanged(QMediaPlayer::PlaybackState state);
    void onPlayerError(QMediaPlayer::Error error, QString const& text);
    bool restartPlayback();
    void setStatus(QString const& text);
    void setProgressStatus(QString const& text);
    void holdStatus(QString const& text);
    void releaseStatus();
    void setExportControlsEnabled(bool enabled);

    QString videoPath;
    std::function<void()> onRerecord;
    std::function<void(QString const&)> onSavedAs;
    QMediaPlayer player;
    QVideoSink videoSink;
    // After the player: it goes first, while the player it returns to the user's place still exists.
    RecordingPreviewGif gif;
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

    // Keeps a message the user must read on the status line; progress lines wait until it ends.
    QTimer statusHoldTimer;
    QString pendingProgressStatus;
    // Playback restarts after an error so far; a few are allowed before the error is shown.
    int playbackRestarts = 0;
};
