/*
 * Exercises the path helpers of core on paths written with either slash or backslash. They cover
 * server and storage-text detection, the parts of a file name, backup and temporary names, and
 * conversion between absolute and relative forms. They also cover existence checks that do not
 * open the path, link resolution, and writes that replace the old file only once the new content
 * is complete. Drive paths such as C:\x.shp are kept as text here and are not resolved against the
 * current folder. Each filesystem test works inside its own QTemporaryDir, so its files go away
 * with it.
 */
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/Streams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

using namespace core;

TEST(Paths, ServerPathsAndStorageTexts)
{
    // In these cases, a colon after more than one letter, a carriage return, or a Storage key with
    // a value makes a server path. A drive letter, relative and absolute file paths, and the empty
    // string do not.
    const std::pair<const char*, bool> cases[] = {
        {"http://a/b", true},      {"https://srv/wms?SERVICE=WMS", true},
        {"C:\\x", false},          {"c:/data/x.shp", false},
        {"a=b\nStorage=x", true},  {"a=b\nStorage=", false},
        {"Storage=PostGIS", true}, {"line1\rline2", true},
        {"abc:def", true},         {"..\\data\\x.shp", false},
        {"/home/u/x.shp", false},  {"", false},
    };
    for (const auto& [path, server] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(IsServerPath(QString::fromLatin1(path)), server);
    }
    // The key matches case-insensitively and needs an equals sign. An empty value after CR LF does
    // not count.
    EXPECT_TRUE(IsStorageText(QStringLiteral("x=1\nstorage=SQL")));
    EXPECT_FALSE(IsStorageText(QStringLiteral("Storage x")));
    EXPECT_FALSE(IsStorageText(QStringLiteral("a=b\r\nStorage=")));
}

