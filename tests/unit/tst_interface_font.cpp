#include "app/interface_font.h"
#include "platform/system_fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QtTest>

// A Chinese interface draws its Latin and Chinese text in one font, so its first text needs no
// fallback search; other interfaces keep the system's default font.
class InterfaceFontTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chineseInterfaceDrawsInOneFontWithBoth()
    {
        const QFont before = QApplication::font();
        InterfaceFontLookup lookup;
        lookup.apply(QStringLiteral("zh_CN"));
        const QString family = QFontInfo(QApplication::font()).family();
        const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(family);
        QVERIFY2(systems.contains(QFontDatabase::SimplifiedChinese), qPrintable(family));
        QVERIFY2(systems.contains(QFontDatabase::Latin), qPrintable(family));
        // Whatever the first family lacks still comes from the default one.
        QCOMPARE(QApplication::font().families().value(1), before.family());
        QApplication::setFont(before);
    }

    void otherInterfacesKeepTheDefaultFont_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << QStringLiteral("en_US");
        // No catalogue of its own: the interface falls back to English.
        QTest::newRow("traditional Chinese locale") << QStringLiteral("zh_TW");
    }

    void otherInterfacesKeepTheDefaultFont()
    {
        QFETCH(QString, language);
        const QFont before = QApplication::font();
        InterfaceFontLookup lookup;
        lookup.apply(language);
        QCOMPARE(QApplication::font(), before);
    }

    void aFontMissingACharacterIsNotPreferred()
    {
        loadSystemFontConfiguration();
        QVERIFY(!preferredSansFamilyCovering("zh-cn", QStringLiteral("中文Aa")).isEmpty());
        // A private-use character no installed font draws.
        QVERIFY(preferredSansFamilyCovering("zh-cn", QString::fromUcs4(U"中\U0010FFFD")).isEmpty());
    }
};

QTEST_MAIN(InterfaceFontTest)
#include "tst_interface_font.moc"
