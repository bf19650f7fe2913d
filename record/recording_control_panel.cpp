/*
 * Builds the card that holds a recording's settings and run controls, and keeps it in step with
 * the settings store, the audio devices and the phase of the run. The constructor creates the
 * widgets, fills them from the store and then connects the handlers, so restoring a value does not
 * set off a handler. Later edits go to the store through writeSetting, device changes arrive
 * through populateMicrophones and refreshAudioControls, and the owner pushes the phase in through
 * showState. Button clicks travel the other way, out through the callbacks the owner assigns. The
 * getters at the end read the widgets themselves, so a run starts with what the panel holds at
 * that moment.
 */
#include "record/recording_control_panel.h"

#include "app/app_settings.h"
#include "app/kavelo_i18n.h"

#include <QAudioDevice>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The translation context passed with the texts of this panel; the Chinese literals in the code
// are the lookup sources, so editing one also changes its key.
constexpr char kContext[] = "Recording";

QString recordingText(char const* source)
{
    return KaveloI18n::tr(kContext, source);
}

// Opens the store anew for each write; the panel keeps no settings object between calls.
void writeSetting(QString const& key, QVariant const& value)
{
    const auto settings = openKaveloSettings();
    settings->setValue(key, value);
}

// Lower bounds in logical pixels, not fixed sizes: fitToTexts raises both when a translation needs
// more room.
constexpr int kPanelWidth = 326;
constexpr int kCaptionWidth = 62;

const QString kComboStyle = QStringLiteral(
    "QComboBox { background:#1b2739; color:#e6eefb; border:1px solid #33465f; border-radius:6px; padding:3px 7px; font-size:11px; }"
    "QComboBox:hover { border-color:#54749b; }"
    "QComboBox QAbstractItemView { background:#172235; color:#e6eefb; selection-background-color:#2563eb; border:1px solid #33465f; }");
const QString kCaptionStyle = QStringLiteral("color:#9fb2c9;font-size:11px;");
const QString kCheckStyle = QStringLiteral("QCheckBox { color:#dce9fb;font-size:11px;spacing:5px; }QCheckBox::indicator { width:13px;height:13px; }");
const QString kPercentStyle = QStringLiteral("color:#9fb2c9;font-size:10px;");
// Set on the stop button itself. Qt prefers a widget's own sheet to an inherited one, so this red
// wins over the card's #recRound rule although that selector is more specific.
const QString kStopStyle = QStringLiteral("QToolButton { background:rgba(239,68,68,0.20); }QToolButton:hover { background:rgba(239,68,68,0.34); }");

QString percentText(int value)
{
    return QStringLiteral("%1%").arg(value);
}

// Selects the entry whose data equals the wanted value. findData gives -1 when there is none, and
// the fallback index is used: a stored frame rate of 25 is not among 15, 24, 30 and 60, so
// fallback 1 selects 24.
void selectByData(QComboBox* box, QVariant const& wanted, int fallbackIndex)
{
    const int index = box->findData(wanted);
    box->setCurrentIndex(index >= 0 ? index : fallbackIndex);
}

}

