/*
 * Draws known text into images and compares what the recogniser returns, so no picture files are
 * needed. The helpers that order pieces, plan tiles and squeeze spaces are checked first on plain
 * numbers and strings, then the whole path runs through kvMacRecognizeText(). Some lines are
 * placed on purpose near the rows where a large image is cut into strips, because that is where
 * text can be lost or read twice. Results depend on the DejaVu Sans and WenQuanYi Micro Hei fonts
 * being installed, as Qt would replace missing ones by others. The last tests cover engine reuse,
 * failure, tiny images and cancelling.
 */
#include "platform/text_recognition.h"

#include "support/test_support.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <numeric>

namespace {

// The trailing defaults let a line be written as just {text}, or with size, family and left edge
// added in that order.
struct TextLine {
    QString text;
    int pixelSize = 22;
    QString family = QStringLiteral("DejaVu Sans");
    int left = 20;
};

QImage renderLines(QSize size, QList<QPair<int, TextLine>> const& lines, QColor background = Qt::white,
                   QColor ink = QColor(0x11, 0x18, 0x27))
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    painter.setPen(ink);
    for (auto const& [y, line] : lines) {
        QFont font(line.family);
        font.setPixelSize(line.pixelSize);
        painter.setFont(font);
        // drawText() wants the baseline; adding the ascent turns the given row into the top of the
        // line, which lets tests aim at a seam row.
        painter.drawText(line.left, y + QFontMetrics(font).ascent(), line.text);
    }
    return image;
}

QString recognise(QImage const& image)
{
    QString text;
    QString error;
    if (!kvMacRecognizeText(image, &text, &error))
        qWarning() << "recognition failed:" << error;
    return text;
}

OcrLine piece(int left, int top, int width, int height, char const* text)
{
    return {QRect(left, top, width, height), QString::fromUtf8(text)};
}

const QString kChineseFamily = QStringLiteral("WenQuanYi Micro Hei");

// Levenshtein distance over the characters that are not white space, divided by the truth's length.
double characterErrorRate(QString recognised, QString truth)
{
    static const QRegularExpression space(QStringLiteral("\\s"));
    recognised.remove(space);
    truth.remove(space);
    // Keeps two rows of the distance table instead of the whole. The first row is 0, 1, 2 and so
    // on: with nothing recognised, every character of the truth counts as missing.
    QList<int> previous(truth.size() + 1);
    std::iota(previous.begin(), previous.end(), 0);
    for (qsizetype i = 1; i <= recognised.size(); ++i) {
        QList<int> current(truth.size() + 1);
        current[0] = int(i);
        for (qsizetype j = 1; j <= truth.size(); ++j) {
            const int substitution = previous.at(j - 1) + (recognised.at(i - 1) == truth.at(j - 1) ? 0 : 1);
            // The three ways on are a surplus character, a missing one, and a match or swap. For
            // "ab" against "abc" the rows are 0 1 2 3, then 1 0 1 2, then 2 1 0 1: one error in
            // three, 0.33.
            current[j] = std::min({previous.at(j) + 1, current.at(j - 1) + 1, substitution});
        }
        previous = current;
    }
    return truth.isEmpty() ? 0.0 : double(previous.last()) / double(truth.size());
}

}

class TestTextRecognition : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void orderAndJoin_data();
    void orderAndJoin();
    void tilePlan_data();
    void tilePlan();
    void tilePlanThroughBlankRows_data();
    void tilePlanThroughBlankRows();
    void cjkSpaces();
    void readsRenderedText_data();
    void readsRenderedText();
    void denseTraditionalBlock();
    void tallImageThroughStrips();
    void lineOnStripSeamReadOnce_data();
    void lineOnStripSeamReadOnce();
    void secondRecognitionReusesEngines();
    void failureIsNotEmptyResult();
    void tinyImagesHaveNoText_data();
    void tinyImagesHaveNoText();
    void cancelEndsWorker();
};

