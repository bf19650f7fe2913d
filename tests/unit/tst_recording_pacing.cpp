// How a recording feeds an encoder slower than the frame rate (a busy machine): every frame it
// gets is the newest picture at that moment, and none is a repeat sent while the encoder still
// had work. A repeat or a stale picture would take the encoder's time from the next new one.
// Pictures that come closer together than a frame interval leave the newest in the recording.
#include "record/recording_format.h"
#include "record/recording_run.h"
#include "support/fake_recording_engine.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// An encoder that takes a fixed time per frame and holds one more frame waiting, as the FFmpeg
// recorder's worker does; it tells the run when the waiting place is free again.
class SlowEncoder : public FakeFrameRecorder {
public:
    explicit SlowEncoder(QObject* parent)
        : FakeFrameRecorder(parent)
    {
        encoding.setSingleShot(true);
        connect(&encoding, &QTimer::timeout, this, [this] { takeWaitingFrame(); });
    }

    struct Sent {
        QRgb colour;
        bool whileBusy;
        bool newest;
    };

    bool sendVideoFrame(QImage const& frame, qint64 startMicros) override
    {
        if (state != QMediaRecorder::RecordingState)
            return false;
        if (waiting) {
            refused = true;
            return false;
        }
        sent.append({frame.pixel(0, 0), isEncodingVideo(), frame.pixel(0, 0) == newestColour});
        FakeFrameRecorder::sendVideoFrame(frame, startMicros);
        if (encoding.isActive())
            waiting = true;
        else
            encoding.start(kEncodeMs);
        return true;
    }

    bool isEncodingVideo() const override { return waiting || encoding.isActive(); }

    static constexpr int kEncodeMs = 90;
    QList<Sent> sent;
    // The colour of the picture the stream delivered last.
    QRgb newestColour = 0;

private:
    void takeWaitingFrame()
    {
        if (!waiting)
            return;
        waiting = false;
        encoding.start(kEncodeMs);
        if (std::exchange(refused, false))
            QMetaObject::invokeMethod(this, [this] { Q_EMIT readyToSendVideoFrame(); }, Qt::QueuedConnection);
    }

    QTimer encoding;
    bool waiting = false;
    bool refused = false;
};

}

class RecordingPacingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        useSettingsDirectory(dir.path());
    }

    void aSlowEncoderGetsOnlyNewPictures()
    {
        FakeRecordingEngine engine;
        SlowEncoder* encoder = nullptr;
        setFrameRecorderFactory([&](QObject* parent) { return encoder = new SlowEncoder(parent); });
        RecordingRun::Hooks hooks;
        bool finished = false;
        hooks.finished = [&](bool, QString const&, QString const&) { finished = true; };
        RecordingRun run(nullptr, hooks);
        QScreen* screen = QGuiApplication::primaryScreen();
        run.start(screen, screen->geometry(), dir.filePath(QStringLiteral("paced.mp4")),
                  {recordingFormatTable().constFirst(), 30, 8'000'000});
        QVERIFY(engine.stream && engine.stream->active && encoder);

        // A new picture each frame interval, never closer than that even when the timer fires late
        // or building the picture takes long: the spacing is measured between the deliveries.
        int delivered = 0;
        QElapsedTimer sinceLast;
        QTimer source;
        source.setTimerType(Qt::PreciseTimer);
        connect(&source, &QTimer::timeout, this, [&] {
            if (sinceLast.isValid() && sinceLast.elapsed() < 34)
                return;
            QImage picture(screen->geometry().size(), QImage::Format_RGB32);
            picture.fill(QColor::fromHsv((delivered * 37) % 360, 200, 120 + delivered % 100));
            encoder->newestColour = picture.pixel(0, 0);
            ++delivered;
            sinceLast.restart();
            Q_EMIT engine.stream->frameAvailable(picture, screen->geometry());
        });
        source.start(5);
        QTRY_VERIFY_WITH_TIMEOUT(encoder->sent.size() >= 20, 30000);
        source.stop();
        run.stop(false);
        QTRY_VERIFY(finished);
        setFrameRecorderFactory({});

        QStringList seen;
        for (SlowEncoder::Sent const& frame : encoder->sent)
            seen << QStringLiteral("%1%2%3").arg(frame.colour, 0, 16).arg(frame.whileBusy ? "/busy" : "").arg(frame.newest ? "" : "/stale");
        const QString all = seen.join(u' ');
        for (qsizetype i = 1; i < encoder->sent.size(); ++i) {
            SlowEncoder::Sent const& frame = encoder->sent[i];
            QVERIFY2(frame.newest, qPrintable(QStringLiteral("frame %1 is not the newest picture: %2").arg(i).arg(all)));
            QVERIFY2(!frame.whileBusy || frame.colour != encoder->sent[i - 1].colour,
                     qPrintable(QStringLiteral("frame %1 repeats a picture while the encoder is busy: %2").arg(i).arg(all)));
        }
    }

    // A grab that came late is followed closely by the next one (a busy machine): however close
    // together pictures come, the newest is the one the recording goes on with, each in a frame
    // slot of its own.
    void theNewestOfPicturesCloseTogetherIsRecorded_data()
    {
        QTest::addColumn<int>("burst");
        QTest::newRow("two at once") << 2;
        QTest::newRow("three at once") << 3;
    }

    void theNewestOfPicturesCloseTogetherIsRecorded()
    {
        QFETCH(int, burst);
        FakeRecordingEngine engine;
        RecordingRun::Hooks hooks;
        bool finished = false;
        hooks.finished = [&](bool, QString const&, QString const&) { finished = true; };
        RecordingRun run(nullptr, hooks);
        QScreen* screen = QGuiApplication::primaryScreen();
        run.start(screen, screen->geometry(), dir.filePath(QStringLiteral("close.mp4")),
                  {recordingFormatTable().constFirst(), 30, 8'000'000});
        QVERIFY(engine.stream && engine.stream->active && engine.recorder);
        auto deliver = [&](QRgb colour) {
            QImage picture(screen->geometry().size(), QImage::Format_RGB32);
            picture.fill(colour);
            Q_EMIT engine.stream->frameAvailable(picture, screen->geometry());
        };
        auto lastSent = [&] { return engine.recorder->frames.isEmpty() ? QRgb(0) : engine.recorder->frames.last().pixel(0, 0); };
        deliver(qRgb(10, 10, 10));
        // The first picture has gone out and been repeated for an idle recorder: a frame interval
        // has passed since it came.
        QTRY_VERIFY_WITH_TIMEOUT(engine.recorder->frames.size() >= 2, 10000);
        QList<QRgb> colours;
        for (int i = 0; i < burst; ++i)
            colours << qRgb(40 + 60 * i, 200 - 50 * i, 90);
        for (QRgb colour : colours)
            deliver(colour);
        QTRY_COMPARE_WITH_TIMEOUT(lastSent(), colours.last(), 5000);
        run.stop(false);
        QTRY_VERIFY(finished);
        for (qsizetype i = 1; i < engine.recorder->frameTimes.size(); ++i)
            QVERIFY2(engine.recorder->frameTimes[i] > engine.recorder->frameTimes[i - 1],
                     qPrintable(QStringLiteral("frame %1 shares its time with the one before").arg(i)));
    }

private:
    QTemporaryDir dir;
};

QTEST_MAIN(RecordingPacingTest)
#include "tst_recording_pacing.moc"
