/*
 * Scans the program's C++ sources as plain text for literals passed to KaveloI18n::tr and checks
 * that each one has an English version. findTrCalls() locates the calls, uses LiteralReader to
 * parse their arguments, and resolves context constants and wrapper functions with regular
 * expressions over the same file. Small code samples test the scanner itself, then
 * everyTextHasEnglish() runs it over the source folders and asks the real tr() for each text. A
 * last test compares the catalogue with the built-in table. The translator and language set in
 * initTestCase() must be in place before the lookups.
 */
#include "support/build_paths.h"
#include "app/kavelo_i18n.h"
#include "support/test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include <optional>

namespace {

// Holds its own byte arrays, so the results stay valid after the scanned file's contents are gone.
struct TrCall {
    QByteArray context;
    QByteArray source;
    int line = 0;
};

// A forward cursor over source text. Its methods skip leading blanks and comments themselves, so
// callers can ask for tokens one after another without caring about layout.
class LiteralReader {
public:
    explicit LiteralReader(QByteArray const& text, qsizetype pos)
        : text(text)
        , pos(pos)
    {
    }

    qsizetype position() const { return pos; }

    void skipSpace()
    {
        while (pos < text.size()) {
            // A zero byte stands in for the character past the end, so a lone slash in last place
            // is not taken for a comment.
            const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
            if (QChar::isSpace(uchar(text[pos]))) {
                ++pos;
            } else if (text[pos] == '/' && next == '/') {
                // Stops at the line break, which the next round skips as a space; a comment
                // without one runs to the end of the text.
                pos = text.indexOf('\n', pos);
                pos = pos < 0 ? text.size() : pos;
            } else if (text[pos] == '/' && next == '*') {
                pos = text.indexOf('*', pos + 2);
                while (pos >= 0 && pos + 1 < text.size() && text[pos + 1] != '/')
                    pos = text.indexOf('*', pos + 1);
                pos = pos < 0 || pos + 1 >= text.size() ? text.size() : pos + 2;
            } else {
                return;
            }
        }
    }

    // Consumes the character only on a match. After a miss just blanks are skipped, so a caller
    // may try another character at the same place.
    bool accept(char c)
    {
        skipSpace();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }

    // One string literal or several adjacent ones (concatenated); nothing when the argument is not
    // a plain literal.
    std::optional<QByteArray> literal()
    {
        // When no quote follows, nothing but blanks and comments has been consumed, so the caller
        // can read the same argument as an identifier instead. An empty literal gives an empty
        // array, which differs from no result.
        skipSpace();
        std::optional<QByteArray> result;
        while (true) {
            skipSpace();
            // Steps over the u8 prefix so that the quote check below sees the quote itself.
            if (text.mid(pos, 3) == "u8\"")
                pos += 2;
            if (pos >= text.size() || text[pos] != '"')
                return result;
            ++pos;
            QByteArray value;
            while (pos < text.size() && text[pos] != '"') {
                // An ordinary literal cannot span lines, so a raw line break means that this is
                // not a readable literal.
                if (text[pos] == '\n')
                    return std::nullopt;
                if (text[pos] != '\\') {
                    value += text[pos++];
                    continue;
                }
                ++pos;
                if (pos >= text.size())
                    return std::nullopt;
                const char escape = text[pos++];
                switch (escape) {
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case 'r': value += '\r'; break;
                case 'x': {
                    const qsizetype start = pos;
                    // Takes all the hex digits that follow, as C++ does, so \x41 becomes the
                    // letter A. The cast to uchar matters because the bytes of Chinese text are
                    // negative in a signed char, which isxdigit() must not receive.
                    while (pos < text.size() && isxdigit(uchar(text[pos])))
                        ++pos;
                    value += char(text.mid(start, pos - start).toInt(nullptr, 16));
                    break;
                }
                // Keeps the escaped character itself, which covers the quote and the backslash.
                default: value += escape; break;
                }
            }
            if (pos >= text.size())
                return std::nullopt;
            ++pos;
            // Appends and loops again, so "一" "二" is returned as one text, as the compiler would
            // join it.
            result = result.value_or(QByteArray()) + value;
        }
    }

