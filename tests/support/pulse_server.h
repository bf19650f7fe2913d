#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

// A private PulseAudio whose default input carries a 440 Hz tone in real time, started and stopped with this
// object. start() points this process's audio at it: call it before Qt Multimedia is first used.
class PrivatePulseServer {
public:
    PrivatePulseServer() = default;
    ~PrivatePulseServer();

    bool start();
    // A fresh server takes a second or two before its first audio flows: waits until a recording
    // stream receives some (needs a QCoreApplication).
    bool waitUntilAudioFlows(int timeoutMs = 10000);
    bool isRunning() const { return running; }

private:
    void writeTone(QString const& fifo);

    QTemporaryDir dir;
    std::thread writer;
    std::atomic<bool> stopping {false};
    QProcess process;
    bool running = false;
};
