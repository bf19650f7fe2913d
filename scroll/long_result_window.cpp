/*
 * Shows a large picture in a frameless window where it can be annotated, zoomed, copied, saved,
 * pinned and read by OCR. The canvas owns the picture, the annotations and the current style;
 * header, bars, shortcuts and keys act on it, and its state changes flow back to the options bar.
 * Zoom changes go through setZoom, and the fitMode flag decides whether a resize fits the width
 * again. Each output first commits an open text input, then takes the rendered picture.
 */
#include "scroll/long_result_window.h"

#include "annotate/annotation_canvas.h"
#include "annotate/color_picker.h"
#include "annotate/ocr_dialog.h"
#include "annotate/pin_window.h"
#include "annotate/png_file.h"
#include "app/kavelo_i18n.h"
#include "platform/memory_return.h"
#include "scroll/long_result_canvas.h"

#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr char kResultContext[] = "LongResult";
constexpr char kFlashRestore[] = "kavelo.flashRestore";
constexpr char kFlashCount[] = "kavelo.flashCount";

QString resultText(char const* source)
{
    return KaveloI18n::tr(kResultContext, source);
}

constexpr char kWindowStyle[] =
    "QWidget#longResultWindow {background:#0f1726;border:1px solid #334155;}"
    "QWidget#longResultHeader {background:#182231;border-bottom:1px solid #334155;}"
    "QLabel {color:#e2e8f0;}"
    "QLabel#longResultTitle {color:#f8fafc;font-size:13px;font-weight:600;}"
    "QLabel#longResultHint {color:#7c8ba1;font-size:11px;}"
    "QPushButton {background:#33445c;color:#f8fafc;border:1px solid #64748b;  border-radius:6px;padding:5px 10px;}"
    "QPushButton:hover {background:#2563eb;}"
    "QToolBar {background:#182231;border:0;border-bottom:1px solid #334155;spacing:4px;padding:5px;}"
    "QToolButton {background:transparent;color:#f8fafc;border:0;border-radius:5px;padding:5px;}"
    "QToolButton:hover {background:#33445c;} QToolButton:checked {background:#2563eb;}"
    "QComboBox,QSpinBox {background:#f8fafc;color:#0f172a;border:1px solid #94a3b8;border-radius:4px;padding:4px;"
    "selection-background-color:#2563eb;selection-color:white;}"
    "QComboBox QAbstractItemView {background:white;color:#0f172a;selection-background-color:#2563eb;selection-color:white;}"
    "QScrollArea {border:0;background:#0b1120;}"
    "QScrollBar:vertical {background:#0f1726;width:12px;margin:0;}"
    "QScrollBar::handle:vertical {background:#475569;border-radius:6px;min-height:32px;}"
    "QScrollBar::handle:vertical:hover {background:#64748b;}"
    "QScrollBar::add-line, QScrollBar::sub-line {height:0;}"
    "QScrollBar::add-page, QScrollBar::sub-page {background:transparent;}";

// An image the copy does not share with the canvas's rendered picture.
QPixmap independentCopy(QPixmap const& pixmap)
{
    return QPixmap::fromImage(pixmap.toImage());
}

// Prefers the given screen, then the one under the pointer, then the primary one. The result can
// still be null, which the caller must handle.
QScreen* placementScreen(QScreen* given)
{
    if (given)
        return given;
    if (QScreen* atCursor = QGuiApplication::screenAt(QCursor::pos()))
        return atCursor;
    return QGuiApplication::primaryScreen();
}

}

