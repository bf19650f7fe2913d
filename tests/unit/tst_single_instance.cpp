#include "app/single_instance.h"

#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class SingleInstanceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir runtime;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }

    void nameDependsOnUserAndExactFolder()
    {
        qputenv("USERNAME", "alice");
        const QString name = SingleInstance::instanceName(QStringLiteral("/data/One"));
        QVERIFY(QRegularExpression(QStringLiteral("^kavelo-[0-9a-f]{16}$")).match(name).hasMatch());
        QCOMPARE(SingleInstance::instanceName(QStringLiteral("/data/One")), name);
        // Linux folders are case-sensitive: another case is another folder, so another instance.
        QVERIFY(SingleInstance::instanceName(QStringLiteral("/data/one")) != name);
        qputenv("USERNAME", "bob");
        QVERIFY(SingleInstance::instanceName(QStringLiteral("/data/One")) != name);
    }

    void nameFallsBackToUserThenUid()
    {
        qputenv("USERNAME", "");
        qputenv("USER", "carol");
        const QString byUser = SingleInstance::instanceName(QString());
        qunsetenv("USERNAME");
        QCOMPARE(SingleInstance::instanceName(QString()), byUser);

        qunsetenv("USER");
        const QString byUid = SingleInstance::instanceName(QString());
        qputenv("USER", QByteArray::number(::getuid()));
        QCOMPARE(SingleInstance::instanceName(QString()), byUid);
        qputenv("USER", "carol");
        QVERIFY(SingleInstance::instanceName(QString()) != byUid);
    }

    void lockAndSocketLiveInTheUserRuntimeFolder()
    {
        QCOMPARE(SingleInstance::runtimeDirectory(), runtime.path());
        SingleInstance holder(QStringLiteral("kavelo-runtimetest"));
        QVERIFY(holder.tryLock(100));
        QVERIFY(holder.listen());
        QVERIFY(QFile::exists(runtime.filePath(QStringLiteral("kavelo-runtimetest.lock"))));
        QVERIFY(QFileInfo(runtime.filePath(QStringLiteral("kavelo-runtimetest"))).exists());

        SingleInstance second(QStringLiteral("kavelo-runtimetest"));
        QVERIFY(!second.tryLock(100));
    }

    void serverAnswersOkAndOnlyShowTriggersTheHandler_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("shows");
        QTest::newRow("show") << QByteArray("show\n") << true;
        QTest::newRow("show inside") << QByteArray("please show now") << true;
        QTest::newRow("other bytes") << QByteArray("hello\n") << false;
    }

    void serverAnswersOkAndOnlyShowTriggersTheHandler()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, shows);
        SingleInstance holder(QStringLiteral("kavelo-protocol"));
        QVERIFY(holder.tryLock(100));
        QVERIFY(holder.listen());
        int showCount = 0;
        holder.onShowRequested = [&] { ++showCount; };

        QLocalSocket client;
        client.connectToServer(runtime.filePath(QStringLiteral("kavelo-protocol")));
        QVERIFY(client.waitForConnected(2000));
        client.write(request);
        client.flush();
        QTRY_VERIFY_WITH_TIMEOUT(client.bytesAvailable() >= 2, 2000);
        QCOMPARE(client.readAll(), QByteArray("ok"));
        QCOMPARE(showCount, shows ? 1 : 0);
    }

    void silentClientIsDroppedAfterTwoSeconds()
    {
        SingleInstance holder(QStringLiteral("kavelo-silent"));
        QVERIFY(holder.tryLock(100));
        QVERIFY(holder.listen());
        QLocalSocket client;
        client.connectToServer(runtime.filePath(QStringLiteral("kavelo-silent")));
        QVERIFY(client.waitForConnected(2000));
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, 4000);
    }

    void clientWithoutServerFails()
    {
        SingleInstance client(QStringLiteral("kavelo-nobody"));
        QVERIFY(!client.notifyRunning());
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
