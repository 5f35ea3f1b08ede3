/*
 * Tests for TStringList and CaseInsensitiveDictionary, covering sort order, duplicate handling in
 * sorted lists, index errors, name=value access, text splitting, batched change events, loading
 * files in several encodings and saving. The two helpers in the anonymous namespace move raw bytes
 * in and out of files so that tests can compare exact encodings. Each test builds its own list or
 * dictionary, so tests share no state. The file tests work inside a QTemporaryDir, which is
 * deleted when it goes out of scope.
 */
#include "core/CodePage.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/StringList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace core;

namespace {
// Returns the whole file as bytes, so tests can compare exactly what SaveToFile wrote, including
// the byte order mark and line ends.
QByteArray ReadAllBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
// Writes the bytes unchanged, so LoadFromFile sees exactly the encoding each case describes.
void WriteAllBytes(const QString& path, const QByteArray& b)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(b);
}
} // namespace

// Strings are compared with case folded first, and an ordinal comparison breaks ties. For "a=2"
// and "A=5", folding gives "a=2" against "a=5", and 2 < 5 puts "a=2" first. "B=0" comes before
// "b=1" the same way. "10=8" comes before "9=9" because the comparison is character by character
// ('1' < '9'), not numeric.
TEST(StringList, CollationIsFixedCaseFoldingThenOrdinal)
{
    TStringList l;
    l.AddStrings({"b=1", "B=0", "a=2", "_x=3", "ab=4", "A=5", "Ä=6", "ä=7", "10=8", "9=9", "Z"});
    l.Sort();
    EXPECT_EQ(l.List(), (QStringList{"10=8", "9=9", "_x=3", "a=2", "A=5", "ab=4", "B=0", "b=1", "Z",
                                     "Ä=6", "ä=7"}));
    // These strings are equal once folded, so only the ordinal tie-break orders them: 'A' (65)
    // comes before 'a' (97).
    TStringList ties;
    ties.AddStrings({"b", "B", "a", "A"});
    ties.Sort();
    EXPECT_EQ(ties.List(), (QStringList{"A", "a", "B", "b"}));
    // After folding, '=' (61) sorts below 'b' (98), so a key that is a prefix of another key sorts
    // first even with a value attached.
    EXPECT_LT(CollateText(QStringLiteral("a=1"), QStringLiteral("ab=1")), 0);
    // Because of the ordinal tie-break, two different strings never compare as equal.
    EXPECT_NE(CollateText(QStringLiteral("A"), QStringLiteral("a")), 0);
}

// In a sorted list, Add returns the position where the string landed. "c" lands at 0, ahead of
// "m". "M" matches "m" without regard to case, so by default it is dropped and Add returns the
// index of the existing "m".
TEST(StringList, SortedListsAndDuplicates)
{
    TStringList l;
    l.SetSorted(true);
    EXPECT_EQ(l.Add(QStringLiteral("m")), 0);
    EXPECT_EQ(l.Add(QStringLiteral("c")), 0);
    EXPECT_EQ(l.Add(QStringLiteral("M")), 1); // ignored duplicate: existing index
    EXPECT_EQ(l.Count(), 2);
    EXPECT_EQ(l.IndexOf(QStringLiteral("C")), 0);
    // A sorted list refuses a positional Insert, because the position could break the order.
    EXPECT_THROW(l.Insert(0, QStringLiteral("x")), EListError);

    l.SetDuplicates(TDuplicates::Error);
    try {
        l.Add(QStringLiteral("C"));
        FAIL();
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Duplicates not allowed"));
    }
    // With Accept, the case-insensitive duplicate is kept, and the ordinal tie-break places "C"
    // ahead of "c".
    l.SetDuplicates(TDuplicates::Accept);
    l.Add(QStringLiteral("C"));
    EXPECT_EQ(l.List(), (QStringList{"C", "c", "m"}));

    TStringList plain; // unsorted lists accept everything
    plain.SetDuplicates(TDuplicates::Error);
    plain.Add(QStringLiteral("a"));
    EXPECT_NO_THROW(plain.Add(QStringLiteral("a")));
}

