#include "app/kavelo_application.h"
#include "app/settings_dialog.h"
#include "app/update_service.h"
#include "support/loopback_http_server.h"
#include "support/test_support.h"
#include "support/x11_support.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// Client windows bottom to top, as the window manager stacks them.
QList<quint64> stackingOrder()
{
    const QString line = runCommand(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QList<quint64> windows;
    const qsizetype hash = line.indexOf(QLatin1Char('#'));
    for (QString const& id : line.mid(hash + 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        windows.append(id.trimmed().toULongLong(nullptr, 16));
    return windows;
}

template <typename T>
T* visibleTopLevel()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = dynamic_cast<T*>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

}

class UpdateCheckX11Test : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        useSettingsDirectory(dataDir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
        openbox = std::make_unique<OpenboxSession>();
        QVERIFY(openbox->isRunning());
    }

    // The settings dialog's check while an automatic one is still out: the click starts a check of
    // its own, whose result box shows above the dialog.
    void settingsDialogCheckShowsItsResultOnTop()
    {
        LoopbackHttpServer server;
        server.useAsApiBase();
        server.setSilent(true);
        KaveloApplication app(dataDir.path());
        app.toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app.toolbar));
        // The hourly check is waiting on a service that never answers when the user asks.
        app.updateService.check(false, [&app](UpdateService::Info const& info) { app.handleAutoUpdateResult(info); });
        QVERIFY(server.waitForRequests(1));
        server.setSilent(false);
        server.respond(200, R"({"ok":true,"data":{"version":"0.9.3"}})");
        // The dialog and its result box run their own event loops: a timer drives them from inside.
        bool clicked = false;
        QDeadlineTimer resultDue;
        bool done = false;
        QList<quint64> order;
        quint64 boxWindow = 0;
        quint64 dialogWindow = 0;
        QString boxText;
        QTimer step;
        connect(&step, &QTimer::timeout, this, [&] {
            SettingsDialog* dialog = visibleTopLevel<SettingsDialog>();
            if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed())
                return;
            if (!clicked) {
                clicked = true;
                resultDue.setRemainingTime(15000);
                dialog->findChild<QPushButton*>(QStringLiteral("checkUpdate"))->click();
                return;
            }
            // No result at all: the dialog closes so that the test ends and says so.
            if (resultDue.hasExpired()) {
                dialog->reject();
                done = true;
                step.stop();
                return;
            }
            QMessageBox* box = visibleTopLevel<QMessageBox>();
            if (!box || !box->windowHandle() || !box->windowHandle()->isExposed())
                return;
            order = stackingOrder();
            if (!order.contains(box->winId()))
                return;
            boxWindow = box->winId();
            boxText = box->text();
            dialogWindow = dialog->winId();
            box->accept();
            dialog->reject();
            done = true;
            step.stop();
        });
        step.start(20);
        QTimer::singleShot(0, &app.toolbar, [&app] { app.openSettings(); });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
        QCOMPARE(boxText, QStringLiteral("当前已是最新版本（0.9.3）。"));
        QVERIFY(order.indexOf(boxWindow) > order.indexOf(dialogWindow));
    }

private:
    QTemporaryDir dataDir;
    std::unique_ptr<OpenboxSession> openbox;
};

QTEST_MAIN(UpdateCheckX11Test)
#include "tst_update_check_x11.moc"
