/*
 * Loads fontconfig's configuration and asks it for the preferred sans-serif font of a language,
 * accepting the match only if it covers a sample text.
 */
#include "platform/system_fonts.h"

#include <QList>

#include <fontconfig/fontconfig.h>

#include <memory>

namespace {

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

}

void loadSystemFontConfiguration()
{
    FcInit();
}

QString preferredSansFamilyCovering(QByteArray const& language, QString const& sample)
{
    const Pattern request(FcPatternCreate());
    FcPatternAddString(request.get(), FC_FAMILY, reinterpret_cast<FcChar8 const*>("sans-serif"));
    FcPatternAddString(request.get(), FC_LANG, reinterpret_cast<FcChar8 const*>(language.constData()));
    // Both substitutions must precede FcFontMatch: the first applies the configured rules to the
    // request, the second fills in what is still unset.
    FcConfigSubstitute(nullptr, request.get(), FcMatchPattern);
    FcDefaultSubstitute(request.get());
    FcResult result = FcResultNoMatch;
    const Pattern match(FcFontMatch(nullptr, request.get(), &result));
    // Both pointers refer to memory owned by `match`, so they are valid only while it lives.
    FcCharSet* characters = nullptr;
    FcChar8* family = nullptr;
    if (!match || FcPatternGetCharSet(match.get(), FC_CHARSET, 0, &characters) != FcResultMatch
        || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch)
        return {};
    // FcFontMatch returns the closest font, not necessarily a covering one. toUcs4 joins surrogate
    // pairs, so U+20000 is checked as one character.
    for (uint const character : sample.toUcs4()) {
        if (!FcCharSetHasChar(characters, character))
            return {};
    }
    return QString::fromUtf8(reinterpret_cast<char const*>(family));
}
