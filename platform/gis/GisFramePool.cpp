#include "gis/GisFramePool.h"

#include <atomic>
#include <new>

struct TGIS_FramePool::Slot
{
    std::unique_ptr<uchar[]> Bits;
    QSize Pixels;
    // Cleared by the last copy of the image handed out, on whatever thread.
    std::atomic<bool> InUse{false};
};

void TGIS_FramePool::Release(void* _slot)
{
    // The image's own hold on the slot: the slot outlives the pool if need be.
    auto* held = static_cast<std::shared_ptr<Slot>*>(_slot);
    (*held)->InUse.store(false, std::memory_order_release);
    delete held;
}

QImage TGIS_FramePool::Take(QSize _pixels, double _ratio)
{
    if (_pixels.isEmpty())
        return QImage();
    std::shared_ptr<Slot> chosen;
    for (const auto& s : FSlots)
        if (!s->InUse.load(std::memory_order_acquire) && s->Pixels == _pixels) {
            chosen = s;
            break;
        }
    if (!chosen) {
        for (auto& s : FSlots)
            if (!s->InUse.load(std::memory_order_acquire)) {
                // A canvas of another size: its memory is of no more use.
                s = std::make_shared<Slot>();
                chosen = s;
                break;
            }
    }
    if (!chosen && FSlots.size() < Kept) {
        FSlots.push_back(std::make_shared<Slot>());
        chosen = FSlots.back();
    }
    if (!chosen) {
        QImage plain(_pixels, QImage::Format_ARGB32_Premultiplied);
        plain.setDevicePixelRatio(_ratio);
        return plain;
    }
    const qsizetype bytesPerLine = qsizetype(_pixels.width()) * 4;
    if (!chosen->Bits) {
        try {
            chosen->Bits = std::make_unique_for_overwrite<uchar[]>(size_t(bytesPerLine) *
                                                                   size_t(_pixels.height()));
        } catch (const std::bad_alloc&) {
            // As a plain image would: null when the memory is not there.
            return QImage();
        }
        chosen->Pixels = _pixels;
    }
    auto* hold = new std::shared_ptr<Slot>(chosen);
    chosen->InUse.store(true, std::memory_order_relaxed);
    QImage image(chosen->Bits.get(), _pixels.width(), _pixels.height(), bytesPerLine,
                 QImage::Format_ARGB32_Premultiplied, &TGIS_FramePool::Release, hold);
    if (image.isNull()) {
        // The image was not made, so it will not let go of the slot itself.
        Release(hold);
        return QImage();
    }
    image.setDevicePixelRatio(_ratio);
    return image;
}

void TGIS_FramePool::Clear()
{
    std::erase_if(FSlots, [](const auto& s) { return !s->InUse.load(std::memory_order_acquire); });
}
