// Parser events, errors, encodings and positions; attributes, token list and
// element stack.

#include "GisXmlDoc.h"
#include "GisXmlSax.h"
#include "GisXmlSaxUnits.h"
#include "XmlTestUtil.h"
#include "core/Streams.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Records every event as a short text; FatalError is recorded, not raised, so
// the parse simply ends there.
class Recorder : public TGIS_SAXContentHandler
{
public:
    // bPreserveWhiteSpace belongs to the base handler. It decides whether text is trimmed and is
    // the only parser setting that Parse and Events pass through.
    explicit Recorder(bool _preserve = false) { bPreserveWhiteSpace = _preserve; }

    QStringList log;
    // When set, each logged event carries the handler's iLine and iColumn as they stand when the
    // event fires.
    bool withPosition = false;
    // When set, the first StartElement sets bBreak, which the break tests use to stop the parse at
    // once.
    bool breakOnStart = false;

    // Adds the position as "@line:column", for example "SE(|b|b)[|x|x=]@2:6", so one string
    // comparison checks the event and where it happened.
    void Add(const QString& _s)
    {
        log << (withPosition ? _s + QStringLiteral("@%1:%2").arg(iLine).arg(iColumn) : _s);
    }

    void StartDocument() override { Add(QStringLiteral("SD")); }
    void EndDocument() override { Add(QStringLiteral("ED")); }
    void StartElement(const QString& _uri, const QString& _lname, const QString& _qname,
                      const IVBSAXAttributes* _attribs) override
    {
        // URI, local name and qualified name are joined by bars, and each attribute follows in
        // brackets. "[|p|xmlns:p=u]" is an attribute with no URI, local name p, qualified name
        // xmlns:p and value u.
        QString s = QStringLiteral("SE(%1|%2|%3)").arg(_uri, _lname, _qname);
        for (int i = 0; i < _attribs->Length(); ++i)
            s += QStringLiteral("[%1|%2|%3=%4]")
                     .arg(_attribs->GetURI(i), _attribs->GetLocalName(i), _attribs->GetQName(i),
                          _attribs->GetValue(i));
        Add(s);
        if (breakOnStart)
            bBreak = true;
    }
    void EndElement(const QString& _uri, const QString& _lname, const QString& _qname) override
    {
        Add(QStringLiteral("EE(%1|%2|%3)").arg(_uri, _lname, _qname));
    }
    void Characters(const QString& _chars) override { Add(QStringLiteral("CH(") + _chars + ')'); }
    void StartPrefixMapping(const QString& _prefix, const QString& _uri) override
    {
        Add(QStringLiteral("SPM(%1|%2)").arg(_prefix, _uri));
    }
    void EndPrefixMapping(const QString& _prefix) override
    {
        Add(QStringLiteral("EPM(") + _prefix + ')');
    }
    void ProcessingInstruction(const QString& _target, const QString& _data) override
    {
        Add(QStringLiteral("PI(%1|%2)").arg(_target, _data));
    }
    // The code is printed in hex, giving forms such as "f105". The position comes from the locator
    // passed in, not from the handler's fields, so it can differ from the "@" suffix Add appends.
    void Error(const ISAXLocator_* _loc, const QString& _message, int _code) override
    {
        Add(QStringLiteral("ERR(%1:%2@%3:%4)")
                .arg(QString::number(_code, 16), _message)
                .arg(_loc->LineNumber())
                .arg(_loc->ColumnNumber()));
    }
    // Logs the fatal error instead of raising it, so the log just ends there. The SaxLoad tests
    // show the base handler raises an EGIS_Exception here instead.
    void FatalError(const ISAXLocator_* _loc, const QString& _message, int _code) override
    {
        Add(QStringLiteral("FATAL(%1:%2@%3:%4)")
                .arg(QString::number(_code, 16), _message)
                .arg(_loc->LineNumber())
                .arg(_loc->ColumnNumber()));
    }
    void _XMLDecl(const QString& _ver, const QString& _enc, const QString& _stndl) override
    {
        Add(QStringLiteral("XD(%1|%2|%3)").arg(_ver, _enc, _stndl));
    }
    void _DocType(const QString& _data) override { Add(QStringLiteral("DT(") + _data + ')'); }
    void _Content(const QString& _chars) override { Add(QStringLiteral("CO(") + _chars + ')'); }
    void _Comment(const QString& _chars) override { Add(QStringLiteral("CM(") + _chars + ')'); }
    void _CDATA(const QString& _chars) override { Add(QStringLiteral("CD(") + _chars + ')'); }
};

// Passes the bytes unchanged, so the encoding cases can feed raw 8-bit or UTF-16 input. A new
// Recorder per call keeps logs apart.
QStringList Parse(const QByteArray& _bytes, bool _preserve = false)
{
    Recorder r(_preserve);
    core::TMemoryStream s(_bytes);
    r.LoadFromStream(s);
    return r.log;
}

// The events are joined with single spaces, so one expected string holds the whole sequence. The
// input is sent as UTF-8.
QString Events(const QString& _xml, bool _preserve = false)
{
    return Parse(_xml.toUtf8(), _preserve).join(QLatin1Char(' '));
}

// preserve defaults to false, so only entries that test kept blanks need a fourth field.
struct EventCase
{
    const char* name;
    const char* xml;
    const char* events;
    bool preserve = false;
};

class SaxEvents : public ::testing::TestWithParam<EventCase>
{
};

TEST_P(SaxEvents, GivesTheEventsInOrder)
{
    const EventCase& c = GetParam();
    EXPECT_EQ(Events(QString::fromUtf8(c.xml), c.preserve), QString::fromUtf8(c.events));
}

