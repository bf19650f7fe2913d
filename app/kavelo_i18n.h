#pragma once

#include <QString>

// Every user-visible text passes through here: Chinese source text in, the text to show out.
namespace KaveloI18n {

QString tr(char const* context, char const* source);
// The built-in Chinese-to-English table; returns the argument when it has no entry.
QString englishFallback(QString const& source);

}
