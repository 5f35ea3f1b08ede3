// Loading documents from files, streams and texts; saving them in the text and
// stream forms; round trips; what a failed load or a failed save leaves.

#include "GisXmlDoc.h"
#include "XmlTestUtil.h"
#include "core/CodePage.h"
#include "core/Streams.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Tests of TGIS_XMLDocument loading and saving: fixtures from the data directory named by
// FPC_TEST_DATA_DIR are read as files, streams and texts, then written in the text form
// (SaveToXML) and the stream form (SaveToStream, SaveToFile). The two forms are compared byte for
// byte, and documents are reloaded from them to check round trips. Tests using the XmlFiles
// fixture write into a fresh QTemporaryDir, so nothing outlives the test. Other cases check that a
// failed load leaves an empty, unmodified document, and that a failed save leaves the old file as
// it was.
const QString kData = QStringLiteral(FPC_TEST_DATA_DIR);

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; a file that will not open yields an empty array, so the caller's comparison fails visibly.
QByteArray ReadFile(const QString& _path)
{
    QFile f(_path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << _path.toStdString();
    return f.readAll();
}

// Truncate makes shorter content fully replace longer content. The ASSERT leaves only this helper,
// not the calling test. The file is flushed and closed when f is destroyed, before the caller
// reads it back.
void WriteFile(const QString& _path, const QByteArray& _bytes)
{
    QFile f(_path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(_bytes);
}

class XmlFiles : public ::testing::Test
{
protected:
    // Each test gets its own temporary directory, removed with the fixture, so names such as
    // copy.xml can be reused freely.
    QTemporaryDir dir;
    QString Path(const char* _name) const { return dir.filePath(QString::fromLatin1(_name)); }
};

// ---- the fixtures --------------------------------------------------------------

TEST(XmlFixtures, ProjectFile)
{
    // A file load records the file name and leaves Modified false; the fixture has two top-level
    // nodes, and the second is the GIS root.
    TGIS_XMLDocument doc;
    doc.LoadFromFile(kData + "/project.gisproject");
    EXPECT_EQ(doc.FileName(), kData + "/project.gisproject");
    EXPECT_FALSE(doc.Modified());
    ASSERT_EQ(doc.ChildNodes()->Count(), 2);
    EXPECT_EQ(doc.ChildNodes()->Get(0)->NodeValue().AsString(),
              QStringLiteral("Project of the survey of São Marvelo"));
    IXMLNode* gis = doc.DocumentElement();
    ASSERT_EQ(gis->NodeName(), QStringLiteral("GIS"));
    // Nodes(name) picks a child by name, and each step of the chain assumes that child exists.
    IXMLNode* extent = gis->ChildNodes()->Nodes("Viewer")->ChildNodes()->Nodes("VisibleExtent");
    EXPECT_EQ(extent->ChildNodes()->Nodes("XMin")->Text(), QStringLiteral("-49.2871"));
    IXMLNodeList* layers = gis->ChildNodes()->Nodes("Layers")->ChildNodes();
    ASSERT_EQ(layers->Count(), 3);
    EXPECT_EQ(layers->Get(1)->Attributes("Path").AsString(),
              QStringLiteral("http://127.0.0.1:8080/wms?SERVICE=WMS&VERSION=1.1.1"));
    IXMLNode* section = layers->Get(0)
                            ->ChildNodes()
                            ->Nodes("Config")
                            ->ChildNodes()
                            ->Nodes("Sections")
                            ->ChildNodes()
                            ->Get(0);
    IXMLNode* label = section->ChildNodes()->Nodes("Label.Field");
    // Label.Field holds a CDATA section, and Text() still returns its content.
    ASSERT_EQ(label->ChildNodes()->Get(0)->NodeType(), ntCData);
    EXPECT_EQ(label->Text(), QStringLiteral("inscrição"));
    // Reading the tree through these accessors must not mark the document modified.
    EXPECT_FALSE(doc.Modified());
}

TEST(XmlFixtures, Wms111InLatin1)
{
    TGIS_XMLDocument doc;
    // The parse option must be set before the load it is meant to affect.
    doc.SetParseOptions(poPreserveWhiteSpace);
    // The raw bytes go through a memory stream, so the declared ISO-8859-1 encoding is what
    // decodes them.
    core::TMemoryStream s(ReadFile(kData + "/wms111.xml"));
    doc.LoadFromStream(s);
    EXPECT_EQ(doc.Encoding(), QStringLiteral("ISO-8859-1"));
    EXPECT_EQ(doc.StandAlone(), QStringLiteral("no"));
    EXPECT_EQ(doc.ChildNodes()->Get(0)->NodeType(), ntDocType);
    IXMLNode* root = doc.DocumentElement();
    EXPECT_EQ(root->Attributes("version").AsString(), QStringLiteral("1.1.1"));
    IXMLNode* outer = root->ChildNodes()->Nodes("Capability")->ChildNodes()->Nodes("Layer");
    IXMLNode* lotes = outer->ChildNodes()->Nodes("Layer");
    EXPECT_EQ(lotes->ChildNodes()->Nodes("Title")->Text(), QStringLiteral("Lotes (inscrição)"));
    IXMLNode* online = root->ChildNodes()->Nodes("Service")->ChildNodes()->Nodes("OnlineResource");
    // Attribute nodes are found by their qualified name, prefix included.
    EXPECT_EQ(online->AttributeNodes()->FindNode("xlink:href")->Text(),
              QStringLiteral("http://127.0.0.1:8080/wms?"));

    // Saved, it is UTF-8 and says so; loaded again it reads the same.
    core::TMemoryStream out;
    doc.SaveToStream(out);
    EXPECT_TRUE(
        out.Data().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"));
    EXPECT_TRUE(out.Data().contains("inscri\xC3\xA7\xC3\xA3o"));
    TGIS_XMLDocument again;
    // Saving left the stream at its end, and LoadFromStream reads from the current position, so it
    // must be rewound first.
    out.SetPosition(0);
    again.LoadFromStream(out);
    // Comparing the text forms compares the two whole trees.
    EXPECT_EQ(again.SaveToXML(), doc.SaveToXML());
}

TEST(XmlFixtures, Wms130DefaultNamespace)
{
    TGIS_XMLDocument doc;
    doc.LoadFromFile(kData + "/wms130.xml");
    const QString wms = QStringLiteral("http://www.opengis.net/wms");
    IXMLNode* root = doc.DocumentElement();
    EXPECT_EQ(root->NamespaceURI(), QString()); // its own declaration applies below it
    // FindNode with a URI matches the local name in that namespace; the root's children must be
    // searched with the URI, because the root itself has none.
    IXMLNode* service = root->ChildNodes()->FindNode("Service", wms);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->ChildNodes()->Nodes("Title")->Text(),
              QStringLiteral("Cadastro técnico — Marvelo"));
    // FindNode reaches below the direct children and returns the first match in document order, so
    // the Name inside Service comes before any layer's Name.
    IXMLNode* lotes = root->ChildNodes()->FindNode("Name", wms);
    ASSERT_NE(lotes, nullptr);
    EXPECT_EQ(lotes->Text(), QStringLiteral("WMS")); // the service's, found first
    IXMLNode* abstract = root->ChildNodes()->FindNode("Abstract", wms);
    // Entity references in the file come back decoded in Text().
    EXPECT_EQ(abstract->Text(), QStringLiteral("Lotes <com> foto de fachada & status"));
    EXPECT_EQ(root->FindNamespaceURI("xlink"), QStringLiteral("http://www.w3.org/1999/xlink"));
    // Namespace declarations count among the attribute nodes, as
    // PrefixDeclaredOnRootGivesOneAttributeAndAMapEntry also shows.
    EXPECT_EQ(root->AttributeNodes()->Count(), 6);
}

TEST_F(XmlFiles, FixturesSurviveSaveAndLoad)
{
    // Each fixture goes file to file and text to text, and both must reproduce the same text form;
    // copy.xml is overwritten on each pass.
    for (const char* name : {"project.gisproject", "wms111.xml", "wms130.xml"}) {
        TGIS_XMLDocument doc;
        doc.LoadFromFile(kData + '/' + name);
        doc.SaveToFile(Path("copy.xml"));
        TGIS_XMLDocument again;
        again.LoadFromFile(Path("copy.xml"));
        EXPECT_EQ(again.SaveToXML(), doc.SaveToXML()) << name;
        // And through the text form.
        TGIS_XMLDocument third;
        third.LoadFromXML(doc.SaveToXML());
        EXPECT_EQ(third.SaveToXML(), doc.SaveToXML()) << name;
    }
}

// ---- the text form -------------------------------------------------------------

TEST(XmlTextForm, ExactLayout)
{
    // Each case gives an input text and the body expected after the fixed declaration line, which
    // is always UTF-8 and standalone yes.
    struct Case
    {
        const char* name;
        const char* input;
        const char* body;
    } cases[] = {
        {"EmptyRoot", "<a/>", "<a/>\r\n"},
        {"EscapedText", "<a>1 &lt; 2</a>", "<a>1 &lt; 2</a>\r\n"},
        {"EscapedAttribute", "<a x='&quot;&amp;'/>", "<a x=\"&quot;&amp;\"/>\r\n"},
        {"CDataOnlyChild", "<a><![CDATA[x]]></a>", "<a>  <![CDATA[ x ]]>\r\n</a>\r\n"},
        {"MixedTextInline", "<r>t<b/>u</r>", "<r>t<b/>u</r>\r\n"},
        {"Nested", "<r><a><b/></a><!-- c --><?pi d?></r>",
         "<r>\r\n  <a>\r\n    <b/>\r\n  </a>\r\n  <!-- c -->\r\n  <?pi d?>\r\n</r>\r\n"},
        {"CommentBeforeRoot", "<!-- c --><a/>", "<!-- c -->\r\n<a/>\r\n"},
        {"DocType", "<!DOCTYPE a><a/>", "<!DOCTYPE a>\r\n<a/>\r\n"},
    };
    // Worked examples: MixedTextInline stays on one line, because added indentation would change
    // the text. CDataOnlyChild moves the section onto its own indented line and pads its content
    // with a blank on each side, so "x" is written as " x ". In Nested, the comment and the
    // instruction are indented like elements.
    for (const Case& c : cases) {
        TGIS_XMLDocument doc;
        doc.LoadFromXML(QString::fromUtf8(c.input));
        EXPECT_EQ(doc.SaveToXML(), QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                                  "standalone=\"yes\"?>\r\n") +
                                       QString::fromUtf8(c.body))
            << c.name;
    }
}

TEST(XmlTextForm, NewDocumentAndNodeXml)
{
    TGIS_XMLDocument doc;
    // AddChild on the document creates the root element, and SetText gives it a text child, which
    // is escaped on output.
    IXMLNode* a = doc.AddChild("a");
    a->SetText("1 < 2");
    EXPECT_EQ(doc.SaveToXML(), QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                              "standalone=\"yes\"?>\r\n<a>1 &lt; 2</a>\r\n"));
    IXMLNode* b = a->ChildNodes()->Get(0);
    // A text node's XML is its escaped value alone, with no line break.
    EXPECT_EQ(b->XML(), QStringLiteral("1 &lt; 2"));
    // The indent string changes how later nodes are written. The unattached element made by
    // CreateElement is written as a top-level node, so only its child is indented.
    doc.SetNodeIndentStr("\t");
    IXMLNode* r = doc.CreateElement("r", "");
    r->AddChild("c");
    EXPECT_EQ(r->XML(), QStringLiteral("<r>\r\n\t<c/>\r\n</r>\r\n"));
}

