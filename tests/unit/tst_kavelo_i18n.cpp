/*
 * Checks which text the interface shows for a Chinese source string: an installed translator
 * answers first, then for languages starting with "en" a built-in English table, and otherwise the
 * source stays. Row functions feed the test of the same name, which sets up a language, asks for a
 * text and compares. The application's translator list and the test language are shared by the
 * whole process, so each test installs and sets what it needs and takes its translator out again.
 * One test instead starts the real program and reads its help output.
 */
#include "support/build_paths.h"
#include "app/kavelo_i18n.h"
#include "support/test_support.h"

#include <QFile>
#include <QTranslator>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The catalogue main installs for a language: the empty Chinese one for "zh_CN", English otherwise.
std::unique_ptr<QTranslator> installCatalogueFor(QString const& language)
{
    // The application keeps only a raw pointer to an installed translator, so the caller must hold
    // the returned object for as long as it looks texts up.
    auto translator = std::make_unique<QTranslator>();
    // Only the exact name "zh_CN" selects the Chinese catalogue. "de_DE", "en_GB" and even "EN_us"
    // get the English one, so rows for these languages differ only in whether the table is
    // consulted.
    const QString name = language == QLatin1String("zh_CN") ? QStringLiteral("kavelo_zh_CN") : QStringLiteral("kavelo_en_US");
    if (!translator->load(name, QStringLiteral(":/i18n")))
        return nullptr;
    // Installing reports false for the empty Chinese catalogue, yet it is installed.
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

}

