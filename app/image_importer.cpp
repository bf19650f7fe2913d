#include "app/image_importer.h"

#include "app/icon_container_check.h"
#include "app/kavelo_i18n.h"
#include "platform/foreign_clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeySequence>
#include <QMimeData>
#include <QRegularExpression>
#include <QPixmap>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

// How GNOME's and Xfce's file managers put copied files on the clipboard: "copy" or "cut", then one URL a line.
constexpr char gnomeCopiedFiles[] = "x-special/gnome-copied-files";

// A file still being read after this long is slow or stuck (a network share that stopped
// answering): the user is told, and the files after it go ahead.
constexpr int slowLoadMs = 2000;
// At the end, how long a file still being read is waited for before it is left behind.
constexpr int abandonLoadsAfterMs = 2000;
// How long the clipboard's owner may stay silent: Qt's own clipboard time-out.
constexpr int clipboardOwnerSilenceMs = 5000;
// More than the largest accepted image takes as an uncompressed 32-bit bitmap is no image we open.
constexpr qint64 maxClipboardImageBytes = maxImportPixels * 4 + 1024 * 1024;
// A list of copied files is text.
constexpr qint64 maxClipboardFileListBytes = 16 * 1024 * 1024;

// Enough of a file's start to tell its image format.
constexpr qint64 formatProbeBytes = 1024 * 1024;

// Room for the largest accepted image at 8 bytes a pixel (16-bit colour), in megabytes.
constexpr int decodeAllocationMb = int(maxImportPixels * 8 / (1024 * 1024));

QString tooLargeText(QString const& name)
{
    return KaveloI18n::tr("ImageImport", "图片 %1 尺寸过大，请缩小后重试。").arg(name);
}

QString unreadableText(QString const& name, QString const& reason)
{
    return KaveloI18n::tr("ImageImport", "无法读取图片 %1：%2").arg(name, reason);
}

// Whether the reader's image, or any image it wraps, declares more pixels than an import may have.
bool declaresTooManyPixels(QImageReader& reader)
{
    // Asked first: the ICO reader recognises its format only at the data's start, where reading the
    // size no longer leaves it.
    const QByteArray format = reader.format();
    const QSize announced = reader.size();
    if (announced.width() >= 0 && announced.height() >= 0 && !isImportableSize(announced))
        return true;
    return iconContainerWrapsTooMuch(*reader.device(), format, maxImportPixels);
}

// Qt's own decode limit (128 MB) would refuse images well inside our own size limit.
void allowDecodingTheLargestImport()
{
    if (QImageReader::allocationLimit() < decodeAllocationMb)
        QImageReader::setAllocationLimit(decodeAllocationMb);
}

// Names that are not valid in the system's encoding come to us with replacement characters in
// place of their bytes: no such path can be opened.
bool hasUndecodableName(QString const& path)
{
    return path.contains(QChar::ReplacementCharacter);
}

bool isImportableFile(QFileInfo const& file)
{
    if (!file.exists() || !file.isFile())
        return false;
    const QByteArray suffix = file.suffix().toLower().toLatin1();
    if (!suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix))
        return true;
    return QImageReader(file.absoluteFilePath()).canRead();
}

QStringList imageTypes(QStringList const& types)
{
    return types.filter(QRegularExpression(QStringLiteral("^image/")));
}

// Asks another program for what it is dropping (or, where the clipboard is not read apart, put on
// the clipboard), one question at a time. Qt waits for each answer up to its clipboard time-out
// (5 s); a program that let one question run that long is hung and is asked nothing more by this
// import: one import waits one time-out, not one per type it lists. Data of this program, and data
// already copied from another, answer at once.
class OfferedData {
public:
    explicit OfferedData(QMimeData const* data)
        : data(data)
    {
    }

    QStringList const& formats()
    {
        if (!offered)
            offered = ask([this] { return data->formats(); });
        return *offered;
    }
    bool offers(QString const& type) { return formats().contains(type); }
    bool hasImage()
    {
        return offers(QStringLiteral("application/x-qt-image")) || !imageTypes(formats()).isEmpty();
    }
    QList<QUrl> urls()
    {
        return offers(QStringLiteral("text/uri-list")) ? ask([this] { return data->urls(); }) : QList<QUrl>();
    }
    QByteArray bytes(QString const& type)
    {
        return offers(type) ? ask([this, &type] { return data->data(type); }) : QByteArray();
    }
    QVariant imageData()
    {
        return ask([this] { return data->imageData(); });
    }

private:
    // Half of Qt's time-out: slower than any program that is alive, well short of a second wait.
    static constexpr qint64 hungAfterMs = 2500;

