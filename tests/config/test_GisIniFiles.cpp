/*
 * Exercises TGIS_IniFile, an in-memory INI model filled from lines with SetStrings or from a file
 * in the constructor, read and changed through section and key calls, and listed with GetStrings,
 * Text or UpdateFile. The tests pin down the parse rules, case-insensitive lookup that keeps the
 * first spelling, and rejection of duplicates without losing the earlier content. They also cover
 * output order (sections as added, keys sorted), the UTF-8 file form with a byte-order mark and
 * CRLF, and a cached section lookup that must stay right across erasing and listing.
 */
#include "GisIniFiles.h"
#include "core/Exceptions.h"
#include "core/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

/// Readable QString values in test failures.
inline void PrintTo(const QString& _s, std::ostream* _os)
{
    *_os << '"' << _s.toStdString() << '"';
}

namespace {

core::TStringList Lines(const QStringList& lines)
{
    return core::TStringList(lines);
}

// GetStrings output ends each section with an empty line, which every expected list below
// includes.
QStringList Dump(const TGIS_IniFile& ini)
{
    core::TStringList out;
    ini.GetStrings(out);
    return out.ToStringList();
}

// EXPECT is used instead of ASSERT because the helper returns a value.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

} // namespace

TEST(GisIniFile, ParseTrimsAndSkipsCommentsAndLinesWithoutEquals)
{
    TGIS_IniFile ini(QString{});
    // Lines before the first header ("orphan") are ignored. Header, key and value are trimmed. The
    // value is split at the first "=". An empty key or value is allowed. Lines starting with ";"
    // are comments, but "#" is not.
    ini.SetStrings(Lines({"orphan=1", "  [ Main ]  ", "Key = some value ", "; note", "A=b=c",
                          "NoEqualsSign", "=v", "k=", "#x=1"}));
    EXPECT_EQ(ini.ReadString("Main", "Key", "d"), "some value");
    EXPECT_EQ(ini.ReadString("Main", "A", "d"), "b=c");
    EXPECT_EQ(ini.ReadString("Main", "", "d"), "v");
    EXPECT_EQ(ini.ReadString("Main", "k", "d"), "");
    EXPECT_EQ(ini.ReadString("Main", "#x", "d"), "1");
    EXPECT_EQ(ini.ReadString("Main", "orphan", "d"), "d");
    // Five keys: Key, A, the empty key, k and #x.
    EXPECT_EQ(ini.SectionKeyCount("Main"), 5);
    EXPECT_FALSE(ini.ValueExists("Main", "NoEqualsSign"));
}

TEST(GisIniFile, LookupIgnoresCaseAndKeepsFirstSpelling)
{
    TGIS_IniFile ini(QString{});
    ini.SetStrings(Lines({"[Main]", "Key=1", "[Ärger]", "Öl=2"}));
    // Names match regardless of case.
    EXPECT_EQ(ini.ReadString("main", "KEY", "d"), "1");
    // The cache must not answer for another section under another case.
    EXPECT_EQ(ini.ReadString("ärger", "öL", "d"), "2");
    // The first spelling, Main, is not replaced by later lookups.
    EXPECT_EQ(ini.ReadString("MAIN", "key", "d"), "1");
    // Writing through another case updates the existing entry and keeps the spelling Key.
    ini.WriteString("MAIN", "KEY", "3");
    EXPECT_EQ(Dump(ini), QStringList({"[Main]", "Key=3", "", "[Ärger]", "Öl=2", ""}));
}

TEST(GisIniFile, DuplicatesFailAndKeepThePreviousContent)
{
    // Duplicates are detected ignoring case: a section header [a] after [A], and a key KEY after
    // Key.
    const QStringList bad[] = {{"[A]", "x=1", "[a]"}, {"[A]", "Key=1", "KEY=2"}};
    for (const auto& lines : bad) {
        TGIS_IniFile ini(QString{});
        ini.SetStrings(Lines({"[Old]", "k=v"}));
        try {
            ini.SetStrings(Lines(lines));
            FAIL() << "parse accepted " << lines.join('|').toStdString();
        } catch (const core::EListError& e) {
            EXPECT_EQ(e.Message(), "Duplicates not allowed");
        }
        // The failed parse left the earlier content intact.
        EXPECT_EQ(Dump(ini), QStringList({"[Old]", "k=v", ""}));
    }
}

