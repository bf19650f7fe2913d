/*
 * Plays a finished recording through one QMediaPlayer and lets the user copy it, export a clip as
 * GIF or record again. Each frame from the sink becomes an image that the stage shows and the GIF
 * capture samples, while the player's other signals move the slider, the labels and the play icon.
 * The capture works on that same player, so while it is busy the controls are disabled, a stage
 * click does nothing and closing is refused. Widgets must exist before signals are connected, and
 * signals before the source is set; the destructor cuts the signals before it stops the player.
 */
#include "record/recording_preview_window.h"

#include "annotate/png_file.h"
#include "app/kavelo_i18n.h"
#include "record/gif_export_dialog.h"
#include "record/recording_preview_rules.h"
#include "record/recording_ui.h"
#include "record/recording_video_stage.h"
#include "record/video_frame_image.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QAudioDevice>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoFrame>

#include <algorithm>
#include <limits>

namespace {

QString previewText(char const* source)
{
    return KaveloI18n::tr("RecordingPreview", source);
}

// The slider counts in int while the player reports qint64 milliseconds. The limit is 2147483647
// ms, about 24.8 days; larger values are clamped to it before the cast, which could otherwise turn
// them negative.
constexpr qint64 kIntMax = std::numeric_limits<int>::max();

// The # selectors match the object names set in the constructor, buildLayout and ghostButton. A
// name changed on one side alone loses its style without any error.
const char kStyleSheet[] =
    "QWidget#recordingPreview { background:#0b1220; }"
    "QLabel { color:#e6eefb; }"
    "QLabel#previewTitle { font-size:13px; font-weight:600; }"
    "QLabel#previewChip { color:#9fb2c9; background:rgba(255,255,255,0.06); border:1px solid rgba(255,255,255,0.10); "
    "border-radius:9px; padding:3px 9px; font-size:11px; }"
    "QLabel#previewStatus { color:#7f91a8; font-size:11px; }"
    "QLabel#previewTime { color:#b9c9dd; font-family:Consolas,'Cascadia Mono',monospace; font-size:12px; }"
    "QToolButton { background:transparent; border:0; border-radius:9px; }"
    "QToolButton:hover { background:rgba(255,255,255,0.10); }"
    "QPushButton#previewGhost { background:transparent; color:#bccbdf; border:1px solid rgba(255,255,255,0.16); "
    "border-radius:9px; padding:7px 12px; font-size:12px; }"
    "QPushButton#previewGhost:hover { background:rgba(255,255,255,0.09); color:#f2f7ff; }"
    "QPushButton#previewPrimary { background:#2563eb; color:#ffffff; border:1px solid #4f8bf5; border-radius:9px; "
    "padding:7px 12px; font-size:12px; font-weight:600; }"
    "QPushButton#previewPrimary:hover { background:#3b7bf0; }"
    "QSlider::groove:horizontal { height:4px; border-radius:2px; background:#25344a; }"
    "QSlider::sub-page:horizontal { height:4px; border-radius:2px; background:#3b82f6; }"
    "QSlider::handle:horizontal { width:12px; height:12px; margin:-5px 0; border-radius:6px; background:#ffffff; "
    "border:1px solid #93b4dd; }";

// A refusal stays readable this long before the export's progress takes the status line again.
constexpr int kStatusHoldMs = 2500;

// GStreamer sometimes stops a pipeline at its start under load ("Internal data stream error."):
// a fresh start plays.
constexpr int kMaxPlaybackRestarts = 3;

constexpr int kPauseGlyph = 15;
constexpr int kPlayGlyph = 14;
constexpr int kCloseGlyph = 10;

// Errors without a case of their own, a network error among them, share the general text.
QString playerErrorText(QMediaPlayer::Error error)
{
    switch (error) {
    case QMediaPlayer::FormatError:
        return previewText("录像的格式无法播放。");
    case QMediaPlayer::AccessDeniedError:
        return previewText("没有读取录像文件的权限。");
    case QMediaPlayer::ResourceError:
        return previewText("播放器无法读取或解码录像，播放中断了。");
    default:
        return previewText("播放器意外停止了。");
    }
}

// The parent owns the button. The object name is what gives it the previewGhost look from the
// window's style sheet.
QPushButton* ghostButton(QString const& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QStringLiteral("previewGhost"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}

// The gif member takes the player by reference and four callbacks in a fixed order: progress text,
// final status, busy state and saved path. They reach the labels, buttons and hold timer, which do
// not exist yet when gif is constructed, so none of them may be called before buildLayout has run.
RecordingPreviewWindow::RecordingPreviewWindow(QString path, std::function<void()> onRerecord,
                                               std::function<void(QString const&)> onSavedAs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
    , videoPath(std::move(path))
    , onRerecord(std::move(onRerecord))
    , onSavedAs(std::move(onSavedAs))
    , gif(player, {[this](QString const& text) { setProgressStatus(text); }, [this](QString const& text) { setStatus(text); },
                   [this](bool busy) { setExportControlsEnabled(!busy); },
                   [this](QString const& saved) {
                       // Written with this-> because the constructor's parameter of the same name
                       // hides the member, and that parameter has already been moved from.
                       if (this->onSavedAs)
                           this->onSavedAs(saved);
                   }})
{
    // An accepted close also deletes the window, so it has to live on the heap and nobody may keep
    // using a pointer to it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(previewText("Kavelo · 录像回放"));
    resize(900, 580);
    setMinimumSize(660, 440);
    setObjectName(QStringLiteral("recordingPreview"));
    setStyleSheet(QString::fromUtf8(kStyleSheet));
    statusHoldTimer.setSingleShot(true);
    statusHoldTimer.setInterval(kStatusHoldMs);
    connect(&statusHoldTimer, &QTimer::timeout, this, &RecordingPreviewWindow::releaseStatus);

    buildLayout();

    // The preview plays muted, so it gets no audio output at all: GStreamer's sound sink needs a
    // sound server even when muted, and one that went away (its device still listed for a while)
    // failed the whole pipeline, restarts included.
    player.setVideoSink(&videoSink);
    // Connected before the source is set, so the first duration, state and error reports already
    // find their handlers.
    connectPlayer();

    player.setSource(QUrl::fromLocalFile(videoPath));
    player.play();
    show();
    raise();
    activateWindow();
}

RecordingPreviewWindow::~RecordingPreviewWindow()
{
    // Stopping the player below reports a stop and an end of media: a GIF capture still running
    // must not take them for its end and start an encoder on a dying window (it drops what it
    // sampled when it goes), nor the window answer them.
    player.disconnect(&gif);
    player.disconnect(this);
    videoSink.disconnect(this);
    // The sink member goes before the player; detach it while the player can still let go.
    player.stop();
    player.setVideoSink(nullptr);
}

// Runs once, before connectPlayer, which dereferences the pointers set here. The widgets have this
// window as parent and are deleted with it.
void RecordingPreviewWindow::buildLayout()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* dot = new RecordingUi::PulseDot(this);
    dot->setActive(false);
    header->addWidget(dot);
    auto* title = new QLabel(previewText("录像回放"), this);
    title->setObjectName(QStringLiteral("previewTitle"));
    header->addWidget(title);
    auto* chip = new QLabel(QFileInfo(videoPath).fileName(), this);
    chip->setObjectName(QStringLiteral("previewChip"));
    header->addWidget(chip);
    header->addStretch();
    headerCloseButton = new QToolButton(this);
    headerCloseButton->setIcon(makeRecordingIcon(kCloseGlyph, 18, QColor(QStringLiteral("#c8d6e8")), Qt::white));
    headerCloseButton->setIconSize(QSize(18, 18));
    headerCloseButton->setFixedSize(32, 30);
    headerCloseButton->setToolTip(previewText("关闭"));
    headerCloseButton->setCursor(Qt::PointingHandCursor);
    header->addWidget(headerCloseButton);
    layout->addLayout(header);

    stage = new RecordingVideoStage(this);
    // The stretch of 1 gives the spare height to the picture; the rows above and below keep their
    // own.
    layout->addWidget(stage, 1);

    auto* timeRow = new QHBoxLayout;
    timeRow->setSpacing(10);
    positionLabel = new QLabel(QStringLiteral("00:00"), this);
    durationLabel = new QLabel(QStringLiteral("00:00"), this);
    positionLabel->setObjectName(QStringLiteral("previewTime"));
    durationLabel->setObjectName(QStringLiteral("previewTime"));
    positionSlider = new QSlider(Qt::Horizontal, this);
    // An empty range holds the handle at zero until onDurationChanged brings the real length.
    positionSlider->setRange(0, 0);
    positionSlider->setCursor(Qt::PointingHandCursor);
    timeRow->addWidget(positionLabel);
    timeRow->addWidget(positionSlider, 1);
    timeRow->addWidget(durationLabel);
    layout->addLayout(timeRow);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    playButton = new QToolButton(this);
    playButton->setObjectName(QStringLiteral("previewPrimary"));
    // Starts with the pause icon because the constructor starts playback at once.
    playButton->setIcon(makeRecordingIcon(kPauseGlyph, 20, Qt::white, Qt::white));
    playButton->setIconSize(QSize(20, 20));
    playButton->setFixedSize(38, 34);
    playButton->setCursor(Qt::PointingHandCursor);
    playButton->setToolTip(previewText("播放 / 暂停"));
    // The sheet's previewPrimary rules match QPushButton only, so this QToolButton carries its
    // colours itself.
    playButton->setStyleSheet(QStringLiteral("QToolButton { background:#2563eb; border:1px solid #4f8bf5; border-radius:9px; }"
                                             "QToolButton:hover { background:#3b7bf0; }"));
    saveAsButton = ghostButton(previewText("另存为…"), this);
    gifButton = ghostButton(previewText("导出 GIF…"), this);
    rerecordButton = ghostButton(previewText("重新录制"), this);
    statusLabel = new QLabel(previewText("已保存到默认目录"), this);
    statusLabel->setObjectName(QStringLiteral("previewStatus"));
    // The line shows file names and system error texts; as plain text, angle brackets in them are
    // not read as markup.
    statusLabel->setTextFormat(Qt::PlainText);
    closeButton = ghostButton(previewText("关闭"), this);
    buttonRow->addWidget(playButton);
    buttonRow->addWidget(saveAsButton);
    buttonRow->addWidget(gifButton);
    buttonRow->addWidget(rerecordButton);
    buttonRow->addSpacing(4);
    buttonRow->addWidget(statusLabel, 1);
    buttonRow->addWidget(closeButton);
    layout->addLayout(buttonRow);
}

void RecordingPreviewWindow::connectPlayer()
{
    connect(&videoSink, &QVideoSink::videoFrameChanged, this, &RecordingPreviewWindow::onVideoFrame);
    connect(&player, &QMediaPlayer::durationChanged, this, &RecordingPreviewWindow::onDurationChanged);
    connect(&player, &QMediaPlayer::positionChanged, this, &RecordingPreviewWindow::onPositionChanged);
    connect(&player, &QMediaPlayer::playbackStateChanged, this, &RecordingPreviewWindow::onPlaybackStateChanged);
    connect(&player, &QMediaPlayer::errorOccurred, this, &RecordingPreviewWindow::onPlayerError);
    // sliderMoved comes from dragging the handle and not from setValue, so the position updates
    // during playback do not seek the player back.
    connect(positionSlider, &QSlider::sliderMoved, this, &RecordingPreviewWindow::onSliderMoved);
    connect(playButton, &QToolButton::clicked, this, &RecordingPreviewWindow::togglePlayback);
    stage->onClicked = [this] { onStageClicked(); };
    connect(saveAsButton, &QPushButton::clicked, this, &RecordingPreviewWindow::saveCopyAs);
    connect(gifButton, &QPushButton::clicked, this, &RecordingPreviewWindow::exportGif);
    connect(rerecordButton, &QPushButton::clicked, this, &RecordingPreviewWindow::rerecord);
    // Both close buttons go through QWidget::close, which leaves the decision to closeEvent.
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    connect(headerCloseButton, &QToolButton::clicked, this, &QWidget::close);
}

QString RecordingPreviewWindow::formatTime(qint64 ms)
{
    return formatPlaybackTime(ms);
}

QString RecordingPreviewWindow::statusText() const
{
    return statusLabel->text();
}

// Shows the text at once and ends a running hold, so a result or an error replaces a held message
// and no late timeout overwrites it.
void RecordingPreviewWindow::setStatus(QString const& text)
{
    statusHoldTimer.stop();
    statusLabel->setText(text);
}

// The newest progress text is stored even while a message is held. With a hold begun at 0 ms and
// progress at 1000 and 2000 ms, releaseStatus shows the second text at 2500 ms.
void RecordingPreviewWindow::setProgressStatus(QString const& text)
{
    pendingProgressStatus = text;
    if (!statusHoldTimer.isActive())
        setStatus(text);
}

void RecordingPreviewWindow::holdStatus(QString const& text)
{
    setStatus(text);
    // Has to follow setStatus, which stops this timer. A repeated refusal starts the full hold
    // again.
    statusHoldTimer.start();
}

void RecordingPreviewWindow::releaseStatus()
{
    // Once the export is over its last progress line is out of date, so the held message simply
    // stays.
    if (gif.isBusy() && !pendingProgressStatus.isEmpty())
        setStatus(pendingProgressStatus);
}

// The frame is converted once, and the stage, shownFrame and the GIF capture all use that image.
// The capture is offered every frame, also when no export runs. The player's position is in
// milliseconds, the frame's own start and end times in microseconds.
void RecordingPreviewWindow::onVideoFrame(QVideoFrame const& frame)
{
    currentFrame = imageFromVideoFrame(frame);
    stage->frame = currentFrame;
    stage->update();
    gif.sampleGifFrame(player.position(), currentFrame, {frame.startTime(), frame.endTime()});
}

void RecordingPreviewWindow::onDurationChanged(qint64 duration)
{
    positionSlider->setRange(0, static_cast<int>(std::min(duration, kIntMax)));
    durationLabel->setText(formatTime(duration));
    // The duration can change during an export too, so the busy check keeps this from enabling the
    // button that setExportControlsEnabled has disabled.
    gifButton->setEnabled(duration > 0 && !gif.isBusy());
}

void RecordingPreviewWindow::onPositionChanged(qint64 position)
{
    // Keeps the slider from announcing a move that the player made. The earlier blocking state is
    // put back instead of being forced off.
    const bool blocked = positionSlider->blockSignals(true);
    positionSlider->setValue(static_cast<int>(std::min(position, kIntMax)));
    positionSlider->blockSignals(blocked);
    positionLabel->setText(formatTime(position));
}

void RecordingPreviewWindow::onSliderMoved(int value)
{
    // The slider's range is the duration in milliseconds, so its value is a position without any
    // scaling.
    player.setPosition(value);
}

void RecordingPreviewWindow::togglePlayback()
{
    // Paused and stopped both lead to play, so the same control resumes and also plays again after
    // the end.
    if (player.playbackState() == QMediaPlayer::PlayingState)
        player.pause();
    else
        player.play();
}

void RecordingPreviewWindow::onStageClicked()
{
    // The stage is not among the widgets disabled during an export, so the check is made here; a
    // click would otherwise pause the player the capture depends on.
    if (!gif.isBusy())
        togglePlayback();
}

void RecordingPreviewWindow::onPlaybackStateChanged(QMediaPlayer::PlaybackState state)
{
    const bool playing = state == QMediaPlayer::PlayingState;
    playButton->setIcon(makeRecordingIcon(playing ? kPauseGlyph : kPlayGlyph, 20, Qt::white, Qt::white));
    // Going from paused to stopped leaves the stage's look as it is, so it is repainted only when
    // playing begins or ends.
    if (stage->playing != playing) {
        stage->playing = playing;
        stage->update();
    }
}

void RecordingPreviewWindow::onPlayerError(QMediaPlayer::Error error, QString const&)
{
    // GStreamer's own text ("Internal data stream error.") tells the user nothing.
    const QString text = playerErrorText(error);
    // Comes before the restart, which returns to the beginning of the file and would leave a
    // running capture without the rest of its clip.
    gif.abortGifCapture(text);
    if (restartPlayback())
        return;
    // Reached only when the restarts are used up: three errors restart silently and the fourth is
    // shown.
    setStatus(previewText("无法播放录像：%1").arg(text));
}

// Returns whether a restart was scheduled, not whether it worked; a new failure comes back through
// onPlayerError. The count is never reset, so the allowance holds for the window's whole life.
bool RecordingPreviewWindow::restartPlayback()
{
    if (playbackRestarts >= kMaxPlaybackRestarts)
        return false;
    ++playbackRestarts;
    // Not from inside the player's own signal: GStreamer is still tearing the pipeline down.
    QTimer::singleShot(0, this, [this] {
        // The player ignores a source equal to its current one, so it is emptied first to make it
        // load the file again.
        player.setSource(QUrl());
        player.setSource(QUrl::fromLocalFile(videoPath));
        player.play();
    });
    return true;
}

void RecordingPreviewWindow::saveCopyAs()
{
    const QString suffix = copySuffix(videoPath);
    // The file is copied as it is, so the suffix has to stay the recording's own whatever name is
    // typed. For "mp4" the filter reads "MP4 视频 (*.mp4)" before translation.
    const QString target = SaveFileDialog(this, {previewText("另存录像"), proposedCopyPath(videoPath),
                                                  previewText("%1 视频 (*.%2)").arg(suffix.toUpper(), suffix), suffix,
                                                  [suffix](QString const& chosen) { return copyTargetPath(chosen, suffix); }})
                               .ask();
    if (target.isEmpty())
        return;
    // The copy runs on the GUI thread, so the window does not respond until it returns.
    const QString error = copyRecordingFile(videoPath, target);
    if (!error.isEmpty()) {
        setStatus(previewText("另存失败：%1").arg(error));
        return;
    }
    setStatus(previewText("已另存为 %1").arg(QFileInfo(target).fileName()));
    if (onSavedAs)
        onSavedAs(target);
}

void RecordingPreviewWindow::exportGif()
{
    const qint64 duration = player.duration();
    // A player that has not loaded the file yet reports 0 and is refused here too. 199 ms is too
    // short, 200 ms is enough.
    if (duration < kGifShortestMs) {
        setStatus(previewText("录像时长不足，无法导出 GIF。"));
        return;
    }
    GifExportDialog dialog(duration, player.position(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QFileInfo video(videoPath);
    // completeBaseName drops only the last suffix: "a.b.mp4" is proposed as "a.b.gif" in the
    // recording's folder.
    const QString target = SaveFileDialog(this, {previewText("保存动画 GIF"),
                                                  video.dir().filePath(video.completeBaseName() + QStringLiteral(".gif")),
                                                  previewText("动画 GIF (*.gif)"), QStringLiteral("gif"), gifTargetPath})
                               .ask();
    if (target.isEmpty())
        return;
    startGifExport({dialog.startSeconds(), dialog.lengthSeconds(), dialog.framesPerSecond(), dialog.frameWidth(), target});
}

void RecordingPreviewWindow::startGifExport(GifExportChoice const& choice)
{
    // The duration is read again here because the player keeps running while the dialogs are open.
    // Width and path pass through unchanged.
    gif.start(gifClip(player.duration(), choice.startSeconds, choice.lengthSeconds, choice.framesPerSecond), choice.width,
              choice.path);
}

// Called by the GIF export as its busy state changes. The header's close button stays enabled on
// purpose of closeEvent, which answers it with the reason for the refusal. The GIF button also
// needs a known duration.
void RecordingPreviewWindow::setExportControlsEnabled(bool enabled)
{
    gifButton->setEnabled(enabled && player.duration() > 0);
    saveAsButton->setEnabled(enabled);
    rerecordButton->setEnabled(enabled);
    closeButton->setEnabled(enabled);
    playButton->setEnabled(enabled);
    positionSlider->setEnabled(enabled);
}

void RecordingPreviewWindow::rerecord()
{
    player.stop();
    // Copied to a local because an accepted close gives this window up for deletion. When closing
    // is refused, close returns false and no new recording starts.
    const std::function<void()> relaunch = onRerecord;
    if (close() && relaunch)
        relaunch();
}

// The buttons, rerecord and the window manager's own close all end up here. During an export the
// event is refused and the reason held on the status line against the progress texts.
void RecordingPreviewWindow::closeEvent(QCloseEvent* event)
{
    if (gif.isBusy()) {
        event->ignore();
        holdStatus(previewText("GIF 导出完成后即可关闭。"));
        return;
    }
    // The window is deleted only later from the event loop; playback would go on until then.
    player.stop();
    event->accept();
}
