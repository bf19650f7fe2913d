#include "app/kavelo_i18n.h"
#include "support/test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QTranslator>
#include <QtTest>

#include <optional>

namespace {

struct TrCall {
    QByteArray context;
    QByteArray source;
    int line = 0;
};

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
            const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
            if (QChar::isSpace(uchar(text[pos]))) {
                ++pos;
            } else if (text[pos] == '/' && next == '/') {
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
        skipSpace();
        std::optional<QByteArray> result;
        while (true) {
            skipSpace();
            if (text.mid(pos, 3) == "u8\"")
                pos += 2;
            if (pos >= text.size() || text[pos] != '"')
                return result;
            ++pos;
            QByteArray value;
            while (pos < text.size() && text[pos] != '"') {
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
                    while (pos < text.size() && isxdigit(uchar(text[pos])))
                        ++pos;
                    value += char(text.mid(start, pos - start).toInt(nullptr, 16));
                    break;
                }
                default: value += escape; break;
                }
            }
            if (pos >= text.size())
                return std::nullopt;
            ++pos;
            result = result.value_or(QByteArray()) + value;
        }
    }

private:
    QByteArray const& text;
    qsizetype pos;
};

// Every KaveloI18n::tr call in the text whose context and source are both string literals.
QList<TrCall> findTrCalls(QByteArray const& text)
{
    static const QByteArray marker("KaveloI18n::tr");
    QList<TrCall> calls;
    for (qsizetype at = text.indexOf(marker); at >= 0; at = text.indexOf(marker, at + marker.size())) {
        LiteralReader reader(text, at + marker.size());
        if (!reader.accept('('))
            continue;
        const auto context = reader.literal();
        if (!context || !reader.accept(','))
            continue;
        const auto source = reader.literal();
        if (!source || !reader.accept(')'))
            continue;
        calls.append({*context, *source, int(text.left(at).count('\n')) + 1});
    }
    return calls;
}

bool containsChinese(QString const& text)
{
    for (QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 0x3400 && u <= 0x9fff) || (u >= 0x3000 && u <= 0x303f) || (u >= 0xff00 && u <= 0xffef))
            return true;
    }
    return false;
}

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
        QTest::newRow("variable source is skipped") << QByteArray("KaveloI18n::tr(\"TrayMenu\", text)") << QByteArrayList {};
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
        QStringList missing;
        int calls = 0;
        for (QString const& folder : folders) {
            QDirIterator files(QStringLiteral(KAVELO_SOURCE_DIR "/") + folder, {"*.cpp", "*.h"}, QDir::Files,
                               QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = files.next();
                QFile file(path);
                QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
                const QString shortPath = path.mid(QStringLiteral(KAVELO_SOURCE_DIR "/").size());
                for (TrCall const& call : findTrCalls(file.readAll())) {
                    ++calls;
                    const QString where = QStringLiteral("%1:%2").arg(shortPath).arg(call.line);
                    const QString shown = KaveloI18n::tr(call.context.constData(), call.source.constData());
                    if (!kContexts.contains(call.context))
                        missing << QStringLiteral("%1: unknown context (\"%2\", \"%3\")")
                                       .arg(where, QString::fromUtf8(call.context), QString::fromUtf8(call.source));
                    else if (containsChinese(shown))
                        missing << QStringLiteral("%1: no English for (\"%2\", \"%3\")")
                                       .arg(where, QString::fromUtf8(call.context), QString::fromUtf8(call.source));
                }
            }
        }
        QVERIFY2(calls > 0, "no KaveloI18n::tr call found: the scanner or KAVELO_SOURCE_DIR is wrong");
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QStringLiteral("%1 text(s) without English:\n").arg(missing.size()) + missing.join(QLatin1Char('\n'))));
    }

private:
    QTranslator translator;
};

QTEST_MAIN(TranslationCoverageTest)
#include "tst_translation_coverage.moc"
