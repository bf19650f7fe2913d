#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

// A private PulseAudio whose inputs carry a 440 Hz tone in real time, started and stopped with this
// object. start() points this process's audio at it: call it before Qt Multimedia is first used.
//
// Inputs, by id: "microphone" (the default) delivers as a real microphone does, in ~10 ms pieces;
// "tone" (module-sine-source) and "speakers.monitor" (a sine playing into a null sink, the usual
// way to record desktop sound) deliver in blocks of about two seconds through Qt.
//
// The microphone's tone marks its own clock: the first 20 ms of every second of it (counted from
// toneStartNanos()) play at a third of the level, so a recording shows where each second fell.
class PrivatePulseServer {
public:
    static constexpr char kMicrophone[] = "microphone";
    static constexpr char kBlockSource[] = "tone";
    static constexpr char kSinkMonitor[] = "speakers.monitor";

    PrivatePulseServer() = default;
    ~PrivatePulseServer();

    bool start();
    // Kills the server abruptly (SIGKILL to its pid), as a crash or a restart looks to its clients.
    void kill();
    // A fresh server takes a second or two before its first audio flows: waits until a recording
    // stream receives some (needs a QCoreApplication).
    bool waitUntilAudioFlows(int timeoutMs = 10000);
    bool isRunning() const { return running; }
    // Stops the server for `ms` (SIGSTOP, then SIGCONT), as a starved server on a loaded machine
    // stands still: the input's audio comes late, in a burst. Blocks the calling thread meanwhile.
    void stall(int ms);
    // When the microphone's first sample was due, in std::chrono::steady_clock nanoseconds (0 before).
    qint64 toneStartNanos() const { return toneStart; }

private:
    void writeTone(QString const& fifo);

    QTemporaryDir dir;
    std::thread writer;
    std::atomic<bool> stopping {false};
    std::atomic<qint64> toneStart {0};
    QProcess process;
    bool running = false;
};