    // Returns an empty array, without moving past the blanks, when no letter, digit or underscore
    // follows.
    QByteArray identifier()
    {
        skipSpace();
        const qsizetype start = pos;
        while (pos < text.size() && (isalnum(uchar(text[pos])) || text[pos] == '_'))
            ++pos;
        return text.mid(start, pos - start);
    }

private:
    // Only a reference, so the text must outlive the reader.
    QByteArray const& text;
    qsizetype pos;
};

// Counts the line breaks before the position, so the first line is 1.
int lineAt(QByteArray const& text, qsizetype pos)
{
    return int(text.left(pos).count('\n')) + 1;
}

// The string a context constant of the file holds ("constexpr char kContext[] = \"Editor\";").
std::optional<QByteArray> constantValue(QByteArray const& text, QByteArray const& name)
{
    // The name comes from identifier() and holds only word characters, so it needs no escaping.
    // The brackets are optional and form group 1, which leaves the value in group 2. The first
    // match in the file is used.
    const QRegularExpression definition(QStringLiteral("\\b%1\\s*(\\[\\s*\\])?\\s*=\\s*\"([^\"]*)\"").arg(QString::fromLatin1(name)));
    const QRegularExpressionMatch match = definition.match(QString::fromUtf8(text));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(2).toUtf8();
}

// A function or lambda that passes its first parameter, the source text, on to KaveloI18n::tr:
// the name it is called by in this file, found from the parameter's name before the call.
QByteArray wrapperName(QByteArray const& text, qsizetype callPos, QByteArray const& parameter)
{
    // Matches both "toolbarText(char const* text" and "add = [this](char const* text", capturing
    // toolbarText and add. The parameter has to come directly after the parenthesis, so only a
    // first parameter counts.
    const QRegularExpression definition(
        QStringLiteral("(\\w+)\\s*(?:=\\s*\\[[^\\]]*\\]\\s*)?\\(\\s*(?:char\\s+const|const\\s+char)\\s*\\*\\s*%1\\b")
            .arg(QString::fromLatin1(parameter)));
    QByteArray name;
    // Only the text before the call is searched and the last match is kept, so the nearest
    // definition above the call wins when several use the same parameter name.
    QRegularExpressionMatchIterator matches = definition.globalMatch(QString::fromLatin1(text.left(callPos)));
    while (matches.hasNext())
        name = matches.next().captured(1).toLatin1();
    return name;
}

// Every text that reaches KaveloI18n::tr as a string literal: directly, or through a wrapper of
// the same file; the context may be a literal or a constant of the file.
QList<TrCall> findTrCalls(QByteArray const& text)
{
    static const QByteArray marker("KaveloI18n::tr");
    QList<TrCall> calls;
    // Collects calls of a wrapper anywhere in the file. The wrapper's own definition matches as
    // well, but a type and not a literal follows its parenthesis, so it is dropped.
    auto addLiteralCallsOf = [&](QByteArray const& context, QByteArray const& name) {
        const QRegularExpression call(QStringLiteral("\\b%1\\s*\\(").arg(QString::fromLatin1(name)));
        // Latin-1 turns each byte into one character, so match offsets are also byte offsets into
        // text. Decoding as UTF-8 would shift them after the first Chinese character, which takes
        // three bytes but becomes one character.
        QRegularExpressionMatchIterator matches = call.globalMatch(QString::fromLatin1(text));
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            LiteralReader reader(text, match.capturedEnd());
            const auto source = reader.literal();
            // The literal must be the complete first argument; a longer expression that merely
            // begins with one is skipped.
            if (source && (reader.accept(',') || reader.accept(')')))
                calls.append({context, *source, lineAt(text, match.capturedStart())});
        }
    };
    // The search resumes right after the marker and not after the whole call, so a second call
    // inside the arguments of the first is found too.
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + marker.size())) {
        LiteralReader reader(text, at + marker.size());
        if (!reader.accept('('))
            continue;
        auto context = reader.literal();
        if (!context)
            context = constantValue(text, reader.identifier());
        if (!context || !reader.accept(','))
            continue;
        // A literal source ends the work on this call even when no closing parenthesis follows, so
        // it is not mistaken for a wrapper's parameter.
        if (const auto source = reader.literal()) {
            if (reader.accept(')'))
                calls.append({*context, *source, lineAt(text, at)});
            continue;
        }
        const QByteArray parameter = reader.identifier();
        if (parameter.isEmpty() || !reader.accept(')'))
            continue;
        // The source is a variable here, so the literals have to be looked for where the enclosing
        // wrapper is called, under the context this call uses.
        const QByteArray wrapper = wrapperName(text, at, parameter);
        if (!wrapper.isEmpty())
            addLiteralCallsOf(*context, wrapper);
    }
    return calls;
}

