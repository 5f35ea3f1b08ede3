/*
 * Checks whether either photo folder holds the server's own files. LogFilesOfThisProcess finds the
 * regular files behind standard output and error through /proc/self/fd. PrivateFileInPhotoFolders
 * resolves the database, the image folder's parent and those logs to real paths. It then tests
 * each existing photo folder's canonical path against them with Holds and returns a message for
 * the first match.
 */
#include "PrivateFiles.h"

#include "ServerConfig.h"

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

namespace server {

namespace {

// The real path of a file that may not exist yet: its folder resolved.
QString RealPathOf(const QString& path)
{
    const QFileInfo info(path);
    const QString real = info.canonicalFilePath();
    if (!real.isEmpty())
        return real;
    // A file that does not exist has no canonical path, so its folder is resolved instead and the
    // name joined to it; if the folder is missing too, the absolute but unresolved path is
    // returned.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

bool Holds(const QString& realFolder, const QString& realPath)
{
    // The trailing slash keeps /a/photo from holding /a/photos. The root is a case of its own
    // because "/" plus a slash would be "//".
    return realPath == realFolder || realFolder == QLatin1String("/") ||
           realPath.startsWith(realFolder + QLatin1Char('/'));
}

} // namespace

QStringList LogFilesOfThisProcess()
{
    QStringList logs;
    for (const int fd : {1, 2}) {
        struct stat st
        {
        };
        // Only regular files count: a terminal, pipe or socket on descriptor 1 or 2 is skipped, as
        // is a failing fstat.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const QString target =
            QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
        // When both descriptors go to the same file, it is listed once.
        if (!target.isEmpty() && !logs.contains(target))
            logs << target;
    }
    return logs;
}

QString PrivateFileInPhotoFolders(const ServerConfig& config, const QStringList& logs)
{
    struct Private
    {
        const char* what;
        QString path;
    };
    // The WAL and the shared memory lie beside the database.
    QList<Private> privates{{"the database", RealPathOf(config.database)},
                            {"the image folder's parent",
                             RealPathOf(QFileInfo(RealPathOf(config.images)).absolutePath())}};
    for (const QString& log : logs)
        privates.append({"the log", RealPathOf(log)});
    const struct
    {
        const char* what;
        QString folder;
    } folders[] = {{"the photo folder", config.photos},
                   {"the local photo folder", config.localPhotos}};
    for (const auto& f : folders) {
        // A folder that cannot be resolved gives an empty path and is skipped rather than matched.
        const QString real = QFileInfo(f.folder).canonicalFilePath();
        if (real.isEmpty())
            continue;
        for (const Private& p : privates)
            if (Holds(real, p.path))
                return QStringLiteral("%1 %2 holds %3 %4: it would be handed out; choose a "
                                      "folder that holds only photos")
                    .arg(QLatin1String(f.what), f.folder, QLatin1String(p.what), p.path);
    }
    return QString();
}

} // namespace server
