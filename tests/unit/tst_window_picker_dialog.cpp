/*
 * Tests the window picker through its widgets: row labels, sorting, the search filter, keyboard
 * and mouse picking, refresh, and the empty list. The dialog loads its windows through a callback,
 * so each test supplies a fixed list, acts on the widgets and reads back the visible rows and
 * selectedWindow(). A window id of 0 there means that nothing is picked.
 */
#include "capture/window_picker_dialog.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace {

MacWindowInfo window(quint64 id, QString title, QString owner, QSize size = QSize(800, 600))
{
    MacWindowInfo info;
    info.windowId = id;
    info.title = title;
    info.ownerName = owner;
    info.bounds = QRect(QPoint(10, 20), size);
    info.onScreen = true;
    return info;
}

QListWidget* listOf(WindowPickerDialog& dialog)
{
    return dialog.findChild<QListWidget*>(QStringLiteral("windowList"));
}

// The filter hides rows instead of removing them, so row numbers passed to the list count hidden
// rows too.
QStringList visibleRows(WindowPickerDialog& dialog)
{
    QStringList rows;
    QListWidget* list = listOf(dialog);
    for (int row = 0; row < list->count(); ++row) {
        if (!list->item(row)->isHidden())
            rows.append(list->item(row)->text());
    }
    return rows;
}

// Matches the exact button text, which depends on the language set in initTestCase. Callers click
// the result without a check, so a changed text ends in a null pointer.
QPushButton* button(WindowPickerDialog& dialog, QString const& text)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

}

class TestWindowPickerDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setTestLanguage(QStringLiteral("zh_CN")); }
    void labels_data();
    void labels();
    void rowsAreSortedAndSized();
    void filterKeepsSizesAndClearsAHiddenCurrent();
    void keysAfterTypingPickAMatch_data();
    void keysAfterTypingPickAMatch();
    void refreshClearsSearchAndReloads();
    void doubleClickAccepts();
    void emptyListPicksNothing();
};

void TestWindowPickerDialog::labels_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("label");
    // The title already begins with the owner, so the owner is not put in front a second time.
    QTest::newRow("title starts with the owner") << "Editor - notes.txt" << "Editor" << "Editor - notes.txt";
    QTest::newRow("owner and title") << "Inbox" << "Mail" << "Mail · Inbox";
    QTest::newRow("prefix test is case-sensitive") << "editor" << "Editor" << "Editor · editor";
    QTest::newRow("owner only") << QString() << "Files" << "Files";
    QTest::newRow("title only") << "Terminal" << QString() << "Terminal";
}

void TestWindowPickerDialog::labels()
{
    QFETCH(QString, title);
    QFETCH(QString, owner);
    QFETCH(QString, label);
    QCOMPARE(windowPickerLabel(window(1, title, owner)), label);
}

void TestWindowPickerDialog::rowsAreSortedAndSized()
{
    WindowPickerDialog dialog(nullptr, [] {
        return QList<MacWindowInfo>{window(1, "Zeta", {}), window(2, "Inbox", "Mail"),
                                    window(3, "Alpha 50%2 done", {}, QSize(1920, 1080))};
    });
    // The "%2" in the title must come out as it went in; chained QString::arg calls would take it
    // for a place marker.
    QCOMPARE(visibleRows(dialog), (QStringList{"Alpha 50%2 done  ·  1920 × 1080 px", "Mail · Inbox  ·  800 × 600 px",
                                               "Zeta  ·  800 × 600 px"}));
    // The first sorted row becomes current by itself. It is the window loaded last, so its id of 3
    // shows that rows follow the sorting and not the load order.
    QCOMPARE(listOf(dialog)->currentRow(), 0);
    QCOMPARE(dialog.selectedWindow().windowId, quint64(3));
    QCOMPARE(dialog.selectedWindow().bounds, QRect(10, 20, 1920, 1080));
}

namespace {

// Sorted by label the rows are Small, Tall, Wide, the reverse of the load order, so row 0 has id 3
// and row 2 has id 1. The number 1920 is a width in one window and a height in another, and
// appears in no title.
QList<MacWindowInfo> threeSizes()
{
    return {window(1, "Wide", {}, QSize(1920, 400)), window(2, "Tall", {}, QSize(300, 1920)), window(3, "Small", {}, QSize(300, 200))};
}

}

void TestWindowPickerDialog::filterKeepsSizesAndClearsAHiddenCurrent()
{
    WindowPickerDialog dialog(nullptr, threeSizes);
    dialog.show();
    auto* search = dialog.findChild<QLineEdit*>();
    listOf(dialog)->setCurrentRow(0); // "Small"
    QCOMPARE(dialog.selectedWindow().windowId, quint64(3));

    search->setText(QStringLiteral("1920"));
    QCOMPARE(visibleRows(dialog), (QStringList{"Tall  ·  300 × 1920 px", "Wide  ·  1920 × 400 px"}));
    // The current row "Small" is now hidden. The selection is cleared, not moved to a visible row,
    // so that nobody captures a window they did not choose.
    QCOMPARE(listOf(dialog)->currentRow(), -1);
    QCOMPARE(dialog.selectedWindow().windowId, quint64(0));
    // Ok with no current row does nothing.
    button(dialog, QStringLiteral("截图"))->click();
    QVERIFY(dialog.isVisible());
    // Rejected is also the result a QDialog starts with, so it is the visibility check above that
    // shows the dialog stayed open.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    search->setText(QStringLiteral("wIdE"));
    QCOMPARE(visibleRows(dialog), QStringList{"Wide  ·  1920 × 400 px"});
    // "Wide" is the one visible row, but its number in the full list is still 2.
    listOf(dialog)->setCurrentRow(2);
    // A current row that still matches stays current.
    search->clear();
    QCOMPARE(visibleRows(dialog).size(), 3);
    QCOMPARE(dialog.selectedWindow().windowId, quint64(1));
}

