#include "ImageStore.h"

#include "Failpoints.h"
#include "Passwords.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace server {

namespace {

const QString kTempPrefix = QStringLiteral(".upload-");
const QString kTempSuffix = QStringLiteral(".tmp");

void SyncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

ImageStore::ImageStore(QString folder) : FFolder(std::move(folder))
{
    QDir().mkpath(FFolder);
}

QString ImageStore::WriteTemporary(const QByteArray& bytes) const
{
    const QString path = QDir(FFolder).filePath(kTempPrefix + RandomHex(16) + kTempSuffix);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw std::runtime_error("cannot create a temporary image file");
    qint64 done = 0;
    while (done < bytes.size()) {
        Failpoint("upload-mid-write");
        const qint64 chunk = std::min<qint64>(bytes.size() - done, 1 << 20);
        if (f.write(bytes.constData() + done, chunk) != chunk) {
            f.close();
            QFile::remove(path);
            throw std::runtime_error("cannot write a temporary image file");
        }
        done += chunk;
    }
    if (!f.flush() || ::fsync(f.handle()) != 0) {
        f.close();
        QFile::remove(path);
        throw std::runtime_error("cannot flush a temporary image file");
    }
    f.close();
    return path;
}

QString ImageStore::Publish(const QString& temporaryPath) const
{
    const QString name = QStringLiteral("img-") + RandomHex(16) + QStringLiteral(".png");
    const QString target = QDir(FFolder).filePath(name);
    if (std::rename(QFile::encodeName(temporaryPath).constData(),
                    QFile::encodeName(target).constData()) != 0)
        throw std::runtime_error("cannot move an uploaded image into place");
    SyncFolder(FFolder);
    return name;
}

QByteArray ImageStore::Read(const QString& fileName) const
{
    if (!IsImageName(fileName))
        throw std::runtime_error("not an image name");
    QFile f(QDir(FFolder).filePath(fileName));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read a stored image");
    return f.readAll();
}

void ImageStore::Remove(const QString& fileName) const
{
    if (IsImageName(fileName) ||
        (fileName.startsWith(kTempPrefix) && fileName.endsWith(kTempSuffix)))
        QFile::remove(QDir(FFolder).filePath(fileName));
}

int ImageStore::CleanUp(const QSet<QString>& referenced) const
{
    int removed = 0;
    const QDir dir(FFolder);
    const auto entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : entries) {
        const bool temporary = name.startsWith(kTempPrefix) && name.endsWith(kTempSuffix);
        const bool orphan = IsImageName(name) && !referenced.contains(name);
        if ((temporary || orphan) && QFile::remove(dir.filePath(name)))
            ++removed;
    }
    if (removed > 0)
        SyncFolder(FFolder);
    return removed;
}

bool ImageStore::IsImageName(const QString& fileName)
{
    static const QRegularExpression re(QStringLiteral("^img-[0-9a-f]{32}\\.png$"));
    return re.match(fileName).hasMatch();
}

bool IsPngImage(const QByteArray& bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.startsWith(signature))
        return false;
    QImage image;
    return image.loadFromData(bytes, "PNG") && !image.isNull();
}

} // namespace server
