#pragma once

#include <QString>

#include <thread>

// The interface's font. fontconfig reads its configuration and caches on the first text, and a
// Chinese interface drawn in a Latin font takes every Chinese glyph from a fallback that Qt only
// finds by sorting all installed fonts. A worker reads the configuration and looks up the system's
// Chinese sans-serif font while QApplication connects to the display.
class InterfaceFontLookup {
public:
    InterfaceFontLookup();

    // Waits for the worker. With LANGUAGE Chinese and a Chinese font that also has Latin letters
    // installed, the application font draws in it first: one font for the whole interface.
    void apply(QString const& language);

private:
    QString chineseFamily;
    std::jthread worker;
};