// The #rec... selectors match object names set on the widgets, so renaming one in either place
// silently drops its style. The slider handle is 12 px plus a 1 px border on both sides, 14 in
// all; its margin of -5 px above and below brings that back to the groove's 4 px, which centres
// the handle on the groove.
QString recordingCardStyleSheet()
{
    return QStringLiteral(
        "QLabel { color:#eaf1fb; background:transparent; }"
        "QLabel#recStatus { font-size:13px; font-weight:600; letter-spacing:0.5px; }"
        "QLabel#recHint { color:#93a4bb; font-size:11px; }"
        "QLabel#recTime { color:#dce9fb; font-family:Consolas,'Cascadia Mono',monospace; font-size:15px; font-weight:600; letter-spacing:1px; }"
        "QLabel#recSizeValue { color:#9fb2c9; font-size:11px; }"
        "QToolButton { background:transparent; border:0; border-radius:9px; }"
        "QToolButton:hover { background:rgba(255,255,255,0.10); }"
        "QToolButton:pressed { background:rgba(255,255,255,0.18); }"
        "QToolButton:checked { background:#2563eb; }"
        "QToolButton:disabled { background:transparent; }"
        "QToolButton#recSegment { color:#c8d6e8; font-size:12px; padding:5px 9px 5px 7px; }"
        "QToolButton#recSegment:hover { background:rgba(255,255,255,0.08); }"
        "QToolButton#recSegment:checked { background:#2563eb; color:#ffffff; }"
        "QToolButton#recSegment:disabled { color:#67788e; }"
        "QToolButton#recRound { background:rgba(255,255,255,0.07); }"
        "QToolButton#recRound:hover { background:rgba(255,255,255,0.14); }"
        "QPushButton#recPrimary { background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #ef4457,stop:1 #c62b40); color:#ffffff; border:1px solid #f06a78; border-radius:9px; padding:7px 12px; font-size:12px; font-weight:600; }"
        "QPushButton#recPrimary:hover { background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 #fa5468,stop:1 #d33148); }"
        "QPushButton#recPrimary:disabled { background:#37222b; border-color:#4d2f3a; color:#8d7480; }"
        "QPushButton#recGhost { background:transparent; color:#b8c7da; border:1px solid rgba(255,255,255,0.16); border-radius:9px; padding:7px 12px; font-size:12px; }"
        "QPushButton#recGhost:hover { background:rgba(255,255,255,0.09); color:#eef4fd; }"
        "QPushButton#recGhost:disabled { color:#5f7085; border-color:rgba(255,255,255,0.07); }"
        "QSlider::groove:horizontal { height:4px; border-radius:2px; background:#31445e; }"
        "QSlider::sub-page:horizontal { height:4px; border-radius:2px; background:#3b82f6; }"
        "QSlider::handle:horizontal { width:12px; height:12px; margin:-5px 0; border-radius:6px; background:#ffffff; border:1px solid #93b4dd; }"
        "QFontComboBox { background:#1b2739; color:#e6eefb; border:1px solid #33465f; border-radius:7px; padding:3px 4px 3px 8px; font-size:11px; }");
}

// Asks Qt afresh on each call, so calling it again after a device change gives the new list. The
// list is empty when there is no input.
QList<MicrophoneDevice> systemMicrophones()
{
    QList<MicrophoneDevice> list;
    for (QAudioDevice const& device : QMediaDevices::audioInputs())
        list.append({device.description(), device.id()});
    return list;
}

bool systemHasDefaultAudioOutput()
{
    return !QMediaDevices::defaultAudioOutput().isNull();
}