    template<typename Question>
    auto ask(Question question) -> decltype(question())
    {
        if (ownerHung)
            return {};
        QElapsedTimer waited;
        waited.start();
        auto answer = question();
        ownerHung = waited.elapsed() >= hungAfterMs;
        return answer;
    }

    QMimeData const* data;
    // Asked once, on first need.
    std::optional<QStringList> offered;
    bool ownerHung = false;
};

// The local files named by the data: its URLs, or the file managers' own copy format when it
// offers no URL list.
QList<QUrl> localFileUrls(OfferedData& data)
{
    QList<QUrl> urls = data.urls();
    if (urls.isEmpty()) {
        const QList<QByteArray> lines = data.bytes(QString::fromLatin1(gnomeCopiedFiles)).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (!line.isEmpty())
                urls.append(QUrl::fromEncoded(line));
        }
    }
    urls.removeIf([](QUrl const& url) { return !url.isLocalFile(); });
    return urls;
}

// The one encoded type asked of another program (PNG when offered). Empty for data of this program.
QString offeredImageType(QStringList const& offered)
{
    const QStringList types = imageTypes(offered);
    if (types.contains(QLatin1String("image/png")))
        return QStringLiteral("image/png");
    return types.value(0);
}

// Checked by the size its header declares before anything is decoded: Qt's own image conversion
// decodes in full first.
ImportedImage decodeOfferedImage(QByteArray bytes)
{
    const QString name = KaveloI18n::tr("ImageImport", "剪贴板图片");
    if (bytes.isEmpty())
        return {{}, name, KaveloI18n::tr("ImageImport", "剪贴板中没有图片，请先复制图片或本地图片文件。")};
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (reader.canRead() && declaresTooManyPixels(reader))
        return {{}, name, KaveloI18n::tr("ImageImport", "剪贴板图片尺寸过大，请缩小后重试。")};
    allowDecodingTheLargestImport();
    return {reader.read(), name, {}};
}

ImportedImage clipboardImage(OfferedData& data)
{
    const QString type = offeredImageType(data.formats());
    ImportedImage result;
    if (!type.isEmpty()) {
        result = decodeOfferedImage(data.bytes(type));
        if (!result.error.isEmpty())
            return result;
    } else {
        // An image handed over inside this program is already decoded.
        result.name = KaveloI18n::tr("ImageImport", "剪贴板图片");
        const QVariant image = data.imageData();
        result.image = qvariant_cast<QImage>(image);
        if (result.image.isNull())
            result.image = qvariant_cast<QPixmap>(image).toImage();
    }
    if (!isImportableSize(result.image.size())) {
        result.error = result.image.isNull() ? KaveloI18n::tr("ImageImport", "剪贴板图片无法读取。")
                                             : KaveloI18n::tr("ImageImport", "剪贴板图片尺寸过大，请缩小后重试。");
        result.image = QImage();
        return result;
    }
    result.image.setDevicePixelRatio(1.0);
    return result;
}

// What another program offered on the clipboard, copied as far as an import needs it.
struct ClipboardCopy {
    QList<std::pair<QString, QByteArray>> entries;
    bool ownerSilent = false;
};