// Every text gives two events, CH and CO, with the same content. A reference the parser leaves
// unresolved comes back with "$" where "&" was written, as in "$nbsp;". Recoverable problems log
// ERR and the parse goes on; FATAL ends the log without ED.
const EventCase kEventCases[] = {
    {"Empty", "", "SD ED"},
    {"EntityInText", "<a>x &amp; y</a>", "SD SE(|a|a) CH(x & y) CO(x & y) EE(|a|a) ED"},
    {"BlanksBetweenTags", "<a> \r\n\t <b/>\n</a>", "SD SE(|a|a) SE(|b|b) EE(|b|b) EE(|a|a) ED"},
    {"BlanksBetweenTagsPreserved", "<a> \r\n <b/> </a>",
     "SD SE(|a|a) SE(|b|b) EE(|b|b) EE(|a|a) ED", true},
    {"TextTrimmed", "<a>  x  </a>", "SD SE(|a|a) CH(x) CO(x) EE(|a|a) ED"},
    {"TextPreserved", "<a>  x  </a>", "SD SE(|a|a) CH(  x  ) CO(  x  ) EE(|a|a) ED", true},
    {"TextOutsideRootDropped", "x<a/>y", "SD SE(|a|a) EE(|a|a) ED"},
    {"CDataTrimmed", "<a><![CDATA[  a<b  ]]></a>", "SD SE(|a|a) CH(a<b) CD(a<b) EE(|a|a) ED"},
    {"CDataTrimmedWhenPreserving", "<a><![CDATA[  a<b  ]]></a>",
     "SD SE(|a|a) CH(a<b) CD(a<b) EE(|a|a) ED", true},
    {"CDataBrackets", "<a><![CDATA[x]]]]></a>", "SD SE(|a|a) CH(x]]) CD(x]]) EE(|a|a) ED"},
    {"EmptyCData", "<a><![CDATA[]]></a>", "SD SE(|a|a) EE(|a|a) ED"},
    {"EmptyComment", "<a><!----></a>", "SD SE(|a|a) EE(|a|a) ED"},
    {"CommentWithDashes", "<a><!-- a -- b --></a>", "SD SE(|a|a) CM(a -- b) EE(|a|a) ED"},
    {"CommentThreeDashesGoesOn", "<a><!-- a --->b--></a>", "SD SE(|a|a) CM(a --->b) EE(|a|a) ED"},
    {"CommentBeforeRoot", "<!-- c --><a/>", "SD CM(c) SE(|a|a) EE(|a|a) ED"},
    {"CharacterReferences", "<a>&#65;&#x41;&#X41;&#$41;</a>",
     "SD SE(|a|a) CH(AAAA) CO(AAAA) EE(|a|a) ED"},
    {"WrongCharacterReference", "<a>&#zz;</a>",
     "SD SE(|a|a) ERR(f105:Wrong character entity reference.@1:9) CH($#zz;) CO($#zz;) "
     "EE(|a|a) ED"},
    {"UnknownEntityKept", "<a>&nbsp;</a>", "SD SE(|a|a) CH($nbsp;) CO($nbsp;) EE(|a|a) ED"},
    {"EntityAcrossALineEnd", "<a>x&am\np;y</a>",
     "SD SE(|a|a) CH(x$am\np;y) CO(x$am\np;y) EE(|a|a) ED"},
    {"EntityRunsToSemicolon", "<a>AT&T <b/> x;</a>",
     "SD SE(|a|a) CH(AT$T <b/> x;) CO(AT$T <b/> x;) EE(|a|a) ED"},
    {"EntitiesIgnoreCase", "<a>&LT;&Amp;</a>", "SD SE(|a|a) CH(<&) CO(<&) EE(|a|a) ED"},
    {"BlankAfterLt", "< a>", "SD FATAL(f100:Unexpected character.@1:3)"},
    {"SlashInStartTag", "<a href=x/y>", "SD FATAL(f100:Unexpected character.@1:12)"},
    {"QuestionMarkInInstruction", "<?pi a ? b?>", "SD FATAL(f100:Unexpected character.@1:10)"},
    {"BadBang", "<a><!x></a>", "SD SE(|a|a) FATAL(f100:Unexpected character.@1:7)"},
    {"BadCData", "<a><![CDATX[", "SD SE(|a|a) FATAL(f100:Unexpected character.@1:12)"},
    {"EndTagIgnoresCase", "<a></A>", "SD SE(|a|a) EE(|A|A) ED"},
    {"PrefixedEndTagInAnotherCase", "<r xmlns:p='u'><p:a></P:A><p:b></p:b></r>",
     "SD SE(|r|r)[|p|xmlns:p=u] SPM(p|u) SE(u|a|p:a) EE(u|A|P:A) SE(u|b|p:b) EE(u|b|p:b) "
     "EPM(p) EE(|r|r) ED"},
    {"MismatchedEndTag", "<r><a><b></a></r>",
     "SD SE(|r|r) SE(|a|a) SE(|b|b) ERR(f103:End tag </a> does not match the last start tag "
     "<b>.@1:14) EE(|r|r) ED"},
    {"StrayEndTagIgnored", "<r></x></r>",
     "SD SE(|r|r) ERR(f103:End tag </x> does not match the last start tag <r>.@1:8) EE(|r|r) "
     "ED"},
    {"XmlDeclDefaults", "<?xml version='1.0'?><a/>", "SD XD(1.0|UTF-8|yes) SE(|a|a) EE(|a|a) ED"},
    {"XmlDeclValues", "<?xml version=\"1.1\" encoding=\"latin1\" standalone='no'?><a/>",
     "SD XD(1.1|latin1|no) SE(|a|a) EE(|a|a) ED"},
    {"XmlDeclInsideRoot", "<a><?xml version='1.0'?></a>",
     "SD SE(|a|a) ERR(f101:XML declaration must appear before the root element.@1:25) "
     "XD(1.0|UTF-8|yes) EE(|a|a) ED"},
    {"ProcessingInstruction", "<?pi some data ?><a/>", "SD PI(pi|some data ) SE(|a|a) EE(|a|a) ED"},
    {"InstructionQuotedMarkup", "<?pi a='?>'?><a/>", "SD PI(pi|a='?>') SE(|a|a) EE(|a|a) ED"},
    {"DocType", "<!DOCTYPE html [<!ENTITY x 'y'>]><a/>",
     "SD DT(html [<!ENTITY x 'y'>]) SE(|a|a) EE(|a|a) ED"},
    {"DocTypeInsideRoot", "<a><!DOCTYPE a></a>",
     "SD SE(|a|a) ERR(f102:Document type declaration must appear before the root "
     "element.@1:16) DT(a) EE(|a|a) ED"},
    {"Attributes", "<a x='1' y=\"2\" z=3 w/>",
     "SD SE(|a|a)[|x|x=1][|y|y=2][|z|z=3][|w|w=] EE(|a|a) ED"},
    {"AttributeWithoutBlankBefore", "<a x=\"1\"y=\"2\"/>",
     "SD SE(|a|a)[|x|x=1][|y|y=2] EE(|a|a) ED"},
    {"AttributeEntities", "<a x=\"a&lt;b&amp;&quot;'\" y='\"'/>",
     "SD SE(|a|a)[|x|x=a<b&\"'][|y|y=\"] EE(|a|a) ED"},
    {"QuotedMarkupInValue", "<a x='/>'/>", "SD SE(|a|a)[|x|x=/>] EE(|a|a) ED"},
    {"LineEndsInValueKept", "<a x='1\r\n2'/>", "SD SE(|a|a)[|x|x=1\r\n2] EE(|a|a) ED"},
    {"PrefixedNameSplitAtFirstColon", "<a:b:c/>", "SD SE(|b:c|a:b:c) EE(|b:c|a:b:c) ED"},
    {"NamespaceEventOrder", "<r xmlns:p='u'><p:a p:x='1'/></r>",
     "SD SE(|r|r)[|p|xmlns:p=u] SPM(p|u) SE(u|a|p:a)[u|x|p:x=1] EE(u|a|p:a) EPM(p) EE(|r|r) "
     "ED"},
    {"DefaultNamespace", "<r xmlns='u'><a/></r>",
     "SD SE(|r|r)[||xmlns=u] SE(u|a|a) EE(u|a|a) EE(|r|r) ED"},
    {"UndeclaredPrefixHasNoUri", "<r xmlns:p='u'><a q:x='1' p:y='2' q:z='3'/></r>",
     "SD SE(|r|r)[|p|xmlns:p=u] SPM(p|u) SE(|a|a)[|x|q:x=1][u|y|p:y=2][|z|q:z=3] EE(|a|a) "
     "EPM(p) EE(|r|r) ED"},
    {"PrefixIgnoresCase", "<r xmlns:p='u'><P:a/></r>",
     "SD SE(|r|r)[|p|xmlns:p=u] SPM(p|u) SE(u|a|P:a) EE(u|a|P:a) EPM(p) EE(|r|r) ED"},
    {"DeclarationOnEmptyTagIsAttributeOnly", "<r><a xmlns:p='u'/><p:b/></r>",
     "SD SE(|r|r) SE(|a|a)[|p|xmlns:p=u] EE(|a|a) SE(|b|p:b) EE(|b|p:b) EE(|r|r) ED"},
    // A declaration stays in scope below a nested element of the same name.
    {"NamespaceKeptUnderSameName", "<a xmlns:p='u'><a></a><p:b/></a>",
     "SD SE(|a|a)[|p|xmlns:p=u] SPM(p|u) SE(|a|a) EE(|a|a) SE(u|b|p:b) EE(u|b|p:b) EPM(p) "
     "EE(|a|a) ED"},
    // Input that stops early is an error, not a success.
    {"EndsWithElementOpen", "<a><b/>",
     "SD SE(|a|a) SE(|b|b) EE(|b|b) FATAL(f106:Unexpected end of input.@1:8)"},
    {"EndsInsideComment", "<a/><!-- x",
     "SD SE(|a|a) EE(|a|a) FATAL(f106:Unexpected end of input.@1:11)"},
    {"EndsInsideTag", "<a/><b x='1",
     "SD SE(|a|a) EE(|a|a) FATAL(f106:Unexpected end of input.@1:12)"},
    {"EndsAfterMismatchRecovery", "<r><a><b></a>",
     "SD SE(|r|r) SE(|a|a) SE(|b|b) ERR(f103:End tag </a> does not match the last start tag "
     "<b>.@1:14) FATAL(f106:Unexpected end of input.@1:14)"},
    {"TrailingTextIsNoError", "<a/>tail", "SD SE(|a|a) EE(|a|a) ED"},
    // Names read whole with their tag are checked as the tag machines' are.
    {"InvalidAttributeNameInAWholeTag", "<r><a b.c='1' -d='2'/></r>",
     "SD SE(|r|r) FATAL(f10e:\"-d\" is not a valid XML name.@1:23)"},
    {"InvalidElementNameInAWholeTag", "<r><9a x='1'/></r>",
     "SD SE(|r|r) FATAL(f10e:\"9a\" is not a valid XML name.@1:15)"},
    {"NonAsciiNamesInAWholeTag", "<r><\xC3\xA9 \xC3\xA0='1'/></r>",
     "SD SE(|r|r) SE(|\xC3\xA9|\xC3\xA9)[|\xC3\xA0|\xC3\xA0=1] EE(|\xC3\xA9|\xC3\xA9) EE(|r|r) ED"},
    // The scanner keeps the room of the attribute records from tag to tag.
    {"FewerAttributesAfterMore", "<r><a x='1' y='22' z='333'/><b w='4'/><c/></r>",
     "SD SE(|r|r) SE(|a|a)[|x|x=1][|y|y=22][|z|z=333] EE(|a|a) SE(|b|b)[|w|w=4] EE(|b|b) "
     "SE(|c|c) EE(|c|c) EE(|r|r) ED"},
};

