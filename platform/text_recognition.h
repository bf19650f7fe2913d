#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// Offline text recognition (Tesseract, simplified and traditional Chinese and English).

// Set to true to stop a recognition; shared between the caller and the worker.
using OcrCancelToken = std::shared_ptr<std::atomic_bool>;
using OcrResultCallback = std::function<void(QString const& text, QString const& error)>;

// Synchronous recognition of the image's pixels. Both outputs may be null and are cleared first.
// True with the text in reading order (possibly empty: no text found); false with an error.
// A set cancel flag ends the run early with the error "cancelled".
bool kvMacRecognizeText(QImage const& image, QString* text, QString* error,
                        std::atomic_bool const* cancel = nullptr);

// Runs kvMacRecognizeText on a worker of the global thread pool and calls back on the GUI thread
// with (text, "") or ("", error). The returned token cancels the run; quitting the application
// cancels every run, so quitting never waits for a recognition.
OcrCancelToken kvMacRecognizeTextAsync(QImage const& image, OcrResultCallback callback);

// How many recognition engines this process has loaded so far. Engines stay loaded between
// recognitions and go once their worker has been idle for a while.
int textRecognitionEngineLoads();

// One recognised piece of a text line, in image pixels.
struct OcrLine {
    QRect box;
    QString text;
};

// Puts the pieces into reading order and joins them: pieces whose top edges lie within the
// tolerance of a line's first (topmost) piece form that line, left to right, joined by a space;
// lines are joined by a line feed. The tolerance is 1.2 % of the image height, capped at half of
// the first piece's height so that tall images do not merge lines.
QString orderAndJoinLines(QList<OcrLine> lines, int imageHeight);

// A part of the image recognised on its own: the tile to hand to the engine, and the zone whose
// words it reports (words centred in the overlap belong to exactly one tile).
struct OcrTile {
    QRect rect;
    QRect keep;
};

// Cuts an image into tiles of at most maxBody pixels per side, at least `pieces` row strips when the
// image is tall enough to be worth splitting. A cut between strips goes through the middle of the
// run of blank rows (`blankRows`, one flag per row; may be empty) nearest to the even cut, within a
// quarter strip: no line is cut there, and each tile takes in the whole blank run as its margin.
// Where there is no such run, and between columns, tiles overlap by `overlap` pixels on each inner
// edge.
QList<OcrTile> planOcrTiles(QSize imageSize, QSize maxBody, int overlap, int pieces,
                            QList<bool> const& blankRows = {});

// Rows without text: all their pixels within a small contrast of each other.
QList<bool> blankRowsOf(QImage const& grey);

// Removes the spaces the engine puts between two CJK characters.
QString squeezeCjkSpaces(QString const& text);
