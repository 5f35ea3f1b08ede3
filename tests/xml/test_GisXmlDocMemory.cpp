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
