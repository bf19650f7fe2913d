// The recording module's entry: the functions the application reaches the recording through.
#include "app/recording_module.h"
#include "record/recording_format.h"
#include "record/recording_preview_window.h"
#include "record/screen_recording_window.h"

namespace {

// Empty when no format is available, since currentRecordingFormat then returns an empty record.
QString currentFormatExtension()
{
    return currentRecordingFormat().extension;
}

QWidget* openRecordingWindow(QScreen* screen, QRect const& region, QString const& path, RecordingFinished onFinished)
{
    // No parent is passed and no pointer is kept here, so this function does not manage the
    // window's lifetime.
    return new ScreenRecordingWindow(screen, region, path, std::move(onFinished));
}

QWidget* openPreviewWindow(QString const& path, std::function<void()> onRerecord,
                           std::function<void(QString const&)> onSavedAs, QWidget* parent)
{
    return new RecordingPreviewWindow(path, std::move(onRerecord), std::move(onSavedAs), parent);
}

bool isRecordingWindow(QWidget* window)
{
    return dynamic_cast<ScreenRecordingWindow*>(window) != nullptr;
}

void stopForQuit(QWidget* window)
{
    // Null and other kinds of window are left alone. The argument is true when the window is not
    // recording at this moment.
    if (auto* recording = dynamic_cast<ScreenRecordingWindow*>(window))
        recording->stopRecording(!recording->isRecording());
}

}

extern "C" Q_DECL_EXPORT RecordingModuleInterface const* kavelo_record_module()
{
    // Filled by position, so the order must follow the fields of RecordingModuleInterface. Static,
    // so the returned pointer stays valid after the call.
    static const RecordingModuleInterface functions {currentFormatExtension, openRecordingWindow, openPreviewWindow,
                                                     isRecordingWindow, stopForQuit};
    return &functions;
}

extern "C" Q_DECL_EXPORT const char* kavelo_record_module_identity()
{
    // The size of the function table is part of the text, so a table that grows changes the
    // identity even under the same prefix.
    static const QByteArray identity = KAVELO_RECORDING_MODULE_IDENTITY + QByteArray::number(qulonglong(sizeof(RecordingModuleInterface)));
    return identity.constData();
}
