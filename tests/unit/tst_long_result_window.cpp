#include "scroll/long_result_window.h"

#include "annotate/annotation_canvas.h"
#include "scroll/long_result_canvas.h"
#include "support/test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QWheelEvent>

namespace {

// One screen whose available area is 1440 x 900 logical pixels.
const char kScreens[] = R"({"screens":[
    {"name":"main","x":0,"y":0,"width":1440,"height":900,"logicalDpi":96,"logicalBaseDpi":96}]})";

QImage imageOf(int width, int height, QColor color = QColor(Qt::white))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QScrollArea* scrollAreaOf(LongResultWindow* window)
{
    return window->findChild<QScrollArea*>(QStringLiteral("longResultScrollArea"));
}

}

class TestLongResultWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void initialSize_data();
    void initialSize();
    void fitZoom_data();
    void fitZoom();
    void opensCentredAndFitted_data();
    void opensCentredAndFitted();

private:
    std::unique_ptr<QTemporaryDir> settingsDir;
};

void TestLongResultWindow::init()
{
    settingsDir = std::make_unique<QTemporaryDir>();
    useSettingsDirectory(settingsDir->path());
}

void TestLongResultWindow::cleanup()
{
    deleteTopLevelWidgets();
}

void TestLongResultWindow::initialSize_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("expected");
    const QRect laptop(0, 0, 1440, 900);
    QTest::newRow("tall and narrow") << QSize(300, 20000) << laptop << QSize(560, 738);
    QTest::newRow("wide and short") << QSize(4000, 500) << laptop << QSize(1181, 650);
    QTest::newRow("tiny keeps the minimum height") << QSize(10, 10) << laptop << QSize(560, 260);
    QTest::newRow("width 558 gets 560") << QSize(558, 300) << laptop << QSize(560, 450);
    QTest::newRow("width 559 gets two more") << QSize(559, 300) << laptop << QSize(561, 450);
    QTest::newRow("width 600 gets two more") << QSize(600, 300) << laptop << QSize(602, 450);
    QTest::newRow("small area keeps 360 x 260") << QSize(4000, 4000) << QRect(0, 0, 300, 200) << QSize(360, 260);
}

void TestLongResultWindow::initialSize()
{
    QFETCH(QSize, image);
    QFETCH(QRect, available);
    QFETCH(QSize, expected);
    QCOMPARE(LongResultGeometry::initialWindowSize(image, available), expected);
}

void TestLongResultWindow::fitZoom_data()
{
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("imageWidth");
    QTest::addColumn<double>("expected");
    QTest::newRow("never above 1:1") << 560 << 300 << 1.0;
    QTest::newRow("wide image") << 1181 << 4000 << (1181 - 18) / 4000.0;
    QTest::newRow("narrow window fits against 80") << 98 << 400 << 0.2;
    QTest::newRow("99 uses the width") << 99 << 810 << 0.1;
    QTest::newRow("lower limit") << 600 << 100000 << 0.05;
    QTest::newRow("zero image width") << 600 << 0 << 1.0;
}

void TestLongResultWindow::fitZoom()
{
    QFETCH(int, windowWidth);
    QFETCH(int, imageWidth);
    QFETCH(double, expected);
    QCOMPARE(LongResultGeometry::fitZoom(windowWidth, imageWidth), expected);
}

void TestLongResultWindow::opensCentredAndFitted_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QString>("fitTip");
    QTest::newRow("tall") << QSize(300, 20000) << QRect(439, 80, 560, 738) << 1.0 << QStringLiteral("当前 100%");
    QTest::newRow("wide") << QSize(4000, 500) << QRect(129, 124, 1181, 650) << (1181 - 18) / 4000.0
                          << QStringLiteral("当前 29%");
}

void TestLongResultWindow::opensCentredAndFitted()
{
    QFETCH(QSize, image);
    QFETCH(QRect, geometry);
    QFETCH(double, zoom);
    QFETCH(QString, fitTip);
    auto* window = new LongResultWindow(imageOf(image.width(), image.height()), QGuiApplication::primaryScreen(),
                                        QString(), {}, QString());
    QCOMPARE(window->geometry(), geometry);
    QCOMPARE(window->zoom(), zoom);
    auto* fit = window->findChildren<QPushButton*>().value(0);
    QCOMPARE(fit->toolTip(), fitTip);
    QCOMPARE(window->canvas()->size(), QSize(qRound(image.width() * zoom), qRound(image.height() * zoom)));
    QVERIFY(window->isVisible());
}

int main(int argc, char** argv)
{
    QTemporaryFile config(QDir::tempPath() + QStringLiteral("/kavelo-long-screens-XXXXXX.json"));
    if (!config.open() || config.write(kScreens) < 0 || !config.flush())
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    QApplication app(argc, argv);
    setTestLanguage(QStringLiteral("zh_CN"));
    TestLongResultWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_long_result_window.moc"
