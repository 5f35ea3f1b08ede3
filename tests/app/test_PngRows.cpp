// The PNG row kernels against their plain twins, with every buffer ending at
// a page that may not be touched, so a read or write past what the contract
// allows faults.

#include "PngRows.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// _bytes that end where a page no access is allowed to begins.
class Guarded
{
public:
    // Rounds the request up to whole pages and adds one extra page, which becomes inaccessible.
    // The data is then placed so that its last byte sits just before that guard page. For example,
    // with 4096-byte pages and 10 bytes: FSize = 4096 + 4096 = 8192, and FData = base + 8192 -
    // 4096 - 10 = base + 4086, so touching FData[10] faults. Only the end is guarded; bytes before
    // FData lie in mapped memory.
    explicit Guarded(size_t _bytes)
    {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        FSize = (_bytes + page - 1) / page * page + page;
        FBase = static_cast<unsigned char*>(
            ::mmap(nullptr, FSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // A failed mapping is reported as bad_alloc, so the test errors instead of writing through
        // MAP_FAILED.
        if (FBase == MAP_FAILED)
            throw std::bad_alloc();
        ::mprotect(FBase + FSize - page, page, PROT_NONE);
        FData = FBase + FSize - page - _bytes;
    }
    // Unmapping FSize bytes releases the data pages and the guard page together.
    ~Guarded() { ::munmap(FBase, FSize); }
    // Copying is deleted so that no two objects unmap the same mapping.
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    unsigned char* Data() const { return FData; }
    QRgb* Pixels() const { return reinterpret_cast<QRgb*>(FData); }

private:
    unsigned char* FBase = nullptr;
    unsigned char* FData = nullptr;
    size_t FSize = 0;
};

// Every byte differs from its neighbours, so a swapped channel or pixel shows.
std::vector<QRgb> Pixels(size_t _n, quint32 _seed)
{
    std::vector<QRgb> p(_n);
    for (QRgb& v : p) {
        _seed = _seed * 1664525u + 1013904223u;
        v = _seed;
    }
    return p;
}

// Builds the reference row for PNG's Up filter. It starts with the filter-type byte, then for each
// pixel gives red, green, blue and, with 4 channels, alpha, each minus the same channel of the
// pixel above and wrapped to a byte. With no row above, 0 is subtracted, so the raw channels come
// out.
std::vector<unsigned char> PlainRow(const std::vector<QRgb>& _line, const QRgb* _above,
                                    int _channels)
{
    // Brace initialisation makes this one byte of value 2, the filter type, not two bytes.
    std::vector<unsigned char> out{2};
    for (size_t x = 0; x < _line.size(); ++x) {
        const QRgb up = _above ? _above[x] : 0u;
        out.push_back(uchar(qRed(_line[x]) - qRed(up)));
        out.push_back(uchar(qGreen(_line[x]) - qGreen(up)));
        out.push_back(uchar(qBlue(_line[x]) - qBlue(up)));
        if (_channels == 4)
            out.push_back(uchar(qAlpha(_line[x]) - qAlpha(up)));
    }
    return out;
}

TEST(PngRows, FilterRowUpWritesThePlainRowAndNoMore)
{
    for (const int channels : {3, 4})
        for (const size_t width :
             {size_t(1), size_t(2), size_t(3), size_t(4), size_t(7), size_t(16), size_t(641)})
            for (const bool first : {true, false}) {
                SCOPED_TRACE(testing::Message() << channels << " channels, " << width << " pixels"
                                                << (first ? ", first row" : ""));
                const std::vector<QRgb> line = Pixels(width, quint32(width * 7 + channels));
                const std::vector<QRgb> above = Pixels(width, quint32(width * 3 + 1));
                // Each input holds exactly width pixels, so a kernel that reads one pixel past the
                // row hits the guard page.
                Guarded in(width * 4), up(width * 4);
                std::memcpy(in.Data(), line.data(), width * 4);
                std::memcpy(up.Data(), above.data(), width * 4);
                const size_t bytes = app::PngRowBytes(width, channels);
                // The output may extend only kPngRowSlack bytes past the row's size. A write
                // beyond that faults.
                Guarded out(bytes + app::kPngRowSlack);
                // The whole buffer is filled with a marker so that unwritten bytes differ from any
                // computed ones. Only the first `bytes` are compared, because the slack may be
                // overwritten.
                std::memset(out.Data(), 0xEE, bytes + app::kPngRowSlack);
                // The kernel must return the AND of every pixel in the row. This is computed here
                // from the source pixels.
                quint32 all = ~0u;
                for (const QRgb p : line)
                    all &= p;
                EXPECT_EQ(app::FilterRowUp(in.Pixels(), first ? nullptr : up.Pixels(), width,
                                           channels, out.Data()),
                          all);
                EXPECT_EQ(std::vector<unsigned char>(out.Data(), out.Data() + bytes),
                          PlainRow(line, first ? nullptr : above.data(), channels));
            }
}

// The AND of the row's pixels, which the encoder reads for their alpha.
TEST(PngRows, FilterRowUpFindsEveryTranslucentPixel)
{
    for (const size_t width : {size_t(1), size_t(2), size_t(3), size_t(6), size_t(9)}) {
        std::vector<QRgb> pixels = Pixels(width, quint32(width));
        // Every pixel is made opaque, so the AND's alpha starts at 255.
        for (QRgb& p : pixels)
            p |= 0xFF000000u;
        Guarded in(width * 4);
        std::memcpy(in.Data(), pixels.data(), width * 4);
        Guarded out(app::PngRowBytes(width, 3) + app::kPngRowSlack);
        EXPECT_EQ(qAlpha(app::FilterRowUp(in.Pixels(), nullptr, width, 3, out.Data())), 255)
            << width;
        // Each position in turn is lowered to alpha 254, so the result's alpha drops only if the
        // kernel reads that pixel. Restoring it afterwards leaves the next position as the only
        // translucent one.
        for (size_t at = 0; at < width; ++at) {
            in.Pixels()[at] = pixels[at] & 0xFEFFFFFFu; // alpha 254
            EXPECT_EQ(qAlpha(app::FilterRowUp(in.Pixels(), nullptr, width, 3, out.Data())), 254)
                << width << " pixels, at " << at;
            in.Pixels()[at] = pixels[at];
        }
    }
}

} // namespace
