#pragma once

#include <QIcon>

// The icon kinds of the annotation toolbars: tools and actions.
enum AnnotationIcon : int {
    IconRectangle = 0,
    IconArrow = 1,
    IconPen = 2,
    IconText = 3,
    IconColor = 4,
    IconUndo = 5,
    IconFinish = 6,
    IconSave = 7,
    IconPin = 8,
    IconCancel = 9,
    IconMosaic = 10,
    IconEraser = 11,
    IconSelect = 12,
    IconRedo = 13,
    IconEllipse = 14,
    IconLine = 15,
    IconNumberMarker = 16,
    IconHighlighter = 17,
    IconTextRecognition = 18,
};

// One 48 x 48 pixmap of light line art on transparency; kinds outside 0 to 18 give a transparent icon.
QIcon makeAnnotationIcon(int kind);
