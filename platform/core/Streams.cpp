/*
 * Implements a stream hierarchy. TStream builds whole-buffer reads and writes, byte-array reads
 * and copying on the virtual Read, Write, Seek, Size and GetPosition of its subclasses.
 * TMemoryStream keeps its bytes in a QByteArray, grows it by half and exchanges large buffers with
 * TLargeBlocks; TStringStream encodes and decodes text in a code page over it. TFileStream wraps a
 * QFile, checks that an opened path is a regular file, and also syncs to disk on Flush.
 * TDeviceStream presents a QIODevice as a TStream, and TStreamDevice presents a TStream as a
 * QIODevice by turning exceptions into error strings.
 */
#include "core/Streams.h"

#include "core/CodePage.h"
#include "core/Exceptions.h"
#include "core/LargeBlocks.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Text.h"

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace core {

namespace {

// The pages of a large range about to be written are asked for at once.
void PrepareLargeForWriting(char* _from, qint64 _count)
{
    constexpr qint64 kLarge = 1 << 20;
    // Only ranges of at least 1 MiB (1 << 20 bytes) are prepared; smaller growth is left alone.
    if (_count >= kLarge)
        PrepareForWriting(_from, std::size_t(_count));
}

} // namespace

// ---- TStream ---------------------------------------------------------------

TStream::~TStream() = default;

qint64 TStream::Position() const
{
    return GetPosition();
}

void TStream::SetPosition(qint64 position)
{
    Seek(position, SeekOrigin::Beginning);
}

void TStream::ReadBuffer(char* buffer, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        // Read may return fewer bytes than asked, hence the loop. A zero or negative return
        // raises, so a short stream never leaves the buffer silently part-filled.
        const qint64 n = Read(buffer + done, count - done);
        if (n <= 0)
            throw EStreamError(MsgStreamRead);
        done += n;
    }
}

void TStream::WriteBuffer(const char* buffer, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        // A write that makes no progress raises instead of looping forever.
        const qint64 n = Write(buffer + done, count - done);
        if (n <= 0)
            throw EStreamError(MsgStreamWrite);
        done += n;
    }
}

namespace {

// Bytes left before the end, or -1 when the stream cannot tell (sequential devices).
qint64 RemainingHint(const TStream& stream)
{
    try {
        // Size or Position may throw on streams that cannot tell, such as a TDeviceStream over a
        // sequential device; that becomes -1.
        return std::max<qint64>(0, stream.Size() - stream.Position());
    } catch (const Exception&) {
        return -1;
    }
}

} // namespace

QByteArray TStream::ReadBytes(qint64 count)
{
    QByteArray out;
    if (count <= 0)
        return out;
    // Reserving the smaller of count and the bytes left keeps a huge count on a short stream from
    // allocating it all.
    const qint64 hint = RemainingHint(*this);
    if (hint >= 0)
        out.reserve(qsizetype(std::min(count, hint)));
    char buf[65536];
    // Stops early when Read returns 0, so fewer than count bytes mean the data ended.
    while (out.size() < count) {
        const qint64 n = Read(buf, std::min<qint64>(sizeof buf, count - out.size()));
        if (n <= 0)
            break;
        out.append(buf, qsizetype(n));
    }
    return out;
}

QByteArray TStream::ReadAll()
{
    QByteArray out;
    const qint64 hint = RemainingHint(*this);
    if (hint > 0)
        out.reserve(qsizetype(hint));
    char buf[65536];
    for (;;) {
        // Reads in 64 KiB chunks until Read returns 0; the hint only spares reallocations.
        const qint64 n = Read(buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, qsizetype(n));
    }
    return out;
}

void TStream::WriteBytes(const QByteArray& bytes)
{
    WriteBuffer(bytes.constData(), bytes.size());
}

qint64 TStream::CopyFrom(TStream& source, qint64 count)
{
    // A count of 0 means the whole source from its start, not nothing. The source is rewound and
    // its Size read, so it must be seekable.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    char buf[65536];
    qint64 done = 0;
    while (done < count) {
        const qint64 want = std::min<qint64>(sizeof buf, count - done);
        // ReadBuffer raises if the source ends before count bytes, and bytes already written stay
        // written.
        source.ReadBuffer(buf, want);
        WriteBuffer(buf, want);
        done += want;
    }
    return done;
}