// Each case's own name becomes the suffix of its test name, so names must be unique and valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, SaxEvents, ::testing::ValuesIn(kEventCases),
                         [](const auto& _info) { return std::string(_info.param.name); });

TEST(SaxTags, ManyAttributesAreAllKept)
{
    // A tag keeps its attributes in room that grows past the first few: on
    // the one-tag road, on the tag machine's (attributes on lines of their
    // own), and on the document builder's road; one name repeated last is
    // still found. Thirty attributes grow the tag machine's token list past
    // its first hundred entries, where an entry it holds on to moves.
    const int kCount = 30;
    // A single blank before each attribute and a newline plus indent go down the two scanner roads
    // the comment above names. Each road is checked with the same thirty attributes.
    for (const QByteArray& gap : {QByteArray(" "), QByteArray("\n    ")}) {
        QByteArray attrs;
        QString want = QStringLiteral("SE(|a|a)");
        for (int i = 0; i < kCount; ++i) {
            // For i = 0 this appends " n0='v100'"; values start at 100, so each one differs from
            // its name's number.
            attrs += gap + "n" + QByteArray::number(i) + "='v" + QByteArray::number(100 + i) + "'";
            want += QStringLiteral("[|n%1|n%1=v%2]").arg(i).arg(100 + i);
        }
        const QStringList log = Parse("<a" + attrs + "/>");
        // A parse of one empty-element tag must give exactly SD, SE, EE and ED; index 1 is the
        // start tag.
        ASSERT_EQ(log.size(), 4) << gap.size();
        EXPECT_EQ(log[1], want) << gap.size();
        // Repeating n7 at the end means the check must compare the last attribute against all
        // thirty before it. The message must also say which name repeats.
        EXPECT_TRUE(Parse("<a" + attrs + " n7='x'/>")[1].startsWith(
            QStringLiteral("FATAL(f10c:Attribute \"n7\" appears twice in <a>.")))
            << gap.size();

        TGIS_XMLDocument doc;
        // The attributes are plain ASCII, so reading the bytes as Latin-1 gives the same text the
        // SAX parse saw.
        doc.LoadFromXML(QString::fromLatin1("<a" + attrs + "/>"));
        ASSERT_NE(doc.DocumentElement(), nullptr);
        for (int i = 0; i < kCount; ++i)
            EXPECT_EQ(doc.DocumentElement()->Attributes(QStringLiteral("n%1").arg(i)).AsString(),
                      QStringLiteral("v%1").arg(100 + i))
                << gap.size() << ' ' << i;
    }
}

TEST(SaxPosition, LineEndsCountOnceAndColumnIsOneAhead)
{
    // The b's start tag completes at its ">", the sixth character of line 2.
    for (const char* sep : {"\r\n", "\r", "\n"}) {
        Recorder r;
        r.withPosition = true;
        core::TMemoryStream s(QByteArray("<a>") + sep + "<b x></b></a>");
        r.LoadFromStream(s);
        ASSERT_GE(r.log.size(), 3);
        // Index 2 is the start tag of b, after SD and a's start tag. "<b x>" is five characters,
        // so its ">" is at column 5 and the reported column is 6.
        EXPECT_EQ(r.log[2], QStringLiteral("SE(|b|b)[|x|x=]@2:6")) << sep;
    }
}

TEST(SaxPosition, CommentsEndAfterTheirClosingMarkup)
{
    // Comments of one line and comments the markup machine reads (a line
    // break, dashes of their own) give their texts with the same positions.
    Recorder r;
    r.withPosition = true;
    core::TMemoryStream s(QByteArray("<a><!-- b-c --><!----><!-- \td\t -->"
                                     "<!-- e --->f--><!-- g\nh --></a>"));
    r.LoadFromStream(s);
    EXPECT_EQ(r.log,
              QStringList({QStringLiteral("SD@1:1"), QStringLiteral("SE(|a|a)@1:4"),
                           QStringLiteral("CM(b-c)@1:16"), QStringLiteral("CM(d)@1:35"),
                           QStringLiteral("CM(e --->f)@1:50"), QStringLiteral("CM(g\nh)@2:6"),
                           QStringLiteral("EE(|a|a)@2:10"), QStringLiteral("ED@2:10")}));
}

