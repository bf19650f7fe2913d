/*
 * Runs a PulseAudio process in a temporary folder and feeds its microphone from a thread of this
 * process. start() writes the server's script, launches the thread and the server, waits for the
 * socket and then points this process's environment at it. The thread writes a tone into a named
 * pipe at the pace of the steady clock until the destructor sets `stopping`. kill() and stall()
 * act on the server alone, so the thread keeps its clock meanwhile.
 */
#include "support/pulse_server.h"

#include "support/test_support.h"

#include <QAudioSource>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMediaDevices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

// `stopping` has to be set before the join, as the writer loops until it sees it. The server gets
// 3 s to end by itself before it is killed. `dir` is declared first and so destroyed last, after
// the server and the writer are done with its files.
PrivatePulseServer::~PrivatePulseServer()
{
    stopping = true;
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(1000);
    }
    if (writer.joinable())
        writer.join();
}

void PrivatePulseServer::writeTone(QString const& fifo)
{
    // The server makes the pipe when it loads the source. O_RDWR never waits for a reader.
    int fd = -1;
    // 500 tries 10 ms apart cover the 5 s that start() allows the server.
    for (int attempt = 0; attempt < 500 && fd < 0 && !stopping; ++attempt) {
        // Reading too, this descriptor keeps the pipe open at both ends, so a write after the
        // server's death raises no SIGPIPE.
        fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0)
        return;
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    // 480 samples are 10 ms at 48000 Hz, or 960 bytes.
    constexpr int kChunk = 480;
    // While nobody records, the source leaves the pipe unread, and 64 KB of it (0.7 s) would come
    // out as a burst of old audio. A capture device keeps about half a second (its hardware
    // buffer): chunks beyond that are dropped, as they would be by the device. A loaded server
    // catches up within it.
    constexpr int kMostQueuedBytes = 48000 / 2 * 2;
    qint64 written = 0;
    const auto start = std::chrono::steady_clock::now();
    // Stays 0 if the pipe never opened.
    toneStart = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    while (!stopping) {
        // Write what the clock owes, 10 ms at a time.
        while (written * 1000000 / 48000
               <= std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count()) {
            qint16 chunk[kChunk];
            for (int i = 0; i < kChunk; ++i) {
                // Counted from the tone's start, not the chunk's, so the sine runs on unbroken
                // across chunks. Sample 48500 is 500 into its second and quiet; 49000 is 1000 into
                // it and loud.
                const qint64 sample = written + i;
                const double level = sample % 48000 < 960 ? 4000 : 12000;
                chunk[i] = qint16(level * std::sin(2 * M_PI * 440 * double(sample) / 48000));
            }
            int queued = 0;
            ::ioctl(fd, FIONREAD, &queued);
            // A full pipe (EAGAIN) drops the chunk like the limit does; any other error ends the
            // tone.
            if (queued <= kMostQueuedBytes && ::write(fd, chunk, sizeof chunk) < 0 && errno != EAGAIN)
                break;
            // Dropped chunks count too, or all later audio would lag behind the clock.
            written += kChunk;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
}

// False when there is no pulseaudio, no temporary folder, no script or no socket within 5 s; this
// process's environment is then unchanged.
bool PrivatePulseServer::start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty() || !dir.isValid())
        return false;
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString runtime = dir.filePath(QStringLiteral("rt"));
    const QString pulse = dir.filePath(QStringLiteral("rt/pulse"));
    QDir().mkpath(home);
    QDir().mkpath(pulse);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), pulse);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    endWithThisProcess(process);
    // A pipe fed 10 ms at a time delivers as a real microphone does; module-sine-source and a
    // sink's monitor hand their audio out in blocks.
    const QString fifo = dir.filePath(QStringLiteral("microphone.fifo"));
    const QString script = dir.filePath(QStringLiteral("default.pa"));
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The socket comes last: once it exists, the input is there too.
    file.write("load-module module-null-sink sink_name=speakers\n"
               "load-module module-sine sink=speakers frequency=440\n"
               "load-module module-sine-source source_name=tone frequency=440\n"
               "load-module module-pipe-source source_name=microphone format=s16le rate=48000 channels=1 file="
               + QFile::encodeName(fifo) + "\n"
               "set-default-source microphone\n"
               "load-module module-native-protocol-unix\n");
    // Closing flushes the script before the server reads it.
    file.close();
    writer = std::thread([this, fifo] { writeTone(fifo); });
    // -n skips the default script so that only ours is loaded, and the idle time of -1 keeps the
    // server up without clients.
    process.start(program, {QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--system=false"), QStringLiteral("-n"),
                            QStringLiteral("-F"), script, QStringLiteral("--log-level=error")});
    const QString socket = QDir(pulse).filePath(QStringLiteral("native"));
    QDeadlineTimer deadline(5000);
    while (!QFileInfo::exists(socket) && !deadline.hasExpired() && process.state() != QProcess::NotRunning)
        QThread::msleep(20);
    // The loop can also end without a socket, so look again.
    running = QFileInfo::exists(socket);
    if (!running)
        return false;
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("PULSE_RUNTIME_PATH", pulse.toLocal8Bit());
    qputenv("PULSE_SERVER", QByteArray("unix:") + socket.toLocal8Bit());
    return true;
}

void PrivatePulseServer::kill()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
    }
    running = false;
}

// The tone thread goes on writing: 200 ms leave 19200 bytes in the pipe for the burst, and beyond
// about half a second chunks are dropped.
void PrivatePulseServer::stall(int ms)
{
    const qint64 pid = process.processId();
    if (pid <= 0)
        return;
    ::kill(pid_t(pid), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ::kill(pid_t(pid), SIGCONT);
}

bool PrivatePulseServer::waitUntilAudioFlows(int timeoutMs)
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    QAudioSource source(QMediaDevices::defaultAudioInput(), format);
    // 10 ms of audio: 480 frames of 4 bytes.
    source.setBufferSize(1920);
    QIODevice* device = source.start();
    if (!device)
        return false;
    qint64 received = 0;
    QDeadlineTimer deadline(timeoutMs);
    // 4800 frames of 4 bytes, 100 ms of audio, count as flowing.
    while (received < 4800 * 4 && !deadline.hasExpired()) {
        // Qt may deliver audio through the event loop, which nothing else runs during this wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
        received += device->readAll().size();
    }
    source.stop();
    return received >= 4800 * 4;
}