// Draws the dot once per ratio so Qt can pick a pixmap that fits the screen instead of scaling
// one. For size 16 the pixmaps are 16, 24, 32 and 48 pixels wide.
QIcon recordDotIcon(QColor colour, int size)
{
    QIcon icon;
    for (double ratio : {1.0, 1.5, 2.0, 3.0}) {
        const int pixels = int(std::lround(size * ratio));
        QPixmap pixmap(pixels, pixels);
        // Must come before the painter is created: from then on the painter works in logical
        // units, and the same ellipse fits all four pixmaps.
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // A margin of 0.16 on both sides leaves 0.68 for the dot. At size 16 it starts at 2.56 and
        // is 10.88 wide.
        painter.drawEllipse(QRectF(0.16 * size, 0.16 * size, 0.68 * size, 0.68 * size));
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return icon;
}

// The order of the steps matters: the audio widgets must exist before populateMicrophones, values
// are restored before connectHandlers, and the widths are fitted once the rows are in place.
RecordingControlPanel::RecordingControlPanel(QWidget* parent, QList<RecordingFormatChoice> formats,
                                             bool defaultOutputExists, MicrophoneLister microphones)
    : RecordingUi::Card(parent)
    , microphones(std::move(microphones))
{
    setObjectName(QStringLiteral("screenRecordingPanel"));
    setStyleSheet(recordingCardStyleSheet());
    setFixedWidth(kPanelWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 19, 22, 20);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    statusDot = new RecordingUi::PulseDot(this);
    statusLabel = new QLabel(recordingText("准备录制"), this);
    statusLabel->setObjectName(QStringLiteral("recStatus"));
    timeLabel = new QLabel(QStringLiteral("00:00:00"), this);
    timeLabel->setObjectName(QStringLiteral("recTime"));
    header->addWidget(statusDot);
    header->addWidget(statusLabel);
    header->addStretch(1);
    header->addWidget(timeLabel);
    layout->addLayout(header);

    hintLabel = new QLabel(this);
    hintLabel->setObjectName(QStringLiteral("recHint"));
    hintLabel->setWordWrap(true);
    // Keeps one text line of height even while the hint is empty, so the rows below don't move up;
    // longer hints wrap and take more.
    hintLabel->setMinimumHeight(hintLabel->fontMetrics().lineSpacing() + 2);
    layout->addWidget(hintLabel);

    // The settings share one parent so that showState can disable them together.
    settingsGroup = new QWidget(this);
    auto* settingsLayout = new QVBoxLayout(settingsGroup);
    settingsLayout->setContentsMargins(0, 3, 0, 2);
    settingsLayout->setSpacing(5);

    const auto settings = openKaveloSettings();

    formatCombo = addPanelCombo();
    for (RecordingFormatChoice const& format : formats)
        formatCombo->addItem(format.label, format.id);
    if (formatCombo->count() > 0) {
        // A stored format that is not offered now falls back to the first entry. The stored id
        // stays as it was until the user picks another, since the handler is not connected yet.
        selectByData(formatCombo, settings->value(QStringLiteral("recording/format"), QStringLiteral("mp4-h264-aac")).toString(), 0);
    } else {
        // The placeholder carries no data, so selectedFormatId returns an empty string while it is
        // shown.
        formatCombo->addItem(recordingText("没有可用的视频编码器"));
        formatCombo->setEnabled(false);
    }
    addPanelRow(recordingText("格式"), formatCombo);

    frameRateCombo = addPanelCombo();
    for (int fps : {15, 24, 30, 60})
        frameRateCombo->addItem(recordingText("%1 FPS").arg(fps), fps);
    // Without a stored rate, or with one not in the list, this gives 24 FPS, the entry at index 1.
    selectByData(frameRateCombo, settings->value(QStringLiteral("recording/frameRate"), 24).toInt(), 1);
    addPanelRow(recordingText("帧率"), frameRateCombo);

    qualityCombo = addPanelCombo();
    qualityCombo->addItem(recordingText("标准 · 4 Mbps"), 4000000);
    qualityCombo->addItem(recordingText("均衡 · 8 Mbps"), 8000000);
    qualityCombo->addItem(recordingText("高画质 · 16 Mbps"), 16000000);
    // Index 1, 8 Mbps, is the fallback here too. The data is in bits per second, the label in
    // Mbps.
    selectByData(qualityCombo, settings->value(QStringLiteral("recording/videoBitRate"), 8000000).toInt(), 1);
    addPanelRow(recordingText("画质"), qualityCombo);

    systemAudioCheck = new QCheckBox(recordingText("系统声音"), settingsGroup);
    systemVolumeSlider = new QSlider(Qt::Horizontal, settingsGroup);
    // The range has to be set before the value: a new QSlider ends at 99 and would cut the default
    // of 100 down.
    systemVolumeSlider->setRange(0, 200);
    systemVolumeSlider->setValue(std::clamp(settings->value(QStringLiteral("recording/systemAudioVolume"), 100).toInt(), 0, 200));
    systemVolumeLabel = new QLabel(settingsGroup);
    systemAudioCheck->setChecked(defaultOutputExists
                                 && settings->value(QStringLiteral("recording/systemAudio"), defaultOutputExists).toBool());
    addAudioRow(systemAudioCheck, systemVolumeSlider, systemVolumeLabel);

    microphoneCheck = new QCheckBox(recordingText("麦克风"), settingsGroup);
    microphoneVolumeSlider = new QSlider(Qt::Horizontal, settingsGroup);
    microphoneVolumeSlider->setRange(0, 200);
    microphoneVolumeSlider->setValue(std::clamp(settings->value(QStringLiteral("recording/microphoneVolume"), 100).toInt(), 0, 200));
    microphoneVolumeLabel = new QLabel(settingsGroup);
    // "this->" is needed: the parameter of the same name hides the member and has already been
    // moved from. The lister is called right here, so the caller has to pass a callable one.
    const bool anyInput = !this->microphones().isEmpty();
    microphoneCheck->setChecked(anyInput && settings->value(QStringLiteral("recording/microphone"), false).toBool());
    addAudioRow(microphoneCheck, microphoneVolumeSlider, microphoneVolumeLabel);

    microphoneCombo = addPanelCombo();
    microphoneCombo->setMinimumWidth(0);
    microphoneCombo->setToolTip(recordingText("选择录制时使用的麦克风"));
    addPanelRow(recordingText("输入设备"), microphoneCombo);

    // Comes after the sliders, labels and both check boxes, because it ends in
    // refreshAudioControls, which uses them.
    populateMicrophones(settings->value(QStringLiteral("recording/microphoneDevice")).toByteArray());
    refreshAudioControls();
    layout->addWidget(settingsGroup);

    // Connected after the stored values are in place; otherwise the setChecked, setValue and
    // setCurrentIndex calls above would write them straight back.
    connectHandlers();

    systemAudioCheck->setEnabled(false);
    systemAudioCheck->setToolTip(recordingText("Linux 上暂不支持录制系统声音，可先录制麦克风。"));

    startRow = new QWidget(this);
    auto* startLayout = new QHBoxLayout(startRow);
    startLayout->setContentsMargins(0, 0, 0, 0);
    startLayout->setSpacing(7);
    startButton = new QPushButton(recordingText("开始录制"), startRow);
    startButton->setObjectName(QStringLiteral("recPrimary"));
    startButton->setIcon(recordDotIcon(Qt::white, 16));
    startButton->setIconSize(QSize(16, 16));
    startButton->setCursor(Qt::PointingHandCursor);
    startButton->setMinimumHeight(32);
    cancelButton = new QPushButton(recordingText("取消"), startRow);
    cancelButton->setObjectName(QStringLiteral("recGhost"));
    cancelButton->setCursor(Qt::PointingHandCursor);
    cancelButton->setMinimumHeight(32);
    startLayout->addWidget(startButton, 1);
    startLayout->addWidget(cancelButton, 0);
    layout->addWidget(startRow);

    controlRow = new QWidget(this);
    controlLayout = new QHBoxLayout(controlRow);
    controlLayout->setContentsMargins(0, 0, 0, 0);
    controlLayout->setSpacing(7);
    pauseButton = addRoundButton(15, recordingText("暂停 / 继续  Space"));
    stopButton = addRoundButton(16, recordingText("停止并保存"));
    stopButton->setStyleSheet(kStopStyle);
    // Buttons join the row in the order they are created, so this stretch pushes the discard
    // button to the far right, away from pause and stop.
    controlLayout->addStretch(1);
    discardButton = addRoundButton(10, recordingText("放弃本次录制（不保存）"));
    layout->addWidget(controlRow);

    // A clicked button would keep the keyboard focus and take Space for itself once hidden or
    // disabled; the window's keys must reach the window.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*> {startButton, cancelButton, pauseButton, stopButton, discardButton})
        button->setFocusPolicy(Qt::NoFocus);

    // Needs the finished rows: it measures the captions and the whole settings group.
    fitToTexts();

    // The lambdas capture the panel and look the callback up on each click, so the owner may
    // assign or replace callbacks after construction. An unassigned one makes the click do
    // nothing.
    auto call = [](std::function<void()> const& f) {
        if (f)
            f();
    };
    connect(startButton, &QPushButton::clicked, this, [this, call] { call(onStart); });
    connect(cancelButton, &QPushButton::clicked, this, [this, call] { call(onCancel); });
    connect(pauseButton, &QToolButton::clicked, this, [this, call] { call(onPause); });
    connect(stopButton, &QToolButton::clicked, this, [this, call] { call(onStop); });
    connect(discardButton, &QToolButton::clicked, this, [this, call] { call(onDiscard); });
}

// The device watcher has no parent, so it is deleted by hand. This body runs before the base class
// deletes the child widgets, so no device signal can reach a handler whose widgets are gone.
RecordingControlPanel::~RecordingControlPanel()
{
    delete mediaDevices;
}

QComboBox* RecordingControlPanel::addPanelCombo()
{
    auto* box = new QComboBox(settingsGroup);
    box->setMinimumHeight(27);
    box->setStyleSheet(kComboStyle);
    return box;
}

// Appends a row at the bottom of the settings group, so call order is display order. The caption
// is kept in captionLabels for fitToTexts to even out the widths.
void RecordingControlPanel::addPanelRow(QString const& caption, QWidget* widget)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* label = new QLabel(caption, settingsGroup);
    label->setStyleSheet(kCaptionStyle);
    captionLabels.append(label);
    row->addWidget(label);
    row->addWidget(widget, 1);
    static_cast<QVBoxLayout*>(settingsGroup->layout())->addLayout(row);
}

