/*
 * Keeps uploaded images as files with random names in a folder that this process locks.
 * WriteTemporary writes and syncs an upload under a hidden temporary name, its row is then
 * committed, and Publish renames the file into place. Open falls back to the temporary while that
 * rename is pending. Recover, given the names that rows reference, publishes the temporaries they
 * name and removes the rest. IsPngImage checks a PNG's chunk structure and checksums.
 */
#include "ImageStore.h"

#include "Failpoints.h"
#include "Passwords.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <zlib.h>

namespace server {

namespace {

const QString kTempPrefix = QStringLiteral(".upload-");
const QString kTempSuffix = QStringLiteral(".tmp");
const QString kImagePrefix = QStringLiteral("img-");
const QString kImageSuffix = QStringLiteral(".png");

void SyncFolder(const QString& folder)
{
    // An fsync on the folder makes newly created, renamed or removed names durable. A folder that
    // cannot be opened is skipped without an error.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The random part of an image name or of a temporary's name, or "".
QString RandomPartOf(const QString& name, const QString& prefix, const QString& suffix)
{
    // The random part must be exactly 32 lowercase hex digits. Any other name gives an empty
    // result, which every caller treats as no match.
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    if (!name.startsWith(prefix) || !name.endsWith(suffix))
        return QString();
    const QString part = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    return hex.match(part).hasMatch() ? part : QString();
}

FolderLock LockImageFolder(const QString& folder)
{
    // The folder is created first because the lock opens it as a directory.
    QDir().mkpath(folder);
    try {
        return FolderLock(folder);
    } catch (const FolderLock::Held&) {
        throw std::runtime_error(QStringLiteral("the image folder %1 is in use by another server "
                                                "(each server needs a folder of its own)")
                                     .arg(folder)
                                     .toStdString());
    }
}

} // namespace

ImageStore::ImageStore(QString folder) : FFolder(std::move(folder)), FLock(LockImageFolder(FFolder))
{
}

QString ImageStore::NewImageName()
{
    return kImagePrefix + RandomHex(16) + kImageSuffix;
}

QString ImageStore::PathOf(const QString& fileName) const
{
    return QDir(FFolder).filePath(fileName);
}

QString ImageStore::TemporaryOf(const QString& imageName) const
{
    // For img-<hex>.png this gives .upload-<hex>.tmp in the same folder, so Publish is a rename
    // within one file system.
    return PathOf(kTempPrefix + RandomPartOf(imageName, kImagePrefix, kImageSuffix) + kTempSuffix);
}

void ImageStore::WriteTemporary(const QString& imageName, const QByteArray& bytes) const
{
    if (!IsImageName(imageName))
        throw std::runtime_error("not an image name");
    const QString path = TemporaryOf(imageName);
    QFile f(path);
    // NewOnly makes the open fail when the temporary already exists, instead of overwriting it.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw std::runtime_error("cannot create a temporary image file");
    qint64 done = 0;
    while (done < bytes.size()) {
        Failpoint("upload-mid-write");
        // The bytes are written in pieces of at most 1 MiB, with the crash point before each
        // piece, so tests can leave a partial temporary behind.
        const qint64 chunk = std::min<qint64>(bytes.size() - done, 1 << 20);
        if (f.write(bytes.constData() + done, chunk) != chunk) {
            f.close();
            QFile::remove(path);
            throw std::runtime_error("cannot write a temporary image file");
        }
        done += chunk;
    }
    // flush empties Qt's buffer, then fsync forces the bytes to disk. On failure the partial file
    // is removed.
    if (!f.flush() || ::fsync(f.handle()) != 0) {
        f.close();
        QFile::remove(path);
        throw std::runtime_error("cannot flush a temporary image file");
    }
    f.close();
    // The temporary's name must be on disk before its row is committed: after
    // a crash, start-up finds the bytes under it.
    SyncFolder(FFolder);
}

void ImageStore::Publish(const QString& imageName) const
{
    if (!IsImageName(imageName))
        throw std::runtime_error("not an image name");
    // No flush of the folder: a rename lost in a crash is done again at start.
    if (std::rename(QFile::encodeName(TemporaryOf(imageName)).constData(),
                    QFile::encodeName(PathOf(imageName)).constData()) != 0)
        throw std::runtime_error("cannot move an uploaded image into place");
}

void ImageStore::DiscardTemporary(const QString& imageName) const
{
    if (IsImageName(imageName))
        QFile::remove(TemporaryOf(imageName));
}

QByteArray ImageStore::Read(const QString& fileName) const
{
    return Open(fileName)->readAll();
}

std::unique_ptr<QFile> ImageStore::Open(const QString& fileName) const
{
    if (!IsImageName(fileName))
        throw std::runtime_error("not an image name");
    auto f = std::make_unique<QFile>(PathOf(fileName));
    // A row committed a moment ago may still name its temporary.
    if (!f->exists())
        f->setFileName(TemporaryOf(fileName));
    if (!f->open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read a stored image");
    return f;
}

void ImageStore::Remove(const QString& fileName) const
{
    if (IsImageName(fileName))
        QFile::remove(PathOf(fileName));
}

ImageStore::Recovery ImageStore::Recover(const QSet<QString>& referenced) const
{
    Recovery r;
    const QDir dir(FFolder);
    // Hidden is needed because temporaries start with a dot.
    const auto entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    bool changed = false;
    for (const QString& name : entries) {
        const QString tempPart = RandomPartOf(name, kTempPrefix, kTempSuffix);
        if (!tempPart.isEmpty()) {
            const QString image = kImagePrefix + tempPart + kImageSuffix;
            // A temporary whose image a row names, but which is not yet in place, is renamed. Any
            // other temporary is deleted, whether an abandoned upload or a leftover beside its
            // published image.
            if (referenced.contains(image) && !dir.exists(image)) {
                Publish(image);
                ++r.published;
            } else {
                QFile::remove(dir.filePath(name));
                ++r.discarded;
            }
            changed = true;
        } else if (IsImageName(name) && !referenced.contains(name)) {
            // Images that no row names are only warned about and counted, never deleted.
            qWarning("fpcserver: %s is named by no image of the database; left in place",
                     qPrintable(dir.filePath(name)));
            ++r.unnamed;
        }
    }
    if (changed)
        SyncFolder(FFolder);
    return r;
}

bool ImageStore::IsImageName(const QString& fileName)
{
    return !RandomPartOf(fileName, kImagePrefix, kImageSuffix).isEmpty();
}

bool IsPngImage(const QByteArray& bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.startsWith(signature))
        return false;
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype at = signature.size();
    bool first = true;
    // Each chunk takes 12 bytes beyond its data: a length, a type and a CRC of four bytes each.
    while (size - at >= 12) {
        const quint32 length = qFromBigEndian<quint32>(data + at);
        // Lengths above 2^31-1, and chunks that would run past the end, are refused before any of
        // their bytes are read.
        if (length > 0x7fffffffu || quint64(length) > quint64(size - at - 12))
            return false;
        const uchar* type = data + at + 4;
        for (int i = 0; i < 4; ++i)
            if (!((type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z')))
                return false;
        // The CRC covers the type and the data but not the length; crc32_z(0, Z_NULL, 0) gives
        // zlib's starting value.
        const uLong crc = crc32_z(crc32_z(0L, Z_NULL, 0), type, 4 + std::size_t(length));
        if (crc != qFromBigEndian<quint32>(type + 4 + length))
            return false;
        const QByteArray name(reinterpret_cast<const char*>(type), 4);
        // The first chunk must be IHDR with 13 data bytes, and the width and height, its first two
        // big-endian words, must both be nonzero.
        if (first) {
            // The header comes first: a width and a height above zero.
            if (name != "IHDR" || length != 13 || qFromBigEndian<quint32>(type + 4) == 0 ||
                qFromBigEndian<quint32>(type + 8) == 0)
                return false;
            first = false;
        }
        at += 12 + qsizetype(length);
        // IEND must be empty and must end the input exactly. A minimal file of 8 + 25 (IHDR) + 12
        // (IEND) = 45 bytes passes when its CRCs match; trailing bytes, or running out without
        // IEND, fail.
        if (name == "IEND")
            return length == 0 && at == size;
    }
    return false;
}

} // namespace server
