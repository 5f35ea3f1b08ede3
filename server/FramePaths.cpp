/*
 * Turns a client-supplied frame name into a file path under a root folder. A textual check of the
 * name comes first, then a comparison of canonical paths, so symbolic links cannot lead outside
 * the root.
 */
#include "FramePaths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace server {

bool IsSafeRelativeName(const QString& name)
{
    if (name.isEmpty() || name.contains(QChar(0)))
        return false;
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')))
        return false;
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return false; // a drive, in whatever form
    // Both separators are split on, so a\..\b is refused just as a/../b is.
    for (const QString& part : name.split(QRegularExpression(QStringLiteral("[/\\\\]")))) {
        if (part == QLatin1String(".."))
            return false;
    }
    return true;
}

std::optional<QString> ResolveFrame(const QString& root, const QString& frame)
{
    if (!IsSafeRelativeName(frame))
        return std::nullopt;
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty())
        return std::nullopt;
    QString relative = frame;
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The exact name is tried first, then the name with each suffix. A missing candidate, or one
    // that is a directory, moves on to the next suffix.
    static const char* const kSuffixes[] = {"", ".jpg", ".jpeg", ".png", ".JPG", ".JPEG", ".PNG"};
    for (const char* suffix : kSuffixes) {
        const QFileInfo candidate(QDir(realRoot).filePath(relative + QLatin1String(suffix)));
        const QString real = candidate.canonicalFilePath();
        if (real.isEmpty())
            continue;
        // The trailing slash keeps a sibling folder such as /data/root2 from passing for
        // /data/root.
        if (!real.startsWith(realRoot + QLatin1Char('/')))
            return std::nullopt;
        if (QFileInfo(real).isFile())
            return real;
    }
    return std::nullopt;
}

} // namespace server
