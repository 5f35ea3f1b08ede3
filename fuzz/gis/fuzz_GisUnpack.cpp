// The unpacking of compressed answers of the web fetch. The first byte picks
// the case, the second the limit; the rest is the payload.
//   case 0: the payload is the answer as it came: a damaged body raises, the
//           result never passes the limit, and data without a packed mark is
//           handed back as it is.
//   case 1-4: the payload is packed here (zlib at a level, gzip in one or two
//           members, a zip archive of one stored or deflated entry) and must
//           unpack to itself, or raise "larger than allowed" when it passes the
//           limit.

#include "core/Exceptions.h"
#include "gis/GisWebUtils.h"

#include <QtEndian>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <zlib.h>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

QByteArray Deflate(const QByteArray& in, int level, int windowBits)
{
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        Fail("deflateInit2");
    QByteArray out(qsizetype(deflateBound(&zs, uLong(in.size()))) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        Fail("deflate");
    out.truncate(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

template <typename T>
void Put(QByteArray& out, T v)
{
    char b[sizeof(T)];
    qToLittleEndian(v, b);
    out.append(b, sizeof(T));
}

// A zip archive of one entry, written by the format's rules alone.
QByteArray Zip(const QByteArray& content, bool deflated)
{
    const QByteArray data = deflated ? Deflate(content, 6, -15) : content;
    const quint32 crc = quint32(
        crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size())));
    const QByteArray name("answer.xml");
    QByteArray out;
    Put<quint32>(out, 0x04034b50);
    Put<quint16>(out, 20);
    Put<quint16>(out, 0);
    Put<quint16>(out, deflated ? 8 : 0);
    Put<quint32>(out, 0); // time and date
    Put<quint32>(out, crc);
    Put<quint32>(out, quint32(data.size()));
    Put<quint32>(out, quint32(content.size()));
    Put<quint16>(out, quint16(name.size()));
    Put<quint16>(out, 0);
    out += name + data;
    const quint32 central = quint32(out.size());
    Put<quint32>(out, 0x02014b50);
    Put<quint16>(out, 20);
    Put<quint16>(out, 20);
    Put<quint16>(out, 0);
    Put<quint16>(out, deflated ? 8 : 0);
    Put<quint32>(out, 0);
    Put<quint32>(out, crc);
    Put<quint32>(out, quint32(data.size()));
    Put<quint32>(out, quint32(content.size()));
    Put<quint16>(out, quint16(name.size()));
    Put<quint16>(out, 0);
    Put<quint16>(out, 0);
    Put<quint16>(out, 0);
    Put<quint16>(out, 0);
    Put<quint32>(out, 0);
    Put<quint32>(out, 0); // offset of the local header
    out += name;
    const quint32 size = quint32(out.size()) - central;
    Put<quint32>(out, 0x06054b50);
    Put<quint16>(out, 0);
    Put<quint16>(out, 0);
    Put<quint16>(out, 1);
    Put<quint16>(out, 1);
    Put<quint32>(out, size);
    Put<quint32>(out, central);
    Put<quint16>(out, 0);
    return out;
}

bool Packed(const QByteArray& d)
{
    const auto b = [&](int i) { return quint8(d.at(i)); };
    return (d.size() >= 2 && b(0) == 0x1F && b(1) == 0x8B) ||
           (d.size() >= 2 && b(0) == 0x78 &&
            (b(1) == 0x01 || b(1) == 0x5E || b(1) == 0x9C || b(1) == 0xDA)) ||
           (d.size() >= 4 && d.startsWith("PK\x03\x04"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray payload(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));
    // Limits around the payload's size, and one that never bites.
    const int l = data[1];
    const qint64 limit = l == 255 ? qint64(1) << 40 : qint64(payload.size()) - 8 + l % 17;
    const int which = data[0] % 5;
    if (which == 0) {
        try {
            const QByteArray out = GisUnpackBody(payload, limit);
            if (out.size() > limit)
                Fail("unpacked past the limit");
            if (!Packed(payload) && out != payload)
                Fail("plain data was changed");
        } catch (const core::EInOutError&) {
            if (!Packed(payload) && payload.size() <= limit)
                Fail("plain data within the limit raised");
        }
        return 0;
    }
    const int level = data[0] / 5 % 10;
    QByteArray packed;
    switch (which) {
    case 1:
        packed = Deflate(payload, level, 15);
        break;
    case 2:
        packed = Deflate(payload, level, 31);
        break;
    case 3: // two gzip members, as a server that compresses in pieces writes them
        packed = Deflate(payload.left(payload.size() / 2), level, 31) +
                 Deflate(payload.mid(payload.size() / 2), level, 31);
        break;
    default:
        packed = Zip(payload, level % 2 == 1);
        break;
    }
    try {
        if (GisUnpackBody(packed, limit) != payload)
            Fail("packed data unpacked to other bytes");
        if (payload.size() > limit)
            Fail("unpacked past the limit");
    } catch (const core::EInOutError& e) {
        if (payload.size() <= limit || e.ErrorCode() != EFBIG)
            Fail("packed data did not unpack");
    }
    return 0;
}