TEST(SaxLoad, BaseHandlerRaisesTheWrappedMessage)
{
    // A handler with no overrides raises on the first fatal error instead of logging it.
    TGIS_SAXContentHandler h;
    core::TMemoryStream s(QByteArray("< a>"));
    try {
        h.LoadFromStream(s);
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        // The wrapped message carries the same line and column that the BlankAfterLt case logs for
        // this input.
        EXPECT_EQ(e.Message(), QStringLiteral("Error parsing XML (line 1, column 3) with the "
                                              "message: Unexpected character."));
        EXPECT_EQ(e.RefCode(), 1);
        // A stream load leaves RefString empty; a file load fills it with the path.
        EXPECT_EQ(e.RefString(), QString());
    }
}

TEST(SaxLoad, UnclosedInputRaisesThroughTheBaseHandler)
{
    TGIS_SAXContentHandler h;
    core::TMemoryStream s(QByteArray("<GIS>\r\n<Viewer>"));
    try {
        h.LoadFromStream(s);
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Error parsing XML (line 2, column 9) with the "
                                              "message: Unexpected end of input."));
        EXPECT_EQ(e.RefCode(), 2);
    }
}

TEST(SaxLoad, FileErrorsNameThePathAndMissingFilesFailUnwrapped)
{
    const QString path = QStringLiteral(FPC_BINARY_DIR "/xml_sax_bad.xml");
    {
        // The block ends the writing stream's life before the file is loaded again.
        core::TFileStream f(path, core::FileMode::Create);
        f.WriteBytes(QByteArray("<a>\n<!x>"));
    }
    TGIS_SAXContentHandler h;
    try {
        h.LoadFromFile(path);
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        // The error carries the path of the file that failed to parse.
        EXPECT_EQ(e.RefString(), path);
        EXPECT_EQ(e.RefCode(), 2);
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error parsing XML (line 2, column 4)")));
    }
    // A file that cannot be opened raises the stream's own EInOutError, not an EGIS_Exception.
    EXPECT_THROW(h.LoadFromFile(path + QStringLiteral(".missing")), core::EInOutError);
}

TEST(SaxLoad, ParsesFromTheStreamPosition)
{
    core::TMemoryStream s(QByteArray("garbage<a/>"));
    // Seven skips exactly "garbage", so the parse starts at "<a/>" and never sees the leading
    // bytes.
    s.SetPosition(7);
    Recorder r;
    r.LoadFromStream(s);
    EXPECT_EQ(r.log.join(' '), QStringLiteral("SD SE(|a|a) EE(|a|a) ED"));
}

TEST(SaxLoad, BreakStopsWithoutEndDocument)
{
    Recorder r;
    r.breakOnStart = true;
    core::TMemoryStream s(QByteArray("<a><b/></a>"));
    r.LoadFromStream(s);
    // After the break neither b's events nor EE and ED are delivered.
    EXPECT_EQ(r.log.join(' '), QStringLiteral("SD SE(|a|a)"));
}

TEST(SaxLoad, BreakInATagStopsBeforeTheTextAfterIt)
{
    Recorder r;
    r.breakOnStart = true;
    core::TMemoryStream s(QByteArray("<a>text<b/></a>"));
    r.LoadFromStream(s);
    // The text after a's start tag is already in the input, yet no CH or CO follows the break.
    EXPECT_EQ(r.log.join(' '), QStringLiteral("SD SE(|a|a)"));
}

// Keeps what every event hands over, as a handler that builds something does.
class Keeper : public TGIS_SAXContentHandler
{
public:
    QStringList kept;
    void StartElement(const QString& _uri, const QString& _lname, const QString& _qname,
                      const IVBSAXAttributes* _attribs) override
    {
        kept << _uri << _lname << _qname;
        for (int i = 0; i < _attribs->Length(); ++i)
            kept << _attribs->GetURI(i) << _attribs->GetLocalName(i) << _attribs->GetQName(i)
                 << _attribs->GetValue(i);
        // Logs the index of "xx" for each element: -1 where it is absent and 0 where it is the
        // first attribute.
        kept << QString::number(_attribs->GetIndexFromQName(QStringLiteral("xx")));
    }
    void EndElement(const QString& _uri, const QString& _lname, const QString& _qname) override
    {
        kept << _uri << _lname << _qname;
    }
    void _Content(const QString& _chars) override { kept << _chars; }
};

TEST(SaxLoad, TextsAHandlerKeepsStayAsTheyWere)
{
    // Later tags reuse the parser's room: what a handler kept must not change.
    Keeper k;
    core::TMemoryStream s(QByteArray("<r xmlns:p='urn:long'><p:aa xx='12345' p:y='v'>text</p:aa>"
                                     "<b xx='1'/><p:c/></r>"));
    k.LoadFromStream(s);
    // The aa element's values, such as "12345" and "urn:long", must still read in full after b's
    // shorter "1" and c's later events reuse the same buffers.
    EXPECT_EQ(k.kept.join(u'|'),
              QStringLiteral("|r|r||p|xmlns:p|urn:long|-1|"
                             "urn:long|aa|p:aa||xx|xx|12345|urn:long|y|p:y|v|0|text|"
                             "urn:long|aa|p:aa||b|b||xx|xx|1|0||b|b|"
                             "urn:long|c|p:c|-1|urn:long|c|p:c||r|r"));
}

TEST(SaxPosition, LongTextsCountTheirLineEnds)
{
    // Text is passed over in pieces of eight units: line ends on and across
    // their edges count as one at a time.
    Recorder r;
    r.withPosition = true;
    core::TMemoryStream s(QByteArray("<a>abcdefg\r\nhijklmnopqrstuv\n\nw\rxyz0123456789<b/>\r\r\n\n"
                                     "0123456789abcdef\x01</a>"));
    r.LoadFromStream(s);
    EXPECT_EQ(r.log.join(' '),
              QStringLiteral(
                  "SD@1:1 SE(|a|a)@1:4 CH(abcdefg\r\nhijklmnopqrstuv\n\nw\rxyz0123456789)@5:15 "
                  "CO(abcdefg\r\nhijklmnopqrstuv\n\nw\rxyz0123456789)@5:15 "
                  "SE(|b|b)@5:18 EE(|b|b)@5:18 "
                  "FATAL(f10a:Character U+0001 is not allowed in XML.@8:17)@8:17"));
}

// Line and column after the first _n bytes of an ASCII text, counted as a
// reader counts them: CR, LF and CR LF end one line each; the column is the
// next character's.
QString PositionAfter(const QByteArray& _text, qsizetype _n)
{
    // Mirrors the parser's count so expected positions can be derived for any input rather than
    // written by hand.
    int line = 1, col = 1;
    for (qsizetype i = 0; i < _n; ++i) {
        const char c = _text[i];
        // An LF right after a CR ends no new line, because the CR already counted it.
        if (c == '\r' || (c == '\n' && (i == 0 || _text[i - 1] != '\r')))
            ++line;
        // Any CR or LF resets the column to 1, including the LF of a CR LF pair.
        col = c == '\r' || c == '\n' ? 1 : col + 1;
    }
    return QStringLiteral("@%1:%2").arg(line).arg(col);
}