TEST(XmlTextForm, DeclaresUtf8WhateverWasLoaded)
{
    TGIS_XMLDocument doc;
    // The declared encoding is kept in Encoding(), but the characters are already decoded in the
    // QString, so é is read as é.
    doc.LoadFromXML(QStringLiteral("<?xml version='1.0' encoding='ISO-8859-1'?><a>é</a>"));
    EXPECT_EQ(doc.Encoding(), QStringLiteral("ISO-8859-1"));
    EXPECT_EQ(doc.DocumentElement()->Text(), QStringLiteral("é"));
    const QString xml = doc.SaveToXML();
    // The saved text declares UTF-8 whatever Encoding() says.
    EXPECT_TRUE(xml.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"")));
    // Load, save, load: the text stays as it was.
    TGIS_XMLDocument again;
    again.LoadFromXML(xml);
    EXPECT_EQ(again.DocumentElement()->Text(), QStringLiteral("é"));
}

TEST(XmlTextForm, RefusesWhatWouldNotReadBack)
{
    TGIS_XMLDocument doc;
    IXMLNode* root = doc.AddChild("Layers");
    // A comment containing "--" cannot be written as XML, so SaveToXML throws and names the
    // element that holds it.
    root->ChildNodes()->Add(doc.CreateNode("a--b", ntComment));
    try {
        doc.SaveToXML();
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Cannot write XML: the comment in <Layers> contains \"--\"."));
    }
    root->ChildNodes()->Clear();
    // Worked example: "x]]>y" cannot sit in one section, so it is split after "]]". The first
    // section holds " x]]" and the second ">y ", and blank padding is added only at the outer
    // ends.
    root->ChildNodes()->Add(doc.CreateNode("x]]>y", ntCData));
    EXPECT_TRUE(doc.SaveToXML().contains(QStringLiteral("<![CDATA[ x]]]]><![CDATA[>y ]]>")));
}

