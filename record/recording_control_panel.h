#pragma once

#include "record/recording_ui.h"
#include "record/recording_window_geometry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMediaDevices;
class QPushButton;
class QSlider;
class QToolButton;

// One row of the format box: the label shown and the id stored in "recording/format".
struct RecordingFormatChoice {
    QString id;
    QString label;
};

struct MicrophoneDevice {
    QString description;
    QByteArray id;
};
using MicrophoneLister = std::function<QList<MicrophoneDevice>()>;
// The system's audio inputs in its own order.
QList<MicrophoneDevice> systemMicrophones();
bool systemHasDefaultAudioOutput();

// What the panel shows for one moment of the run.
struct RecordingPanelState {
    RecordingWindowGeometry::Phase phase = RecordingWindowGeometry::Phase::Adjusting;
    // Frames were encoded (the run stays "recorded" while paused and stopping).
    bool recorded = false;
    QSize regionSize;
    QString extension;
    bool compatCapture = false;
};

// A transparent square icon with one filled dot, at ratios 1, 1.5, 2 and 3.
QIcon recordDotIcon(QColor colour, int size);

// The panel of the recording window: status, settings read once and written on every change,
// Start/Cancel before the run, pause/stop/discard during it.
class RecordingControlPanel : public RecordingUi::Card {
public:
    RecordingControlPanel(QWidget* parent, QList<RecordingFormatChoice> formats, bool defaultOutputExists,
                          MicrophoneLister microphones = systemMicrophones);
    ~RecordingControlPanel() override;

    std::function<void()> onStart;
    std::function<void()> onCancel;
    std::function<void()> onPause;
    std::function<void()> onStop;
    std::function<void()> onDiscard;

    void showState(RecordingPanelState const& state);
    void setElapsedText(QString const& text);
    void setHint(QString const& text);
    void populateMicrophones(QByteArray const& preferredId);
    void refreshAudioControls();

    // What Start and the first frame read.
    QString selectedFormatId() const;
    int selectedFrameRate() const;
    int selectedVideoBitRate() const;
    bool systemAudioTicked() const;
    bool microphoneTicked() const;
    QByteArray microphoneDeviceId() const;
    int systemVolume() const;
    int microphoneVolume() const;

    RecordingUi::PulseDot* statusDot = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* timeLabel = nullptr;
    QLabel* hintLabel = nullptr;
    QWidget* settingsGroup = nullptr;
    QComboBox* formatCombo = nullptr;
    QComboBox* frameRateCombo = nullptr;
    QComboBox* qualityCombo = nullptr;
    QCheckBox* systemAudioCheck = nullptr;
    QSlider* systemVolumeSlider = nullptr;
    QLabel* systemVolumeLabel = nullptr;
    QCheckBox* microphoneCheck = nullptr;
    QSlider* microphoneVolumeSlider = nullptr;
    QLabel* microphoneVolumeLabel = nullptr;
    QComboBox* microphoneCombo = nullptr;
    QWidget* startRow = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* cancelButton = nullptr;
    QWidget* controlRow = nullptr;
    QToolButton* pauseButton = nullptr;
    QToolButton* stopButton = nullptr;
    QToolButton* discardButton = nullptr;

private:
    QComboBox* addPanelCombo();
    void addPanelRow(QString const& caption, QWidget* widget);
    void addAudioRow(QCheckBox* check, QSlider* slider, QLabel* label);
    void fitToTexts();
    QToolButton* addRoundButton(int glyph, QString const& tooltip);
    void connectHandlers();

    MicrophoneLister microphones;
    QMediaDevices* mediaDevices = nullptr;
    QHBoxLayout* controlLayout = nullptr;
    QGridLayout* audioGrid = nullptr;
    QList<QLabel*> captionLabels;
    bool pausedIcon = false;
};

// The style sheet shared by the panel and the annotation bar.
QString recordingCardStyleSheet();
