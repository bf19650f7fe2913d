/*
 * Writes a list of pictures to a looping GIF through a giflib loaded at run time. encode tries the
 * library candidates in order, looks up the functions it needs, builds one fixed 256-colour
 * palette for the whole file, and then sends each picture as a delay followed by rows of palette
 * indices. giflib hands the finished bytes to writeBytes, which finds its target through a
 * thread-local pointer. Encoder does the same work on its own thread and keeps the outcome.
 */
#include "record/gif_encoder.h"

#include "app/kavelo_i18n.h"

#include <QDir>
#include <QLibrary>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace GifExport {

// Set from before gif.open until after closeFile, because the callback gets no user data from
// encode; being per thread, it keeps exports running in parallel apart.
thread_local QIODevice* activeOutput = nullptr;

namespace {

// The few giflib 5 types the program touches; it only ever passes pointers to them back.
struct GifColor {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
};
struct ColorMap;
using OutputFunc = int (*)(GifFileType*, unsigned char const*, int);

struct GifApi {
    GifFileType* (*open)(void*, OutputFunc, int*) = nullptr;
    int (*putScreenDesc)(GifFileType*, int, int, int, int, ColorMap const*) = nullptr;
    int (*putImageDesc)(GifFileType*, int, int, int, int, bool, ColorMap const*) = nullptr;
    int (*putLine)(GifFileType*, unsigned char*, int) = nullptr;
    int (*putExtensionLeader)(GifFileType*, int) = nullptr;
    int (*putExtensionBlock)(GifFileType*, int, void const*) = nullptr;
    int (*putExtensionTrailer)(GifFileType*) = nullptr;
    int (*closeFile)(GifFileType*, int*) = nullptr;
    ColorMap* (*makeMapObject)(int, GifColor const*) = nullptr;
    void (*freeMapObject)(ColorMap*) = nullptr;
    // Optional: without it giflib labels the file GIF87a although it carries GIF89a extensions.
    void (*setGifVersion)(GifFileType*, bool) = nullptr;

    bool resolve(QLibrary& library)
    {
        auto get = [&library](auto& target, char const* name) {
            target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(library.resolve(name));
            return target != nullptr;
        };
        // The single & looks up every name even after one is missing. setGifVersion stays out of
        // the result, so a library without it still passes; its pointer is tested before use.
        const bool all = get(open, "EGifOpen") & get(putScreenDesc, "EGifPutScreenDesc")
            & get(putImageDesc, "EGifPutImageDesc") & get(putLine, "EGifPutLine")
            & get(putExtensionLeader, "EGifPutExtensionLeader") & get(putExtensionBlock, "EGifPutExtensionBlock")
            & get(putExtensionTrailer, "EGifPutExtensionTrailer") & get(closeFile, "EGifCloseFile")
            & get(makeMapObject, "GifMakeMapObject") & get(freeMapObject, "GifFreeMapObject");
        get(setGifVersion, "EGifSetGifVersion");
        return all;
    }
};

constexpr int kGifOk = 1;

// Spreads a level from 0 to top over 0 to 255: level 3 of 7 gives 109.29, rounded to 109.
int roundedLevel(int value, int top)
{
    return static_cast<int>(std::lround(value * 255.0 / top));
}

bool writeFrame(GifApi const& gif, GifFileType* handle, QImage const& frame, QSize screen, int delay,
                std::vector<unsigned char>& row)
{
    // RGB32 makes each pixel one QRgb, which the cast of the scan lines relies on. A null picture,
    // or one whose size differs from the first, fails the whole export, since row is sized for the
    // screen.
    const QImage image = frame.convertToFormat(QImage::Format_RGB32);
    if (image.isNull() || image.size() != screen)
        return false;
    // Hundredths of a second, held between 0.02 s and 60 s. The upper limit also fits the two
    // bytes below, low byte first: 260 becomes 0x04, 0x01.
    const int centiseconds = std::clamp(delay, 2, 6000);
    const unsigned char control[4] = {0x00, static_cast<unsigned char>(centiseconds & 0xFF),
                                      static_cast<unsigned char>(centiseconds >> 8), 0x00};
    // The delay has to precede the picture it applies to. The null colour map makes the picture
    // use the file's shared palette.
    if (gif.putExtensionLeader(handle, 0xF9) != kGifOk || gif.putExtensionBlock(handle, 4, control) != kGifOk
        || gif.putExtensionTrailer(handle) != kGifOk
        || gif.putImageDesc(handle, 0, 0, screen.width(), screen.height(), false, nullptr) != kGifOk)
        return false;
    for (int y = 0; y < screen.height(); ++y) {
        auto const* pixels = reinterpret_cast<QRgb const*>(image.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x)
            row[x] = paletteIndex(pixels[x]);
        if (gif.putLine(handle, row.data(), screen.width()) != kGifOk)
            return false;
    }
    return true;
}

}

// giflib takes a count other than length as a write error, so a short write returns 0 and ends the
// export.
int writeBytes(GifFileType*, unsigned char const* data, int length)
{
    if (!activeOutput || length < 0)
        return 0;
    return activeOutput->write(reinterpret_cast<char const*>(data), length) == length ? length : 0;
}