// The text of a document's own declaration, as its XML property gives it; the
// same declaration placed in an element is refused.
TEST(XmlTextForm, DocTypeNodeAlone)
{
    TGIS_XMLDocument doc;
    doc.LoadFromXML(QStringLiteral("<!DOCTYPE r><r><a/></r>"));
    IXMLNode* doctype = doc.ChildNodes()->Get(0);
    ASSERT_EQ(doctype->NodeType(), ntDocType);
    // A doctype node's XML is its declaration followed by CRLF.
    EXPECT_EQ(doctype->XML(), QStringLiteral("<!DOCTYPE r>\r\n"));
    // AppendNode on the concrete node class puts a doctype child inside <a>, where the parser
    // would never place one; writing that child through XML() must fail.
    auto* a = static_cast<TGIS_XMLNode*>(doc.DocumentElement()->ChildNodes()->Get(0));
    a->AppendNode(QString(), QStringLiteral("#doctype"), QStringLiteral("#doctype"), ntDocType,
                  QStringLiteral("x"));
    try {
        a->ChildNodes()->Get(0)->XML();
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Cannot write XML: a document type declaration in <a>."));
    }
}

// A declaration the lenient parser took from inside an element must not be
// written back there, where it would not read again.
TEST(XmlSaveForms, RefuseADocTypeOutsideTheProlog)
{
    // The parser refuses such a document; one built in code reaches the writers.
    TGIS_XMLDocument doc;
    doc.LoadFromXML(QStringLiteral("<r><a/></r>"));
    ASSERT_NE(doc.DocumentElement(), nullptr);
    // The same misplaced doctype is reached by both writers.
    static_cast<TGIS_XMLNode*>(doc.DocumentElement()->ChildNodes()->Get(0))
        ->AppendNode(QString(), QStringLiteral("#doctype"), QStringLiteral("#doctype"), ntDocType,
                     QStringLiteral("x"));
    try {
        doc.SaveToXML();
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Cannot write XML: a document type declaration in <a>."));
    }
    core::TMemoryStream out;
    try {
        // The stream writer words the refusal by position relative to the root's start, not by
        // element name.
        doc.SaveToStream(out);
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot write XML: a document type declaration "
                                              "after the root element's start."));
    }
}