// Pieces count as one line when their tops differ little: no more than 1.2 % of the image height,
// 12 rows of 1000. In the chain row, d at 116 is only 8 below c but 16 below a, the line's first
// piece, and so begins a new line. Within a line the left edge decides the order.
void TestTextRecognition::orderAndJoin_data()
{
    QTest::addColumn<QList<OcrLine>>("lines");
    QTest::addColumn<int>("imageHeight");
    QTest::addColumn<QString>("expected");

    QTest::newRow("same line reported right to left")
        << QList<OcrLine>{piece(600, 102, 80, 20, "right"), piece(10, 100, 80, 20, "left")} << 1000
        << QStringLiteral("left right");
    QTest::newRow("next line more than 1.2 % lower")
        << QList<OcrLine>{piece(10, 100, 80, 20, "one"), piece(200, 101, 80, 20, "two"),
                          piece(10, 140, 80, 20, "three")}
        << 1000 << QStringLiteral("one two\nthree");
    // b is within tolerance of a and c, but a and c are not: a comparator of neighbours cycles here.
    QTest::newRow("chain of near tops is cut at the first piece")
        << QList<OcrLine>{piece(300, 108, 60, 20, "c"), piece(10, 100, 60, 20, "a"), piece(150, 105, 60, 20, "b"),
                          piece(20, 116, 60, 20, "d")}
        << 1000 << QStringLiteral("a b c\nd");
    // 1.2 % of 40000 rows is 480: without the cap these three lines would merge into one.
    QTest::newRow("tall image caps the tolerance at half a line")
        << QList<OcrLine>{piece(10, 20030, 200, 24, "second"), piece(10, 20000, 200, 24, "first"),
                          piece(10, 20060, 200, 24, "third")}
        << 40000 << QStringLiteral("first\nsecond\nthird");
    // Both pieces share a top, so an empty one that was kept would leave a space before "word".
    QTest::newRow("empty pieces are dropped")
        << QList<OcrLine>{piece(10, 10, 50, 20, ""), piece(80, 10, 50, 20, "word")} << 100 << QStringLiteral("word");
    QTest::newRow("nothing") << QList<OcrLine>{} << 100 << QString();
}

void TestTextRecognition::orderAndJoin()
{
    QFETCH(QList<OcrLine>, lines);
    QFETCH(int, imageHeight);
    QFETCH(QString, expected);
    QCOMPARE(orderAndJoinLines(lines, imageHeight), expected);
}

// The column pieces is how many tiles the caller would like, rows and columns what the plan must
// give. Size limits win over the wish: 40000 rows at 3000 a body need 14 strips although two are
// asked for, and 40000 columns at 8000 need five. Small images go the other way: 500 rows with six
// wanted give only two strips of 250.
void TestTextRecognition::tilePlan_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");

    QTest::newRow("small image stays whole") << QSize(400, 150) << 6 << 1 << 1;
    QTest::newRow("page split for the pool") << QSize(1920, 1080) << 4 << 4 << 1;
    QTest::newRow("thin strips are not worth it") << QSize(1920, 500) << 6 << 2 << 1;
    QTest::newRow("tall capture past the engine limit") << QSize(1000, 40000) << 2 << 14 << 1;
    QTest::newRow("wide capture") << QSize(40000, 800) << 1 << 1 << 5;
}

