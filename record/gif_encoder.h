#pragma once

#include <QImage>
#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QThread>

class QIODevice;
struct GifFileType;

// Writes a looping animated GIF through giflib, which is loaded at run time and never linked.
namespace GifExport {

// The device giflib's output callback writes to on the current thread; null when none.
extern thread_local QIODevice* activeOutput;

// giflib's output callback: writes to activeOutput, returns `length` when all bytes were stored, else 0.
int writeBytes(GifFileType* gif, unsigned char const* data, int length);

// The fixed 3-3-2 palette: entry i has the levels of its red, green and blue bits.
QRgb paletteColour(int index);
// The palette entry of a pixel: its top bits, no rounding, no dithering.
inline unsigned char paletteIndex(QRgb pixel)
{
    return static_cast<unsigned char>((qRed(pixel) & 0xE0) | ((qGreen(pixel) >> 5) << 2) | (qBlue(pixel) >> 6));
}

// Where giflib is looked for, in order: next to the application, then the system's libgif.so.7.
QStringList libraryCandidates(QString const& applicationDir);

struct Result {
    bool ok = false;
    QString error;
};

// Encodes `frames` (all the first frame's size) with `delays` in centiseconds into outputPath;
// the file is replaced only when every step succeeded.
Result encode(QStringList const& libraryFiles, QString const& outputPath, QList<QImage> const& frames,
              QList<int> const& delays);

// One export's writer thread. The result fields are read only after finished().
class Encoder : public QThread {
public:
    Encoder(QString applicationDir, QString outputPath, QList<QImage> frames, QList<int> delays, QObject* parent);
    ~Encoder() override;

    QString applicationDir;
    QString outputPath;
    QList<QImage> frames;
    QList<int> delays;
    bool ok = false;
    QString error;
    // Tests point this elsewhere before start().
    QStringList libraryFiles;

protected:
    void run() override;
};

}
