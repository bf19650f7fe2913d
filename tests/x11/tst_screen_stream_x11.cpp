// The X11 screen stream on a real server: it reads just the region, clipped to the screen, at
// about the frame rate, through its own connection, and can read it from beneath a window of ours.
#include "platform/screen_beneath.h"
#include "platform/screen_grabber.h"
#include "platform/x11_connection.h"
#include "record/screen_stream.h"
#include "support/x11_support.h"
#include "x11/window_fixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Frame {
    QImage image;
    QRect area;
};

// A plain top-level of one colour that no window manager moves.
void showPlain(QWidget& window, QColor colour, QRect geometry)
{
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, colour);
    window.setPalette(palette);
    window.setGeometry(geometry);
    window.show();
}

// A top-level of one colour, or checked in two colours with cells of uneven sizes so that a read
// from a wrong offset shows.
class PatternWindow : public QWidget {
public:
    PatternWindow(QColor colour, QColor second, QSize cell)
        : colour(colour)
        , second(second)
        , cell(cell)
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    QString describe() const
    {
        return QStringLiteral("%1,%2 %3x%4 %5%6").arg(x()).arg(y()).arg(width()).arg(height()).arg(colour.name(),
                                                                                              cell.isEmpty() ? QString() : QStringLiteral(" checked ") + second.name());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), colour);
        if (cell.isEmpty())
            return;
        for (int y = 0; y < height(); y += cell.height()) {
            for (int x = (y / cell.height()) % 2 * cell.width(); x < width(); x += 2 * cell.width())
                painter.fillRect(x, y, cell.width(), cell.height(), second);
        }
    }

private:
    QColor colour;
    QColor second;
    QSize cell;
};

// The first pixel where two RGB32 pictures differ (the pad byte aside), or empty when none does.
QString firstDifference(QImage const& actual, QImage const& expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4").arg(actual.width()).arg(actual.height()).arg(expected.width()).arg(expected.height());
    for (int y = 0; y < actual.height(); ++y) {
        const auto* got = reinterpret_cast<quint32 const*>(actual.constScanLine(y));
        const auto* want = reinterpret_cast<quint32 const*>(expected.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            if ((got[x] ^ want[x]) & 0x00ffffffu)
                return QStringLiteral("at %1,%2 of the region: #%3, the screen #%4").arg(x).arg(y).arg(got[x] & 0xffffff, 6, 16, QLatin1Char('0')).arg(want[x] & 0xffffff, 6, 16, QLatin1Char('0'));
        }
    }
    return {};
}

// Waits until Qt's requests (a window's painting) have reached the server, so another
// connection's reads see them.
void syncQtConnection()
{
    xcb_connection_t* connection = kv::x11::connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// The root window's own background, as a desktop without a wallpaper program sets it.
void setRootBackground(QColor colour)
{
    xcb_connection_t* connection = kv::x11::connection();
    const uint32_t pixel = colour.rgb() & 0xffffffu;
    xcb_change_window_attributes(connection, kv::x11::rootWindow(), XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(connection, 0, kv::x11::rootWindow(), 0, 0, 0, 0);
    syncQtConnection();
}

// Windows that live a few milliseconds each, one after another at random places in `area`, made
// and destroyed on a connection of their own until stopped.
class WindowChurn {
public:
    WindowChurn(QRect area, std::vector<quint32> colours)
        : thread([this, area, colours] { churn(area, colours); })
    {
    }
    ~WindowChurn()
    {
        stopping = true;
        thread.join();
    }
    int made() const { return count; }

private:
    void churn(QRect area, std::vector<quint32> const& colours)
    {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        QRandomGenerator random(20261219);
        while (!stopping && !xcb_connection_has_error(c)) {
            const xcb_window_t window = xcb_generate_id(c);
            const uint32_t values[] = {colours[random.bounded(quint32(colours.size()))], 1};
            const QSize size(random.bounded(20, area.width()), random.bounded(20, area.height()));
            const QPoint at(area.left() + random.bounded(area.width() - size.width()), area.top() + random.bounded(area.height() - size.height()));
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, int16_t(at.x()), int16_t(at.y()), uint16_t(size.width()),
                              uint16_t(size.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(c, window);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(200, 3000)));
            xcb_destroy_window(c, window);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            ++count;
        }
        xcb_disconnect(c);
    }

    std::atomic<bool> stopping {false};
    std::atomic<int> count {0};
    std::thread thread;
};

}

