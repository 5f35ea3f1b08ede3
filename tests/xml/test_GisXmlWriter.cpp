// The SAX writer's exact bytes and what it refuses to write.

#include "GisXmlSax.h"
#include "GuardedPage.h"
#include "XmlTestUtil.h"
#include "core/Streams.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs the calls on a fresh writer over an empty memory stream and returns all the bytes written.
// The inner scope closes before Data() is read, so the writer is destroyed first; the flush test
// below shows that output reaches the stream only then.
QByteArray Write(const std::function<void(TGIS_SAXWriter&)>& _calls, bool _compact = false)
{
    core::TMemoryStream s;
    {
        TGIS_SAXWriter w(s);
        // Compact mode is set before any call, so the whole document uses one mode. The compact
        // cases show that it drops the breaks and indents around tags but keeps the CR LF after a
        // declaration or comment.
        w.SetSaveCompact(_compact);
        _calls(w);
    }
    return s.Data();
}

// Entries are added in the order given, each with an empty namespace, the same local and qualified
// name, and type CDATA. Nothing is merged, so a repeated name reaches the writer twice, as the
// DuplicateAttribute refusal needs.
TGIS_SAXAttributes Attrs(std::initializer_list<std::pair<QString, QString>> _list)
{
    TGIS_SAXAttributes a;
    for (const auto& [name, value] : _list)
        a.AddAttribute(QString(), name, name, QStringLiteral("CDATA"), value);
    return a;
}

// One byte-exact case: the writer calls, the whole output they must give, and whether compact mode
// is on. Compact defaults to false, so most entries give only three fields.
struct WriterCase
{
    const char* name;
    std::function<void(TGIS_SAXWriter&)> calls;
    QByteArray expected;
    bool compact = false;
};

// Shown by its name: its bytes hold padding that nothing wrote.
void PrintTo(const WriterCase& _c, std::ostream* _os)
{
    *_os << _c.name;
}

class SaxWriterBytes : public ::testing::TestWithParam<WriterCase>
{
};

TEST_P(SaxWriterBytes, WritesExactly)
{
    // The whole output is compared, every CR LF and indent included, so any change in spacing
    // fails here.
    EXPECT_EQ(Write(GetParam().calls, GetParam().compact), GetParam().expected);
}

// These are at namespace scope, so the capture-less lambdas below can use them. The direct cases
// also pass their addresses to KeepName.
const QString a = QStringLiteral("a"), r = QStringLiteral("r"), kDirect = QStringLiteral("d");