TEST(SaxPosition, LineEndsAndBlanksAtEveryPlaceOfAText)
{
    // Texts are passed over sixteen units at a time: line ends on, before and
    // across the edges of those pieces, in texts of blanks alone (never handed
    // on) and in texts with characters (handed on trimmed). A line end and an
    // indentation (no lead) take a shorter road. Blanks after the root make
    // every text lie well inside the input.
    const char* const ends[] = {"\r\n", "\r", "\n", "\n\r", "\r\r\n", "\t", ""};
    const char* const tails[] = {
        "", "  ", "yz", " \r\n w", "\t \t", "         ", "                 ", "        x"};
    // Leads from 0 to 33 place each end before, on and across the first two sixteen-unit edges.
    for (int lead = 0; lead < 34; ++lead)
        for (const char* e : ends)
            for (const char* t : tails) {
                const QByteArray text = QByteArray(lead, ' ') + e + t;
                // Trailing blanks after the root vary with the lead, so the text never sits right
                // at the end of the input.
                const QByteArray doc =
                    "<a>" + text + "<b/>" + text + "</a>" + QByteArray(lead % 20, ' ');
                // b is the offset of "<b/>" ("<a>" is 3 characters, then the text), and a is the
                // offset of "</a>", four characters after "<b/>" plus the second text.
                const qsizetype b = 3 + text.size(), a = b + 4 + text.size();
                const QString kept = QString::fromLatin1(text.trimmed());
                QStringList want = {QStringLiteral("SD@1:1"), QStringLiteral("SE(|a|a)@1:4")};
                if (!kept.isEmpty())
                    want << QStringLiteral("CH(") + kept + ')' + PositionAfter(doc, b + 1)
                         << QStringLiteral("CO(") + kept + ')' + PositionAfter(doc, b + 1);
                want << QStringLiteral("SE(|b|b)") + PositionAfter(doc, b + 4)
                     << QStringLiteral("EE(|b|b)") + PositionAfter(doc, b + 4);
                if (!kept.isEmpty())
                    want << QStringLiteral("CH(") + kept + ')' + PositionAfter(doc, a + 1)
                         << QStringLiteral("CO(") + kept + ')' + PositionAfter(doc, a + 1);
                want << QStringLiteral("EE(|a|a)") + PositionAfter(doc, a + 4)
                     << QStringLiteral("ED") + PositionAfter(doc, doc.size());
                Recorder r;
                r.withPosition = true;
                core::TMemoryStream s(doc);
                r.LoadFromStream(s);
                // ASSERT stops at the first mismatch instead of reporting many of the 1904
                // combinations at once.
                ASSERT_EQ(r.log, want) << doc.toStdString();
            }
}

TEST(SaxLoad, NestingBeyondTheLimitIsAParseError)
{
    // Exactly MaxDepth nested elements must load without error.
    QByteArray ok = QByteArray("<a>").repeated(TGIS_SAXContentHandler::MaxDepth) +
                    QByteArray("</a>").repeated(TGIS_SAXContentHandler::MaxDepth);
    TGIS_SAXContentHandler h;
    core::TMemoryStream s1(ok);
    EXPECT_NO_THROW(h.LoadFromStream(s1));

    // One level more with no end tags is refused as nesting, so the depth check fires as the tag
    // opens, before the end of input is reached.
    QByteArray deep = QByteArray("<a>").repeated(TGIS_SAXContentHandler::MaxDepth + 1);
    core::TMemoryStream s2(deep);
    try {
        h.LoadFromStream(s2);
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("Elements are nested too deeply.")))
            << e.Message().toStdString();
    }
}

// A stream that hands out one byte per read, so every multibyte character is
// split between blocks.
class TrickleStream : public core::TMemoryStream
{
public:
    using core::TMemoryStream::TMemoryStream;
    qint64 Read(char* _buffer, qint64 _count) override
    {
        // Asks the base stream for at most one byte per read, whatever room the caller offers.
        return core::TMemoryStream::Read(_buffer, std::min<qint64>(_count, 1));
    }
};

TEST(SaxEncoding, MultibyteCharactersSplitAcrossBlocks)
{
    const QString text = QStringLiteral("é€\U0001F600ü");
    // The text holds two-, three- and four-byte UTF-8 sequences, so a one-byte read splits each of
    // them in every possible place.
    const QByteArray xml = "<a>" + text.toUtf8() + "</a>";
    {
        Recorder r;
        TrickleStream s(xml);
        r.LoadFromStream(s);
        EXPECT_EQ(r.log.join(' '),
                  QStringLiteral("SD SE(|a|a) CH(%1) CO(%1) EE(|a|a) ED").arg(text));
    }
    {
        // A character across the reader's 64 KiB block border.
        QByteArray big = "<a><b>" + QByteArray(65536 - 7, 'x') + text.toUtf8() + "</b></a>";
        Recorder r;
        core::TMemoryStream s(big);
        r.LoadFromStream(s);
        // SD, two start tags, CH, CO, two end tags and ED make eight events; index 3 is CH.
        ASSERT_EQ(r.log.size(), 8);
        EXPECT_TRUE(r.log[3].endsWith(text + ')'));
    }
}

struct EncodingCase
{
    const char* name;
    QByteArray bytes;
    QString text;
};

class SaxEncoding : public ::testing::TestWithParam<EncodingCase>
{
};

TEST_P(SaxEncoding, DecodesAsDeclaredUnlessAMarkSaysOtherwise)
{
    // Only the CO event is checked, so a case passes whatever other events surround the text.
    const QStringList log = Parse(GetParam().bytes);
    EXPECT_TRUE(log.contains(QStringLiteral("CO(") + GetParam().text + ')'))
        << log.join(' ').toStdString();
}

// Writes the FF FE mark, then the string's UTF-16 units as they lie in memory.
QByteArray Utf16Le(const QString& _s)
{
    QByteArray b("\xFF\xFE", 2);
    b.append(reinterpret_cast<const char*>(_s.utf16()), _s.size() * 2);
    return b;
}

// Writes the FE FF mark, then each UTF-16 unit high byte first; characters outside the 16-bit
// range are already two units.
QByteArray Utf16Be(const QString& _s)
{
    QByteArray b("\xFE\xFF", 2);
    for (QChar c : _s) {
        b.append(char(c.unicode() >> 8));
        b.append(char(c.unicode() & 0xFF));
    }
    return b;
}