namespace LongResultGeometry {

// An 800 x 5000 image on a 1920 x 1080 area gives 802 x 886: the width stops at the image plus 2,
// the height at 82 % of the area.
QSize initialWindowSize(QSize image, QRect available)
{
    const int widthCap = image.width() < 559 ? 560 : image.width() + 2;
    // The cap is at least 560, so applying it last cannot take the width below 360.
    const int width = std::min(std::max(360, int(std::lround(0.82 * available.width()))), widthCap);
    const int heightCap = std::max(260, int(std::lround(0.82 * available.height())));
    const int height = std::max(260, std::min(image.height() + 150, heightCap));
    return {width, height};
}

QPoint centredPosition(QRect available, QSize window)
{
    // QRect's right() is left + width - 1. On an area from 0 to 1919 an 802 px window gets 959 -
    // 401 = 558.
    return {(available.left() + available.right()) / 2 - window.width() / 2,
            (available.top() + available.bottom()) / 2 - window.height() / 2};
}

double fitZoom(int windowWidth, int imageWidth)
{
    // The two branches meet without a jump: 98 gives 80 and 99 gives 81.
    const int room = windowWidth < 99 ? 80 : windowWidth - 18;
    // The upper limit of 1 keeps small pictures at their own size. An 802 px window leaves 784, so
    // an 800 px picture is shown at 0.98; a width of 0 counts as 1 to avoid dividing by zero.
    return std::clamp(room / double(std::max(1, imageWidth)), kMinZoom, 1.0);
}

double clampZoom(double zoom, QSize image)
{
    const int longest = std::max({1, image.width(), image.height()});
    // A widget side cannot exceed QWIDGETSIZE_MAX, and the canvas is sized to the zoomed picture.
    // For very long pictures the longest side therefore sets a limit below kMaxZoom.
    const double largest = std::clamp(double(QWIDGETSIZE_MAX) / longest, kMinZoom, kMaxZoom);
    return std::clamp(zoom, kMinZoom, largest);
}

bool zoomDiffers(double a, double b)
{
    // The tolerance is relative, one part in 10^12 of the smaller value: 1 and 1 + 1e-13 count as
    // equal, 1 and 1.001 do not.
    return std::abs(a - b) * 1e12 > std::min(std::abs(a), std::abs(b));
}

int zoomPercent(double zoom)
{
    // Adding a half before the cut rounds to nearest, which holds for positive zooms: 0.125 gives
    // 13.
    return int(zoom * 100 + 0.5);
}

}

LongResultWindow::LongResultWindow(QImage const& image, QScreen* screen, QString const& folder,
                                   std::function<void(QPixmap const&)> exported, QString givenTitle)
    : chooseSavePath(askPngSavePath)
    , saveDirectory(folder)
    , title(givenTitle.isEmpty() ? resultText("长截图") : std::move(givenTitle))
    , onExported(std::move(exported))
{
    // Closing deletes the window, so it must be created with new and not touched after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("longResultWindow"));
    setWindowTitle(resultText("Kavelo · %1标注").arg(title));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setStyleSheet(QString::fromLatin1(kWindowStyle));

    // Made without a parent; the scroll area takes ownership in setWidget.
    canvasHost = new LongResultCanvas(image);
    canvasHost->zoomRequested = [this](double factor) {
        // A zoom chosen by hand ends fitting, otherwise the next resize would undo it.
        fitMode = false;
        setZoom(factor * canvasHost->zoom);
    };
    // Must precede buildAnnotationBars, whose option panels start with the canvas's values.
    loadAnnotationStyle();

    buildHeader();
    buildAnnotationBars();
    // Set after the bars are built, because syncOptionsBar uses their widgets without testing for
    // them.
    canvasHost->annotationCanvas->onStateChanged = [this] { syncOptionsBar(); };

    scrollArea = new QScrollArea(this);
    scrollArea->setObjectName(QStringLiteral("longResultScrollArea"));
    scrollArea->setWidget(canvasHost);
    // The host's fixed size expresses the zoom, so the scroll area must not stretch it.
    scrollArea->setWidgetResizable(false);
    scrollArea->setAlignment(Qt::AlignCenter);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* hint = new QLabel(resultText("滚轮浏览图片 · Ctrl+滚轮缩放 · 选择工具移动标注 · 双击文字修改"), this);
    hint->setObjectName(QStringLiteral("longResultHint"));
    hint->setWordWrap(true);
    hint->setContentsMargins(12, 6, 12, 6);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(toolRow);
    layout->addWidget(optionsBar);
    layout->addWidget(scrollArea, 1);
    layout->addWidget(hint);

    bindShortcuts();
    syncOptionsBar();
    // The window's width has to be known before fitToWidth derives the zoom from it.
    applyInitialGeometry(screen);
    fitToWidth();

    show();
    raise();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
    // setZoom holds the centre of the view, which can leave the picture scrolled. Waiting for the
    // event loop lets the first layout finish before going to the top left; with this window as
    // context, nothing runs once it is gone.
    QTimer::singleShot(0, this, [this] { scrollToOrigin(); });
}