void RecordingControlPanel::addAudioRow(QCheckBox* check, QSlider* slider, QLabel* label)
{
    // One grid for both audio rows: the sliders start where the longer box text ends.
    if (!audioGrid) {
        // Created on the first call, which also fixes its place: below the rows added so far and
        // above the ones added later.
        audioGrid = new QGridLayout;
        audioGrid->setContentsMargins(0, 0, 0, 0);
        audioGrid->setHorizontalSpacing(7);
        audioGrid->setVerticalSpacing(5);
        audioGrid->setColumnStretch(1, 1);
        static_cast<QVBoxLayout*>(settingsGroup->layout())->addLayout(audioGrid);
    }
    check->setStyleSheet(kCheckStyle);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setStyleSheet(kPercentStyle);
    label->setMinimumWidth(34);
    // Each audio row adds three widgets, so the count gives the next free row: 0 / 3 = 0 for the
    // first, 3 / 3 = 1 for the second. It has to be read before the widgets are added, and a
    // fourth widget per row would break it.
    const int row = audioGrid->count() / 3;
    audioGrid->addWidget(check, row, 0);
    audioGrid->addWidget(slider, row, 1);
    audioGrid->addWidget(label, row, 2);
}

// Runs once, at the end of construction; text set later does not widen the panel again.
void RecordingControlPanel::fitToTexts()
{
    // Texts differ in length between languages: captions share the widest one's width, and the
    // panel grows past its usual width when the settings need it.
    ensurePolished();
    int captionWidth = kCaptionWidth;
    for (QLabel* label : std::as_const(captionLabels))
        captionWidth = std::max(captionWidth, label->sizeHint().width());
    // A second pass, because the widest caption is known only after the first has seen them all.
    for (QLabel* label : std::as_const(captionLabels))
        label->setFixedWidth(captionWidth);
    const QMargins margins = layout()->contentsMargins();
    // The layout's side margins are 22 + 22 = 44. A settings group that wants 300 gives 344, while
    // one that wants 250 gives 294 and the panel stays at 326.
    setFixedWidth(std::max(kPanelWidth, settingsGroup->sizeHint().width() + margins.left() + margins.right()));
}

