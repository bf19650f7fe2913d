/*
 * Tests the recording panel and the annotation bar through their own widgets, with settings in a
 * temporary directory. Panel tests write the settings, open a panel, change a control or the
 * microphone list, and read the store back, so unwanted writes show up as well as missing ones.
 * Bar tests put a canvas and a bar into a plain window, work the bar and look at the canvas. The
 * language is set before widgets are built, because many checks compare Chinese texts literally.
 */
#include "annotate/annotation_canvas.h"
#include "annotate/color_picker.h"
#include "app/app_settings.h"
#include "record/recording_annotation_bar.h"
#include "record/recording_control_panel.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontComboBox>
#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// Order matters: the first entry is the default the tests expect, and changesAreWrittenAtOnce()
// picks the second by its index.
const QList<RecordingFormatChoice> kAllFormats {
    {QStringLiteral("mp4-h264-aac"), QStringLiteral("MP4 · H.264 / AAC")},
    {QStringLiteral("mkv-h264-aac"), QStringLiteral("MKV · H.264 / AAC")},
    {QStringLiteral("webm-vp9-opus"), QStringLiteral("WebM · VP9 / Opus")},
};

}

// The recording window's control panel and annotation bar: what they read, show and write.
class RecordingControlsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Stands for the sound devices. makePanel() gives the panel a function that reads this list,
    // so a test can plug or unplug a device by editing it and then calling populateMicrophones().
    QList<MicrophoneDevice> microphones;

    QString settingsFile() const { return dir.filePath(QStringLiteral("kavelo/kavelo.ini")); }

    // Leaves exactly the given values in the store. The file is removed and the keys are cleared
    // as well, since QSettings may still hold earlier values in memory; anything left over would
    // upset the tests that compare the whole store.
    void writeSettings(QVariantMap const& values)
    {
        QFile::remove(settingsFile());
        const auto settings = openKaveloSettings();
        settings->clear();
        for (auto it = values.begin(); it != values.end(); ++it)
            settings->setValue(it.key(), it.value());
        settings->sync();
    }

    // Returns the whole store, not one key, so a test can also prove that nothing else was
    // written. The sync comes first to pick up what the panel or the bar has just stored.
    QVariantMap storedSettings()
    {
        const auto settings = openKaveloSettings();
        settings->sync();
        QVariantMap values;
        for (QString const& key : settings->allKeys())
            values.insert(key, settings->value(key));
        return values;
    }

    // The function passed in captures this test object and returns the list as it is at the time
    // of the call, not as it was when the panel was built.
    std::unique_ptr<RecordingControlPanel> makePanel(QList<RecordingFormatChoice> formats = kAllFormats, bool output = false)
    {
        return std::make_unique<RecordingControlPanel>(nullptr, formats, output, [this] { return microphones; });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        useSettingsDirectory(dir.path());
        setTestLanguage(QStringLiteral("zh_CN"));
    }

    // With no microphone listed, a panel has no device to select and so none to save. Tests that
    // need devices fill the list themselves before they open a panel.
    void init() { microphones.clear(); }

    void storedValuesShowWithFallbacks_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("fps");
        QTest::addColumn<int>("bitRate");
        QTest::addColumn<QString>("systemPercent");
        QTest::addColumn<QString>("microphonePercent");
        // An empty store shows the defaults: first format, 24 frames per second, 8000000 bits per
        // second and both volumes at 100%.
        QTest::newRow("defaults") << QVariantMap() << "mp4-h264-aac" << 24 << 8000000 << "100%" << "100%";
        QTest::newRow("stored choices") << QVariantMap {{"recording/format", "webm-vp9-opus"}, {"recording/frameRate", 60},
                                                        {"recording/videoBitRate", 16000000}}
                                        << "webm-vp9-opus" << 60 << 16000000 << "100%" << "100%";
        // None of the three is among the choices on offer, so each falls back to its default
        // rather than to the nearest choice: 25 gives 24, and 5000000 gives 8000000, not 4000000.
        QTest::newRow("values off the lists") << QVariantMap {{"recording/format", "avi"}, {"recording/frameRate", 25},
                                                              {"recording/videoBitRate", 5000000}}
                                              << "mp4-h264-aac" << 24 << 8000000 << "100%" << "100%";
        // Volumes are limited to 0 to 200 instead of falling back: 250 shows as 200% and -5 as 0%.
        // The stored numbers stay as they are, as the last check of the test proves.
        QTest::newRow("volumes clamped") << QVariantMap {{"recording/systemAudioVolume", 250}, {"recording/microphoneVolume", -5}}
                                         << "mp4-h264-aac" << 24 << 8000000 << "200%" << "0%";
    }

    void storedValuesShowWithFallbacks()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QString, format);
        QFETCH(int, fps);
        QFETCH(int, bitRate);
        QFETCH(QString, systemPercent);
        QFETCH(QString, microphonePercent);
        writeSettings(stored);
        const auto panel = makePanel();
        QCOMPARE(panel->selectedFormatId(), format);
        QCOMPARE(panel->selectedFrameRate(), fps);
        QCOMPARE(panel->frameRateCombo->currentText(), QStringLiteral("%1 FPS").arg(fps));
        QCOMPARE(panel->selectedVideoBitRate(), bitRate);
        QCOMPARE(panel->systemVolumeLabel->text(), systemPercent);
        QCOMPARE(panel->microphoneVolumeLabel->text(), microphonePercent);
        // Opening writes nothing back (no microphone listed, so not even the device).
        QCOMPARE(storedSettings(), stored);
    }

    void changesAreWrittenAtOnce()
    {
        writeSettings({});
        microphones = {{QStringLiteral("Desk mic"), "desk"}, {QStringLiteral("Headset"), "headset"}};
        const auto panel = makePanel();
        // Frame rate, quality, format and volume each move away from their default, which matters
        // because Qt's change signals stay silent when a value is set to what it already is.
        panel->frameRateCombo->setCurrentIndex(3);
        panel->qualityCombo->setCurrentIndex(0);
        panel->formatCombo->setCurrentIndex(1);
        panel->microphoneVolumeSlider->setValue(150);
        panel->microphoneCombo->setCurrentIndex(1);
        QVariantMap stored = storedSettings();
        QCOMPARE(stored.value("recording/frameRate").toInt(), 60);
        QCOMPARE(stored.value("recording/videoBitRate").toInt(), 4000000);
        QCOMPARE(stored.value("recording/format").toString(), QStringLiteral("mkv-h264-aac"));
        QCOMPARE(stored.value("recording/microphoneVolume").toInt(), 150);
        // The device is stored by its id, not by the name shown or its place in the list, both of
        // which can change when devices come and go.
        QCOMPARE(stored.value("recording/microphoneDevice").toByteArray(), QByteArray("headset"));
        QCOMPARE(panel->microphoneVolumeLabel->text(), QStringLiteral("150%"));
    }

    void systemAudioStaysOffAndItsKeyUntouched()
    {
        // The stored choice is on, yet the box must be off and disabled. Neither opening the panel
        // nor refreshing it may write that forced state back, or the user's choice would be lost.
        writeSettings({{"recording/systemAudio", true}});
        const auto panel = makePanel(kAllFormats, true);
        QVERIFY(!panel->systemAudioCheck->isChecked());
        QVERIFY(!panel->systemAudioCheck->isEnabled());
        QVERIFY(!panel->systemVolumeSlider->isEnabled());
        QCOMPARE(panel->systemAudioCheck->text(), QStringLiteral("系统声音（暂不支持）"));
        panel->refreshAudioControls();
        QCOMPARE(storedSettings().value("recording/systemAudio").toBool(), true);
    }

    void noFormatShowsTheEmptyState()
    {
        writeSettings({});
        const auto panel = makePanel({});
        // The combo box holds one entry, the message itself. The selected id must be empty then,
        // so that the message cannot pass for a format.
        QCOMPARE(panel->formatCombo->count(), 1);
        QCOMPARE(panel->formatCombo->currentText(), QStringLiteral("没有可用的视频编码器"));
        QVERIFY(!panel->formatCombo->isEnabled());
        QVERIFY(panel->selectedFormatId().isEmpty());
    }

    void microphonesFollowHotPlug()
    {
        writeSettings({{"recording/microphone", true}, {"recording/microphoneDevice", QByteArray("headset")}});
        // No sound server: the "no microphone" texts, and the box unticked without writing it.
        {
            // This panel lives in its own block and is gone before devices appear, so the next one
            // has to take both the tick and the device from the settings.
            const auto panel = makePanel();
            QCOMPARE(panel->microphoneCombo->currentText(), QStringLiteral("未检测到麦克风"));
            QVERIFY(!panel->microphoneCombo->isEnabled());
            QVERIFY(!panel->microphoneCheck->isChecked());
            QVERIFY(!panel->microphoneCheck->isEnabled());
            QCOMPARE(panel->microphoneCheck->text(), QStringLiteral("麦克风（无设备）"));
            QCOMPARE(storedSettings().value("recording/microphone").toBool(), true);
        }
        microphones = {{QStringLiteral("Desk mic"), "desk"}, {QStringLiteral("Headset"), "headset"}};
        const auto panel = makePanel();
        QVERIFY(panel->microphoneCheck->isChecked());
        // The saved id picks the second entry, although "desk" comes first in the list.
        QCOMPARE(panel->microphoneDeviceId(), QByteArray("headset"));
        // A device plugged in keeps the current one current.
        microphones.prepend({QStringLiteral("USB mic"), "usb"});
        // The current id is read before the call refills the combo box, and it is what the
        // selection follows. "headset" moves from the second to the third place and stays
        // selected; keeping the index would have switched to "desk".
        panel->populateMicrophones(panel->microphoneDeviceId());
        QCOMPARE(panel->microphoneCombo->count(), 3);
        QCOMPARE(panel->microphoneDeviceId(), QByteArray("headset"));
        // The current one unplugged: the first left becomes current and is saved.
        microphones.removeLast();
        // "headset" was last, so "usb" and "desk" remain. The id passed in no longer matches an
        // entry, and the choice goes to the first one.
        panel->populateMicrophones(panel->microphoneDeviceId());
        QCOMPARE(panel->microphoneDeviceId(), QByteArray("usb"));
        QCOMPARE(storedSettings().value("recording/microphoneDevice").toByteArray(), QByteArray("usb"));
        // All gone: unticked, and "recording/microphone" is not written.
        microphones.clear();
        // The box is unticked for lack of a device, not by the user. Since the stored choice stays
        // on, a panel opened once a microphone is back can tick it again.
        panel->populateMicrophones(panel->microphoneDeviceId());
        QVERIFY(!panel->microphoneCheck->isChecked());
        QCOMPARE(storedSettings().value("recording/microphone").toBool(), true);
    }

    void textsFitTheirWidgets_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh_CN") << QStringLiteral("zh_CN");
        QTest::newRow("en_US") << QStringLiteral("en_US");
    }

    // Every text of the panel and the bar is shown whole: captions, check boxes (system audio is
    // the longest), buttons and the size value at three digits.
    void textsFitTheirWidgets()
    {
        QFETCH(QString, language);
        // Set before the panel and the bar are built, so that they come up with the texts of this
        // row's language.
        setTestLanguage(language);
        writeSettings({});
        microphones = {{QStringLiteral("Built-in Audio Analog Stereo"), QByteArray("mic-1")}};
        QWidget window;
        window.resize(1600, 900);
        auto panel = makePanel();
        // The window becomes the parent while the unique_ptr still owns the panel. That works
        // because the panel is declared after the window and so is destroyed first, taking itself
        // off the window's list of children.
        panel->setParent(&window);
        QPixmap blank(300, 200);
        blank.fill(Qt::transparent);
        auto* canvas = new AnnotationCanvas(blank, true);
        canvas->setParent(&window);
        auto* bar = new RecordingAnnotationBar(&window, canvas);
        // The eraser allows sizes up to 160, so 101 is within range; with the pen the slider would
        // stop at 80 and the label would never show three digits. The eraser also keeps the size
        // controls visible, which the check below requires.
        bar->selectAnnotationTool(int(AnnotationTool::Eraser));
        bar->sizeSlider->setValue(101);
        bar->show();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Put back before the loop, because a failing QVERIFY2 returns at once and later tests
        // look for Chinese texts.
        setTestLanguage(QStringLiteral("zh_CN"));
        for (QWidget* card : {static_cast<QWidget*>(panel.get()), static_cast<QWidget*>(bar)}) {
            // The card takes its preferred size, and pending layout events run, before widths are
            // measured.
            card->adjustSize();
            QCoreApplication::processEvents();
            for (QWidget* widget : card->findChildren<QWidget*>()) {
                auto* label = qobject_cast<QLabel*>(widget);
                auto* button = qobject_cast<QAbstractButton*>(widget);
                const QString text = label ? label->text() : button ? button->text() : QString();
                // Hidden widgets have no meaningful width yet, and a label that wraps may be
                // narrower than its hint without losing text, so both are left out.
                if (text.isEmpty() || !widget->isVisible() || (label && label->wordWrap()))
                    continue;
                // A widget narrower than its size hint would cut its text. The message names the
                // text, the width it got and the width it needs.
                QVERIFY2(widget->sizeHint().width() <= widget->width(),
                         qPrintable(QStringLiteral("%1: %2 < %3").arg(text).arg(widget->width()).arg(widget->sizeHint().width())));
            }
        }
        QCOMPARE(bar->sizeValueLabel->text(), QStringLiteral("101 px"));
    }

    // key is the settings key under which the tool's size is saved; an empty one means the size is
    // not saved at all. For text the size slider is hidden, yet its value still counts as the text
    // size.
    void barToolTable_data()
    {
        QTest::addColumn<int>("tool");
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<bool>("sizeShown");
        QTest::addColumn<bool>("fontShown");
        QTest::addColumn<QString>("key");
        QTest::newRow("pen") << int(AnnotationTool::Pen) << 1 << 80 << true << false << "";
        QTest::newRow("highlighter") << int(AnnotationTool::Highlighter) << 4 << 120 << true << false << "";
        QTest::newRow("arrow") << int(AnnotationTool::Arrow) << 1 << 80 << true << false << "";
        QTest::newRow("text") << int(AnnotationTool::Text) << 8 << 160 << false << true << "textSize";
        QTest::newRow("eraser") << int(AnnotationTool::Eraser) << 4 << 160 << true << false << "brushSize";
    }

    void barToolTable()
    {
        QFETCH(int, tool);
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(bool, sizeShown);
        QFETCH(bool, fontShown);
        QFETCH(QString, key);
        writeSettings({});
        QWidget window;
        window.resize(1200, 800);
        QPixmap blank(300, 200);
        blank.fill(Qt::transparent);
        auto* canvas = new AnnotationCanvas(blank, true);
        canvas->setParent(&window);
        // Gives each row the same start. In the "pen" row the chosen tool is already current, and
        // choosing it must still switch annotation on.
        canvas->tool = AnnotationTool::Pen;
        auto* bar = new RecordingAnnotationBar(&window, canvas);
        bool annotating = false;
        // The bar keeps no mode of its own here: it asks and sets it through these two functions,
        // and the local variable plays the part of the recording window.
        bar->annotationMode = [&annotating] { return annotating; };
        bar->setAnnotationMode = [&annotating](bool on) { annotating = on; };
        // Both must be shown before the groups are checked, since isVisible() is false for a child
        // of a hidden window.
        window.show();
        bar->show();
        bar->selectAnnotationTool(tool);
        QVERIFY(annotating);
        QCOMPARE(int(canvas->tool), tool);
        QCOMPARE(bar->sizeSlider->minimum(), minimum);
        QCOMPARE(bar->sizeSlider->maximum(), maximum);
        QCOMPARE(bar->sizeGroup->isVisible(), sizeShown);
        QCOMPARE(bar->fontGroup->isVisible(), fontShown);
        // Checks the other buttons too: exactly those of the chosen tool may be down.
        for (auto const& entry : bar->toolButtons)
            QCOMPARE(entry.button->isChecked(), entry.tool == tool);
        // Three above the minimum is within range for each tool and tells them apart from their
        // lower limit: the eraser gets 7 and text gets 11.
        bar->sizeSlider->setValue(minimum + 3);
        QCOMPARE(bar->sizeValueLabel->text(), QStringLiteral("%1 px").arg(minimum + 3));
        const QVariantMap stored = storedSettings();
        if (key.isEmpty())
            QVERIFY(stored.isEmpty());
        else
            QCOMPARE(stored, (QVariantMap {{key, minimum + 3}}));
        if (fontShown) {
            bar->boldButton->setChecked(true);
            QVERIFY(canvas->textBold);
            QCOMPARE(storedSettings().value("textBold").toBool(), true);
        }
        // The colour is never saved.
        bar->applyPickedColor(QColor(10, 200, 30));
        QCOMPARE(canvas->color, QColor(10, 200, 30));
        QVERIFY(!storedSettings().contains("annotationColor"));
        // A default QColor is invalid, which is also what Qt's colour dialog returns when
        // cancelled. It must leave the current colour alone.
        bar->applyPickedColor(QColor());
        QCOMPARE(canvas->color, QColor(10, 200, 30));
    }

    void pickerOpensBesideTheColourButton()
    {
        QWidget window;
        window.resize(1200, 800);
        QPixmap blank(300, 200);
        blank.fill(Qt::transparent);
        auto* canvas = new AnnotationCanvas(blank, true);
        canvas->setParent(&window);
        auto* bar = new RecordingAnnotationBar(&window, canvas);
        int maskUpdates = 0;
        bar->updateInputMask = [&maskUpdates] { ++maskUpdates; };
        window.show();
        bar->show();
        // The window is 800 high, so a bar at 700 leaves less than 100 below it.
        bar->move(100, 700);
        bar->showRecordingColorPicker();
        QVERIFY(bar->colorPicker && bar->colorPicker->isVisible());
        // Taken in window coordinates, because the button's own position is relative to its parent
        // inside the bar.
        const QRect button(bar->colorButton->mapTo(&window, QPoint(0, 0)), bar->colorButton->size());
        // No room below: above the button.
        QVERIFY(bar->colorPicker->geometry().bottom() < button.top());
        QCOMPARE(maskUpdates, 1);
        // The same call closes a picker that is open, so one button serves for both.
        bar->showRecordingColorPicker();
        QVERIFY(!bar->colorPicker->isVisible());
        bar->move(100, 20);
        bar->showRecordingColorPicker();
        const QRect buttonHigh(bar->colorButton->mapTo(&window, QPoint(0, 0)), bar->colorButton->size());
        // QRect::bottom() is the last row inside the button, so 8 more leaves seven free rows:
        // with a bottom of 59 the picker starts at 67 and rows 60 to 66 stay empty.
        QCOMPARE(bar->colorPicker->y(), buttonHigh.bottom() + 8);
    }

    void undoAndClearActOnTheCanvas()
    {
        QWidget window;
        QPixmap blank(300, 200);
        blank.fill(Qt::transparent);
        auto* canvas = new AnnotationCanvas(blank, true);
        canvas->setParent(&window);
        auto* bar = new RecordingAnnotationBar(&window, canvas);
        // Finds buttons by tooltip and clicks them, so the test goes through the bar's own
        // connections instead of calling the canvas. The tooltips are translated, so this depends
        // on the Chinese setting.
        auto clickAction = [bar](QString const& tooltip) {
            for (QToolButton* button : bar->findChildren<QToolButton*>()) {
                if (button->toolTip() == tooltip)
                    button->click();
            }
        };
        // Clear on an empty canvas changes nothing and records no step.
        clickAction(QStringLiteral("清空标注"));
        QCOMPARE(canvas->undoCount(), 0);
        Annotation stroke;
        stroke.kind = AnnotationTool::Rectangle;
        stroke.p1 = QPointF(10, 10);
        stroke.p2 = QPointF(50, 50);
        stroke.color = Qt::red;
        stroke.width = 4;
        // The undo step has to be recorded before the item is added, since it keeps the state to
        // go back to, here the empty canvas. The items are changed directly, so the redraw is
        // asked for by hand.
        canvas->pushUndo();
        canvas->items.append(stroke);
        canvas->rerender();
        clickAction(QStringLiteral("清空标注"));
        QVERIFY(canvas->items.isEmpty());
        // Clearing was a step of its own. The item count goes from 1 to 0 on clear, to 1 on the
        // first undo, to 0 on the second, and back to 1 on redo.
        clickAction(QStringLiteral("撤销  Ctrl+Z"));
        QCOMPARE(canvas->items.size(), 1);
        clickAction(QStringLiteral("撤销  Ctrl+Z"));
        QVERIFY(canvas->items.isEmpty());
        clickAction(QStringLiteral("重做  Ctrl+Shift+Z"));
        QCOMPARE(canvas->items.size(), 1);
    }

    void swatchIsARoundDot()
    {
        // 18 logical pixels at ratio 2 make 36 real ones, and pixel 18, 18 lies in the middle of
        // the dot. The corner lies outside the circle and must stay transparent, or the swatch
        // would look square.
        const QPixmap swatch = colorSwatchPixmap(QColor(20, 120, 220), 18, 2);
        QCOMPARE(swatch.size(), QSize(36, 36));
        QCOMPARE(swatch.devicePixelRatio(), 2.0);
        const QImage image = swatch.toImage();
        QCOMPARE(image.pixelColor(18, 18), QColor(20, 120, 220));
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }
};

QTEST_MAIN(RecordingControlsTest)
#include "tst_recording_controls.moc"
