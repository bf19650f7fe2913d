#pragma once

#include <QRect>
#include <QString>

#include <functional>

class QScreen;
class QWidget;

// The boundary to the recording module (libkavelo_record.so, next to the program), which holds the
// recording window, the preview and everything that needs Qt Multimedia, FFmpeg or PulseAudio. It is
// loaded on the first recording, so none of that is loaded at start.

using RecordingFinished = std::function<void(bool ok, QString const& path, QString const& message, QRect const& region)>;

struct RecordingModuleInterface {
    // The file suffix of the format the settings choose; empty when no format can be written here.
    // The first call probes the formats.
    QString (*currentFormatExtension)();
    // Opens the recording window on a region; the window deletes itself when it closes.
    QWidget* (*openRecordingWindow)(QScreen* screen, QRect const& region, QString const& path, RecordingFinished onFinished);
    // Opens the preview of a finished recording; the window deletes itself when it closes.
    QWidget* (*openPreviewWindow)(QString const& path, std::function<void()> onRerecord,
                                  std::function<void(QString const&)> onSavedAs, QWidget* parent);
    bool (*isRecordingWindow)(QWidget* window);
    // Stops a recording window for quitting: a run that has not started is discarded.
    void (*stopForQuit)(QWidget* window);
};

inline constexpr char kRecordingModuleFile[] = "libkavelo_record.so";
inline constexpr char kRecordingModuleSymbol[] = "kavelo_record_module";
inline constexpr char kRecordingModuleIdentitySymbol[] = "kavelo_record_module_identity";

// What the program and its module must share: the program's version and the layout of the
// interface (raise the layout whenever RecordingModuleInterface, or what its functions take,
// changes). Each side spells it from its own sources, and adds the interface's size; a module
// from another build is refused at load, since its functions may not take what the program passes.
#define KAVELO_RECORDING_MODULE_LAYOUT "1"
#define KAVELO_RECORDING_MODULE_IDENTITY KAVELO_VERSION "/" KAVELO_RECORDING_MODULE_LAYOUT "/"

namespace RecordingModule {

// The program's identity (see above), and why a module reporting `moduleIdentity` (null: it
// reports none) cannot be used; empty when it can.
QString identity();
QString identityMismatch(const char* moduleIdentity);

// The module's functions, loading it on the first call; null, with `error` set to the reason, when
// it cannot be loaded.
RecordingModuleInterface const* load(QString* error);

// The module's functions when it is loaded, else null: no recording window can exist before.
RecordingModuleInterface const* loaded();

}