// SetText splits on CRLF, LF and a lone CR, giving four entries. Valid indexes are therefore 0 to
// 3. The value is everything after the first '=', so "key=a=b" has the value "a=b".
TEST(StringList, IndexErrorsAndNameValues)
{
    TStringList l;
    l.SetText(QStringLiteral("Name=Road\r\nStorage=\nkey=a=b\rplain"));
    EXPECT_EQ(l.Count(), 4);
    EXPECT_THROW(l.Strings(4), EArgumentOutOfRange);
    EXPECT_THROW(l.Delete(-1), EArgumentOutOfRange);
    EXPECT_EQ(l.Values(QStringLiteral("NAME")), QStringLiteral("Road"));
    EXPECT_EQ(l.Values(QStringLiteral("key")), QStringLiteral("a=b"));
    // A line with no '=' has an empty name.
    EXPECT_EQ(l.Names(3), QString());
    EXPECT_EQ(l.ValueFromIndex(2), QStringLiteral("a=b"));
    EXPECT_EQ(l.IndexOfName(QStringLiteral("storage")), 1);
    // SetValues on an existing name (matched without regard to case) replaces that line in place.
    // An unknown name appends a new line at the end. An empty value deletes the line, so the count
    // drops back to 4.
    l.SetValues(QStringLiteral("name"), QStringLiteral("River"));
    EXPECT_EQ(l.Strings(0), QStringLiteral("Name=River"));
    l.SetValues(QStringLiteral("new"), QStringLiteral("1"));
    EXPECT_EQ(l.Strings(4), QStringLiteral("new=1"));
    l.SetValues(QStringLiteral("new"), QString());
    EXPECT_EQ(l.Count(), 4);
    // Text writes every entry followed by CRLF, including the last one, whatever line ends the
    // input used.
    EXPECT_EQ(l.Text(), QStringLiteral("Name=River\r\nStorage=\r\nkey=a=b\r\nplain\r\n"));

    l.SetCaseSensitive(true);
    EXPECT_EQ(l.IndexOfName(QStringLiteral("name")), -1);
}

// A trailing line end does not add an empty last entry. The empty line between the two CRLFs is
// kept.
TEST(StringList, SetTextSplitsEveryLineEnd)
{
    TStringList l;
    l.SetText(QStringLiteral("a\r\n\r\nb\n"));
    EXPECT_EQ(l.List(), (QStringList{"a", "", "b"}));
    l.SetText(QString());
    EXPECT_EQ(l.Count(), 0);
}

// Outside an update, each Add fires OnChange once. Between BeginUpdate and EndUpdate, the events
// are held back, and EndUpdate fires a single event for the batch, so the count goes from 1 to 2
// rather than 3.
TEST(StringList, ChangeEventsAreBatched)
{
    TStringList l;
    int changes = 0;
    l.OnChange = [&] { ++changes; };
    l.Add(QStringLiteral("a"));
    l.BeginUpdate();
    l.Add(QStringLiteral("b"));
    l.Add(QStringLiteral("c"));
    EXPECT_EQ(changes, 1);
    l.EndUpdate();
    EXPECT_EQ(changes, 2);
}

// One load case: a label for the trace, the raw file bytes, and the code page LoadedCodePage must
// report.
struct LoadCase
{
    const char* name;
    QByteArray bytes;
    int codePage;
};

// The UTF-16 inputs are built by hand. After the two mark bytes, each code unit is split into its
// low and high byte, in little-endian or big-endian order.
TEST(StringList, LoadDetectsMarksOrUsesAnsiRule)
{
    const QString expected = QString::fromUtf8("Olá\r\nMundo");
    QByteArray u16le("\xFF\xFE", 2), u16be("\xFE\xFF", 2);
    for (QChar c : expected) {
        u16le += char(c.unicode() & 0xFF);
        u16le += char(c.unicode() >> 8);
        u16be += char(c.unicode() >> 8);
        u16be += char(c.unicode() & 0xFF);
    }
    // A UTF-8 file without a mark must still be recognised. Bytes that are not valid UTF-8 must
    // fall to the ANSI rule and still yield the same two lines.
    const LoadCase cases[] = {
        {"utf8 bom", QByteArray("\xEF\xBB\xBF") + expected.toUtf8(), 65001},
        {"utf16le", u16le, 1200},
        {"utf16be", u16be, 1201},
        {"utf8 no bom", expected.toUtf8(), 65001},
        {"windows file", QByteArray("Ol\xe1\r\nMundo"), 1252},
    };
    QTemporaryDir dir;
    // Every case overwrites the same file in the temporary directory, and each case uses a fresh
    // list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("in.txt"));
        WriteAllBytes(path, c.bytes);
        TStringList l;
        l.LoadFromFile(path);
        EXPECT_EQ(l.List(), (QStringList{QString::fromUtf8("Olá"), "Mundo"}));
        EXPECT_EQ(l.LoadedCodePage(), c.codePage);
    }
    TStringList l;
    // A file that does not exist raises EInOutError instead of giving an empty list.
    EXPECT_THROW(l.LoadFromFile(dir.filePath(QStringLiteral("missing.txt"))), EInOutError);
}

// Saving writes the UTF-8 byte order mark, then each line as UTF-8 ending in CRLF. The leading
// empty entry becomes a bare CRLF right after the mark.
TEST(StringList, SaveWritesUtf8BomAndCrLfAtomically)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.ini"));
    TStringList l;
    l.AddStrings({"", "[GIS]", QString::fromUtf8("Caption=ção")});
    l.SaveToFile(path);
    EXPECT_EQ(ReadAllBytes(path),
              QByteArray("\xEF\xBB\xBF\r\n[GIS]\r\nCaption=\xc3\xa7\xc3\xa3o\r\n"));

    // An empty list still writes the mark, and nothing else.
    TStringList empty;
    empty.SaveToFile(path);
    EXPECT_EQ(ReadAllBytes(path), QByteArray("\xEF\xBB\xBF"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"out.ini"}); // no temporaries

    // A folder that cannot hold the file: error naming the path.
    try {
        // Missing parent folders are not created, and the error message contains the file name.
        l.SaveToFile(dir.filePath(QStringLiteral("no/such/out.ini")));
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("out.ini")));
    }
}

