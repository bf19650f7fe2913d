#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Opening, pasting and dropping images for annotation is not built yet: the importer only holds
// the gate that will refuse imports while a capture runs or a dialog is open.
class ImageImporter : public QObject {
public:
    std::function<bool()> allowImport;

    void attachTo(QWidget* widget);
};
