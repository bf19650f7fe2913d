/*
 * Raises real signals in the test process and checks that TerminationSignals turns them into a
 * callback instead of the default end of the process. The callback quits the loop, the
 * HistoryStore goes out of scope and its pending write is finished, and only then is the image
 * read back. A second test checks that the default action is in place again once the object is
 * gone.
 */
#include "app/history_store.h"
#include "app/termination_signals.h"

#include <QEventLoop>
#include <QImageReader>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>

// A termination signal quits through the event loop like the Quit item, so a capture whose
// history file is still being written is saved before the program ends.
class TerminationSignalsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signalQuitsAndPendingWriteIsSaved_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void signalQuitsAndPendingWriteIsSaved()
    {
        QFETCH(int, signal);
        QTemporaryDir folder;
        QString path;
        {
            HistoryStore history(folder.path(), 20);
            // Random pixels hardly compress, so encoding this image should take long enough for
            // the signal to come while the write is still going on.
            QImage noise(1600, 1000, QImage::Format_RGB32);
            for (int y = 0; y < noise.height(); ++y) {
                auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
                for (int x = 0; x < noise.width(); ++x)
                    line[x] = QRandomGenerator::global()->generate();
            }
            QEventLoop loop;
            bool quitBySignal = false;
            TerminationSignals signals([&] {
                quitBySignal = true;
                loop.quit();
            });
            path = history.add(QPixmap::fromImage(noise));
            QVERIFY(!path.isEmpty());
            std::raise(signal);
            // Ends the loop if the callback never comes, so that quitBySignal fails the test
            // instead of a hang.
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
            QVERIFY(quitBySignal);
        }
        // The store waited for its worker while going away.
        QCOMPARE(QImageReader(path).size(), QSize(1600, 1000));
    }

    void defaultHandlersReturnAfterwards()
    {
        {
            TerminationSignals signals([] {});
        }
        struct sigaction current {};
        // A null new action only reads the current one.
        QCOMPARE(::sigaction(SIGTERM, nullptr, &current), 0);
        QVERIFY(current.sa_handler == SIG_DFL);
    }
};

QTEST_MAIN(TerminationSignalsTest)
#include "tst_termination_signals.moc"