// An index holds three bits of red, three of green and two of blue: 227 is 111 000 11, giving red
// 255, green 0, blue 255. paletteIndex must pack pixels the same way or the colours come out
// wrong.
QRgb paletteColour(int index)
{
    return qRgb(roundedLevel((index >> 5) & 7, 7), roundedLevel((index >> 2) & 7, 7), roundedLevel(index & 3, 3));
}

// In order of preference; the last entry has no directory, so the system's loader searches for it.
QStringList libraryCandidates(QString const& applicationDir)
{
    const QDir dir(applicationDir);
    return {dir.filePath(QStringLiteral("ocr/libgif-7")),
            dir.filePath(QStringLiteral("../third_party/tesseract/libgif-7")),
            dir.filePath(QStringLiteral("../../third_party/tesseract/libgif-7")),
            QStringLiteral("libgif.so.7")};
}

Result encode(QStringList const& libraryFiles, QString const& outputPath, QList<QImage> const& frames,
              QList<int> const& delays)
{
    Result result;
    QLibrary library;
    bool loaded = false;
    for (QString const& file : libraryFiles) {
        library.setFileName(file);
        if ((loaded = library.load()))
            break;
    }
    if (!loaded) {
        result.error = KaveloI18n::tr("GifExport", "无法加载 GIF 编码组件：%1").arg(library.errorString());
        return result;
    }
    GifApi gif;
    if (!gif.resolve(library)) {
        result.error = KaveloI18n::tr("GifExport", "GIF 编码组件缺少所需接口。");
        return result;
    }
    if (frames.isEmpty() || frames.first().isNull()) {
        result.error = KaveloI18n::tr("GifExport", "没有可导出的画面。");
        return result;
    }
    if (delays.size() != frames.size()) {
        result.error = KaveloI18n::tr("GifExport", "GIF 帧时间信息不完整。");
        return result;
    }

    const QSize screen = frames.first().size();
    GifColor palette[256];
    for (int i = 0; i < 256; ++i) {
        const QRgb colour = paletteColour(i);
        palette[i] = {static_cast<unsigned char>(qRed(colour)), static_cast<unsigned char>(qGreen(colour)),
                      static_cast<unsigned char>(qBlue(colour))};
    }
    ColorMap* map = gif.makeMapObject(256, palette);
    if (!map) {
        result.error = KaveloI18n::tr("GifExport", "无法分配 GIF 调色板。");
        return result;
    }

    // QSaveFile gathers the bytes in a temporary file that replaces outputPath only on commit, so
    // a failed export leaves an earlier file there untouched.
    QSaveFile file(outputPath);
    if (!file.open(QIODevice::WriteOnly)) {
        gif.freeMapObject(map);
        result.error = file.errorString();
        return result;
    }

    activeOutput = &file;
    int errorCode = 0;
    GifFileType* handle = gif.open(nullptr, writeBytes, &errorCode);
    bool written = false;
    if (handle) {
        if (gif.setGifVersion)
            gif.setGifVersion(handle, true);
        // Sub-block number 1, then a 16-bit repeat count in which 0 means endless.
        static constexpr unsigned char kLoopForever[3] = {0x01, 0x00, 0x00};
        written = gif.putScreenDesc(handle, screen.width(), screen.height(), 8, 0, map) == kGifOk
            && gif.putExtensionLeader(handle, 0xFF) == kGifOk
            && gif.putExtensionBlock(handle, 11, "NETSCAPE2.0") == kGifOk
            && gif.putExtensionBlock(handle, 3, kLoopForever) == kGifOk
            && gif.putExtensionTrailer(handle) == kGifOk;
        std::vector<unsigned char> row(static_cast<size_t>(screen.width()));
        for (qsizetype i = 0; written && i < frames.size(); ++i)
            written = writeFrame(gif, handle, frames.at(i), screen, delays.at(i), row);
        // closeFile stands first in the condition so that it also runs after a failed frame; it
        // writes the GIF's end and releases the handle, so its own failure counts too.
        written = gif.closeFile(handle, &errorCode) == kGifOk && written;
    }
    activeOutput = nullptr;
    gif.freeMapObject(map);

    if (!written) {
        file.cancelWriting();
        result.error = KaveloI18n::tr("GifExport", "GIF 编码失败（错误码 %1）。").arg(errorCode);
        return result;
    }
    if (!file.commit()) {
        result.error = file.errorString();
        return result;
    }
    result.ok = true;
    return result;
}

// The parameter of the same name has already been moved from, so the candidates are built from the
// member through this->.
Encoder::Encoder(QString applicationDir, QString outputPath, QList<QImage> frames, QList<int> delays, QObject* parent)
    : QThread(parent)
    , applicationDir(std::move(applicationDir))
    , outputPath(std::move(outputPath))
    , frames(std::move(frames))
    , delays(std::move(delays))
    , libraryFiles(libraryCandidates(this->applicationDir))
{
}

Encoder::~Encoder() = default;

void Encoder::run()
{
    const Result result = encode(libraryFiles, outputPath, frames, delays);
    // Frees the pictures as soon as they are encoded, which also means an Encoder can export only
    // once. ok and error are set without a lock, so they are to be read after the thread has
    // finished.
    frames.clear();
    ok = result.ok;
    error = result.error;
}

}
