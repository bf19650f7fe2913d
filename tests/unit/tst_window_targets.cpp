/*
 * Two data-driven tests feed fixed rectangles and window lists to the window-target code and
 * compare the outcome with hand-worked values. Each _data slot fills a table, and Qt Test then
 * runs the slot of the same name once per row, which fetches the columns by name. The first test
 * covers the native-to-logical conversion alone. The second covers the whole list, where
 * candidates must come out converted, clipped, labelled and in input order.
 */
#include "capture/window_targets.h"

#include <QTest>

using Mappings = QList<ScreenMapping>;

class TestWindowTargets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapNativeRect_data();
    void mapNativeRect();
    void targets_data();
    void targets();
};

namespace {

// A screen at scale 2 keeps its native top-left as the logical one and halves the size.
const Mappings kOneScreen{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)}};
const Mappings kScaled{{QRect(0, 0, 3840, 2160), QRect(0, 0, 1920, 1080)}};
const Mappings kTwoScreens{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080)},
                           {QRect(1920, 0, 3840, 2160), QRect(1920, 0, 1920, 1080)}};

// The default owner is a name that no expected label uses, so a label wrongly taken from the owner
// would show.
MacWindowInfo window(quint64 id, QRect bounds, QString title, QString owner = QStringLiteral("Owner"))
{
    MacWindowInfo info;
    info.windowId = id;
    info.bounds = bounds;
    info.title = title;
    info.ownerName = owner;
    info.onScreen = true;
    return info;
}

}

void TestWindowTargets::mapNativeRect_data()
{
    QTest::addColumn<Mappings>("mappings");
    QTest::addColumn<QRect>("native");
    QTest::addColumn<QRect>("logical");
    QTest::newRow("same coordinates") << kOneScreen << QRect(100, 50, 400, 300) << QRect(100, 50, 400, 300);
    QTest::newRow("scale 2") << kScaled << QRect(200, 100, 400, 300) << QRect(100, 50, 200, 150);
    // Edges are halved, not sizes: left 201 / 2 = 100.5 goes to 101 and the end 204 / 2 = 102
    // stays, so the width is 1. Vertically 50.5 goes to 51 and 52 stays.
    QTest::newRow("scale 2, odd edges round away from zero") << kScaled << QRect(201, 101, 3, 3) << QRect(101, 51, 1, 1);
    QTest::newRow("half off the right edge is clipped") << kOneScreen << QRect(1720, 100, 400, 300)
                                                        << QRect(1720, 100, 200, 300);
    QTest::newRow("off every screen") << kOneScreen << QRect(2000, 100, 400, 300) << QRect();
    QTest::newRow("no screens") << Mappings{} << QRect(0, 0, 100, 100) << QRect();
    // The part on the first screen, x 1820 to 1920, stays 100 x 300 at y 100. The other 300 x 300
    // pixels become 150 x 150 at (1920, 50). The expected rectangle encloses both: 100 + 150 wide,
    // and from y 50 to 400 high.
    QTest::newRow("across a plain and a scaled screen") << kTwoScreens << QRect(1820, 100, 400, 300)
                                                        << QRect(1820, 50, 250, 350);
}

void TestWindowTargets::mapNativeRect()
{
    QFETCH(Mappings, mappings);
    QFETCH(QRect, native);
    QFETCH(QRect, logical);
    QCOMPARE(mapNativeRectToLogical(native, mappings), logical);
}

void TestWindowTargets::targets_data()
{
    QTest::addColumn<Mappings>("mappings");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QList<MacWindowInfo>>("windows");
    QTest::addColumn<QList<quint64>>("ids");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QList<QRect>>("bounds");

    QTest::newRow("order kept, clipped to the area")
        << kOneScreen << QRect(0, 0, 1920, 1080)
        << QList<MacWindowInfo>{window(7, QRect(-50, 10, 300, 200), "Front"), window(3, QRect(100, 100, 500, 400), "Back")}
        << QList<quint64>{7, 3} << QStringList{"Front", "Back"}
        << QList<QRect>{QRect(0, 10, 250, 200), QRect(100, 100, 500, 400)};
    QTest::newRow("owner name when there is no title")
        << kOneScreen << QRect(0, 0, 1920, 1080) << QList<MacWindowInfo>{window(5, QRect(10, 10, 100, 100), {}, "Files")}
        << QList<quint64>{5} << QStringList{"Files"} << QList<QRect>{QRect(10, 10, 100, 100)};
    // The area ends before x 1000, so a window starting at 999 overlaps it by one column and is
    // dropped, while one at 998 keeps two and stays.
    QTest::newRow("1 pixel inside the area is no candidate")
        << kOneScreen << QRect(0, 0, 1000, 1000)
        << QList<MacWindowInfo>{window(1, QRect(999, 10, 300, 300), "Edge"), window(2, QRect(998, 10, 300, 300), "Two")}
        << QList<quint64>{2} << QStringList{"Two"} << QList<QRect>{QRect(998, 10, 2, 300)};
    QTest::newRow("native bounds at scale 2 become logical")
        << kScaled << QRect(0, 0, 1920, 1080) << QList<MacWindowInfo>{window(9, QRect(200, 100, 400, 300), "Scaled")}
        << QList<quint64>{9} << QStringList{"Scaled"} << QList<QRect>{QRect(100, 50, 200, 150)};
}

void TestWindowTargets::targets()
{
    QFETCH(Mappings, mappings);
    QFETCH(QRect, area);
    QFETCH(QList<MacWindowInfo>, windows);
    QFETCH(QList<quint64>, ids);
    QFETCH(QStringList, labels);
    QFETCH(QList<QRect>, bounds);
    const QList<WindowCandidate> targets = windowTargetsIn(area, windows, mappings);
    // Checked first because a failed QCOMPARE leaves the function, so the loop never runs past the
    // end of the expected lists, which have equal lengths in each row.
    QCOMPARE(targets.size(), ids.size());
    for (qsizetype i = 0; i < targets.size(); ++i) {
        QCOMPARE(targets[i].windowId, ids[i]);
        QCOMPARE(targets[i].label, labels[i]);
        QCOMPARE(targets[i].bounds, bounds[i]);
    }
}

QTEST_MAIN(TestWindowTargets)
#include "tst_window_targets.moc"