namespace {

qint64 NewPosition(qint64 offset, SeekOrigin origin, qint64 current, qint64 size)
{
    qint64 base = 0;
    switch (origin) {
    case SeekOrigin::Beginning:
        base = 0;
        break;
    case SeekOrigin::Current:
        base = current;
        break;
    case SeekOrigin::End:
        base = size;
        break;
    }
    // Positions past the end are allowed; only negative results raise. With size 10, End and
    // offset -4 give 6, while Beginning and -1 raises.
    const qint64 pos = base + offset;
    if (pos < 0)
        throw EInOutError(QStringLiteral("Invalid stream position %1").arg(pos));
    return pos;
}

} // namespace

// ---- TMemoryStream ---------------------------------------------------------

TMemoryStream::TMemoryStream(QByteArray data) : FData(std::move(data)) {}

TMemoryStream::~TMemoryStream()
{
    // Only a room that writes grew: the bytes a stream was made with are
    // not held on to after it.
    if (bGrown)
        TLargeBlocks::KeepRoom(FData);
}

qint64 TMemoryStream::Read(char* buffer, qint64 count)
{
    // A position at or past the end, possible after Seek, reads nothing.
    if (count <= 0 || FPosition >= FData.size())
        return 0;
    const qint64 n = std::min<qint64>(count, FData.size() - FPosition);
    std::memcpy(buffer, FData.constData() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

qint64 TMemoryStream::Write(const char* buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    const qint64 end = FPosition + count;
    if (end > FData.size()) {
        // Room grows by half: a stream written piece by piece copies each byte
        // a bounded number of times and holds at most half again its size
        // (doubling would hold up to twice, and the allocator may hand such
        // large blocks back instead of keeping them for the next stream).
        const qint64 room = FData.capacity();
        // Example: with capacity 1000, an end of 1200 asks for max(1200, 1500) = 1500 bytes, and
        // an end of 2000 asks for 2000.
        if (end > room) {
            const qsizetype want = qsizetype(std::max<qint64>(end, room + room / 2));
            // A non-null array from TLargeBlocks becomes the new buffer; otherwise the array is
            // reserved in place.
            if (QByteArray spare = TLargeBlocks::TakeRoom(want); !spare.isNull()) {
                // Pages touched before: the bytes so far are copied over.
                spare.resize(FData.size());
                std::memcpy(spare.data(), FData.constData(), size_t(FData.size()));
                FData.swap(spare);
            } else {
                FData.reserve(want);
                // Only the room past the old capacity is prepared.
                PrepareLargeForWriting(FData.data() + room, FData.capacity() - room);
            }
            // Marks the buffer for return to TLargeBlocks when the stream is destroyed.
            bGrown = true;
        }
        const qsizetype old = FData.size();
        FData.resize(qsizetype(end)); // the new bytes are written right below
        // A write after seeking past the end leaves a gap that is zero-filled: size 4, position 10
        // and 2 bytes give size 12 with bytes 4..9 zero.
        if (FPosition > old)
            std::memset(FData.data() + old, 0, size_t(FPosition - old));
    }
    std::memcpy(FData.data() + FPosition, buffer, size_t(count));
    FPosition = end;
    return count;
}

qint64 TMemoryStream::Seek(qint64 offset, SeekOrigin origin)
{
    FPosition = NewPosition(offset, origin, FPosition, FData.size());
    return FPosition;
}

qint64 TMemoryStream::Size() const
{
    return FData.size();
}

void TMemoryStream::SetSize(qint64 size)
{
    // A negative size clamps to 0, new bytes are zero, and the position is pulled back inside the
    // data.
    FData.resize(qsizetype(std::max<qint64>(0, size)), '\0');
    if (FPosition > FData.size())
        FPosition = FData.size();
}

void TMemoryStream::SetData(QByteArray data)
{
    FData = std::move(data);
    FPosition = 0;
    // Bytes handed in from outside are not passed to TLargeBlocks by the destructor.
    bGrown = false;
}

void TMemoryStream::Clear()
{
    FData.clear();
    FPosition = 0;
    bGrown = false;
}

void TMemoryStream::LoadFromFile(const QString& path)
{
    SetData(ReadFileBytes(path));
}

void TMemoryStream::SaveToFile(const QString& path) const
{
    // Writes all the bytes, whatever the current position.
    AtomicWriteFile(path, FData);
}

// ---- TStringStream ---------------------------------------------------------

TStringStream::TStringStream(const QString& text, int codePage)
    : TMemoryStream(Encode(codePage, text)), FCodePage(codePage)
{
}

QString TStringStream::DataString() const
{
    // Decodes all the data, not just from the current position.
    return Decode(FCodePage, Data());
}

void TStringStream::WriteString(const QString& text)
{
    // Encodes in the stream's code page and writes at the current position, growing the data as
    // needed.
    WriteBytes(Encode(FCodePage, text));
}

// ---- TFileStream -----------------------------------------------------------

namespace {

QIODevice::OpenMode QtMode(FileMode mode)
{
    switch (mode) {
    case FileMode::Create:
        // Create also opens for reading, so a new file can be read back through the same stream.
        return QIODevice::ReadWrite | QIODevice::Truncate;
    case FileMode::OpenRead:
        return QIODevice::ReadOnly;
    case FileMode::OpenWrite:
        // QFile truncates on a bare WriteOnly; the file must keep its bytes.
        return QIODevice::ReadWrite;
    case FileMode::OpenReadWrite:
        return QIODevice::ReadWrite;
    }
    // Reached only for a value outside the enumerators.
    return QIODevice::ReadOnly;
}

} // namespace

TFileStream::TFileStream(const QString& path, FileMode mode) : TFileStream(path, mode, false) {}

TFileStream::TFileStream(const QString& path, FileMode mode, bool buffered)
    : FFileName(path), FFile(NormalizeSeparators(path))
{
    const QString native = NormalizeSeparators(path);
    // Opening modes check the path first, so the error tells a missing file (ENOENT) from a folder
    // (EISDIR) or another non-regular entry (EINVAL).
    if (mode != FileMode::Create) {
        const QFileInfo info(native);
        // A folder, device or pipe exists: saying it is missing would mislead.
        if (info.exists() && !info.isFile())
            throw EInOutError(FormatStrings(MsgCannotOpenFile, {path, MsgNotRegularFile}),
                              info.isDir() ? EISDIR : EINVAL);
        if (!info.isFile())
            throw EInOutError(FormatStrings(MsgCannotOpenFile,
                                            {path, QString::fromLocal8Bit(std::strerror(ENOENT))}),
                              ENOENT);
    }
    QIODevice::OpenMode m = QtMode(mode);
    if (!buffered)
        m |= QIODevice::Unbuffered;
    if (mode != FileMode::Create)
        m |= QIODevice::ExistingOnly;
    if (!FFile.open(m)) {
        const int err = errno;
        throw EInOutError(
            FormatStrings(mode == FileMode::Create ? MsgCannotCreateFile : MsgCannotOpenFile,
                          {path, FFile.errorString()}),
            err);
    }
}

TFileStream::~TFileStream()
{
    FFile.close();
}

qint64 TFileStream::Read(char* buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    // QFile returns 0 at end of file and -1 on error; only -1 raises.
    const qint64 n = FFile.read(buffer, count);
    if (n < 0)
        throw EInOutError(
            QStringLiteral("Cannot read file \"%1\". %2").arg(FFileName, FFile.errorString()));
    return n;
}

qint64 TFileStream::Write(const char* buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    const qint64 n = FFile.write(buffer, count);
    if (n < 0)
        throw EInOutError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(FFileName, FFile.errorString()));
    return n;
}

qint64 TFileStream::Seek(qint64 offset, SeekOrigin origin)
{
    const qint64 pos = NewPosition(offset, origin, FFile.pos(), FFile.size());
    if (!FFile.seek(pos))
        throw EInOutError(
            QStringLiteral("Cannot seek in file \"%1\". %2").arg(FFileName, FFile.errorString()));
    return pos;
}

qint64 TFileStream::Size() const
{
    return FFile.size();
}

void TFileStream::SetSize(qint64 size)
{
    const qint64 pos = FFile.pos();
    // Buffered bytes are written out before the resize. The old position is then restored, clamped
    // to the new size.
    FFile.flush();
    if (!FFile.resize(std::max<qint64>(0, size)))
        throw EInOutError(
            QStringLiteral("Cannot resize file \"%1\". %2").arg(FFileName, FFile.errorString()));
    FFile.seek(std::min(pos, FFile.size()));
}

qint64 TFileStream::GetPosition() const
{
    return FFile.pos();
}

void TFileStream::Flush()
{
    if (!FFile.flush())
        throw EInOutError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(FFileName, FFile.errorString()));
    // fsync's EINVAL, for a handle that cannot be synced, is ignored; any other error raises.
    if (::fsync(FFile.handle()) != 0 && errno != EINVAL)
        throw EInOutError(QStringLiteral("Cannot write file \"%1\". %2")
                              .arg(FFileName, QString::fromLocal8Bit(std::strerror(errno))),
                          errno);
}