// The stream form writes the values as the document holds them (latin-1 or
// UTF-16, loaded or set in code) and each name once made; the text form is
// made apart, so the two agree only when both are right.
TEST(XmlSaveForms, StreamAndTextFormsAgree)
{
    // The input mixes Latin-1 and wide characters, a surrogate pair, and attribute values made
    // only of escaped reserved characters, so both storage forms reach the writers.
    TGIS_XMLDocument doc;
    doc.LoadFromXML(QStringLiteral(
        "<r xmlns:p='urn:p' p:k='&lt;&amp;&gt;&quot;&apos;'>"
        "<a x='São' y='€ 1' z=''>ação &amp; fundos</a><p:b p:k='\U0001F600'>\u00FF\u0080</p:b>"
        "<a x='2'/><!-- c --><c>t<b/>u</c><![CDATA[d]]><?pi e?></r>"));
    IXMLNode* root = doc.DocumentElement();
    // Attributes set in code, holding a tab and quotes, must be escaped the same way by both
    // forms.
    root->SetAttributes("set", QStringLiteral("é\t\"q\""));
    root->SetAttributes("wide", QStringLiteral("Ω <"));
    // Longer than the pieces long texts are written in, with a pair and the
    // reserved characters at their edges.
    QString longText;
    // Each piece is 5 UTF-16 units ('a', '<', a two-unit pair, '&'), so the text is 15000 units
    // long.
    for (int i = 0; i < 3000; ++i)
        longText += QStringLiteral("a<\U0001F600&");
    root->AddChild("long")->SetText(longText);
    // 9000 copies of é, all in the Latin-1 range, followed by an '&' that must be escaped after
    // the long run.
    root->AddChild("latin")->SetText(QString(9000, QChar(0xE9)) + "&");
    root->AddChild("x")->SetAttributes("v", longText);

    core::TMemoryStream s;
    doc.SaveToStream(s);
    // The stream bytes must equal the UTF-8 encoding of the text form exactly.
    EXPECT_EQ(s.Data(), doc.SaveToXML().toUtf8());
    TGIS_XMLDocument again;
    // The reload reads a copy of the bytes, so the check does not depend on the stream's position.
    core::TMemoryStream in(s.Data());
    again.LoadFromStream(in);
    const IXMLNode* r2 = again.DocumentElement();
    // Tab and quotes set in code come back unchanged after the round trip.
    EXPECT_EQ(r2->Attributes("set").AsString(), QStringLiteral("é\t\"q\""));
    EXPECT_EQ(r2->ChildNodes()->FindNode("long")->Text(), longText);
    EXPECT_EQ(r2->ChildNodes()->FindNode("x")->Attributes("v").AsString(), longText);
}