// A tile has two rectangles: rect is what the engine reads, keep the part whose words count. The
// checks hold for every plan, whatever its row and column counts.
void TestTextRecognition::tilePlan()
{
    QFETCH(QSize, size);
    QFETCH(int, pieces);
    QFETCH(int, rows);
    QFETCH(int, columns);
    const int overlap = 96;
    const QList<OcrTile> tiles = planOcrTiles(size, QSize(8000, 3000), overlap, pieces);
    QCOMPARE(tiles.size(), rows * columns);
    const QRect image(QPoint(0, 0), size);
    qint64 kept = 0;
    for (OcrTile const& tile : tiles) {
        QVERIFY(image.contains(tile.rect));
        QVERIFY(tile.rect.contains(tile.keep));
        QVERIFY(tile.rect.width() <= 32767 && tile.rect.height() <= 32767);
        // Every inner edge carries the whole overlap, so a word centred in the body lies in the tile.
        QVERIFY(tile.keep.top() == 0 || tile.keep.top() - tile.rect.top() == overlap);
        QVERIFY(tile.keep.bottom() == size.height() - 1 || tile.rect.bottom() - tile.keep.bottom() == overlap);
        kept += qint64(tile.keep.width()) * tile.keep.height();
        for (OcrTile const& other : tiles)
            QVERIFY(&other == &tile || !other.keep.intersects(tile.keep));
    }
    // The bodies lie inside the image and do not overlap; with an area equal to the image's they
    // cover each pixel exactly once, so no part is dropped or kept twice.
    QCOMPARE(kept, qint64(size.width()) * size.height());
}

using BlankRuns = QList<QPair<int, int>>;
// Per strip: the first row of its body, the first and the last row of its tile.
using StripRows = QList<QList<int>>;

// Three strips of 1080 rows have even cuts at 360 and 720. Runs are given as first and last row,
// both inclusive.
void TestTextRecognition::tilePlanThroughBlankRows_data()
{
    QTest::addColumn<BlankRuns>("blankRuns");
    QTest::addColumn<StripRows>("strips");

    // The body starts on the row of the run closest to the even cut: 309 for 360, 703 for 720.
    // Both neighbours read the whole run, so rows 300 to 309 belong to the first two tiles.
    QTest::newRow("cuts move to the nearest blank runs, which become margins")
        << BlankRuns{{300, 309}, {700, 703}} << StripRows{{0, 0, 309}, {309, 300, 703}, {703, 700, 1079}};
    QTest::newRow("an even cut inside a run stays")
        << BlankRuns{{340, 400}, {710, 712}} << StripRows{{0, 0, 400}, {360, 340, 712}, {712, 710, 1079}};
    // The run ending at 140 is 220 rows from the cut, and a single blank row is not enough. Both
    // cuts stay and take 48 rows of overlap on each side: 360 - 48 = 312, 359 + 48 = 407.
    QTest::newRow("runs too far away or of one row leave overlapping strips")
        << BlankRuns{{100, 140}, {720, 720}} << StripRows{{0, 0, 407}, {360, 312, 767}, {720, 672, 1079}};
}

void TestTextRecognition::tilePlanThroughBlankRows()
{
    QFETCH(BlankRuns, blankRuns);
    QFETCH(StripRows, strips);
    const QSize size(1920, 1080);
    QList<bool> blank(size.height(), false);
    for (auto const& [first, last] : blankRuns)
        std::fill(blank.begin() + first, blank.begin() + last + 1, true);
    const QList<OcrTile> tiles = planOcrTiles(size, QSize(8000, 3000), 48, 3, blank);
    QCOMPARE(tiles.size(), strips.size());
    for (qsizetype i = 0; i < tiles.size(); ++i) {
        const int bodyEnd = i + 1 < strips.size() ? strips.at(i + 1).at(0) - 1 : size.height() - 1;
        QCOMPARE(tiles.at(i).keep, QRect(QPoint(0, strips.at(i).at(0)), QPoint(size.width() - 1, bodyEnd)));
        QCOMPARE(tiles.at(i).rect, QRect(QPoint(0, strips.at(i).at(1)), QPoint(size.width() - 1, strips.at(i).at(2))));
    }
}

// A space goes only if both its neighbours are Chinese characters; the ones beside "OCR" and "ok"
// stay.
void TestTextRecognition::cjkSpaces()
{
    QCOMPARE(squeezeCjkSpaces(QStringLiteral("文 字 识别 OCR 引擎 ok")), QStringLiteral("文字识别 OCR 引擎 ok"));
}

