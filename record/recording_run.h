#pragma once

#include "record/microphone_capture.h"
#include "record/recording_format.h"
#include "record/recording_window_geometry.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMediaRecorder>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTimer>

#include <functional>

class FrameRecorder;
class ScreenStream;

// One recording from Start to its end: the screen stream (or timed screen grabs when the stream
// gives nothing), the crop and the annotation overlay composed onto each frame, the recorder, the
// audio pump, and the stop: one path from the stop request to the recorder's end to the finish
// decision, made once.
class RecordingRun : public QObject {
public:
    using Phase = RecordingWindowGeometry::Phase;

    // The audio the user chose; read at Start, at each resume and (the gains) at each pump tick.
    struct AudioChoice {
        bool systemAudio = false;
        bool microphone = false;
        QByteArray microphoneId;
        double systemGain = 0;
        double microphoneGain = 0;
    };
    struct Settings {
        RecordingFormat format;
        int frameRate = 24;
        int videoBitRate = 8000000;
    };
    // What the run asks of the window that shows it.
    struct Hooks {
        // True for a grab that shows something of ours: the picture holds still instead.
        std::function<bool(QImage const& image, QRect const& logicalArea)> holdsPicture;
        // A new picture of the region (RGB32): taken for the recording (then also lastPicture()),
        // or read from beneath the window before Start and while paused.
        std::function<void(QImage const& picture)> picture;
        std::function<AudioChoice()> audio;
        // The phase or the capture mode changed.
        std::function<void()> changed;
        // Once, at the end. `ok`: a finished, playable recording at `path`.
        std::function<void(bool ok, QString const& path, QString const& message)> finished;
        // The microphone stopped delivering for good; the run goes on without sound.
        std::function<void()> audioSourceLost;
    };

    RecordingRun(QObject* parent, Hooks hooks);
    ~RecordingRun() override;

    Phase phase() const { return current; }
    // True from the first encoded frame on, also while paused and while stopping.
    bool hasRecorded() const { return encoding; }
    // True after the screen stream gave nothing and timed screen grabs took over.
    bool usesScreenGrabs() const { return screenGrabs; }
    qint64 recordedMicros() const;
    // The latest crop of the screen, RGB32.
    QImage const& lastPicture() const { return lastFrame; }

    // The logical `region` of `screen` that pictures read from beneath the window show before Start.
    void setArea(QScreen* screen, QRect region);
    // Starts capturing the logical `region` of `screen` into a free name like `outputPath`.
    void start(QScreen* screen, QRect region, QString const& outputPath, Settings const& settings);
    void togglePause();
    // Ends the run; a discard deletes the file. Before Start it just ends.
    void stop(bool discard);
    // Ends the run with `message` as its error; what was recorded is kept when it plays.
    void fail(QString const& message);
    // The annotations drawn over the region (premultiplied, the region's size), or null for none.
    void setOverlay(QImage const& overlay);
    bool hasOverlay() const { return !overlay.isNull(); }
    // Reads the region as it lies beneath `window` (ours, laid over it) from the next picture on,
    // also before Start and while paused (pictures then go only to the window); 0 reads it as the
    // screen shows it, and only to record. False when pictures cannot leave the window out (timed
    // screen grabs, no way on this server).
    bool readBeneath(quintptr window);

private:
    void setPhase(Phase next);
    // The recorded time goes on (at the first frame, and at a resume).
    void startSegment();
    bool capturing() const;
    void onVideoFrame(QImage const& image, QRect const& logicalArea);
    void acceptCapturedImage(QImage const& image, QRect const& logicalArea);
    void startEncoder(QSize evenSize);
    // Sends the newest picture when the recorder can take it and its slot is due, or repeats the
    // last one to an idle recorder.
    void pushVideoFrame();
    void composeFrame();
    // Audio goes to the recorder while recording, and at a pause or stop until the recorder is told
    // to pause or end.
    bool takesAudio() const;
    // One pump tick; a flush writes up to the recorded time at once. True when a buffer went out.
    bool pumpAudio(bool flush = false);
    // At a pause or stop: what the microphone has delivered goes in before it closes.
    void flushAudio();
    void sendPendingAudioBuffer();
    // At a pause or stop: sends what has arrived; true once the audio reaches the recorded end (or
    // the input is lost).
    bool lateAudioArrived();
    // How long a pause or a stop waits at most for the input's late audio: longer for an input that
    // delivers seldom.
    int lateAudioWaitMs() const;
    // Once the late audio is in (or at the bound): the pause's or the stop's second half.
    void endLateAudioWait();
    // The pause's second half: the rest up to the pause is silence, the input closes, the recorder pauses.
    void pauseRecorder();
    // The stop's second half: the recorder ends (or discards) its file.
    void endRecorder();
    void closeAudio();
    bool startAudio(QString const& failureText);
    void switchToScreenGrabs();
    void grabScreen();
    void onScreenStreamError(QString const& text);
    void onRecorderError(QString const& text);
    void onRecorderStateChanged(QMediaRecorder::RecorderState state);
    void finish();

    Hooks hooks;
    Phase current = Phase::Adjusting;
    QPointer<QScreen> screen;
    QRect region;
    QString outputPath;
    QString errorMessage;
    Settings settings;
    bool discarding = false;
    bool encoding = false;
    bool screenGrabs = false;
    bool frameReceived = false;
    // The window the pictures are read from beneath, 0 for none.
    quintptr beneathWindow = 0;

    ScreenStream* screenStream = nullptr;
    FrameRecorder* recorder = nullptr;
    MicrophoneCapture microphone;
    bool audioEnabled = false;

    QSize encodeSize;
    QImage lastFrame;
    QImage overlay;
    QImage scaledOverlay;
    QImage composedFrame;
    // The composed frame is out of date (a new crop or overlay).
    bool frameDirty = true;
    // A picture (a crop, or the overlay drawn anew) has not gone to the recorder yet.
    bool pictureWaiting = false;
    // The recorded time at which the newest picture was taken.
    qint64 pictureMicros = 0;
    QByteArray pendingAudioBuffer;
    // Where the pending buffer starts on the recorded time line, in 48 kHz frames.
    qint64 pendingAudioFrame = 0;

    QElapsedTimer segmentClock;
    qint64 accumulatedMicros = 0;
    qint64 framesSent = 0;
    // The next frame's place on the frame grid of the recorded time.
    qint64 nextFrameSlot = 0;
    // The end of the audio sent, and where the microphone opened, in 48 kHz frames of recorded time.
    qint64 audioFramesSent = 0;
    qint64 microphoneOriginFrame = 0;
    QElapsedTimer microphoneOpened;

    QTimer frameTimer;
    QTimer grabTimer;
    QTimer streamSilenceTimer;
    QTimer firstFrameTimer;
    QTimer audioPumpTimer;
    // Runs while a pause or a stop waits for the input's late audio, and bounds that wait.
    QTimer lateAudioTimer;
    QTimer stopGiveUpTimer;
};