void TestWindowPickerDialog::keysAfterTypingPickAMatch_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("keys");
    // 0 means that the dialog must not be accepted.
    QTest::addColumn<quint64>("picked");
    // Typing leaves no row current: Enter alone picks nothing, Down moves to the first match.
    QTest::newRow("Enter") << "1920" << QList<int>{Qt::Key_Return} << quint64(0);
    // Even a single match is not picked without moving to it first.
    QTest::newRow("keypad Enter, one match") << "wide" << QList<int>{Qt::Key_Enter} << quint64(0);
    QTest::newRow("Down, Enter") << "1920" << QList<int>{Qt::Key_Down, Qt::Key_Return} << quint64(2);
    QTest::newRow("Down, Down, Enter") << "1920" << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return} << quint64(1);
    // The hidden "Small" is skipped: the two Down keys go to Tall and then Wide, and Up returns to
    // Tall, which has id 2.
    QTest::newRow("Down, Down, Up, Enter") << "1920" << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Enter} << quint64(2);
}

void TestWindowPickerDialog::keysAfterTypingPickAMatch()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, keys);
    QFETCH(quint64, picked);
    WindowPickerDialog dialog(nullptr, threeSizes);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* search = dialog.findChild<QLineEdit*>();
    search->setFocus();
    QTest::keyClicks(search, typed);
    // The keys go to the search field, so the dialog has to apply the arrows and Enter to the list
    // while the field keeps the focus.
    for (int key : keys)
        QTest::keyClick(search, Qt::Key(key));
    QCOMPARE(dialog.result(), int(picked ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(dialog.selectedWindow().windowId, picked);
}

void TestWindowPickerDialog::refreshClearsSearchAndReloads()
{
    int loads = 0;
    WindowPickerDialog dialog(nullptr, [&loads] {
        ++loads;
        // The constructor makes the first load and the refresh button the second, so the new names
        // show that the loader really ran again.
        return loads == 1 ? QList<MacWindowInfo>{window(1, "Old", {})}
                          : QList<MacWindowInfo>{window(2, "New B", {}), window(3, "New A", {})};
    });
    auto* search = dialog.findChild<QLineEdit*>();
    // Hides every row first; if refresh kept this text, the reloaded rows would be hidden as well.
    search->setText(QStringLiteral("nothing matches"));
    button(dialog, QStringLiteral("刷新"))->click();
    QCOMPARE(search->text(), QString());
    QCOMPARE(visibleRows(dialog), (QStringList{"New A  ·  800 × 600 px", "New B  ·  800 × 600 px"}));
    QCOMPARE(listOf(dialog)->currentRow(), 0);
    QCOMPARE(dialog.selectedWindow().windowId, quint64(3));
}

void TestWindowPickerDialog::doubleClickAccepts()
{
    WindowPickerDialog dialog(nullptr, [] { return QList<MacWindowInfo>{window(1, "A", {}), window(2, "B", {})}; });
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QListWidget* list = listOf(dialog);
    const QRect rect = list->visualItemRect(list->item(1));
    // visualItemRect gives viewport coordinates, so the events must be sent to the viewport and
    // not to the list itself. Row 1 is not the row that starts as current.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.selectedWindow().windowId, quint64(2));
}

void TestWindowPickerDialog::emptyListPicksNothing()
{
    WindowPickerDialog dialog(nullptr, [] { return QList<MacWindowInfo>(); });
    dialog.show();
    QListWidget* list = listOf(dialog);
    QCOMPARE(list->count(), 1);
    // With no flags the hint row can be neither selected nor enabled, so a user cannot make it
    // current.
    QCOMPARE(list->item(0)->flags(), Qt::NoItemFlags);
    QCOMPARE(list->currentRow(), -1);
    button(dialog, QStringLiteral("截图"))->click();
    QVERIFY(dialog.isVisible());
    // Even made current by force, the hint row is no window.
    list->setCurrentItem(list->item(0));
    // Confirms that the hint row did become current, so the two checks below test how it is
    // handled and not the lack of a current row.
    QCOMPARE(list->currentItem(), list->item(0));
    QCOMPARE(dialog.selectedWindow().windowId, quint64(0));
    QVERIFY(dialog.selectedWindow().bounds.isNull());
}

QTEST_MAIN(TestWindowPickerDialog)
#include "tst_window_picker_dialog.moc"
