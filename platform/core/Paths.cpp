/*
 * Classifies paths and reshapes them as text, and performs file operations on them through Qt and
 * POSIX calls. Each routine first sorts a path into server text, a drive-letter path or a local
 * path. Server and drive paths are passed through or refused, and local paths have "\" turned into
 * "/" by NormalizeSeparators before they reach the file system. MakeAbsolutePath and
 * MakeRelativePath split off a "?" suffix, break the rest into components, resolve "." and "..",
 * and join the parts again. AtomicWriteFile follows links, fills a unique temporary in the
 * target's folder, renames it over the target and syncs the folder; CopyFileOrRaise, and
 * MoveFileOrRaise across devices, write through it.
 */
#include "core/Paths.h"

#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Streams.h"
#include "core/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace core {

namespace {

inline bool IsSep(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

qsizetype LastSep(const QString& path)
{
    // Scans from the end. For a drive path with no separator after the colon ("C:x.txt") the colon
    // at index 1 counts as the separator, so the name is "x.txt".
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsSep(path.at(i)))
            return i;
        if (i == 1 && path.at(1) == QLatin1Char(':') && IsDrivePath(path))
            return i;
    }
    // Callers add 1 to this, so with no separator FileNameOf returns the whole path.
    return -1;
}

// Splits at the first "?": the part before and the suffix with its "?".
std::pair<QString, QString> SplitQuery(const QString& path)
{
    const qsizetype q = path.indexOf(QLatin1Char('?'));
    if (q < 0)
        return {path, QString()};
    return {path.left(q), path.mid(q)};
}