// Needs controlRow and controlLayout to exist. The tooltip doubles as the accessible name, since
// the button shows an icon and no text.
QToolButton* RecordingControlPanel::addRoundButton(int glyph, QString const& tooltip)
{
    auto* button = new QToolButton(controlRow);
    button->setObjectName(QStringLiteral("recRound"));
    button->setIcon(makeRecordingIcon(glyph, 18, QColor(QStringLiteral("#c8d6e8")), Qt::white));
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(34, 32);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    controlLayout->addWidget(button);
    return button;
}

// Links edits to the store and device changes to the refresh methods. Changes made by the code
// itself are meant to stay out of the store, which is why those methods block signals around them.
void RecordingControlPanel::connectHandlers()
{
    connect(formatCombo, &QComboBox::currentIndexChanged, this,
            [this] { writeSetting(QStringLiteral("recording/format"), formatCombo->currentData().toString()); });
    connect(frameRateCombo, &QComboBox::currentIndexChanged, this,
            [this] { writeSetting(QStringLiteral("recording/frameRate"), frameRateCombo->currentData().toInt()); });
    connect(qualityCombo, &QComboBox::currentIndexChanged, this,
            [this] { writeSetting(QStringLiteral("recording/videoBitRate"), qualityCombo->currentData().toInt()); });
    connect(systemAudioCheck, &QCheckBox::toggled, this, [this](bool on) {
        writeSetting(QStringLiteral("recording/systemAudio"), on);
        refreshAudioControls();
    });
    // The refresh after the write is what enables or disables the volume slider and the device box
    // to match the tick.
    connect(microphoneCheck, &QCheckBox::toggled, this, [this](bool on) {
        writeSetting(QStringLiteral("recording/microphone"), on);
        refreshAudioControls();
    });
    // valueChanged also fires while the handle is dragged, so one drag can write many times.
    connect(systemVolumeSlider, &QSlider::valueChanged, this, [this](int v) {
        systemVolumeLabel->setText(percentText(v));
        writeSetting(QStringLiteral("recording/systemAudioVolume"), v);
    });
    connect(microphoneVolumeSlider, &QSlider::valueChanged, this, [this](int v) {
        microphoneVolumeLabel->setText(percentText(v));
        writeSetting(QStringLiteral("recording/microphoneVolume"), v);
    });
    // Reacts to the user's choice; while the list is rebuilt the box's signals are blocked.
    connect(microphoneCombo, &QComboBox::currentIndexChanged, this,
            [this] { writeSetting(QStringLiteral("recording/microphoneDevice"), microphoneCombo->currentData().toByteArray()); });
    mediaDevices = new QMediaDevices;
    // Passes the current device on as the preferred one, so plugging in another microphone does
    // not change the selection.
    connect(mediaDevices, &QMediaDevices::audioInputsChanged, this,
            [this] { populateMicrophones(microphoneCombo->currentData().toByteArray()); });
    connect(mediaDevices, &QMediaDevices::audioOutputsChanged, this, [this] { refreshAudioControls(); });
}