// Each entry's expected text is the reading the parser must give. A byte order mark overrides the
// declaration. Undeclared bytes that are not valid UTF-8 are read as Windows-1252. A declaration
// split over lines is still seen, but a line end before it stops the search.
const EncodingCase kEncodingCases[] = {
    {"Latin1Declared", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>",
     QStringLiteral("é")},
    {"Latin1DeclaredUpperLower", "<?xml version='1.0' encoding='iso-8859-1'?><a>\xE9</a>",
     QStringLiteral("é")},
    {"Windows1252", "<?xml version='1.0' encoding='Windows-1252'?><a>\x80\x93\x94\x96</a>",
     QStringLiteral("€“”–")},
    {"Windows1250", "<?xml version='1.0' encoding='windows-1250'?><a>Hol\xFD \x9A</a>",
     QStringLiteral("Holý š")},
    {"Koi8R", "<?xml version='1.0' encoding='KOI8-R'?><a>\xF0\xD2\xC9</a>", QStringLiteral("При")},
    {"IconvAlias", "<?xml version='1.0' encoding='CSISOLATIN2'?><a>\xB1</a>",
     QString(QChar(0x0105))},
    {"InvalidUtf8ReadAsWindows1252", "<a>caf\xE9 \x80</a>", QStringLiteral("café €")},
    {"InvalidUtf8AfterValidUtf8", "<a>\xC3\xA9 \xE9</a>", QStringLiteral("é é")},
    {"DeclarationBrokenAfterXml", "<?xml\nversion='1.0'\r\nencoding='ISO-8859-2'?><a>\xB1</a>",
     QString(QChar(0x0105))},
    {"Utf16DeclaredWithoutMarkIsEightBit", "<?xml version='1.0' encoding='UTF-16'?><a>\xC3\xA9</a>",
     QStringLiteral("é")},
    {"Latin2Declared", "<?xml version='1.0' encoding='ISO-8859-2'?><a>\xB1</a>",
     QString(QChar(0x0105))},
    {"Utf8MarkWinsOverDeclaration",
     "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>", QStringLiteral("é")},
    {"EncodingAfterLineBreakSeen", "<?xml version='1.0'\nencoding='ISO-8859-1'?><a>\xE9</a>",
     QStringLiteral("é")},
    {"EmptyLineEndsThePrePass", "\n<?xml version='1.0' encoding='ISO-8859-1'?><a>\xC3\xA9</a>",
     QStringLiteral("é")},
    {"Utf16LittleEndianMark",
     Utf16Le(QStringLiteral("<?xml version='1.0' encoding='UTF-16'?><a>é€</a>")),
     QStringLiteral("é€")},
    {"Utf16BigEndianMark", Utf16Be(QStringLiteral("<a>é€</a>")), QStringLiteral("é€")},
    {"ShiftJis", "<?xml version='1.0' encoding='Shift_JIS'?><a>\x82\xA0</a>", QStringLiteral("あ")},
};

INSTANTIATE_TEST_SUITE_P(Cases, SaxEncoding, ::testing::ValuesIn(kEncodingCases),
                         [](const auto& _info) { return std::string(_info.param.name); });

