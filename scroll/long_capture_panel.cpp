// The scrolling-capture window's control panel and the rules of where it goes.
#include "scroll/long_capture_panel.h"

#include "app/kavelo_i18n.h"
#include "scroll/long_capture_preview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

QString panelText(char const* source)
{
    return KaveloI18n::tr("LongCapture", source);
}

QString statusColour(int level)
{
    return level > 0 ? QStringLiteral("#22c55e") : level < 0 ? QStringLiteral("#f87171") : QStringLiteral("#93a4bb");
}

// Where the panel tries to go, in order: right of, left of, below and above the selection.
std::array<QPoint, 4> panelCandidates(QRect const& selection, QSize const& panel)
{
    // QRect::right() and bottom() name the last pixel inside, so the gaps differ by one: a
    // selection over columns 100 to 299 puts the right candidate at 311, 11 free columns away,
    // while the left one leaves 12.
    return {{
        {selection.right() + 12, selection.top()},
        {selection.left() - panel.width() - 12, selection.top()},
        {selection.left(), selection.bottom() + 12},
        {selection.left(), selection.top() - panel.height() - 12},
    }};
}

}

// Rectangles that only touch share no pixel, so a panel flush against the selection still counts
// as outside.
bool longCapturePanelShownWhileSampling(QRect const& panel, QRect const& selection)
{
    return !panel.intersects(selection);
}

std::optional<QPoint> longCaptureHandlePosition(QRect const& selection, QSize const& handle, QSize const& window)
{
    const QRect allowed = QRect(QPoint(0, 0), window).adjusted(10, 10, -10, -10);
    const int w = handle.width();
    const int h = handle.height();
    for (QPoint const& candidate : panelCandidates(selection, handle)) {
        // Unlike longCapturePanelPosition, this moves a candidate into the window before testing
        // it. The inner std::max keeps the upper bound from falling below the lower one, which
        // std::clamp does not allow; a handle too big for the window then fails the test below.
        const QPoint slid(std::clamp(candidate.x(), allowed.left(), std::max(allowed.left(), allowed.right() + 1 - w)),
                          std::clamp(candidate.y(), allowed.top(), std::max(allowed.top(), allowed.bottom() + 1 - h)));
        const QRect placed(slid, handle);
        // Sliding can push the handle back over the selection, so both tests come after it. In a
        // 1000×800 window with a selection at 100, 0 of 600×800, a 200×50 handle moves from 711, 0
        // to 711, 10 and is accepted.
        if (allowed.contains(placed) && !placed.intersects(selection))
            return slid;
    }
    return std::nullopt;
}

std::optional<QPoint> longCapturePanelOnOtherScreen(QRect const& capturedScreen, QList<QRect> const& otherScreens,
                                                    QSize const& panel)
{
    const QPoint centre = capturedScreen.center();
    auto distance = [&centre](QRect const& area) { return (area.center() - centre).manhattanLength(); };
    std::optional<QRect> nearest;
    for (QRect const& area : otherScreens) {
        const QRect allowed = area.adjusted(10, 10, -10, -10);
        // Screens that overlap the captured one are passed over, since a panel there could land in
        // the captured area. Comparing a full area with the shrunken nearest one is fair because
        // an equal margin on all sides leaves the centre where it was; on a tie the earlier screen
        // stays.
        if (allowed.width() >= panel.width() && allowed.height() >= panel.height() && !area.intersects(capturedScreen)
            && (!nearest || distance(area) < distance(*nearest)))
            nearest = allowed;
    }
    if (!nearest)
        return std::nullopt;
    // The panel is first centred on the captured screen, then clamped into the chosen one. With
    // two 1920×1080 screens side by side, a 300×400 panel wants 809, 339 and ends at 1930, 339.
    // The size test above guarantees valid clamp bounds.
    const QPoint wanted = centre - QPoint(panel.width() / 2, panel.height() / 2);
    return QPoint(std::clamp(wanted.x(), nearest->left(), nearest->right() + 1 - panel.width()),
                  std::clamp(wanted.y(), nearest->top(), nearest->bottom() + 1 - panel.height()));
}

QPoint longCapturePanelPosition(QRect const& selection, QSize const& panel, QSize const& window)
{
    const QRect allowed = QRect(QPoint(0, 0), window).adjusted(10, 10, -10, -10);
    const int w = panel.width();
    const int h = panel.height();
    // This inside corner stands unless a candidate fits whole. A selection filling a 1000×800
    // window leaves a 300×400 panel at 689, 10.
    QPoint position(selection.right() - w - 10, selection.top() + 10);
    for (QPoint const& candidate : panelCandidates(selection, panel)) {
        if (allowed.contains(QRect(candidate, panel))) {
            position = candidate;
            break;
        }
    }
    // The outer std::max wins when the panel is larger than the window: its top left corner stays
    // at the margin and the far side runs over.
    const int x = std::max(10, std::min(position.x(), window.width() - 10 - w));
    const int y = std::max(10, std::min(position.y(), window.height() - 10 - h));
    return {x, y};
}