// Its file lists and, when they name no local file, one image: the file wins, as in importMimeData.
// Runs off the GUI thread.
ClipboardCopy copyForeignClipboard(std::function<bool()> cancelled)
{
    ForeignClipboard clipboard(clipboardOwnerSilenceMs, std::move(cancelled));
    const QStringList types = clipboard.types();
    QMimeData copied;
    for (QString const& list : {QStringLiteral("text/uri-list"), QString::fromLatin1(gnomeCopiedFiles)}) {
        if (types.contains(list))
            copied.setData(list, clipboard.data(list, maxClipboardFileListBytes));
    }
    OfferedData offer(&copied);
    const QString image = offeredImageType(types);
    if (localFileUrls(offer).isEmpty() && !image.isEmpty())
        copied.setData(image, clipboard.data(image, maxClipboardImageBytes));
    ClipboardCopy copy;
    copy.ownerSilent = clipboard.state() == ForeignClipboard::State::NoAnswer;
    for (QString const& type : copied.formats())
        copy.entries.append({type, copied.data(type)});
    return copy;
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void answerDrag(QDropEvent* event, bool accept)
{
    if (accept) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

}

// One file on its way: its name, and when its reading began (on the steady clock; -1 while it waits).
struct ImageImporter::Load {
    QString name;
    std::atomic<qint64> startedMs = -1;
    bool slow = false;
};

bool isImportableSize(QSize size)
{
    return size.width() >= 1 && size.height() >= 1 && qint64(size.width()) * qint64(size.height()) <= maxImportPixels;
}

ImportedImage loadImageFile(QString const& path)
{
    const QFileInfo file(path);
    ImportedImage result;
    result.name = file.fileName();
    if (!file.exists() && hasUndecodableName(path)) {
        result.error = KaveloI18n::tr("ImageImport", "文件名含有系统编码无法表示的字符，无法打开：%1").arg(result.name);
        return result;
    }
    if (!file.exists()) {
        result.error = KaveloI18n::tr("ImageImport", "图片文件不存在或无法访问：%1").arg(result.name);
        return result;
    }
    if (!file.isFile()) {
        result.error = KaveloI18n::tr("ImageImport", "%1 不是普通文件，无法作为图片打开。").arg(result.name);
        return result;
    }
    // Opened here: the reader would report any failure to open as "File not found".
    QFile device(file.absoluteFilePath());
    if (!device.open(QIODevice::ReadOnly)) {
        result.error = KaveloI18n::tr("ImageImport", "无法打开图片文件 %1：%2").arg(result.name, device.errorString());
        return result;
    }
    allowDecodingTheLargestImport();
    // Qt finds a device's format under one lock for the whole program, reading the device as it
    // goes: a file that stops answering there (a stalled network share) would stop every image
    // read of the program. The format is found in a copy of the file's start, read here first.
    const QByteArray start = device.read(formatProbeBytes);
    QBuffer startCopy;
    startCopy.setData(start);
    QImageReader probe(&startCopy);
    probe.setDecideFormatFromContent(true);
    const QByteArray format = probe.format();
    if (format.isEmpty() || !device.seek(0)) {
        result.error = unreadableText(result.name, format.isEmpty() ? probe.errorString() : device.errorString());
        return result;
    }
    QImageReader reader(&device, format);
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        result.error = unreadableText(result.name, reader.errorString());
        return result;
    }
    // A header without a size is decoded and checked afterwards.
    if (declaresTooManyPixels(reader)) {
        result.error = tooLargeText(result.name);
        return result;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        result.error = unreadableText(result.name, reader.errorString());
        return result;
    }
    if (!isImportableSize(image.size())) {
        result.error = tooLargeText(result.name);
        return result;
    }
    image.setDevicePixelRatio(1.0);
    result.image = std::move(image);
    return result;
}

QString imageFileDialogFilter()
{
    QStringList patterns;
    for (QByteArray const& format : QImageReader::supportedImageFormats())
        patterns.append(QStringLiteral("*.%1").arg(QString::fromLatin1(format)));
    patterns.removeDuplicates();
    std::sort(patterns.begin(), patterns.end());
    return KaveloI18n::tr("ImageImport", "图片 (%1);;所有文件 (*)").arg(patterns.join(QLatin1Char(' ')));
}

ImageImporter::ImageImporter()
    : loader(std::make_unique<QThreadPool>())
{
    loader->setMaxThreadCount(1);
    clipboardReader.setMaxThreadCount(1);
    allowDecodingTheLargestImport();
}

ImageImporter::~ImageImporter()
{
    loader->clear();
    // The paste's question stops within a moment; the loads use nothing of this object.
    for (QFutureWatcherBase* watcher : findChildren<QFutureWatcherBase*>(Qt::FindDirectChildrenOnly))
        watcher->cancel();
    // A read that never returns (a stalled network share) must not hold up the end of the program:
    // its thread is left to the process's exit, which takes it along.
    if (!loader->waitForDone(abandonLoadsAfterMs))
        (void)loader.release();
}

bool ImageImporter::gateAllows() const
{
    return !allowImport || allowImport();
}

void ImageImporter::attachTo(QWidget* widget)
{
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
    auto* open = new QShortcut(QKeySequence::Open, widget);
    open->setContext(Qt::WindowShortcut);
    connect(open, &QShortcut::activated, this, [this, widget] {
        if (gateAllows() && onOpenRequested)
            onOpenRequested(widget);
    });
    auto* paste = new QShortcut(QKeySequence::Paste, widget);
    paste->setContext(Qt::WindowShortcut);
    connect(paste, &QShortcut::activated, this, &ImageImporter::importClipboard);
}

bool ImageImporter::dragImportable(QObject* watched, QMimeData const* data)
{
    if (!dragVerdict || dragTarget != watched) {
        dragTarget = watched;
        dragVerdict = canImport(data);
    }
    return *dragVerdict;
}

bool ImageImporter::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
        dragVerdict.reset();
        [[fallthrough]];
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        answerDrag(drag, gateAllows() && dragImportable(watched, drag->mimeData()));
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const bool importable = dragImportable(watched, drop->mimeData());
        dragVerdict.reset();
        answerDrag(drop, gateAllows() && importable && importMimeData(drop->mimeData()) > 0);
        return true;
    }
    case QEvent::DragLeave:
        dragVerdict.reset();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