// Rebuilds the device list and selects preferredId, or the first device if that one is gone. Used
// at construction with the stored id and on device changes with the selected one.
void RecordingControlPanel::populateMicrophones(QByteArray const& preferredId)
{
    if (!microphoneCombo)
        return;
    // Holds until the method returns. Without it clear() would report a change to no entry and the
    // handler would store an empty device id.
    const QSignalBlocker blocker(microphoneCombo);
    microphoneCombo->clear();
    const QList<MicrophoneDevice> devices = microphones ? microphones() : QList<MicrophoneDevice>();
    for (MicrophoneDevice const& device : devices)
        microphoneCombo->addItem(device.description, device.id);
    if (!devices.isEmpty()) {
        selectByData(microphoneCombo, preferredId, 0);
        microphoneCombo->setEnabled(true);
        // Written by hand because the handler is blocked. When the preferred device was missing,
        // this stores the first device in its place.
        writeSetting(QStringLiteral("recording/microphoneDevice"), microphoneCombo->currentData().toByteArray());
    } else {
        // Nothing is stored in this case, so the saved device id outlives a panel opened with no
        // microphone attached.
        microphoneCombo->addItem(recordingText("未检测到麦克风"), QByteArray());
        microphoneCombo->setEnabled(false);
    }
    refreshAudioControls();
}

