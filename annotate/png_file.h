#pragma once

#include <QFileDialog>
#include <QString>

#include <functional>

class QImage;
class QWidget;

// The save dialog every window of the program uses, and the PNG writer they share.

// What one save dialog asks for.
struct SaveDialogRequest {
    QString caption;
    QString proposedPath;
    QString filter;
    // Added by the dialog to a name typed without one (no dot).
    QString suffix;
    // The path that will be written for the chosen one, when a window changes it further (another
    // suffix replaced or appended); empty: the chosen path as it stands.
    std::function<QString(QString const&)> finalPath;
};

// Qt's own save dialog (a platform dialog would add the suffix only after its overwrite question):
// the name is made final before the dialog checks for an existing file, so replacing a file is
// always confirmed. Whatever the style of the window it belongs to, its texts stay readable.
class SaveFileDialog : public QFileDialog {
public:
    SaveFileDialog(QWidget* parent, SaveDialogRequest request);

    // Runs the dialog; the final path, or empty when cancelled.
    QString ask();

protected:
    void accept() override;

private:
    std::function<QString(QString const&)> finalPath;
};

// A PNG save: "PNG (*.png)", suffix "png".
SaveDialogRequest pngSaveRequest(QString const& caption, QString const& defaultPath);

// Asks where to save a PNG (pngSaveRequest). Empty when cancelled.
QString askPngSavePath(QWidget* parent, QString const& caption, QString const& defaultPath);

// A dialog opened from one of our dark windows would inherit that window's style sheet (light
// label text on the dialog's light background): this gives it the application's own colours back.
void keepDialogReadable(QWidget* dialog);

// Writes the image as PNG through a save file, so a failed write leaves no partial file; the
// device's error text, empty on success. Safe on any thread.
QString writePngFile(QImage const& image, QString const& path);
