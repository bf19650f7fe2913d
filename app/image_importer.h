#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QMimeData;
class QWidget;

// The result of loading one image: the image (null on failure), its name and the failure text.
struct ImportedImage {
    QImage image;
    QString name;
    QString error;
};

// Larger images would not fit an annotation window's canvas in memory: 8192 × 8192 at most.
inline constexpr qint64 maxImportPixels = 67108864;

// One paste or drop opens at most this many files (each in a window of its own); the rest are
// counted and reported.
inline constexpr int maxImportFilesAtOnce = 10;

// Both sides at least 1 and at most maxImportPixels in all (computed in 64 bits).
bool isImportableSize(QSize size);

// Loads and checks one image file, upright (its orientation tag applied) and at pixel ratio 1.
ImportedImage loadImageFile(QString const& path);

// The open dialog's filter: every format this Qt can read.
QString imageFileDialogFilter();

// The local files named by the data: its URLs, or the file managers' own copy format when a
// clipboard offers no URL list.
QList<QUrl> localFileUrls(QMimeData const* data);

// Images from files, the clipboard and drops, handed to callbacks; knows nothing of the application.
class ImageImporter : public QObject {
public:
    // Asked before any import; an empty gate allows.
    std::function<bool()> allowImport;
    std::function<void(ImportedImage const&)> onImported;
    std::function<void(QString const& error)> onFailed;
    std::function<void(QWidget* owner)> onOpenRequested;

    // Drops onto the widget import, and Ctrl+O / Ctrl+V in its window open or paste.
    void attachTo(QWidget* widget);
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool canImport(QMimeData const* data) const;
    // The number of images handed to onImported.
    int importMimeData(QMimeData const* data);
    bool importFile(QString const& path);

private:
    bool gateAllows() const;
    bool dragImportable(QObject* watched, QMimeData const* data);

    // A drag's verdict, decided when it enters: checking may open files, which a move must not do.
    QPointer<QObject> dragTarget;
    std::optional<bool> dragVerdict;
};
