#pragma once

#include <QString>

// Every user-visible text passes through here: a Chinese source text and the name of its
// translation context ("Main", "Toolbar", "Editor", …) in, the text to show out.
namespace KaveloI18n {

// The installed catalogue's text for (context, source); when the interface language begins with
// "en" and the catalogue has none, the built-in English table's; otherwise the source itself.
QString tr(char const* context, char const* source);
// The built-in Chinese-to-English table; returns the argument when it has no entry.
QString englishFallback(QString const& source);

}
