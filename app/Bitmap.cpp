#include "Bitmap.h"

#include "JpegDecoder.h"
#include "core/LargeBlocks.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace app {

EBitmapError::EBitmapError(QString message) : core::Exception(std::move(message)) {}

namespace {

// The formats the panorama renderer samples directly: the decoded photo is
// then the one copy that the data module, the control and the scene share.
bool IsRenderFormat(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

} // namespace

namespace {

std::atomic<qint64> gTakenBytes{0};
std::atomic<qint64> gHeldBytes{0};

struct PhotoMemoryFree
{
    void operator()(uchar* bits) const { std::free(bits); }
};
using PhotoBits = std::unique_ptr<uchar, PhotoMemoryFree>;

// Photo memory on whole pages. A fresh photo's first touch faults a page
// each, which on some machines costs about as much as decoding it: its block
// asks for them on a second thread while the decoder starts at the top.
// Small pages, not huge ones: a virtual machine whose free memory goes back
// to its host hands huge pages out of that memory first, and zeroing them at
// the host's pace took longer than the whole decode. Null when there is no
// memory.
PhotoBits AllocatePhotoMemory(size_t bytes)
{
    constexpr size_t kPage = 4096;
    const size_t rounded = (bytes + kPage - 1) / kPage * kPage;
    return PhotoBits(static_cast<uchar*>(std::aligned_alloc(kPage, rounded)));
}

// Blocks from this size on are worth a thread asking for their pages.
constexpr qint64 kPagesAheadFrom = qint64(4) << 20;

// Photo memory that outlives the images decoded into it. A photo is never
// decoded into the memory of one that is shown (a decoder that fails half way
// would leave a mix of two photos on screen, and a save would store it): it
// goes into a block no image shows. A block whose last image goes after a
// decode that succeeded becomes the spare, so from the third photo of a size
// on, a session decodes into memory it has touched already; a block of a
// decode that failed is freed.
struct PixelBlock
{
    PhotoBits bits;
    std::optional<core::TPagesAhead> pagesAhead; // goes before the memory it asks for
    QSize size;
    qsizetype bytesPerLine = 0;
    QImage::Format format = QImage::Format_Invalid;
    int images = 0;    // guarded by the registry's mutex
    bool kept = false; // holds a decoded photo; guarded by the registry's mutex

    PixelBlock(QSize _size, QImage::Format _format, PhotoBits _bits)
        : bits(std::move(_bits)), size(_size), bytesPerLine(qsizetype(_size.width()) * 4),
          format(_format)
    {
        gTakenBytes += Bytes();
        gHeldBytes += Bytes();
        if (Bytes() >= kPagesAheadFrom)
            pagesAhead.emplace(bits.get(), size_t(Bytes()));
    }
    ~PixelBlock() { gHeldBytes -= Bytes(); }
    PixelBlock(const PixelBlock&) = delete;
    PixelBlock& operator=(const PixelBlock&) = delete;

    qint64 Bytes() const { return qint64(bytesPerLine) * size.height(); }
    bool Fits(QSize _size, QImage::Format _format) const
    {
        return size == _size && format == _format;
    }
};

class PixelBlocks
{
public:
    static PixelBlocks& Instance()
    {
        static PixelBlocks blocks;
        return blocks;
    }

    /// An image over memory that no image shows, for a photo of this size and
    /// format (at most kMaxBitmapPixels): the spare when it fits, else a new
    /// block; a null image when there is no memory for it. The block is freed
    /// with its last image unless Keep was called for it.
    QImage Take(QSize size, QImage::Format format)
    {
        std::unique_ptr<PixelBlock> block;
        {
            std::lock_guard lock(FMutex);
            if (FSpare && FSpare->Fits(size, format))
                block = std::move(FSpare);
        }
        if (!block) {
            block = NewBlock(size, format);
            if (!block)
                return QImage();
        }
        std::lock_guard lock(FMutex);
        block->kept = false;
        PixelBlock* raw = block.release();
        FBlocks.emplace(raw->bits.get(), raw);
        ++raw->images;
        return QImage(raw->bits.get(), raw->size.width(), raw->size.height(), raw->bytesPerLine,
                      raw->format, &PixelBlocks::Release, raw);
    }

    /// Marks the block under a decoded photo as worth keeping once no image
    /// shows it; its pages are all there now.
    void Keep(const QImage& image)
    {
        std::optional<core::TPagesAhead> done; // stopped after the lock
        std::lock_guard lock(FMutex);
        const auto it = FBlocks.find(image.constBits());
        if (it != FBlocks.end()) {
            it->second->kept = true;
            done.swap(it->second->pagesAhead);
        }
    }

    PhotoMemoryUse Use() const { return {gTakenBytes.load(), gHeldBytes.load()}; }

private:
    static std::unique_ptr<PixelBlock> NewBlock(QSize size, QImage::Format format)
    {
        PhotoBits bits = AllocatePhotoMemory(size_t(size.width()) * 4 * size_t(size.height()));
        if (!bits)
            return nullptr;
        return std::make_unique<PixelBlock>(size, format, std::move(bits));
    }

    static void Release(void* info)
    {
        auto* block = static_cast<PixelBlock*>(info);
        PixelBlocks& blocks = Instance();
        std::unique_ptr<PixelBlock> freed;
        {
            std::lock_guard lock(blocks.FMutex);
            if (--block->images != 0)
                return;
            blocks.FBlocks.erase(block->bits.get());
            if (block->kept) {
                // The newest block no image shows is the next photo's memory.
                freed = std::move(blocks.FSpare);
                blocks.FSpare.reset(block);
            } else {
                freed.reset(block);
            }
        }
    }

