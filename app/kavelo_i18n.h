#pragma once

#include <QString>
#include <QStringList>

class QTranslator;

// Every user-visible text passes through here: a Chinese source text and the name of its
// translation context ("Main", "Toolbar", "Editor", …) in, the text to show out.
namespace KaveloI18n {

// The installed catalogue's text for (context, source); when the interface language begins with
// "en" and the catalogue has none, the built-in English table's; otherwise the source itself.
QString tr(char const* context, char const* source);
// The built-in Chinese-to-English table; returns the argument when it has no entry.
QString englishFallback(QString const& source);

// The interface language for a "language" setting and the system locale's name: "system" is the
// locale's name, except that the C/POSIX locale (minimal systems, containers) and an unknown one
// count as "en_US"; "-" becomes "_".
QString interfaceLanguage(QString const& setting, QString const& systemLocaleName);
// The catalogue names to try, in order: the language, its part before "_", then "en_US".
QStringList catalogueCandidates(QString const& language);
// Loads the first catalogue of the candidates into the translator and installs it; false when none loads.
bool installCatalogue(QTranslator& translator, QString const& language);
// Whether the interface shows its Chinese texts: only the Chinese catalogue keeps them (other
// Chinese locales have none and fall back to English).
bool isChineseInterface(QString const& language);
// Loads and installs Qt's own catalogue (file dialogs, standard buttons, the shortcut editor) when
// the interface is Chinese; Qt's texts are English otherwise. False when none is installed.
bool installQtCatalogue(QTranslator& translator, QString const& language);

}