// What the stream form refuses, it refuses as the SAX writer does, whatever
// form the document holds the characters in.
TEST(XmlSaveForms, StreamFormRefusesWhatXmlDoesNotAllow)
{
    // Each case spoils a valid document in one way and names the reason the stream writer must
    // give.
    struct Case
    {
        const char* name;
        std::function<void(TGIS_XMLDocument&, IXMLNode*)> spoil;
        const char* message;
    } cases[] = {
        {"ControlInALatin1Attribute",
         [](auto&, IXMLNode* _r) { _r->SetAttributes("x", QStringLiteral("é\x01")); },
         "the attribute \"x\" of <r> holds U+0001"},
        {"NoncharacterInAWideAttribute",
         [](auto&, IXMLNode* _r) {
             // The euro sign forces wide storage, and the noncharacter comes after a run of plain
             // characters.
             _r->SetAttributes("y", QStringLiteral("€ 123456789abcdefghij") + QChar(0xFFFE));
         },
         "the attribute \"y\" of <r> holds U+FFFE"},
        {"ControlInLatin1TextAfterALongRun",
         [](auto&, IXMLNode* _r) {
             _r->AddChild("t")->SetText(QStringLiteral("0123456789abcdefgh\x02"));
         },
         "the text in <t> holds U+0002"},
        {"LoneSurrogateInText",
         [](auto&, IXMLNode* _r) {
             _r->AddChild("u")->SetText(QStringLiteral("ab") + QChar(0xDC00));
         },
         "the text in <u> holds U+DC00"},
        {"ControlAtTheEndOfALongText",
         [](auto&, IXMLNode* _r) {
             // The control character comes after 20000 characters, at the very end of a long text.
             _r->AddChild("v")->SetText(QString(20000, u'w') + QChar(0x03));
         },
         "the text in <v> holds U+0003"},
        {"DuplicateAttribute",
         [](auto&, IXMLNode* _r) {
             auto* n = static_cast<TGIS_XMLNode*>(_r);
             // Duplicates and bad names are put in through the concrete class, so the writer
             // itself must reject them.
             n->AppendAttribute({}, "d", "d", "CDATA", "1");
             n->AppendAttribute({}, "d", "d", "CDATA", "2");
         },
         "<r> has the attribute \"d\" twice"},
        {"BadElementName",
         [](TGIS_XMLDocument& _d, IXMLNode* _r) {
             _r->ChildNodes()->Add(_d.CreateElement("1e", ""));
         },
         "\"1e\" is not a valid element name"},
        {"BadAttributeName",
         [](auto&, IXMLNode* _r) {
             static_cast<TGIS_XMLNode*>(_r)->AppendAttribute({}, "a b", "a b", "CDATA", "1");
         },
         "\"a b\" is not a valid attribute name"},
    };
    // Every case starts from the same small valid document, so only the spoiled part differs.
    for (const Case& c : cases) {
        TGIS_XMLDocument doc;
        doc.LoadFromXML(QStringLiteral("<r k='1'><s>fine</s></r>"));
        c.spoil(doc, doc.DocumentElement());
        core::TMemoryStream s;
        try {
            doc.SaveToStream(s);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const EGIS_Exception& e) {
            // Worked example: "holds" messages get a suffix, so the first case expects "Cannot
            // write XML: the attribute "x" of <r> holds U+0001, which XML does not allow."; the
            // others end in a plain full stop.
            EXPECT_EQ(e.Message(), QStringLiteral("Cannot write XML: ") +
                                       QString::fromUtf8(c.message) +
                                       (QString::fromUtf8(c.message).contains("holds")
                                            ? QStringLiteral(", which XML does not allow.")
                                            : QStringLiteral(".")))
                << c.name;
        }
    }
}

TEST(XmlTextForm, LineListInAndOut)
{
    TGIS_XMLDocument doc;
    doc.AddChild("r")->AddChild("a")->SetText("ü");
    // XML() returns a line list held by the document, so the test does not free it. Worked
    // example: the 4 lines are the declaration, "<r>", "  <a>ü</a>" and "</r>".
    core::TStringList* lines = doc.XML();
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->Count(), 4);
    EXPECT_EQ((*lines)[2], QStringLiteral("  <a>ü</a>"));

    auto in = std::make_unique<core::TStringList>();
    in->SetText(QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r><b>ä</b></r>"));
    core::TStringList* held = in.get();
    // SetXML takes ownership of the list and leaves the document inactive; XML() returns that same
    // list until SetActive(true) parses it.
    doc.SetXML(std::move(in));
    EXPECT_FALSE(doc.Active());
    EXPECT_EQ(doc.XML(), held);
    doc.SetActive(true);
    EXPECT_TRUE(doc.Active());
    // The text was decoded from the QString lines, so ä reads back as ä despite the ISO-8859-1
    // declaration.
    EXPECT_EQ(doc.DocumentElement()->ChildNodes()->Nodes("b")->Text(), QStringLiteral("ä"));
}

// ---- loading -------------------------------------------------------------------

