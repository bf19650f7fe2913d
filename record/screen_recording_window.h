#pragma once

#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <functional>

// The window of one recording: covers its screen, frames the region, carries the control panel
// and the annotation bar, and runs the capture-and-encode pipeline. It shows itself, calls the
// finish callback exactly once at the end of the run, then closes and deletes itself.
class ScreenRecordingWindow : public QWidget {
public:
    using FinishCallback = std::function<void(bool ok, QString const& path, QString const& message, QRect const& region)>;

    ScreenRecordingWindow(QScreen* screen, QRect region, QString outputPath, FinishCallback onFinished);
    ~ScreenRecordingWindow() override;

    // True from the first encoded frame on, also while paused and while stopping.
    bool isRecording() const;
    void startRecording();
    // Ends the run; a discard deletes the file. Quit actions pass discard = !isRecording().
    void stopRecording(bool discard);
    void togglePause();
};
