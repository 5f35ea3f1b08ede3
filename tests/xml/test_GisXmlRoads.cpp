// The scanner hands a document load's elements and texts to the builder by a
// sink of its own, every other handler through the public events: both must
// give one tree (or one error) for every input.

#include "XmlEventTree.h"
#include "XmlTestUtil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Checks that a document built from the scanner's private sink and one built from the public SAX
// events give the same tree, or the same error, for each input; xmltest::CompareRoads is expected
// to return an empty string and anything else is printed. Every input runs twice, trimming and
// preserving blanks. The parameter cases each aim at one scanner path and include malformed
// inputs, so the two roads must also agree when the input fails. A second test runs every .xml and
// .gisproject file under the test data, the fuzz seeds and a shared corpus, when one exists. The
// two helpers build the inputs too long to write inline.
QByteArray ManyAttributesOnLinesOfTheirOwn()
{
    QByteArray x = "<root xmlns:p='urn:p'>\n  <item";
    for (int i = 0; i < 30; ++i)
        x += "\n    p:a" + QByteArray::number(i) + "='v" + QByteArray::number(i) + "'";
    return x + ">text</item>\n</root>";
}

// Element names cycle through d0, d1 and d2, and each carries its level in n; Deep(2) gives "<d0
// n='0'><d1 n='1'>leaf</d1></d0>".
QByteArray Deep(int _levels)
{
    QByteArray x;
    for (int i = 0; i < _levels; ++i)
        x += "<d" + QByteArray::number(i % 3) + " n='" + QByteArray::number(i) + "'>";
    x += "leaf";
    for (int i = _levels - 1; i >= 0; --i)
        x += "</d" + QByteArray::number(i % 3) + ">";
    return x;
}

struct RoadCase
{
    const char* name;
    QByteArray xml;
    // gtest prints a parameter through PrintTo, so failures show the case name.
    friend void PrintTo(const RoadCase& _c, std::ostream* _os) { *_os << _c.name; }
};

// Many inputs are malformed on purpose (bad version, duplicate attribute, cut tag, a second root);
// the two roads must fail alike.
const RoadCase kRoadCases[] = {
    {"OneLineTags", "<?xml version='1.0'?><a x='1' y=\"2\"><b/>t<c>u</c></a>"},
    {"Indented", "<a>\r\n  <b k='v'>x</b>\r\n  <b/>\n\t<c>\n  </c>\n</a>\n"},
    {"Namespaces",
     "<r xmlns='urn:d' xmlns:p='urn:p'><p:e p:a='1' b='2'><f xmlns:p='urn:q' p:c='3'/></p:e>"
     "<p:g/></r>"},
    {"UppercaseDeclaration", "<r XMLNS:p='urn:p' Xmlns='urn:d'><p:e/></r>"},
    {"DeclarationOnItsOwnLine", "<r\n xmlns:p='urn:p'\n p:a='x'><p:e/></r>"},
    {"EndTagInAnotherSpelling", "<Root><Item>x</ITEM><p:Q xmlns:p='u'></P:q></ROOT>"},
    {"EndTagNamesAnOuterElement", "<a><b><c>x</a><d/>"},
    {"EndTagNamesNothingOpen", "<a><b>x</z></b></a>"},
    {"TagMachineRoad",
     "<a  x = '1'\ty=\"&amp;&lt;&#65;&#x42;\"\nz=unquoted w='&bogus;' v='&#0;'>t</a >"},
    {"ManyAttributesOnLinesOfTheirOwn", ManyAttributesOnLinesOfTheirOwn()},
    {"ReferencesInText", "<a>x &amp; y &lt; &gt; &quot;&apos; &#233; &#x1F600; &AMP; &zz;</a>"},
    {"TextCutByReferencesAndLines", "<a>one\r\ntwo &amp;\rthree\n</a>"},
    {"BlankText", "<a> <b> \t </b>\r\n</a>"},
    {"CommentsAndCData", "<!-- top --><a><!--in--><!-- a--b --->x<![CDATA[<raw> & ]] ]]>y<!---->"
                         "<![CDATA[]]></a><!--after-->"},
    {"CommentOverLines", "<a><!-- one\r\n - two -\n--></a>"},
    {"Instructions", "<?pi data here?><a><?x  y='1' ?><?y?></a>"},
    {"InstructionWithEndInQuotes", "<a><?x '?>'?></a>"},
    {"DocType", "<!DOCTYPE a [<!ENTITY e 'x'>]><a/>"},
    {"DocTypeAfterRoot", "<a/><!DOCTYPE a>"},
    {"DocTypeInside", "<a><!DOCTYPE a></a>"},
    {"SecondRoot", "<a/><b/>"},
    {"NoRoot", "<!-- nothing -->"},
    {"TextOutsideRoot", "before<a/>after"},
    {"CDataOutsideRoot", "<![CDATA[x]]><a/>"},
    {"BadVersion", "<?xml version='1 0'?><a/>"},
    {"DeclarationLate", "<a><?xml version='1.0'?></a>"},
    {"DuplicateAttribute", "<a x='1' x='2'/>"},
    {"DuplicateOnLines", "<a\nx='1'\nx='2'/>"},
    {"InvalidName", "<1a/>"},
    {"InvalidAttributeName", "<a 1x='1'/>"},
    {"Unclosed", "<a><b>"},
    {"CutInTag", "<a><b x='1"},
    {"Deep", Deep(200)},
    {"EmptyInput", ""},
    {"Latin1", "<?xml version='1.0' encoding='ISO-8859-1'?><a v='\xE9'>\xE7\xE3o</a>"},
    {"NotUtf8", "<a v='\xE9'>caf\xE9</a>"},
    {"ForbiddenCharacter", QByteArray("<a>x\x01y</a>")},
};

