// Memory over captures, and shortcut → overlay: the application object on a private X server
// runs whole region captures (overlay, selection, editor, copy and finish, history write) and
// reports anonymous memory after 5 and after 25 of them; and the time from a capture request to a
// visible overlay with and without the toolbar on screen.
#include "bench/event_loop.h"
#include "annotate/capture_editor.h"
#include "app/kavelo_application.h"
#include "bench/process_status.h"
#include "capture/selection_overlay.h"
#include "private_display.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

void mouse(QWidget* widget, QEvent::Type type, QPoint local)
{
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(local), QPointF(widget->mapToGlobal(local)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

struct Session {
    QTemporaryDir data;
    std::unique_ptr<KaveloApplication> kavelo;

    Session()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, data.path());
        kavelo = std::make_unique<KaveloApplication>(data.path());
    }

    SelectionOverlay* requestOverlay()
    {
        kavelo->take(true);
        SelectionOverlay* overlay = nullptr;
        bench::waitFor([&] {
            overlay = dynamic_cast<SelectionOverlay*>(kavelo->currentCaptureWindow.data());
            return overlay && overlay->isVisible();
        });
        return overlay;
    }

    // One region capture from request to the history file on disk.
    bool capture(int index)
    {
        SelectionOverlay* overlay = requestOverlay();
        if (!overlay)
            return false;
        // Regions of varying place and size, as a user drags them.
        const QPoint from(200 + index % 7 * 37, 150 + index % 5 * 23);
        const QPoint to = from + QPoint(300 + index % 6 * 50, 200 + index % 4 * 40);
        mouse(overlay, QEvent::MouseButtonPress, from);
        mouse(overlay, QEvent::MouseMove, (from + to) / 2);
        mouse(overlay, QEvent::MouseMove, to);
        mouse(overlay, QEvent::MouseButtonRelease, to);
        CaptureEditor* editor = nullptr;
        if (!bench::waitFor([&] { return (editor = dynamic_cast<CaptureEditor*>(kavelo->currentCaptureWindow.data())) != nullptr; }))
            return false;
        QPointer<CaptureEditor> alive(editor);
        // Painted on screen first, as a user sees it: painting fills Qt's caches.
        if (!bench::waitFor([&] { return alive && alive->windowHandle() && alive->windowHandle()->isExposed(); }))
            return false;
        QApplication::processEvents();
        editor->copyAndFinish();
        if (!bench::waitFor([&] { return alive.isNull() && !kavelo->captureBusy; }))
            return false;
        kavelo->history.waitForPendingWrites();
        QApplication::processEvents();
        return true;
    }
};

void BM_AnonymousMemoryOverCaptures(benchmark::State& state)
{
    for (auto _ : state) {
        Session session;
        double after5 = 0;
        double after25 = 0;
        for (int i = 1; i <= 25; ++i) {
            if (!session.capture(i)) {
                state.SkipWithError("a capture did not complete");
                return;
            }
            // With the trim, what remains is what is kept; without it, what the system sees.
            if (state.range(0) != 0)
                malloc_trim(0);
            if (i == 5)
                after5 = double(bench::statusKb("RssAnon"));
        }
        after25 = double(bench::statusKb("RssAnon"));
        state.counters["anon_after_5_MiB"] = after5 / 1024;
        state.counters["anon_after_25_MiB"] = after25 / 1024;
        state.counters["growth_5_to_25_MiB"] = (after25 - after5) / 1024;
    }
}

// From the capture request until the overlay is on screen; cancelled with Escape each time.
void BM_ShortcutToOverlay(benchmark::State& state)
{
    const bool toolbarShown = state.range(0) != 0;
    Session session;
    for (auto _ : state) {
        if (toolbarShown) {
            session.kavelo->toolbar.show();
            bench::waitFor([&] { return session.kavelo->toolbar.isVisible(); });
        }
        QElapsedTimer clock;
        clock.start();
        SelectionOverlay* overlay = session.requestOverlay();
        if (!overlay) {
            state.SkipWithError("no overlay");
            return;
        }
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
        overlay->close();
        bench::waitFor([&] { return !session.kavelo->captureBusy; });
    }
}

}

BENCHMARK(BM_AnonymousMemoryOverCaptures)->ArgName("trim")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ShortcutToOverlay)->ArgName("toolbar")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char* argv[])
{
    int status = 0;
    if (!bench::onDisplay(argc, argv, {QStringLiteral("1920x1080")}, status))
        return status;
    qputenv("KAVELO_API_BASE", "http://127.0.0.1:9/api/v1");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("kavelo"));
    QApplication::setApplicationName(QStringLiteral("kavelo"));
    app.setProperty("kavelo.language", QStringLiteral("zh_CN"));
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