// In indented mode every line ends with CR LF and each level adds one indent unit, two spaces by
// default. An element with no content closes as "<x/>", and text written directly inside an
// element stays on that element's line.
const WriterCase kWriterCases[] = {
    {"ElementWithAttributeAndText",
     [](TGIS_SAXWriter& w) {
         const auto at = Attrs({{"x", "1"}});
         // The attribute list is passed by address; it lives until the end of the lambda.
         w.StartElement({}, a, a, &at);
         w.Characters("t");
         w.EndElement({}, a, a);
     },
     "<a x=\"1\">t</a>\r\n"},
    {"NestedEmptyElement",
     [](TGIS_SAXWriter& w) {
         w.StartElement({}, r, r, nullptr);
         w.StartElement({}, a, a, nullptr);
         w.EndElement({}, a, a);
         w.EndElement({}, r, r);
     },
     "<r>\r\n  <a/>\r\n</r>\r\n"},
    {"NestedEmptyElementCompact",
     [](TGIS_SAXWriter& w) {
         w.StartElement({}, r, r, nullptr);
         w.StartElement({}, a, a, nullptr);
         w.EndElement({}, a, a);
         w.EndElement({}, r, r);
     },
     "<r><a/></r>", true},
    {"TextAfterChildHasNoIndentBeforeEndTag",
     [](TGIS_SAXWriter& w) {
         w.StartElement({}, r, r, nullptr);
         w.StartElement({}, a, a, nullptr);
         w.EndElement({}, a, a);
         // The child's line break is already written, so the text starts the next line and the end
         // tag follows it with no indent: "\r\nt</r>".
         w.Characters("t");
         w.EndElement({}, r, r);
     },
     "<r>\r\n  <a/>\r\nt</r>\r\n"},
    {"DeeperIndent",
     [](TGIS_SAXWriter& w) {
         w.StartElement({}, r, r, nullptr);
         w.StartElement({}, a, a, nullptr);
         // At level two the two-space unit is written twice, giving four spaces before "<b/>".
         w.StartElement({}, "b", "b", nullptr);
         w.EndElement({}, "b", "b");
         w.EndElement({}, a, a);
         w.EndElement({}, r, r);
     },
     "<r>\r\n  <a>\r\n    <b/>\r\n  </a>\r\n</r>\r\n"},
    {"EscapedAttributeAndText",
     [](TGIS_SAXWriter& w) {
         const auto at = Attrs({{"x", "\"&<'>"}});
         w.StartElement({}, a, a, &at);
         // The double quote is escaped in text as well as in the attribute, while é passes through
         // unescaped as its UTF-8 bytes C3 A9.
         w.Characters("1 < 2 & \"é\"");
         w.EndElement({}, a, a);
     },
     "<a x=\"&quot;&amp;&lt;&apos;&gt;\">1 &lt; 2 &amp; &quot;\xC3\xA9&quot;</a>\r\n"},
    {"DeclarationDefaults", [](TGIS_SAXWriter& w) { w._XMLDecl({}, {}, {}); },
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"},
    {"DeclarationStandalone", [](TGIS_SAXWriter& w) { w._XMLDecl("1.0", "UTF-8", "yes"); },
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"},
    {"DeclarationLabelsTheBytesUtf8",
     [](TGIS_SAXWriter& w) { w._XMLDecl("1.0", "ISO-8859-1", "yes"); },
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"},
    {"CommentCDataInstructionDocType",
     [](TGIS_SAXWriter& w) {
         // The doctype and the comment before the root each take a line of their own. Inside the
         // root, the CDATA section and the instruction are indented like children, and the CDATA
         // content is written with one space on each side.
         w._DocType("r");
         w._Comment("c");
         w.StartElement({}, r, r, nullptr);
         w._CDATA("x");
         w.ProcessingInstruction("pi", "d");
         w.EndElement({}, r, r);
     },
     "<!DOCTYPE r>\r\n<!-- c -->\r\n<r>\r\n  <![CDATA[ x ]]>\r\n  <?pi d?>\r\n</r>\r\n"},
    {"CompactKeepsLineBreaksAfterMarkup",
     [](TGIS_SAXWriter& w) {
         // In compact mode the declaration and the comment still end with CR LF, but the tags get
         // none, so "</r>" starts the line after the comment.
         w._XMLDecl({}, {}, "yes");
         w.StartElement({}, r, r, nullptr);
         w._Comment("c");
         w.EndElement({}, r, r);
     },
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<r><!-- c -->\r\n</r>",
     true},
    {"StartAndEndCData",
     [](TGIS_SAXWriter& w) {
         w.StartElement({}, r, r, nullptr);
         // Characters written between StartCDATA and EndCDATA go into the section unescaped, so
         // "a<b" stays raw.
         w.StartCDATA();
         w.Characters("a<b");
         w.EndCDATA();
         w.EndElement({}, r, r);
     },
     "<r>\r\n  <![CDATA[ a<b ]]>\r\n</r>\r\n"},
    // "]]>" cannot stand inside one section: it is split over two.
    {"CDataEndMarkerSplit",
     [](TGIS_SAXWriter& w) {
         w.StartElement({}, r, r, nullptr);
         // The split falls after "]]": the first section ends "a]]" and is closed, and the second
         // opens with ">b". The read-back test shows the parser then reports two sections.
         w._CDATA("a]]>b");
         w.EndElement({}, r, r);
     },
     "<r>\r\n  <![CDATA[ a]]]]><![CDATA[>b ]]>\r\n</r>\r\n"},
    {"CDataEndMarkerSplitAcrossCalls",
     [](TGIS_SAXWriter& w) {
         w.StartElement({}, r, r, nullptr);
         w.StartCDATA();
         // Here "]]" ends one call and ">" starts the next, yet the output matches the single-call
         // case byte for byte, so the marker is detected across calls.
         w.Characters("a]]");
         w.Characters(">b");
         w.EndCDATA();
         w.EndElement({}, r, r);
     },
     "<r>\r\n  <![CDATA[ a]]]]><![CDATA[>b ]]>\r\n</r>\r\n"},
    // An element started inside a CDATA section and ended after it takes
    // the level below zero: no indentation then, and nothing written before
    // is taken back.
    {"ElementAcrossACDataSectionKeepsEveryByte",
     [](TGIS_SAXWriter& w) {
         w.StartElement({}, r, r, nullptr);
         w.StartCDATA();
         // The start tag is begun inside the section and so appears as "<a" in its text; its "/>"
         // comes only after EndCDATA has closed the section.
         w.StartElement({}, a, a, nullptr);
         w.EndCDATA();
         w.EndElement({}, a, a);
         w.EndElement({}, r, r);
         w._Comment("c");
     },
     "<r>\r\n  <![CDATA[ <a ]]>\r\n/>\r\n</r>\r\n<!-- c -->\r\n"},
    {"IndentString",
     [](TGIS_SAXWriter& w) {
         // The indent string replaces the two-space unit, here one tab per level.
         w.SetIndentString("\t");
         w.StartElement({}, r, r, nullptr);
         w.StartElement({}, a, a, nullptr);
         w.EndElement({}, a, a);
         w.EndElement({}, r, r);
     },
     "<r>\r\n\t<a/>\r\n</r>\r\n"},
    // Text and values are written eight units at a time where they allow it:
    // reserved and non-ASCII characters on either side of those pieces.
    {"EscapingAroundWholePieces",
     [](TGIS_SAXWriter& w) {
         // The value is 31 units long: "&" is the last unit of the first eight, "<" the first of
         // the third, and the double quote the first of the fourth. The apostrophe and ">" fall
         // inside that fourth piece.
         const auto at = Attrs({{"v", QStringLiteral("abcdefg&hijklmno<pqrstuv\"wx'y>z")}});
         w.StartElement({}, a, a, &at);
         // é comes right after one full eight, then eight ASCII units, then €. The surrogate pair
         // for U+1F600 must be joined into the single four-byte sequence F0 9F 98 80.
         w.Characters(QStringLiteral("12345678\u00e9abcdefgh\u20ac\U0001F600ijklmnop"));
         w.EndElement({}, a, a);
     },
     "<a v=\"abcdefg&amp;hijklmno&lt;pqrstuv&quot;wx&apos;y&gt;z\">12345678\xC3\xA9"
     "abcdefgh"
     "\xE2\x82\xAC\xF0\x9F\x98\x80ijklmnop</a>\r\n"},
    {"IndentLongerThanAPiece",
     [](TGIS_SAXWriter& w) {
         // With three tabs per level, the indents are 3, 6, 9, 12, 15 and 18 tabs. From level
         // three on, one indent is longer than eight units. The empty innermost element gets 18,
         // and the end tags retrace the same widths outward.
         w.SetIndentString("\t\t\t");
         w.StartElement({}, r, r, nullptr);
         for (int i = 0; i < 6; ++i)
             w.StartElement({}, a, a, nullptr);
         for (int i = 0; i < 6; ++i)
             w.EndElement({}, a, a);
         w.EndElement({}, r, r);
     },
     "<r>\r\n" + QByteArray("\t\t\t<a>\r\n") + QByteArray(6, '\t') + "<a>\r\n" +
         QByteArray(9, '\t') + "<a>\r\n" + QByteArray(12, '\t') + "<a>\r\n" + QByteArray(15, '\t') +
         "<a>\r\n" + QByteArray(18, '\t') + "<a/>\r\n" + QByteArray(15, '\t') + "</a>\r\n" +
         QByteArray(12, '\t') + "</a>\r\n" + QByteArray(9, '\t') + "</a>\r\n" +
         QByteArray(6, '\t') + "</a>\r\n" + "\t\t\t</a>\r\n</r>\r\n"},
};

// Each case is reported under its own name field; gtest needs those names to be unique and made
// only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SaxWriterBytes, ::testing::ValuesIn(kWriterCases),
                         [](const auto& _info) { return std::string(_info.param.name); });

TEST(SaxWriter, TextReachesTheStreamWhenFlushedOrDestroyed)
{
    // The stream already holds 26 bytes. The 6 bytes of "<a/>\r\n" overwrite only its start, and
    // only that prefix is checked.
    core::TMemoryStream s(QByteArray("old content that is longer"));
    {
        TGIS_SAXWriter w(s);
        w.StartElement({}, a, a, nullptr);
        w.EndElement({}, a, a);
        // The element is complete, yet the stream still holds only its old content while the
        // writer is alive.
        EXPECT_EQ(s.Data(), QByteArray("old content that is longer"));
    }
    // Written from the start; cutting the rest is the caller's affair.
    EXPECT_TRUE(s.Data().startsWith("<a/>\r\n"));
}

// A call that must throw, and the exact message it must carry.
struct RefusalCase
{
    const char* name;
    std::function<void(TGIS_SAXWriter&)> bad;
    const char* message;
};

class SaxWriterRefuses : public ::testing::TestWithParam<RefusalCase>
{
};

// Each refused call raises a message naming what it refused, and writes
// nothing: the output is the same as without that call.
TEST_P(SaxWriterRefuses, RaisesAndWritesNothing)
{
    const RefusalCase& c = GetParam();
    core::TMemoryStream s;
    {
        TGIS_SAXWriter w(s);
        // Every case runs inside a started root r, so messages can name <r>; after the refusal the
        // root is ended as usual.
        w.StartElement({}, r, r, nullptr);
        try {
            c.bad(w);
            // Reached only when the refused call returned without throwing.
            ADD_FAILURE() << "no error";
        } catch (const EGIS_Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
        w.EndElement({}, r, r);
    }
    // "<r/>" shows that the refused call wrote nothing and left r without content, so it still
    // closes as an empty element.
    EXPECT_EQ(s.Data(), QByteArray("<r/>\r\n"));
}

const RefusalCase kRefusals[] = {
    {"DoubleDashInComment", [](TGIS_SAXWriter& w) { w._Comment("a--b"); },
     "Cannot write XML: the comment in <r> contains \"--\"."},
    {"InstructionEnd", [](TGIS_SAXWriter& w) { w.ProcessingInstruction("pi", "a?>b"); },
     "Cannot write XML: the processing instruction \"pi\" in <r> contains \"?>\"."},
    {"ControlCharacterInText", [](TGIS_SAXWriter& w) { w.Characters(QStringLiteral("a\x01")); },
     "Cannot write XML: the text in <r> holds U+0001, which XML does not allow."},
    {"LoneSurrogateInCData", [](TGIS_SAXWriter& w) { w._CDATA(QString(QChar(0xD800))); },
     "Cannot write XML: the CDATA section in <r> holds U+D800, which XML does not allow."},
    {"ForbiddenCharacterInAttribute",
     [](TGIS_SAXWriter& w) {
         // U+FFFF lies outside XML's Char production, so it is refused in an attribute value as it
         // is in text.
         const auto at = Attrs({{"x", QString(QChar(0xFFFF))}});
         w.StartElement({}, a, a, &at);
     },
     "Cannot write XML: the attribute \"x\" of <a> holds U+FFFF, which XML does not allow."},
    // Forbidden characters after runs of ordinary ones and at the edges of
    // the pieces of eight that are checked at once.
    {"ControlCharacterAfterALongRun",
     [](TGIS_SAXWriter& w) { w.Characters(QStringLiteral("abcdefghijklmnop\x02q")); },
     "Cannot write XML: the text in <r> holds U+0002, which XML does not allow."},
    {"LoneLowSurrogateEndingAPiece",
     [](TGIS_SAXWriter& w) { w.Characters(QStringLiteral("abcdefg") + QChar(0xDC00) + "hij"); },
     "Cannot write XML: the text in <r> holds U+DC00, which XML does not allow."},
    {"NoncharacterInALongAttribute",
     [](TGIS_SAXWriter& w) {
         // U+FFFE is the tenth unit, inside the second piece of eight, and ten more units follow
         // it.
         const auto at = Attrs({{"x", QStringLiteral("123456789") + QChar(0xFFFE) + "abcdefghij"}});
         w.StartElement({}, a, a, &at);
     },
     "Cannot write XML: the attribute \"x\" of <a> holds U+FFFE, which XML does not allow."},
    {"BadElementName", [](TGIS_SAXWriter& w) { w.StartElement({}, "1a", "1a", nullptr); },
     "Cannot write XML: \"1a\" is not a valid element name."},
    {"BadAttributeName",
     [](TGIS_SAXWriter& w) {
         const auto at = Attrs({{"a b", "1"}});
         // A space cannot occur in an XML name, so "a b" is refused and nothing of <a> remains.
         w.StartElement({}, a, a, &at);
     },
     "Cannot write XML: \"a b\" is not a valid attribute name."},
    {"DuplicateAttribute",
     [](TGIS_SAXWriter& w) {
         const auto at = Attrs({{"x", "1"}, {"x", "2"}});
         // The same qualified name "x" given twice is refused, even with different values.
         w.StartElement({}, a, a, &at);
     },
     "Cannot write XML: <a> has the attribute \"x\" twice."},
    // The road of a document's own tree checks the same and leaves nothing
    // behind either, though it writes as it checks.
    {"ForbiddenByteInADirectAttribute",
     [](TGIS_SAXWriter& w) {
         // The refusal names U+0001, so these four bytes are read one per character: "fine" and
         // the first three bytes of this value pass, and the last byte fails.
         static const uchar value[] = {'o', 'k', 0xE9, 0x01};
         const TGIS_SAXWriter::DirectAttr at[] = {
             {w.KeepName(&a, a, "attribute"), {"fine", 4, false}},
             {w.KeepName(&r, r, "attribute"), {value, 4, false}}};
         // The first attribute is valid and the element's name is accepted, yet the expected
         // "<r/>" shows that none of the start tag is left in the output.
         w.DirectStart(w.KeepName(&kDirect, kDirect, "element"), at, 2);
     },
     "Cannot write XML: the attribute \"r\" of <d> holds U+0001, which XML does not allow."},
    {"DuplicateDirectAttribute",
     [](TGIS_SAXWriter& w) {
         // This is a separate QString holding the same text as a, so the duplicate is found by the
         // name's text, not by which object KeepName received.
         const QString other = QStringLiteral("a");
         const TGIS_SAXWriter::DirectAttr at[] = {
             {w.KeepName(&a, a, "attribute"), {"1", 1, false}},
             {w.KeepName(&other, other, "attribute"), {"2", 1, false}}};
         w.DirectStart(w.KeepName(&kDirect, kDirect, "element"), at, 2);
     },
     "Cannot write XML: <d> has the attribute \"a\" twice."},
    {"LoneSurrogateInDirectText",
     [](TGIS_SAXWriter& w) {
         // Three UTF-16 units in which a high surrogate is followed by 'y' rather than by a low
         // surrogate.
         static const char16_t text[] = {u'x', 0xD800, u'y'};
         w.DirectText({text, 3, true});
     },
     "Cannot write XML: the text in <r> holds U+D800, which XML does not allow."},
    {"MismatchedEndTag", [](TGIS_SAXWriter& w) { w.EndElement({}, a, a); },
     "Cannot write XML: the end tag </a> does not close <r>."},
    {"DocTypeInsideTheRoot", [](TGIS_SAXWriter& w) { w._DocType("r"); },
     "Cannot write XML: a document type declaration after the root element's start."},
};

INSTANTIATE_TEST_SUITE_P(Cases, SaxWriterRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& _info) { return std::string(_info.param.name); });

// The checked escape against the check and the escape of the text form, in both
// forms the characters come in: each piece that needs a look, at every place
// around the runs of eight and sixteen that are looked at together.
TEST(CheckedEscape, AgreesWithTheCheckAndTheEscapeApart)
{
    // The pieces are the reserved characters and the three allowed controls, forbidden controls,
    // DEL and the Latin-1 edges, a BMP character, lone high and low surrogates, a joined pair,
    // U+FFFD against the noncharacters, the start of the private-use range, and a valid pair
    // followed by a stray low surrogate.
    const QString pieces[] = {"\"",
                              "&",
                              "'",
                              "<",
                              ">",
                              "\t",
                              "\n",
                              "\r",
                              QString(QChar(0x01)),
                              QString(QChar(0x1F)),
                              " ",
                              QString(QChar(0x7F)),
                              QString(QChar(0x80)),
                              QStringLiteral("é"),
                              QString(QChar(0xFF)),
                              QStringLiteral("€"),
                              QString(QChar(0xD800)),
                              QString(QChar(0xDC00)),
                              QStringLiteral("\U0001F600"),
                              QString(QChar(0xFFFD)),
                              QString(QChar(0xFFFE)),
                              QString(QChar(0xFFFF)),
                              QString(QChar(0xE000)),
                              QString(QChar(0xDBFF)) + QChar(0xDC00) + QChar(0xDC00)};
    // One guarded page is reused for every case; each copy into it overwrites the bytes at its
    // end.
    GuardedPage page;
    for (const QString& piece : pieces) {
        // before runs from 0 to 33, so the piece lands at every offset across two sixteen-unit
        // runs and one more. The after lengths cover none, one, just under eight, just under
        // sixteen, and a long tail.
        for (int before = 0; before <= 33; ++before) {
            for (int after : {0, 1, 7, 15, 40}) {
                const QString text = QString(before, u'a') + piece + QString(after, u'z');
                // The reference is that the text is valid when InvalidXmlChars finds nothing, and
                // the escape is AppendEscaped's result encoded as UTF-8.
                const bool valid = gis::detail::InvalidXmlChars(text).isEmpty();
                QString escaped;
                gis::detail::AppendEscaped(escaped, text);
                const auto got = [&](auto&& _put) {
                    // The longest escapes, "&quot;" and "&apos;", take six bytes, and no UTF-16
                    // unit needs more in UTF-8, so six bytes per unit fits the output. A null end
                    // marks a refusal and becomes an empty array.
                    std::vector<char> out(size_t(text.size()) * 6 + 16);
                    const char* end = _put(out.data());
                    return end ? QByteArray(out.data(), end - out.data()) : QByteArray();
                };
                // For invalid text the expected result is empty, so the checked escape must refuse
                // exactly where the separate check does, and write exactly the separate escape
                // otherwise.
                const QByteArray expected = valid ? escaped.toUtf8() : QByteArray();
                const std::string where = text.toHtmlEscaped().toStdString();
                EXPECT_EQ(
                    got([&](char* _o) { return gis::detail::PutCheckedEscapedUtf8(_o, text); }),
                    expected)
                    << where;
                // The one-byte form is tried only when every unit of the text is below 256.
                if (std::all_of(text.begin(), text.end(),
                                [](QChar _c) { return _c.unicode() < 256; })) {
                    // The bytes are read sixteen at a time, past the text's
                    // end where that stays in its page: followed by bytes XML
                    // forbids, and at the very end of a page before one that
                    // cannot be read.
                    const QByteArray l1 = text.toLatin1();
                    const auto put = [&](const uchar* _bytes) {
                        return got([&](char* _o) {
                            return gis::detail::PutCheckedEscapedLatin1(_o, _bytes, l1.size());
                        });
                    };
                    std::vector<uchar> padded(l1.begin(), l1.end());
                    // The function is told l1.size(), so if it counted any of these sixteen 0x01
                    // bytes as text it would refuse, and the comparison would fail.
                    padded.insert(padded.end(), 16, 0x01);
                    EXPECT_EQ(put(padded.data()), expected) << where;
                    // The copy is placed so that the text's last byte is the page's last readable
                    // byte.
                    uchar* atEnd = page.End<uchar>(size_t(l1.size()));
                    std::memcpy(atEnd, l1.constData(), size_t(l1.size()));
                    EXPECT_EQ(put(atEnd), expected) << where;
                }
            }
        }
    }
}

TEST(SaxWriter, ANameChangedAfterAValidUseIsCheckedAgain)
{
    // The writer knows names it found valid; a name edited since is new to it.
    QString name = QStringLiteral("ab");
    const QByteArray out = Write([&](TGIS_SAXWriter& w) {
        // "ab" is found valid here and remembered by the writer.
        w.StartElement({}, name, name, nullptr);
        // Editing in place makes the same QString read "1b", which is checked again and refused.
        name[0] = u'1';
        EXPECT_THROW(w.StartElement({}, name, name, nullptr), EGIS_Exception);
        name[0] = u'c';
        // "cb" is accepted as a new name, and its element goes inside ab at one level of indent.
        w.StartElement({}, name, name, nullptr);
        w.EndElement({}, name, name);
        // A literal with the same text closes ab, so end tags are matched by text.
        w.EndElement({}, "ab", "ab");
    });
    EXPECT_EQ(out, QByteArray("<ab>\r\n  <cb/>\r\n</ab>\r\n"));
}

TEST(SaxWriter, RefusesASecondRootAndTextOutsideIt)
{
    core::TMemoryStream s;
    TGIS_SAXWriter w(s);
    // Non-space text before the root is refused, while the whitespace-only " \r\n" on the next
    // line is accepted.
    EXPECT_THROW(w.Characters("x"), EGIS_Exception);
    w.Characters(" \r\n");
    w.StartElement({}, r, r, nullptr);
    w.EndElement({}, r, r);
    // Once the root has ended, a second root element is refused, but a comment after it is
    // accepted.
    EXPECT_THROW(w.StartElement({}, a, a, nullptr), EGIS_Exception);
    w._Comment("after the root is fine");
}

// What the writer produces reads back through the parser.
class Collect : public TGIS_SAXContentHandler
{
public:
    // Comments, CDATA sections and text content are collected in the order they arrive, each with
    // its own prefix.
    QStringList got;
    void _Comment(const QString& _c) override { got << "CM:" + _c; }
    void _CDATA(const QString& _c) override { got << "CD:" + _c; }
    void _Content(const QString& _c) override { got << "TX:" + _c; }
};

TEST(SaxWriter, ReadsBackThroughTheParser)
{
    const QByteArray bytes = Write([](TGIS_SAXWriter& w) {
        w._XMLDecl({}, {}, "yes");
        w.StartElement({}, r, r, nullptr);
        w._Comment("c");
        w._CDATA("x]]>y");
        w.StartElement({}, a, a, nullptr);
        w.Characters("1 < 2");
        w.EndElement({}, a, a);
        w.EndElement({}, r, r);
    });
    Collect c;
    core::TMemoryStream s(bytes);
    c.LoadFromStream(s);
    // The split section reads back as "x]]" and ">y", without the padding spaces, and "1 < 2"
    // comes back unescaped. It is the only text entry, so the indentation between elements is not
    // reported through _Content.
    EXPECT_EQ(c.got, (QStringList{"CM:c", "CD:x]]", "CD:>y", "TX:1 < 2"}));
}

TEST(SaxWriter, OutputIsUtf8WithoutMark)
{
    const QByteArray bytes = Write([](TGIS_SAXWriter& w) {
        w.StartElement({}, r, r, nullptr);
        w.Characters(QStringLiteral("€\U0001F600"));
        w.EndElement({}, r, r);
    });
    // No byte-order mark comes before "<r>", € takes its three UTF-8 bytes, and the surrogate pair
    // becomes one four-byte sequence.
    EXPECT_EQ(bytes, QByteArray("<r>\xE2\x82\xAC\xF0\x9F\x98\x80</r>\r\n"));
}

} // namespace
