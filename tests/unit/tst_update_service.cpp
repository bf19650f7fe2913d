/*
 * Tests the update check from the parsing of version numbers up to the toast, menu text and link
 * that the user gets. Most tests give a loopback HTTP server an answer, run a check through
 * checkAndWait() and then inspect the resulting Info, the stored check time or the application's
 * visible state. Links opened through QDesktopServices go to a recorder, so no browser starts. The
 * API address, request timeout, hotkey backend, settings and toast are shared by the whole
 * process, so init() and cleanup() reset them around each test.
 */
#include "app/kavelo_application.h"
#include "app/kv_toast.h"
#include "app/update_service.h"
#include "platform/hotkey_registry.h"
#include "support/fake_hotkey_backend.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

// Stands in for the browser: every link the program opens lands here.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // Has to stay a slot with this name and a QUrl parameter, because setUrlHandler() calls it by
    // the name "open".
    void open(QUrl const& url) { opened.append(url); }
};

namespace {

// Includes schemes the program must refuse: if such a link were opened after all, it would be
// recorded and fail the test instead of reaching the desktop.
const QStringList kSchemes {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                            QStringLiteral("kavelo-test")};

// Builds a successful answer. Empty arguments are sent as empty strings, not left out, and there
// are no notes, hash or publishing time.
QByteArray latest(QString const& version, QString const& minSupported, QString const& url,
                  QString const& downloadPage = QString())
{
    const QJsonObject data {
        {QStringLiteral("version"), version},
        {QStringLiteral("minSupported"), minSupported},
        {QStringLiteral("url"), url},
        {QStringLiteral("downloadPage"), downloadPage},
    };
    return QJsonDocument(QJsonObject {{QStringLiteral("ok"), true}, {QStringLiteral("data"), data}})
        .toJson(QJsonDocument::Compact);
}

// Waits for one answer of a check; false when the check sent nothing or no answer came.
bool checkAndWait(UpdateService& service, bool force, UpdateService::Info* info, int timeoutMs = 5000)
{
    bool answered = false;
    service.check(force, [&](UpdateService::Info const& result) {
        *info = result;
        answered = true;
    });
    // qWaitFor() keeps processing events, which the network reply needs, and ends as soon as the
    // callback has run.
    return QTest::qWaitFor([&] { return answered; }, timeoutMs);
}

// Deletes the toast at once, so a text seen afterwards must come from a new one.
void hideToast()
{
    if (KvToast* toast = KvToast::current())
        delete toast;
}

}

class UpdateServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        useSettingsDirectory(dataDir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
        for (QString const& scheme : kSchemes)
            QDesktopServices::setUrlHandler(scheme, &links, "open");
    }

    void init()
    {
        // Links and toasts from an earlier test or data row would otherwise be taken for results
        // of this one.
        links.opened.clear();
        hideToast();
        // A new server for each test and data row lets request counts start at zero.
        server = std::make_unique<LoopbackHttpServer>();
        server->useAsApiBase();
        KvMacHotkey::setBackend(&hotkeys);
        AppSettings settings;
        // Drops the last check time and the record of the announced version. Without this, the
        // data rows that announce 1.0.0 again would show no toast. sync() writes the change out
        // for other settings objects.
        settings.store.clear();
        settings.store.sync();
    }

    void cleanup()
    {
        // Once the server is gone its address leads nowhere, so the base address is put back right
        // after. Tests may also have shortened the timeout of the shared client.
        server.reset();
        qputenv("KAVELO_API_BASE", kTestApiBase);
        ApiClient::instance().setTimeout(ApiClient::kDefaultTimeoutMs);
        KvMacHotkey::setBackend(nullptr);
    }

    void cleanupTestCase()
    {
        // The handlers point to a member of this object, so they are removed while it still
        // exists.
        for (QString const& scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    void parseVersion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("numbers");
        // Each part between dots gives its leading digits: 1, 10 and "2-beta" become 1, 10 and 2.
        QTest::newRow("suffix after digits") << "1.10.2-beta" << QList<int> {1, 10, 2};
        QTest::newRow("spaces around") << " 0.9.3 " << QList<int> {0, 9, 3};
        // A part without leading digits counts as 0 and keeps its place, so "1..2" doesn't shrink
        // to 1.2. For the same reason "v1" gives 0 in the next row.
        QTest::newRow("empty part kept") << "1..2" << QList<int> {1, 0, 2};
        QTest::newRow("part starting with a letter") << "v1.2" << QList<int> {0, 2};
        // 99999999999 doesn't fit an int, whose maximum is 2147483647, so the part becomes 0 and
        // the parts after it are still read.
        QTest::newRow("beyond int") << "99999999999.1" << QList<int> {0, 1};
        QTest::newRow("other decimal digits") << QString::fromUtf8("\u0661.\u0662") << QList<int> {1, 2};
        // An empty text is still one part, so the list is never empty in these cases.
        QTest::newRow("empty") << "" << QList<int> {0};
    }

    void parseVersion()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, numbers);
        // The leading :: is needed because the test method has the same name and hides the free
        // function. The next two groups do the same.
        QCOMPARE(::parseVersion(text), numbers);
    }

    void isNewerVersion_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
        // Parts are compared as numbers from the left: at the third one 10 beats 3, although "10"
        // sorts before "3" as text.
        QTest::newRow("numeric, not text order") << "0.9.10" << "0.9.3" << true;
        QTest::newRow("older") << "0.9.3" << "0.9.10" << false;
        QTest::newRow("extra zero part") << "0.9.3.0" << "0.9.3" << false;
        QTest::newRow("extra non-zero part") << "0.9.3.1" << "0.9.3" << true;
        // The first part decides, 1 against 0, whatever the number of parts.
        QTest::newRow("shorter but newer") << "1.0" << "0.9.3" << true;
        QTest::newRow("equal") << "0.9.3" << "0.9.3" << false;
    }

    void isNewerVersion()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, newer);
        QCOMPARE(::isNewerVersion(a, b), newer);
    }

    void pickLocalizedNotes_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("notes");
        QTest::addColumn<QString>("picked");
        // Traditional Chinese readers get the zh-CN text even when a zh-TW one is there; zh-TW is
        // used when zh-CN is absent.
        QTest::newRow("zh_TW prefers zh-CN") << "zh_TW" << QByteArray(R"({"zh-TW":"tw","zh-CN":"cn","en":"en"})") << "cn";
        QTest::newRow("zh_TW then zh-TW") << "zh_TW" << QByteArray(R"({"zh-TW":"tw","en":"en"})") << "tw";
        // For other languages the rows fix the order: the locale's own name, then en, then zh-CN,
        // then the first key left.
        QTest::newRow("fr_FR own name first") << "fr_FR" << QByteArray(R"({"fr-FR":"fr","en":"en"})") << "fr";
        QTest::newRow("fr_FR then en") << "fr_FR" << QByteArray(R"({"en":"en","zh-CN":"cn"})") << "en";
        QTest::newRow("fr_FR then zh-CN") << "fr_FR" << QByteArray(R"({"zh-CN":"cn","ja":"ja"})") << "cn";
        // An empty text is treated like a missing one, so the search goes on to zh-CN.
        QTest::newRow("empty text skipped") << "en_US" << QByteArray(R"({"en":"","zh-CN":"cn"})") << "cn";
        // QJsonObject keeps its keys sorted, so "de" comes first although "ja" is written first in
        // the text.
        QTest::newRow("first key in sorted order") << "fr_FR" << QByteArray(R"({"ja":"ja","de":"de"})") << "de";
        // A value of another type yields an empty text; the number isn't converted to "1".
        QTest::newRow("first value not a text") << "fr_FR" << QByteArray(R"({"de":1})") << "";
        QTest::newRow("no notes") << "en_US" << QByteArray("{}") << "";
    }

    void pickLocalizedNotes()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, notes);
        QFETCH(QString, picked);
        QCOMPARE(::pickLocalizedNotes(QJsonDocument::fromJson(notes).object(), locale), picked);
    }

    void usableAnswerIsReadAndCounts()
    {
        // The publishing time has a fraction on purpose: 1700000000.9 must be cut to 1700000000,
        // while rounding would give 1700000001.
        server->respond(200, R"({"ok":true,"data":{"version":"1.2.0","minSupported":"0.9.0","url":"https://example.test/k",)"
                             R"("sha256":"ab12","downloadPage":"https://example.test/","publishedAt":1700000000.9,)"
                             R"("notes":{"en":"Faster","zh-CN":"更快"}}})");
        AppSettings settings;
        QSettings& store = settings.store;
        UpdateService service(&store);
        // A fixed clock lets the stored check time be compared exactly.
        service.currentSeconds = [] { return qint64(1800000000); };
        UpdateService::Info info;
        QVERIFY(checkAndWait(service, true, &info));
        // The request names the platform with the CPU architecture of the machine running the
        // test, and the running version, 0.9.3.
        QCOMPARE(server->requests.value(0).target,
                 QStringLiteral("/api/v1/app/latest?platform=linux-%1&current=0.9.3")
                     .arg(QSysInfo::currentCpuArchitecture()).toUtf8());
        QVERIFY(info.ok);
        QCOMPARE(info.version, QStringLiteral("1.2.0"));
        QCOMPARE(info.minSupported, QStringLiteral("0.9.0"));
        QCOMPARE(info.url, QStringLiteral("https://example.test/k"));
        QCOMPARE(info.sha256, QStringLiteral("ab12"));
        QCOMPARE(info.downloadPage, QStringLiteral("https://example.test/"));
        QCOMPARE(info.publishedAt, qint64(1700000000));
        QVERIFY(!info.notes.isEmpty());
        // Follows from the running 0.9.3: it is older than 1.2.0, yet not below the minimum of
        // 0.9.0.
        QVERIFY(info.updateAvailable);
        QVERIFY(!info.belowMinimum);
        QVERIFY(!service.isChecking());
        QCOMPARE(service.lastCheckAt(), qint64(1800000000));
    }

    // The service's texts are bounded before anything shows them.
    void longTextsAreCut_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<int>("versionChars");
        QTest::addColumn<int>("notesChars");
        QTest::newRow("ordinary") << "1.2.0" << "Faster" << 5 << 6;
        // "1." and 9998 nines make 10000 characters, of which 32 are kept.
        QTest::newRow("version of 10000 characters") << QStringLiteral("1.").append(QString(9998, QLatin1Char('9'))) << "x" << 32 << 1;
        // 512000 characters are cut to 4000. The answer as a whole is still accepted, unlike the
        // one with 2 MiB of notes in oversizedAnswerIsRefused().
        QTest::newRow("500 KB of notes") << "1.2.0" << QString(500 * 1024, QLatin1Char('n')) << 5 << 4000;
    }

    void longTextsAreCut()
    {
        QFETCH(QString, version);
        QFETCH(QString, notes);
        QFETCH(int, versionChars);
        QFETCH(int, notesChars);
        const QJsonObject data {{QStringLiteral("version"), version}, {QStringLiteral("notes"), QJsonObject {{QStringLiteral("en"), notes}}}};
        server->respond(200, QJsonDocument(QJsonObject {{QStringLiteral("ok"), true}, {QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact));
        AppSettings settings;
        UpdateService service(&settings.store);
        UpdateService::Info info;
        QVERIFY(checkAndWait(service, true, &info));
        // The answer has only a version and notes, so links and a minimum version aren't needed
        // for it to be usable.
        QVERIFY(info.ok);
        QCOMPARE(info.version.size(), versionChars);
        QCOMPARE(info.notes.size(), notesChars);
        // Compares all but the last kept character, 31 of 32 for the long version, so the test
        // doesn't fix what a cut text ends with.
        QVERIFY(info.version.startsWith(version.left(versionChars - 1)));
    }

    // An answer far larger than any real one is dropped: the check fails instead of buffering it.
    void oversizedAnswerIsRefused()
    {
        const QJsonObject data {{QStringLiteral("version"), QStringLiteral("1.2.0")},
                                {QStringLiteral("notes"), QJsonObject {{QStringLiteral("en"), QString(2 * 1024 * 1024, QLatin1Char('n'))}}}};
        server->respond(200, QJsonDocument(QJsonObject {{QStringLiteral("ok"), true}, {QStringLiteral("data"), data}}).toJson(QJsonDocument::Compact));
        AppSettings settings;
        UpdateService service(&settings.store);
        UpdateService::Info info;
        // The callback still has to come: a refused answer is reported as a failure, not passed
        // over in silence.
        QVERIFY(checkAndWait(service, true, &info));
        QVERIFY(!info.ok);
    }

    void unusableAnswersDoNotCount_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The body is a valid answer, so the status code alone has to make the check fail.
        QTest::newRow("server error") << 500 << latest("1.0.0", "", "");
        QTest::newRow("error envelope") << 200 << QByteArray(R"({"ok":false,"error":{"code":"x","message":"y"}})");
        // The envelope reports success but there is no version, which makes the answer unusable.
        QTest::newRow("empty data") << 200 << QByteArray(R"({"ok":true,"data":{}})");
        QTest::newRow("not json") << 200 << QByteArray("<html>");
    }

    void unusableAnswersDoNotCount()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        server->respond(status, body);
        AppSettings settings;
        QSettings& store = settings.store;
        UpdateService service(&store);
        UpdateService::Info info;
        // Starts as true so that the check for false passes only if the callback really overwrote
        // it.
        info.ok = true;
        QVERIFY(checkAndWait(service, true, &info));
        QVERIFY(!info.ok);
        QVERIFY(!info.updateAvailable);
        // init() emptied the settings, so 0 means no time was stored. A failed check therefore
        // doesn't hold back the next automatic one.
        QCOMPARE(service.lastCheckAt(), qint64(0));
    }

    void throttle_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("sent");
        // The window is 6 * 3600 = 21600 seconds: at 21599 nothing is sent, and at exactly 21600
        // the check goes out.
        QTest::newRow("just under six hours") << qint64(21599) << false << false;
        QTest::newRow("six hours") << qint64(21600) << false << true;
        QTest::newRow("forced inside the window") << qint64(1) << true << true;
        // An age of -100 stores a time 100 seconds ahead of the clock. Such a value mustn't block
        // checks, or a clock set back would stop them until it caught up.
        QTest::newRow("stored time in the future") << qint64(-100) << false << true;
        // The age equals the fixed clock value, so the stored time becomes 0.
        QTest::newRow("never checked") << qint64(1800000000) << false << true;
    }

    void throttle()
    {
        QFETCH(qint64, age);
        QFETCH(bool, force);
        QFETCH(bool, sent);
        // The same version as the running one: there is no update, but the check still counts and
        // its time is stored.
        server->respond(200, latest("0.9.3", "", ""));
        const qint64 now = 1800000000;
        AppSettings settings;
        QSettings& store = settings.store;
        store.setValue(QStringLiteral("update/lastCheckAt"), now - age);
        UpdateService service(&store);
        service.currentSeconds = [now] { return now; };
        UpdateService::Info info;
        // A check held back never calls back, so that case waits only 300 ms for the expected
        // false; a sent one gets up to 5 seconds.
        QCOMPARE(checkAndWait(service, force, &info, sent ? 5000 : 300), sent);
        QCOMPARE(server->requests.size(), sent ? 1 : 0);
        // A check that was held back must leave the stored time alone, otherwise repeated attempts
        // would keep moving the window.
        QCOMPARE(service.lastCheckAt(), sent ? now : now - age);
    }

    void automaticToastFollowsMinimumSupported_data()
    {
        QTest::addColumn<QString>("minSupported");
        QTest::addColumn<QString>("toast");
        // The running 0.9.3 is below 1.0.0, so the toast urges an update; with a minimum of 0.9.0
        // or none it only mentions the new version.
        QTest::newRow("running version below the minimum") << "1.0.0" << "Kavelo 1.0.0 已发布，建议尽快更新。";
        QTest::newRow("running version still supported") << "0.9.0" << "Kavelo 1.0.0 已发布，可在菜单里检查更新。";
        QTest::newRow("no minimum") << "" << "Kavelo 1.0.0 已发布，可在菜单里检查更新。";
    }

    void automaticToastFollowsMinimumSupported()
    {
        QFETCH(QString, minSupported);
        QFETCH(QString, toast);
        server->respond(200, latest("1.0.0", minSupported, "https://example.test/download"));
        {
            // This application is destroyed at the end of the block, so the second one below
            // starts from what was stored, as after a restart.
            KaveloApplication app(dataDir.path());
            UpdateService::Info info;
            QVERIFY(checkAndWait(app.updateService, true, &info));
            // The result is passed on by hand, so the test doesn't depend on when the application
            // starts its own automatic check.
            app.handleAutoUpdateResult(info);
            QCOMPARE(visibleToastText(), toast);
            QCOMPARE(app.pendingUpdateVersion, QStringLiteral("1.0.0"));
            QCOMPARE(app.toolbar.updateAction->text(), QStringLiteral("有新版本 1.0.0，去下载…"));
            hideToast();
            app.handleAutoUpdateResult(info);
            QCOMPARE(visibleToastText(), QString());
        }
        // Announced once per version, also after a restart.
        KaveloApplication restarted(dataDir.path());
        UpdateService::Info info;
        QVERIFY(checkAndWait(restarted.updateService, true, &info));
        restarted.handleAutoUpdateResult(info);
        QCOMPARE(visibleToastText(), QString());
        // Only the toast is held back for a version already announced; the menu item must offer
        // the update again after a restart.
        QCOMPARE(restarted.pendingUpdateVersion, QStringLiteral("1.0.0"));
        QVERIFY(links.opened.isEmpty());
    }

    void menuItemOpensTheKnownLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("downloadPage");
        QTest::addColumn<QString>("opened");
        // The direct link wins if it is http or https, then the download page under the same
        // condition; otherwise no link is kept.
        QTest::newRow("direct link") << "https://example.test/k.tar.gz" << "https://example.test/" << "https://example.test/k.tar.gz";
        QTest::newRow("page when no link") << "" << "http://example.test/page" << "http://example.test/page";
        QTest::newRow("file link never opened") << "file:///etc/passwd" << "" << "";
        QTest::newRow("custom scheme never opened") << "kavelo-test://run?x=1" << "" << "";
        QTest::newRow("no link at all") << "" << "" << "";
        QTest::newRow("unsafe link, safe page") << "kavelo-test://run" << "https://example.test/" << "https://example.test/";
    }

    void menuItemOpensTheKnownLink()
    {
        QFETCH(QString, url);
        QFETCH(QString, downloadPage);
        QFETCH(QString, opened);
        server->respond(200, latest("2.0.0", "", url, downloadPage));
        KaveloApplication app(dataDir.path());
        UpdateService::Info info;
        QVERIFY(checkAndWait(app.updateService, true, &info));
        app.handleAutoUpdateResult(info);
        QCOMPARE(app.pendingUpdateLink, opened);
        // Tells a link that was given but refused from no link at all: the file link makes this
        // true, two empty texts make it false. The two cases show different toasts.
        const bool refused = opened.isEmpty() && !(url + downloadPage).isEmpty();
        const QString why = QStringLiteral("Kavelo 2.0.0 已发布，但下载地址不是 http 或 https 网址，已拒绝打开。");
        if (opened.isEmpty()) {
            QCOMPARE(app.toolbar.updateAction->text(), QStringLiteral("有新版本 2.0.0（没有可打开的下载地址）"));
            // The automatic check says why, once per version.
            QCOMPARE(visibleToastText(), refused ? why : QStringLiteral("Kavelo 2.0.0 已发布，可在菜单里检查更新。"));
            hideToast();
            app.handleAutoUpdateResult(info);
            QCOMPARE(visibleToastText(), QString());
        } else {
            QCOMPARE(app.toolbar.updateAction->text(), QStringLiteral("有新版本 2.0.0，去下载…"));
        }

        // Counted before the trigger, because the check above has already sent a request.
        const qsizetype requests = server->requests.size();
        app.toolbar.updateAction->trigger();
        if (opened.isEmpty()) {
            // Without a usable link the item checks again, and its answer says why nothing opens.
            QVERIFY(server->waitForRequests(requests + 1));
            // A refused link has a text to wait for. Without any link the test just gives the
            // answer 100 ms in which nothing may open.
            if (refused)
                QVERIFY(QTest::qWaitFor([&] { return visibleToastText() == why; }, 5000));
            else
                QTest::qWait(100);
            QVERIFY(links.opened.isEmpty());
        } else {
            QCOMPARE(links.opened, QList<QUrl> {QUrl(opened)});
            // A known link opens straight away, without asking the server again.
            QCOMPARE(server->requests.size(), requests);
        }
    }

    void manualCheckResults()
    {
        KaveloApplication app(dataDir.path());
        // Imitates an update found earlier, so the test can see that an answer with the running
        // version clears it and restores the menu text.
        app.pendingUpdateVersion = QStringLiteral("0.9.4");
        app.pendingUpdateLink.clear();
        server->respond(200, latest("0.9.3", "", "https://example.test/"));
        app.onCheckUpdate();
        QVERIFY(QTest::qWaitFor([] { return !visibleToastText().isEmpty(); }, 5000));
        QCOMPARE(visibleToastText(), QStringLiteral("当前已是最新版本（0.9.3）。"));
        QVERIFY(app.pendingUpdateVersion.isEmpty());
        QCOMPARE(app.toolbar.updateAction->text(), QStringLiteral("检查更新…"));

        // A check still running: the item says so and sends nothing more.
        hideToast();
        // The server now takes requests without answering, so the check stays open until the
        // client's timeout.
        server->setSilent(true);
        // Long enough that a loaded machine still has the check running when the request is seen.
        ApiClient::instance().setTimeout(3000);
        app.onCheckUpdate();
        // The second request in all: the first belongs to the check that found no newer version.
        QVERIFY(server->waitForRequests(2));
        app.onCheckUpdate();
        QCOMPARE(visibleToastText(), QStringLiteral("正在检查更新，请稍候…"));
        QVERIFY(QTest::qWaitFor([] { return visibleToastText() == QStringLiteral("检查更新失败，请检查网络后重试。"); }, 30000));
        // Still two, so the click made during the running check sent nothing.
        QCOMPARE(server->requests.size(), 2);
        QVERIFY(!app.updateService.isChecking());

        // Newer version from the menu: the link opens, no toast.
        hideToast();
        server->setSilent(false);
        server->respond(200, latest("1.0.0", "", "https://example.test/new"));
        app.onCheckUpdate();
        QVERIFY(QTest::qWaitFor([this] { return !links.opened.isEmpty(); }, 5000));
        // Exactly one link: the one in the earlier answer wasn't opened, since its version was no
        // newer.
        QCOMPARE(links.opened, QList<QUrl> {QUrl(QStringLiteral("https://example.test/new"))});
        QCOMPARE(visibleToastText(), QString());
    }

    void answerAfterTheServiceIsGoneIsDropped()
    {
        server->setSilent(true);
        // Long enough that a loaded machine still has the service when the request is seen.
        constexpr int kTimeoutMs = 3000;
        ApiClient::instance().setTimeout(kTimeoutMs);
        bool called = false;
        // Started before the check, so the wait at the end covers only what remains: after 200 ms
        // it is 3000 + 500 - 200 = 3300 ms.
        QElapsedTimer sinceCheck;
        sinceCheck.start();
        {
            AppSettings settings;
        QSettings& store = settings.store;
            UpdateService service(&store);
            service.check(true, [&called](UpdateService::Info const&) { called = true; });
            // The service may go only once the request is out; otherwise there would be no pending
            // answer to drop.
            QVERIFY(server->waitForRequests(1));
            // Guards the premise: if the timeout had already struck here, the callback would have
            // run properly and the rest would prove nothing.
            QVERIFY2(!called, "timed out while the service was there");
        }
        // Past the timeout, whose failure is the answer that comes.
        QTest::qWait(int(std::max<qint64>(0, kTimeoutMs + 500 - sinceCheck.elapsed())));
        QVERIFY(!called);
    }

private:
    QTemporaryDir dataDir;
    LinkRecorder links;
    FakeHotkeyBackend hotkeys;
    // Held by pointer so that init() can replace it and cleanup() can shut it down between tests.
    std::unique_ptr<LoopbackHttpServer> server;
};

QTEST_MAIN(UpdateServiceTest)
#include "tst_update_service.moc"
