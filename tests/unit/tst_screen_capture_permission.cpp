// The screen-capture permission gate asks the system once and explains once per run.
#include "app/kavelo_i18n.h"
#include "capture/screen_capture_permission.h"
#include "support/test_support.h"

#include <QTest>

// Runs the gate with lambdas in place of the system, so the order and number of its steps can be
// counted without a real permission prompt.
class TestScreenCapturePermission : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }
    void asksAndExplainsOncePerRun_data();
    void asksAndExplainsOncePerRun();
    void explanationTexts();
};

void TestScreenCapturePermission::asksAndExplainsOncePerRun_data()
{
    // One entry per attempt; the results column has the same length.
    QTest::addColumn<QList<bool>>("granted"); // the system's answer at each attempt
    QTest::addColumn<bool>("userOpensSettings");
    QTest::addColumn<QList<bool>>("results");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("explanations");
    QTest::addColumn<int>("settingsOpened");

    QTest::newRow("granted: no request, no box") << QList<bool> {true, true} << false << QList<bool> {true, true} << 0 << 0 << 0;
    // Three refusals in a row still give one request and one explanation; the later attempts just
    // return false.
    QTest::newRow("denied twice: one request, one box") << QList<bool> {false, false, false} << false
                                                        << QList<bool> {false, false, false} << 1 << 1 << 0;
    QTest::newRow("denied, user opens the settings once") << QList<bool> {false, false} << true << QList<bool> {false, false}
                                                          << 1 << 1 << 1;
    // The second attempt asks the system again and returns true, so an earlier refusal is not
    // remembered as the answer.
    QTest::newRow("granted later in the run") << QList<bool> {false, true} << false << QList<bool> {false, true} << 1 << 1 << 0;
}

void TestScreenCapturePermission::asksAndExplainsOncePerRun()
{
    QFETCH(QList<bool>, granted);
    QFETCH(bool, userOpensSettings);
    QFETCH(QList<bool>, results);
    QFETCH(int, requests);
    QFETCH(int, explanations);
    QFETCH(int, settingsOpened);

    // The first lambda reads this by reference, so the loop below must count with this variable
    // and not declare its own.
    int attempt = 0;
    int requested = 0;
    int explained = 0;
    int opened = 0;
    const ScreenCapturePermissionSteps steps {
        [&] { return granted[attempt]; },
        [&] { ++requested; },
        [&](QString const& title, QString const&, QString const& button) {
            ++explained;
            // The product name stays untranslated; the button is translated.
            [&] {
                // QCOMPARE leaves with a plain return, which a lambda returning bool does not
                // allow; the inner void lambda takes it. A mismatch still fails the test.
                QCOMPARE(title, QStringLiteral("Kavelo"));
                QCOMPARE(button, KaveloI18n::tr("Main", "打开系统设置"));
            }();
            return userOpensSettings;
        },
        [&] { ++opened; },
    };
    // The flags belong to the caller and live through all attempts of a row. They are what makes
    // "once per run" hold, so fresh flags per attempt would ask again.
    bool requestedFlag = false;
    bool explainedFlag = false;
    QList<bool> actual;
    for (attempt = 0; attempt < granted.size(); ++attempt)
        actual.append(runScreenCapturePermissionGate(requestedFlag, explainedFlag, steps));
    QCOMPARE(actual, results);
    QCOMPARE(requested, requests);
    QCOMPARE(explained, explanations);
    QCOMPARE(opened, settingsOpened);
    // A flag is set exactly when its step has run, so a granted permission leaves both false.
    QCOMPARE(requestedFlag, requests > 0);
    QCOMPARE(explainedFlag, explanations > 0);
}

void TestScreenCapturePermission::explanationTexts()
{
    QString shown;
    const ScreenCapturePermissionSteps steps {
        [] { return false; },
        [] {},
        [&](QString const&, QString const& text, QString const&) {
            // Keeps the text for the check below; returning false means the user does not open the
            // settings.
            shown = text;
            return false;
        },
        [] {},
    };
    bool requested = false;
    bool explained = false;
    QVERIFY(!runScreenCapturePermissionGate(requested, explained, steps));
    // The test binary runs from the build tree, not from a disk image.
    QVERIFY(!isAppTranslocated());
    QVERIFY(shown.startsWith(QStringLiteral("Kavelo 需要「屏幕录制」权限才能截图和录屏。\n\n1. ")));
}

// No GUI application is created: the box is only a lambda here.
QTEST_GUILESS_MAIN(TestScreenCapturePermission)
#include "tst_screen_capture_permission.moc"
