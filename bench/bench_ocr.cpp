// Text recognition of a dense 1920x1080 page of 20 px English and Chinese lines: the program's
// recogniser beside `tesseract page.png - -l eng+chi_sim` on one OpenMP thread, on the same PNG in
// the same run. Each side runs in its own child process so that CPU time and peak memory are the
// child's own (wait4); the recogniser's child reads the page twice to show the second, warm run.
// KAVELO_BENCH_BUSY_LOOPS=8 runs eight busy loops beside both sides; KAVELO_BENCH_ROUNDS sets how
// many rounds of both sides run (3).
#include "bench/median.h"
#include "bench/process_status.h"
#include "platform/ocr_tile_reader.h"
#include "platform/text_recognition.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern char** environ;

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

// Fills each line to the page width with words from the pool; English and Chinese lines alternate,
// 38 lines at a 28 px pitch.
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
    const int lineHeight = 28;
    for (int y = 8, index = 0; y + lineHeight <= page.image.height(); y += lineHeight, ++index) {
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

bool isCjk(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF);
}

// The characters of one script, white space dropped: CJK ones, or all the others.
QString scriptCharacters(QString const& text, bool cjk)
{
    QString out;
    for (QChar c : text) {
        if (!c.isSpace() && isCjk(c) == cjk)
            out.append(c);
    }
    return out;
}

// Levenshtein distance divided by the truth's length.
double errorRate(QString const& a, QString const& b)
{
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

double characterErrorRate(QString const& recognised, QString const& truth, bool cjk)
{
    return errorRate(scriptCharacters(recognised, cjk), scriptCharacters(truth, cjk));
}

double cpuSeconds(rusage const& usage)
{
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ChildRun {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double peakMegabytes = 0;
};

// Runs a program with its standard output in a file and waits for exactly that child.
ChildRun runChild(std::vector<std::string> const& arguments, std::vector<std::string> const& environment,
                  QString const& outputPath)
{
    std::vector<char*> argv;
    for (std::string const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string const& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, QFile::encodeName(outputPath).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ChildRun run;
    QElapsedTimer wall;
    wall.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cpuSeconds = cpuSeconds(usage);
    run.peakMegabytes = double(usage.ru_maxrss) / 1024.0;
    return run;
}

// This environment without OpenMP settings, plus the given entries.
std::vector<std::string> environmentWith(std::vector<std::string> extra)
{
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "OMP_", 4) != 0)
            extra.emplace_back(*entry);
    }
    return extra;
}

struct Fixture {
    Page page;
    QTemporaryDir dir;
    QString pngPath;
    std::string self;
};

Fixture* fixture = nullptr;

struct Side {
    ChildRun process;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    double secondWallSeconds = 0;
    double secondCpuSeconds = 0;
    // The recogniser's child: its peak by the end of the first run, what it holds after it, and
    // after the second once the engines kept for a next run are released (as after their idle time).
    double firstPeakMegabytes = 0;
    double afterFirstMegabytes = 0;
    double releasedMegabytes = 0;
    double cerEnglish = 0;
    double cerChinese = 0;
};

// One recogniser run and one command-line run back to back, with the load average before them.
struct Round {
    Side ours;
    Side commandLine;
    double load = 0;
};
std::vector<Round> rounds;

void readText(Side& side, QString const& text)
{
    side.cerEnglish = characterErrorRate(text, fixture->page.truth, false);
    side.cerChinese = characterErrorRate(text, fixture->page.truth, true);
}

// The recogniser in a child of this program (see recogniseInChild): the first run loads the
// engines, the second reuses them.
bool runRecogniser(Side& side)
{
    const QString output = fixture->dir.filePath(QStringLiteral("kavelo.txt"));
    side.process = runChild({fixture->self, "--recognise", fixture->pngPath.toStdString()}, environmentWith({}), output);
    if (!side.process.ok)
        return false;
    QFile file(output);
    file.open(QIODevice::ReadOnly);
    const QString all = QString::fromUtf8(file.readAll());
    const qsizetype header = all.indexOf(QLatin1Char('\n'));
    std::sscanf(all.left(header).toLatin1().constData(), "%lf %lf %lf %lf %lf %lf %lf", &side.wallSeconds,
                &side.cpuSeconds, &side.secondWallSeconds, &side.secondCpuSeconds, &side.firstPeakMegabytes,
                &side.afterFirstMegabytes, &side.releasedMegabytes);
    readText(side, all.mid(header + 1));
    return true;
}