// With exact set, the whole result must equal the first string, so several lines are joined into
// it with newlines. Otherwise each string only has to occur somewhere, which allows for misread
// characters around it.
void TestTextRecognition::readsRenderedText_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("exact");

    QTest::newRow("english exact")
        << renderLines(QSize(900, 140), {{20, {QStringLiteral("The quick brown fox jumps over the lazy dog")}},
                                         {80, {QStringLiteral("Pinned images float above every window")}}})
        << QStringList{QStringLiteral("The quick brown fox jumps over the lazy dog\nPinned images float above every window")}
        << true;
    QTest::newRow("simplified chinese")
        << renderLines(QSize(900, 90), {{25, {QStringLiteral("正在本地识别简体中文与英文图片不会上传"), 28, kChineseFamily}}})
        << QStringList{QStringLiteral("本地识别"), QStringLiteral("简体中文")} << false;
    QTest::newRow("traditional chinese")
        << renderLines(QSize(900, 130), {{20, {QStringLiteral("歡迎使用繁體中文識別"), 28, kChineseFamily}},
                                         {75, {QStringLiteral("圖片會在本機處理"), 28, kChineseFamily}}})
        << QStringList{QStringLiteral("歡迎使用繁體中文識別")} << false;
    // A few short lines far apart on a screen-sized page, some near the rows where it is cut into
    // strips: each strip has one or two lines to tell the script by, and short traditional labels
    // read as simplified are misread as Latin letters or as confident simplified characters.
    const auto sparsePage = [](int pixelSize, QStringList const& texts) {
        // Places near even cuts: text of 16 or 22 px starting at 350 and 712 runs across 360 and
        // 720, the cuts into three, and from 530 across 540, the cut into two. A list must have no
        // more texts than there are places.
        const QList<QPoint> places = {{40, 30}, {900, 350}, {960, 530}, {300, 712}, {1500, 1040}};
        QList<QPair<int, TextLine>> lines;
        for (qsizetype i = 0; i < texts.size(); ++i)
            lines.append({places.at(i).y(), {texts.at(i), pixelSize, kChineseFamily, places.at(i).x()}});
        return renderLines(QSize(1920, 1080), lines);
    };
    const QStringList traditionalLabels = {QStringLiteral("確定"), QStringLiteral("關閉視窗"), QStringLiteral("儲存"),
                                           QStringLiteral("複製圖片"), QStringLiteral("說明")};
    QTest::newRow("sparse traditional labels") << sparsePage(22, traditionalLabels) << traditionalLabels << false;
    const QStringList traditionalSentences = {QStringLiteral("歡迎使用螢幕截圖工具"), QStringLiteral("設定快捷鍵與歷史紀錄"),
                                              QStringLiteral("圖片會在本機處理不會上傳"), QStringLiteral("錄製影片時請關閉通知"),
                                              QStringLiteral("繁體中文識別結果")};
    QTest::newRow("sparse small traditional sentences")
        << sparsePage(16, traditionalSentences) << traditionalSentences << false;
    const QStringList simplifiedLabels = {QStringLiteral("确定"), QStringLiteral("关闭窗口"), QStringLiteral("保存"),
                                          QStringLiteral("复制图片"), QStringLiteral("说明")};
    QTest::newRow("sparse simplified labels") << sparsePage(22, simplifiedLabels) << simplifiedLabels << false;
    // Large text: the strokes of 28-44 px characters were taken for rule lines and removed, and the
    // line came back in pieces without some of its characters.
    const QString welcome = QStringLiteral("欢迎使用 Kavelo 屏幕截图工具");
    QTest::newRow("36 px line of Chinese and Latin")
        << renderLines(QSize(760, 80), {{20, {welcome, 36, kChineseFamily}}}) << QStringList{welcome} << true;
    QTest::newRow("44 px line") << renderLines(QSize(900, 90), {{20, {welcome, 44, kChineseFamily}}})
                                << QStringList{welcome} << true;
    const QStringList headed = {QStringLiteral("截图完成后可以标注和保存图片"),
                                QStringLiteral("Captures are kept in the history for a week"),
                                QStringLiteral("Shortcuts can be changed in the settings")};
    QTest::newRow("40 px heading over small text")
        << renderLines(QSize(900, 130), {{10, {headed.at(0), 40, kChineseFamily}}, {70, {headed.at(1), 16}},
                                         {95, {headed.at(2), 16}}})
        << QStringList{headed.join(QLatin1Char('\n'))} << true;
    QTest::newRow("dark theme")
        << renderLines(QSize(900, 90), {{25, {QStringLiteral("Dark themes are read as well")}}}, QColor(0x1e, 0x1e, 0x1e),
                       QColor(0xd4, 0xd4, 0xd4))
        << QStringList{QStringLiteral("Dark themes are read as well")} << true;
    QTest::newRow("small interface text")
        << renderLines(QSize(500, 60), {{20, {QStringLiteral("Preferences and shortcuts"), 12}}})
        << QStringList{QStringLiteral("Preferences and shortcuts")} << true;
    QTest::newRow("transparent pixels read as white")
        << [] {
               // Black ink on transparent pixels: if the alpha were merely dropped, the background
               // would turn black as well and hide the text.
               QImage image = renderLines(QSize(700, 90), {{25, {QStringLiteral("Flattened onto white")}}},
                                          Qt::transparent, Qt::black);
               return image;
           }()
        << QStringList{QStringLiteral("Flattened onto white")} << true;
}

