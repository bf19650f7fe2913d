#pragma once

#include "platform/text_recognition.h"

#include <QImage>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>
#include <optional>

// The boundary to the text recognition module (libkavelo_ocr.so, next to the program), which holds
// everything that needs Tesseract.

// The lines one tile yields, in image pixels, their words joined by spaces; or an error. A tile that
// ends before the page's script is known also gives its lines as read on a traditional page.
struct OcrTileReading {
    QList<OcrLine> lines;
    std::optional<QList<OcrLine>> traditionalLines;
    QString error;
};

// Whether the page is traditional Chinese, shared by the tiles of one recognition: a page is written
// in one script, and the tiles' lines vote on it until enough agree (the reader counts the votes).
struct OcrPageScript {
    enum class Verdict { Open, Simplified, Traditional };
    std::mutex mutex;
    Verdict verdict = Verdict::Open;
    int simplifiedVotes = 0;
    int traditionalVotes = 0;

    // The verdict once every tile has voted: the majority, simplified on a tie.
    Verdict afterAllVotes() const
    {
        if (verdict != Verdict::Open)
            return verdict;
        return traditionalVotes > simplifiedVotes ? Verdict::Traditional : Verdict::Simplified;
    }
};

// Reads the words of `tile` in the greyscale image; a set cancel flag ends it with "cancelled".
using OcrReadTile = void (*)(QImage const& grey, OcrTile const& tile, OcrPageScript& script,
                             std::atomic_bool const* cancel, OcrTileReading& result);

// How many engines the module has loaded (language data read and set up) since it was loaded.
using OcrEngineLoads = int (*)();

// Frees the engines kept between recognitions; called when the program shuts down.
using OcrReleaseEngines = void (*)();

inline constexpr char kOcrModuleFile[] = "libkavelo_ocr.so";
inline constexpr char kOcrReadTileSymbol[] = "kavelo_ocr_read_tile";
inline constexpr char kOcrEngineLoadsSymbol[] = "kavelo_ocr_engine_loads";
inline constexpr char kOcrReleaseEnginesSymbol[] = "kavelo_ocr_release_engines";