TEST(SaxEncoding, BothVectorRoadsDecodeAlike)
{
    // UTF-8 is decoded 32 bytes a step where the processor allows and 16 where
    // it does not: every kind of character that stops a run, at every place
    // of both steps, on each road.
    struct Stop
    {
        const char* bytes;
        const char16_t* text; ///< as decoded; null: the character is refused
    };
    const Stop stops[] = {
        {"\xC3\xA9", u"\u00E9"}, {"\xE2\x82\xAC", u"\u20AC"}, {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\r\n\t", u"\r\n\t"},   {"\xFF", u"\u00FF"},         {"\x01", nullptr}};
    // AllowWideDecode returns the earlier setting, so it can be restored once both roads have been
    // run.
    const bool before = gis::detail::AllowWideDecode(false);
    for (const bool wide : {false, true}) {
        gis::detail::AllowWideDecode(wide);
        // Leads 0 to 69 put each stop character at every offset of both a 32-byte and a 16-byte
        // step, more than twice over.
        for (int lead = 0; lead < 70; ++lead)
            for (const Stop& c : stops) {
                const QByteArray filler =
                    QByteArray("abcdefghijklmnopqrstuvwxyz0123456789").repeated(3);
                // The fillers before and after are plain ASCII, so only the stop character can end
                // a fast run.
                const QByteArray doc = "<a>x" + filler.left(lead) + c.bytes + filler + "</a>";
                // "<a>x" takes four columns, so a refused U+0001 after lead filler characters is
                // reported at column 5 + lead.
                const QString want =
                    c.text ? QStringLiteral("SD SE(|a|a) CH(%1) CO(%1) EE(|a|a) ED")
                                 .arg(QLatin1String("x" + filler.left(lead)) +
                                      QString::fromUtf16(c.text) + QLatin1String(filler))
                           : QStringLiteral("SD SE(|a|a) FATAL(f10a:Character U+0001 is not "
                                            "allowed in XML.@1:%1)")
                                 .arg(5 + lead);
                ASSERT_EQ(Parse(doc).join(' '), want) << wide << ' ' << lead << ' ' << c.bytes;
            }
    }
    gis::detail::AllowWideDecode(before);
}

TEST(SaxEncoding, DeclaredNamesMapToCodePages)
{
    // Lookup ignores case ("utf-16", "shift_jis"), and an unknown name gives 0.
    const std::pair<const char*, int> cases[] = {
        {"UTF-8", 65001},           {"utf-16", 1200},      {"ISO-10646-UCS-2", 1200},
        {"ISO-10646-UCS-4", 12000}, {"ISO-8859-1", 28591}, {"windows-1252", 1252},
        {"ISO-8859-5", 28595},      {"ISO-8859-9", 28599}, {"ISO-2022-JP", 50220},
        {"shift_jis", 932},         {"EUC-JP", 20932},     {"KOI8-R", 20866},
        {"windows-1250", 1250},     {"iso8859-15", 28605}, {"x-unknown", 0},
    };
    for (const auto& [name, cp] : cases)
        EXPECT_EQ(gis::detail::EncodingNameToCodePage(QString::fromLatin1(name)), cp) << name;
}

TEST(SaxEncoding, CodePageOfTheLastParse)
{
    TGIS_SAXContentHandler h;
    core::TMemoryStream s(QByteArray("<?xml version='1.0' encoding='ISO-8859-7'?><a/>"));
    h.LoadFromStream(s);
    // CodePage keeps the value from the declaration of the last parse.
    EXPECT_EQ(h.CodePage(), 28597);
}

TEST(SaxHelpers, RemoveWhitesFastAndEscapeText)
{
    // The literal is split before "d" because a \x escape takes every hex digit that follows, and
    // "d" is one. The tab becomes a blank, the CR LF pair leaves one blank, and U+0001 is dropped.
    EXPECT_EQ(TGIS_SAXContentHandler::RemoveWhitesFast(QStringLiteral("a\tb\r\nc\x01"
                                                                      "d")),
              QStringLiteral("a b cd"));
    // All five markup characters are escaped, quotes and apostrophes included.
    EXPECT_EQ(TGIS_SAXContentHandler::EscapeText(QStringLiteral("<a href=\"x\">'&'</a>")),
              QStringLiteral("&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;"));
}

// ---- attributes, locator, token list, stack --------------------------------

TEST(SaxAttributes, LookupsByQNameUseTheLocalName)
{
    TGIS_SAXAttributes a;
    a.AddAttribute(QStringLiteral("u"), QStringLiteral("x"), QStringLiteral("p:x"),
                   QStringLiteral("ID"), QStringLiteral("1"));
    a.AddAttribute(QString(), QStringLiteral("y"), QStringLiteral("y"), QStringLiteral("CDATA"),
                   QStringLiteral("2"));
    // A lookup by qualified name compares the local name: "x" finds index 0, while "p:x", the name
    // as given, is not found.
    EXPECT_EQ(a.GetIndexFromQName(QStringLiteral("x")), 0);
    EXPECT_EQ(a.GetIndexFromQName(QStringLiteral("p:x")), -1);
    EXPECT_EQ(a.GetValueFromQName(QStringLiteral("x")), QStringLiteral("1"));
    EXPECT_EQ(a.GetValueFromQName(QStringLiteral("p:x")), QString());
    EXPECT_EQ(a.GetIndexFromName(QStringLiteral("u"), QStringLiteral("x")), 0);
    EXPECT_EQ(a.GetIndexFromName(QString(), QStringLiteral("x")), -1);
    EXPECT_EQ(a.GetValueFromName(QString(), QStringLiteral("y")), QStringLiteral("2"));
    // Both the first attribute, added as "ID", and index 99 give "CDATA", as does an unknown name.
    EXPECT_EQ(a.GetType(0), QStringLiteral("CDATA"));
    EXPECT_EQ(a.GetType(99), QStringLiteral("CDATA"));
    EXPECT_EQ(a.GetTypeFromQName(QStringLiteral("nothing")), QStringLiteral("CDATA"));

    QString uri = "z", lname = "z", qname = "z";
    int lu = 9, ll = 9, lq = 9;
    // A bad index empties all three names and sets their lengths to zero.
    a.GetName(-1, uri, lu, lname, ll, qname, lq);
    EXPECT_TRUE(uri.isEmpty() && lname.isEmpty() && qname.isEmpty());
    EXPECT_EQ(lu + ll + lq, 0);
    a.GetName(0, uri, lu, lname, ll, qname, lq);
    EXPECT_EQ(qname, QStringLiteral("p:x"));
    // lq is the character length of "p:x".
    EXPECT_EQ(lq, 3);
}

TEST(SaxAttributes, EditsIgnoreBadIndexes)
{
    auto a = CoSAXAttributes::_Create();
    a->AddAttribute({}, "a", "a", "CDATA", "1");
    a->AddAttribute({}, "b", "b", "CDATA", "2");
    // Edits at an index out of range change nothing and raise nothing; the count stays 2.
    a->SetValue(5, "x");
    a->RemoveAttribute(-1);
    a->SetLocalName(1, "c");
    EXPECT_EQ(a->Length(), 2);
    EXPECT_EQ(a->GetLocalName(1), QStringLiteral("c"));
    a->RemoveAttribute(0);
    // Removing index 0 moves "b"'s value down to index 0.
    EXPECT_EQ(a->GetValue(0), QStringLiteral("2"));
    int len = -1;
    a->GetLength(len);
    EXPECT_EQ(len, 1);
    a->Clear();
    EXPECT_EQ(a->Length(), 0);
    // After Clear, index 0 is out of range and gives an empty value.
    EXPECT_EQ(a->GetValue(0), QString());
}

TEST(SaxLocator, UnboundGivesMinusOne)
{
    gis::detail::T_saxLocator l;
    // A locator bound to no parse reports -1 for both line and column.
    EXPECT_EQ(l.LineNumber(), -1);
    EXPECT_EQ(l.ColumnNumber(), -1);
    EXPECT_EQ(l.PublicId(), QString());
}

TEST(SaxText, SetTextCopiesEveryLengthWhole)
{
    // Texts are copied in pieces of fixed size, the last ones overlapping:
    // every length up to and past the pieces, into room that holds an older,
    // longer text, comes out whole and ends there.
    QString source;
    for (int i = 0; i < 90; ++i)
        source += QChar(u'A' + i % 26 + (i / 26) * 0x100);
    // The room is 100 characters, longer than any copied length up to 90, so stale '#' characters
    // would show if the size were not cut.
    QString room(100, QLatin1Char('#'));
    for (qsizetype n = 0; n <= source.size(); ++n) {
        gis::detail::SetText(room, QStringView(source).left(n));
        ASSERT_EQ(room, source.left(n)) << n;
        // The character at n must be the terminator, not an old '#'.
        ASSERT_EQ(room.constData()[n], QChar(0)) << n;
        room = QString(100, QLatin1Char('#'));
    }
}

TEST(SaxTokens, KeepEveryTokenWhileTheirRoomGrows)
{
    // Tokens are spans of one room: adding moves the room, never a token's
    // text, and a token may be added again from the room itself.
    gis::detail::T_saxTokens t;
    QStringList want;
    for (int i = 0; i < 300; ++i) {
        // Zero-padded names t000 to t299 keep every token the same length and distinct.
        const QString s = QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0'));
        switch (i % 3) {
        case 0:
            t.Add(s);
            want << s;
            break;
        case 1:
            // Repeats the token added on the step before, which is always a case-0 token.
            t.AddAgain(i - 1);
            want << want.back();
            break;
        default:
            // With i % 3 == 2, odd i copies the case-0 token at i - 2 out of the token room, while
            // even i adds s joined to "local" by a colon.
            if (i % 2) {
                // A copy of a token from the room itself.
                t.Add(t.At(i - 2));
                want << want[i - 2];
            } else {
                t.AddJoined(s, u':', QStringLiteral("local"));
                want << s + QStringLiteral(":local");
            }
            break;
        }
    }
    // Three hundred tokens grow the room several times past its first hundred entries.
    ASSERT_EQ(t.Count(), 300);
    for (int i = 0; i < t.Count(); ++i)
        ASSERT_EQ(t.At(i).toString(), want[i]) << i;
    EXPECT_TRUE(t.At(300).isEmpty());
    // An index past the end gives an empty view that is not null.
    EXPECT_FALSE(t.At(300).isNull());
    t.Clear();
    EXPECT_TRUE(t.Empty());
    t.AddEmpty();
    t.Add(u"b");
    // The empty token added first reads back as an empty string, and "b" lands at index 1.
    EXPECT_EQ(t.At(0).toString(), QString());
    EXPECT_EQ(t.At(1).toString(), QStringLiteral("b"));
}

// Logs only the prefixes whose mappings end, in the order the stack ends them.
class PrefixLog : public TGIS_SAXContentHandler
{
public:
    QStringList ended;
    void EndPrefixMapping(const QString& _prefix) override { ended << _prefix; }
};

TEST(SaxStack, PopEndsOnlyTheInnermostDeclarations)
{
    PrefixLog h;
    gis::detail::T_saxStack st;
    // The stack reports ended prefixes to this handler through oSAX.
    st.oSAX = &h;
    // Popping an empty stack does nothing, and LastIn then gives an empty name.
    st.Pop();
    EXPECT_EQ(st.LastIn(), QString());
    // Each declaration is a triple of element name, prefix and URI; an empty prefix is the default
    // namespace.
    st.Push(QStringLiteral("a"),
            {{QStringLiteral("a"), QStringLiteral("q"), QStringLiteral("uq")}});
    st.Push(QStringLiteral("b"), {{QStringLiteral("b"), QStringLiteral("p"), QStringLiteral("up")},
                                  {QStringLiteral("b"), QString(), QStringLiteral("ud")}});
    // "P" resolves to "up", declared as "p", so prefix lookup ignores case. The empty prefix gives
    // the default "ud".
    EXPECT_EQ(st.ResolvePrefix(QStringLiteral("P")), QStringLiteral("up"));
    EXPECT_EQ(st.ResolvePrefix(QString()), QStringLiteral("ud"));
    EXPECT_EQ(st.ResolvePrefix(QStringLiteral("z")), QString());
    st.Pop();
    // Only "p" is reported: the default declaration's empty prefix gives no event, and a's "q"
    // stays in scope.
    EXPECT_EQ(h.ended, QStringList{QStringLiteral("p")});
    EXPECT_EQ(st.LastIn(), QStringLiteral("a"));
    EXPECT_EQ(st.ResolvePrefix(QStringLiteral("q")), QStringLiteral("uq"));
    // Once b is popped, "q" still resolves and "p" no longer does.
    EXPECT_EQ(st.ResolvePrefix(QStringLiteral("p")), QString());
}

TEST(SaxStack, ForcePopDropsDownToTheNamedElement)
{
    PrefixLog h;
    gis::detail::T_saxStack st;
    st.oSAX = &h;
    st.Push(QStringLiteral("r"));
    st.Push(QStringLiteral("a"), {{QStringLiteral("a"), QStringLiteral("p"), QStringLiteral("u")}});
    st.Push(QStringLiteral("b"));
    // An element name not on the stack leaves all three entries in place.
    st.ForcePop(QStringLiteral("x"));
    EXPECT_EQ(st.Count(), 3);
    // "A" matches "a" regardless of case, so b and a are dropped, and a's "p" ends as they go.
    st.ForcePop(QStringLiteral("A"));
    EXPECT_EQ(st.Count(), 1);
    EXPECT_EQ(st.LastIn(), QStringLiteral("r"));
    EXPECT_EQ(h.ended, QStringList{QStringLiteral("p")});
}

} // namespace

namespace {

QStringList PositionedEvents(const QString& _xml)
{
    // Always trims blanks and records positions, so the two roads must agree on columns as well as
    // events.
    Recorder r(false);
    r.withPosition = true;
    core::TMemoryStream s(_xml.toUtf8());
    r.LoadFromStream(s);
    return r.log;
}

} // namespace

TEST(SaxTags, ReadAlikeOnEveryRoadThroughTheScanner)
{
    // Single blanks inside a tag let the scanner read the tag whole; a tab
    // sends it through the tag machines character by character.
    const char* docs[] = {
        "<a x='1' p:y=\"2\" xmlns:p='urn:p' XMLNS='urn:d'><p:b q='&lt;' r=\"a>b'c\"/></p:b></a>",
        "<a><b c='1'/><b  c='2' ></b><B/></a>",
        "<r:a xmlns:r='u'><r:b/></r:a>",
        "<a x:y:z='1' :w='2' v:='3'/>",
        "<a><b x='1'y='2'/></a>",
        "<a/ >",
        "<a x=1 y/>",
        "<\xC3\xA9l \xC3\xA0='\xE2\x82\xAC'>t</\xC3\xA9l>",
    };
    for (const char* doc : docs) {
        const QString spaced = QString::fromUtf8(doc);
        QString tabbed = spaced;
        bool inTag = false;
        // The flag turns on at "<" and off at ">" without tracking quotes. None of the values
        // below hold a blank, so only separators inside tags become tabs.
        for (QChar& c : tabbed) {
            if (c == u'<')
                inTag = true;
            else if (c == u'>')
                inTag = false;
            else if (inTag && c == u' ')
                c = u'\t';
        }
        // The positions are compared too, so both roads must place every event at the same line
        // and column.
        EXPECT_EQ(PositionedEvents(spaced), PositionedEvents(tabbed)) << doc;
    }
}

TEST(SaxTags, LongAndPrefixedNamesReadAlikeOnEveryRoad)
{
    // Names are scanned sixteen units a step: a colon, a second colon and a
    // character past ASCII at places in and past the first steps read as
    // the tag machines read them (a tab in the tag sends it to them).
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN0123456789");
    // 40 lengths, 9 colon places, 4 second-colon offsets and 3 non-ASCII places give 4320
    // documents.
    for (int len = 1; len <= 40; ++len)
        for (int colon : {-1, 0, 2, 7, 14, 15, 16, 17, 30})
            for (int second : {-1, 1, 9, 16})
                for (int wide : {-1, 3, 16}) {
                    QString name = letters.left(len);
                    // A place at or past the name's length leaves the name unchanged, so short
                    // names repeat some combinations.
                    if (colon >= 0 && colon < len)
                        name[colon] = u':';
                    if (colon >= 0 && second >= 0 && colon + second < len)
                        name[colon + second] = u':';
                    if (wide >= 0 && wide < len)
                        name[wide] = QChar(0xE9);
                    // (An attribute name that starts with a colon takes
                    // the roads apart: left out here.)
                    const QString attr = QStringLiteral("a") + name;
                    const QString spaced =
                        QStringLiteral("<r><%1 %2='v' b='w'>t</%1></r>").arg(name, attr);
                    QString tabbed = spaced;
                    // The text "t" and the values hold no blank, so every replaced space is a
                    // separator inside a tag.
                    tabbed.replace(u' ', u'\t');
                    EXPECT_EQ(PositionedEvents(spaced), PositionedEvents(tabbed))
                        << spaced.toStdString();
                }
}

TEST(SaxText, ReferencesInTextResolveAsInValues)
{
    // Text takes the five references as written on a road of its own; every
    // spelling reads there as the tag machine reads it in a value.
    const char* names[] = {"amp",  "lt",   "gt",   "quot", "apos", "AMP", "Lt",  "gT",
                           "QUOT", "aPos", "#65",  "am",   "ampx", "lu",  "gu",  "ut",
                           "apo",  "quo",  "apot", "quos", "qoot", "foo", "#x42"};
    for (const char* name : names) {
        const QString ref = QStringLiteral("&%1;").arg(QLatin1String(name));
        // The same reference appears once in the attribute value and once as the element's text,
        // so the two readings can be compared.
        const QStringList log = Parse(QStringLiteral("<a b='%1'>%1</a>").arg(ref).toUtf8());
        ASSERT_GE(log.size(), 3) << name;
        const QString start = log[1];
        // The value runs from just after "b=" to the last "]" of the start-tag event.
        const qsizetype from = start.indexOf(QStringLiteral("b=")) + 2;
        ASSERT_GE(from, 2) << name;
        const QString value = start.mid(from, start.lastIndexOf(u']') - from);
        // An empty value would mean the attribute was not found in the start tag, leaving nothing
        // to compare.
        EXPECT_FALSE(value.isEmpty()) << name;
        // Index 2 is the CH event, and its text must equal what the value became.
        EXPECT_EQ(log[2], QStringLiteral("CH(") + value + u')') << name;
    }
}
