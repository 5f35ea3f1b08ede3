// Loads that must fail instead of losing text, character references, and the
// stability of save -> load -> save in both white-space modes.

#include "GisXmlDoc.h"
#include "GisXmlSax.h"
#include "XmlTestUtil.h"
#include "core/Streams.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each load error is checked only by this start and by the parser's message at its end. The text
// between them, starting with the line, is left unchecked.
const QString kPrefix = QStringLiteral("Error parsing XML (line ");

struct FailCase
{
    const char* name;
    QByteArray bytes;
    // Each case is named for the test's name and supplies the input bytes. The message is the
    // parser's text that the error must end with.
    const char* message; // the parser's own message, after the wrapping
};

// Inputs holding a zero byte are built with an explicit length, because a QByteArray made from a
// plain literal stops at its first zero.
const FailCase kFailCases[] = {
    {"NotXml", "just some words", "The document has no root element."},
    {"Empty", "", "The document has no root element."},
    {"CommentOnly", "<!-- c -->", "The document has no root element."},
    {"LittleEndianMarkOverAscii", "\xFF\xFE<a>xyz</a>", "The document has no root element."},
    {"OddBytesUnderUtf16", QByteArray("\xFF\xFE<\0a\0/\0>\0x", 11),
     "The text cannot be decoded as UTF-16LE."},
    {"UnknownEncoding", "<?xml version='1.0' encoding='x-nothing'?><a/>",
     "Unknown encoding \"x-nothing\"."},
    {"BadEucJp", "<?xml version='1.0' encoding='EUC-JP'?><a>\xA4<b/></a>",
     "The text cannot be decoded as EUC-JP."},
    {"Nul", QByteArray("<a>x\0y</a>", 10), "Character U+0000 is not allowed in XML."},
    {"ControlInAttribute", "<a x='\x01'/>", "Character U+0001 is not allowed in XML."},
    {"DuplicateAttribute", "<a x='1' x='2'/>", "Attribute \"x\" appears twice in <a>."},
    {"SecondRoot", "<a/><b/>", "Only one root element is allowed; <b> follows it."},
    {"InvalidAttributeName", "<a 1b='x'/>", "\"1b\" is not a valid XML name."},
    {"InvalidInstructionTarget", "<a><?1x d?></a>", "\"1x\" is not a valid XML name."},
    {"DocTypeInsideTheRoot", "<r><!DOCTYPE x></r>",
     "Document type declaration must appear before the root element."},
    {"DocTypeAfterTheRoot", "<r/><!DOCTYPE x>",
     "Document type declaration must appear before the root element."},
    {"CDataAfterTheRoot", "<r/><![CDATA[ x ]]>",
     "A CDATA section must be inside the root element."},
    {"InstructionHoldingTheEndMarker", "<a><?pi x='?>'?></a>",
     "The processing instruction \"pi\" holds \"?>\" in its data."},
    {"VersionWithAQuote", "<?xml version='1\"0'?><a/>", "\"1\"0\" is not a valid XML version."},
};

class XmlLoadFailure : public ::testing::TestWithParam<FailCase>
{
};

// Every case must throw, with a message that starts with kPrefix and ends with the case's own
// message.
TEST_P(XmlLoadFailure, RaisesItsMessageAndLeavesNoTree)
{
    TGIS_XMLDocument doc;
    core::TMemoryStream in(GetParam().bytes);
    try {
        doc.LoadFromStream(in);
        // Reaching this line means the load returned instead of throwing.
        FAIL() << "loaded";
    } catch (const EGIS_Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(kPrefix)) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().endsWith(QString::fromUtf8(GetParam().message)))
            << e.Message().toStdString();
    }
    // After a failed load there is no root and the document is not marked modified, so nothing
    // partial is left behind.
    EXPECT_EQ(doc.DocumentElement(), nullptr);
    EXPECT_FALSE(doc.Modified());
}

// Each instance is named by the case's name field, so a failure reads as Cases/NotXml and so on.
INSTANTIATE_TEST_SUITE_P(Cases, XmlLoadFailure, ::testing::ValuesIn(kFailCases),
                         [](const auto& _info) { return std::string(_info.param.name); });

