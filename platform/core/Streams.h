#pragma once

// Byte streams of the class library. Units take the abstract TStream; owners
// hold streams by std::unique_ptr. Failures raise EInOutError (or EStreamError
// for short reads/writes through the *Buffer helpers).

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>
#include <memory>

namespace core {

enum class SeekOrigin
{
    Beginning,
    Current,
    End,
};

/// Abstract stream: a byte sequence with a position.
class TStream
{
public:
    virtual ~TStream();
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    /// Reads up to count bytes at the position; returns the number read (0 at the end).
    virtual qint64 Read(char* buffer, qint64 count) = 0;
    /// Writes count bytes at the position; returns the number written.
    virtual qint64 Write(const char* buffer, qint64 count) = 0;
    /// Moves the position; returns the new position. Negative results raise EInOutError.
    virtual qint64 Seek(qint64 offset, SeekOrigin origin) = 0;
    /// Total size in bytes.
    virtual qint64 Size() const = 0;
    /// Truncates or extends (with zero bytes); the position is kept unless beyond the end.
    virtual void SetSize(qint64 size) = 0;

    qint64 Position() const;
    void SetPosition(qint64 position);
    /// Reads exactly count bytes or raises EStreamError "Stream read error".
    void ReadBuffer(char* buffer, qint64 count);
    /// Writes exactly count bytes or raises EStreamError "Stream write error".
    void WriteBuffer(const char* buffer, qint64 count);
    /// Reads up to count bytes.
    QByteArray ReadBytes(qint64 count);
    /// Reads from the position to the end.
    QByteArray ReadAll();
    /// Writes all bytes (EStreamError on a short write).
    void WriteBytes(const QByteArray& bytes);
    /// Copies count bytes from source's position; count 0 copies the whole source
    /// from its beginning. Returns the bytes copied; EStreamError when source ends early.
    qint64 CopyFrom(TStream& source, qint64 count);

protected:
    TStream() = default;
    /// Current position as kept by the subclass.
    virtual qint64 GetPosition() const = 0;
};

/// A stream over an owned QByteArray.
class TMemoryStream : public TStream
{
public:
    TMemoryStream() = default;
    explicit TMemoryStream(QByteArray data);
    /// A large room it grew to by writing, when not shared, is kept for the
    /// next stream.
    ~TMemoryStream() override;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    qint64 Read(char* buffer, qint64 count) override;
    qint64 Write(const char* buffer, qint64 count) override;
    qint64 Seek(qint64 offset, SeekOrigin origin) override;
    qint64 Size() const override;
    void SetSize(qint64 size) override;

    /// The bytes (whole content, independent of the position).
    const QByteArray& Data() const { return FData; }
    /// Replaces the content; position 0.
    void SetData(QByteArray data);
    /// Empties the stream.
    void Clear();
    /// Replaces the content by a file's bytes (EInOutError naming the path).
    void LoadFromFile(const QString& path);
    /// Writes the content to a file atomically (EInOutError naming the path).
    void SaveToFile(const QString& path) const;

protected:
    qint64 GetPosition() const override { return FPosition; }

private:
    QByteArray FData;
    qint64 FPosition = 0;
    bool bGrown = false; ///< FData's room was made by writes
};

/// A memory stream that starts with the encoded text and reads back as text.
class TStringStream : public TMemoryStream
{
public:
    explicit TStringStream(const QString& text = QString(), int codePage = 65001);
    /// The whole content decoded in the stream's code page.
    QString DataString() const;
    /// Appends text encoded in the stream's code page at the position.
    void WriteString(const QString& text);
    int CodePage() const { return FCodePage; }

private:
    int FCodePage;
};

/// How a file stream opens its file.
enum class FileMode
{
    Create,    ///< create or truncate, read-write
    OpenRead,  ///< existing file, read only
    OpenWrite, ///< existing file, write only (not truncated)
    OpenReadWrite,
};

/// A stream over a file. Opening failures raise EInOutError naming the path and the
/// system's reason ("Cannot open file \"<path>\". <reason>"). Unbuffered: every call
/// reaches the file.
class TFileStream : public TStream
{
public:
    TFileStream(const QString& path, FileMode mode);
    ~TFileStream() override;

    qint64 Read(char* buffer, qint64 count) override;
    qint64 Write(const char* buffer, qint64 count) override;
    qint64 Seek(qint64 offset, SeekOrigin origin) override;
    qint64 Size() const override;
    void SetSize(qint64 size) override;

    const QString& FileName() const { return FFileName; }
    /// Writes pending bytes and asks the system to commit them to disk.
    void Flush();

protected:
    TFileStream(const QString& path, FileMode mode, bool buffered);
    qint64 GetPosition() const override;

private:
    QString FFileName;
    mutable QFile FFile;
};

/// A file stream with a read/write buffer in memory; for many small reads and writes.
class TBufferedFileStream : public TFileStream
{
public:
    TBufferedFileStream(const QString& path, FileMode mode);
};

/// A TStream view of a QIODevice (not owned). Size/SetSize/Seek need a random-access
/// device; on a sequential one they raise EInOutError.
class TDeviceStream : public TStream
{
public:
    explicit TDeviceStream(QIODevice& device);

    qint64 Read(char* buffer, qint64 count) override;
    qint64 Write(const char* buffer, qint64 count) override;
    qint64 Seek(qint64 offset, SeekOrigin origin) override;
    qint64 Size() const override;
    void SetSize(qint64 size) override;

protected:
    qint64 GetPosition() const override;

private:
    QIODevice& FDevice;
};

/// A QIODevice view of a TStream (not owned), for Qt APIs such as QImageReader.
/// Opening it moves the stream to its beginning; device positions are stream positions.
class TStreamDevice : public QIODevice
{
public:
    explicit TStreamDevice(TStream& stream, QObject* parent = nullptr);
    bool open(OpenMode mode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    TStream& FStream;
};

} // namespace core