TEST(XmlLoad, CommentBeforeRootAndWhitespace)
{
    TGIS_XMLDocument doc;
    // Without preserving, "  x  " is trimmed to "x", and the blank-only text in <b> leaves no
    // node.
    doc.LoadFromXML(QStringLiteral("<!-- c --><r><a>  x  </a><b>   </b></r>"));
    ASSERT_EQ(doc.ChildNodes()->Count(), 2);
    EXPECT_EQ(doc.ChildNodes()->Get(0)->NodeType(), ntComment);
    IXMLNode* r = doc.DocumentElement();
    EXPECT_EQ(r->ChildNodes()->Nodes("a")->Text(), QStringLiteral("x"));
    EXPECT_FALSE(r->ChildNodes()->Nodes("b")->HasChildNodes());

    // With preserving, "  x  " is kept whole, yet the blank-only <b> still gets no child.
    doc.SetParseOptions(poPreserveWhiteSpace);
    doc.LoadFromXML(QStringLiteral("<r><a>  x  </a><b>   </b></r>"));
    r = doc.DocumentElement();
    EXPECT_EQ(r->ChildNodes()->Nodes("a")->Text(), QStringLiteral("  x  "));
    EXPECT_FALSE(r->ChildNodes()->Nodes("b")->HasChildNodes());
}

// Comments, CDATA sections, a doctype and text with a reference come as
// whole texts: each keeps its kind and its value (an empty comment or
// section leaves no node, and a comment loses its outer blanks), and the
// document saves as it was read.
TEST(XmlLoad, WholeTextNodesKeepTheirValues)
{
    const QString xml =
        QStringLiteral("<!DOCTYPE r><r><!----><![CDATA[]]><!-- c1 --><![CDATA[d2 \u20ac]]>e3&amp;f4"
                       "<!-- g5 \u00e9 --></r>");
    struct Case
    {
        TNodeType type;
        const char16_t* value;
    };
    const Case cases[] = {
        {ntComment, u"c1"},
        {ntCData, u"d2 \u20ac"},
        {ntText, u"e3&f4"},
        {ntComment, u"g5 \u00e9"},
    };
    TGIS_XMLDocument doc;
    doc.LoadFromXML(xml);
    // The doctype and the root are the only top-level nodes.
    ASSERT_EQ(doc.ChildNodes()->Count(), 2);
    auto* doctype = dynamic_cast<TGIS_XMLNode*>(doc.ChildNodes()->Get(0));
    ASSERT_NE(doctype, nullptr);
    EXPECT_EQ(doctype->NodeType(), ntDocType);
    EXPECT_EQ(doctype->Value(), QStringLiteral("r"));
    IXMLNodeList* kids = doc.DocumentElement()->ChildNodes();
    // The empty comment and the empty CDATA add no node, so four children remain.
    ASSERT_EQ(kids->Count(), int(std::size(cases)));
    for (int i = 0; i < kids->Count(); ++i) {
        SCOPED_TRACE(i);
        auto* node = dynamic_cast<TGIS_XMLNode*>(kids->Get(i));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->NodeType(), cases[i].type);
        // "e3&amp;f4" becomes one text node, "e3&f4", rather than being split at the reference.
        EXPECT_EQ(node->Value(), QString::fromUtf16(cases[i].value));
    }
    TGIS_XMLDocument again;
    again.LoadFromXML(doc.SaveToXML());
    EXPECT_EQ(again.SaveToXML(), doc.SaveToXML());
}

TEST(XmlLoad, PrefixDeclaredOnRootGivesOneAttributeAndAMapEntry)
{
    TGIS_XMLDocument doc;
    doc.LoadFromXML(QStringLiteral("<p:r xmlns:p='urn:p'><p:a><p:b/></p:a></p:r>"));
    IXMLNode* r = doc.DocumentElement();
    // The xmlns:p declaration is the root's one attribute node, and <p:b>, two levels down,
    // resolves p through the namespace map.
    EXPECT_EQ(r->AttributeNodes()->Count(), 1);
    IXMLNode* b = r->ChildNodes()->Get(0)->ChildNodes()->Get(0);
    EXPECT_EQ(b->NamespaceURI(), QStringLiteral("urn:p"));
    EXPECT_EQ(b->FindNamespaceURI("p"), QStringLiteral("urn:p"));
}

TEST(XmlLoad, DeclarationValuesKeptWithoutDeclaration)
{
    TGIS_XMLDocument doc;
    doc.LoadFromXML(QStringLiteral("<?xml version='1.0' encoding='windows-1252'?><a/>"));
    // A later load without a declaration keeps the encoding from the earlier one.
    doc.LoadFromXML(QStringLiteral("<b/>"));
    EXPECT_EQ(doc.Encoding(), QStringLiteral("windows-1252"));
    EXPECT_EQ(doc.DocumentElement()->NodeName(), QStringLiteral("b"));
}

