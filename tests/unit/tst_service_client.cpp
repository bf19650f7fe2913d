/*
 * Runs the API client and the usage reporter against an HTTP server on the loopback interface,
 * checking both the request that arrives and the answer the caller gets. init() starts a server
 * for each test and makes it the API base; cleanup() removes it and sets KAVELO_API_BASE back.
 * ApiClient and Usage are single objects shared by all tests, so a test that changes their
 * time-outs or clock has to restore them. To test quitting, the program starts itself again with
 * --quit-child, which main() passes to runQuitChild().
 */
#include "app/api_client.h"
#include "app/app_settings.h"
#include "app/kavelo_application.h"
#include "app/usage.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"

#include <QApplication>
#include <QJsonDocument>
#include <QDeadlineTimer>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QJsonObject>
#include <QSettings>
#include <QSysInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>

namespace {

const QString kDefaultBase = QStringLiteral(KAVELO_DEFAULT_API_BASE);

// Runs one GET through the client and waits for its answer.
ApiClient::Reply getAndWait(QString const& path)
{
    ApiClient::Reply result;
    bool answered = false;
    ApiClient::instance().get(path, [&](ApiClient::Reply const& reply) {
        result = reply;
        answered = true;
    });
    // Past these 10 s a default Reply is returned with just a warning. A test that waits for the
    // client's own time-out must therefore set that to less, as the one with the silent server
    // does with 300 ms.
    if (!QTest::qWaitFor([&] { return answered; }, 10000))
        qWarning("no answer");
    return result;
}

// Text that is not JSON, or whose top level is not an object, gives an empty object. A bad body
// then shows up as missing values in the comparison.
QJsonObject json(QByteArray const& text)
{
    return QJsonDocument::fromJson(text).object();
}

}

class ServiceClientTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        // Keeps device ids and the other stored values of this run in a temporary directory, away
        // from the settings of whoever runs the tests.
        useSettingsDirectory(dataDir.path());
    }

    void init()
    {
        // Runs for each data row too, so the list of requests starts empty and a check for exactly
        // one request covers that row alone.
        server = std::make_unique<LoopbackHttpServer>();
        server->useAsApiBase();
    }

    void cleanup()
    {
        server.reset();
        // baseUrlRule() changes or unsets the variable, and init() points it at a server that is
        // now gone. Setting it here keeps either from reaching later code.
        qputenv("KAVELO_API_BASE", kTestApiBase);
    }

    // An environment of QByteArray() stands for an unset variable. One slash is put between base
    // and path if the path has none, but a slash that ends the base is not removed, hence the
    // double one before track. A base of spaces alone counts as unset.
    void baseUrlRule_data()
    {
        QTest::addColumn<QByteArray>("environment");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::newRow("spaces trimmed") << QByteArray("  http://127.0.0.1:1/api/v1 \t") << "app/latest"
                                        << "http://127.0.0.1:1/api/v1/app/latest";
        QTest::newRow("leading slash kept single") << QByteArray("http://127.0.0.1:1/api/v1") << "/app/latest"
                                                   << "http://127.0.0.1:1/api/v1/app/latest";
        QTest::newRow("trailing slash of the base is kept") << QByteArray("http://127.0.0.1:1/api/v1/") << "/track"
                                                            << "http://127.0.0.1:1/api/v1//track";
        QTest::newRow("only spaces: default") << QByteArray("   ") << "app/latest" << kDefaultBase + "/app/latest";
        QTest::newRow("unset: default") << QByteArray() << "/app/latest" << kDefaultBase + "/app/latest";
    }

    void baseUrlRule()
    {
        QFETCH(QByteArray, environment);
        QFETCH(QString, path);
        QFETCH(QString, url);
        // isNull() and not isEmpty(): the null array is the marker for unsetting the variable,
        // while an empty one would be a value to set.
        if (environment.isNull())
            qunsetenv("KAVELO_API_BASE");
        else
            qputenv("KAVELO_API_BASE", environment);
        QCOMPARE(ApiClient::url(path).toString(), url);
    }

    // The top-level domain .invalid is reserved and never resolves. The slash in the search makes
    // sure that the host name ends there and does not go on with another domain.
    void defaultBaseNeverResolves()
    {
        // A default build talks to no host at all.
        QVERIFY(kDefaultBase.contains(QLatin1String(".invalid/")));
    }

    // data is the JSON text of the expected payload, {} when there is none. Payload and error
    // details are taken only from an object whose "ok" is a real boolean; anything else is reduced
    // to the HTTP status. A message between asterisks only has to occur somewhere in the reply's
    // text.
    void envelopes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("200 with data") << 200 << QByteArray(R"({"ok":true,"data":{"version":"1.0"}})")
                                       << QByteArray(R"({"version":"1.0"})") << QString() << "HTTP 200";
        QTest::newRow("404 without json") << 404 << QByteArray("nothing here") << QByteArray("{}") << QString()
                                          << "*Not Found*";
        QTest::newRow("error envelope on 500") << 500 << QByteArray(R"({"ok":false,"error":{"code":"E1","message":"broken"}})")
                                               << QByteArray("{}") << "E1" << "broken";
        QTest::newRow("error envelope on 200") << 200 << QByteArray(R"({"ok":false,"error":{"code":"E2","message":"nope"}})")
                                               << QByteArray("{}") << "E2" << "nope";
        // The string "yes" is not accepted as true, so the data beside it is dropped as well.
        QTest::newRow("ok that is not a boolean") << 200 << QByteArray(R"({"ok":"yes","data":{"a":1}})")
                                                  << QByteArray("{}") << QString() << "HTTP 200";
        QTest::newRow("body without ok") << 200 << QByteArray(R"({"data":{"a":1}})") << QByteArray("{}") << QString()
                                         << "HTTP 200";
        QTest::newRow("array body") << 200 << QByteArray("[1,2]") << QByteArray("{}") << QString() << "HTTP 200";
    }

    void envelopes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, data);
        QFETCH(QString, code);
        QFETCH(QString, message);
        server->respond(status, body);
        const ApiClient::Reply reply = getAndWait(QStringLiteral("app/latest?platform=x"));
        QCOMPARE(server->requests.size(), 1);
        QCOMPARE(server->requests[0].method, QByteArray("GET"));
        QCOMPARE(server->requests[0].target, QByteArray("/api/v1/app/latest?platform=x"));
        // ok says that an HTTP answer came back, not that the request succeeded: it is true for
        // the 404 and 500 rows too. A caller has to look at status and code to tell those apart.
        QVERIFY(reply.ok);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.data, json(data));
        QCOMPARE(reply.code, code);
        // For "*Not Found*" the two outer characters are cut off and "Not Found" is searched for,
        // because the rest of that message is worded by Qt.
        if (message.startsWith(QLatin1Char('*')))
            QVERIFY2(reply.message.contains(message.mid(1).chopped(1)), qPrintable(reply.message));
        else
            QCOMPARE(reply.message, message);
    }

    void silentServerIsAbortedAfterTheTimeout()
    {
        server->setSilent(true);
        ApiClient::instance().setTimeout(300);
        const ApiClient::Reply reply = getAndWait(QStringLiteral("/app/latest"));
        // Put back before the checks: a failing QCOMPARE leaves the function at once, and the 300
        // ms would then stay with the shared client.
        ApiClient::instance().setTimeout(ApiClient::kDefaultTimeoutMs);
        QCOMPARE(server->requests.size(), 1);
        QVERIFY(!reply.ok);
        // Status 0 means that no HTTP answer was received, the same as when no server can be
        // reached.
        QCOMPARE(reply.status, 0);
        QVERIFY(reply.message.isEmpty());
        QVERIFY(reply.data.isEmpty());
    }

    // An answer that never ends is cut off once it passes the bound, long before the time-out.
    void endlessBodyIsAborted()
    {
        server->setEndless(true);
        ApiClient::Reply result;
        bool answered = false;
        ApiClient::instance().get(QStringLiteral("/app/latest"), [&](ApiClient::Reply const& reply) {
            result = reply;
            answered = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return answered; }, 5000));
        QVERIFY(result.data.isEmpty());
        // Counted on the server's side, which runs ahead of what the client has read by whatever
        // the socket buffers hold. The limit is therefore far wider than the client's own.
        QVERIFY2(server->sent < 64 * 1024 * 1024, qPrintable(QString::number(server->sent)));
    }

    void endlessChunkedAnswerIsCutAtTheBound_data()
    {
        QTest::addColumn<bool>("report");
        QTest::newRow("update check (GET)") << false;
        QTest::newRow("usage report (POST)") << true;
    }

    // An answer in endless 1 MiB chunks is read through the same bound as any other: the request
    // ends long before its time-out and the process's memory stays near what the bound allows.
    void endlessChunkedAnswerIsCutAtTheBound()
    {
        QFETCH(bool, report);
        // On a thread of its own, as a real server: the client's thread only reads.
        LoopbackHttpServerThread serving;
        serving.setEndless(LoopbackHttpServer::Framing::Chunked);
        // A process's peak does not fall when memory is freed. Without the reset, a higher peak
        // from an earlier test would hide the growth measured here.
        resetPeakMemory();
        const qint64 peakBefore = peakMemoryKb();
        const auto grownKb = [peakBefore] { return peakMemoryKb() - peakBefore; };
        // Only the bound can end them in time.
        Usage::instance().abortAfterMs = 10 * 60 * 1000;
        ApiClient::instance().setTimeout(10 * 60 * 1000);
        bool ended = false;
        QPointer<QObject> posted;
        if (report) {
            posted = Usage::instance().track(QStringLiteral("shot"), QStringLiteral("full"), 1);
            QVERIFY(posted);
            // track() takes no callback, so the end of a report is seen by the destruction of the
            // object it returned.
            connect(posted, &QObject::destroyed, this, [&ended] { ended = true; });
        } else {
            ApiClient::instance().get(QStringLiteral("/app/latest"), [&ended](ApiClient::Reply const&) { ended = true; });
        }
        // Stops early on a fault rather than fill the machine's memory.
        const qint64 faultKb = 256 * 1024;
        // This thread held up (as by a paste from a hung clipboard owner) once the answer flows:
        // whatever is read now is read ahead of it.
        QVERIFY(QTest::qWaitFor([&] { return ended || serving.sent() > 0; }, 5000));
        QDeadlineTimer heldUp(2000);
        // Sleeping without processing events is what holds this thread up. It lasts 2 s, or less
        // if memory has already grown by 256 MiB.
        while (!heldUp.hasExpired() && grownKb() < faultKb)
            QThread::msleep(10);
        // Events run again from here, so the client can notice that the bound was passed. The
        // result is not checked yet, because the shared time-outs have to be restored first.
        QTest::qWaitFor([&] { return ended || grownKb() > faultKb; }, 30000);
        Usage::instance().abortAfterMs = Usage::kAbortAfterMs;
        ApiClient::instance().setTimeout(ApiClient::kDefaultTimeoutMs);
        delete posted.data();
        // In KB, like the limit further down: 8 * 1024 is 8 MiB, of which the answer and the
        // server's chunk take about 1 MiB each and buffers may take the rest.
        const qint64 grown = grownKb();
        qInfo("the server sent %lld KB; peak memory grew by %lld KB", serving.sent() / 1024, grown);
        QVERIFY2(ended, qPrintable(QStringLiteral("still reading after %1 KB").arg(serving.sent() / 1024)));
        // AddressSanitizer's allocator keeps freed blocks aside and pads each one, so the process's
        // peak grows with all that passed through it rather than with what it held at once.
        if (!addressSanitizerRuntime().isEmpty())
            return;
        // The bound is 1 MiB, and the server holds one chunk of its own in this process.
        QVERIFY2(grown < 8 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KB").arg(grown)));
    }

    void noServerGivesNoStatus()
    {
        // Replaces the address that init() set, so the request does not go to the server that is
        // running for this test.
        qputenv("KAVELO_API_BASE", kTestApiBase);
        const ApiClient::Reply reply = getAndWait(QStringLiteral("/app/latest"));
        QVERIFY(!reply.ok);
        QCOMPARE(reply.status, 0);
    }

    void usageReportBody()
    {
        Usage::instance().track(QStringLiteral("shot"), QStringLiteral("region"), 1);
        QVERIFY(server->waitForRequests(1));
        LoopbackHttpServer::Request const& request = server->requests[0];
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/api/v1/track"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        const QString id = openKaveloSettings()->value(QStringLiteral("usage/deviceId")).toString();
        // The id is created and stored by the report itself. A UUID written with hyphens and
        // without braces has 36 characters.
        QCOMPARE(id.size(), 36);
        // Parsing the body and writing it again in compact form must give the same bytes, which
        // shows that it is valid JSON with no extra whitespace.
        QCOMPARE(request.body, QJsonDocument(json(request.body)).toJson(QJsonDocument::Compact));
        const QJsonObject body = json(request.body);
        // Compared as a whole, so a field added, dropped or renamed fails here. The version is a
        // literal and has to be changed together with the program's. The system's name is sent
        // with at most 16 characters.
        const QJsonObject expected {
            {QStringLiteral("deviceId"), id},
            {QStringLiteral("platform"), QStringLiteral("desktop")},
            {QStringLiteral("event"), QStringLiteral("shot")},
            {QStringLiteral("kind"), QStringLiteral("region")},
            {QStringLiteral("version"), QStringLiteral("0.9.3")},
            {QStringLiteral("os"), QSysInfo::productType().left(16)},
            {QStringLiteral("hits"), 1},
        };
        QCOMPARE(body, expected);
    }

    // Together the rows draw the rule: an event starts with a lower-case letter, goes on with
    // lower-case letters, digits or underscores, and has at most 24 characters. A kind may be
    // empty, but upper case is refused there too. A report with a bad name is dropped whole, not
    // corrected.
    void usageNames_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("sent");
        QTest::newRow("plain with empty kind") << "launch" << QString() << true;
        QTest::newRow("digits and underscores, 24 long") << "a_2345678901234567890123" << "k_1" << true;
        QTest::newRow("25 characters") << "a23456789012345678901234x" << QString() << false;
        QTest::newRow("upper-case event") << "Shot" << QString() << false;
        QTest::newRow("starts with a digit") << "1shot" << QString() << false;
        QTest::newRow("starts with an underscore") << "_shot" << QString() << false;
        QTest::newRow("hyphen") << "screen-shot" << QString() << false;
        QTest::newRow("empty event") << QString() << QString() << false;
        QTest::newRow("upper-case kind") << "shot" << "Region" << false;
    }

    void usageNames()
    {
        QFETCH(QString, event);
        QFETCH(QString, kind);
        QFETCH(bool, sent);
        Usage::instance().track(event, kind, 1);
        // A valid marker report behind it: once it is in, an invalid one would have been too.
        Usage::instance().track(QStringLiteral("marker"), QString(), 1);
        QVERIFY(server->waitForRequests(sent ? 2 : 1));
        // waitForRequests() is content as soon as the number is reached. The extra 100 ms gives a
        // report that should not exist time to arrive before the exact count.
        QTest::qWait(100);
        QCOMPARE(server->requests.size(), sent ? 2 : 1);
        if (sent) {
            QJsonObject body;
            // The two reports are separate requests and may come in either order, so the right one
            // is found by its event name and not by its place.
            for (auto const& request : server->requests) {
                if (json(request.body).value(QLatin1String("event")).toString() == event)
                    body = json(request.body);
            }
            QCOMPARE(body.value(QLatin1String("kind")).toString(), kind);
        }
    }

    // Hits are held between 1 and 100: 0 and -5 are raised to 1, and 250 is cut to 100.
    void usageHitsAreClamped_data()
    {
        QTest::addColumn<int>("hits");
        QTest::addColumn<int>("sent");
        QTest::newRow("zero") << 0 << 1;
        QTest::newRow("negative") << -5 << 1;
        QTest::newRow("in range") << 42 << 42;
        QTest::newRow("too many") << 250 << 100;
    }

    void usageHitsAreClamped()
    {
        QFETCH(int, hits);
        QFETCH(int, sent);
        const QJsonObject body = json(Usage::reportBody(QStringLiteral("id"), QStringLiteral("shot"), QString(), hits));
        QCOMPARE(body.value(QLatin1String("hits")).toInt(), sent);
        // The field for the kind is sent even when it is empty, so the body keeps the same seven
        // fields.
        QCOMPARE(body.size(), 7);
    }

    void shortDeviceIdIsReplacedThenKept()
    {
        QSettings store(dataDir.filePath(QStringLiteral("ids.ini")), QSettings::IniFormat);
        // Seven characters, one short of the least that is accepted as an id.
        store.setValue(QStringLiteral("usage/deviceId"), QStringLiteral("1234567"));
        const QString created = Usage::storedDeviceId(store);
        QCOMPARE(created.size(), 36);
        // fromString() gives the null UUID for text it cannot read, so this also proves that the
        // new id is well formed.
        QVERIFY(QUuid::fromString(created) != QUuid());
        QCOMPARE(created, created.toLower());
        QCOMPARE(QSettings(store.fileName(), QSettings::IniFormat).value(QStringLiteral("usage/deviceId")).toString(), created);
        QCOMPARE(Usage::storedDeviceId(store), created);
        // Eight characters are enough. Only the length counts here, since this is no UUID and is
        // still returned unchanged.
        store.setValue(QStringLiteral("usage/deviceId"), QStringLiteral("12345678"));
        QCOMPARE(Usage::storedDeviceId(store), QStringLiteral("12345678"));
    }

    void launchIsSentOncePerCalendarDay()
    {
        Usage& usage = Usage::instance();
        QDate day(2026, 12, 16);
        // The date is read from the local variable at each call, so changing day further down
        // moves the reporter's calendar without waiting.
        usage.today = [&day] { return day; };
        // An earlier report of this run may have marked the day already. Clearing the mark makes
        // the first launch count.
        usage.lastDailyDay.clear();
        usage.startSession();
        // Falls on the same day as startSession(), so the two calls together give one launch. The
        // next day's two calls give one more, which makes the 2 checked at the end.
        usage.trackOncePerDay(QStringLiteral("launch"));
        QVERIFY(server->waitForRequests(1));
        day = day.addDays(1);
        usage.trackOncePerDay(QStringLiteral("launch"));
        usage.trackOncePerDay(QStringLiteral("launch"));
        QVERIFY(server->waitForRequests(2));
        QTest::qWait(150);
        QCOMPARE(server->requests.size(), 2);
        QCOMPARE(usage.lastDailyDay, QStringLiteral("2026-12-17"));
        for (auto const& request : server->requests)
            QCOMPARE(json(request.body).value(QLatin1String("event")).toString(), QStringLiteral("launch"));
        // The replaced clock refers to the local variable day, so it has to be gone before that
        // variable is.
        usage.today = [] { return QDate::currentDate(); };
    }

    void fullScreenCaptureIsReported()
    {
        // The report is aborted 4 s after it was made, however long a loaded machine kept the GUI
        // thread opening the editor before it could be sent.
        Usage::instance().abortAfterMs = 10 * 60 * 1000;
        // A guard rather than a plain assignment at the end, because each QVERIFY below may leave
        // the function early.
        const auto restoreAbort = qScopeGuard([] { Usage::instance().abortAfterMs = Usage::kAbortAfterMs; });
        {
            KaveloApplication app(dataDir.filePath(QStringLiteral("capture")));
            // This is the capture of the full screen: the report checked below must carry the kind
            // "full".
            app.take(false);
            QVERIFY(QTest::qWaitFor([&app] { return app.currentCaptureWindow != nullptr; }, 30000));
            QVERIFY(server->waitForRequests(1));
            app.currentCaptureWindow->close();
            // Closing the window does not end the capture at once. Waiting for it keeps the
            // application object from being destroyed halfway through.
            QVERIFY(QTest::qWaitFor([&app] { return !app.captureBusy; }, 30000));
        }
        const QJsonObject body = json(server->requests[0].body);
        QCOMPARE(body.value(QLatin1String("event")).toString(), QStringLiteral("shot"));
        QCOMPARE(body.value(QLatin1String("kind")).toString(), QStringLiteral("full"));
        deleteTopLevelWidgets();
    }

    // Requests still running when the program quits: it exits cleanly, without warnings.
    void quitWithRequestsInFlightIsClean()
    {
        // With a server that never answers, both requests are sure to be unfinished when the child
        // quits.
        server->setSilent(true);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With settings of its own, the child knows nothing of launches already reported by this
        // process, so its session start does send a report.
        environment.insert(QStringLiteral("KAVELO_DATA_DIR"), dataDir.filePath(QStringLiteral("child")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dataDir.path());
        child.setProcessEnvironment(environment);
        // The child inherits KAVELO_API_BASE from this process, so its requests arrive at this
        // test's server.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--quit-child")});
        QVERIFY(child.waitForFinished(30000));
        // Two requests, the update check and the launch report. Without this check a child that
        // sent nothing would also pass as a quiet exit.
        QVERIFY(server->waitForRequests(2));
        // A crash shows in the exit status, a failed event loop in the exit code, and a warning
        // from Qt in the error output below.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QStringList messages = QString::fromUtf8(child.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The offscreen platform's own notes about windows are not ours.
        messages.removeIf([](QString const& line) { return line.startsWith(QLatin1String("This plugin does not support")); });
        QCOMPARE(messages, QStringList());
    }

private:
    QTemporaryDir dataDir;
    std::unique_ptr<LoopbackHttpServer> server;
};

namespace {

// The program's shape in small: the application object goes first, then Qt, with an update
// check and a usage report still waiting for the server.
int runQuitChild(int argc, char* argv[])
{
    // Done before any application object exists, so that nothing can open the settings in their
    // usual place first.
    useSettingsDirectory(qEnvironmentVariable("KAVELO_DATA_DIR"));
    QApplication app(argc, argv);
    // The event loop has to last until the timer ends it, even if a window is closed before then.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    {
        KaveloApplication kavelo(qEnvironmentVariable("KAVELO_DATA_DIR"));
        kavelo.onCheckUpdate();
        Usage::instance().startSession();
        // Half a second for the two requests to leave the process. The silent server leaves them
        // unanswered, so they are still open when the block ends and kavelo is destroyed.
        QTimer::singleShot(500, &app, [] { QCoreApplication::exit(0); });
        if (QApplication::exec() != 0)
            return 3;
    }
    return 0;
}

}

// Written out instead of using QTEST_MAIN because the program is also its own child process. The
// argument is looked at first, since QTest::qExec() does not know --quit-child and would refuse
// it.
int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--quit-child") == 0)
        return runQuitChild(argc, argv);
    QApplication app(argc, argv);
    ServiceClientTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_service_client.moc"