class Roads : public ::testing::TestWithParam<RoadCase>
{
};

TEST_P(Roads, EventsAndLoadGiveOneTree)
{
    // Each case runs both with and without preserving blanks, since trimming can take different
    // paths.
    for (const bool preserve : {false, true})
        EXPECT_EQ(xmltest::CompareRoads(GetParam().xml, preserve), QString())
            << (preserve ? "preserving blanks" : "trimming blanks");
}

// Each case's name becomes the test's suffix, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, Roads, ::testing::ValuesIn(kRoadCases),
                         [](const ::testing::TestParamInfo<RoadCase>& _info) {
                             return std::string(_info.param.name);
                         });

// The files of the tests, the fuzz seeds and the third-party corpus (when it is here).
QStringList CorpusFiles()
{
    const QString root = QStringLiteral(FPC_PROJECT_SOURCE_DIR);
    QStringList dirs{root + QStringLiteral("/tests/xml/data"),
                     root + QStringLiteral("/fuzz/xml/seeds")};
    // Only the first corpus directory that exists is used; break stops the search after it.
    for (const QString& shared : {root + QStringLiteral("/../shared/corpus"),
                                  root + QStringLiteral("/../../shared/corpus")})
        if (QDir(shared).exists()) {
            dirs << shared + QStringLiteral("/xml") << shared + QStringLiteral("/wms");
            break;
        }
    QStringList files;
    // The search goes into subdirectories for both extensions.
    for (const QString& d : dirs)
        for (QDirIterator it(d, {QStringLiteral("*.xml"), QStringLiteral("*.gisproject")},
                             QDir::Files, QDirIterator::Subdirectories);
             it.hasNext();)
            files << it.next();
    return files;
}

TEST(Roads, EveryCorpusFileGivesOneTree)
{
    const QStringList files = CorpusFiles();
    // An empty list fails the test, so a wrong source directory cannot pass with nothing checked.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& path : files) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = f.readAll();
        for (const bool preserve : {false, true})
            EXPECT_EQ(xmltest::CompareRoads(bytes, preserve), QString())
                << path.toStdString() << (preserve ? " preserving blanks" : "");
    }
}

} // namespace
