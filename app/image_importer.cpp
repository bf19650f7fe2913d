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
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

// Icon containers report the size their directory lists, not that of the image they wrap (a PNG
// inside an ICO or ICNS is decoded at its own size): the wrapped images' headers are checked too.
bool isIconContainer(QByteArray const& format)
{
    return format == "ico" || format == "cur" || format == "icns";
}

template<typename Number>
std::optional<Number> numberAt(QByteArrayView bytes, qsizetype offset, bool bigEndian)
{
    if (offset < 0 || offset > bytes.size() - qsizetype(sizeof(Number)))
        return std::nullopt;
    Number value;
    std::memcpy(&value, bytes.data() + offset, sizeof(Number));
    return bigEndian ? qFromBigEndian(value) : qFromLittleEndian(value);
}

bool fitsImportLimit(qint64 width, qint64 height)
{
    return width <= maxImportPixels && height <= maxImportPixels && width * height <= maxImportPixels;
}

constexpr char pngMagic[] = "\x89PNG\r\n\x1a\n";

// Every PNG anywhere in the bytes, by the size its header declares: the ICNS reader decodes a PNG at
// any offset its table of contents names.
bool wrapsTooLargePng(QByteArrayView bytes)
{
    const QByteArrayView magic(pngMagic, 8);
    for (qsizetype at = bytes.indexOf(magic); at >= 0; at = bytes.indexOf(magic, at + 1)) {
        const qsizetype header = at + 12;
        if (bytes.size() < header + 12 || !bytes.sliced(header).startsWith("IHDR"))
            continue;
        if (!fitsImportLimit(*numberAt<quint32>(bytes, header + 4, true), *numberAt<quint32>(bytes, header + 8, true)))
            return true;
    }
    return false;
}

// An ICO's bitmaps take their size from their own header when the directory lists 0 (256 or more).
bool wrapsTooLargeBitmap(QByteArrayView bytes)
{
    const int count = numberAt<quint16>(bytes, 4, false).value_or(0);
    for (int index = 0; index < count; ++index) {
        const qsizetype entry = 6 + qsizetype(index) * 16;
        const auto listedWidth = numberAt<quint8>(bytes, entry, false);
        const auto listedHeight = numberAt<quint8>(bytes, entry + 1, false);
        const auto offset = numberAt<quint32>(bytes, entry + 12, false);
        if (!listedWidth || !listedHeight || !offset)
            return false;
        const qsizetype image = *offset;
        if (bytes.sliced(std::min(image, bytes.size())).startsWith(QByteArrayView(pngMagic, 8)))
            continue;
        const auto headerWidth = numberAt<qint32>(bytes, image + 4, false).value_or(0);
        const auto headerHeight = numberAt<qint32>(bytes, image + 8, false).value_or(0);
        const qint64 width = *listedWidth ? *listedWidth : std::abs(qint64(headerWidth));
        // A bitmap's header counts the mask's rows too.
        const qint64 height = *listedHeight ? *listedHeight : std::abs(qint64(headerHeight)) / 2;
        if (!fitsImportLimit(width, height))
            return true;
    }
    return false;
}

// Whether the reader's image, or any image it wraps, declares more pixels than an import may have.
// `content` is the whole encoded data, looked into only for icon containers.
bool declaresTooManyPixels(QImageReader& reader, std::function<QByteArrayView()> const& content)
{
    // Asked first: the ICO reader recognises its format only at the data's start, where reading the
    // size no longer leaves it.
    const QByteArray format = reader.format();
    const QSize announced = reader.size();
    if (announced.width() >= 0 && announced.height() >= 0 && !isImportableSize(announced))
        return true;
    if (!isIconContainer(format))
        return false;
    const QByteArrayView bytes = content();
    return wrapsTooLargePng(bytes) || (format != "icns" && wrapsTooLargeBitmap(bytes));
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

// The one encoded type asked of another program (PNG when offered): each ask is a round trip that
// a program that never answers turns into a time-out. Empty for data of this program.
QString offeredImageType(QMimeData const* data)
{
    const QStringList types = data->formats().filter(QRegularExpression(QStringLiteral("^image/")));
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
    if (reader.canRead() && declaresTooManyPixels(reader, [&bytes] { return QByteArrayView(bytes); }))
        return {{}, name, KaveloI18n::tr("ImageImport", "剪贴板图片尺寸过大，请缩小后重试。")};
    allowDecodingTheLargestImport();
    return {reader.read(), name, {}};
}

ImportedImage clipboardImage(QMimeData const* data)
{
    const QString type = offeredImageType(data);
    ImportedImage result;
    if (!type.isEmpty()) {
        result = decodeOfferedImage(data->data(type));
        if (!result.error.isEmpty())
            return result;
    } else {
        // An image handed over inside this program is already decoded.
        result.name = KaveloI18n::tr("ImageImport", "剪贴板图片");
        result.image = qvariant_cast<QImage>(data->imageData());
        if (result.image.isNull())
            result.image = qvariant_cast<QPixmap>(data->imageData()).toImage();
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
    const auto content = [&device] {
        uchar const* mapped = device.map(0, device.size());
        return mapped ? QByteArrayView(mapped, device.size()) : QByteArrayView();
    };
    if (declaresTooManyPixels(reader, content)) {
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
