#include "annotate/annotation_canvas.h"
#include "app/kavelo_application.h"
#include "scroll/long_result_canvas.h"
#include "scroll/long_result_window.h"
#include "support/test_support.h"
#include "support/x11_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QAction* trayItem(KaveloApplication& app, QString const& text)
{
    for (QAction* action : app.trayMenu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}


}

class PasteX11Test : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        useSettingsDirectory(root.path());
        setTestLanguage(QStringLiteral("zh_CN"));
        QImage image(48, 32, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 20));
        QVERIFY(image.save(path("shot.png")));
    }

    void cleanup() { qDeleteAll(topLevelWindowsOf<LongResultWindow>()); }

    void trayPasteOpensAPngFromAnotherProgram()
    {
        KaveloApplication app(path("data"));
        QVERIFY(offerOnClipboard(QStringLiteral("image/png"), path("shot.png")));
        trayItem(app, QStringLiteral("粘贴图片并标注"))->trigger();

        const QList<LongResultWindow*> windows = topLevelWindowsOf<LongResultWindow>();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first()->windowTitle(), QStringLiteral("Kavelo · 剪贴板图片标注"));
        QVERIFY(QTest::qWaitForWindowExposed(windows.first()));
        const QImage shown = windows.first()->canvas()->annotationCanvas->baseImage.toImage();
        QCOMPARE(shown.size(), QSize(48, 32));
        QCOMPARE(shown.pixelColor(24, 16), QColor(200, 40, 20));
    }

    // A few bytes from another program that declare 22000 × 22000 are refused by their header:
    // converting them to an image first decoded the whole of what they declare.
    void hugeDeclaredClipboardImageIsRefusedByItsHeader()
    {
        QFile offer(path("huge.png"));
        QVERIFY(offer.open(QIODevice::WriteOnly));
        offer.write(pngDeclaring(QSize(22000, 22000)));
        offer.close();
        KaveloApplication app(path("data"));
        QVERIFY(offerOnClipboard(QStringLiteral("image/png"), offer.fileName()));
        trayItem(app, QStringLiteral("粘贴图片并标注"))->trigger();
        QCOMPARE(visibleToastText(), QStringLiteral("剪贴板图片尺寸过大，请缩小后重试。"));
        QVERIFY(topLevelWindowsOf<LongResultWindow>().isEmpty());
    }

    // File managers put a copied file on the clipboard as a URL list (or GNOME's own list).
    void copiedFileImportsLikeADroppedOne_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("content");
        const QByteArray url = QUrl::fromLocalFile(path("shot.png")).toEncoded();
        QTest::newRow("text/uri-list") << QStringLiteral("text/uri-list") << url + "\r\n";
        QTest::newRow("gnome-copied-files") << QStringLiteral("x-special/gnome-copied-files") << "copy\n" + url;
    }

    void copiedFileImportsLikeADroppedOne()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, content);
        QFile offer(path("offer.txt"));
        QVERIFY(offer.open(QIODevice::WriteOnly));
        offer.write(content);
        offer.close();
        KaveloApplication app(path("data"));
        QVERIFY(offerOnClipboard(type, offer.fileName()));
        trayItem(app, QStringLiteral("粘贴图片并标注"))->trigger();
        // The file loads away from the GUI thread.
        QVERIFY(waitUntil([&app] { return !app.importer.isLoading(); }));
        const QList<LongResultWindow*> windows = topLevelWindowsOf<LongResultWindow>();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first()->windowTitle(), QStringLiteral("Kavelo · shot.png标注"));
    }

private:
    QString path(QString const& name) const { return QDir(root.path()).filePath(name); }

    QTemporaryDir root;
};

QTEST_MAIN(PasteX11Test)
#include "tst_paste_x11.moc"
