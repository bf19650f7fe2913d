/*
 * Checks that the app's message boxes show their text literally, carry the app's style and close
 * with Enter. The show functions block until the box is closed, so a timer queued beforehand
 * inspects the box from inside its event loop, copies what it finds into locals and presses
 * Return; the comparisons run after the call returns. A second test styles a box built by hand,
 * without showing it.
 */
#include "app/message_box.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class MessageBoxTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void boxesAreStyledAndCloseWithEnter_data()
    {
        QTest::addColumn<bool>("warning");
        QTest::addColumn<int>("icon");
        QTest::newRow("warning") << true << int(QMessageBox::Warning);
        QTest::newRow("information") << false << int(QMessageBox::Information);
    }

    void boxesAreStyledAndCloseWithEnter()
    {
        QFETCH(bool, warning);
        QFETCH(int, icon);
        // An error string from a file or the network may hold angle brackets: it is not markup.
        const QString text = QStringLiteral("保存失败：<b>/tmp/a&b</b> <file>");
        QMessageBox* inspected = nullptr;
        QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
        QString labelText;
        Qt::TextFormat format = Qt::AutoText;
        Qt::TextInteractionFlags interaction;
        QString objectName;
        QString styleSheet;
        int buttons = 0;
        bool okIsDefault = false;
        bool seen = false;
        // Has to be queued before the box opens: nothing after the show call runs until the box is
        // closed.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen = true;
            // Later only compared with null, since the box may be gone by then; its properties are
            // copied while it is open.
            inspected = box;
            shownIcon = box->icon();
            format = box->textFormat();
            interaction = box->textInteractionFlags();
            objectName = box->objectName();
            styleSheet = box->styleSheet();
            buttons = box->buttons().size();
            okIsDefault = box->defaultButton() == box->button(QMessageBox::Ok);
            // Qt gives the message box's text label this object name, and the box has no accessor
            // for the label itself.
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                labelText = label->text();
            // Comes last because it closes the box. Return presses the default button, which is
            // why OK is checked to be the default.
            QTest::keyClick(box, Qt::Key_Return);
        });
        if (warning)
            showWarningMessage(nullptr, QStringLiteral("Kavelo"), text);
        else
            showInformation(nullptr, QStringLiteral("Kavelo"), text);

        // Returning at all means Enter closed the modal box.
        QVERIFY(seen);
        QVERIFY(inspected);
        QCOMPARE(int(shownIcon), icon);
        QCOMPARE(format, Qt::PlainText);
        // The unchanged string together with the plain text format means the angle brackets appear
        // as typed.
        QCOMPARE(labelText, text);
        QCOMPARE(interaction, Qt::TextInteractionFlags(Qt::TextSelectableByMouse));
        QCOMPARE(objectName, QStringLiteral("kvMessageBox"));
        QVERIFY(styleSheet.contains(QLatin1String("QMessageBox#kvMessageBox {background:#182231;}")));
        QVERIFY(styleSheet.contains(QLatin1String("QPushButton:default {background:#2563eb;")));
        QCOMPARE(buttons, 1);
        QVERIFY(okIsDefault);
    }

    void styleAppliesToOtherBoxes()
    {
        // Two buttons and text with markup: the styling also has to suit boxes the show functions
        // did not create, and switch them to plain text.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Kavelo"), QStringLiteral("<i>x</i>"), QMessageBox::Ok | QMessageBox::Cancel);
        styleMessageBox(&box);
        QCOMPARE(box.objectName(), QStringLiteral("kvMessageBox"));
        QCOMPARE(box.textFormat(), Qt::PlainText);
        QVERIFY(!box.styleSheet().isEmpty());
    }
};

QTEST_MAIN(MessageBoxTest)
#include "tst_message_box.moc"