bool runCommandLine(Side& side)
{
    const QString output = fixture->dir.filePath(QStringLiteral("tesseract.txt"));
    side.process = runChild({"tesseract", fixture->pngPath.toStdString(), "-", "-l", "eng+chi_sim"},
                            environmentWith({"OMP_THREAD_LIMIT=1"}), output);
    if (!side.process.ok)
        return false;
    side.wallSeconds = side.process.wallSeconds;
    side.cpuSeconds = side.process.cpuSeconds;
    QFile file(output);
    file.open(QIODevice::ReadOnly);
    readText(side, QString::fromUtf8(file.readAll()));
    return true;
}

// Median over the rounds of a figure of one round.
template<typename Figure>
double medianOf(Figure figure)
{
    std::vector<double> values;
    for (Round const& round : rounds)
        values.push_back(figure(round));
    return bench::median(values);
}

// On a shared machine the load drifts within seconds: each round runs both sides back to back,
// taking turns at going first, and the ratios are taken within a round (KAVELO_BENCH_ROUNDS, 3 by
// default).
void BM_SideBySide(benchmark::State& state)
{
    const int wanted = qEnvironmentVariableIntValue("KAVELO_BENCH_ROUNDS");
    const int count = wanted > 0 ? wanted : 3;
    for (auto _ : state) {
        rounds.clear();
        for (int i = 0; i < count; ++i) {
            Round round;
            double load[1] = {};
            getloadavg(load, 1);
            round.load = load[0];
            const bool oursFirst = i % 2 == 1;
            const bool ok = oursFirst ? runRecogniser(round.ours) && runCommandLine(round.commandLine)
                                      : runCommandLine(round.commandLine) && runRecogniser(round.ours);
            if (!ok) {
                state.SkipWithError(round.ours.process.ok ? "the tesseract command line failed" : "the recogniser failed");
                rounds.clear();
                return;
            }
            rounds.push_back(round);
        }
        state.SetIterationTime(medianOf([](Round const& r) { return r.ours.wallSeconds; }));
    }
    state.counters["cpu_ratio"] = medianOf([](Round const& r) { return r.ours.cpuSeconds / r.commandLine.cpuSeconds; });
    state.counters["peak_ratio"] = medianOf(
        [](Round const& r) { return r.ours.process.peakMegabytes / r.commandLine.process.peakMegabytes; });
    state.counters["wall_ratio"] = medianOf([](Round const& r) { return r.ours.wallSeconds / r.commandLine.wallSeconds; });
    state.counters["cer_en_pct"] = 100 * medianOf([](Round const& r) { return r.ours.cerEnglish; });
    state.counters["cer_zh_pct"] = 100 * medianOf([](Round const& r) { return r.ours.cerChinese; });
    state.counters["load"] = medianOf([](Round const& r) { return r.load; });
}

BENCHMARK(BM_SideBySide)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The child's side: two recognitions of the PNG, then a line of "wall cpu" pairs, the peak and the
// resident memory after the first, the resident memory once the engines are released, and the text.
int recogniseInChild(QString const& path)
{
    const QImage image(path);
    double figures[4] = {};
    double firstPeak = 0;
    double afterFirst = 0;
    QString text;
    for (int run = 0; run < 2; ++run) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        QElapsedTimer wall;
        wall.start();
        QString error;
        if (!kvMacRecognizeText(image, &text, &error)) {
            std::fprintf(stderr, "recognition failed: %s\n", qPrintable(error));
            return 1;
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        figures[2 * run] = double(wall.nsecsElapsed()) / 1e9;
        figures[2 * run + 1] = cpuSeconds(after) - cpuSeconds(before);
        if (run == 0) {
            firstPeak = bench::statusMiB("VmHWM");
            afterFirst = bench::statusMiB("VmRSS");
        }
    }
    // The module the recogniser loaded lies beside this program.
    const QByteArray module = QFile::encodeName(
        QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kOcrModuleFile)));
    void* handle = dlopen(module.constData(), RTLD_NOW | RTLD_NOLOAD);
    if (auto release = handle ? reinterpret_cast<OcrReleaseEngines>(dlsym(handle, kOcrReleaseEnginesSymbol)) : nullptr)
        release();
    std::printf("%.3f %.3f %.3f %.3f %.1f %.1f %.1f\n%s\n", figures[0], figures[1], figures[2], figures[3], firstPeak,
                afterFirst, bench::statusMiB("VmRSS"), text.toUtf8().constData());
    return 0;
}