// This checks that a failed load also blocks saving, so the bad file on disk is left untouched.
TEST(XmlLoadFailure, AFileThatDoesNotLoadIsNotSavedOver)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.gisproject"));
    const QByteArray bytes("\xFF\xFE<GIS><Layers/></GIS>");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    TGIS_XMLDocument doc;
    EXPECT_THROW(doc.LoadFromFile(path), EGIS_Exception);
    // With nothing loaded, a save to the same path must throw as well.
    EXPECT_THROW(doc.SaveToFile(path), EGIS_Exception);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file must still hold exactly the bytes written at the start.
    EXPECT_EQ(f.readAll(), bytes);
}

// The double dashes inside the comment do not fail the load. Each dash is separated by a blank
// instead.
TEST(XmlLoadLeniency, CommentsWithDoubleDashesLoadWithABlankBetweenThem)
{
    TGIS_XMLDocument doc;
    doc.LoadFromXML(QStringLiteral("<a><!-- rule ---- here --></a>"));
    const IXMLNode* comment = doc.DocumentElement()->ChildNodes()->Get(0);
    // The four dashes in "rule ---- here" load as four dashes with a blank between each pair, and
    // the leading and trailing blanks are trimmed.
    EXPECT_EQ(comment->NodeValue().AsString(), QStringLiteral("rule - - - - here"));
    const QString saved = doc.SaveToXML();
    TGIS_XMLDocument again;
    again.LoadFromXML(saved);
    // Loading the saved form and saving it again gives the same text.
    EXPECT_EQ(again.SaveToXML(), saved);
}

TEST(XmlLoadLeniency, CommentDashesAtEveryPlace)
{
    struct Case
    {
        const char* comment;
        const char* loaded;
    };
    // A pair of dashes starting at an even and at an odd unit, at the start
    // and at the end; single dashes stay as they are.
    const Case cases[] = {
        {"--ab", "- -ab"},       {"a--b", "a- -b"},      {"ab--c", "ab- -c"},
        {"abc-- d", "abc- - d"}, {"a-b-c-d", "a-b-c-d"}, {"-a-b", "-a-b"},
    };
    // Each case is wrapped in a comment inside a root element, and the first child's value is
    // compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        TGIS_XMLDocument doc;
        doc.LoadFromXML(QStringLiteral("<a><!--%1--></a>").arg(QLatin1String(c.comment)));
        const IXMLNode* comment = doc.DocumentElement()->ChildNodes()->Get(0);
        EXPECT_EQ(comment->NodeValue().AsString(), QLatin1String(c.loaded));
    }
}

// ---- character references ---------------------------------------------------------

class ErrorCodes : public TGIS_SAXContentHandler
{
public:
    // Every reported error code is recorded in order, so a case can expect exactly one code or
    // none.
    void Error(const ISAXLocator_*, const QString&, int _code) override { codes.push_back(_code); }
    // All content text is collected into one string, the form the cases compare against.
    void _Content(const QString& _chars) override { text += _chars; }
    std::vector<int> codes;
    QString text;
};