void TestTextRecognition::readsRenderedText()
{
    QFETCH(QImage, image);
    QFETCH(QStringList, expected);
    QFETCH(bool, exact);
    QString text = recognise(image);
    if (exact) {
        QCOMPARE(text, expected.first());
        return;
    }
    // remove() changes text itself, so the first pass strips the spaces for all. Newlines stay: a
    // part split over two lines does not match.
    for (QString const& part : expected)
        QVERIFY2(text.remove(QLatin1Char(' ')).contains(part), qPrintable(text));
}

void TestTextRecognition::denseTraditionalBlock()
{
    // Close rows of traditional Chinese: the simplified engine, reading first, takes two rows for
    // one line here, so its lines cannot simply be read again as traditional.
    const QStringList words = {QStringLiteral("截圖"), QStringLiteral("視窗"), QStringLiteral("區域"),
                               QStringLiteral("歷史紀錄"), QStringLiteral("快捷鍵"), QStringLiteral("設定"),
                               QStringLiteral("螢幕"), QStringLiteral("錄影"), QStringLiteral("標註"),
                               QStringLiteral("箭頭"), QStringLiteral("文字識別"), QStringLiteral("剪貼簿"),
                               QStringLiteral("匯出"), QStringLiteral("預覽"), QStringLiteral("工具列"),
                               QStringLiteral("不透明度"), QStringLiteral("選擇"), QStringLiteral("編輯器"),
                               QStringLiteral("捲動"), QStringLiteral("儲存"), QStringLiteral("複製"),
                               QStringLiteral("關閉"), QStringLiteral("處理"), QStringLiteral("偵測到")};
    QList<QPair<int, TextLine>> lines;
    QString truth;
    for (int row = 0; row < 10; ++row) {
        QString text;
        // Stepping by 5 through 24 words reaches all of them before one repeats, so no word comes
        // twice in a row of 45 characters. The 7 shifts each row's start: row 0 begins with words
        // 0, 5, 10, row 1 with 7, 12, 17.
        for (int i = 0; text.size() < 45; ++i)
            text += words.at((row * 7 + i * 5) % words.size());
        text.truncate(45);
        lines.append({8 + 28 * row, {text, 20, kChineseFamily}});
        truth += text;
    }
    const QString text = recognise(renderLines(QSize(1920, 1080), lines));
    // Ten rows of 45 characters make 450, so the limit below allows 44 errors. Line breaks do not
    // matter, as white space is left out of the rate.
    const double errors = characterErrorRate(text, truth);
    QVERIFY2(errors < 0.1, qPrintable(QStringLiteral("%1 % wrong: %2").arg(100 * errors, 0, 'f', 1).arg(text)));
}