// Busy loops as separate processes, ended by their ids.
std::vector<pid_t> startBusyLoops(int count)
{
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        pid_t pid = 0;
        char const* argv[] = {"/bin/sh", "-c", "while :; do :; done", nullptr};
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0)
            pids.push_back(pid);
    }
    return pids;
}

void stopBusyLoops(std::vector<pid_t> const& pids)
{
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

void printAgainstGoals(int busyLoops)
{
    if (rounds.empty())
        return;
    std::printf("\nrecogniser against the one-thread command line, %d busy loops:\n", busyLoops);
    std::printf("round  load   cpu s (ratio)         peak MB (ratio)     wall s (ratio)        cer en %%      cer zh %%      2nd run wall/cpu s"
                "   1st run peak/after MB   released MB\n");
    for (size_t i = 0; i < rounds.size(); ++i) {
        Side const& ours = rounds[i].ours;
        Side const& cli = rounds[i].commandLine;
        std::printf("%5zu %5.1f   %5.2f/%5.2f (%.2fx)   %4.0f/%4.0f (%.2fx)   %5.2f/%5.2f (%.2fx)   %5.2f/%5.2f   %5.2f/%5.2f   %.2f/%.2f"
                    "            %4.0f/%4.0f        %4.0f\n",
                    i + 1, rounds[i].load, ours.cpuSeconds, cli.cpuSeconds, ours.cpuSeconds / cli.cpuSeconds,
                    ours.process.peakMegabytes, cli.process.peakMegabytes,
                    ours.process.peakMegabytes / cli.process.peakMegabytes, ours.wallSeconds, cli.wallSeconds,
                    ours.wallSeconds / cli.wallSeconds, 100 * ours.cerEnglish, 100 * cli.cerEnglish,
                    100 * ours.cerChinese, 100 * cli.cerChinese, ours.secondWallSeconds, ours.secondCpuSeconds,
                    ours.firstPeakMegabytes, ours.afterFirstMegabytes, ours.releasedMegabytes);
    }
    std::printf("medians: cpu %.2fx (goal <= 1.3x), peak rss %.2fx (goal <= 3x), wall %.2fx (goal %s),\n",
                medianOf([](Round const& r) { return r.ours.cpuSeconds / r.commandLine.cpuSeconds; }),
                medianOf([](Round const& r) { return r.ours.process.peakMegabytes / r.commandLine.process.peakMegabytes; }),
                medianOf([](Round const& r) { return r.ours.wallSeconds / r.commandLine.wallSeconds; }),
                busyLoops > 0 ? "<= 1x when busy" : "<= 0.5x idle");
    std::printf("         cer en %.2f %% vs %.2f %%, zh %.2f %% vs %.2f %% (goal no worse), second run %.2fx the first's wall "
                "(goal <= 1x)\n",
                100 * medianOf([](Round const& r) { return r.ours.cerEnglish; }),
                100 * medianOf([](Round const& r) { return r.commandLine.cerEnglish; }),
                100 * medianOf([](Round const& r) { return r.ours.cerChinese; }),
                100 * medianOf([](Round const& r) { return r.commandLine.cerChinese; }),
                medianOf([](Round const& r) { return r.ours.secondWallSeconds / r.ours.wallSeconds; }));
}

}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR"))
        qputenv("QT_QPA_FONTDIR", "/usr/share/fonts/truetype");
    QGuiApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--recognise") == 0)
        return recogniseInChild(QString::fromLocal8Bit(argv[2]));

    Fixture shared;
    fixture = &shared;
    shared.page = renderPage();
    shared.pngPath = shared.dir.filePath(QStringLiteral("page.png"));
    shared.page.image.save(shared.pngPath);
    shared.self = QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
    if (qEnvironmentVariableIsSet("KAVELO_BENCH_DUMP_PAGE"))
        shared.page.image.save(qEnvironmentVariable("KAVELO_BENCH_DUMP_PAGE"));

    const int busyLoops = qEnvironmentVariableIntValue("KAVELO_BENCH_BUSY_LOOPS");
    const std::vector<pid_t> busy = startBusyLoops(busyLoops);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stopBusyLoops(busy);
    printAgainstGoals(busyLoops);
    return 0;
}