// Character references must load as the character they name, or raise exactly one error code.
TEST(XmlCharacterReference, GivesTheCharacterItNames)
{
    const struct
    {
        const char* input;
        QString text;
        bool error;
    } cases[] = {
        {"<a>&#x41;</a>", QStringLiteral("A"), false},
        {"<a>&#x1F600;</a>", QStringLiteral("\U0001F600"), false},
        {"<a>&#128512;</a>", QStringLiteral("\U0001F600"), false},
        {"<a>&#x10FFFF;</a>", QString::fromUcs4(U"\U0010FFFF", 1), false},
        {"<a>&#0;</a>", QStringLiteral("$#0;"), true},
        {"<a>&#x1;</a>", QStringLiteral("$#x1;"), true},
        {"<a>&#xD800;</a>", QStringLiteral("$#xD800;"), true},
        {"<a>&#xFFFE;</a>", QStringLiteral("$#xFFFE;"), true},
        {"<a>&#x110000;</a>", QStringLiteral("$#x110000;"), true},
    };
    for (const auto& c : cases) {
        ErrorCodes h;
        core::TMemoryStream s{QByteArray(c.input)};
        // The handler loads the stream itself, so its callbacks fill `text` and `codes`.
        h.LoadFromStream(s);
        EXPECT_EQ(h.text, c.text) << c.input;
        EXPECT_EQ(h.codes,
                  c.error ? std::vector<int>{GIS_SAX_ERR_CHAR_REFERENCE} : std::vector<int>{})
            << c.input;
    }
    // The pair survives a save and a load.
    TGIS_XMLDocument doc;
    // A character above U+FFFF, written as a reference in both an attribute and text, must survive
    // a save and a reload.
    doc.LoadFromXML(QStringLiteral("<a b='&#x1F600;'>&#x1F600;</a>"));
    TGIS_XMLDocument again;
    again.LoadFromXML(doc.SaveToXML());
    EXPECT_EQ(again.DocumentElement()->Text(), QStringLiteral("\U0001F600"));
    EXPECT_EQ(again.DocumentElement()->fget_Attribute(QStringLiteral("b")).AsString(),
              QStringLiteral("\U0001F600"));
}

// ---- encodings reach the saved file ---------------------------------------------------

TEST(XmlEncodingSave, DecodedTextIsSavedAsUtf8)
{
    const struct
    {
        const char* name;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"Windows1252", "<?xml version='1.0' encoding='windows-1252'?><a>\x80 \x93\x94 \x96</a>",
         QStringLiteral("€ “” –")},
        {"Windows1250", "<?xml version='1.0' encoding='windows-1250'?><a>Hol\xFD</a>",
         QStringLiteral("Holý")},
        {"Koi8R", "<?xml version='1.0' encoding='koi8-r'?><a>\xEB\xCF\xD4</a>",
         QStringLiteral("Кот")},
        {"InvalidUtf8", "<a>caf\xE9</a>", QStringLiteral("café")},
    };
    // Each encoding case must load, save its text as UTF-8, and give the same text when reloaded.
    for (const auto& c : cases) {
        TGIS_XMLDocument doc;
        core::TMemoryStream in(c.bytes);
        doc.LoadFromStream(in);
        ASSERT_NE(doc.DocumentElement(), nullptr) << c.name;
        EXPECT_EQ(doc.DocumentElement()->Text(), c.text) << c.name;
        core::TMemoryStream out;
        doc.SaveToStream(out);
        // The saved bytes must contain the text's UTF-8 form. For the declared encodings, this
        // shows the save did not keep the source encoding.
        EXPECT_TRUE(out.Data().contains(c.text.toUtf8())) << c.name;
        TGIS_XMLDocument again;
        // The stream is rewound after the save, so the second load reads from its start.
        out.SetPosition(0);
        again.LoadFromStream(out);
        EXPECT_EQ(again.DocumentElement()->Text(), c.text) << c.name;
    }
}

TEST(XmlEncodingSave, CharactersAndBadBytesAcrossTheReadersBlocks)
{
    // The reader decodes 64 KB at a time: put a four-byte character, then a
    // byte that is not UTF-8, on either side of block ends.
    for (const int shift : {0, 1, 2, 3}) {
        QByteArray bytes = "<a>";
        // With the 3 bytes of "<a>", the four-byte character starts at byte 65536 - shift. At
        // shift 0 it begins a new block, and at shifts 1 to 3 it is split across the block end.
        bytes += QByteArray(65536 - 3 - shift, 'x');
        bytes += "\xF0\x9F\x98\x80\xC3\xA9"; // U+1F600, é
        bytes += QByteArray(65536, 'y');
        bytes += "\xE9</a>"; // not UTF-8: the rest is Windows-1252
        TGIS_XMLDocument doc;
        core::TMemoryStream in(bytes);
        doc.LoadFromStream(in);
        const QString text = doc.DocumentElement()->Text();
        // The x's are 65533 - shift units. The character takes two UTF-16 units and é one, which
        // is why three units are read from there.
        EXPECT_EQ(text.mid(65536 - 3 - shift, 3), QStringLiteral("\U0001F600é")) << shift;
        EXPECT_TRUE(text.endsWith(QStringLiteral("yé"))) << shift;
        // The expected length is the x's, then those three units, the 65536 y's, and the final é.
        EXPECT_EQ(text.size(), 65536 - 3 - shift + 3 + 65536 + 1) << shift;
    }
}

