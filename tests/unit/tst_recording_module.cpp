#include "app/recording_module.h"

#include <QtTest>

// The check that keeps the program from calling into a recording module of another build.
class RecordingModuleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void moduleOfAnotherBuildIsRefused_data()
    {
        QTest::addColumn<QByteArray>("moduleIdentity");
        QTest::addColumn<bool>("refused");
        const QByteArray own = RecordingModule::identity().toLatin1();
        QTest::newRow("this build") << own << false;
        QTest::newRow("another version") << QByteArray("0.0.1/" KAVELO_RECORDING_MODULE_LAYOUT "/") + own.mid(own.lastIndexOf('/') + 1) << true;
        QTest::newRow("another interface layout") << QByteArray(KAVELO_VERSION "/0/") + own.mid(own.lastIndexOf('/') + 1) << true;
        QTest::newRow("another interface size") << QByteArray(KAVELO_RECORDING_MODULE_IDENTITY "8") << true;
        QTest::newRow("no identity (older than the check)") << QByteArray() << true;
    }

    void moduleOfAnotherBuildIsRefused()
    {
        QFETCH(QByteArray, moduleIdentity);
        QFETCH(bool, refused);
        const QString error = RecordingModule::identityMismatch(moduleIdentity.isNull() ? nullptr : moduleIdentity.constData());
        QCOMPARE(!error.isEmpty(), refused);
        if (refused)
            QVERIFY2(error.contains(QLatin1String(kRecordingModuleFile)) && error.contains(RecordingModule::identity()), qPrintable(error));
    }

    // The recording code linked into the program passes the check.
    void linkedRecordingLoads()
    {
        QString error;
        QVERIFY2(RecordingModule::load(&error), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(RecordingModuleTest)
#include "tst_recording_module.moc"
