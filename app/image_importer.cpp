#include "app/image_importer.h"

#include "app/kavelo_i18n.h"

#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeySequence>
#include <QMimeData>
#include <QRegularExpression>
#include <QPixmap>
#include <QShortcut>
#include <QWidget>

#include <algorithm>

namespace {

// How GNOME's and Xfce's file managers put copied files on the clipboard: "copy" or "cut", then one URL a line.
constexpr char gnomeCopiedFiles[] = "x-special/gnome-copied-files";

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

// The clipboard's encoded image as the sending program offered it (PNG first), checked by the size
// its header declares before anything is decoded: Qt's own image conversion decodes in full first.
// Null when no encoded image can be read; `tooLarge` says a header declared too many pixels.
QImage decodeEncodedClipboardImage(QMimeData const* data, bool* tooLarge)
{
    QStringList formats = data->formats().filter(QRegularExpression(QStringLiteral("^image/")));
    std::stable_sort(formats.begin(), formats.end(),
                     [](QString const& a, QString const& b) { return a == QLatin1String("image/png") && b != a; });
    for (QString const& format : formats) {
        QByteArray bytes = data->data(format);
        if (bytes.isEmpty())
            continue;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        if (!reader.canRead())
            continue;
        const QSize announced = reader.size();
        if (announced.width() >= 0 && announced.height() >= 0 && !isImportableSize(announced)) {
            *tooLarge = true;
            return {};
        }
        allowDecodingTheLargestImport();
        const QImage image = reader.read();
        if (!image.isNull())
            return image;
    }
    return {};
}

ImportedImage clipboardImage(QMimeData const* data)
{
    bool tooLarge = false;
    QImage image = decodeEncodedClipboardImage(data, &tooLarge);
    if (tooLarge)
        return {{}, KaveloI18n::tr("ImageImport", "剪贴板图片"), KaveloI18n::tr("ImageImport", "剪贴板图片尺寸过大，请缩小后重试。")};
    // An image handed over inside this program is already decoded.
    if (image.isNull())
        image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        image = qvariant_cast<QPixmap>(data->imageData()).toImage();
    ImportedImage result {image, KaveloI18n::tr("ImageImport", "剪贴板图片"), {}};
    if (!isImportableSize(image.size())) {
        result.error = image.isNull() ? KaveloI18n::tr("ImageImport", "剪贴板图片无法读取。")
                                      : KaveloI18n::tr("ImageImport", "剪贴板图片尺寸过大，请缩小后重试。");
        result.image = QImage();
        return result;
    }
    result.image.setDevicePixelRatio(1.0);
    return result;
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
    if (!file.exists() || !file.isFile()) {
        result.error = KaveloI18n::tr("ImageImport", "图片文件不存在或无法访问：%1").arg(result.name);
        return result;
    }
    // Opened here: the reader would report any failure to open as "File not found".
    QFile device(file.absoluteFilePath());
    if (!device.open(QIODevice::ReadOnly)) {
        result.error = KaveloI18n::tr("ImageImport", "无法打开图片文件 %1：%2").arg(result.name, device.errorString());
        return result;
    }
    allowDecodingTheLargestImport();
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        result.error = unreadableText(result.name, reader.errorString());
        return result;
    }
    // A header without a size is decoded and checked afterwards.
    const QSize announced = reader.size();
    if (announced.width() >= 0 && announced.height() >= 0 && !isImportableSize(announced)) {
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

QList<QUrl> localFileUrls(QMimeData const* data)
{
    QList<QUrl> urls = data->urls();
    if (urls.isEmpty() && data->hasFormat(QString::fromLatin1(gnomeCopiedFiles))) {
        const QList<QByteArray> lines = data->data(QString::fromLatin1(gnomeCopiedFiles)).split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (!line.isEmpty())
                urls.append(QUrl::fromEncoded(line));
        }
    }
    urls.removeIf([](QUrl const& url) { return !url.isLocalFile(); });
    return urls;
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
    connect(paste, &QShortcut::activated, this, [this] {
        if (gateAllows())
            importMimeData(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
    });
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
    if (data->hasImage())
        return true;
    // Only the files a drop would open are looked at.
    const QList<QUrl> urls = localFileUrls(data).mid(0, maxImportFilesAtOnce);
    return std::any_of(urls.begin(), urls.end(), [](QUrl const& url) { return isImportableFile(QFileInfo(url.toLocalFile())); });
}

int ImageImporter::importMimeData(QMimeData const* data)
{
    if (!data || !gateAllows())
        return 0;
    // A file copied in a file manager often comes with its icon or preview as an image: the file wins.
    const QList<QUrl> files = localFileUrls(data);
    if (!files.isEmpty()) {
        int imported = 0;
        for (QUrl const& url : files.first(std::min<qsizetype>(files.size(), maxImportFilesAtOnce)))
            imported += importFile(url.toLocalFile()) ? 1 : 0;
        if (files.size() > maxImportFilesAtOnce && onFailed) {
            onFailed(KaveloI18n::tr("ImageImport", "一次最多打开 %1 个文件，其余 %2 个未打开。")
                         .arg(maxImportFilesAtOnce)
                         .arg(files.size() - maxImportFilesAtOnce));
        }
        return imported;
    }
    if (data->hasImage()) {
        const ImportedImage result = clipboardImage(data);
        if (result.image.isNull()) {
            if (onFailed)
                onFailed(result.error);
            return 0;
        }
        if (onImported)
            onImported(result);
        return 1;
    }
    if (onFailed)
        onFailed(KaveloI18n::tr("ImageImport", "剪贴板中没有图片，请先复制图片或本地图片文件。"));
    return 0;
}

bool ImageImporter::importFile(QString const& path)
{
    if (!gateAllows())
        return false;
    const ImportedImage result = loadImageFile(path);
    if (result.image.isNull()) {
        if (onFailed)
            onFailed(result.error);
        return false;
    }
    if (onImported)
        onImported(result);
    return true;
}