// ---- save -> load -> save ---------------------------------------------------------------

QByteArray Saved(TGIS_XMLDocument& _doc)
{
    // The document is saved into a memory stream and its bytes are returned, so the saved output
    // can be compared as bytes.
    core::TMemoryStream out;
    _doc.SaveToStream(out);
    return out.Data();
}

TEST(XmlRoundTrip, TheSecondSaveEqualsTheFirstInBothWhiteSpaceModes)
{
    const char* inputs[] = {
        "<r>\n  text <b>bold</b> more\n  <c/>\n</r>",
        "<r>a<!-- c -->b<![CDATA[ d ]]>e<?pi x?>f</r>",
        "<r><p>one <i>two <b>three</b></i> four</p><q><s/></q></r>",
        "<r>  padded  </r>",
        "<r>\n  <a>x</a>\n  <b>\n    <c>y</c>\n  </b>\n</r>",
        "<r><a>t</a>tail<b/></r>",
    };
    // Each input is loaded once without and once with preserved white space.
    for (const TParseOptions mode : {TParseOptions(), TParseOptions(poPreserveWhiteSpace)}) {
        for (const char* input : inputs) {
            TGIS_XMLDocument first;
            first.SetParseOptions(mode);
            first.LoadFromXML(QString::fromUtf8(input));
            // The byte save and the string save are both kept, so each path is reloaded and
            // compared with itself.
            const QByteArray save1 = Saved(first);
            const QString text1 = first.SaveToXML();

            TGIS_XMLDocument second;
            second.SetParseOptions(mode);
            core::TMemoryStream in(save1);
            second.LoadFromStream(in);
            // A document loaded from the first save must save to the same bytes.
            EXPECT_EQ(Saved(second), save1) << input << " mode " << int(mode);

            TGIS_XMLDocument third;
            third.SetParseOptions(mode);
            third.LoadFromXML(text1);
            // The same holds for the string form.
            EXPECT_EQ(third.SaveToXML(), text1) << input << " mode " << int(mode);
        }
    }
}

TEST(XmlRoundTrip, PreservedMixedContentKeepsItsText)
{
    TGIS_XMLDocument doc;
    doc.SetParseOptions(poPreserveWhiteSpace);
    doc.LoadFromXML(QStringLiteral("<r>\n  text <b>bold</b> more\n</r>"));
    TGIS_XMLDocument again;
    again.SetParseOptions(poPreserveWhiteSpace);
    core::TMemoryStream in(Saved(doc));
    again.LoadFromStream(in);
    IXMLNodeList* kids = again.DocumentElement()->ChildNodes();
    // The three children are the text before <b>, the <b> element, and the text after it.
    ASSERT_EQ(kids->Count(), 3);
    EXPECT_EQ(kids->Get(0)->Text(), QStringLiteral("\n  text "));
    EXPECT_EQ(kids->Get(2)->Text(), QStringLiteral(" more\n"));
}

TEST(XmlRoundTrip, DeepNestingSavesInALinearSize)
{
    // One level below the maximum keeps the load within the allowed depth.
    const int depth = TGIS_SAXContentHandler::MaxDepth - 1;
    const QString xml =
        QStringLiteral("<a>").repeated(depth) + QStringLiteral("</a>").repeated(depth);
    TGIS_XMLDocument doc;
    doc.LoadFromXML(xml);
    const QByteArray saved = Saved(doc);
    // The bound is a fixed multiple of the input, so it fails once the saved size grows faster
    // than the depth does.
    EXPECT_LT(saved.size(), 40 * xml.size());
    EXPECT_LT(doc.SaveToXML().size(), 40 * xml.size());
    TGIS_XMLDocument again;
    core::TMemoryStream in(saved);
    again.LoadFromStream(in);
    // Saving the reloaded document must give the same bytes.
    EXPECT_EQ(Saved(again), saved);
}

} // namespace