TBufferedFileStream::TBufferedFileStream(const QString& path, FileMode mode)
    : TFileStream(path, mode, true)
{
}

// ---- adapters --------------------------------------------------------------

TDeviceStream::TDeviceStream(QIODevice& device) : FDevice(device) {}

qint64 TDeviceStream::Read(char* buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    const qint64 n = FDevice.read(buffer, count);
    if (n < 0)
        throw EInOutError(QStringLiteral("Device read error: %1").arg(FDevice.errorString()));
    return n;
}

qint64 TDeviceStream::Write(const char* buffer, qint64 count)
{
    if (count <= 0)
        return 0;
    const qint64 n = FDevice.write(buffer, count);
    if (n < 0)
        throw EInOutError(QStringLiteral("Device write error: %1").arg(FDevice.errorString()));
    return n;
}

qint64 TDeviceStream::Seek(qint64 offset, SeekOrigin origin)
{
    // Sequential devices raise on Seek and Size, which RemainingHint turns into -1.
    if (FDevice.isSequential())
        throw EInOutError(QStringLiteral("Cannot seek on a sequential device"));
    const qint64 pos = NewPosition(offset, origin, FDevice.pos(), FDevice.size());
    if (!FDevice.seek(pos))
        throw EInOutError(QStringLiteral("Device seek error: %1").arg(FDevice.errorString()));
    return pos;
}