// Splits on both separators and drops empty pieces, so leading, trailing and doubled separators
// vanish: "/a//b/" gives ["a","b"]. Whether the path was rooted must therefore be read before
// calling.
QStringList Components(const QString& path)
{
    QStringList parts;
    QString cur;
    for (const QChar c : path) {
        if (IsSep(c)) {
            if (!cur.isEmpty())
                parts.append(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty())
        parts.append(cur);
    return parts;
}

// Resolves "." and ".."; ".." above the root of an absolute path is dropped,
// leading ".." of a relative path stay.
QStringList Resolve(const QStringList& parts, bool absolute)
{
    QStringList out;
    for (const QString& p : parts) {
        if (p == QLatin1String("."))
            continue;
        if (p == QLatin1String("..")) {
            // A ".." cancels the last real component, but never a kept "..": relative
            // ["a","..",".."] gives [".."], while absolute gives [].
            if (!out.isEmpty() && out.last() != QLatin1String(".."))
                out.removeLast();
            else if (!absolute)
                out.append(p);
            continue;
        }
        out.append(p);
    }
    return out;
}

QString CleanAbsolute(const QString& unixPath)
{
    // The result is always rooted at "/": "/a/./b/../c" gives "/a/c", and a path that resolves to
    // nothing gives "/".
    return QLatin1Char('/') + Resolve(Components(unixPath), true).join(QLatin1Char('/'));
}

// "C:\a\..\b" style paths are kept in their own form: resolved with "\".
QString CleanDrive(const QString& drivePath)
{
    const QString drive = drivePath.left(2);
    const QString rest = drivePath.mid(2);
    // A rest without a leading separator ("C:a\b") is relative to the drive, so ".." above its
    // start is kept and no "\" is put after the colon; "C:\a\..\b" gives "C:\b", "C:a\..\b" gives
    // "C:b".
    const bool rooted = !rest.isEmpty() && IsSep(rest.at(0));
    const QStringList parts = Resolve(Components(rest), rooted);
    return drive + (rooted ? QStringLiteral("\\") : QString()) + parts.join(QLatin1Char('\\'));
}

QString SystemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString CurrentFolder()
{
    return QDir::currentPath();
}

} // namespace

bool IsDrivePath(const QString& path)
{
    // Only an ASCII letter followed by ":" qualifies; "C:" alone does, "1:" and "ab" do not.
    if (path.size() < 2 || path.at(1) != QLatin1Char(':'))
        return false;
    const char16_t c = path.at(0).unicode();
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool IsStorageText(const QString& text)
{
    // Without any "=" no line can hold a Storage entry, so the line scan is skipped.
    if (!text.contains(QLatin1Char('=')))
        return false;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // "start <= n" also visits the empty piece after a trailing break. "end + 1" steps over one
    // break character, so CR LF yields an empty line in between, which holds no "=" and is passed
    // over.
    while (start <= n) {
        qsizetype end = start;
        while (end < n && text.at(end) != QLatin1Char('\r') && text.at(end) != QLatin1Char('\n'))
            ++end;
        const QStringView line = QStringView(text).mid(start, end - start);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // The name before "=" is not trimmed, so " Storage=x" does not match. At least one
        // character must follow the "=".
        if (eq >= 0 && SameText(line.left(eq).toString(), QStringLiteral("Storage")) &&
            eq + 1 < line.size())
            return true;
        start = end + 1;
    }
    return false;
}

bool IsServerPath(const QString& path)
{
    // The search for ":" starts at index 2, past a drive colon, so "C:\x" stays local while
    // "host:1234" counts as a server path.
    return path.contains(QLatin1String("://")) || path.contains(QLatin1Char('\r')) ||
           path.indexOf(QLatin1Char(':'), 2) >= 0 || IsStorageText(path);
}

bool IsServerPathOrFileExists(const QString& path)
{
    return IsServerPath(path) || SafeFileExists(path);
}

QString NormalizeSeparators(const QString& path)
{
    // Drive and server paths come back as written, since neither is ever resolved here.
    if (IsServerPath(path) || IsDrivePath(path))
        return path;
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

QString ToStoredSeparators(const QString& path)
{
    // Unlike NormalizeSeparators, drive paths are converted too: "C:/a/b" becomes "C:\a\b".
    if (IsServerPath(path))
        return path;
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return p;
}

QString ExpandPath(const QString& path)
{
    return MakeAbsolutePath(path, QString());
}

QString MakeAbsolutePath(const QString& path, const QString& folder)
{
    if (path.isEmpty() || IsServerPath(path))
        return path;
    if (IsDrivePath(path))
        return path;
    const auto [main, query] = SplitQuery(path);
    // A leading separator means the path is already absolute, so it is only cleaned: "\a\..\b"
    // becomes "/b".
    if (!main.isEmpty() && IsSep(main.at(0)))
        return CleanAbsolute(main) + query;
    // A relative path cannot be joined to a server folder, so it comes back whole, query included.
    if (IsServerPath(folder))
        return path;
    // Against a drive folder the result keeps the drive form: folder "C:\GIS" and "..\data\x.shp"
    // give "C:\data\x.shp".
    if (IsDrivePath(folder))
        return CleanDrive(folder + QLatin1Char('\\') + main) + query;
    QString base = folder.isEmpty() ? CurrentFolder() : NormalizeSeparators(folder);
    // A relative folder is itself taken against the current folder: with current "/home/u", folder
    // "p" and path "x.shp", the text "/home/u/p/x.shp" is cleaned.
    if (base.isEmpty() || !IsSep(base.at(0)))
        base = CurrentFolder() + QLatin1Char('/') + base;
    return CleanAbsolute(base + QLatin1Char('/') + main) + query;
}

QString MakeRelativePath(const QString& path, const QString& folder)
{
    if (path.isEmpty() || IsServerPath(path))
        return path;
    const auto [main, query] = SplitQuery(path);
    QStringList target;
    QStringList base;
    Qt::CaseSensitivity cs = Qt::CaseSensitive;
    // Both sides must be drive paths on the same letter. A drive path against a local folder, or
    // two different drives, returns the path unchanged.
    if (IsDrivePath(main) || IsDrivePath(folder)) {
        if (!IsDrivePath(main) || !IsDrivePath(folder) ||
            main.at(0).toUpper() != folder.at(0).toUpper())
            return path;
        // Windows paths compare ignoring case.
        cs = Qt::CaseInsensitive;
        // The drive is cut off so that only components are compared; Components accepts either
        // separator.
        target = Components(CleanDrive(main).mid(2));
        base = Components(CleanDrive(folder).mid(2));
    } else {
        // Local paths are expanded first, so relative inputs are compared as full paths under the
        // current folder.
        target = Components(ExpandPath(main));
        base = Components(folder.isEmpty() ? CurrentFolder() : ExpandPath(folder));
    }
    // Example: path "/p/data/x.shp" and folder "/p/proj" share one component, need one ".." for
    // "proj", then add "data" and "x.shp", giving "..\data\x.shp".
    qsizetype common = 0;
    while (common < target.size() && common < base.size() &&
           QString::compare(target.at(common), base.at(common), cs) == 0)
        ++common;
    QStringList parts;
    for (qsizetype i = common; i < base.size(); ++i)
        parts.append(QStringLiteral(".."));
    for (qsizetype i = common; i < target.size(); ++i)
        parts.append(target.at(i));
    // No parts left means path and folder name the same place.
    const QString rel = parts.isEmpty() ? QStringLiteral(".") : parts.join(QLatin1Char('\\'));
    return rel + query;
}

QString FolderOfExistingFile(const QString& path)
{
    if (!SafeFileExists(path))
        return QString();
    // The path is expanded first so that a bare name such as "x.shp" still yields the current
    // folder rather than an empty string.
    return FileFolder(ExpandPath(path));
}

QString FileFolder(const QString& path)
{
    const qsizetype i = LastSep(path);
    if (i < 0)
        return QString();
    // A separator at index 0 is the root: "/x" gives "/" rather than "".
    if (i == 0)
        return path.left(1);
    // The drive root keeps its separator ("C:\x" gives "C:\"), and for "C:x" the colon ends the
    // folder, giving "C:".
    if (IsDrivePath(path) && i <= 2)
        return path.left(i + 1);
    return path.left(i);
}

QString FileNameOf(const QString& path)
{
    return path.mid(LastSep(path) + 1);
}

QString PathExtension(const QString& path)
{
    const QString name = FileNameOf(path);
    // Only the last component is searched, so "a.d/b" has no extension. "x.tar.gz" gives ".gz" and
    // ".profile" gives ".profile".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

QString FileNameWithoutExtension(const QString& path)
{
    const QString name = FileNameOf(path);
    return name.left(name.size() - PathExtension(path).size());
}

QString PathWithoutExtension(const QString& path)
{
    return path.left(path.size() - PathExtension(path).size());
}

QString ChangePathExtension(const QString& path, const QString& ext)
{
    return PathWithoutExtension(path) + ext;
}

QString BackupFileName(const QString& path)
{
    return PathWithoutExtension(path) + QStringLiteral(".~") + PathExtension(path).mid(1);
}

QString TempFileName(const QString& path)
{
    return path + QStringLiteral("~tmp");
}

QString UniqueTempFileName(const QString& path)
{
    const QString base = NormalizeSeparators(path);
    for (;;) {
        // The candidate is the path plus ".~", a random 64-bit number in hex and "tmp", so it sits
        // in the same folder as the path. The loop retries until no entry of that name exists.
        const QString candidate = base + QStringLiteral(".~") +
                                  QString::number(QRandomGenerator::global()->generate64(), 16) +
                                  QStringLiteral("tmp");
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

namespace {

/// _test of what lies at a local path; False on any error or for server and
/// drive-letter paths.
bool SafePathTest(const QString& path, bool (QFileInfo::*_test)() const)
{
    try {
        if (path.isEmpty() || IsServerPath(path) || IsDrivePath(path))
            return false;
        // Calls the given QFileInfo member through the pointer, so the Safe…Exists routines share
        // one guard and one catch.
        return (QFileInfo(NormalizeSeparators(path)).*_test)();
    } catch (...) {
        return false;
    }
}

} // namespace

bool SafeFileExists(const QString& path)
{
    return SafePathTest(path, &QFileInfo::isFile);
}

bool SafeFolderExists(const QString& path)
{
    return SafePathTest(path, &QFileInfo::isDir);
}

bool SafePathExists(const QString& path)
{
    return SafePathTest(path, &QFileInfo::exists);
}

QString ResolveLinks(const QString& path)
{
    QString p = NormalizeSeparators(path);
    // As many links as the system itself follows before it gives up.
    for (int hops = 0; hops <= 40; ++hops) {
        const QFileInfo info(p);
        // A name that does not exist is no link and comes back as it is, so a dangling link yields
        // its target.
        if (!info.isSymLink())
            return p;
        // symLinkTarget gives an absolute path, so a relative link is followed from the link's own
        // folder.
        p = info.symLinkTarget();
    }
    // Reached only after 41 links in a row have been followed.
    throw EInOutError(FormatStrings(MsgCannotOpenFile, {path, SystemReason(ELOOP)}), ELOOP);
}

bool CanWriteLayerFiles(const QString& path)
{
    if (path.isEmpty() || IsServerPath(path) || IsDrivePath(path))
        return false;
    // Each of the three names is checked on its own: an existing entry must be a writable regular
    // file, and a missing one needs a writable folder to be created in.
    for (const QString& p : {path, BackupFileName(path), TempFileName(path)}) {
        const QFileInfo info(ExpandPath(p));
        if (info.exists()) {
            if (!info.isFile() || !info.isWritable())
                return false;
        } else {
            const QFileInfo dir(info.absolutePath());
            if (!dir.isDir() || !dir.isWritable())
                return false;
        }
    }
    return true;
}

void CopyFileOrRaise(const QString& source, const QString& target, bool overwrite)
{
    // Checked before anything is opened, because the atomic write would otherwise replace the
    // target.
    if (!overwrite && QFileInfo::exists(NormalizeSeparators(target)))
        throw EInOutError(QStringLiteral("Cannot copy file \"%1\" to \"%2\". %3")
                              .arg(source, target, SystemReason(EEXIST)),
                          EEXIST);
    TFileStream in(source, FileMode::OpenRead);
    // CopyFrom with count 0 rewinds the source and copies its whole size.
    AtomicWriteFile(target, [&](TStream& out) { out.CopyFrom(in, 0); });
}

void MoveFileOrRaise(const QString& source, const QString& target)
{
    const QByteArray from = QFile::encodeName(NormalizeSeparators(source));
    const QByteArray to = QFile::encodeName(NormalizeSeparators(target));
    // rename replaces an existing target in one step within one file system.
    if (std::rename(from.constData(), to.constData()) == 0)
        return;
    const int err = errno;
    // Only a cross-device move (EXDEV) falls back to an overwriting copy followed by a delete. The
    // source is deleted only after the copy has returned.
    if (err != EXDEV)
        throw EInOutError(QStringLiteral("Cannot move file \"%1\" to \"%2\". %3")
                              .arg(source, target, SystemReason(err)),
                          err);
    CopyFileOrRaise(source, target, true);
    DeleteFileOrRaise(source);
}

void DeleteFileOrRaise(const QString& path)
{
    const QByteArray name = QFile::encodeName(NormalizeSeparators(path));
    // A missing file counts as deleted, so deleting twice raises nothing.
    if (::unlink(name.constData()) == 0 || errno == ENOENT)
        return;
    const int err = errno;
    throw EInOutError(QStringLiteral("Cannot delete file \"%1\". %2").arg(path, SystemReason(err)),
                      err);
}

void ForceFolders(const QString& path)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(NormalizeSeparators(path)))
        throw EInOutError(QStringLiteral("Cannot create folder \"%1\"").arg(path));
}

QByteArray ReadFileBytes(const QString& path)
{
    TFileStream in(path, FileMode::OpenRead);
    return in.ReadAll();
}

void AtomicWriteFile(const QString& path, const std::function<void(TStream&)>& writer)
{
    // Drive and server paths never name a local file, so they are refused with ENOENT.
    if (path.isEmpty() || IsServerPath(path) || IsDrivePath(path))
        throw EInOutError(FormatStrings(MsgCannotCreateFile, {path, SystemReason(ENOENT)}), ENOENT);
    // Resolving first puts the temporary and the rename beside the linked-to file, so the link
    // itself stays.
    const QString target = ResolveLinks(path);
    const QString temp = UniqueTempFileName(target);
    try {
        {
            std::unique_ptr<TBufferedFileStream> out;
            try {
                // An open failure is reworded to name the caller's path instead of the
                // temporary's, and the system code is kept.
                out = std::make_unique<TBufferedFileStream>(temp, FileMode::Create);
            } catch (const EInOutError& e) {
                const QString reason =
                    e.ErrorCode() != 0 ? SystemReason(e.ErrorCode()) : e.Message();
                throw EInOutError(FormatStrings(MsgCannotCreateFile, {path, reason}),
                                  e.ErrorCode());
            }
            // The inner block closes the stream before the rename. Flush also fsyncs, so the data
            // is on disk before the name switches.
            writer(*out);
            out->Flush();
        }
        const QFileInfo old(target);
        // The new file takes over the permissions of the one it replaces; a new target keeps the
        // temporary's.
        if (old.exists())
            QFile::setPermissions(temp, old.permissions());
        const QByteArray from = QFile::encodeName(temp);
        const QByteArray to = QFile::encodeName(target);
        if (std::rename(from.constData(), to.constData()) != 0) {
            const int err = errno;
            throw EInOutError(FormatStrings(MsgCannotCreateFile, {path, SystemReason(err)}), err);
        }
    } catch (...) {
        // Any failure, including one thrown by writer, removes the temporary and rethrows. The
        // target is untouched because the rename is the last step.
        QFile::remove(temp);
        throw;
    }
    // Make the rename itself durable; failure here leaves a complete file either way.
    const QByteArray dir = QFile::encodeName(QFileInfo(target).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void AtomicWriteFile(const QString& path, const QByteArray& data)
{
    AtomicWriteFile(path, [&](TStream& s) { s.WriteBytes(data); });
}

} // namespace core
