#include "app/image_importer.h"

void ImageImporter::attachTo(QWidget*) { }
