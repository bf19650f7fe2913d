// Text recognition of a dense 1920x1080 page of 20 px English and Chinese text: wall time and
// character error rate of the program's recogniser beside the tesseract command line, on the
// same rendered image in the same run.
#include "platform/text_recognition.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

struct Page {
    QImage image;
    QString truth;
};

const QStringList kEnglish = {
    "capture", "window", "region", "history", "shortcut", "settings", "screen", "record", "annotate", "arrow",
    "marker", "highlight", "clipboard", "export", "preview", "toolbar", "opacity", "recognise", "selection",
    "editor", "stitch", "scroll", "format", "audio", "video", "image", "pinned", "text", "language", "update",
    "the", "and", "with", "from", "into", "over", "every", "while", "before", "after", "quickly", "saved"};
const QStringList kChinese = {
    "截图", "窗口", "区域", "历史记录", "快捷键", "设置", "屏幕", "录像", "标注", "箭头", "文字识别", "剪贴板",
    "导出", "预览", "工具条", "不透明度", "选择", "编辑器", "滚动", "格式", "音频", "视频", "图片", "贴图",
    "语言", "更新", "保存", "复制", "关闭", "本地", "处理", "完成", "开始", "正在", "没有", "检测到"};

// Fills each line to the page width with words from the pool; English and Chinese lines alternate.
Page renderPage()
{
    Page page;
    page.image = QImage(1920, 1080, QImage::Format_RGB32);
    page.image.fill(Qt::white);
    QPainter painter(&page.image);
    painter.setPen(QColor(0x1f, 0x29, 0x37));
    QFont english(QStringLiteral("DejaVu Sans"));
    english.setPixelSize(20);
    QFont chinese(QStringLiteral("WenQuanYi Micro Hei"));
    chinese.setPixelSize(20);
    std::mt19937 random(7);
    QStringList lines;
    const int lineHeight = 30;
    for (int y = 12, index = 0; y + lineHeight <= page.image.height(); y += lineHeight, ++index) {
        const bool latin = index % 2 == 0;
        const QStringList& pool = latin ? kEnglish : kChinese;
        painter.setFont(latin ? english : chinese);
        const QFontMetrics metrics(painter.font());
        QString line;
        for (;;) {
            const QString word = pool.at(int(random() % pool.size()));
            const QString candidate = line.isEmpty() ? word : line + (latin ? QStringLiteral(" ") : QString()) + word;
            if (metrics.horizontalAdvance(candidate) > page.image.width() - 40)
                break;
            line = candidate;
        }
        painter.drawText(20, y + metrics.ascent(), line);
        lines.append(line);
    }
    page.truth = lines.join(QLatin1Char('\n'));
    return page;
}

QString withoutSpaces(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

// Levenshtein distance over the characters, white space ignored, divided by the truth's length.
double characterErrorRate(QString const& recognised, QString const& truth)
{
    const QString a = withoutSpaces(recognised);
    const QString b = withoutSpaces(truth);
    std::vector<int> previous(b.size() + 1);
    std::vector<int> current(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int substitution = previous[j - 1] + (a.at(i - 1) == b.at(j - 1) ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return b.isEmpty() ? 0.0 : double(previous[b.size()]) / double(b.size());
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Page& page()
{
    static Page rendered = renderPage();
    return rendered;
}

void BM_KaveloRecognizer(benchmark::State& state)
{
    QString text;
    QString error;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        if (!kvMacRecognizeText(page().image, &text, &error))
            state.SkipWithError(error.toUtf8().constData());
    }
    state.counters["cer"] = characterErrorRate(text, page().truth);
    state.counters["cpu_per_run_s"] = (cpuSeconds(RUSAGE_SELF) - cpuBefore) / double(state.iterations());
}

void BM_TesseractCommandLine(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("page.png"));
    page().image.save(path);
    QString text;
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        QProcess process;
        // The command line as a user runs it: OpenMP left at its default.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("OMP_THREAD_LIMIT"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("tesseract"),
                      {path, QStringLiteral("stdout"), QStringLiteral("-l"), QStringLiteral("chi_sim+chi_tra+eng")});
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            state.SkipWithError("tesseract command line failed");
        text = QString::fromUtf8(process.readAllStandardOutput());
    }
    state.counters["cer"] = characterErrorRate(text, page().truth);
    state.counters["cpu_per_run_s"] = (cpuSeconds(RUSAGE_CHILDREN) - cpuBefore) / double(state.iterations());
}

BENCHMARK(BM_KaveloRecognizer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_TesseractCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR"))
        qputenv("QT_QPA_FONTDIR", "/usr/share/fonts/truetype");
    QGuiApplication app(argc, argv);
    // The first run also loads the language data into every engine of the pool.
    QElapsedTimer cold;
    cold.start();
    QString text;
    QString error;
    const bool ok = kvMacRecognizeText(page().image, &text, &error);
    std::printf("first (cold) recognition: %lld ms, %s, cer %.4f, %lld characters of truth\n",
                static_cast<long long>(cold.elapsed()), ok ? "ok" : qPrintable(error),
                characterErrorRate(text, page().truth), static_cast<long long>(withoutSpaces(page().truth).size()));
    if (qEnvironmentVariableIsSet("KAVELO_BENCH_DUMP"))
        std::printf("%s\n", qPrintable(text));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
