// The bytes both save forms write for a document with every kind of node,
// held against bytes recorded from an earlier, separately written save: a
// change to how a save walks the tree or checks it must not move one byte.

#include "GisXmlDoc.h"
#include "XmlTestUtil.h"
#include "core/Streams.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Directory of the recorded byte files; it ends in a slash so a case's file name is appended
// directly.
const QString kRecorded = QStringLiteral(FPC_TEST_DATA_DIR "/savebytes/");

// Reads a recorded file whole. A failed open is a non-fatal expectation that names the file, so
// the loop goes on to the other cases. readAll on a file that did not open gives an empty array,
// so that case's byte comparison fails as well.
QByteArray Recorded(const QString& _name)
{
    QFile f(kRecorded + _name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << _name.toStdString();
    return f.readAll();
}

// Namespaces, attributes (escaped, latin-1, wide, empty), CDATA with its end
// marker, comments and instructions inside and outside the root, mixed and
// inline content, deep nesting, a doctype, and values set in code.
std::unique_ptr<TGIS_XMLDocument> Varied()
{
    // Loads the document from text and then edits it, so the saved bytes cover values that came
    // through the parser and values set in code. The edits add an attribute with a tab, quotes and
    // CR LF, text with markup characters, a character outside the 16-bit range, and a three-level
    // chain of new elements.
    auto doc = std::make_unique<TGIS_XMLDocument>();
    doc->LoadFromXML(QStringLiteral(
        "<?xml version='1.0' encoding='ISO-8859-1' standalone='no'?>"
        "<!DOCTYPE r><!-- before --><?top data?>"
        "<r xmlns='urn:d' xmlns:p='urn:p' p:k='&lt;&amp;&gt;&quot;&apos;' a='S\u00e3o' e=''>"
        "<p:b p:x='\u20ac 1' y='\U0001F600'>a\u00e7\u00e3o &amp; fundos</p:b>"
        "<empty/><mixed>t<b>bold</b>u<!-- in --><?pi in?><![CDATA[cd]]>end</mixed>"
        "<deep><d1><d2><d3 z='3'/></d2><!-- d --></d1></deep>"
        "<![CDATA[x]]]]><![CDATA[>y]]><!-- c --><?pi d?>"
        "<latin>\u00e9\u00ff</latin><wide>\u03a9 &lt; \u4e2d</wide>"
        "<text>only</text><ws>  a  b  </ws></r><!-- after -->"));
    // Every edit below hangs off the root element r that the load produced.
    IXMLNode* root = doc->DocumentElement();
    // The value mixes a non-ASCII letter with a tab, double quotes and a CR LF pair, so the
    // recorded files fix exactly how an attribute value set in code is written.
    root->SetAttributes("set", QStringLiteral("\u00e9\t\"q\"\r\n"));
    IXMLNode* code = root->AddChild("code");
    code->SetText(QStringLiteral("<\u00e9>&"));
    code->SetAttributes("w", QStringLiteral("\U0001F600 >"));
    // Each AddChild returns the new child, so the chained calls put leaf under inner and inner
    // under the root.
    root->AddChild("inner")->AddChild("leaf")->SetAttributes("k", QStringLiteral("v"));
    return doc;
}

// Saves into an in-memory stream and returns its bytes unchanged, so the stream form is compared
// byte for byte without any text conversion.
QByteArray Stream(TGIS_XMLDocument& _doc)
{
    core::TMemoryStream s;
    _doc.SaveToStream(s);
    return s.Data();
}

// Finds a direct child of _n by name through its child list. The cases below dereference the
// result at once, and every name they pass exists in the tree that Varied builds.
IXMLNode* Kid(IXMLNode* _n, const char* _name)
{
    return _n->ChildNodes()->FindNode(QString::fromLatin1(_name));
}

TEST(XmlSaveBytes, StreamAndTextFormsWriteTheRecordedBytes)
{
    // Each case pairs a recorded file with a save that may first change document settings
    // (compactness, indent string, declaration values) before writing.
    struct Case
    {
        const char* file;
        std::function<QByteArray(TGIS_XMLDocument&)> save;
    } cases[] = {
        {"stream.xml", [](TGIS_XMLDocument& _d) { return Stream(_d); }},
        {"stream-compact.xml",
         [](TGIS_XMLDocument& _d) {
             _d.SetSaveCompact(true);
             return Stream(_d);
         }},
        {"stream-tab.xml",
         [](TGIS_XMLDocument& _d) {
             _d.SetNodeIndentStr(QStringLiteral("\t"));
             return Stream(_d);
         }},
        {"stream-noindent.xml",
         [](TGIS_XMLDocument& _d) {
             // An empty indent string is a separate case from the tab, since it yields a third
             // layout of the same tree.
             _d.SetNodeIndentStr(QString());
             return Stream(_d);
         }},
        {"stream-nostandalone.xml",
         [](TGIS_XMLDocument& _d) {
             // Clearing both the standalone and the version value checks how the declaration line
             // is written when they are empty.
             _d.SetStandAlone(QString());
             _d.SetVersion(QString());
             return Stream(_d);
         }},
        {"text.xml", [](TGIS_XMLDocument& _d) { return _d.SaveToXML().toUtf8(); }},
        {"text-tab.xml",
         [](TGIS_XMLDocument& _d) {
             _d.SetNodeIndentStr(QStringLiteral("\t"));
             return _d.SaveToXML().toUtf8();
         }},
        {"text-noindent.xml",
         [](TGIS_XMLDocument& _d) {
             _d.SetNodeIndentStr(QString());
             return _d.SaveToXML().toUtf8();
         }},
        {"text-compact.xml",
         [](TGIS_XMLDocument& _d) {
             _d.SetSaveCompact(true);
             return _d.SaveToXML().toUtf8();
         }},
        {"text-nodes.xml",
         [](TGIS_XMLDocument& _d) {
             // The text form of single nodes, as their XML property gives it.
             IXMLNode* r = _d.DocumentElement();
             // Each node's text is wrapped in brackets and ends a line, so leading or trailing
             // blanks and empty results stay visible in the recorded file.
             QString out;
             for (IXMLNode* n :
                  {r, Kid(r, "mixed"), Kid(r, "deep"), Kid(Kid(r, "deep"), "d1"), Kid(r, "text"),
                   Kid(r, "text")->ChildNodes()->Get(0), Kid(r, "empty"),
                   r->ChildNodes()->Get(r->ChildNodes()->Count() - 1)})
                 out += QStringLiteral("[") + n->XML() + QStringLiteral("]\n");
             // After the doctype (the first), which XmlTextForm.DocTypeNodeAlone holds.
             for (int i = 1; i < _d.ChildNodes()->Count(); ++i)
                 out +=
                     QStringLiteral("[") + _d.ChildNodes()->Get(i)->XML() + QStringLiteral("]\n");
             // The doctype is left out of the top-level loop because its text form is held by
             // another test, as the comment above says.
             return out.toUtf8();
         }},
    };
    // Each case loads a fresh document. Without this, settings changed by an earlier case, such as
    // compact output or a tab indent, would carry over into later files.
    for (const Case& c : cases) {
        std::unique_ptr<TGIS_XMLDocument> doc = Varied();
        EXPECT_EQ(c.save(*doc), Recorded(QString::fromLatin1(c.file))) << c.file;
    }
}

// Runs a save and returns the message of the EGIS_Exception it raises. Any other exception passes
// through and fails the test. A save that succeeds returns "no error", which never equals an
// expected message.
QString Refusal(const std::function<void()>& _save)
{
    try {
        _save();
    } catch (const EGIS_Exception& e) {
        return e.Message();
    }
    return QStringLiteral("no error");
}

// A tree that is not valid is refused by both forms, each with the
// message it gave before.
TEST(XmlSaveBytes, BothFormsRefuseBadTreesAsBefore)
{
    // Each case spoils the valid base tree in one way and gives the message expected from each
    // save form. The two messages are listed apart even where they match.
    struct Case
    {
        const char* name;
        std::function<void(TGIS_XMLDocument&, TGIS_XMLNode*)> spoil;
        const char* stream; // the message of the stream form
        const char* text;   // and of the text form
    } cases[] = {
        {"ElementName",
         [](TGIS_XMLDocument& _d, TGIS_XMLNode* _r) {
             // The name begins with a digit. The element is added straight to the root's child
             // list, so only the save's own check can catch it.
             _r->ChildNodes()->Add(_d.CreateElement("1a", ""));
         },
         "\"1a\" is not a valid element name", "\"1a\" is not a valid element name"},
        {"AttributeName",
         [](TGIS_XMLDocument&, TGIS_XMLNode* _r) {
             _r->AppendAttribute({}, "-x", "-x", "CDATA", "1");
         },
         "\"-x\" is not a valid attribute name", "\"-x\" is not a valid attribute name"},
        {"AttributeTwice",
         [](TGIS_XMLDocument&, TGIS_XMLNode* _r) {
             // The base document already gives r the attribute k='1', so a second k added this way
             // makes the duplicate.
             _r->AppendAttribute({}, "k", "k", "CDATA", "2");
         },
         "<r> has the attribute \"k\" twice", "<r> has the attribute \"k\" twice"},
        {"AttributeChars",
         [](TGIS_XMLDocument&, TGIS_XMLNode* _r) {
             // Replaces the value of the existing k with the control character U+0001.
             _r->SetAttributes("k", QStringLiteral("\x01"));
         },
         "the attribute \"k\" of <r> holds U+0001, which XML does not allow",
         "the attribute \"k\" of <r> holds U+0001, which XML does not allow"},
        {"TextChars",
         [](TGIS_XMLDocument&, TGIS_XMLNode* _r) {
             _r->AddChild("t")->SetText(QStringLiteral("\x02"));
         },
         "the text in <t> holds U+0002, which XML does not allow",
         "the text in <t> holds U+0002, which XML does not allow"},
        {"CDataEndInTheMiddle",
         [](TGIS_XMLDocument& _d, TGIS_XMLNode* _r) {
             // The node's content holds U+0003 ahead of the "]]>" end marker, and the expected
             // message names U+0003, so the character check is what refuses this tree.
             _r->ChildNodes()->Add(_d.CreateNode(QStringLiteral("\x03]]>"), ntCData));
         },
         "the CDATA section in <r> holds U+0003, which XML does not allow",
         "the CDATA section in <r> holds U+0003, which XML does not allow"},
        {"CommentDashes",
         [](TGIS_XMLDocument& _d, TGIS_XMLNode* _r) {
             _r->ChildNodes()->Add(_d.CreateNode("a--b", ntComment));
         },
         "the comment in <r> contains \"--\"", "the comment in <r> contains \"--\""},
        {"TopCommentDashes",
         [](TGIS_XMLDocument& _d, TGIS_XMLNode*) {
             // This comment is added at the document level, beside the root rather than inside it,
             // so the message says "at the top level" instead of naming an element.
             _d.ChildNodes()->Add(_d.CreateNode("--", ntComment));
         },
         "the comment at the top level contains \"--\"",
         "the comment at the top level contains \"--\""},
        {"InstructionEnd",
         [](TGIS_XMLDocument& _d, TGIS_XMLNode* _r) {
             // The third argument is the instruction's data; a "?>" inside it would end the
             // instruction early in the written text.
             auto* n = _d.CreateNode("pi", ntProcessingInstr, "a?>b");
             _r->ChildNodes()->Add(n);
         },
         "the processing instruction \"pi\" in <r> contains \"?>\"",
         "the processing instruction \"pi\" in <r> contains \"?>\""},
        {"InstructionTarget",
         [](TGIS_XMLDocument& _d, TGIS_XMLNode* _r) {
             // The target is spelled in capitals, and the expected message still calls it the
             // reserved target.
             _r->ChildNodes()->Add(_d.CreateNode("XML", ntProcessingInstr, "v"));
         },
         "the processing instruction \"XML\" in <r> uses the reserved target",
         "the processing instruction \"XML\" in <r> uses the reserved target"},
        {"TextAtTheTopLevel",
         [](TGIS_XMLDocument& _d, TGIS_XMLNode*) {
             _d.ChildNodes()->Add(_d.CreateNode("x", ntText));
         },
         "text outside the root element", "text outside the root element"},
        {"CDataAtTheTopLevel",
         [](TGIS_XMLDocument& _d, TGIS_XMLNode*) {
             _d.ChildNodes()->Add(_d.CreateNode("x", ntCData));
         },
         "a CDATA section outside the root element", "a CDATA section outside the root element"},
        {"SecondRoot",
         [](TGIS_XMLDocument& _d, TGIS_XMLNode*) {
             // The base document already has the root r, so a second element at the top level is
             // refused and named in the message.
             _d.ChildNodes()->Add(_d.CreateElement("s", ""));
         },
         "a second root element <s>", "a second root element <s>"},
        {"DeclarationValue", [](TGIS_XMLDocument& _d, TGIS_XMLNode*) { _d.SetVersion("1\"0"); },
         "the XML declaration value \"1\"0\" is not valid",
         "the XML declaration value \"1\"0\" is not valid"},
    };
    // A fresh document per case keeps each spoil the only fault in its tree, so the message must
    // point at it alone.
    for (const Case& c : cases) {
        TGIS_XMLDocument doc;
        // This tree saves cleanly in both forms. It gives r the attribute k and a child s that the
        // spoil steps rely on.
        doc.LoadFromXML(QStringLiteral("<r k='1'><s>fine</s></r>"));
        // DocumentElement returns IXMLNode*, while spoil takes the concrete TGIS_XMLNode* that
        // offers AppendAttribute.
        c.spoil(doc, static_cast<TGIS_XMLNode*>(doc.DocumentElement()));
        core::TMemoryStream s;
        // Both forms wrap the reason the same way: the prefix "Cannot write XML: " and a closing
        // period.
        EXPECT_EQ(Refusal([&] { doc.SaveToStream(s); }),
                  QStringLiteral("Cannot write XML: ") + QString::fromUtf8(c.stream) + '.')
            << c.name;
        // The text form is refused on the same document after the stream form was, so the stream
        // attempt must leave the tree as it found it.
        EXPECT_EQ(Refusal([&] { doc.SaveToXML(); }),
                  QStringLiteral("Cannot write XML: ") + QString::fromUtf8(c.text) + '.')
            << c.name;
    }
}

} // namespace