LongResultWindow::~LongResultWindow()
{
    // The child widgets still exist at this point; the canvas and its pictures are deleted
    // afterwards by QWidget's destructor.
    returnFreedMemorySoon();
}

double LongResultWindow::zoom() const
{
    return canvasHost->zoom;
}

void LongResultWindow::loadAnnotationStyle()
{
    AnnotationCanvas* canvas = canvasHost->annotationCanvas;
    canvas->color = settings.annotationColor();
    canvas->textFont.setFamily(settings.textFont());
    canvas->textSize = settings.textSize();
    canvas->textBold = settings.textBold();
    canvas->brushSize = settings.brushSize();
}

void LongResultWindow::buildHeader()
{
    header = new QWidget(this);
    header->setObjectName(QStringLiteral("longResultHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setFixedHeight(46);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(12, 6, 8, 6);
    layout->setSpacing(8);

    titleLabel = new QLabel(title, header);
    titleLabel->setObjectName(QStringLiteral("longResultTitle"));
    // The title is often a file name, which may hold anything.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setMinimumWidth(0);
    // With the width ignored, a long title is cut off instead of forcing the window to be wider.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(titleLabel, 1);

    // Kept in a member because fitToWidth writes the current percentage into its tooltip.
    fitButton = addHeaderButton(resultText("适应"), resultText("按窗口宽度显示（0）"), [this] { fitToWidth(); });
    addHeaderButton(QStringLiteral("1:1"), resultText("按原始像素显示"), [this] { showActualSize(); });
    copyButton = addHeaderButton(resultText("复制"), resultText("复制完整标注图片 (Ctrl+C)"), [this] { copyResult(); });
    copyButton->setObjectName(QStringLiteral("copyLongResult"));
    addHeaderButton(resultText("保存"), resultText("保存完整标注图片为 PNG (Ctrl+S)"), [this] { saveResult(); });
    addHeaderButton(resultText("关闭"), resultText("关闭窗口 (Esc)"), [this] { close(); });
}

// Needs the header's layout to exist; buttons stand from left to right in the order of the calls.
QPushButton* LongResultWindow::addHeaderButton(QString const& label, QString const& toolTip, std::function<void()> const& slot)
{
    auto* button = new QPushButton(label, header);
    button->setToolTip(toolTip);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, slot);
    header->layout()->addWidget(button);
    return button;
}

void LongResultWindow::applyInitialGeometry(QScreen* given)
{
    QScreen* screen = placementScreen(given);
    // Stands in when there is no screen at all.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const QSize size = LongResultGeometry::initialWindowSize(canvasHost->annotationCanvas->baseImage.size(), available);
    resize(size);
    move(LongResultGeometry::centredPosition(available, size));
    // Must come before the tooltip, which is built from the label's text.
    showTitle();
    // A tooltip guesses whether its text is rich, so a file name with tags in it would be rendered
    // as markup; the conversion escapes it.
    titleLabel->setToolTip(Qt::convertFromPlainText(titleLabel->text() + resultText("\n拖动标题栏移动窗口 · 滚轮浏览 · Ctrl+滚轮缩放")));
}

void LongResultWindow::showTitle()
{
    // The size shown is that of the base image, whatever the zoom.
    const QSize imageSize = canvasHost->annotationCanvas->baseImage.size();
    titleLabel->setText(QStringLiteral("%1 %2 × %3 px").arg(title).arg(imageSize.width()).arg(imageSize.height()));
}

void LongResultWindow::fitToWidth()
{
    // From here on resizeEvent repeats the fit, until a zoom by hand or 1:1 clears the flag.
    fitMode = true;
    const double zoom = LongResultGeometry::fitZoom(width(), canvasHost->annotationCanvas->baseImage.width());
    setZoom(zoom);
    fitButton->setToolTip(resultText("当前 %1%").arg(LongResultGeometry::zoomPercent(zoom)));
}

void LongResultWindow::setZoom(double requested)
{
    QWidget* viewport = scrollArea->viewport();
    // Taken before the resize, in host coordinates at the old zoom.
    const QPoint centre = canvasHost->mapFrom(viewport, QPoint(viewport->width() / 2, viewport->height() / 2));
    const double old = canvasHost->zoom;
    const double zoom = LongResultGeometry::clampZoom(requested, canvasHost->annotationCanvas->renderedPixmap.size());
    // An unchanged zoom skips the resize, but a host with an empty side is sized regardless.
    if (LongResultGeometry::zoomDiffers(zoom, old) || canvasHost->width() == 0 || canvasHost->height() == 0) {
        canvasHost->zoom = zoom;
        canvasHost->applyZoom();
    }
    // The point under the viewport's centre stays there.
    const double ratio = canvasHost->zoom / old;
    // If the centre is at 1000 and the zoom goes from 0.5 to 1, it moves to 2000; a 600 px
    // viewport then starts at 1700. The scroll bar limits the value, so near the edges the centre
    // can shift.
    scrollArea->horizontalScrollBar()->setValue(int(std::lround(centre.x() * ratio)) - viewport->width() / 2);
    scrollArea->verticalScrollBar()->setValue(int(std::lround(centre.y() * ratio)) - viewport->height() / 2);
}

void LongResultWindow::showActualSize()
{
    fitMode = false;
    setZoom(1.0);
}

void LongResultWindow::scrollToOrigin()
{
    scrollArea->horizontalScrollBar()->setValue(0);
    scrollArea->verticalScrollBar()->setValue(0);
}

// Hands the picture to the owner's callback after a copy, a save or a pin; without a callback it
// does nothing.
void LongResultWindow::exportImage(QPixmap const& image)
{
    if (onExported)
        onExported(image);
}

void LongResultWindow::copyResult()
{
    // Text still being typed would otherwise be missing from the copied picture.
    canvasHost->annotationCanvas->commitTextInput();
    const QPixmap image = independentCopy(canvasHost->annotationCanvas->renderedPixmap);
    // No picture leaves the clipboard as it was and shows no confirmation.
    if (image.isNull())
        return;
    QGuiApplication::clipboard()->setPixmap(image, QClipboard::Clipboard);
    exportImage(image);
    flashButtonText(copyButton, resultText("已复制"));
}

void LongResultWindow::flashButtonText(QAbstractButton* button, QString const& shown)
{
    if (!button)
        return;
    // A second flash while one shows must not take the flashed text for the button's own: the
    // own text is kept on the button until the last flash ends.
    const QVariant kept = button->property(kFlashRestore);
    const QString own = kept.isValid() ? kept.toString() : button->text();
    // Numbers the flashes so that only the newest timer restores the text. After two quick clicks
    // the count is 2: the first timer carries 1 and returns, the second puts the text back.
    const int flash = button->property(kFlashCount).toInt() + 1;
    button->setProperty(kFlashRestore, own);
    button->setProperty(kFlashCount, flash);
    button->setText(shown);
    // With the button as context, the timer is dropped if the button is deleted first.
    QTimer::singleShot(1200, button, [button, own, flash] {
        if (button->property(kFlashCount).toInt() != flash)
            return;
        button->setText(own);
        // An invalid value removes the property, so the next flash reads the button's own text
        // afresh.
        button->setProperty(kFlashRestore, QVariant());
    });
}

void LongResultWindow::saveResult()
{
    canvasHost->annotationCanvas->commitTextInput();
    const QImage image = canvasHost->annotationCanvas->renderedPixmap.toImage();
    if (image.isNull())
        return;
    // The title tells a scrolling capture from another picture, so the comparison must use the
    // same translated default as the constructor.
    const QString prefix = title == resultText("长截图") ? QStringLiteral("Kavelo-long") : QStringLiteral("Kavelo-image");
    const QString name = QStringLiteral("%1-%2.png")
                             .arg(prefix, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString defaultPath = saveDirectory.isEmpty() ? name : QDir(saveDirectory).filePath(name);
    const QString path = chooseSavePath ? chooseSavePath(this, resultText("保存标注图片"), defaultPath) : QString();
    // An empty path, from a cancelled choice or a missing chooser, ends the save without any
    // change.
    if (path.isEmpty())
        return;
    // A failed write shows its reason in the title and returns early, so neither the folder nor
    // the callback sees a file that was not written.
    if (const QString error = writePngFile(image, path); !error.isEmpty()) {
        titleLabel->setText(resultText("保存失败：%1").arg(error));
        return;
    }
    // An error shown by an earlier attempt no longer holds.
    showTitle();
    // Remembered both here for the next save and in the settings for later windows.
    saveDirectory = QFileInfo(path).absolutePath();
    setSaveDirectory(settings.store, saveDirectory);
    settings.store.sync();
    exportImage(QPixmap::fromImage(image));
}

void LongResultWindow::pinResult()
{
    canvasHost->annotationCanvas->commitTextInput();
    const QPixmap image = independentCopy(canvasHost->annotationCanvas->renderedPixmap);
    if (image.isNull())
        return;
    exportImage(image);
    // The pin is a window of its own and deletes itself when closed.
    new PinWindow(image, nullptr);
}

void LongResultWindow::recognizeText()
{
    canvasHost->annotationCanvas->commitTextInput();
    // Recognition works on the rendered picture, annotations included, and not on the base image.
    openLocalOcrDialog(canvasHost->annotationCanvas->renderedPixmap.toImage(), this);
}

void LongResultWindow::addShortcut(QKeySequence const& keys, std::function<void()> const& action)
{
    auto* shortcut = new QShortcut(keys, this);
    // Works wherever the focus is inside this window, including on the canvas.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, action);
}

void LongResultWindow::bindShortcuts()
{
    AnnotationCanvas* canvas = canvasHost->annotationCanvas;
    addShortcut(QKeySequence::Undo, [canvas] { canvas->undo(); });
    addShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [canvas] { canvas->redo(); });
    addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y), [canvas] { canvas->redo(); });
    addShortcut(QKeySequence(Qt::Key_Delete), [canvas] {
        // While text is being typed, Delete must not remove the selected item.
        if (!canvas->textInput)
            canvas->deleteSelected();
    });
    addShortcut(QKeySequence::Copy, [this] { copyResult(); });
    addShortcut(QKeySequence::Save, [this] { saveResult(); });
    addShortcut(QKeySequence(Qt::Key_Return), [canvas] { canvas->commitTextInput(); });
}

