#include "annotate/annotation_canvas.h"
#include "annotate/color_picker.h"
#include "record/recording_annotation_bar.h"
#include "record/recording_control_panel.h"
#include "record/screen_recording_window.h"
#include "support/fake_recording_engine.h"
#include "support/test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QFontComboBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QThread>
#include <QtTest>

using Phase = RecordingWindowGeometry::Phase;

namespace {

struct Outcome {
    bool ok;
    QString path;
    QString message;
    QRect region;
};

const QColor kScreenColour(30, 140, 220);
// How long the window holds the picture after the canvas over the region hides.
constexpr int kSettleMs = 150;

}

// The recording window on fake stream and recorder: its phases, keys, drags, shape, and the run
// from Start to the one finish callback.
class ScreenRecordingWindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<FakeRecordingEngine> engine;
    QList<Outcome> outcomes;
    QPointer<ScreenRecordingWindow> window;

    QString outputPath() const { return dir.filePath(QStringLiteral("Kavelo-recording-test.mp4")); }

    ScreenRecordingWindow* open(QRect region = QRect(100, 100, 320, 200))
    {
        window = new ScreenRecordingWindow(QGuiApplication::primaryScreen(), region, outputPath(),
                                           [this](bool ok, QString const& path, QString const& message, QRect const& r) {
                                               outcomes.append({ok, path, message, r});
                                           });
        return window;
    }

    // One screen image through the stream, past the window's frame throttle.
    // A frame at once, without letting the event loop run first.
    void emitFrame(QColor colour = kScreenColour)
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        QImage image(screen->geometry().size(), QImage::Format_RGB32);
        image.fill(colour);
        Q_EMIT engine->stream->frameAvailable(image, screen->geometry());
    }

    void deliverFrame(QColor colour = kScreenColour)
    {
        QTest::qWait(1000 / window->controlPanel()->selectedFrameRate() + 2);
        emitFrame(colour);
    }

    // Start, first frame, and `frames` frames handed to the recorder.
    void bringToRecording(int frames = 2)
    {
        window->startRecording();
        deliverFrame();
        QVERIFY(window->isRecording());
        QTRY_VERIFY(engine->recorder->frames.size() >= frames);
    }

    void bringTo(QString const& phase)
    {
        if (phase == QLatin1String("starting")) {
            window->startRecording();
        } else if (phase == QLatin1String("recording")) {
            bringToRecording();
        } else if (phase == QLatin1String("paused")) {
            bringToRecording();
            window->togglePause();
        }
    }

    static QString phaseName(Phase phase)
    {
        switch (phase) {
        case Phase::Adjusting: return QStringLiteral("adjusting");
        case Phase::Starting: return QStringLiteral("starting");
        case Phase::Recording: return QStringLiteral("recording");
        case Phase::Paused: return QStringLiteral("paused");
        case Phase::Stopping: return QStringLiteral("stopping");
        case Phase::Finished: return QStringLiteral("finished");
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        useSettingsDirectory(dir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
    }

    void init()
    {
        engine = std::make_unique<FakeRecordingEngine>();
        outcomes.clear();
        QFile::remove(outputPath());
    }

    void cleanup()
    {
        delete window.data();
        deleteTopLevelWidgets();
        engine.reset();
    }

    void keysAndCloseFollowThePhase_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("expected"); // a phase, or "cancelled" / "saved" once finished
        const QStringList actions {QStringLiteral("return"), QStringLiteral("space"), QStringLiteral("escape"), QStringLiteral("close")};
        const QList<QStringList> expectations {
            {"adjusting", "starting", "adjusting", "cancelled", "cancelled"},
            {"starting", "starting", "starting", "cancelled", "cancelled"},
            {"recording", "recording", "paused", "saved", "saved"},
            {"paused", "paused", "recording", "saved", "saved"},
        };
        for (QStringList const& row : expectations) {
            for (int i = 0; i < actions.size(); ++i)
                QTest::newRow(qPrintable(row[0] + QLatin1Char(' ') + actions[i])) << row[0] << actions[i] << row[i + 1];
        }
    }

    void keysAndCloseFollowThePhase()
    {
        QFETCH(QString, phase);
        QFETCH(QString, action);
        QFETCH(QString, expected);
        open();
        bringTo(phase);
        QCOMPARE(phaseName(window->phase()), phase);
        if (action == QLatin1String("close"))
            QVERIFY(!window->close());
        else
            QTest::keyClick(window, action == QLatin1String("return") ? Qt::Key_Return
                                    : action == QLatin1String("space") ? Qt::Key_Space
                                                                       : Qt::Key_Escape);
        if (expected == QLatin1String("cancelled") || expected == QLatin1String("saved")) {
            QTRY_VERIFY(window.isNull());
            QCOMPARE(outcomes.size(), 1);
            const bool saved = expected == QLatin1String("saved");
            QCOMPARE(outcomes[0].ok, saved);
            QCOMPARE(outcomes[0].message, saved ? QStringLiteral("录制完成") : QStringLiteral("录制已取消"));
            QCOMPARE(QFile::exists(outputPath()), saved);
        } else {
            QCOMPARE(phaseName(window->phase()), expected);
            QVERIFY(outcomes.isEmpty());
        }
    }

    void phaseKeysReachTheWindowFromAnyWidget_data()
    {
        QTest::addColumn<QString>("focus");
        for (char const* name : {"stop button", "pause button", "bar tool", "font box", "size slider", "canvas"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // Whatever holds the keyboard (a clicked button, the bar's controls, the canvas in annotate
    // mode), Space pauses and resumes and Escape stops and saves.
    void phaseKeysReachTheWindowFromAnyWidget()
    {
        QFETCH(QString, focus);
        open();
        QVERIFY(QTest::qWaitForWindowActive(window));
        bringToRecording();
        RecordingAnnotationBar* bar = window->annotationToolBar();
        const QHash<QString, QWidget*> widgets {
            {QStringLiteral("stop button"), window->controlPanel()->stopButton},
            {QStringLiteral("pause button"), window->controlPanel()->pauseButton},
            {QStringLiteral("bar tool"), bar->toolButtons.first().button},
            {QStringLiteral("font box"), bar->fontCombo},
            {QStringLiteral("size slider"), bar->sizeSlider},
            {QStringLiteral("canvas"), window->annotationCanvas()},
        };
        QWidget* target = widgets.value(focus);
        if (target == window->annotationCanvas())
            window->setAnnotationMode(true);
        target->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(target, Qt::Key_Space);
        QCOMPARE(phaseName(window->phase()), QStringLiteral("paused"));
        QTest::keyClick(target, Qt::Key_Return);
        QCOMPARE(phaseName(window->phase()), QStringLiteral("paused"));
        QTest::keyClick(target, Qt::Key_Space);
        QCOMPARE(phaseName(window->phase()), QStringLiteral("recording"));
        // With the colour picker open, Escape closes it and the run goes on.
        bar->showRecordingColorPicker();
        QVERIFY(bar->colorPicker->isVisible());
        QTest::keyClick(target, Qt::Key_Escape);
        QVERIFY(!bar->colorPicker->isVisible());
        QCOMPARE(phaseName(window->phase()), QStringLiteral("recording"));
        QTest::keyClick(target, Qt::Key_Escape);
        QTRY_VERIFY(window.isNull());
        QCOMPARE(outcomes.size(), 1);
        QVERIFY(outcomes[0].ok);
    }

    // A region that leaves no room outside it: the panel and the bar would lie over it, so they
    // hide while its picture is captured and show while paused, annotating or saving; grabs right
    // after they hid are not taken.
    void cardsOverTheRegionHideWhileItIsCaptured()
    {
        open(QGuiApplication::primaryScreen()->geometry());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QWidget* panel = window->controlPanel();
        QWidget* bar = window->annotationToolBar();
        QVERIFY(panel->isVisible());
        QVERIFY(panel->geometry().intersects(window->regionInWindow()));
        window->startRecording();
        QVERIFY(!panel->isVisible());
        // A grab right after the panel hid may still show it: not taken (emitted at once, as a
        // loaded machine may take longer than the screen's settling to come back from a wait).
        emitFrame();
        QCOMPARE(window->phase(), Phase::Starting);
        QTRY_VERIFY((deliverFrame(), window->isRecording()));
        QVERIFY(!panel->isVisible());
        QVERIFY(!bar->isVisible());
        QVERIFY(!window->pointerArea().intersects(panel->geometry().intersected(window->regionInWindow().adjusted(3, 3, -3, -3))));

        window->togglePause();
        QVERIFY(panel->isVisible());
        QVERIFY(bar->isVisible());
        window->setAnnotationMode(true);
        window->togglePause();
        QVERIFY(panel->isVisible());
        QVERIFY(bar->isVisible());

        QElapsedTimer sinceAnnotating;
        sinceAnnotating.start();
        window->setAnnotationMode(false);
        QVERIFY(!panel->isVisible());
        QVERIFY(!bar->isVisible());
        const qsizetype sent = engine->recorder->frames.size();
        deliverFrame(Qt::darkRed);
        // A machine too busy to deliver the frame while the screen settles shows nothing either way.
        const bool deliveredWhileSettling = sinceAnnotating.elapsed() < kSettleMs;
        QTRY_VERIFY(engine->recorder->frames.size() > sent);
        if (deliveredWhileSettling)
            QCOMPARE(engine->recorder->frames.last().pixelColor(5, 5), kScreenColour);

        window->stopRecording(false);
        QVERIFY(panel->isVisible());
        QTRY_COMPARE(outcomes.size(), 1);
    }

    void finishCallbackRunsOnce_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("message");
        QTest::newRow("stop") << "stop" << true << "录制完成";
        QTest::newRow("discard") << "discard" << false << "录制已取消";
        QTest::newRow("encoder error") << "error" << false << "视频编码失败：disk gone";
        QTest::newRow("quit while recording") << "quit" << true << "录制完成";
        QTest::newRow("stop that never completes") << "hang" << false << "录像没有生成有效的视频文件。";
    }

    void finishCallbackRunsOnce()
    {
        QFETCH(QString, end);
        QFETCH(bool, ok);
        QFETCH(QString, message);
        open();
        bringToRecording(3);
        if (end == QLatin1String("stop")) {
            window->stopRecording(false);
        } else if (end == QLatin1String("discard")) {
            window->stopRecording(true);
        } else if (end == QLatin1String("error")) {
            engine->recorder->failWith(QStringLiteral("disk gone"));
        } else if (end == QLatin1String("quit")) {
            window->stopRecording(!window->isRecording());
        } else {
            engine->recorder->completesStop = false;
            window->stopRecording(false);
        }
        // Further requests while stopping change nothing.
        window->stopRecording(true);
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), 25000);
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(outcomes[0].ok, ok);
        QCOMPARE(outcomes[0].message, message);
        QCOMPARE(outcomes[0].path, outputPath());
        QCOMPARE(outcomes[0].region, QRect(100, 100, 320, 200));
        QCOMPARE(QFile::exists(outputPath()), ok);
    }

    // Stopped right after the first grab, before a second frame went out.
    void tooFewFramesFailsAndLeavesNoFile()
    {
        open();
        window->startRecording();
        deliverFrame();
        QVERIFY(window->isRecording());
        window->stopRecording(false);
        QVERIFY(engine->recorder->frames.size() <= 1);
        QTRY_VERIFY(window.isNull());
        QCOMPARE(outcomes.size(), 1);
        QVERIFY(!outcomes[0].ok);
        QCOMPARE(outcomes[0].message, QStringLiteral("录制帧数不足，无法生成可播放的视频，请稍后再停止。"));
        QVERIFY(!QFile::exists(outputPath()));
    }

    void silentStreamSwitchesToScreenGrabs()
    {
        open();
        window->startRecording();
        QVERIFY(engine->stream->active);
        QTest::qWait(2300);
        QVERIFY(!window->usesScreenGrabs());
        QTRY_VERIFY_WITH_TIMEOUT(window->usesScreenGrabs(), 1000);
        QVERIFY(!engine->stream->active);
        // The whole-screen grab feeds the same crop and starts the encoder.
        QTRY_VERIFY_WITH_TIMEOUT(window->isRecording(), 2000);
        QCOMPARE(window->controlPanel()->hintLabel->text(), QStringLiteral("兼容采集模式；标注照样实时写进录像。"));
        QTRY_VERIFY_WITH_TIMEOUT(engine->recorder->frames.size() >= 2, 2000);
        QCOMPARE(engine->recorder->frames.first().size(), QSize(320, 200));
    }

    void streamErrorSwitchesAtOnce()
    {
        open();
        window->startRecording();
        Q_EMIT engine->stream->errorOccurred(ScreenStream::NotSupported, QStringLiteral("no shared memory"));
        QVERIFY(window->usesScreenGrabs());
        // The first whole-screen grab may already have started the encoder; nothing has failed.
        QVERIFY(window->phase() == Phase::Starting || window->phase() == Phase::Recording);
        QTRY_VERIFY_WITH_TIMEOUT(window->isRecording(), 2000);
        // A second error in compatibility mode is ignored.
        Q_EMIT engine->stream->errorOccurred(ScreenStream::CaptureFailed, QStringLiteral("again"));
        QVERIFY(window->phase() != Phase::Stopping);
    }

    // What the pause must do, however slowly the machine runs the frame pump: nothing goes to the
    // recorder while paused, no stamp lies inside the paused span, and the time line goes on after
    // it from where it stood, without the span.
    void pauseExcludesItsTime()
    {
        open();
        bringToRecording(2);
        window->togglePause();
        QVERIFY(window->phase() == Phase::Paused);
        QCOMPARE(engine->recorder->state, QMediaRecorder::PausedState);
        QList<qint64> const& times = engine->recorder->frameTimes;
        const qsizetype sentBeforePause = times.size();
        const qint64 beforePause = window->recordedMicros();
        QVERIFY2(times.last() <= beforePause, qPrintable(QString::number(times.last())));
        // The span's length decides nothing: what follows holds for any length.
        QTest::qWait(400);
        QCOMPARE(window->recordedMicros(), beforePause);
        QCOMPARE(times.size(), sentBeforePause);
        QCOMPARE(window->controlPanel()->statusLabel->text(), QStringLiteral("已暂停"));
        QElapsedTimer sinceResume;
        sinceResume.start();
        window->togglePause();
        QVERIFY(window->phase() != Phase::Paused);
        QVERIFY(engine->stream->active);
        deliverFrame();
        QTRY_VERIFY_WITH_TIMEOUT(times.size() >= sentBeforePause + 2, 30000);
        const qint64 recordedNow = window->recordedMicros();
        const qint64 resumedMicros = sinceResume.nsecsElapsed() / 1000;
        // Counted on from the pause: since then it grew by no more than the time since the resume.
        QVERIFY2(recordedNow >= beforePause && recordedNow - beforePause <= resumedMicros,
                 qPrintable(QStringLiteral("%1 µs recorded since the pause, %2 µs since the resume").arg(recordedNow - beforePause).arg(resumedMicros)));
        // The frame pump went on after the pause, on the same time line: every stamp later than the
        // one before, none beyond the recorded time.
        for (qsizetype i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] > times[i - 1], qPrintable(QString::number(times[i] - times[i - 1])));
        QVERIFY2(times.last() <= recordedNow, qPrintable(QString::number(times.last())));
    }

    // A machine too busy to run the frame pump for a while after the first grab: that grab is
    // the screen at the recorded time's start and goes out there, so the file is as long as the
    // time counted; the grid goes on from the time due.
    void aLateFirstTickKeepsTheStart()
    {
        open();
        window->startRecording();
        deliverFrame();
        QVERIFY(window->isRecording());
        QThread::msleep(800);
        QTRY_VERIFY(engine->recorder->frames.size() >= 2);
        QList<qint64> const& times = engine->recorder->frameTimes;
        QCOMPARE(times.first(), 0);
        QVERIFY2(times[1] >= 700000, qPrintable(QString::number(times[1])));
    }

    // Stalls of any length, at the first tick and between later ones: the first picture stays at
    // the start, and every frame lies on the frame grid, later than the one before.
    void framesStayOnTheGridWhateverTheStalls()
    {
        QRandomGenerator random(20261217);
        for (int run = 0; run < 12; ++run) {
            open();
            window->startRecording();
            deliverFrame();
            QVERIFY(window->isRecording());
            QThread::msleep(random.bounded(1200));
            for (int stall = 0; stall < 3; ++stall) {
                QTest::qWait(random.bounded(10, 80));
                QThread::msleep(random.bounded(900));
            }
            QTRY_VERIFY(engine->recorder->frames.size() >= 2);
            const int rate = window->controlPanel()->selectedFrameRate();
            QList<qint64> const times = engine->recorder->frameTimes;
            const QString seen = QStringLiteral("run %1: %2").arg(run).arg(
                [&] { QStringList all; for (qint64 t : times) all << QString::number(t); return all.join(u' '); }());
            QVERIFY2(times.first() == 0, qPrintable(seen));
            for (qsizetype i = 0; i < times.size(); ++i) {
                const qint64 slot = (times[i] * rate + 500000) / 1000000;
                QVERIFY2(times[i] == slot * 1000000 / rate, qPrintable(seen));
                QVERIFY2(i == 0 || times[i] > times[i - 1], qPrintable(seen));
            }
            cleanup();
            init();
        }
    }

    void cropAndOverlayReachTheFrames()
    {
        open();
        bringToRecording(1);
        QCOMPARE(engine->recorder->frames[0].size(), QSize(320, 200));
        QCOMPARE(engine->recorder->frames[0].pixelColor(10, 10), kScreenColour);
        QPixmap overlay(320, 200);
        overlay.fill(Qt::transparent);
        {
            QPainter painter(&overlay);
            painter.fillRect(QRect(150, 90, 20, 20), Qt::red);
        }
        window->annotationCanvas()->onImageChanged(overlay);
        const qsizetype before = engine->recorder->frames.size();
        QTRY_VERIFY(engine->recorder->frames.size() > before);
        const QImage frame = engine->recorder->frames.last();
        QCOMPARE(frame.pixelColor(160, 100), QColor(Qt::red));
        QCOMPARE(frame.pixelColor(10, 10), kScreenColour);
        // Everything undone: the crop goes out as it is, without a blend or a copy.
        overlay.fill(Qt::transparent);
        window->annotationCanvas()->onImageChanged(overlay);
        deliverFrame();
        const qsizetype undone = engine->recorder->frames.size();
        QTRY_VERIFY(engine->recorder->frames.size() > undone);
        QCOMPARE(engine->recorder->frames.last().pixelColor(160, 100), kScreenColour);
        // The canvas shows the latest grab as its background in annotate mode, every pixel opaque
        // whatever the grab's pad byte held (a translucent window would blend it with the screen).
        QImage padded(QGuiApplication::primaryScreen()->geometry().size(), QImage::Format_RGB32);
        padded.fill(0x00123456);
        QTest::qWait(1000 / window->controlPanel()->selectedFrameRate() + 2);
        Q_EMIT engine->stream->frameAvailable(padded, QGuiApplication::primaryScreen()->geometry());
        window->setAnnotationMode(true);
        QImage const& background = window->annotationCanvas()->backgroundImage();
        QCOMPARE(background.size(), QSize(320, 200));
        QCOMPARE(background.pixel(5, 5), 0xff123456u);
    }

    // A stream that cannot read beneath the canvas: grabs would show the canvas itself.
    void annotateModeHoldsThePictureUnderTheCanvas()
    {
        open();
        bringToRecording(1);
        // The colour of the latest frame the recorder took once another has gone out.
        auto nextFrameColour = [this] {
            const qsizetype sent = engine->recorder->frames.size();
            return QTest::qWaitFor([&] { return engine->recorder->frames.size() > sent; }, 5000)
                ? engine->recorder->frames.last().pixelColor(5, 5)
                : QColor();
        };
        window->setAnnotationMode(true);
        QVERIFY(window->annotationCanvas()->isVisible());
        // The canvas takes the region's place only now.
        QCOMPARE(window->annotationCanvas()->geometry(), window->regionInWindow());
        deliverFrame(Qt::green);
        QCOMPARE(nextFrameColour(), kScreenColour);
        QElapsedTimer sinceAnnotating;
        sinceAnnotating.start();
        window->setAnnotationMode(false);
        QVERIFY(!window->annotationCanvas()->isVisible());
        deliverFrame(Qt::green);
        // The screen under the canvas gets a moment to be drawn again; a machine too busy to
        // deliver the frame within it shows nothing either way.
        const bool deliveredWhileSettling = sinceAnnotating.elapsed() < kSettleMs;
        const QColor afterAnnotating = nextFrameColour();
        if (deliveredWhileSettling)
            QCOMPARE(afterAnnotating, kScreenColour);
        QTest::qWait(kSettleMs + 50);
        deliverFrame(Qt::green);
        QCOMPARE(nextFrameColour(), QColor(Qt::green));
    }

    // A stream that reads beneath the canvas: the picture goes on while annotating and shows on
    // the canvas; strokes keep the canvas (and the reading beneath it) in operate mode, where the
    // pointer still passes through the region, except while paused; with the strokes gone the
    // screen is read again.
    void readBeneathTheCanvasThePictureGoesOn()
    {
        open();
        bringToRecording(1);
        engine->stream->leavesWindowsOut = true;
        AnnotationCanvas* canvas = window->annotationCanvas();
        auto nextFrame = [this] {
            const qsizetype sent = engine->recorder->frames.size();
            return QTest::qWaitFor([&] { return engine->recorder->frames.size() > sent; }, 5000) ? engine->recorder->frames.last()
                                                                                                 : QImage();
        };
        window->setAnnotationMode(true);
        QCOMPARE(engine->stream->hiddenWindow, window->winId());
        QVERIFY(canvas->isVisible());
        deliverFrame(Qt::green);
        QCOMPARE(nextFrame().pixelColor(5, 5), QColor(Qt::green));
        QCOMPARE(canvas->backgroundImage().pixelColor(5, 5), QColor(Qt::green));

        QPixmap overlay(320, 200);
        overlay.fill(Qt::transparent);
        {
            QPainter painter(&overlay);
            painter.fillRect(QRect(150, 90, 20, 20), QColor(255, 0, 0, 128));
        }
        canvas->onImageChanged(overlay);
        window->setAnnotationMode(false);
        QVERIFY(canvas->isVisible());
        QCOMPARE(engine->stream->hiddenWindow, window->winId());
        QVERIFY(!window->pointerArea().contains(window->regionInWindow().center()));
        deliverFrame(Qt::blue);
        const QImage blended = nextFrame();
        QCOMPARE(blended.pixelColor(5, 5), QColor(Qt::blue));
        // Blended once over the picture from beneath.
        QVERIFY(qAbs(blended.pixelColor(160, 100).red() - 128) <= 2);
        QVERIFY(qAbs(blended.pixelColor(160, 100).blue() - 127) <= 2);
        QCOMPARE(canvas->backgroundImage().pixelColor(5, 5), QColor(Qt::blue));
        // Paused, the application below is operated live: the strokes come back with the resume.
        window->togglePause();
        QVERIFY(!canvas->isVisible());
        QCOMPARE(engine->stream->hiddenWindow, quintptr(0));
        window->togglePause();
        QVERIFY(canvas->isVisible());
        QCOMPARE(engine->stream->hiddenWindow, window->winId());

        overlay.fill(Qt::transparent);
        canvas->onImageChanged(overlay);
        QVERIFY(!canvas->isVisible());
        QCOMPARE(engine->stream->hiddenWindow, quintptr(0));
        // Strokes again, then the stop: the canvas leaves the screen with the bar.
        overlay.fill(Qt::red);
        canvas->onImageChanged(overlay);
        QVERIFY(canvas->isVisible());
        window->stopRecording(false);
        QVERIFY(!canvas->isVisible());
        QCOMPARE(engine->stream->hiddenWindow, quintptr(0));
        QTRY_COMPARE(outcomes.size(), 1);
    }

    void shapeFollowsThePhase()
    {
        open();
        const QRect r = window->regionInWindow();
        QVERIFY(window->pointerArea().contains(r.center()));
        QVERIFY(window->pointerArea().contains(window->controlPanel()->geometry().center()));
        QVERIFY(!window->pointerArea().contains(r.topLeft() - QPoint(40, 40)));
        bringToRecording(1);
        // Running: the ring and the cards take the mouse; the region itself, edges included, does not.
        QVERIFY(!window->pointerArea().contains(r.center()));
        QVERIFY(!window->pointerArea().contains(r.topLeft()));
        QVERIFY(!window->pointerArea().contains(r.bottomRight()));
        QVERIFY(window->pointerArea().contains(r.topLeft() - QPoint(5, 5)));
        QVERIFY(window->annotationToolBar()->isVisible());
        QVERIFY(window->pointerArea().contains(window->annotationToolBar()->geometry().center()));
        QVERIFY(!window->controlPanel()->geometry().intersects(r));
        QVERIFY(!window->annotationToolBar()->geometry().intersects(r));
        window->setAnnotationMode(true);
        QVERIFY(window->pointerArea().contains(r.center()));
        window->setAnnotationMode(false);
        QVERIFY(!window->pointerArea().contains(r.center()));
    }

    void dragMovesAndResizesWithinLimits()
    {
        open();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect start = window->regionInWindow();
        QTest::mousePress(window, Qt::LeftButton, {}, start.center());
        QTest::mouseMove(window, start.center() + QPoint(5000, 30));
        QTest::mouseRelease(window, Qt::LeftButton, {}, start.center() + QPoint(5000, 30));
        QCOMPARE(window->regionInWindow().size(), start.size());
        QCOMPARE(window->regionInWindow().right(), window->width() - 1);
        QCOMPARE(window->regionInWindow().top(), start.top() + 30);
        QCOMPARE(window->controlPanel()->hintLabel->text(), QStringLiteral("320 × 200 · 拖动边框调整 · Enter 开始"));
        // The right edge dragged past the left one stops at the minimum width.
        const QRect moved = window->regionInWindow();
        const QPoint rightHandle(moved.right(), (moved.top() + moved.bottom()) / 2);
        QTest::mousePress(window, Qt::LeftButton, {}, rightHandle);
        QTest::mouseMove(window, rightHandle - QPoint(1000, 0));
        QTest::mouseRelease(window, Qt::LeftButton, {}, rightHandle - QPoint(1000, 0));
        QCOMPARE(window->regionInWindow().width(), 80);
        QCOMPARE(window->regionInWindow().left(), moved.left());
        QCOMPARE(window->controlPanel()->hintLabel->text(), QStringLiteral("80 × 200 · 拖动边框调整 · Enter 开始"));
        // Once started the region stays.
        window->startRecording();
        const QRect fixed = window->regionInWindow();
        QTest::mousePress(window, Qt::LeftButton, {}, fixed.center());
        QTest::mouseMove(window, fixed.center() + QPoint(20, 20));
        QTest::mouseRelease(window, Qt::LeftButton, {}, fixed.center() + QPoint(20, 20));
        QCOMPARE(window->regionInWindow(), fixed);
    }

    void startFailuresEndTheRun_data()
    {
        QTest::addColumn<QRect>("region");
        QTest::addColumn<bool>("formats");
        QTest::addColumn<QString>("message");
        QTest::newRow("region under 80 x 48") << QRect(100, 100, 79, 60) << true << "所选区域太小，请重新选择。";
        QTest::newRow("no format") << QRect(100, 100, 200, 100) << false << "当前系统没有可用的视频格式，请检查 FFmpeg 编码器是否已安装。";
    }

    void startFailuresEndTheRun()
    {
        QFETCH(QRect, region);
        QFETCH(bool, formats);
        QFETCH(QString, message);
        if (!formats)
            setRecordingFormatProbe([] { return QList<RecordingFormat>(); });
        open(region);
        window->startRecording();
        QTRY_VERIFY(window.isNull());
        QCOMPARE(outcomes.size(), 1);
        QVERIFY(!outcomes[0].ok);
        QCOMPARE(outcomes[0].message, message);
    }
};

QTEST_MAIN(ScreenRecordingWindowTest)
#include "tst_screen_recording_window.moc"
