// Loaded nodes outliving the load they came from: moved to another document,
// kept below a free node across a reload, removed and placed again.

#include "GisXmlDoc.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

const QString kXml = QStringLiteral(
    "<?xml version=\"1.0\"?><r xmlns:p=\"urn:p\"><p:a k=\"1\">text<b/></p:a><c>two</c></r>");

TEST(XmlMemory, LoadedNodeMovedToAnotherDocumentOutlivesItsSource)
{
    TGIS_XMLDocument target;
    IXMLNode* root = target.AddChild("root");
    {
        auto source = std::make_unique<TGIS_XMLDocument>();
        source->LoadFromXML(kXml);
        IXMLNode* a = source->DocumentElement()->ChildNodes()->Get(0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(root->ChildNodes()->Add(a), 0);
    }
    IXMLNode* a = root->ChildNodes()->Get(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->NodeName(), QStringLiteral("p:a"));
    EXPECT_EQ(a->LocalName(), QStringLiteral("a"));
    EXPECT_EQ(a->Prefix(), QStringLiteral("p"));
    EXPECT_EQ(a->NamespaceURI(), QStringLiteral("urn:p"));
    EXPECT_EQ(a->Attributes("k").AsString(), QStringLiteral("1"));
    EXPECT_EQ(a->ChildNodes()->Count(), 2);
    EXPECT_EQ(a->ChildNodes()->Get(0)->Text(), QStringLiteral("text"));
    EXPECT_EQ(a->OwnerDocument(), &target);
    a->ChildNodes()->Get(1)->AddChild("new");
    EXPECT_EQ(root->ChildNodes()->Remove(a), 0);
    EXPECT_EQ(root->ChildNodes()->Count(), 0);
}

TEST(XmlMemory, LoadedNodeBelowAFreeNodeSurvivesAReload)
{
    TGIS_XMLDocument doc;
    doc.LoadFromXML(kXml);
    IXMLNode* holder = doc.CreateElement("holder", QString());
    IXMLNode* c = doc.DocumentElement()->ChildNodes()->Get(1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(holder->ChildNodes()->Add(c), 0);
    doc.LoadFromXML(QStringLiteral("<other><x/></other>"));
    EXPECT_EQ(doc.DocumentElement()->NodeName(), QStringLiteral("other"));
    EXPECT_EQ(holder->ChildNodes()->Get(0)->Text(), QStringLiteral("two"));
    doc.DocumentElement()->ChildNodes()->Add(holder);
    EXPECT_EQ(doc.DocumentElement()->ChildNodes()->Count(), 2);
    doc.LoadFromXML(kXml);
    EXPECT_EQ(doc.DocumentElement()->ChildNodes()->Count(), 2);
}

// A node whose one child came from another load: a teardown frees the node
// before its child, and each of the two pools, let go by its document, must
// outlive what it still holds and go with it.
TEST(XmlMemory, SingleChildFromAnotherLoadBelowAFreeNode)
{
    TGIS_XMLDocument doc;
    doc.LoadFromXML(QStringLiteral("<x><y><z/></y></x>"));
    IXMLNode* y = doc.DocumentElement()->ChildNodes()->Get(0);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->ChildNodes()->Delete(0), 0);
    {
        TGIS_XMLDocument source;
        source.LoadFromXML(QStringLiteral("<r><a k=\"v\"><b>deep</b></a></r>"));
        EXPECT_EQ(y->ChildNodes()->Add(source.DocumentElement()->ChildNodes()->Get(0)), 0);
    }
    IXMLNode* holder = doc.CreateElement("holder", QString());
    EXPECT_EQ(holder->ChildNodes()->Add(y), 0);
    doc.LoadFromXML(QStringLiteral("<other/>"));
    IXMLNode* a = holder->ChildNodes()->Get(0)->ChildNodes()->Get(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Attributes("k").AsString(), QStringLiteral("v"));
    EXPECT_EQ(a->ChildNodes()->Get(0)->Text(), QStringLiteral("deep"));
    // Once through a list's removal, once with the document and its free nodes.
    doc.DocumentElement()->ChildNodes()->Add(holder);
    EXPECT_EQ(doc.DocumentElement()->ChildNodes()->Delete(0), 0);
    EXPECT_EQ(doc.DocumentElement()->ChildNodes()->Count(), 0);
    IXMLNode* again = doc.CreateElement("again", QString());
    {
        TGIS_XMLDocument source;
        source.LoadFromXML(QStringLiteral("<r><c><d>kept</d></c></r>"));
        EXPECT_EQ(again->ChildNodes()->Add(source.DocumentElement()->ChildNodes()->Get(0)), 0);
    }
    EXPECT_EQ(again->ChildNodes()->Get(0)->ChildNodes()->Get(0)->Text(), QStringLiteral("kept"));
}

TEST(XmlMemory, RemovedAndReplacedLoadedNodes)
{
    TGIS_XMLDocument doc;
    doc.LoadFromXML(kXml);
    IXMLNodeList* kids = doc.DocumentElement()->ChildNodes();
    IXMLNode* a = kids->Get(0);
    IXMLNode* c = kids->Get(1);
    EXPECT_EQ(kids->ReplaceNode(a, c), c);
    EXPECT_EQ(kids->Count(), 1);
    EXPECT_EQ(kids->Get(0)->Text(), QStringLiteral("two"));
    EXPECT_EQ(kids->Delete(0), 0);
    EXPECT_EQ(kids->Count(), 0);
    IXMLNode* fresh = doc.DocumentElement()->AddChild("fresh");
    fresh->SetText("t");
    EXPECT_EQ(doc.DocumentElement()->XML().contains(QStringLiteral("<fresh>t</fresh>")), true);
}

TEST(XmlMemory, LoadedListsGrowShrinkAndMoveAfterTheLoad)
{
    // Six children and six hundred: lists of a load keep their nodes in room
    // of the load or of the heap; both must stand edits and a move.
    for (const int n : {6, 600}) {
        QString xml = QStringLiteral("<r><e>");
        for (int i = 0; i < n; ++i)
            xml += QStringLiteral("<k%1/>").arg(i);
        xml += QStringLiteral("</e></r>");
        TGIS_XMLDocument target;
        IXMLNode* holder = target.AddChild("holder");
        {
            TGIS_XMLDocument source;
            source.LoadFromXML(xml);
            IXMLNode* e = source.DocumentElement()->ChildNodes()->Get(0);
            IXMLNodeList* kids = e->ChildNodes();
            ASSERT_EQ(kids->Count(), n);
            for (int i = 0; i < 5; ++i)
                e->AddChild(QStringLiteral("added%1").arg(i));
            kids->Insert(1, source.CreateElement("inserted", QString()));
            EXPECT_EQ(kids->Delete(0), 0);
            EXPECT_EQ(holder->ChildNodes()->Add(e), 0);
        }
        IXMLNodeList* kids = holder->ChildNodes()->Get(0)->ChildNodes();
        ASSERT_EQ(kids->Count(), n + 5);
        EXPECT_EQ(kids->Get(0)->NodeName(), QStringLiteral("inserted"));
        EXPECT_EQ(kids->Get(1)->NodeName(), QStringLiteral("k1"));
        EXPECT_EQ(kids->Get(n - 1)->NodeName(), QStringLiteral("k%1").arg(n - 1));
        EXPECT_EQ(kids->Get(n + 4)->NodeName(), QStringLiteral("added4"));
        while (kids->Count() > 2)
            kids->Delete(1);
        EXPECT_EQ(kids->Get(1)->NodeName(), QStringLiteral("added4"));
    }
}

// A loaded list grows from one slot to arrays of its pool, then of the heap;
// each size keeps every node in order, and the slots past the last hold
// nothing that an append or an insertion would let go.
TEST(XmlMemory, LoadedListsOfEverySizeKeepTheirNodesAndTakeMore)
{
    for (const int n : {1, 2, 3, 4, 5, 8, 9, 17, 255, 256, 257, 511, 512, 513}) {
        SCOPED_TRACE(n);
        QString xml = QStringLiteral("<r>");
        for (int i = 0; i < n; ++i)
            xml += QStringLiteral("<k%1/>").arg(i);
        xml += QStringLiteral("</r>");
        TGIS_XMLDocument doc;
        doc.LoadFromXML(xml);
        IXMLNode* root = doc.DocumentElement();
        IXMLNodeList* kids = root->ChildNodes();
        ASSERT_EQ(kids->Count(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(kids->Get(i)->NodeName(), QStringLiteral("k%1").arg(i));
        root->AddChild("appended");
        kids->Insert(n, doc.CreateElement("inserted", QString()));
        ASSERT_EQ(kids->Count(), n + 2);
        EXPECT_EQ(kids->Get(n - 1)->NodeName(), QStringLiteral("k%1").arg(n - 1));
        EXPECT_EQ(kids->Get(n)->NodeName(), QStringLiteral("inserted"));
        EXPECT_EQ(kids->Get(n + 1)->NodeName(), QStringLiteral("appended"));
    }
}

// Names of one length that differ in one unit alone, anywhere but where the
// builder's name cache looks first, meet in one place of it: each element
// and attribute must keep the name it was written with.
TEST(XmlMemory, NamesThatDifferInOneUnitStayApart)
{
    QString xml = QStringLiteral("<r>");
    QStringList names;
    for (int n = 1; n <= 40; ++n) {
        QString base;
        for (int k = 0; k < n; ++k)
            base += QChar(u'a' + (k * 5 + n) % 26);
        names << base;
        for (int at = 0; at < n; ++at) {
            QString other = base;
            other[at] = u'_';
            names << other;
        }
    }
    for (const QString& name : names)
        xml += QStringLiteral("<%1 %1=\"v\"/>").arg(name);
    xml += QStringLiteral("</r>");
    TGIS_XMLDocument doc;
    doc.LoadFromXML(xml);
    IXMLNodeList* kids = doc.DocumentElement()->ChildNodes();
    ASSERT_EQ(kids->Count(), names.size());
    for (int i = 0; i < kids->Count(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        IXMLNode* kid = kids->Get(i);
        EXPECT_EQ(kid->NodeName(), names[i]);
        ASSERT_EQ(kid->AttributeNodes()->Count(), 1);
        EXPECT_EQ(kid->AttributeNodes()->Get(0)->NodeName(), names[i]);
    }
}

TEST(XmlMemory, DocumentsLoadedOneAfterAnother)
{
    for (int i = 0; i < 20; ++i) {
        TGIS_XMLDocument doc;
        doc.LoadFromXML(kXml);
        EXPECT_EQ(doc.DocumentElement()->ChildNodes()->Count(), 2);
    }
}

} // namespace

// Values of a load share blocks of text; each copy must stay whole on its own.
TEST(XmlMemory, ValuesCopiedOutLiveOnAndChangeAlone)
{
    QString text, attr, other;
    {
        TGIS_XMLDocument doc;
        doc.LoadFromXML(kXml);
        IXMLNode* a = doc.DocumentElement()->ChildNodes()->Get(0);
        text = a->ChildNodes()->Get(0)->Text();
        attr = a->Attributes("k").AsString();
        other = doc.DocumentElement()->ChildNodes()->Get(1)->Text();
        a->ChildNodes()->Get(0)->SetText(a->ChildNodes()->Get(0)->Text() + QStringLiteral("ual"));
        EXPECT_EQ(a->ChildNodes()->Get(0)->Text(), QStringLiteral("textual"));
        EXPECT_EQ(a->Attributes("k").AsString(), QStringLiteral("1"));
        EXPECT_EQ(doc.DocumentElement()->ChildNodes()->Get(1)->Text(), QStringLiteral("two"));
    }
    text.append(QStringLiteral("-more"));
    EXPECT_EQ(text, QStringLiteral("text-more"));
    EXPECT_EQ(attr, QStringLiteral("1"));
    EXPECT_EQ(other, QStringLiteral("two"));
    other.append(u'!');
    EXPECT_EQ(other, QStringLiteral("two!"));
    // Code that hands a value on as a C string finds it ended.
    EXPECT_EQ(attr.utf16()[attr.size()], 0);
}

// Declarations of a node that is gone must not show on a node made later.
TEST(XmlMemory, NamespaceDeclarationsGoWithTheirNode)
{
    auto doc = std::make_unique<TGIS_XMLDocument>();
    doc->LoadFromXML(kXml);
    EXPECT_EQ(doc->DocumentElement()->FindNamespaceURI("p"), QStringLiteral("urn:p"));
    doc->LoadFromXML(QStringLiteral("<r><a/></r>"));
    EXPECT_EQ(doc->DocumentElement()->FindNamespaceURI("p"), QString());
    EXPECT_EQ(doc->DocumentElement()->FindNamespaceDecl("urn:p"), nullptr);
    doc.reset();
    TGIS_XMLDocument next;
    next.LoadFromXML(QStringLiteral("<r><a/></r>"));
    EXPECT_EQ(next.DocumentElement()->FindNamespaceURI("p"), QString());
}

// A loaded element keeps its attributes as read until they are asked for as
// nodes: reads, writes and the nodes made later must agree in either form.
TEST(XmlMemory, LoadedAttributesBeforeAndAfterTheyBecomeNodes)
{
    TGIS_XMLDocument doc;
    doc.LoadFromXML(QStringLiteral(
        "<r xmlns:p=\"urn:p\"><e p:k=\"one\" k=\"two\" empty=\"\" last=\"three\"/></r>"));
    IXMLNode* e = doc.DocumentElement()->ChildNodes()->Get(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Attributes("k").AsString(), QStringLiteral("one")); // p:k by its local name
    EXPECT_EQ(e->GetAttributeNS("k", QString()).AsString(), QStringLiteral("two"));
    EXPECT_EQ(e->GetAttributeNS("k", "urn:p").AsString(), QStringLiteral("one"));
    EXPECT_TRUE(e->HasAttribute("empty"));
    EXPECT_FALSE(e->Attributes("empty").AsString().isNull());
    EXPECT_TRUE(e->Attributes("missing").IsEmpty());
    e->SetAttributes("last", QStringLiteral("changed"));
    e->SetAttributeNS("k", QString(), QStringLiteral("second"));
    EXPECT_EQ(doc.DocumentElement()->XML(),
              QStringLiteral("<r xmlns:p=\"urn:p\">\r\n  <e p:k=\"one\" k=\"second\" empty=\"\" "
                             "last=\"changed\"/>\r\n</r>\r\n"));

    IXMLNodeList* attrs = e->AttributeNodes();
    ASSERT_EQ(attrs->Count(), 4);
    const struct
    {
        const char* qname;
        const char* lname;
        const char* uri;
        const char* value;
    } want[] = {{"p:k", "k", "urn:p", "one"},
                {"k", "k", "", "second"},
                {"empty", "empty", "", ""},
                {"last", "last", "", "changed"}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        IXMLNode* a = attrs->Get(i);
        EXPECT_EQ(a->NodeType(), ntAttribute);
        EXPECT_EQ(a->NodeName(), QString::fromLatin1(want[i].qname));
        EXPECT_EQ(a->LocalName(), QString::fromLatin1(want[i].lname));
        EXPECT_EQ(a->NamespaceURI(), QString::fromLatin1(want[i].uri));
        EXPECT_EQ(a->Text(), QString::fromLatin1(want[i].value));
        EXPECT_EQ(a->ParentNode(), e);
    }
    // The list handed out is the one every later call sees.
    EXPECT_EQ(e->AttributeNodes(), attrs);
    attrs->Get(0)->SetNodeValue(QStringLiteral("uno"));
    EXPECT_EQ(e->Attributes("p:k").AsString(), QStringLiteral("uno"));
    e->SetAttributes("added", 7);
    EXPECT_EQ(attrs->Count(), 5);
    EXPECT_EQ(attrs->Delete(QStringLiteral("k")), 0);
    EXPECT_EQ(e->Attributes("k").AsString(), QStringLiteral("second"));
}

// Values are kept narrow when they can be: every width and length must read
// back, be saved and load again as it was.
TEST(XmlMemory, ValuesOfEveryWidthAndLength)
{
    const QString long1 = QString(3000, QChar(u'\u00e9'));    // latin-1, beyond the pooled size
    const QString longWide = QString(2000, QChar(u'\u20ac')); // UTF-16, beyond it
    const QString values[] = {QStringLiteral("plain"),
                              QStringLiteral("Ac\u00e1cias \u00ff"),
                              QStringLiteral("\u20ac 12"),
                              QStringLiteral("\U0001F600 x"),
                              long1,
                              longWide};
    QString xml = QStringLiteral("<r>");
    for (int i = 0; i < 6; ++i)
        xml += QStringLiteral("<v a=\"%1\">%1</v>").arg(values[i]);
    // An element with more attributes than fit a pool page.
    xml += QStringLiteral("<many");
    for (int i = 0; i < 400; ++i)
        xml += QStringLiteral(" a%1=\"%2\"").arg(i).arg(i * 7);
    xml += QStringLiteral("/></r>");

    TGIS_XMLDocument doc;
    doc.LoadFromXML(xml);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        IXMLNodeList* kids = doc.DocumentElement()->ChildNodes();
        ASSERT_EQ(kids->Count(), 7);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(kids->Get(i)->Text(), values[i]);
            EXPECT_EQ(kids->Get(i)->Attributes("a").AsString(), values[i]);
        }
        IXMLNode* many = kids->Get(6);
        EXPECT_EQ(many->Attributes("a0").AsString(), QStringLiteral("0"));
        EXPECT_EQ(many->Attributes("a399").AsString(), QStringLiteral("2793"));
        if (round == 0) {
            core::TMemoryStream s;
            doc.SaveToStream(s);
            s.SetPosition(0);
            doc.LoadFromStream(s);
        }
    }
    IXMLNode* many = doc.DocumentElement()->ChildNodes()->Get(6);
    ASSERT_EQ(many->AttributeNodes()->Count(), 400);
    EXPECT_EQ(many->AttributeNodes()->Get(250)->NodeValue().AsString(), QStringLiteral("1750"));
}

// Short values are narrowed in steps of fixed size that may overlap: a unit
// that does not fit latin-1, or one that does above 0x7F, may stand in any of
// them, at any length.
TEST(XmlMemory, ShortValuesOfEveryLengthKeepEveryUnit)
{
    std::vector<QString> values;
    for (int n = 1; n <= 40; ++n) {
        QString base;
        for (int k = 0; k < n; ++k)
            base += QChar(u'a' + (k * 7 + n) % 26);
        values.push_back(base);
        for (int at : {0, n / 2, n - 1}) {
            QString wide = base;
            wide[at] = QChar(char16_t(0x20AC + at));
            values.push_back(wide);
            QString high = base;
            high[at] = QChar(char16_t(0xC0 + n));
            values.push_back(high);
        }
    }
    QString xml = QStringLiteral("<r>");
    for (const QString& v : values)
        xml += QStringLiteral("<v a=\"%1\">%1</v>").arg(v);
    xml += QStringLiteral("</r>");

    TGIS_XMLDocument doc;
    doc.LoadFromXML(xml);
    IXMLNodeList* kids = doc.DocumentElement()->ChildNodes();
    ASSERT_EQ(kids->Count(), int(values.size()));
    for (int i = 0; i < kids->Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kids->Get(i)->Text(), values[size_t(i)]);
        EXPECT_EQ(kids->Get(i)->Attributes("a").AsString(), values[size_t(i)]);
    }
}