TEST(XmlLoad, MalformedTextLeavesAnEmptyUnmodifiedDocument)
{
    // The inputs are a mismatched end tag, a blank after "<", an unclosed root, and an unfinished
    // comment after a declaration.
    for (const char* bad : {"<a><b></a", "< a/>", "<GIS><Viewer></Viewer>",
                            "<?xml version='1.1' encoding='ISO-8859-2'?><a><!--"}) {
        TGIS_XMLDocument doc;
        doc.SetVersion("1.0");
        // The "old" root and the version set here must be replaced by an empty state, not kept,
        // after the failed load.
        doc.AddChild("old");
        try {
            doc.LoadFromXML(QString::fromUtf8(bad));
            ADD_FAILURE() << "no error for " << bad;
        } catch (const EGIS_Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Error parsing XML (line")))
                << e.Message().toStdString();
            // A text load has no file, so the error carries an empty reference string.
            EXPECT_EQ(e.RefString(), QString());
        }
        EXPECT_EQ(doc.DocumentElement(), nullptr) << bad;
        EXPECT_EQ(doc.ChildNodes()->Count(), 0) << bad;
        EXPECT_FALSE(doc.Modified()) << bad;
        EXPECT_TRUE(doc.Active()) << bad;
        EXPECT_EQ(doc.Version(), QStringLiteral("1.0")) << bad;
        // Worked example: the last input declares 1.1 and ISO-8859-2 before failing, yet Version
        // stays 1.0 and Encoding is UTF-8, so nothing from the failed parse is kept.
        EXPECT_EQ(doc.Encoding(), QStringLiteral("UTF-8")) << bad;
    }
}

TEST(XmlLoad, EmptyInputFailsAndLeavesAnEmptyDocument)
{
    TGIS_XMLDocument doc;
    // Empty text is an error, not an empty document.
    EXPECT_THROW(doc.LoadFromXML(QString()), EGIS_Exception);
    EXPECT_EQ(doc.DocumentElement(), nullptr);
    EXPECT_FALSE(doc.Modified());
}

TEST(XmlLoad, TooDeepNestingFails)
{
    TGIS_XMLDocument doc;
    // The input opens one element more than TGIS_SAXContentHandler::MaxDepth allows.
    const QString deep = QStringLiteral("<a>").repeated(TGIS_SAXContentHandler::MaxDepth + 1);
    EXPECT_THROW(doc.LoadFromXML(deep), EGIS_Exception);
    EXPECT_EQ(doc.DocumentElement(), nullptr);
}

TEST(XmlLoad, StreamFromItsPosition)
{
    TGIS_XMLDocument doc;
    doc.LoadFromFile(kData + "/project.gisproject");
    core::TMemoryStream s(QByteArray("junk<r/>"));
    // Loading starts at the stream's position, so the 4 junk bytes are skipped.
    s.SetPosition(4);
    doc.LoadFromStream(s);
    EXPECT_EQ(doc.DocumentElement()->NodeName(), QStringLiteral("r"));
    // A stream load clears the file name left by the earlier file load.
    EXPECT_EQ(doc.FileName(), QString());
}

TEST_F(XmlFiles, ActiveAndRefreshReload)
{
    WriteFile(Path("a.xml"), "<a/>");
    TGIS_XMLDocument doc;
    // Setting the file name does not load it; SetActive(true) does, and Refresh reads the file
    // again.
    doc.SetFileName(Path("a.xml"));
    EXPECT_FALSE(doc.Active());
    EXPECT_EQ(doc.DocumentElement(), nullptr);
    doc.SetActive(true);
    EXPECT_EQ(doc.DocumentElement()->NodeName(), QStringLiteral("a"));
    WriteFile(Path("a.xml"), "<b/>");
    doc.Refresh();
    EXPECT_EQ(doc.DocumentElement()->NodeName(), QStringLiteral("b"));

    TGIS_XMLDocument plain;
    plain.AddChild("x");
    plain.SetActive(true); // neither file nor lines: reset
    EXPECT_EQ(plain.DocumentElement(), nullptr);
}

TEST_F(XmlFiles, MissingFileFailsUnwrappedAndLeavesTheDocument)
{
    TGIS_XMLDocument doc;
    doc.AddChild("keep");
    // A missing file raises core::EInOutError, not EGIS_Exception, and the document keeps its
    // root.
    EXPECT_THROW(doc.LoadFromFile(Path("missing.xml")), core::EInOutError);
    EXPECT_NE(doc.DocumentElement(), nullptr);
    // An I/O failure, unlike a parse failure, does not bar a later save to that path.
    doc.SaveToFile(Path("missing.xml")); // nothing was lost there
}

// ---- saving --------------------------------------------------------------------

TEST_F(XmlFiles, StreamFormExactBytes)
{
    TGIS_XMLDocument doc;
    doc.LoadFromXML(QStringLiteral("<!-- c --><r a='1'><b>t</b><c><![CDATA[d]]></c><e/></r>"));
    // The file holds the declaration, CRLF line ends, two-space indentation and padded CDATA.
    doc.SaveToFile(Path("s.xml"));
    EXPECT_EQ(
        ReadFile(Path("s.xml")),
        QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                   "<!-- c -->\r\n<r a=\"1\">\r\n  <b>t</b>\r\n  <c>\r\n    <![CDATA[ d ]]>\r\n"
                   "  </c>\r\n  <e/>\r\n</r>\r\n"));
    // Compact output drops indentation and the breaks between elements, but the declaration, the
    // top comment and the CDATA section still end in CRLF, and nothing follows "</r>".
    doc.SetSaveCompact(true);
    core::TMemoryStream s;
    doc.SaveToStream(s);
    EXPECT_EQ(s.Data(),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                         "<!-- c -->\r\n<r a=\"1\"><b>t</b><c><![CDATA[ d ]]>\r\n</c><e/></r>"));
}

