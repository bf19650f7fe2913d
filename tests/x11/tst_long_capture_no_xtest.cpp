// The scrolling capture on an X server without XTEST: wheel turns over the dimmed area cannot be
// passed on, and the session says so as it opens instead of dropping them silently.
//
// Run on an ordinary server, the program runs itself again on a private one without XTEST.
#include "support/build_paths.h"
#include "capture/desktop_snapshot.h"
#include "platform/scroll_forwarding.h"
#include "scroll/long_capture_session.h"
#include "support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTest>

class TestLongCaptureNoXtest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }

    void sessionSaysTheWheelStaysInTheRegion()
    {
        QVERIFY(!kvScrollForwardingAvailable());
        QScreen* screen = QGuiApplication::primaryScreen();
        QPointer<LongCaptureSession> session = new LongCaptureSession(
            captureDesktop({screen}), screen, QRect(200, 200, 400, 300), [](QImage const&) {}, [] {});
        QVERIFY(QTest::qWaitForWindowExposed(session.data()));
        QCOMPARE(session->panel()->statusLabel()->text(),
                 QStringLiteral("X 服务器缺少 XTEST 或 SHAPE 扩展：暗色区域上的滚轮传不到下面的窗口，请在选区内滚动。"));
        // Sampling still works: the region itself is cut out of the window.
        session->startCapture();
        QVERIFY(QTest::qWaitFor([&] { return (session->phase() == LongCapturePhase::Running); }, 5000));
        session->cancelCapture();
        QVERIFY(QTest::qWaitFor([&] { return session.isNull(); }, 3000));
    }
};

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("KAVELO_XVFB_ARGS")) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KAVELO_XVFB_ARGS"), QStringLiteral("-extension XTEST"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList arguments {QString::fromLocal8Bit(argv[0])};
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        process.start(kaveloSourceDir() + QStringLiteral("/tests/with-xvfb.sh"), arguments);
        if (!process.waitForStarted(10000) || !process.waitForFinished(-1))
            return 1;
        return process.exitCode();
    }
    QApplication app(argc, argv);
    TestLongCaptureNoXtest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_long_capture_no_xtest.moc"