void TestTextRecognition::tallImageThroughStrips()
{
    // Beyond the engine's 32767-row limit; one line sits right on a strip boundary.
    QList<QPair<int, TextLine>> lines;
    const QStringList words = {QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("charlie"),
                               QStringLiteral("delta"), QStringLiteral("echo"), QStringLiteral("foxtrot")};
    // 40000 rows in fourteen strips put the first even cut near 2857, inside the 22 px line that
    // starts at 2845. The last line lies close to the bottom edge, in the last strip.
    const QList<int> tops = {100, 2845, 9000, 17500, 30000, 39900};
    for (qsizetype i = 0; i < words.size(); ++i)
        lines.append({tops.at(i), {QStringLiteral("Section %1 %2").arg(i + 1).arg(words.at(i))}});
    const QString text = recognise(renderLines(QSize(1000, 40000), lines));
    QStringList expected;
    for (auto const& line : lines)
        expected.append(line.second.text);
    QCOMPARE(text, expected.join(QLatin1Char('\n')));
}

void TestTextRecognition::lineOnStripSeamReadOnce_data()
{
    QTest::addColumn<bool>("blankGaps");
    QTest::newRow("cut through the blank rows beside the line") << true;
    // No row is blank on a gradient: the strips overlap and each word is kept by one of them.
    QTest::newRow("overlapping strips on a shaded background") << false;
}

void TestTextRecognition::lineOnStripSeamReadOnce()
{
    QFETCH(bool, blankGaps);
    // Strips of 6000 rows are cut at 2000 and 4000 or at 3000, depending on the pool's size: a line
    // straddles each of those rows.
    const QList<int> seams = {2000, 3000, 4000};
    const QStringList texts = {QStringLiteral("Straddling the first seam of the page"),
                               QStringLiteral("Another line across the middle seam"),
                               QStringLiteral("The last seam cuts this line in two")};
    QList<QPair<int, TextLine>> lines;
    // Starting 12 rows above the seam, a 24 px line has the seam through its middle: the one for
    // 2000 begins at 1988.
    for (qsizetype i = 0; i < seams.size(); ++i)
        lines.append({seams.at(i) - 12, {texts.at(i), 24}});
    QImage image = renderLines(QSize(1000, 6000), lines);
    if (!blankGaps) {
        QImage shaded(image.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&shaded);
        // The gradient runs from left to right, so the colour changes along each row and none is
        // uniform. Multiplying leaves the shade where the page is white and keeps the ink dark.
        QLinearGradient gradient(0, 0, image.width(), 0);
        gradient.setColorAt(0, QColor(0xc8, 0xc8, 0xc8));
        gradient.setColorAt(1, Qt::white);
        painter.fillRect(shaded.rect(), gradient);
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        painter.drawImage(0, 0, image);
        painter.end();
        image = shaded;
    }
    QCOMPARE(recognise(image), texts.join(QLatin1Char('\n')));
}

void TestTextRecognition::secondRecognitionReusesEngines()
{
    QList<QPair<int, TextLine>> lines;
    for (int y = 10; y < 1050; y += 40) {
        lines.append({y, {y % 80 == 10 ? QStringLiteral("Engines stay loaded between two recognitions")
                                       : QStringLiteral("识别引擎在两次识别之间保持加载"),
                          20, y % 80 == 10 ? QStringLiteral("DejaVu Sans") : kChineseFamily}});
    }
    const QImage page = renderLines(QSize(1920, 1080), lines);
    const QString first = recognise(page);
    QVERIFY(!first.isEmpty());
    // The count is compared with itself, not with a fixed number, because earlier tests in the
    // same run may already have loaded engines.
    const int loads = textRecognitionEngineLoads();
    QVERIFY(loads > 0);
    QCOMPARE(recognise(page), first);
    QCOMPARE(textRecognitionEngineLoads(), loads);
}