// Set returns true only when the key is new, so "MAIN" updates the value of "Main" while the key
// keeps its first spelling. Add returns false for a key that already exists. Entries keep
// insertion order, and Find returns nullptr for an absent key.
TEST(CaseInsensitiveDictionary, KeepsFirstCaseAndOrder)
{
    CaseInsensitiveDictionary<QString> d;
    EXPECT_TRUE(d.Set(QStringLiteral("Main"), QStringLiteral("1")));
    EXPECT_FALSE(d.Set(QStringLiteral("MAIN"), QStringLiteral("2")));
    EXPECT_TRUE(d.Add(QStringLiteral("Ärger"), QStringLiteral("3")));
    EXPECT_FALSE(d.Add(QStringLiteral("äRGER"), QStringLiteral("4")));
    EXPECT_TRUE(d.Add(QStringLiteral("z"), QStringLiteral("5")));
    EXPECT_EQ(d.StoredKey(QStringLiteral("main")), QStringLiteral("Main"));
    EXPECT_EQ(*d.Value(QStringLiteral("main")), QStringLiteral("2"));
    EXPECT_TRUE(d.Remove(QStringLiteral("MAIN")));
    EXPECT_EQ(d.Count(), 2);
    EXPECT_EQ(d.Entries()[0].Key, QStringLiteral("Ärger"));
    EXPECT_EQ(*d.Find(QStringLiteral("Z")), QStringLiteral("5"));
    EXPECT_EQ(d.Find(QStringLiteral("main")), nullptr);
}

// U+00DF has no single upper-case letter, so "STRAßE" lowers to the same text as "Straße".
// "STRASSE" lowers to "strasse" and stays apart. Keys that differ in length never match.
TEST(CaseInsensitiveDictionary, FoldsAsLowerCasingDoesAcrossAsciiAndOtherKeys)
{
    // Keys equal after lower-casing meet, ASCII or not (the Kelvin sign lowers
    // to "k"); keys that only case folding would join stay apart.
    struct Case
    {
        QString stored, asked;
        bool same;
    };
    const Case cases[] = {
        {QStringLiteral("Line.Color"), QStringLiteral("LINE.COLOR"), true},
        {QStringLiteral("Line.Color"), QStringLiteral("Line.Colour"), false},
        {QStringLiteral("Mark"), QStringLiteral("\u212Aey"), false},
        {QStringLiteral("key"), QStringLiteral("\u212AEY"), true},
        {QStringLiteral("Stra\u00DFe"), QStringLiteral("STRA\u00DFE"), true},
        {QStringLiteral("Stra\u00DFe"), QStringLiteral("STRASSE"), false},
        {QStringLiteral("ab"), QStringLiteral("ab\u00C4"), false},
    };
    for (const Case& c : cases) {
        CaseInsensitiveDictionary<int> d;
        d.Set(c.stored, 7);
        EXPECT_EQ(d.Contains(c.asked), c.same)
            << c.stored.toStdString() << " / " << c.asked.toStdString();
        // Contains must agree with a direct comparison of FoldKey results in every case.
        EXPECT_EQ(d.Contains(c.asked), FoldKey(c.stored) == FoldKey(c.asked));
    }
}

// The loop removes K0, K3, K6 and K9 (i = 0, 3, 6, 9), leaving 6 keys. Removing K3 a second time
// returns false.
TEST(CaseInsensitiveDictionary, RemovalsKeepOrderAndLookups)
{
    CaseInsensitiveDictionary<int> d;
    for (int i = 0; i < 10; ++i)
        d.Set(QStringLiteral("K%1").arg(i), 100 + i);
    for (int i = 0; i < 10; i += 3)
        EXPECT_TRUE(d.Remove(QStringLiteral("k%1").arg(i)));
    EXPECT_FALSE(d.Remove(QStringLiteral("K3")));
    EXPECT_EQ(d.Count(), 6);
    EXPECT_EQ(*d.Find(QStringLiteral("k8")), 108);
    d.Set(QStringLiteral("K3"), 203); // a removed key comes back at the end
    QStringList order;
    // Entries keep insertion order after removals. Lookups of keys stored after a removed one,
    // such as K8, must still find the right value.
    for (const auto& e : d.Entries())
        order << e.Key + QLatin1Char('=') + QString::number(e.Value);
    EXPECT_EQ(order.join(QLatin1Char(' ')),
              QStringLiteral("K1=101 K2=102 K4=104 K5=105 K7=107 K8=108 K3=203"));
    EXPECT_EQ(*d.Find(QStringLiteral("K8")), 108);
    // Removing the first entry moves K2 to the front, and the re-added K3 is still found through a
    // lower-case key.
    EXPECT_TRUE(d.Remove(QStringLiteral("K1")));
    EXPECT_EQ(d.Entries().front().Key, QStringLiteral("K2"));
    EXPECT_EQ(*d.Find(QStringLiteral("k3")), 203);
}
