#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;
class QTimer;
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
// Safe on any thread.
ImportedImage loadImageFile(QString const& path);

// The open dialog's filter: every format this Qt can read.
QString imageFileDialogFilter();

// Images from files, the clipboard and drops, handed to callbacks; knows nothing of the application.
// Files load off the GUI thread, one after another: a file may be huge, slow to read or change
// while it is read, and the windows that are open must go on working meanwhile. A file that is
// still being read after a while (a stalled network share may never answer) is reported and no
// longer holds up the files after it.
class ImageImporter : public QObject {
public:
    ImageImporter();
    // Files still waiting are dropped, and a paste stops asking; a file being read is waited for a
    // moment, then left behind.
    ~ImageImporter() override;

    // Asked before any import; an empty gate allows.
    std::function<bool()> allowImport;
    std::function<void(ImportedImage const&)> onImported;
    std::function<void(QString const& error)> onFailed;
    std::function<void(QWidget* owner)> onOpenRequested;
    // Told that a file is still being read (not a failure: it opens once read).
    std::function<void(QString const& text)> onStillLoading;

    // Drops onto the widget import, and Ctrl+O / Ctrl+V in its window open or paste.
    void attachTo(QWidget* widget);
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool canImport(QMimeData const* data) const;
    // The number of images taken: a clipboard image handed to onImported, or the files whose
    // loading started (each reaches onImported or onFailed later).
    int importMimeData(QMimeData const* data);
    // Imports what the clipboard holds, unless the gate refuses. Another program's data is asked
    // for away from the GUI thread: its image or failure (an owner that does not answer included)
    // reaches the callbacks later.
    void importClipboard();
    // Starts loading the file, unless the gate refuses (false). Its image or failure reaches the
    // callbacks later, then `loaded` (when set) learns which.
    bool importFile(QString const& path, std::function<void(bool loaded)> loaded = {});
    // Whether files are still being loaded.
    bool isLoading() const { return pendingLoads > 0; }

private:
    struct Load;
    bool gateAllows() const;
    bool dragImportable(QObject* watched, QMimeData const* data);
    void load(QString const& path, std::function<void(bool loaded)> loaded);
    void checkSlowLoad(std::shared_ptr<Load> const& load, QTimer* check);
    void deliver(ImportedImage const& result);

    // A drag's verdict, decided when it enters: checking may open files, which a move must not do.
    QPointer<QObject> dragTarget;
    std::optional<bool> dragVerdict;
    int pendingLoads = 0;
    // One thread, plus one for each slow load: files open in the order they were given, and one
    // decode at a time holds memory. Owned, but left behind at the end when a read never returns.
    std::unique_ptr<QThreadPool> loader;
    // Another program's clipboard is asked on this thread.
    QThreadPool clipboardReader;
};