TEST(GisIniFile, SectionsKeepOrderAndKeysAreSortedOnOutput)
{
    TGIS_IniFile ini(QString{});
    ini.WriteString("B", "zeta", "1");
    ini.WriteString("B", "Alpha", "2");
    ini.WriteString("B", "_under", "3");
    ini.WriteString("A", "b", "4");
    ini.WriteString("A", "a", "5");
    // Deleting the only key still leaves the [Empty] section in place.
    ini.WriteString("Empty", "x", "6");
    ini.DeleteKey("Empty", "x");
    EXPECT_TRUE(ini.TestSection("Empty"));
    // Keys are not sorted by raw code: "_" (0x5F) comes before "A" (0x41), which fits a
    // case-insensitive order where "a" is 0x61.
    EXPECT_EQ(Dump(ini), QStringList({"[B]", "_under=3", "Alpha=2", "zeta=1", "", "[A]", "a=5",
                                      "b=4", "", "[Empty]", ""}));
    // Erasing also ignores case: "b" removes section B.
    ini.EraseSection("b");
    EXPECT_EQ(Dump(ini), QStringList({"[A]", "a=5", "b=4", "", "[Empty]", ""}));
    EXPECT_EQ(ini.ReadString("B", "zeta", "gone"), "gone");
}

TEST(GisIniFile, ReadSectionsAppendsAndReadSectionValuesClears)
{
    TGIS_IniFile ini(QString{});
    ini.SetStrings(Lines({"[One]", "a=1", "[Two]", "b=2"}));
    core::TStringList names({"kept"});
    // ReadSections appends to the list and keeps what was already there.
    ini.ReadSections(names);
    EXPECT_EQ(names.ToStringList(), QStringList({"kept", "One", "Two"}));
    core::TStringList values({"stale"});
    // ReadSectionValues clears the list first, and the section name ignores case.
    ini.ReadSectionValues("two", values);
    EXPECT_EQ(values.ToStringList(), QStringList({"b=2"}));
    ini.ReadSectionValues("missing", values);
    EXPECT_EQ(values.Count(), 0);
}

TEST(GisIniFile, UpdateFileWritesExactBytesAndReadsThemBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("layer.ini");
    {
        TGIS_IniFile ini(path);
        ini.WriteString("B", "y", "é");
        ini.WriteString("B", "X", "1");
        ini.WriteString("A", "k", "v");
        ini.UpdateFile();
    }
    const QByteArray expected =
        "\xEF\xBB\xBF\r\n[B]\r\nX=1\r\ny=\xC3\xA9\r\n\r\n[A]\r\nk=v\r\n\r\n";
    EXPECT_EQ(ReadAll(path), expected);
    TGIS_IniFile again(path);
    EXPECT_EQ(again.ReadString("b", "Y", ""), QString::fromUtf8("é"));
    EXPECT_EQ(Dump(again), QStringList({"[B]", "X=1", "y=é", "", "[A]", "k=v", ""}));
}

TEST(GisIniFile, EmptyContentWritesOnlyTheMark)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.ini");
    TGIS_IniFile ini(path);
    ini.UpdateFile();
    // With no sections, only the three-byte mark is written, with no line breaks.
    EXPECT_EQ(ReadAll(path), QByteArray("\xEF\xBB\xBF"));
}

TEST(GisIniFile, MissingFileIsEmptyAndBadFileRaisesFromTheConstructor)
{
    QTemporaryDir dir;
    TGIS_IniFile missing(dir.filePath("nothing.ini"));
    // A missing file gives empty content instead of an error.
    EXPECT_EQ(Dump(missing), QStringList());

    const QString path = dir.filePath("dup.ini");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[S]\nk=1\nK=2\n");
    f.close();
    // A duplicate key in the file is raised from the constructor itself.
    EXPECT_THROW(TGIS_IniFile{path}, core::EListError);
}