TEST(Paths, NameParts)
{
    // The extension comes from the last name only, so a dot in a folder name is ignored; only the
    // last dot counts, as in .gz.
    EXPECT_EQ(PathExtension(QStringLiteral("a\\b.c\\city.gisproject")),
              QStringLiteral(".gisproject"));
    EXPECT_EQ(PathExtension(QStringLiteral("a/b.c/noext")), QString());
    EXPECT_EQ(PathExtension(QStringLiteral("file.tar.gz")), QStringLiteral(".gz"));
    EXPECT_EQ(FileNameWithoutExtension(QStringLiteral("..\\data\\x.shp")), QStringLiteral("x"));
    EXPECT_EQ(PathWithoutExtension(QStringLiteral("/a/b.ini")), QStringLiteral("/a/b"));
    EXPECT_EQ(FileFolder(QStringLiteral("/a/b/c.txt")), QStringLiteral("/a/b"));
    // A bare name has no folder, so an empty string comes back rather than ".".
    EXPECT_EQ(FileFolder(QStringLiteral("c.txt")), QString());
    EXPECT_EQ(FileNameOf(QStringLiteral("C:\\x\\y.shp")), QStringLiteral("y.shp"));
    // TempFileName appends ~tmp to the whole name, extension included.
    EXPECT_EQ(TempFileName(QStringLiteral("/a/b.json")), QStringLiteral("/a/b.json~tmp"));

    // The backup name puts ~ right after the dot of the extension, or appends ".~" when the last
    // name has none, even when a folder name has a dot.
    const std::pair<const char*, const char*> backups[] = {
        {"a.ini", "a.~ini"},
        {"/x/city.gisproject", "/x/city.~gisproject"},
        {"noext", "noext.~"},
        {"C:\\d.ir\\f", "C:\\d.ir\\f.~"},
    };
    for (const auto& [in, out] : backups)
        EXPECT_EQ(BackupFileName(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(Paths, MakeAbsoluteReadsBothSeparators)
{
    // Both separators are read in the path and the folder, the result uses '/', and . and .. are
    // folded, with extra .. stopping at the root. A suffix after ? is kept. Server paths and drive
    // paths come back as given, but a relative path under a drive folder is joined with
    // backslashes.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"..\\data\\x.shp", "/home/u/proj", "/home/u/data/x.shp"},
        {"../data/x.shp", "/home/u/proj/", "/home/u/data/x.shp"},
        {"x.shp", "\\home\\u\\proj", "/home/u/proj/x.shp"},
        {".\\sub\\.\\x.shp", "/p", "/p/sub/x.shp"},
        {"/abs/./y/../z.shp", "/ignored", "/abs/z.shp"},
        {"\\quabeno3.gisproject", "/p", "/quabeno3.gisproject"},
        {"../../../../x", "/a/b", "/x"},
        {"x.shp?driver=1", "/p", "/p/x.shp?driver=1"},
        {"http://srv/a/../b", "/p", "http://srv/a/../b"},
        {"C:\\GIS\\x.shp", "/p", "C:\\GIS\\x.shp"},
        {"..\\data\\x.shp", "C:\\proj\\city", "C:\\proj\\data\\x.shp"},
        {"", "/p", ""},
    };
    for (const auto& [path, folder, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(MakeAbsolutePath(QString::fromLatin1(path), QString::fromLatin1(folder)),
                  QString::fromLatin1(expected));
    }
}

TEST(Paths, MakeAbsoluteWithEmptyFolderUsesCurrentFolderWithoutChangingIt)
{
    const QString before = QDir::currentPath();
    // An empty folder stands for the current one. It is read but never changed, and ExpandPath
    // folds .. against it the same way.
    EXPECT_EQ(MakeAbsolutePath(QStringLiteral("a\\b.txt"), QString()), before + "/a/b.txt");
    EXPECT_EQ(ExpandPath(QStringLiteral("a/../c.txt")), before + "/c.txt");
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST(Paths, MakeRelativeWritesBackslashes)
{
    // Results use backslashes, and the folder itself gives ".". Drive letters and folder names
    // compare case-insensitively while the path keeps its own case. A different drive, or a drive
    // path against a POSIX folder, comes back unchanged.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/home/u/data/x.shp", "/home/u/proj", "..\\data\\x.shp"},
        {"/home/u/proj/x.shp", "/home/u/proj/", "x.shp"},
        {"/home/u/proj/a/b/x.shp", "\\home\\u\\proj", "a\\b\\x.shp"},
        {"/home/u/proj", "/home/u/proj", "."},
        {"/home/u/proj/x.shp?opt", "/home/u/proj", "x.shp?opt"},
        {"https://srv/x", "/home/u", "https://srv/x"},
        {"C:\\GIS\\Data\\x.shp", "c:\\gis\\proj", "..\\Data\\x.shp"},
        {"D:\\x.shp", "C:\\proj", "D:\\x.shp"},
        {"C:\\x.shp", "/home/u", "C:\\x.shp"},
    };
    for (const auto& [path, folder, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(MakeRelativePath(QString::fromLatin1(path), QString::fromLatin1(folder)),
                  QString::fromLatin1(expected));
    }
    // Relative and back gives the same file.
    const QString folder = QStringLiteral("/srv/projects/city");
    const QString file = QStringLiteral("/srv/shared/layers/roads.shp");
    // A round trip through the backslashed relative form returns the same absolute path.
    EXPECT_EQ(MakeAbsolutePath(MakeRelativePath(file, folder), folder), file);
}

TEST(Paths, ExistenceChecks)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_TRUE(SafeFileExists(file));
    // A folder is not a file, a server path is not looked up on disk, and an empty path gives
    // false.
    EXPECT_FALSE(SafeFileExists(dir.path()));
    EXPECT_FALSE(SafeFileExists(QStringLiteral("http://x/y")));
    EXPECT_FALSE(SafeFileExists(QString()));
    EXPECT_TRUE(SafeFolderExists(dir.path()));
    // A server path passes without any lookup, while a missing file fails.
    EXPECT_TRUE(IsServerPathOrFileExists(QStringLiteral("http://x/y")));
    EXPECT_FALSE(IsServerPathOrFileExists(dir.filePath(QStringLiteral("none"))));
    // Gives the folder of an existing file without a trailing separator, and an empty string for a
    // missing file.
    EXPECT_EQ(FolderOfExistingFile(file), dir.path());
    EXPECT_EQ(FolderOfExistingFile(dir.filePath(QStringLiteral("none.txt"))), QString());
    // Windows separators reach the same file.
    QString backslashed = file;
    backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // The backslashed form of the same path is found, so separators are normalized before the
    // lookup.
    EXPECT_TRUE(SafeFileExists(backslashed));
    // True for an existing file, and false when the folder to write into is missing.
    EXPECT_TRUE(CanWriteLayerFiles(file));
    EXPECT_FALSE(CanWriteLayerFiles(dir.filePath(QStringLiteral("no/such/x.json"))));
}

TEST(Paths, AnythingAtAPathExistsWithoutBeingOpened)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    AtomicWriteFile(file, QByteArray("a"));
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // This makes a pipe with no writer, so a check that opened it for reading would wait forever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("none")), dangling));
    // Only existence is checked, so a folder, a pipe and a device count. A dangling link is
    // followed to its missing target and does not count, and server, drive and empty paths give
    // false.
    const std::pair<QString, bool> cases[] = {
        {file, true},
        {dir.path(), true},
        {fifo, true}, // a pipe without a writer: opening it would block
        {QStringLiteral("/dev/zero"), true},
        {dir.filePath(QStringLiteral("none")), false},
        {dangling, false},
        {QStringLiteral("http://x/y"), false},
        {QStringLiteral("C:\\x.txt"), false},
        {QString(), false},
    };
    for (const auto& [path, exists] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(SafePathExists(path), exists);
    }
}

TEST(Paths, LinksResolveToTheFileTheyNameAndWritesGoThroughThem)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("real.txt"));
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    const QString chain = dir.filePath(QStringLiteral("chain.txt"));
    // chain points to link, and link points to target; a link to a missing target can still be
    // created.
    ASSERT_TRUE(QFile::link(target, link)); // dangling until the write below
    ASSERT_TRUE(QFile::link(link, chain));
    // The whole chain is followed to the final file, and a path that is no link comes back
    // unchanged.
    EXPECT_EQ(ResolveLinks(chain), target);
    EXPECT_EQ(ResolveLinks(target), target);

    // The write lands on the resolved target, so both links stay links instead of being replaced
    // by a regular file.
    AtomicWriteFile(chain, QByteArray("through"));
    EXPECT_EQ(ReadFileBytes(target), QByteArray("through"));
    EXPECT_TRUE(QFileInfo(chain).isSymLink());
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    const QString loop = dir.filePath(QStringLiteral("loop"));
    // A link to itself can never resolve, so both resolving and writing through it raise
    // EInOutError instead of looping.
    ASSERT_TRUE(QFile::link(loop, loop));
    EXPECT_THROW(ResolveLinks(loop), EInOutError);
    EXPECT_THROW(AtomicWriteFile(loop, QByteArray("x")), EInOutError);
}