bool containsChinese(QString const& text)
{
    for (QChar c : text) {
        const ushort u = c.unicode();
        // Covers the ideographs and also CJK punctuation and full-width forms, so an English text
        // that kept a "，" (U+FF0C) is reported. The ellipsis "…" (U+2026) lies outside these
        // ranges and is allowed.
        if ((u >= 0x3400 && u <= 0x9fff) || (u >= 0x3000 && u <= 0x303f) || (u >= 0xff00 && u <= 0xffef))
            return true;
    }
    return false;
}

// The accepted contexts. A new one has to be added here, or everyTextHasEnglish() reports its
// texts as unknown even if they are translated.
const QSet<QByteArray> kContexts {
    "Main", "TrayMenu", "Toolbar", "Settings", "History", "Hotkey", "ImageImport", "Update", "Capture", "Selection",
    "SmartSelection", "WindowPicker", "Editor", "AnnotationCanvas", "AnnotationOptions", "ColorPicker", "PinWindow",
    "OCR", "LongCapture", "LongResult", "Recording", "RecordingPreview", "GifExport"};

}

// A typo in a source text or context silently shows Chinese to English users: every literal
// passed to KaveloI18n::tr must have English under en_US, from the catalogue or the table.
class TranslationCoverageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(translator.load(QStringLiteral("kavelo_en_US"), QStringLiteral(":/i18n")));
        QVERIFY(QCoreApplication::installTranslator(&translator));
        setTestLanguage(QStringLiteral("en_US"));
    }

    // Each expected entry is written as context, a bar and the source, in the order in which the
    // scanner finds them.
    void scannerReadsCalls_data()
    {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArrayList>("expected");

        QTest::newRow("plain") << QByteArray("x = KaveloI18n::tr(\"Main\", \"保存\");") << QByteArrayList {"Main|保存"};
        QTest::newRow("spaces, line breaks, adjacent literals")
            << QByteArray("KaveloI18n::tr (\n  \"Editor\",\n  \"一\" \"二\"\n  )") << QByteArrayList {"Editor|一二"};
        QTest::newRow("escapes") << QByteArray("KaveloI18n::tr(\"OCR\", \"a\\n\\\"b\\\"\\\\\")")
                                << QByteArrayList {"OCR|a\n\"b\"\\"};
        QTest::newRow("call inside arguments")
            << QByteArray("f(KaveloI18n::tr(\"Main\", \"甲\").arg(KaveloI18n::tr(\"Main\", \"乙\")))")
            << QByteArrayList {"Main|甲", "Main|乙"};
        // No function taking a parameter called text precedes the call, so there is no wrapper to
        // follow.
        QTest::newRow("variable source is skipped") << QByteArray("KaveloI18n::tr(\"TrayMenu\", text)") << QByteArrayList {};
        QTest::newRow("context constant")
            << QByteArray("constexpr char kContext[] = \"AnnotationOptions\";\nx = KaveloI18n::tr(kContext, \"线宽\");")
            << QByteArrayList {"AnnotationOptions|线宽"};
        QTest::newRow("wrapper function")
            << QByteArray("QString toolbarText(char const* text)\n{\n    return KaveloI18n::tr(\"Toolbar\", text);\n}\n"
                          "a(toolbarText(\"截图\"));\nb(toolbarText(name));\n")
            << QByteArrayList {"Toolbar|截图"};
        QTest::newRow("wrapper lambda with more parameters")
            << QByteArray("auto add = [this](char const* text, std::function<void()> f) {\n"
                          "    menu.addAction(KaveloI18n::tr(\"TrayMenu\", text));\n};\n"
                          "add(\"显示工具条\", show);\nadd(\"退出 Kavelo\", quit);\n")
            << QByteArrayList {"TrayMenu|显示工具条", "TrayMenu|退出 Kavelo"};
        // The sample lacks the KaveloI18n:: qualifier, so the marker search does not stop at it.
        QTest::newRow("declaration is skipped") << QByteArray("QString tr(char const* context, char const* source);")
                                                << QByteArrayList {};
    }

    void scannerReadsCalls()
    {
        QFETCH(QByteArray, code);
        QFETCH(QByteArrayList, expected);
        QByteArrayList found;
        for (TrCall const& call : findTrCalls(code))
            found << call.context + '|' + call.source;
        QCOMPARE(found, expected);
    }

    void everyTextHasEnglish()
    {
        const QStringList folders {"app", "capture", "annotate", "scroll", "record", "platform"};
        // Problems are gathered and not asserted one at a time, so a single run lists all of them.
        QStringList missing;
        int calls = 0;
        for (QString const& folder : folders) {
            QDirIterator files((kaveloSourceDir() + QLatin1Char('/')) + folder, {"*.cpp", "*.h"}, QDir::Files,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                QFile file(path);
                QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
                // Cuts off the source folder and its slash, so a report reads like
                // "app/name.cpp:12".
                const QString shortPath = path.mid((kaveloSourceDir() + QLatin1Char('/')).size());
                for (TrCall const& call : findTrCalls(file.readAll())) {
                    ++calls;
                    const QString where = QStringLiteral("%1:%2").arg(shortPath).arg(call.line);
                    const QString shown = KaveloI18n::tr(call.context.constData(), call.source.constData());
                    // The context is tested first because a misspelt one could still show English
                    // through another route and go unnoticed.
                    if (!kContexts.contains(call.context))
                        missing << QStringLiteral("%1: unknown context (\"%2\", \"%3\")")
                                       .arg(where, QString::fromUtf8(call.context), QString::fromUtf8(call.source));
                    else if (containsChinese(shown))
                        missing << QStringLiteral("%1: no English for (\"%2\", \"%3\")")
                                       .arg(where, QString::fromUtf8(call.context), QString::fromUtf8(call.source));
                }
            }
        }
        qInfo("%d translated literals checked", calls);
        // Without this the test would pass when the scanner finds nothing at all, for instance
        // with a wrong source folder.
        QVERIFY2(calls > 0, "no KaveloI18n::tr call found: the scanner or the source folder is wrong");
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QStringLiteral("%1 text(s) without English:\n").arg(missing.size()) + missing.join(QLatin1Char('\n'))));
    }

    // The catalogue and the table name a text alike, except where a context's catalogue entry is
    // meant to win with its own wording (each such pair is listed here with both Englishes); any
    // other disagreement, or a listed one that drifts, names one thing two ways by accident.
    void catalogueAndTableAgree()
    {
        // Each entry must equal the text built in the loop below, character for character. The
        // table is looked up by source alone, so one text used in two contexts needs an entry for
        // each.
        const QSet<QString> intended {
            QStringLiteral("Toolbar \"全屏截图\": catalogue \"Full screen capture\", table \"Full screen\""),
            QStringLiteral("TrayMenu \"全屏截图\": catalogue \"Full screen capture\", table \"Full screen\""),
            QStringLiteral("Toolbar \"退出 Kavelo\": catalogue \"Exit Kavelo\", table \"Quit Kavelo\""),
            QStringLiteral("TrayMenu \"退出 Kavelo\": catalogue \"Exit Kavelo\", table \"Quit Kavelo\""),
            QStringLiteral("Main \"显示器已断开，请重试。\": catalogue \"The display is disconnected. Try again.\", "
                           "table \"The display was disconnected. Try again.\""),
            QStringLiteral("Settings \" 张\": catalogue \" items\", table \" images\""),
            QStringLiteral("RecordingPreview \" 秒\": catalogue \" sec\", table \" s\""),
            QStringLiteral("Recording \"操作\": catalogue \"Operate\", table \"Select\""),
        };
        QFile catalogue(kaveloSourceDir() + QStringLiteral("/resources/i18n/kavelo_en_US.ts"));
        QVERIFY(catalogue.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&catalogue);
        QString context;
        QString source;
        QStringList disagreements;
        int shared = 0;
        // A .ts file names the context before its messages and gives each source before its
        // translation, so the two variables hold the matching values when a translation is
        // reached.
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (xml.name() == QLatin1String("source")) {
                source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                const QString english = xml.readElementText();
                const QString tableEnglish = KaveloI18n::englishFallback(source);
                // The table hands back the source when it has no English for it, so such a text is
                // not shared and there is nothing to compare.
                if (tableEnglish == source)
                    continue;
                ++shared;
                const QString pair = QStringLiteral("%1 \"%2\": catalogue \"%3\", table \"%4\"").arg(context, source, english, tableEnglish);
                if (english != tableEnglish && !intended.contains(pair))
                    disagreements << pair;
            }
        }
        // The loop also ends on malformed XML, so an error has to be ruled out before the results
        // count as complete.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY2(shared > 0, "no text in both the catalogue and the table: the reader is wrong");
        QVERIFY2(disagreements.isEmpty(), qPrintable(disagreements.join(QLatin1Char('\n'))));
    }

private:
    // Has to stay alive while installed, since the application keeps only a pointer to it.
    QTranslator translator;
};

QTEST_MAIN(TranslationCoverageTest)
#include "tst_translation_coverage.moc"