bool ImageImporter::canImport(QMimeData const* data) const
{
    if (!data)
        return false;
    OfferedData offer(data);
    if (offer.hasImage())
        return true;
    // Only the files a drop would open are looked at.
    const QList<QUrl> urls = localFileUrls(offer).mid(0, maxImportFilesAtOnce);
    return std::any_of(urls.begin(), urls.end(), [](QUrl const& url) { return isImportableFile(QFileInfo(url.toLocalFile())); });
}

int ImageImporter::importMimeData(QMimeData const* data)
{
    if (!data || !gateAllows())
        return 0;
    OfferedData offer(data);
    // A file copied in a file manager often comes with its icon or preview as an image: the file wins.
    const QList<QUrl> files = localFileUrls(offer);
    if (!files.isEmpty()) {
        const QList<QUrl> opened = files.first(std::min<qsizetype>(files.size(), maxImportFilesAtOnce));
        for (QUrl const& url : opened)
            load(url.toLocalFile(), {});
        if (files.size() > maxImportFilesAtOnce && onFailed) {
            onFailed(KaveloI18n::tr("ImageImport", "一次最多打开 %1 个文件，其余 %2 个未打开。")
                         .arg(maxImportFilesAtOnce)
                         .arg(files.size() - maxImportFilesAtOnce));
        }
        return int(opened.size());
    }
    if (offer.hasImage()) {
        const ImportedImage result = clipboardImage(offer);
        deliver(result);
        return result.image.isNull() ? 0 : 1;
    }
    if (onFailed)
        onFailed(KaveloI18n::tr("ImageImport", "剪贴板中没有图片，请先复制图片或本地图片文件。"));
    return 0;
}

bool ImageImporter::importFile(QString const& path, std::function<void(bool loaded)> loaded)
{
    if (!gateAllows())
        return false;
    load(path, std::move(loaded));
    return true;
}

void ImageImporter::importClipboard()
{
    if (!gateAllows())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Data of this program, and a clipboard with no other program behind it, answer at once.
    if (clipboard->ownsClipboard() || !ForeignClipboard::isAvailable()) {
        importMimeData(clipboard->mimeData(QClipboard::Clipboard));
        return;
    }
    auto* watcher = new QFutureWatcher<ClipboardCopy>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const ClipboardCopy copy = watcher->result();
        if (copy.ownerSilent) {
            if (onFailed)
                onFailed(KaveloI18n::tr("ImageImport", "持有剪贴板内容的程序没有响应，请稍后重试。"));
            return;
        }
        QMimeData data;
        for (auto const& [type, bytes] : copy.entries)
            data.setData(type, bytes);
        importMimeData(&data);
    });
    watcher->setFuture(QtConcurrent::run(&clipboardReader, [](QPromise<ClipboardCopy>& promise) {
        promise.addResult(copyForeignClipboard([&promise] { return promise.isCanceled(); }));
    }));
}

void ImageImporter::load(QString const& path, std::function<void(bool loaded)> loaded)
{
    ++pendingLoads;
    auto state = std::make_shared<Load>();
    state->name = QFileInfo(path).fileName();
    auto* watcher = new QFutureWatcher<ImportedImage>(this);
    auto* slowCheck = new QTimer(watcher);
    slowCheck->setSingleShot(true);
    connect(slowCheck, &QTimer::timeout, this, [this, state, slowCheck] { checkSlowLoad(state, slowCheck); });
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, state, slowCheck, loaded = std::move(loaded)] {
        --pendingLoads;
        slowCheck->stop();
        if (state->slow)
            loader->setMaxThreadCount(loader->maxThreadCount() - 1);
        watcher->deleteLater();
        const ImportedImage result = watcher->result();
        deliver(result);
        if (loaded)
            loaded(!result.image.isNull());
    });
    watcher->setFuture(QtConcurrent::run(loader.get(), [path, state] {
        state->startedMs = steadyMs();
        return loadImageFile(path);
    }));
    slowCheck->start(slowLoadMs);
}

void ImageImporter::checkSlowLoad(std::shared_ptr<Load> const& load, QTimer* check)
{
    const qint64 started = load->startedMs;
    const qint64 reading = started < 0 ? 0 : steadyMs() - started;
    if (reading < slowLoadMs) {
        check->start(int(slowLoadMs - reading));
        return;
    }
    load->slow = true;
    // The files after it go ahead on a thread of their own.
    loader->setMaxThreadCount(loader->maxThreadCount() + 1);
    if (onStillLoading)
        onStillLoading(KaveloI18n::tr("ImageImport", "仍在读取图片 %1，读完后会自动打开。").arg(load->name));
}

void ImageImporter::deliver(ImportedImage const& result)
{
    if (result.image.isNull()) {
        if (onFailed)
            onFailed(result.error);
    } else if (onImported) {
        onImported(result);
    }
}
