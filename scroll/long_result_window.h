#pragma once

#include "app/app_settings.h"

#include <QImage>
#include <QKeySequence>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

class AnnotationShapeOptions;
class ColorPicker;
class LongResultCanvas;
class QAction;
class QActionGroup;
class QAbstractButton;
class QFontComboBox;
class QLabel;
class QPushButton;
class QScreen;
class QScrollArea;
class QSlider;
class QSpinBox;
class QToolBar;
class QToolButton;

// Size, placement and zoom rules of the large-image window, in plain values.
namespace LongResultGeometry {

inline constexpr double kMinZoom = 0.05;
inline constexpr double kMaxZoom = 4.0;

// The window size for an image on an available area: at most 82 % of the area, at least 360 x 260.
QSize initialWindowSize(QSize image, QRect available);
// The top-left corner that centres a window of this size on the area.
QPoint centredPosition(QRect available, QSize window);
// The zoom that fits the image width into a window of this width, never above 1:1.
double fitZoom(int windowWidth, int imageWidth);
// 0.05 to 4, and never so large that the zoomed image passes Qt's widget size limit.
double clampZoom(double zoom, QSize image);
// Whether two zoom values differ by more than rounding noise.
bool zoomDiffers(double a, double b);
// The fit zoom as the whole percentage the fit button's tool tip shows.
int zoomPercent(double zoom);

}

// Shows one image that may be far larger than the screen, lets the user annotate it and exports
// the result (copy, save, pin, text recognition). Frameless, always on top, deletes itself when
// closed; callers only construct it.
class LongResultWindow : public QWidget {
public:
    // Asks for the file to save to; an empty answer cancels. Tests replace it.
    using SavePathProvider = std::function<QString(QWidget* parent, QString const& caption, QString const& defaultPath)>;

    LongResultWindow(QImage const& image, QScreen* screen, QString const& saveDirectory,
                     std::function<void(QPixmap const&)> onExported, QString title);
    ~LongResultWindow() override;

    void fitToWidth();
    void setZoom(double zoom);
    void showActualSize();
    void copyResult();
    void saveResult();
    void pinResult();
    void recognizeText();
    void flashButtonText(QAbstractButton* button, QString const& text);
    void scrollToOrigin();
    void applyInitialGeometry(QScreen* screen);

    // The annotation bars (long_result_bars.cpp).
    void buildAnnotationBars();
    void addToolAction(int tool, int iconKind, QString const& text);
    void selectTool(int tool);
    void syncOptionsBar();
    void showColorPanel();
    void setAnnotationColor(QColor color);
    void applyTextOptions();
    void setBrushSize(int size);

    double zoom() const;
    LongResultCanvas* canvas() const { return canvasHost; }

    SavePathProvider chooseSavePath;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildHeader();
    // The title with the image size, in the header.
    void showTitle();
    QPushButton* addHeaderButton(QString const& text, QString const& toolTip, std::function<void()> const& slot);
    void bindShortcuts();
    void addShortcut(QKeySequence const& keys, std::function<void()> const& action);
    void loadAnnotationStyle();
    void exportImage(QPixmap const& image);
    void arrangeToolRows();

    QWidget* header = nullptr;
    QLabel* titleLabel = nullptr;
    QScrollArea* scrollArea = nullptr;
    LongResultCanvas* canvasHost = nullptr;
    QToolBar* toolBar = nullptr;
    // Colour, undo, redo, text recognition and pin: beside the tools when the window is wide
    // enough, else on a second row, so that no action hides behind an overflow button.
    QToolBar* actionBar = nullptr;
    QWidget* toolRow = nullptr;
    QActionGroup* toolGroup = nullptr;
    QAction* colorAction = nullptr;
    QWidget* optionsBar = nullptr;
    QWidget* textGroup = nullptr;
    QWidget* brushGroup = nullptr;
    AnnotationShapeOptions* shapeOptionsPanel = nullptr;
    QFontComboBox* fontBox = nullptr;
    QSpinBox* sizeBox = nullptr;
    QSpinBox* brushBox = nullptr;
    QSlider* brushSlider = nullptr;
    QToolButton* boldButton = nullptr;
    ColorPicker* colorPanel = nullptr;
    QPushButton* fitButton = nullptr;
    QPushButton* copyButton = nullptr;
    QString saveDirectory;
    QString title;
    AppSettings settings;
    std::function<void(QPixmap const&)> onExported;
    bool fitMode = true;
    bool dragging = false;
    QPoint dragOffset;
};
