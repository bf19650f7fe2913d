// The scrolling-capture window's control panel: building, placing and refreshing it.
#include "scroll/long_capture_preview.h"
#include "scroll/long_capture_session.h"

#include "app/kavelo_i18n.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

constexpr int kPreviewRefreshMs = 200;
const QSize kPreviewTarget(148, 206);

QString panelText(char const* source)
{
    return KaveloI18n::tr("LongCapture", source);
}

QString statusColour(int level)
{
    return level > 0 ? QStringLiteral("#22c55e") : level < 0 ? QStringLiteral("#f87171") : QStringLiteral("#93a4bb");
}

}

bool longCapturePanelShownWhileSampling(QRect const& panel, QRect const& selection)
{
    return !panel.intersects(selection);
}

void LongCaptureSession::buildPanel()
{
    panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("longCapturePanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral(
        "QWidget#longCapturePanel {background:#182231;border:1px solid #475569;border-radius:10px;}"
        "QLabel {color:#e2e8f0;border:0;background:transparent;}"
        "QLabel#longCaptureTitle {color:#f8fafc;font-size:14px;font-weight:600;}"
        "QLabel#longCaptureHint {color:#93a4bb;font-size:11px;}"
        "QPushButton {background:#33445c;color:#f8fafc;border:1px solid #64748b;border-radius:6px;padding:6px 8px;}"
        "QPushButton:hover {background:#2563eb;}"
        "QPushButton:disabled {color:#6b7c93;background:#263244;border-color:#3a4757;}"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    titleLabel = new QLabel(panelText("长截图"), panel);
    titleLabel->setObjectName(QStringLiteral("longCaptureTitle"));
    // One line: wrapping it split a number from its unit ("已拼接 0 / px"); the panel widens instead.
    infoLabel = new QLabel(panel);
    statusLabel = new QLabel(panel);
    statusLabel->setWordWrap(true);
    preview = new LongCapturePreview(panel);
    layout->addWidget(titleLabel);
    layout->addWidget(infoLabel);
    layout->addWidget(statusLabel);
    layout->addWidget(preview, 0, Qt::AlignHCenter);

    startStopButton = new QPushButton(panelText("▶ 开始"), panel);
    directionButton = new QPushButton(panelText("纵向 ↓"), panel);
    startRow = new QHBoxLayout;
    startRow->addWidget(startStopButton);
    startRow->addWidget(directionButton);
    layout->addLayout(startRow);

    undoButton = new QPushButton(panelText("撤销一段"), panel);
    finishButton = new QPushButton(panelText("完成"), panel);
    cancelButton = new QPushButton(panelText("取消"), panel);
    finishRow = new QHBoxLayout;
    finishRow->addWidget(undoButton);
    finishRow->addWidget(finishButton);
    finishRow->addWidget(cancelButton);
    layout->addLayout(finishRow);

    hintLabel = new QLabel(panel);
    hintLabel->setObjectName(QStringLiteral("longCaptureHint"));
    hintLabel->setWordWrap(true);
    layout->addWidget(hintLabel);

    // Keys belong to the window: a focused button would take Space and Return for itself.
    for (QPushButton* button : {startStopButton, directionButton, undoButton, finishButton, cancelButton})
        button->setFocusPolicy(Qt::NoFocus);
    QObject::connect(startStopButton, &QPushButton::clicked, this, [this] { toggleCapture(); });
    QObject::connect(directionButton, &QPushButton::clicked, this, [this] { toggleDirection(); });
    QObject::connect(undoButton, &QPushButton::clicked, this, [this] { undoLastSegment(); });
    QObject::connect(finishButton, &QPushButton::clicked, this, [this] { finishCapture(); });
    QObject::connect(cancelButton, &QPushButton::clicked, this, [this] { cancelCapture(); });

    sampleTimer.setInterval(60);
    QObject::connect(&sampleTimer, &QTimer::timeout, this, [this] { captureTick(); });
    previewClock.start();
    refreshPanel();
}

void LongCaptureSession::setPanelCompact(bool compact)
{
    if (compact != panelCompact) {
        // One row of three buttons is low enough for the narrow strips beside a large region.
        if (compact)
            finishRow->insertWidget(0, startStopButton);
        else
            startRow->insertWidget(0, startStopButton);
    }
    panelCompact = compact;
    for (QWidget* part : std::initializer_list<QWidget*> {titleLabel, infoLabel, statusLabel, preview, directionButton,
                                                          undoButton, hintLabel})
        part->setVisible(!compact);
    panel->adjustSize();
}

void LongCaptureSession::movePanelTo(QWidget* parent, QPoint const& position)
{
    if (panel->parentWidget() != parent) {
        // Its own window on another screen; the keys stay with the session's keyboard grab.
        panel->setParent(parent, parent ? Qt::Widget
                                        : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                              | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
    }
    panel->move(position);
}

void LongCaptureSession::placePanel()
{
    if (!panel)
        return;
    setPanelCompact(false);
    QPoint position = longCapturePanelPosition(selection, panel->size(), size());
    bool shown = !sampling() || longCapturePanelShownWhileSampling(QRect(position, panel->size()), selection);
    // A panel inside the region would be in every frame. While sampling it goes whole to another
    // screen, else only its buttons go beside the region; when neither has room, the keys and the
    // tray icon are the way back.
    std::optional<QPoint> elsewhere;
    if (!shown) {
        QList<QRect> otherScreens;
        for (QScreen* other : QGuiApplication::screens()) {
            if (other != screen.data())
                otherScreens.append(other->availableGeometry());
        }
        elsewhere = longCapturePanelOnOtherScreen(geometry(), otherScreens, panel->size());
    }
    if (!shown && !elsewhere) {
        setPanelCompact(true);
        if (const std::optional<QPoint> handle = longCaptureHandlePosition(selection, panel->size(), size())) {
            position = *handle;
            shown = true;
        } else {
            setPanelCompact(false);
        }
    }
    panelPlacedSampling = sampling();
    movePanelTo(elsewhere ? nullptr : this, elsewhere.value_or(position));
    panel->setVisible(shown || elsewhere);
    panel->raise();
    updateWindowMask();
}

void LongCaptureSession::refreshPanel()
{
    if (!panel)
        return;
    const bool active = running || starting;
    startStopButton->setText(active ? panelText("■ 停止") : panelText("▶ 开始"));
    startStopButton->setToolTip(active ? panelText("停止采集，回到可调整状态")
                                       : panelText("开始采集：之后滚动目标窗口会自动拼接"));
    directionButton->setText(direction == Qt::Vertical ? panelText("纵向 ↓") : panelText("横向 →"));
    directionButton->setEnabled(!active);
    undoButton->setEnabled(!active && !stitch.canvas.isNull() && stitch.length > 0 && !stitch.segments.isEmpty());
    finishButton->setEnabled(!active && stitch.length > 0);
    updateInfoLine();
    statusLabel->setText(statusText.isEmpty() ? panelText("点“▶ 开始”后滚动目标窗口") : statusText);
    statusLabel->setStyleSheet(QStringLiteral("color:%1;").arg(statusColour(statusLevel)));
    hintLabel->setText(active ? panelText("用滚轮滚动目标窗口内容；滚到末尾后点“■ 停止”再“完成”。")
                              : panelText("可拖动选区或拖控制点调整大小，然后点“▶ 开始”。"));
    // Texts change their line count: the panel follows its content instead of squeezing it. A
    // start or stop may change its form and place.
    const QSize before = panel->size();
    panel->adjustSize();
    if (panel->size() != before || panelPlacedSampling != active)
        placePanel();
    if (previewDirty || previewClock.elapsed() > kPreviewRefreshMs)
        refreshPreview();
}

void LongCaptureSession::updateInfoLine()
{
    if (!infoLabel)
        return;
    const bool empty = stitch.canvas.isNull() || stitch.length < 1;
    infoLabel->setText(panelText("%1 · %2×%3 · %4 段 · 已拼接 %5 px")
                           .arg(direction == Qt::Vertical ? panelText("纵向") : panelText("横向"))
                           .arg(selection.width())
                           .arg(selection.height())
                           .arg(empty ? 0 : stitch.segments.size() + 1)
                           .arg(stitch.length));
}

void LongCaptureSession::refreshPreview()
{
    previewDirty = false;
    previewClock.restart();
    if (!preview)
        return;
    if (stitch.canvas.isNull() || stitch.length <= 0) {
        preview->thumbnail = QImage();
        preview->highlight = QRectF();
    } else {
        const StitchPreview thumbnail = stitch.previewThumbnail(kPreviewTarget);
        preview->thumbnail = thumbnail.thumbnail;
        preview->highlight = thumbnail.highlight;
    }
    preview->update();
}
