/*
 * Checks two promises of createScreenStream(): without X, activating a stream reports NotSupported
 * by signal only after setActive() has returned, and the installed factory decides which class
 * callers get.
 */
#include "record/screen_stream.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

// Off X (here the offscreen platform) the stream cannot run: it says so after the call returns,
// which sends the recording to its whole-screen grabs.
class ScreenStreamTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutXTheStreamIsNotSupported()
    {
        std::unique_ptr<ScreenStream> stream(createScreenStream(nullptr));
        stream->setScreen(QGuiApplication::primaryScreen());
        stream->setRegion(QRect(0, 0, 100, 100));
        QSignalSpy errors(stream.get(), &ScreenStream::errorOccurred);
        stream->setActive(true);
        // Zero here proves that the error is not emitted from inside setActive(), so a caller's
        // code after the call runs before any error handler.
        QCOMPARE(errors.size(), 0);
        QVERIFY(errors.wait(1000));
        QCOMPARE(errors.first().at(0).value<ScreenStream::Error>(), ScreenStream::NotSupported);
        QVERIFY(!stream->isActive());
    }

    void factoryIsReplaceable()
    {
        struct Fake : ScreenStream {
            using ScreenStream::ScreenStream;
            void setActive(bool on) override { active = on; }
            bool isActive() const override { return active; }
            bool active = false;
        };
        setScreenStreamFactory([](QObject* parent) { return new Fake(parent); });
        QObject owner;
        ScreenStream* stream = createScreenStream(&owner);
        QVERIFY(dynamic_cast<Fake*>(stream));
        QCOMPARE(stream->parent(), &owner);
        // An empty factory brings back the built-in stream. The setting outlives this function, so
        // a Fake left installed would reach whatever calls createScreenStream() next.
        setScreenStreamFactory({});
        std::unique_ptr<ScreenStream> real(createScreenStream(nullptr));
        QVERIFY(!dynamic_cast<Fake*>(real.get()));
    }
};

QTEST_MAIN(ScreenStreamTest)
#include "tst_screen_stream.moc"