// Derives what can be used from the device list and the ticks, and can be called at any time after
// construction. It changes the boxes under signal blockers, so the toggled handlers that call it
// are not entered again and the stored choices stay untouched.
void RecordingControlPanel::refreshAudioControls()
{
    if (!systemAudioCheck || !microphoneCheck)
        return;
    // The placeholder is recognised by its text, so this literal must stay identical to the one
    // populateMicrophones inserts.
    const bool micAvailable = microphoneCombo && microphoneCombo->count() > 0
        && microphoneCombo->currentText() != recordingText("未检测到麦克风");
    {
        // Clears the tick without storing false, so "recording/systemAudio" keeps its value.
        const QSignalBlocker blocker(systemAudioCheck);
        systemAudioCheck->setChecked(false);
    }
    // The tick is dropped when the last microphone goes, but the stored wish is kept for the next
    // time the panel is built. A microphone that comes back does not set the tick again.
    if (!micAvailable && microphoneCheck->isChecked()) {
        const QSignalBlocker blocker(microphoneCheck);
        microphoneCheck->setChecked(false);
    }
    systemAudioCheck->setEnabled(false);
    systemAudioCheck->setText(recordingText("系统声音（暂不支持）"));
    systemAudioCheck->setToolTip(recordingText("Linux 上暂不支持录制系统声音，可先录制麦克风。"));
    microphoneCheck->setEnabled(micAvailable);
    microphoneCheck->setText(micAvailable ? recordingText("麦克风") : recordingText("麦克风（无设备）"));
    microphoneCheck->setToolTip(micAvailable ? recordingText("录制所选麦克风") : recordingText("未检测到活动的麦克风输入设备。"));
    systemVolumeSlider->setEnabled(systemAudioCheck->isChecked());
    microphoneVolumeSlider->setEnabled(microphoneCheck->isChecked());
    // Overrides the enabled state populateMicrophones has just set: the box can be used only with
    // a device present and the microphone ticked.
    if (microphoneCombo)
        microphoneCombo->setEnabled(micAvailable && microphoneCheck->isChecked());
    // Sets the percent texts at construction as well, when the sliders' handlers are not yet
    // connected.
    systemVolumeLabel->setText(percentText(systemVolumeSlider->value()));
    microphoneVolumeLabel->setText(percentText(microphoneVolumeSlider->value()));
}