qint64 TDeviceStream::Size() const
{
    if (FDevice.isSequential())
        throw EInOutError(QStringLiteral("Sequential device has no size"));
    return FDevice.size();
}

void TDeviceStream::SetSize(qint64 size)
{
    // Only file devices can change their size; any other device raises.
    if (auto* file = qobject_cast<QFileDevice*>(&FDevice)) {
        if (!file->resize(size))
            throw EInOutError(QStringLiteral("Cannot resize: %1").arg(file->errorString()));
        return;
    }
    throw EInOutError(QStringLiteral("Device cannot change its size"));
}

qint64 TDeviceStream::GetPosition() const
{
    return FDevice.pos();
}

TStreamDevice::TStreamDevice(TStream& stream, QObject* parent) : QIODevice(parent), FStream(stream)
{
}

bool TStreamDevice::open(OpenMode mode)
{
    try {
        // Opening rewinds the stream. A stream that cannot seek makes open fail with its message
        // as the error string.
        FStream.SetPosition(0);
    } catch (const Exception& e) {
        setErrorString(e.Message());
        return false;
    }
    return QIODevice::open(mode);
}

qint64 TStreamDevice::size() const
{
    return FStream.Size();
}

bool TStreamDevice::seek(qint64 pos)
{
    try {
        // The stream moves first, then QIODevice::seek keeps Qt's own position and buffer in step.
        FStream.SetPosition(pos);
    } catch (const Exception&) {
        return false;
    }
    return QIODevice::seek(pos);
}

qint64 TStreamDevice::readData(char* data, qint64 maxSize)
{
    try {
        // Exceptions become -1 with an error string, as QIODevice expects from readData.
        return FStream.Read(data, maxSize);
    } catch (const Exception& e) {
        setErrorString(e.Message());
        return -1;
    }
}

qint64 TStreamDevice::writeData(const char* data, qint64 maxSize)
{
    try {
        // Exceptions become -1 with an error string, as QIODevice expects from writeData.
        return FStream.Write(data, maxSize);
    } catch (const Exception& e) {
        setErrorString(e.Message());
        return -1;
    }
}

} // namespace core