TEST_F(XmlFiles, SaveOverALongerFileOrStreamLeavesNoTrace)
{
    // The file and the stream start with 5000 bytes, far more than the output, so equality proves
    // both saves cut off the old tail.
    WriteFile(Path("long.xml"), QByteArray(5000, 'x'));
    TGIS_XMLDocument doc;
    doc.AddChild("a");
    doc.SaveToFile(Path("long.xml"));
    const QByteArray expected(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<a/>\r\n");
    EXPECT_EQ(ReadFile(Path("long.xml")), expected);

    core::TMemoryStream s(QByteArray(5000, 'y'));
    doc.SaveToStream(s);
    EXPECT_EQ(s.Data(), expected);
}

TEST_F(XmlFiles, AFailedSaveKeepsTheOldFile)
{
    const QByteArray good("<?xml version=\"1.0\"?><good/>");
    WriteFile(Path("p.xml"), good);
    TGIS_XMLDocument doc;
    IXMLNode* root = doc.AddChild("r");
    // 20000 filler children make the output longer than the writer's buffer, so bytes are written
    // before the bad text node is reached.
    for (int i = 0; i < 20000; ++i)
        root->AddChild("filler")->SetText(QStringLiteral("some text to pass the buffer"));
    root->ChildNodes()->Add(doc.CreateNode(QStringLiteral("bad\x01"), ntText));
    EXPECT_THROW(doc.SaveToFile(Path("p.xml")), EGIS_Exception);
    EXPECT_EQ(ReadFile(Path("p.xml")), good);
    // Besides p.xml being unchanged, the directory must hold no other file, so nothing written
    // before the error remains.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("p.xml")});
}

TEST_F(XmlFiles, AFailedLoadCannotReplaceItsFile)
{
    const QByteArray truncated("<?xml version=\"1.0\"?>\r\n<GIS>\r\n  <Viewer>\r\n    <Layers>");
    WriteFile(Path("broken.gisproject"), truncated);
    TGIS_XMLDocument doc;
    try {
        doc.LoadFromFile(Path("broken.gisproject"));
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.RefString(), Path("broken.gisproject"));
        // A file load failure carries the path and the code 4.
        EXPECT_EQ(e.RefCode(), 4);
    }
    EXPECT_EQ(doc.DocumentElement(), nullptr);
    EXPECT_FALSE(doc.Modified());

    // The configuration way: make a root, then save to the file.
    doc.SetDocumentElement(doc.CreateNode("GIS"));
    // After a failed load, saving to that file throws; the spelling with "/./" is refused too, so
    // paths are compared after resolving.
    EXPECT_THROW(doc.SaveToFile(Path("broken.gisproject")), EGIS_Exception);
    EXPECT_THROW(doc.SaveToFile(dir.path() + "/./broken.gisproject"), EGIS_Exception);
    EXPECT_EQ(ReadFile(Path("broken.gisproject")), truncated);
    doc.SaveToFile(Path("other.gisproject")); // another file is fine

    // Once a load succeeds, saving is allowed again.
    WriteFile(Path("broken.gisproject"), "<GIS/>");
    // A successful load of the same path lifts the bar.
    doc.LoadFromFile(Path("broken.gisproject"));
    doc.DocumentElement()->AddChild("Viewer");
    doc.SaveToFile(Path("broken.gisproject"));
    EXPECT_TRUE(ReadFile(Path("broken.gisproject")).contains("<Viewer/>"));
}

TEST_F(XmlFiles, NonAsciiSurvivesEveryRoute)
{
    const QString text = QStringLiteral("São Paulo — ação €");
    TGIS_XMLDocument doc;
    // The encoding set here does not stop characters outside Latin-1, such as the em dash and €,
    // from surviving the save and reload.
    doc.SetEncoding("ISO-8859-1");
    doc.AddChild("r")->SetText(text);
    doc.SaveToFile(Path("n.xml"));
    TGIS_XMLDocument a;
    a.LoadFromFile(Path("n.xml"));
    EXPECT_EQ(a.DocumentElement()->Text(), text);

    core::TStringList* lines = a.XML();
    auto copy = std::make_unique<core::TStringList>();
    // The lines are copied into a list that b will own, leaving a's list with a.
    copy->AddStrings(*lines);
    TGIS_XMLDocument b;
    b.SetXML(std::move(copy));
    b.SetActive(true);
    EXPECT_EQ(b.DocumentElement()->Text(), text);
}

} // namespace