    std::mutex FMutex;
    std::unordered_map<const uchar*, PixelBlock*> FBlocks;
    std::unique_ptr<PixelBlock> FSpare;
};

[[noreturn]] void LoadFailed()
{
    throw EBitmapError(QStringLiteral("Loading bitmap failed."));
}

// A size that a header may claim and the photo memory can take.
bool WithinBound(QSize size)
{
    return size.isValid() && !size.isEmpty() &&
           qint64(size.width()) * size.height() <= kMaxBitmapPixels;
}

// Qt's limit for what it allocates itself, in MiB: the bound at 8 bytes a
// pixel, the deepest format it decodes into.
constexpr int kReaderAllocationLimitMiB = int(kMaxBitmapPixels * 8 / (1024 * 1024));

} // namespace

PhotoMemoryUse PhotoMemory()
{
    return PixelBlocks::Instance().Use();
}

namespace {

// A JPEG the decoder writes as RGB32: straight into photo memory, in one pass.
QImage DecodeJpeg(QByteArrayView bytes, const JpegHeader& header)
{
    QImage decoded = PixelBlocks::Instance().Take(header.size, QImage::Format_RGB32);
    if (decoded.isNull() ||
        !DecodeJpegRgb32(bytes, header.size, decoded.bits(), decoded.bytesPerLine()))
        LoadFailed();
    return decoded;
}

// Any other image Qt reads, into photo memory when it decodes into a render format.
QImage DecodeWithQt(QByteArray& bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kReaderAllocationLimitMiB);
    if (!reader.canRead())
        LoadFailed();
    // The header's size before any memory: a few bytes can claim gigabytes. A
    // photo goes into photo memory that no image shows, so the photo shown
    // stays whole whatever the decoder does.
    const QSize size = reader.size();
    if (!WithinBound(size))
        LoadFailed();
    const QImage::Format format = reader.imageFormat();
    QImage decoded;
    if (IsRenderFormat(format)) {
        decoded = PixelBlocks::Instance().Take(size, format);
        // Qt's decoders may leave rows a short file lacks unwritten: in reused
        // memory they would show part of an earlier photo.
        if (!decoded.isNull())
            decoded.fill(decoded.hasAlphaChannel() ? Qt::transparent : Qt::black);
    }
    if (!reader.read(&decoded) || !WithinBound(decoded.size()))
        LoadFailed();
    if (!IsRenderFormat(decoded.format())) {
        // In place where the depth allows (ARGB32 is premultiplied without a second buffer).
        decoded.convertTo(decoded.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                    : QImage::Format_RGB32);
        if (decoded.isNull()) // no memory for the converted pixels
            LoadFailed();
    }
    return decoded;
}

} // namespace

void LoadBitmapFromStream(QImage& target, core::TStream& stream)
{
    QByteArray bytes;
    if (auto* memory = dynamic_cast<core::TMemoryStream*>(&stream)) {
        // Decoded where the bytes lie: a photo's body is not copied first.
        const QByteArray& data = memory->Data();
        const qint64 from = std::clamp<qint64>(memory->Position(), 0, data.size());
        bytes = QByteArray::fromRawData(data.constData() + from, qsizetype(data.size() - from));
        memory->SetPosition(data.size());
    } else {
        bytes = stream.ReadAll();
    }
    // A JPEG's header is read before any memory is taken, as Qt reads the others'.
    JpegHeader jpeg;
    const bool direct = ReadJpegHeader(bytes, jpeg) && jpeg.rgb32;
    if (direct && !WithinBound(jpeg.size))
        LoadFailed();
    QImage decoded = direct ? DecodeJpeg(bytes, jpeg) : DecodeWithQt(bytes);
    PixelBlocks::Instance().Keep(decoded);
    target = std::move(decoded);
}

namespace {

// The writer's compression scale (0 to 100) maps to zlib levels 0 to 9; this
// is level 1: the cut images are photos, which higher levels shrink by a few
// percent at several times the time.
constexpr int kPngCompression = 12;

bool IsOpaque(const QImage& bitmap)
{
    if (!bitmap.hasAlphaChannel())
        return true;
    const QImage argb = bitmap.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 255)
                return false;
        }
    }
    return true;
}

} // namespace

void SaveBitmapToPngStream(const QImage& bitmap, core::TStream& stream)
{
    if (bitmap.isNull())
        throw EBitmapError(QStringLiteral("Saving bitmap failed."));
    // An opaque bitmap is written without its alpha channel, which holds nothing then.
    const QImage image = IsOpaque(bitmap) ? bitmap.convertToFormat(QImage::Format_RGB32) : bitmap;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    writer.setCompression(kPngCompression);
    if (!writer.write(image))
        throw EBitmapError(QStringLiteral("Saving bitmap failed."));
    stream.WriteBytes(bytes);
}

void ClearBitmap(QImage& bitmap, QRgb color)
{
    if (bitmap.isNull())
        return;
    // A new image of the same size rather than a fill in place: a photo that the
    // panorama control still shares is not copied only to be painted over.
    const QImage::Format format = qAlpha(color) == 255 && IsRenderFormat(bitmap.format())
                                      ? bitmap.format()
                                      : QImage::Format_ARGB32_Premultiplied;
    QImage cleared(bitmap.size(), format);
    if (cleared.isNull())
        throw EBitmapError(QStringLiteral("Clearing bitmap failed."));
    cleared.fill(QColor::fromRgba(color));
    bitmap = std::move(cleared);
}

} // namespace app
