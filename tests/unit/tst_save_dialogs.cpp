// Every save dialog of the program: a name typed without its suffix still meets the file of that
// name with the suffix, so replacing it is asked first; and the dialogs stay readable whatever the
// style of the window they open from.
#include "annotate/capture_editor.h"
#include "annotate/pin_window.h"
#include "app/history_dialog.h"
#include "app/history_store.h"
#include "app/kavelo_application.h"
#include "platform/hotkey_registry.h"
#include "record/recording_preview_gif.h"
#include "record/recording_preview_window.h"
#include "scroll/long_result_window.h"
#include "support/fake_hotkey_backend.h"
#include "support/test_support.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Contrast ratio of two colours as WCAG defines it: 1 (none) to 21 (black on white).
double contrast(QColor a, QColor b)
{
    // Relative luminance: each channel, from 0 to 1, is made linear before it is weighted. The
    // weights add up to 1, so white gives 1 and black 0.
    auto luminance = [](QColor c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double x = luminance(a);
    const double y = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White and
    // black give 1.05 / 0.05 = 21.
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The lowest contrast of a label of the dialog against the dialog's background.
double weakestLabelContrast(QWidget* dialog)
{
    const QColor background = dialog->palette().color(QPalette::Window);
    // Starts at the highest possible ratio, so a dialog without a visible, non-empty label returns
    // 21 and passes a lower limit.
    double weakest = 21;
    for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty())
            weakest = std::min(weakest, contrast(label->palette().color(QPalette::WindowText), background));
    }
    return weakest;
}

// Answers the modal dialogs of one save: a first non-file dialog (the GIF options) is accepted,
// the file dialog gets `typed`, and the question about replacing a file is answered No, after
// which the file dialog is cancelled.
class SaveAnswerer : public QObject {
public:
    // Create this before the save starts: a modal dialog blocks the caller, and only the timer,
    // served by the dialog's own event loop, can then answer it.
    explicit SaveAnswerer(QString typed)
        : typed(std::move(typed))
    {
        connect(&poll, &QTimer::timeout, this, [this] { answer(); });
        poll.start(20);
    }

    // Holds the text of each message box met, so its size tells how often the user was asked.
    QStringList questions;
    // Gets one value per tick that finds a visible modal dialog, so the same dialog can appear
    // more than once.
    QList<double> labelContrasts;
    bool typedOnce = false;

private:
    void answer()
    {
        // Between dialogs there is nothing to answer; the next tick looks again.
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        labelContrasts << weakestLabelContrast(modal);
        // A message box is a QDialog too, so it has to be caught before the general accept below,
        // which would not answer No.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            questions << box->text();
            box->done(QMessageBox::No);
            return;
        }
        auto* files = qobject_cast<QFileDialog*>(modal);
        if (!files) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->accept();
            return;
        }
        // The file dialog is on top again after its name was sent: the replacement was declined or
        // the name refused. Cancelling ends the modal loop, which would otherwise keep save()
        // waiting.
        if (typedOnce) {
            files->reject();
            return;
        }
        typedOnce = true;
        // This is the object name of the name field in Qt's own file dialog.
        if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(typed);
        // QFileDialog::accept() is protected, so it is called by name. Queued, it runs after
        // answer() has returned: the replace question opens inside accept(), and the timer does
        // not fire again while its slot is still running.
        QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
    }

    // A full path in the tests that type a name, so the target does not depend on the folder the
    // dialog opens in.
    QString typed;
    QTimer poll;
};

// Makes a one-second test pattern of 160 x 90 at 10 frames per second. Returns false when ffmpeg
// does not start, takes over 60 s, crashes or reports an error.
bool makeClip(QString const& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=1",
                                            "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// The size matches the 64 x 48 rectangles that save() hands to the editor.
QPixmap picture()
{
    QPixmap pixmap(64, 48);
    pixmap.fill(Qt::darkCyan);
    return pixmap;
}

}