TEST(Paths, AtomicWriteKeepsOldFileOnFailure)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("city.gisproject"));
    AtomicWriteFile(path, QByteArray("old"));
    // The callback writes part of its data and then throws. The exception passes through
    // unchanged, the old content stays, and no temporary file is left in the folder.
    EXPECT_THROW(AtomicWriteFile(path,
                                 [](TStream& s) {
                                     s.WriteBytes("half-writ");
                                     throw std::runtime_error("disk full");
                                 }),
                 std::runtime_error);
    EXPECT_EQ(ReadFileBytes(path), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"city.gisproject"});

    AtomicWriteFile(path, QByteArray("new"));
    EXPECT_EQ(ReadFileBytes(path), QByteArray("new"));
    // A missing folder makes the write raise EInOutError.
    EXPECT_THROW(AtomicWriteFile(dir.filePath(QStringLiteral("missing/x")), QByteArray("a")),
                 EInOutError);
}

TEST(Paths, CopyMoveDelete)
{
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("a.ini"));
    const QString b = dir.filePath(QStringLiteral("a.~ini"));
    AtomicWriteFile(a, QByteArray("content"));
    // Copying over an existing target works by default. With the third argument false it raises,
    // and so does copying a missing source.
    CopyFileOrRaise(a, b);
    EXPECT_EQ(ReadFileBytes(b), QByteArray("content"));
    EXPECT_THROW(CopyFileOrRaise(a, b, false), EInOutError);
    EXPECT_THROW(CopyFileOrRaise(dir.filePath(QStringLiteral("none")), b), EInOutError);
    const QString c = dir.filePath(QStringLiteral("c.ini"));
    // After the move the source is gone and the target holds its bytes.
    MoveFileOrRaise(b, c);
    EXPECT_FALSE(SafeFileExists(b));
    EXPECT_EQ(ReadFileBytes(c), QByteArray("content"));
    DeleteFileOrRaise(c);
    EXPECT_FALSE(SafeFileExists(c));
    // Deleting a missing file is not an error, but a folder raises an error whose message names
    // the path.
    EXPECT_NO_THROW(DeleteFileOrRaise(c)); // already gone
    try {
        DeleteFileOrRaise(dir.path()); // a folder is no file
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_TRUE(e.Message().contains(dir.path()));
    }
}