TEST(GisIniFile, FileWithoutMarkIsReadAndLineEndsAreAllAccepted)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("plain.ini");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Lone CR, LF and CRLF all end a line, and a last line without an ending is still read.
    f.write("[S]\rk=1\nm=2\r\nn=3");
    f.close();
    TGIS_IniFile ini(path);
    EXPECT_EQ(Dump(ini), QStringList({"[S]", "k=1", "m=2", "n=3", ""}));
}

TEST(GisIniFile, CachedSectionSurvivesSectionsAddedAndErased)
{
    TGIS_IniFile ini(QString{});
    ini.WriteString("A", "k", "1");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
    // Adding 200 sections forces the earlier section to a new place in storage while it is cached.
    for (int i = 0; i < 200; ++i) // moves the sections around
        ini.WriteString(QString("S%1").arg(i), "k", "x");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "1");
    ini.EraseSection("A");
    // After erasing, the cache must not keep returning the old value.
    EXPECT_EQ(ini.ReadString("A", "k", "gone"), "gone");
    ini.WriteString("A", "k", "2");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "2");
}

// After an erase, any listing compacts the sections: reads, writes and deletes
// that follow must still reach the section they name, not the one that moved
// into its place or one past the end.
TEST(GisIniFile, EveryAccessAfterAnEraseAndAListingReachesItsSection)
{
    QTemporaryDir dir;
    using Listing = std::function<void(TGIS_IniFile&)>;
    // The four listing operations, any of which may compact the sections after an erase.
    const std::pair<const char*, Listing> listings[] = {
        {"ReadSections",
         [](TGIS_IniFile& ini) {
             core::TStringList l;
             ini.ReadSections(l);
         }},
        {"GetStrings", [](TGIS_IniFile& ini) { Dump(ini); }},
        {"Text", [](TGIS_IniFile& ini) { ini.Text(); }},
        {"UpdateFile", [](TGIS_IniFile& ini) { ini.UpdateFile(); }},
    };
    // Layouts with even and odd numbers of sections put the erased gap at different offsets.
    const QStringList layouts[] = {{"A", "B", "C", "D"}, {"A", "B", "C"}};
    for (const QStringList& names : layouts) {
        for (const auto& [listingName, list] : listings) {
            for (const QString& erased : names) {
                for (const QString& used : names) {
                    if (used == erased)
                        continue;
                    const std::string what = names.join("").toStdString() + " erase " +
                                             erased.toStdString() + ", " + listingName + ", use " +
                                             used.toStdString();
                    const QString path = dir.filePath("cache.ini");
                    // Removing the file makes each constructor start empty, since the file is
                    // reused across cases.
                    QFile::remove(path); // a fresh content each time
                    TGIS_IniFile ini(path);
                    for (const QString& name : names)
                        ini.WriteString(name, "k", name + "-value");
                    ini.EraseSection(erased);
                    // This read caches the used section before the listing moves the others.
                    EXPECT_EQ(ini.ReadString(used, "k", "none"), used + "-value") << what;
                    list(ini);
                    EXPECT_EQ(ini.ReadString(used, "k", "none"), used + "-value") << what;

                    // After a listing, a write, a delete, another listing and a write must all
                    // reach the same section.
                    ini.WriteString(used, "w", "written");
                    ini.DeleteKey(used, "k");
                    list(ini);
                    ini.WriteString(used, "v", "again");
                    // The expected listing omits the erased section. The used section keeps only v
                    // and w in sorted order, and every other section keeps its k.
                    QStringList expected;
                    for (const QString& name : names) {
                        if (name == erased)
                            continue;
                        expected << "[" + name + "]";
                        if (name == used)
                            expected << "v=again"
                                     << "w=written";
                        else
                            expected << "k=" + name + "-value";
                        expected << "";
                    }
                    EXPECT_EQ(Dump(ini), expected) << what;
                }
            }
        }
    }
}