void LongResultWindow::mousePressEvent(QMouseEvent* event)
{
    // The frameless window has no title bar to drag, so the header takes that part. Its buttons
    // handle their own presses; those on the title label pass through to here.
    if (event->button() == Qt::LeftButton && header->geometry().contains(event->position().toPoint())) {
        dragging = true;
        // The pointer's distance from the window's corner stays fixed during the drag. A window at
        // (100, 80) pressed at (130, 95) keeps (30, 15), so a pointer at (200, 100) puts it at
        // (170, 85).
        dragOffset = event->globalPosition().toPoint() - pos();
        return;
    }
    QWidget::mousePressEvent(event);
}

void LongResultWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging) {
        move(event->globalPosition().toPoint() - dragOffset);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void LongResultWindow::mouseReleaseEvent(QMouseEvent* event)
{
    dragging = false;
    QWidget::mouseReleaseEvent(event);
}

void LongResultWindow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
    // The equals key is accepted too, so zooming in needs no Shift on layouts where plus shares
    // that key.
    case Qt::Key_Equal:
        fitMode = false;
        setZoom(canvasHost->zoom * 1.25);
        return;
    case Qt::Key_Minus:
        fitMode = false;
        setZoom(canvasHost->zoom * 0.8);
        return;
    case Qt::Key_0:
        fitToWidth();
        return;
    case Qt::Key_Escape:
        // Escape goes to an open colour popup first; the window closes when there was none to
        // close.
        if (!closeOpenColorPanel(colorPanel))
            close();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void LongResultWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrangeToolRows();
    // 1:1 and zooms chosen by hand survive a resize.
    if (fitMode)
        fitToWidth();
}
