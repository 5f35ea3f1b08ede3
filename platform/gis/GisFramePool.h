#pragma once

// TGIS_FramePool: the memory a viewer paints its map images into, kept from
// one paint to the next, so that a pan draws into pages already touched
// instead of a fresh image of several megabytes (its first-touch faults cost
// more than drawing a street's parcels). An image handed out holds its memory
// by itself, so it may outlive the pool; the memory returns to the pool when
// the last copy of the image is gone.

#include <QImage>
#include <QSize>
#include <memory>
#include <vector>

class TGIS_FramePool
{
public:
    TGIS_FramePool() = default;
    TGIS_FramePool(const TGIS_FramePool&) = delete;
    TGIS_FramePool& operator=(const TGIS_FramePool&) = delete;

    /// An ARGB32 premultiplied image of _pixels device pixels at _ratio that
    /// nothing else holds: painting into it copies nothing. Its pixels are what
    /// the last user left in them. While every kept image is in use, a new one.
    QImage Take(QSize _pixels, double _ratio);
    /// Lets go of the memory of the images not in use.
    void Clear();

private:
    struct Slot;
    static void Release(void* _slot);

    /// Images of a map canvas: the one shown, the one painted, one cached.
    static constexpr size_t Kept = 3;
    std::vector<std::shared_ptr<Slot>> FSlots;
};