// Recomputes the panel from the given state, so the owner can call it after any change without
// saying what changed; the paused icon is the one thing remembered between calls.
void RecordingControlPanel::showState(RecordingPanelState const& state)
{
    using RecordingWindowGeometry::Phase;
    const Phase phase = state.phase;
    const bool recorded = state.recorded;
    const bool starting = phase == Phase::Starting;
    const bool adjusting = phase == Phase::Adjusting;
    const bool stopping = phase == Phase::Stopping || phase == Phase::Finished;
    // recorded stays true while the run is being saved, so stopping has to be excluded before
    // pause and stop are enabled.
    const bool running = recorded && !stopping;
    // The exact opposite of the controlRow condition below, so one of the two rows is shown and
    // the other hidden. During Starting with no frame yet this row stays, with Start disabled and
    // Cancel still usable.
    startRow->setVisible(!recorded && !stopping);
    // Disabling the group leaves the children's own flags alone, so controls that
    // refreshAudioControls switched off stay off when the group is enabled again.
    settingsGroup->setEnabled(adjusting);
    controlRow->setVisible(recorded || stopping);
    const bool paused = phase == Phase::Paused;
    // The icon is drawn again only when the paused state flips. pausedIcon starts as false, which
    // matches glyph 15 set in the constructor.
    if (paused != pausedIcon || pauseButton->icon().isNull()) {
        pausedIcon = paused;
        pauseButton->setIcon(makeRecordingIcon(paused ? 14 : 15, 18, QColor(QStringLiteral("#c8d6e8")), Qt::white));
    }
    pauseButton->setEnabled(running);
    stopButton->setEnabled(running);
    discardButton->setEnabled(!stopping);
    cancelButton->setEnabled(!stopping);
    startButton->setEnabled(adjusting);
    statusDot->setActive(starting || recorded);
    timeLabel->setVisible(recorded || stopping);
    // Resets the clock for a new run but leaves it alone while saving, so the final time stays on
    // show.
    if (!starting && !recorded && !stopping)
        timeLabel->setText(QStringLiteral("00:00:00"));

    // The order decides: recorded is still true while stopping or paused, so those are tested
    // before the plain recording text.
    if (stopping)
        statusLabel->setText(recordingText("正在保存录像"));
    else if (starting)
        statusLabel->setText(recordingText("正在启动采集"));
    else if (paused)
        statusLabel->setText(recordingText("已暂停"));
    else if (recorded)
        statusLabel->setText(recordingText("录制中"));
    else
        statusLabel->setText(recordingText("准备录制"));

    // Replaces whatever setHint showed before. A region of 1280 by 720 appears as "1280 × 720",
    // and while saving the extension "mp4" appears as "MP4".
    if (adjusting)
        hintLabel->setText(recordingText("%1 × %2 · 拖动边框调整 · Enter 开始").arg(state.regionSize.width()).arg(state.regionSize.height()));
    else if (phase == Phase::Starting)
        hintLabel->setText(recordingText("正在连接屏幕画面，请稍候…"));
    else if (stopping)
        hintLabel->setText(recordingText("正在封装 %1，稍后自动打开回放。").arg(state.extension.toUpper()));
    else if (state.compatCapture)
        hintLabel->setText(recordingText("兼容采集模式；标注照样实时写进录像。"));
    else
        hintLabel->setText(recordingText("标注会直接写进录像；操作模式鼠标穿透。"));
}

void RecordingControlPanel::setElapsedText(QString const& text)
{
    timeLabel->setText(text);
}

// The text lasts until the next showState, which writes a hint for its own phase, so call this
// after it.
void RecordingControlPanel::setHint(QString const& text)
{
    hintLabel->setText(text);
}

QString RecordingControlPanel::selectedFormatId() const
{
    return formatCombo->currentData().toString();
}

// The offered rates lie within 15 to 60; the clamp matters for an entry without a number, which
// reads as 0 and becomes 15.
int RecordingControlPanel::selectedFrameRate() const
{
    return std::clamp(frameRateCombo->currentData().toInt(), 15, 60);
}

// The limits are wider than the offered 4 to 16 Mbps, so those pass unchanged; missing data would
// read as 0 and give 1,000,000.
int RecordingControlPanel::selectedVideoBitRate() const
{
    return std::clamp(qualityCombo->currentData().toInt(), 1000000, 32000000);
}

bool RecordingControlPanel::systemAudioTicked() const
{
    return systemAudioCheck->isChecked();
}

bool RecordingControlPanel::microphoneTicked() const
{
    return microphoneCheck->isChecked();
}

// Empty while the "no microphone" placeholder is shown. It returns the selected device even when
// the microphone is unticked, so read it together with microphoneTicked.
QByteArray RecordingControlPanel::microphoneDeviceId() const
{
    return microphoneCombo->currentData().toByteArray();
}

// A percentage from 0 to 200, returned whether or not the source is ticked; the same goes for
// microphoneVolume.
int RecordingControlPanel::systemVolume() const
{
    return systemVolumeSlider->value();
}

int RecordingControlPanel::microphoneVolume() const
{
    return microphoneVolumeSlider->value();
}