LongCapturePanel::LongCapturePanel(QWidget* parent, LongCapturePanelActions actions)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("longCapturePanel"));
    // A plain QWidget subclass needs this attribute for the style sheet's background and border to
    // be painted; the object name set above is what the sheet's first selector matches.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
        "QWidget#longCapturePanel {background:#182231;border:1px solid #475569;border-radius:10px;}"
        "QLabel {color:#e2e8f0;border:0;background:transparent;}"
        "QLabel#longCaptureTitle {color:#f8fafc;font-size:14px;font-weight:600;}"
        "QLabel#longCaptureHint {color:#93a4bb;font-size:11px;}"
        "QPushButton {background:#33445c;color:#f8fafc;border:1px solid #64748b;border-radius:6px;padding:6px 8px;}"
        "QPushButton:hover {background:#2563eb;}"
        "QPushButton:disabled {color:#6b7c93;background:#263244;border-color:#3a4757;}"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    title = new QLabel(panelText("长截图"), this);
    title->setObjectName(QStringLiteral("longCaptureTitle"));
    // One line: wrapping it split a number from its unit ("已拼接 0 / px"); the panel widens instead.
    info = new QLabel(this);
    status = new QLabel(this);
    status->setWordWrap(true);
    thumbnail = new LongCapturePreview(this);
    layout->addWidget(title);
    layout->addWidget(info);
    layout->addWidget(status);
    layout->addWidget(thumbnail, 0, Qt::AlignHCenter);

    startStop = new QPushButton(panelText("▶ 开始"), this);
    direction = new QPushButton(panelText("纵向 ↓"), this);
    startRow = new QHBoxLayout;
    startRow->addWidget(startStop);
    startRow->addWidget(direction);
    layout->addLayout(startRow);

    undo = new QPushButton(panelText("撤销一段"), this);
    finish = new QPushButton(panelText("完成"), this);
    cancel = new QPushButton(panelText("取消"), this);
    finishRow = new QHBoxLayout;
    finishRow->addWidget(undo);
    finishRow->addWidget(finish);
    finishRow->addWidget(cancel);
    layout->addLayout(finishRow);

    hint = new QLabel(this);
    hint->setObjectName(QStringLiteral("longCaptureHint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    // Keys belong to the session's window: a focused button would take Space and Return for itself.
    const std::pair<QPushButton*, std::function<void()>> buttons[] = {
        {startStop, std::move(actions.toggleCapture)}, {direction, std::move(actions.toggleDirection)},
        {undo, std::move(actions.undo)},               {finish, std::move(actions.finish)},
        {cancel, std::move(actions.cancel)}};
    // Each action is called without a test for an empty function, so all five must be set. The
    // lambda holds its own copy because the array ends with the constructor.
    for (auto const& [button, action] : buttons) {
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [action = action] { action(); });
    }
}

LongCapturePanel::~LongCapturePanel() = default;

void LongCapturePanel::showState(LongCapturePanelState const& state)
{
    startStop->setText(state.sampling ? panelText("■ 停止") : panelText("▶ 开始"));
    startStop->setToolTip(state.sampling ? panelText("停止采集，回到可调整状态")
                                         : panelText("开始采集：之后滚动目标窗口会自动拼接"));
    const bool vertical = state.direction == Qt::Vertical;
    direction->setText(vertical ? panelText("纵向 ↓") : panelText("横向 →"));
    // Sampling locks direction, undo and finish, so a capture has to be stopped before it can be
    // finished; cancel and stop stay usable.
    direction->setEnabled(!state.sampling);
    undo->setEnabled(!state.sampling && state.canUndo);
    finish->setEnabled(!state.sampling && state.canFinish);
    // Each arg call fills the lowest marker left, so the calls must keep this order: a vertical
    // 800×600 region with 3 segments and length 2400 reads "纵向 · 800×600 · 3 段 · 已拼接 2400 px".
    info->setText(panelText("%1 · %2×%3 · %4 段 · 已拼接 %5 px")
                      .arg(vertical ? panelText("纵向") : panelText("横向"))
                      .arg(state.region.width())
                      .arg(state.region.height())
                      .arg(state.segments)
                      .arg(state.length));
    // The fallback prompt also takes its colour from statusLevel, whose default of 1 makes it
    // green.
    status->setText(state.status.isEmpty() ? panelText("点“▶ 开始”后滚动目标窗口") : state.status);
    status->setStyleSheet(QStringLiteral("color:%1;").arg(statusColour(state.statusLevel)));
    hint->setText(state.sampling ? panelText("用滚轮滚动目标窗口内容；滚到末尾后点“■ 停止”再“完成”。")
                                 : panelText("可拖动选区或拖控制点调整大小，然后点“▶ 开始”。"));
    // Texts change their line count: the panel follows its content instead of squeezing it.
    // While sampling it only grows: every change of its size reshapes the session's window, and
    // a program below repaints what that uncovers, which holds the region back from settling.
    setMinimumSize(state.sampling ? size() : QSize(0, 0));
    // The minimum set above bounds this resize: a panel of 240×300 keeps that size for a shorter
    // text while sampling, and shrinks at the first update after the stop.
    adjustSize();
}

void LongCapturePanel::showPreview(QImage const& image, QRectF const& highlight)
{
    thumbnail->thumbnail = image;
    thumbnail->highlight = highlight;
    // The fields are assigned directly, so the repaint has to be requested here.
    thumbnail->update();
}

// Switches forms by moving the one start/stop button between the two rows, so its text, state and
// connection carry over. Adding it to a layout takes it out of the other, and index 0 puts it
// first in either row.
void LongCapturePanel::setCompact(bool small)
{
    if (small != compact) {
        // One row of three buttons is low enough for the narrow strips beside a large region.
        if (small)
            finishRow->insertWidget(0, startStop);
        else
            startRow->insertWidget(0, startStop);
    }
    compact = small;
    // Hidden widgets take no room in the layout. With undo hidden, the last row holds just stop,
    // finish and cancel.
    for (QWidget* part : std::initializer_list<QWidget*> {title, info, status, thumbnail, direction, undo, hint})
        part->setVisible(!small);
    // showState may have set the full panel's size as the minimum while sampling; without lifting
    // it the small form could not shrink. The next showState while sampling then takes the new
    // size as its floor.
    setMinimumSize(0, 0);
    adjustSize();
}