void TestTextRecognition::failureIsNotEmptyResult()
{
    // Starts with old text to show that a failed call clears it. The error tells failure from a
    // page without text: the null image gives false and a message, the white one true with both
    // strings empty, including the message left by the first call.
    QString text = QStringLiteral("stale");
    QString error;
    QVERIFY(!kvMacRecognizeText(QImage(), &text, &error));
    QVERIFY(text.isEmpty());
    QCOMPARE(error, QStringLiteral("empty image"));

    QImage blank(300, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QVERIFY(kvMacRecognizeText(blank, &text, &error));
    QVERIFY(text.isEmpty());
    QVERIFY(error.isEmpty());
}

void TestTextRecognition::tinyImagesHaveNoText_data()
{
    QTest::addColumn<QImage>("image");
    const auto filled = [](QSize size, QColor colour) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    };
    QImage checker = filled(QSize(2, 2), Qt::white);
    checker.setPixelColor(0, 0, Qt::black);
    checker.setPixelColor(1, 1, Qt::black);
    QImage dot = filled(QSize(3, 3), Qt::white);
    dot.setPixelColor(1, 1, Qt::black);
    QTest::newRow("1x1 white") << filled(QSize(1, 1), Qt::white);
    QTest::newRow("1x1 black") << filled(QSize(1, 1), Qt::black);
    QTest::newRow("2x2 checker") << checker;
    QTest::newRow("3x3 dot") << dot;
    QTest::newRow("one row") << filled(QSize(800, 1), QColor(0x33, 0x33, 0x33));
    QTest::newRow("one column") << filled(QSize(1, 800), QColor(0x33, 0x33, 0x33));
}

void TestTextRecognition::tinyImagesHaveNoText()
{
    QFETCH(QImage, image);
    QString text = QStringLiteral("stale");
    QString error = QStringLiteral("stale");
    // Having no text is a success here. Both strings start as "stale", so an early return that
    // leaves them untouched would fail the test.
    QVERIFY2(kvMacRecognizeText(image, &text, &error), qPrintable(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(text, QString());
}

void TestTextRecognition::cancelEndsWorker()
{
    QList<QPair<int, TextLine>> lines;
    // Thirty-five lines keep the worker busy: the page must take longer than the 300 ms waited
    // below, or the check that it has not finished fails.
    for (int y = 10; y < 1050; y += 30)
        lines.append({y, {QStringLiteral("Recognition keeps running until it is told to stop, line %1").arg(y), 20}});
    const QImage page = renderLines(QSize(1920, 1080), lines);
    // Loads the engines first, so the bounded wait below covers recognition only.
    QVERIFY(kvMacRecognizeText(page, nullptr, nullptr));

    bool finished = false;
    QString error;
    // The callback writes to locals by reference, so the test has to see finished set before it
    // returns.
    const OcrCancelToken cancel = kvMacRecognizeTextAsync(page, [&](QString const&, QString const& e) {
        finished = true;
        error = e;
    });
    QTest::qWait(300);
    QVERIFY(!finished);
    // Setting the flag only asks the worker to stop. The callback still has to come, within a
    // second and with "cancelled" as its error, so a caller learns of the end the same way as
    // otherwise.
    cancel->store(true);
    QTRY_VERIFY_WITH_TIMEOUT(finished, 1000);
    QCOMPARE(error, QStringLiteral("cancelled"));
}

QTEST_MAIN(TestTextRecognition)
#include "tst_text_recognition.moc"