class KaveloI18nTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void shownText_data()
    {
        QTest::addColumn<QString>("language");
        // Context and source are byte arrays because tr takes plain char pointers. Their row
        // values need the explicit QByteArray, since QTest stores a bare literal as a QString,
        // which would not match the column type.
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("expected");

        // This row and the next share one source but expect "is disconnected" and "was
        // disconnected". The differing wording shows which step answered: the catalogue matches
        // context and source together, the table the source alone.
        QTest::newRow("catalogue hit wins over the table")
            << "en_US" << QByteArray("Main") << QByteArray("显示器已断开，请重试。") << "The display is disconnected. Try again.";
        QTest::newRow("same text, context without catalogue entry: table")
            << "en_US" << QByteArray("Capture") << QByteArray("显示器已断开，请重试。") << "The display was disconnected. Try again.";
        QTest::newRow("table only")
            << "en_US" << QByteArray("Main") << QByteArray("Kavelo · 标注截图") << "Kavelo · Annotate screenshot";
        QTest::newRow("neither: stays Chinese")
            << "en_US" << QByteArray("Main") << QByteArray("这句话没有英文") << "这句话没有英文";
        QTest::newRow("toolbar full screen: catalogue")
            << "en_US" << QByteArray("Toolbar") << QByteArray("全屏截图") << "Full screen capture";
        QTest::newRow("main full screen: table")
            << "en_US" << QByteArray("Main") << QByteArray("全屏截图") << "Full screen";
        QTest::newRow("duplicate key: later pair wins")
            << "en_US" << QByteArray("Update") << QByteArray("以后再说") << "Later";
        QTest::newRow("any language starting with en uses the table")
            << "en_GB" << QByteArray("Update") << QByteArray("以后再说") << "Later";
        QTest::newRow("catalogue text equal to its source")
            << "en_US" << QByteArray("Recording") << QByteArray("%1 FPS") << "%1 FPS";
        // Keys are matched exactly, so the leading line feed belongs to the key and must come back
        // in the translation. Trimming either side would break the match or the layout.
        QTest::newRow("line feed inside a key")
            << "en_US" << QByteArray("LongResult") << QByteArray("\n拖动标题栏移动窗口 · 滚轮浏览 · Ctrl+滚轮缩放")
            << "\nDrag the title bar to move the window · Scroll to browse · Ctrl+scroll to zoom";
        QTest::newRow("macOS keys get the Linux wording")
            << "en_US" << QByteArray("PinWindow") << QByteArray("鼠标穿透（⌘⇧P 恢复）") << "Click-through (Ctrl+Shift+P to restore)";
        QTest::newRow("Linux modifier names")
            << "en_US" << QByteArray("Settings") << QByteArray("例如 Ctrl+Shift+A，需要包含 Ctrl、Alt 或 Win。")
            << "For example, Ctrl+Shift+A. Include Ctrl, Alt, or Super.";
        // The two de_DE rows show a mixed interface: the English catalogue still answers for the
        // toolbar, but the name does not start with "en", so a text found only in the table stays
        // Chinese.
        QTest::newRow("de_DE: catalogue text is English")
            << "de_DE" << QByteArray("Toolbar") << QByteArray("全屏截图") << "Full screen capture";
        QTest::newRow("de_DE: no table")
            << "de_DE" << QByteArray("Main") << QByteArray("Kavelo · 标注截图") << "Kavelo · 标注截图";
        QTest::newRow("language prefix is case-sensitive")
            << "EN_us" << QByteArray("Main") << QByteArray("Kavelo · 标注截图") << "Kavelo · 标注截图";
        QTest::newRow("display grab failure: the documented English")
            << "en_US" << QByteArray("Capture") << QByteArray("无法读取显示器 %1 的图像，请确认该显示器仍已连接。")
            << "Unable to read the image from display %1. Check that it is still connected.";
        // Placeholders come back unfilled, since tr only picks the text and the caller puts the
        // values in. A translation must therefore keep the whole set, here %1 to %5.
        QTest::newRow("scrolling panel: a count that reads for one segment too")
            << "en_US" << QByteArray("LongCapture") << QByteArray("%1 · %2×%3 · %4 段 · 已拼接 %5 px")
            << "%1 · %2×%3 · segments: %4 · stitched %5 px";
        // One name for the text recognition window: its title says what its heading says.
        QTest::newRow("text recognition title")
            << "en_US" << QByteArray("OCR") << QByteArray("Kavelo · 本地 OCR") << "Kavelo · Text recognition";
        QTest::newRow("text recognition heading")
            << "en_US" << QByteArray("OCR") << QByteArray("文字识别") << "Text recognition";
        QTest::newRow("recognition status names the languages in English")
            << "en_US" << QByteArray("OCR") << QByteArray("识别完成 · 简体中文 + 英文 · 本地处理")
            << "Recognition complete · Simplified Chinese + English · Processed locally";
        QTest::newRow("zh_CN: Chinese")
            << "zh_CN" << QByteArray("Toolbar") << QByteArray("全屏截图") << "全屏截图";
        QTest::newRow("zh_CN: table unused")
            << "zh_CN" << QByteArray("Main") << QByteArray("Kavelo · 标注截图") << "Kavelo · 标注截图";
    }

    void shownText()
    {
        QFETCH(QString, language);
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(QString, expected);

        const auto translator = installCatalogueFor(language);
        QVERIFY(translator);
        // Installing a catalogue does not set the language. The translator serves the hits, while
        // this name decides whether a miss goes to the table, so both are needed before tr is
        // called.
        setTestLanguage(language);
        QCOMPARE(KaveloI18n::tr(context.constData(), source.constData()), expected);
        // A failed comparison returns before this line. The translator's destructor then takes it
        // off the application, so the next row still starts without it.
        QCoreApplication::removeTranslator(translator.get());
    }

    // main's choice: the "system" setting under each system locale name, the catalogue that loads
    // and what an editor text missing from the catalogue then reads.
    void systemLanguageChoosesCatalogue_data()
    {
        // Each row follows one chain: the system locale name gives the interface language, that
        // gives the catalogue that loads, and both decide the label. For example, "pt-BR" becomes
        // "pt_BR", loads en_US, and leaves the label Chinese.
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<QString>("shapeLabel");
        QTest::newRow("C") << "C" << "en_US" << "en_US" << "Line width";
        QTest::newRow("POSIX") << "POSIX" << "en_US" << "en_US" << "Line width";
        QTest::newRow("C.UTF-8") << "C.UTF-8" << "en_US" << "en_US" << "Line width";
        QTest::newRow("empty") << "" << "en_US" << "en_US" << "Line width";
        // en_GB keeps its own name although the en_US catalogue loads. The name still starts with
        // "en", so the missing label comes from the table as "Line width".
        QTest::newRow("en_GB") << "en_GB" << "en_GB" << "en_US" << "Line width";
        QTest::newRow("de_DE") << "de_DE" << "de_DE" << "en_US" << "线宽";
        QTest::newRow("zh_CN") << "zh_CN" << "zh_CN" << "zh_CN" << "线宽";
        // zh_TW does not borrow the zh_CN catalogue. It loads the English one, and a text missing
        // there stays in Chinese.
        QTest::newRow("zh_TW") << "zh_TW" << "zh_TW" << "en_US" << "线宽";
        QTest::newRow("dash") << "pt-BR" << "pt_BR" << "en_US" << "线宽";
    }

    void systemLanguageChoosesCatalogue()
    {
        QFETCH(QString, localeName);
        QFETCH(QString, language);
        QFETCH(QString, catalogue);
        QFETCH(QString, shapeLabel);
        QCOMPARE(KaveloI18n::interfaceLanguage(QStringLiteral("system"), localeName), language);
        QTranslator translator;
        QVERIFY(KaveloI18n::installCatalogue(translator, language));
        // The language is read from the loaded catalogue itself, so this tells which candidate was
        // found, not which was asked for.
        QCOMPARE(translator.language(), catalogue);
        setTestLanguage(language);
        QCOMPARE(KaveloI18n::tr("AnnotationOptions", "线宽"), shapeLabel);
        QCoreApplication::removeTranslator(&translator);
    }

    void explicitLanguageIgnoresTheLocale()
    {
        QCOMPARE(KaveloI18n::interfaceLanguage(QStringLiteral("zh_CN"), QStringLiteral("C")), QStringLiteral("zh_CN"));
        QCOMPARE(KaveloI18n::interfaceLanguage(QStringLiteral("en_US"), QStringLiteral("de_DE")), QStringLiteral("en_US"));
        // Candidates run from the exact name to the bare language and end with en_US as the last
        // resort. For en_US itself that last entry is already first, so it is not repeated and the
        // list is just en_US, en.
        QCOMPARE(KaveloI18n::catalogueCandidates(QStringLiteral("en_GB")),
                 QStringList({QStringLiteral("en_GB"), QStringLiteral("en"), QStringLiteral("en_US")}));
        QCOMPARE(KaveloI18n::catalogueCandidates(QStringLiteral("en_US")), QStringList({QStringLiteral("en_US"), QStringLiteral("en")}));
    }

    // Qt's own texts (file dialogs, standard buttons) speak the interface's language.
    void qtCatalogueFollowsTheInterface_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("cancel");
        QTest::newRow("zh_CN") << QStringLiteral("zh_CN") << true << QStringLiteral("取消");
        // False means no Qt catalogue was installed. The button still reads "Cancel" because Qt
        // returns the source text when no translator has an answer.
        QTest::newRow("en_US") << QStringLiteral("en_US") << false << QStringLiteral("Cancel");
        QTest::newRow("de_DE") << QStringLiteral("de_DE") << false << QStringLiteral("Cancel");
        QTest::newRow("zh_TW") << QStringLiteral("zh_TW") << false << QStringLiteral("Cancel");
    }
    void qtCatalogueFollowsTheInterface()
    {
        QFETCH(QString, language);
        QFETCH(bool, installed);
        QFETCH(QString, cancel);
        QTranslator translator;
        QCOMPARE(KaveloI18n::installQtCatalogue(translator, language), installed);
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
        // Also runs for rows where nothing was installed; removing a translator that is not on the
        // list has no effect.
        QCoreApplication::removeTranslator(&translator);
    }

    // --help is printed in the interface language of the data directory's settings.
    void helpFollowsTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("showLine");
        QTest::newRow("en_US") << QStringLiteral("en_US") << QStringLiteral("Show the toolbar at startup");
        QTest::newRow("zh_CN") << QStringLiteral("zh_CN") << QStringLiteral("启动时显示工具条");
    }
    void helpFollowsTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, showLine);
        QTemporaryDir data;
        {
            // The inner block matters: QSettings writes its pending changes when destroyed, so the
            // file is on disk before the program starts. The path must be the one the program
            // derives from --data-dir.
            QSettings settings(data.filePath(QStringLiteral("kavelo/kavelo.ini")), QSettings::IniFormat);
            settings.setValue(QStringLiteral("language"), language);
        }
        QProcess program;
        program.start(kaveloProgram(), {QStringLiteral("--data-dir"), data.path(), QStringLiteral("--help")});
        // Fails if the program cannot be started or is still running after 30 seconds, so a hang
        // does not block the whole run.
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitCode(), 0);
        const QString help = QString::fromUtf8(program.readAllStandardOutput());
        QVERIFY2(help.contains(showLine), qPrintable(help));
        // Checks both directions: the Chinese line must be present for zh_CN and absent for en_US,
        // so help that printed both languages would fail.
        QCOMPARE(help.contains(QStringLiteral("启动时显示工具条")), language == QLatin1String("zh_CN"));
    }

    // Depends on earlier tests having removed their translators. With the English catalogue still
    // installed, the toolbar text would read "Full screen capture". A null source must give an
    // empty string.
    void withoutCatalogueOrLanguageTheSourceIsShown()
    {
        setTestLanguage(QString());
        QCOMPARE(KaveloI18n::tr("Toolbar", "全屏截图"), QStringLiteral("全屏截图"));
        QCOMPARE(KaveloI18n::tr("Main", nullptr), QString());
    }

    // Asks the table directly, with neither context nor language involved. A miss returns the
    // input unchanged, so for "pt" the result is the same whether or not the table has an entry.
    // The space before "张" is part of its key.
    void fallbackTableLookups()
    {
        QCOMPARE(KaveloI18n::englishFallback(QStringLiteral("截图历史保存失败：%1")), QStringLiteral("Failed to save screenshot history: %1"));
        QCOMPARE(KaveloI18n::englishFallback(QStringLiteral("图片 (%1);;所有文件 (*)")), QStringLiteral("Images (%1);;All files (*)"));
        QCOMPARE(KaveloI18n::englishFallback(QStringLiteral(" 张")), QStringLiteral(" images"));
        QCOMPARE(KaveloI18n::englishFallback(QStringLiteral("pt")), QStringLiteral("pt"));
        QCOMPARE(KaveloI18n::englishFallback(QStringLiteral("没有这一项")), QStringLiteral("没有这一项"));
        QCOMPARE(KaveloI18n::englishFallback(QString()), QString());
    }

    void chineseCatalogueIsEmptyButValid()
    {
        QFile file(QStringLiteral(":/i18n/kavelo_zh_CN.qm"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Pins the exact size, so a catalogue that gains messages fails here. Loading must still
        // succeed, because zh_CN relies on an empty catalogue that lets the Chinese sources
        // through.
        QCOMPARE(file.size(), 26);
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(":/i18n/kavelo_zh_CN.qm")));
        QCOMPARE(translator.language(), QStringLiteral("zh_CN"));
        QVERIFY(translator.isEmpty());
    }
};

// Creates the application object that holds the translator list, then runs the private slots in
// the order they are declared, calling a test once for each row of its _data function.
QTEST_MAIN(KaveloI18nTest)
#include "tst_kavelo_i18n.moc"
