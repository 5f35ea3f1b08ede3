#include "Bitmap.h"

#include <QBuffer>
#include <QColor>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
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

// Photo memory that outlives the images decoded into it. A photo is never
// decoded into the memory of one that is shown (a decoder that fails half way
// would leave a mix of two photos on screen, and a save would store it): it
// goes into a spare block instead. The first photo of a size brings a spare
// that a background thread touches while the operator looks, and a block
// whose last image goes becomes the spare; so from the second photo on, a
// session decodes into memory it has touched already.
struct PixelBlock
{
    std::unique_ptr<uchar[]> bits;
    QSize size;
    qsizetype bytesPerLine = 0;
    QImage::Format format = QImage::Format_Invalid;
    int images = 0;            // guarded by the registry's mutex
    std::future<void> touched; // the first touch of a spare's pages

    ~PixelBlock()
    {
        if (touched.valid())
            touched.wait();
    }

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
    /// format: the spare when it fits, else a new block; a null image when
    /// there is no memory for it.
    QImage Take(QSize size, QImage::Format format)
    {
        std::unique_ptr<PixelBlock> block;
        {
            std::lock_guard lock(FMutex);
            if (FSpare && FSpare->Fits(size, format))
                block = std::move(FSpare);
        }
        const bool fresh = !block;
        if (fresh) {
            block = NewBlock(size, format);
            if (!block)
                return QImage();
        } else if (block->touched.valid()) {
            block->touched.get();
        }
        std::lock_guard lock(FMutex);
        if (fresh && !FSpare)
            FSpare = TouchedLater(NewBlock(size, format));
        PixelBlock* raw = block.release();
        FBlocks.emplace(raw->bits.get(), raw);
        return WrapLocked(raw);
    }

private:
    static std::unique_ptr<PixelBlock> NewBlock(QSize size, QImage::Format format)
    {
        auto block = std::make_unique<PixelBlock>();
        block->size = size;
        block->format = format;
        block->bytesPerLine = qsizetype(size.width()) * 4;
        block->bits.reset(new (std::nothrow) uchar[size_t(block->bytesPerLine) * size.height()]);
        return block->bits ? std::move(block) : nullptr;
    }

    static std::unique_ptr<PixelBlock> TouchedLater(std::unique_ptr<PixelBlock> block)
    {
        if (block) {
            uchar* const bits = block->bits.get();
            const size_t bytes = size_t(block->bytesPerLine) * block->size.height();
            block->touched =
                std::async(std::launch::async, [bits, bytes] { std::memset(bits, 0, bytes); });
        }
        return block;
    }

    QImage WrapLocked(PixelBlock* block)
    {
        ++block->images;
        return QImage(block->bits.get(), block->size.width(), block->size.height(),
                      block->bytesPerLine, block->format, &PixelBlocks::Release, block);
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
            // The newest block no image shows is the next photo's memory.
            freed = std::move(blocks.FSpare);
            blocks.FSpare.reset(block);
        }
    }

    std::mutex FMutex;
    std::unordered_map<const uchar*, PixelBlock*> FBlocks;
    std::unique_ptr<PixelBlock> FSpare;
};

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
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        throw EBitmapError(QStringLiteral("Loading bitmap failed."));
    // A photo in a render format goes into photo memory that no image shows,
    // so the photo shown stays whole whatever the decoder does.
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    QImage decoded;
    if (size.isValid() && IsRenderFormat(format))
        decoded = PixelBlocks::Instance().Take(size, format);
    if (!reader.read(&decoded))
        throw EBitmapError(QStringLiteral("Loading bitmap failed."));
    if (!IsRenderFormat(decoded.format())) {
        // In place where the depth allows (ARGB32 is premultiplied without a second buffer).
        decoded.convertTo(decoded.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                    : QImage::Format_RGB32);
        if (decoded.isNull()) // no memory for the converted pixels
            throw EBitmapError(QStringLiteral("Loading bitmap failed."));
    }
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
