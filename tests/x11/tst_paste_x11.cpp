#include "annotate/annotation_canvas.h"
#include "app/kavelo_application.h"
#include "app/kavelo_i18n.h"
#include "app/kv_toast.h"
#include "scroll/long_result_canvas.h"
#include "scroll/long_result_window.h"
#include "support/silent_clipboard_owner.h"
#include "support/test_support.h"
#include "support/x11_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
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
        // Noise does not compress: several megabytes, more than one property holds.
        QImage noise(1600, 1200, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(noise.scanLine(y));
            QRandomGenerator::global()->fillRange(row, noise.width());
            for (int x = 0; x < noise.width(); ++x)
                row[x] |= 0xff000000u;
        }
        QVERIFY(noise.save(path("noise.png")));
        QVERIFY(QFileInfo(path("noise.png")).size() > 4 * 1024 * 1024);
    }

    void cleanup()
    {
        qDeleteAll(topLevelWindowsOf<LongResultWindow>());
        delete KvToast::current();
    }

    // Another program's data is read away from the GUI thread; a large one comes in pieces (INCR).
    void trayPasteOpensAPngFromAnotherProgram_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::newRow("small") << QStringLiteral("shot.png") << QSize(48, 32);
        QTest::newRow("in pieces") << QStringLiteral("noise.png") << QSize(1600, 1200);
    }

    void trayPasteOpensAPngFromAnotherProgram()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        KaveloApplication app(path("data"));
        QVERIFY(offerOnClipboard(QStringLiteral("image/png"), path(file)));
        trayItem(app, QStringLiteral("粘贴图片并标注"))->trigger();

        QVERIFY(waitUntil([] { return !topLevelWindowsOf<LongResultWindow>().isEmpty(); }));
        const QList<LongResultWindow*> windows = topLevelWindowsOf<LongResultWindow>();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first()->windowTitle(), QStringLiteral("Kavelo · 剪贴板图片标注"));
        QVERIFY(QTest::qWaitForWindowExposed(windows.first()));
        const QImage shown = windows.first()->canvas()->annotationCanvas->baseImage.toImage();
        QCOMPARE(shown.size(), size);
        QCOMPARE(shown.pixelColor(24, 16), QImage(path(file)).pixelColor(24, 16));
    }

    // A paste from a program that holds the clipboard and never answers: the program goes on
    // working while it waits, then says that the program did not answer.
    void pasteFromAHungOwnerKeepsTheProgramTurning()
    {
        KaveloApplication app(path("data"));
        SilentClipboardOwner owner({"image/png"});
        QVERIFY(owner.isValid());
        QVERIFY(waitUntil([] {
            QMimeData const* data = QGuiApplication::clipboard()->mimeData();
            return data && data->hasFormat(QStringLiteral("image/png"));
        }));
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start();

        trayItem(app, QStringLiteral("粘贴图片并标注"))->trigger();
        // The paste has only begun: nothing is said yet.
        QCOMPARE(visibleToastText(), QString());
        QVERIFY(waitUntil([&owner] { return owner.dataRequests() > 0; }));
        const int ticksWhenAsked = ticks;
        const QString silent = KaveloI18n::tr("ImageImport", "持有剪贴板内容的程序没有响应，请稍后重试。");
        QVERIFY(waitUntil([&silent] { return visibleToastText() == silent; }, 20000));
        QVERIFY2(ticks > ticksWhenAsked, "no timer fired while the owner was waited for");
        QCOMPARE(owner.dataRequests(), 1);
        QVERIFY(topLevelWindowsOf<LongResultWindow>().isEmpty());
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
        QVERIFY(waitUntil([] { return visibleToastText() == QStringLiteral("剪贴板图片尺寸过大，请缩小后重试。"); }));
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
        // The clipboard is read and the file loads away from the GUI thread.
        QVERIFY(waitUntil([] { return !topLevelWindowsOf<LongResultWindow>().isEmpty(); }));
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
