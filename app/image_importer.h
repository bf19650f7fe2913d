#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

class QMimeData;
class QWidget;

struct ImportedImage {
    QImage image;
    QString name;
    QString error;
};

// Images from files, the clipboard and drops, handed to the application for annotation.
class ImageImporter : public QObject {
public:
    std::function<bool()> allowImport;
    std::function<void(ImportedImage const&)> onImported;
    std::function<void(QString const&)> onFailed;
    std::function<void(QWidget*)> onOpenRequested;

    void attachTo(QWidget* widget);
    int importMimeData(QMimeData const* data);
};
