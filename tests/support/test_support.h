#pragma once

#include "support/binary_fields.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QWidget>

// Loopback address for every service request a test may cause: nothing leaves the machine.
inline constexpr char kTestApiBase[] = "http://127.0.0.1:9/api/v1";

// Sets the interface language for KaveloI18n::tr (the test machine's locale resolves "system" to "C").
void setTestLanguage(QString const& language);

// The text of the visible toast, or an empty text when none is shown.
QString visibleToastText();

// A PNG whose header declares `size` but holds the pixels of a 1 × 1 image: what a hostile
// program can offer in a few bytes.
QByteArray pngDeclaring(QSize size);

// The process's peak resident memory in kB (file pages mapped in count too), measured from the
// last resetPeakMemory(); -1 when the kernel does not say.
qint64 peakMemoryKb();
void resetPeakMemory();

// The helper program (a sound server, a window manager...) is killed when this test process ends,
// however it ends: a crashed test must not leave it holding the test's output open.
void endWithThisProcess(QProcess& helper);

// The AddressSanitizer runtime loaded in this process (a sanitizer build), or empty.
QByteArray addressSanitizerRuntime();

// Deletes every top-level widget; safe when deleting one takes others with it.
void deleteTopLevelWidgets();

// Points every settings object of the test at DIR/kavelo/kavelo.ini, as --data-dir DIR does.
void useSettingsDirectory(QString const& directory);

// While it lives, writes past `bytes` in a file fail with EFBIG, as on a full disk (CI can't fill a
// real one); SIGXFSZ is ignored so that the write reports the error instead of ending the test.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(FileSizeLimit const&) = delete;
    FileSizeLimit& operator=(FileSizeLimit const&) = delete;
    bool isActive() const { return active; }
    // Ends the limit before the object goes.
    void lift();

private:
    unsigned long long previous = 0;
    bool active = false;
};

// A small file system mounted on `folder` and filled to the last byte while the object lives: a real
// full disk, where even the first write of a new file fails. Needs root (CI runs as root); else
// reason() says why there is none.
class FullFileSystem {
public:
    explicit FullFileSystem(QString folder);
    ~FullFileSystem();
    FullFileSystem(FullFileSystem const&) = delete;
    FullFileSystem& operator=(FullFileSystem const&) = delete;
    bool isFull() const { return reason.isEmpty(); }
    QString whyNot() const { return reason; }

private:
    QString folder;
    QString reason;
    bool mounted = false;
};

// The first child widget of one class; for classes without a meta-object of their own (the canvas,
// the colour picker), where findChild would match any widget.
template<class T>
T* childOf(QWidget* parent)
{
    for (QWidget* child : parent->findChildren<QWidget*>()) {
        if (auto* match = dynamic_cast<T*>(child))
            return match;
    }
    return nullptr;
}

// Every top-level widget of one window class, in Qt's order.
template<typename Window>
QList<Window*> topLevelWindowsOf()
{
    QList<Window*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = dynamic_cast<Window*>(widget))
            windows.append(window);
    }
    return windows;
}

// Where a 64-bit shared object's loaded segments end in its file, so a test can cut it inside what
// the loader maps; 0 when the bytes are no such object.
qint64 loadedSegmentsEnd(QByteArray const& sharedObject);