class ScreenStreamX11Test : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A solid block of a known colour at a known place (no window manager moves it).
        showPlain(block, QColor(0x30, 0x90, 0xe0), QRect(100, 80, 300, 200));
        QVERIFY(QTest::qWaitForWindowExposed(&block));
        QTest::qWait(200);
    }

    void readsTheRegionAtTheFrameRate()
    {
        std::unique_ptr<ScreenStream> stream(createScreenStream(nullptr));
        stream->setScreen(QGuiApplication::primaryScreen());
        stream->setRegion(QRect(300, 100, 201, 101));
        stream->setFrameRate(30);
        // A consumer that lets each frame go, as the recording does.
        int count = 0;
        Frame last;
        connect(stream.get(), &ScreenStream::frameAvailable, this, [&](QImage const& image, QRect const& area) {
            ++count;
            last = {image, area};
        });
        QSignalSpy errors(stream.get(), &ScreenStream::errorOccurred);
        // A plain timer at the same rate in the same process and second: what this machine's load
        // lets a timer do meanwhile.
        int ticks = 0;
        QTimer peer;
        peer.setTimerType(Qt::PreciseTimer);
        connect(&peer, &QTimer::timeout, this, [&ticks] { ++ticks; });
        QElapsedTimer clock;
        stream->setActive(true);
        QVERIFY(stream->isActive());
        peer.start(1000 / 30);
        clock.start();
        QTest::qWait(1000);
        stream->setActive(false);
        peer.stop();
        const qint64 elapsedMs = clock.elapsed();
        QVERIFY(!stream->isActive());
        QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().at(1).toString()));
        // Never faster than the rate; on a loaded machine at least half of what the timer managed.
        QVERIFY2(count <= elapsedMs * 30 / 1000 + 2 && count >= std::max(2, ticks / 2),
                 qPrintable(QStringLiteral("%1 frames, %2 timer ticks in %3 ms").arg(count).arg(ticks).arg(elapsedMs)));
        QCOMPARE(last.area, QRect(300, 100, 201, 101));
        QCOMPARE(last.image.size(), QSize(201, 101));
        QCOMPARE(last.image.pixelColor(10, 10), QColor(0x30, 0x90, 0xe0));
        // The block ends at x = 399: the region's right part shows the empty root.
        QVERIFY(last.image.pixelColor(150, 50) != QColor(0x30, 0x90, 0xe0));
        const int stopped = count;
        QTest::qWait(200);
        QCOMPARE(count, stopped);
    }

    // A consumer that keeps every frame (an encoder far behind) gets no more than the stream's
    // few buffers: the stream waits without an error and goes on once frames are let go.
    void waitsWhileEveryFrameIsHeld()
    {
        std::unique_ptr<ScreenStream> stream(createScreenStream(nullptr));
        stream->setScreen(QGuiApplication::primaryScreen());
        stream->setRegion(QRect(100, 80, 200, 100));
        stream->setFrameRate(30);
        QList<QImage> held;
        bool holding = true;
        int count = 0;
        connect(stream.get(), &ScreenStream::frameAvailable, this, [&](QImage const& image, QRect const&) {
            ++count;
            if (holding)
                held.append(image);
        });
        QSignalSpy errors(stream.get(), &ScreenStream::errorOccurred);
        stream->setActive(true);
        QTest::qWait(500);
        QVERIFY(stream->isActive());
        QVERIFY(errors.isEmpty());
        QVERIFY2(count >= 1 && count <= 2, qPrintable(QString::number(count)));
        QCOMPARE(held.constLast().pixelColor(10, 10), QColor(0x30, 0x90, 0xe0));
        held.clear();
        holding = false;
        const int before = count;
        QTRY_VERIFY_WITH_TIMEOUT(count >= before + 5, 3000);
        QVERIFY(stream->isActive());
        QVERIFY(errors.isEmpty());
    }

    // The encoder lets frames go on its own thread, often while the stream waits for one: each
    // such release starts the waiting grab, and none of them turns the wait into an error.
    void framesLetGoOnAnotherThreadKeepItGoing()
    {
        std::unique_ptr<ScreenStream> stream(createScreenStream(nullptr));
        stream->setScreen(QGuiApplication::primaryScreen());
        stream->setRegion(QRect(100, 80, 200, 100));
        stream->setFrameRate(60);
        std::vector<std::thread> encoders;
        std::atomic<int> released {0};
        int count = 0;
        connect(stream.get(), &ScreenStream::frameAvailable, this, [&](QImage const& image, QRect const&) {
            ++count;
            // Held for longer than a frame, so the stream regularly finds both of its frames held.
            encoders.emplace_back([frame = QImage(image), &released]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
                frame = QImage();
                ++released;
            });
        });
        QSignalSpy errors(stream.get(), &ScreenStream::errorOccurred);
        stream->setActive(true);
        const bool enough = QTest::qWaitFor([&] { return count >= 40 || !errors.isEmpty(); }, 10000);
        stream->setActive(false);
        for (std::thread& encoder : encoders)
            encoder.join();
        QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().at(1).toString()));
        QVERIFY2(enough, qPrintable(QString::number(count)));
        QCOMPARE(released.load(), count);
    }

    // A frame let go on another thread while a grab looks for a free one: the grab either reads or
    // says it waits, never reports a failed read (which would end the stream).
    void aFrameLetGoDuringTheGrabIsNoFailure()
    {
        RegionGrabber grabber;
        QVERIFY2(grabber.unavailableReason().isEmpty(), qPrintable(grabber.unavailableReason()));
        const QRect area(100, 80, 64, 64);
        for (int round = 0; round < 300; ++round) {
            QImage first = grabber.grab(area);
            const QImage second = grabber.grab(area);
            QVERIFY(!first.isNull() && !second.isNull());
            std::atomic<bool> go {false};
            std::thread encoder([&] {
                while (!go) {
                }
                first = QImage();
            });
            go = true;
            QImage third;
            while (third.isNull()) {
                third = grabber.grab(area);
                QVERIFY2(!third.isNull() || grabber.waitsForFrame(), qPrintable(QStringLiteral("round %1").arg(round)));
            }
            encoder.join();
            QCOMPARE(third.pixelColor(10, 10), QColor(0x30, 0x90, 0xe0));
        }
    }

    // A consumer busy now and then (a loaded GUI thread) makes grabs late; the grab after a late
    // one follows the schedule, yet never closer than a quarter of a period: nearer, both would
    // fall in one frame slot of the recording.
    void aLateGrabKeepsTheNextOneApart()
    {
        std::unique_ptr<ScreenStream> stream(createScreenStream(nullptr));
        stream->setScreen(QGuiApplication::primaryScreen());
        stream->setRegion(QRect(0, 0, 320, 200));
        stream->setFrameRate(30);
        QElapsedTimer clock;
        clock.start();
        QList<qint64> times;
        connect(stream.get(), &ScreenStream::frameAvailable, this, [&] {
            times.append(clock.nsecsElapsed());
            if (times.size() % 3 == 0)
                QThread::msleep(50);
        });
        stream->setActive(true);
        QTRY_VERIFY_WITH_TIMEOUT(times.size() >= 30, 20000);
        stream->setActive(false);
        const qint64 closest = 1'000'000'000LL / 30 / 4 - 1'000'000;
        for (qsizetype i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] >= closest, qPrintable(QStringLiteral("frames %1 and %2 %3 ms apart")
                                                                       .arg(i - 1).arg(i).arg((times[i] - times[i - 1]) / 1e6)));
    }

    void clipsTheRegionToTheScreen()
    {
        std::unique_ptr<ScreenStream> stream(createScreenStream(nullptr));
        QScreen* screen = QGuiApplication::primaryScreen();
        stream->setScreen(screen);
        const QRect geometry = screen->geometry();
        stream->setRegion(QRect(geometry.right() - 99, -20, 200, 120));
        stream->setFrameRate(60);
        QSignalSpy frames(stream.get(), &ScreenStream::frameAvailable);
        stream->setActive(true);
        QVERIFY(frames.wait(1000));
        QCOMPARE(frames.first().at(1).toRect(), QRect(geometry.right() - 99, 0, 100, 100));
        QCOMPARE(frames.first().at(0).value<QImage>().size(), QSize(100, 100));
    }

    // With a window of ours laid over the region the stream reads what lies beneath it: the window
    // below as it draws itself (also after a change made while covered), a window mapped above
    // ours, the root's background where no window lies (also after it changed), and nothing of
    // ours; without it, the screen again.
    void readsBeneathAWindowOfOurs()
    {
        const QRect region(50, 50, 400, 300);
        setRootBackground(QColor(0, 200, 0));
        const auto blackRoot = qScopeGuard([] { setRootBackground(Qt::black); });
        QWidget cover;
        showPlain(cover, Qt::magenta, region);
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        QWidget above;
        showPlain(above, Qt::yellow, QRect(300, 200, 80, 60));
        QVERIFY(QTest::qWaitForWindowExposed(&above));
        std::unique_ptr<ScreenStream> stream(createScreenStream(nullptr));
        stream->setScreen(QGuiApplication::primaryScreen());
        stream->setRegion(region);
        stream->setFrameRate(30);
        QVERIFY(stream->setHiddenWindow(cover.winId()));
        QImage last;
        connect(stream.get(), &ScreenStream::frameAvailable, this, [&last](QImage const& image) { last = image; });
        stream->setActive(true);
        auto colourAt = [&last](QPoint global) { return last.pixelColor(global - QPoint(50, 50)); };
        // The windows repaint into the contents the server keeps for them from now on.
        QVERIFY(waitUntil([&] { return !last.isNull() && colourAt({250, 150}) == QColor(0x30, 0x90, 0xe0); }, 2000));
        QCOMPARE(last.size(), region.size());
        QCOMPARE(colourAt({250, 150}), QColor(0x30, 0x90, 0xe0));
        QCOMPARE(colourAt({340, 230}), QColor(Qt::yellow));
        QCOMPARE(colourAt({60, 60}), QColor(0, 200, 0));
        QCOMPARE(colourAt({420, 320}), QColor(0, 200, 0));
        for (int y = 0; y < last.height(); y += 7) {
            for (int x = 0; x < last.width(); x += 7)
                QVERIFY(last.pixelColor(x, y) != QColor(Qt::magenta));
        }
        // Every pixel opaque: a translucent window shows the picture as it is.
        QCOMPARE(qAlpha(last.pixel(10, 10)), 255);

        QPalette palette = block.palette();
        palette.setColor(QPalette::Window, QColor(0xc0, 0x40, 0x20));
        block.setPalette(palette);
        block.update();
        QVERIFY(waitUntil([&] { return colourAt({250, 150}) == QColor(0xc0, 0x40, 0x20); }, 2000));
        setRootBackground(QColor(0x50, 0x20, 0x70));
        QVERIFY(waitUntil([&] { return colourAt({60, 60}) == QColor(0x50, 0x20, 0x70); }, 2000));

        QVERIFY(stream->setHiddenWindow(0));
        QVERIFY(waitUntil([&] { return colourAt({250, 150}) == QColor(Qt::magenta); }, 2000));
        palette.setColor(QPalette::Window, QColor(0x30, 0x90, 0xe0));
        block.setPalette(palette);
    }

    // Many random arrangements of plain and checked windows (overlapping, in random stacking order,
    // some partly outside the region) under a window of ours: the picture read beneath ours equals,
    // pixel for pixel, the screen with ours unmapped.
    void beneathEqualsTheScreenWithoutOurWindow()
    {
        const QRect region(600, 300, 480, 360);
        ScreenBeneathReader reader;
        QVERIFY2(reader.unavailableReason().isEmpty(), qPrintable(reader.unavailableReason()));
        RegionGrabber grabber;
        QVERIFY2(grabber.unavailableReason().isEmpty(), qPrintable(grabber.unavailableReason()));
        QWidget cover;
        cover.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        QPalette palette = cover.palette();
        palette.setColor(QPalette::Window, Qt::magenta);
        cover.setPalette(palette);
        cover.setAutoFillBackground(true);

        QRandomGenerator random(20261218);
        auto randomColour = [&random] { return QColor::fromRgb(random.generate() & 0xffffff); };
        for (int round = 0; round < 30; ++round) {
            std::vector<std::unique_ptr<PatternWindow>> windows;
            const int count = random.bounded(3, 9);
            for (int i = 0; i < count; ++i) {
                const bool checked = random.bounded(4) == 0;
                const QSize cell = checked ? QSize(random.bounded(1, 12), random.bounded(1, 12)) : QSize();
                auto window = std::make_unique<PatternWindow>(randomColour(), randomColour(), cell);
                const QSize size(random.bounded(10, 320), random.bounded(10, 260));
                const QPoint at(random.bounded(region.left() - size.width() + 1, region.right() + 1),
                                random.bounded(region.top() - size.height() + 1, region.bottom() + 1));
                window->setGeometry(QRect(at, size));
                window->show();
                windows.push_back(std::move(window));
            }
            QStringList raised;
            for (int i = random.bounded(count); i > 0; --i) {
                const int which = random.bounded(count);
                windows[size_t(which)]->raise();
                raised << QString::number(which);
            }
            for (auto const& window : windows)
                QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            QStringList arrangement;
            for (auto const& window : windows)
                arrangement << window->describe();
            const QString described = QStringLiteral("round %1: windows (bottom up as shown, then raised %2) %3")
                                          .arg(round).arg(raised.join(QLatin1Char(' ')), arrangement.join(QStringLiteral("; ")));

            // The screen without ours, once it has settled.
            QImage screen;
            QVERIFY2(waitUntil([&] {
                syncQtConnection();
                const QImage now = grabber.grab(region).copy();
                const bool settled = !now.isNull() && firstDifference(now, screen).isEmpty();
                screen = now;
                return settled;
            }, 3000), qPrintable(described));

            const QRect covering = region.adjusted(-random.bounded(20), -random.bounded(20), random.bounded(20), random.bounded(20));
            cover.setGeometry(covering);
            cover.show();
            cover.raise();
            QVERIFY(QTest::qWaitForWindowExposed(&cover));
            syncQtConnection();
            QVERIFY2(grabber.grab(QRect(region.topLeft(), QSize(1, 1))).pixelColor(0, 0) == QColor(Qt::magenta), qPrintable(described));
            QString difference;
            const bool same = waitUntil([&] {
                const QImage beneath = reader.read(region, cover.winId());
                difference = beneath.isNull() ? reader.unavailableReason() : firstDifference(beneath, screen);
                return !beneath.isNull() && difference.isEmpty();
            }, 2000);
            QVERIFY2(same, qPrintable(difference + QStringLiteral(" (cover %1,%2 %3x%4); ").arg(covering.x()).arg(covering.y()).arg(covering.width()).arg(covering.height()) + described));
            cover.hide();
        }
    }

    // With a compositing manager the desktop where no window lies is what it paints there: grey
    // without a root pixmap, else the pixmap named by _XROOTPMAP_ID, repeated from the root's origin.
    void beneathUnderACompositorShowsWhatItPaints()
    {
        Compositor compositor;
        QVERIFY(compositor.start());
        const QRect region(450, 300, 200, 120);
        QWidget cover;
        showPlain(cover, Qt::magenta, region);
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        ScreenBeneathReader reader;
        QVERIFY2(reader.unavailableReason().isEmpty(), qPrintable(reader.unavailableReason()));
        QImage picture = reader.read(region, cover.winId());
        QVERIFY(!picture.isNull());
        QCOMPARE(picture.pixelColor(100, 60), QColor(0x80, 0x80, 0x80));

        // A pixmap of 8 x 8: its left half one colour, its right half another.
        xcb_connection_t* c = kv::x11::connection();
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, 24, pixmap, kv::x11::rootWindow(), 8, 8);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, pixmap, 0, nullptr);
        for (auto [x, colour] : {std::pair {0, 0xd02020u}, std::pair {4, 0x2020d0u}}) {
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t half {int16_t(x), 0, 4, 8};
            xcb_poly_fill_rectangle(c, pixmap, gc, 1, &half);
        }
        xcb_free_gc(c, gc);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> property(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 13, "_XROOTPMAP_ID"), nullptr), &std::free);
        QVERIFY(property);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, kv::x11::rootWindow(), property->atom, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
        const auto dropPixmap = qScopeGuard([&] {
            xcb_delete_property(c, kv::x11::rootWindow(), property->atom);
            xcb_free_pixmap(c, pixmap);
            syncQtConnection();
        });
        syncQtConnection();
        picture = reader.read(region, cover.winId());
        QVERIFY(!picture.isNull());
        for (int x = 90; x < 110; ++x) {
            const QColor expected = (region.x() + x) % 8 < 4 ? QColor(0xd0, 0x20, 0x20) : QColor(0x20, 0x20, 0xd0);
            QCOMPARE(picture.pixelColor(x, 60), expected);
        }
    }

    // Windows of another client that live a few milliseconds each under a window of ours: a
    // window gone between the list and its read leaves the desktop (the root's background) where
    // it lay, never what the recycled picture memory held before (marked here after each read).
    void aWindowGoneDuringTheReadLeavesTheDesktop()
    {
        const QRect region(600, 300, 480, 360);
        const QColor desktop(0x10, 0x60, 0x30);
        setRootBackground(desktop);
        const auto blackRoot = qScopeGuard([] { setRootBackground(Qt::black); });
        QWidget cover;
        showPlain(cover, Qt::magenta, region);
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        ScreenBeneathReader reader;
        QVERIFY2(reader.unavailableReason().isEmpty(), qPrintable(reader.unavailableReason()));
        const quint32 mark = 0xff123456u;
        const std::vector<quint32> colours {0xe0c020u, 0x2040e0u, 0xf0f0f0u};
        WindowChurn churn(region.adjusted(20, 20, -20, -20), colours);
        int reads = 0;
        QString stale;
        for (; reads < 600 && stale.isEmpty(); ++reads) {
            QImage picture = reader.read(region, cover.winId());
            QVERIFY2(!picture.isNull(), qPrintable(reader.unavailableReason()));
            for (int y = 0; y < picture.height() && stale.isEmpty(); ++y) {
                auto* line = reinterpret_cast<quint32*>(picture.scanLine(y));
                for (int x = 0; x < picture.width(); ++x) {
                    if (line[x] == mark) {
                        stale = QStringLiteral("read %1: the mark at %2,%3").arg(reads).arg(x).arg(y);
                        break;
                    }
                }
            }
            // What the next read finds in the memory it is given, unless it paints every pixel.
            picture.fill(mark);
        }
        QVERIFY2(stale.isEmpty(), qPrintable(stale + QStringLiteral(" (%1 windows came and went)").arg(churn.made())));
        QVERIFY(churn.made() > 100);
    }

    // A region off the screen is an error of the running stream, reported after the call.
    void regionOffTheScreenFails()
    {
        std::unique_ptr<ScreenStream> stream(createScreenStream(nullptr));
        stream->setScreen(QGuiApplication::primaryScreen());
        stream->setRegion(QRect(-500, -500, 100, 100));
        QSignalSpy errors(stream.get(), &ScreenStream::errorOccurred);
        stream->setActive(true);
        QVERIFY(errors.wait(1000));
        QCOMPARE(errors.first().at(0).value<ScreenStream::Error>(), ScreenStream::CaptureFailed);
        QVERIFY(!stream->isActive());
    }

private:
    QWidget block;
};

QTEST_MAIN(ScreenStreamX11Test)
#include "tst_screen_stream_x11.moc"
