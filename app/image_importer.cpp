#include "app/image_importer.h"

#include <QMimeData>

void ImageImporter::attachTo(QWidget*) { }

int ImageImporter::importMimeData(QMimeData const*) { return 0; }
