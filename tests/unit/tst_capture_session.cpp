#include "app/kavelo_application.h"
#include "capture/desktop_snapshot.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// The capture session: entry rules, hiding and restoring the program's own windows, and the
// hand-over between the windows that carry a capture.
class CaptureSessionTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dataDir;
    std::unique_ptr<KaveloApplication> app;

    static QWidget* makeOwnToolWindow()
    {
        auto* pin = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        pin->setAttribute(Qt::WA_DeleteOnClose);
        pin->resize(50, 50);
        pin->show();
        return pin;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        useSettingsDirectory(dataDir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
    }

    void init()
    {
        app = std::make_unique<KaveloApplication>(dataDir.path());
        app->toolbar.show();
    }

    void cleanup()
    {
        app.reset();
        deleteTopLevelWidgets();
    }

    void requestIsIgnoredWhileBusyOrWithADialogOpen()
    {
        app->captureBusy = true;
        app->take(true);
        QVERIFY(app->toolbar.isVisible());
        QVERIFY(app->hiddenWindows.isEmpty());

        app->captureBusy = false;
        QDialog dialog;
        app->modalDialog = &dialog;
        app->take(false);
        QVERIFY(!app->captureBusy);
        QVERIFY(app->toolbar.isVisible());
    }

    void regionRequestHidesOwnWindowsAndCancelRestoresThem()
    {
        QPointer<QWidget> pin = makeOwnToolWindow();
        app->take(true);
        QVERIFY(app->captureBusy);
        QVERIFY(!app->toolbar.isVisible());
        QVERIFY(!pin->isVisible());
        QCOMPARE(app->hiddenWindows.size(), 2);
        // Pressing the shortcut again while preparing does nothing.
        app->take(true);
        QCOMPARE(app->hiddenWindows.size(), 2);

        QTRY_VERIFY_WITH_TIMEOUT(app->currentCaptureWindow != nullptr, 2000);
        QVERIFY(app->captureBusy);
        app->currentCaptureWindow->close();
        QTRY_VERIFY(!app->captureBusy);
        QVERIFY(app->toolbar.isVisible());
        QVERIFY(pin->isVisible());
        QVERIFY(app->hiddenWindows.isEmpty());
        QVERIFY(!app->currentCaptureWindow);
    }

    void fullScreenOpensTheEditorAndClosingItEndsTheSession()
    {
        app->take(false);
        QTRY_VERIFY_WITH_TIMEOUT(app->currentCaptureWindow != nullptr, 2000);
        QWidget* editor = app->currentCaptureWindow;
        QCOMPARE(editor->windowTitle(), QStringLiteral("Kavelo · 标注截图"));
        QVERIFY(!app->toolbar.isVisible());
        editor->close();
        QTRY_VERIFY(!app->captureBusy);
        QVERIFY(app->toolbar.isVisible());
    }

    void emptySelectionEndsTheSession()
    {
        app->captureBusy = true;
        app->hideOwnWindows();
        QVERIFY(!app->toolbar.isVisible());
        app->launchEditor(DesktopSnapshot {}, QRect(0, 0, 100, 100));
        QVERIFY(!app->captureBusy);
        QVERIFY(app->toolbar.isVisible());
    }

    void bringToFrontPrefersDialogThenCaptureWindowAndWaitsWhilePreparing()
    {
        app->toolbar.hide();
        app->captureBusy = true;
        app->bringActiveWindowToFront();
        QVERIFY(!app->toolbar.isVisible());

        app->captureBusy = false;
        QWidget dialog;
        app->modalDialog = &dialog;
        app->bringActiveWindowToFront();
        QVERIFY(dialog.isVisible());
        QVERIFY(!app->toolbar.isVisible());

        app->modalDialog = nullptr;
        app->bringActiveWindowToFront();
        QVERIFY(app->toolbar.isVisible());
    }

    void latestCaptureEnablesCopyAndSave()
    {
        QVERIFY(app->latestCapture.isNull());
        QVERIFY(!app->toolbar.copyLatestButton->isEnabled());
        QPixmap image(10, 10);
        image.fill(Qt::red);
        app->setLatestCapture(image);
        QVERIFY(app->toolbar.copyLatestButton->isEnabled());
        QVERIFY(app->toolbar.saveLatestButton->isEnabled());
        app->setLatestCapture(QPixmap());
        QVERIFY(!app->toolbar.saveLatestButton->isEnabled());
    }

    void destroyingTheApplicationWithFollowedWindowsOpenIsSafe()
    {
        // A window owned by the toolbar goes down with the application's members; its handlers
        // must not reach the half-destroyed application.
        auto* preview = new QWidget(&app->toolbar, Qt::Window);
        preview->show();
        app->currentCaptureWindow = preview;
        KaveloApplication* raw = app.get();
        bool handlerRan = false;
        connect(preview, &QObject::destroyed, raw, [raw, &handlerRan] {
            handlerRan = true;
            raw->restoreOwnWindows();
        });
        app.reset();
        QVERIFY(!handlerRan);
    }
};

QTEST_MAIN(CaptureSessionTest)
#include "tst_capture_session.moc"