// Each row opens one real save path through save() while a SaveAnswerer plays the user. The tests
// then look at what was asked, at the labels and at the files left on disk.
class SaveDialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dataDir.isValid());
        QVERIFY(files.isValid());
        useSettingsDirectory(dataDir.path());
        // save() finds the history dialog's button by its Chinese text, so the language has to be
        // set before any window is made.
        setTestLanguage(QStringLiteral("zh_CN"));
        // Set before save() builds a KaveloApplication. The backend is a member of this object and
        // is taken out again in cleanupTestCase(), while it still exists.
        KvMacHotkey::setBackend(&hotkeys);
        clip = files.filePath(QStringLiteral("recording.mp4"));
        // ffmpeg is looked up first, so makeClip() is not tried without it. When either fails, the
        // rows that need a recording are skipped and the others still run.
        haveClip = !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty() && makeClip(clip);
    }

    // Runs after each row, failed ones included. The editor, pin and large-image windows are
    // created with new in save() and not deleted there.
    void cleanup() { deleteTopLevelWidgets(); }
    void cleanupTestCase() { KvMacHotkey::setBackend(nullptr); }

    void replacingAFileTypedWithoutSuffixIsAsked_data()
    {
        QTest::addColumn<QString>("saver");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("editor") << "editor" << "png";
        QTest::newRow("pin") << "pin" << "png";
        QTest::newRow("history") << "history" << "png";
        QTest::newRow("tray save latest") << "tray" << "png";
        QTest::newRow("large-image window") << "large" << "png";
        QTest::newRow("recording copy") << "copy" << "mp4";
        QTest::newRow("GIF export") << "gif" << "gif";
    }

    void replacingAFileTypedWithoutSuffixIsAsked()
    {
        QFETCH(QString, saver);
        QFETCH(QString, suffix);
        if ((saver == QLatin1String("copy") || saver == QLatin1String("gif")) && !haveClip)
            QSKIP("ffmpeg is needed to make the recording (scripts/setup.sh installs it)");
        QTemporaryDir target;
        const QString existing = target.filePath(QStringLiteral("clip.") + suffix);
        {
            // The inner scope closes the file, so its content is on disk before the save meets it.
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        }
        SaveAnswerer answerer(target.filePath(QStringLiteral("clip")));
        save(saver, target.path());
        // Shows that a file dialog really came up; without one, the unchanged file below would
        // prove nothing.
        QVERIFY(answerer.typedOnce);
        // None would mean the file was replaced unasked, two that the user was asked twice for one
        // save.
        QCOMPARE(answerer.questions.size(), 1);
        QVERIFY2(answerer.questions.first().contains(QStringLiteral("clip.") + suffix), qPrintable(answerer.questions.first()));
        QFile file(existing);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // After the No the old content must still be there, and the next check makes sure nothing
        // was written under the bare name instead.
        QCOMPARE(file.readAll(), QByteArray("keep me"));
        QVERIFY(!QFile::exists(target.filePath(QStringLiteral("clip"))));
    }

    // A window's other suffix is part of the name the dialog asks about.
    void replacingTheRewrittenNameIsAsked_data()
    {
        QTest::addColumn<QString>("saver");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        // The copy swaps the suffix, clip.mov to clip.mp4, while the GIF export appends its own,
        // clip.png to clip.png.gif.
        QTest::newRow("copy with another suffix") << "copy" << "clip.mov" << "clip.mp4";
        QTest::newRow("GIF with another suffix") << "gif" << "clip.png" << "clip.png.gif";
    }

    void replacingTheRewrittenNameIsAsked()
    {
        QFETCH(QString, saver);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        if (!haveClip)
            QSKIP("ffmpeg is needed to make the recording (scripts/setup.sh installs it)");
        QTemporaryDir target;
        {
            // The existing file has the rewritten name, not the typed one, so a check of the typed
            // name alone would find nothing to ask about.
            QFile file(target.filePath(written));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        }
        SaveAnswerer answerer(target.filePath(typed));
        save(saver, target.path());
        QCOMPARE(answerer.questions.size(), 1);
        QVERIFY2(answerer.questions.first().contains(written), qPrintable(answerer.questions.first()));
        QFile file(target.filePath(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    }

    // Light label text on the dialog's light background is what the dark windows passed on.
    void dialogsFromDarkWindowsAreReadable_data()
    {
        QTest::addColumn<QString>("saver");
        QTest::newRow("large-image window") << "large";
        QTest::newRow("recording copy") << "copy";
        QTest::newRow("GIF export") << "gif";
        QTest::newRow("history") << "history";
        QTest::newRow("open dialog from the large-image window") << "open";
    }

    void dialogsFromDarkWindowsAreReadable()
    {
        QFETCH(QString, saver);
        if ((saver == QLatin1String("copy") || saver == QLatin1String("gif")) && !haveClip)
            QSKIP("ffmpeg is needed to make the recording (scripts/setup.sh installs it)");
        QTemporaryDir target;
        SaveAnswerer answerer(QString {});
        // An empty name is refused by the dialog, which then stays open and is cancelled.
        save(saver, target.path());
        // Without a single measured dialog the loop below would pass with nothing checked.
        QVERIFY(!answerer.labelContrasts.isEmpty());
        for (double ratio : answerer.labelContrasts)
            QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
    }

private:
    // Opens the save of one window and returns once its dialogs are answered.
    void save(QString const& saver, QString const& folder)
    {
        if (saver == QLatin1String("editor")) {
            auto* editor = new CaptureEditor(nullptr, picture(), QRect(0, 0, 64, 48), {}, {}, folder, QColor(Qt::red), 24,
                                             QStringLiteral("DejaVu Sans"), 24, false, QRect(0, 0, 64, 48));
            editor->savePng();
        } else if (saver == QLatin1String("pin")) {
            (new PinWindow(picture()))->saveAs();
        } else if (saver == QLatin1String("history")) {
            // Folder, store and dialog are destroyed in reverse order: the dialog goes before the
            // store it points to, and the folder last.
            QTemporaryDir historyFolder;
            HistoryStore store(historyFolder.path(), 20);
            // A failed QVERIFY in this helper only returns from save(); the calling test goes on
            // to its own checks.
            QVERIFY(!store.add(picture()).isEmpty());
            // The picture has to be written before the dialog reads the entry back.
            store.waitForPendingWrites();
            AppSettings settings;
            HistoryDialog dialog(&store, &settings, {}, {});
            dialog.show();
            dialog.saveSelectedAs();
            // The entry is read off the GUI thread; the buttons come back once the save has run.
            QPushButton* saveAs = nullptr;
            for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
                if (button->text() == QStringLiteral("另存为…"))
                    saveAs = button;
            }
            QVERIFY(saveAs);
            // Runs the event loop while it waits, which lets the dialogs open and be answered.
            // Returning earlier would destroy the dialog on the stack in the middle of the save.
            QTRY_VERIFY(saveAs->isEnabled());
        } else if (saver == QLatin1String("tray")) {
            KaveloApplication app(dataDir.path());
            app.setLatestCapture(picture());
            app.saveLastCapture();
        } else if (saver == QLatin1String("large")) {
            auto* window = new LongResultWindow(picture().toImage(), nullptr, folder, {}, QStringLiteral("image.png"));
            window->saveResult();
        } else if (saver == QLatin1String("open")) {
            KaveloApplication app(dataDir.path());
            auto* window = new LongResultWindow(picture().toImage(), nullptr, folder, {}, QStringLiteral("image.png"));
            app.openImageForAnnotation(window);
        } else if (saver == QLatin1String("copy")) {
            // The preview is a child of this widget, so it is deleted with it at the end of the
            // branch, after the blocking save has returned.
            auto owner = std::make_unique<QWidget>();
            auto* preview = new RecordingPreviewWindow(clip, {}, {}, owner.get());
            preview->saveCopyAs();
        } else if (saver == QLatin1String("gif")) {
            auto owner = std::make_unique<QWidget>();
            auto* preview = new RecordingPreviewWindow(clip, {}, {}, owner.get());
            // The player loads the clip asynchronously and reports a duration of 0 until then, so
            // the export waits up to 10 s for it.
            QVERIFY(QTest::qWaitFor([preview] { return preview->mediaPlayer().duration() > 0; }, 10000));
            preview->exportGif();
            // The replacement was declined or the dialog cancelled, so no export may be running.
            QVERIFY(!preview->gifExport().isBusy());
        }
    }

    QTemporaryDir dataDir;
    QTemporaryDir files;
    QString clip;
    bool haveClip = false;
    FakeHotkeyBackend hotkeys;
};

QTEST_MAIN(SaveDialogsTest)
#include "tst_save_dialogs.moc"
