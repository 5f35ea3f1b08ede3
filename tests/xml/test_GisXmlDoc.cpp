// Nodes, node lists and documents of the XML model.

#include "GisXmlDoc.h"
#include "GisXmlSax.h"
#include "XmlTestUtil.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using core::Variant;

// Each test gets a fresh document; the helpers below drive it through the public node and list
// calls.
class XmlModel : public ::testing::Test
{
protected:
    TGIS_XMLDocument doc;

    IXMLNode* Load(const QString& _xml)
    {
        // Loading replaces whatever the document held, and the root element is returned for the
        // test to walk.
        doc.LoadFromXML(_xml);
        return doc.DocumentElement();
    }
};

TEST_F(XmlModel, NewDocumentDefaults)
{
    EXPECT_EQ(doc.DocumentElement(), nullptr);
    // With no root at all IsEmptyDoc is false; it turns true only once a root without children
    // exists, as the next test shows.
    EXPECT_FALSE(doc.IsEmptyDoc());
    EXPECT_EQ(doc.ChildNodes()->Count(), 0);
    EXPECT_EQ(doc.Version(), QStringLiteral("1.0"));
    EXPECT_EQ(doc.Encoding(), QStringLiteral("UTF-8"));
    EXPECT_EQ(doc.StandAlone(), QStringLiteral("yes"));
    EXPECT_EQ(doc.NodeIndentStr(), QStringLiteral("  "));
    EXPECT_FALSE(doc.Modified());
    EXPECT_TRUE(doc.Active());
    EXPECT_EQ(doc.SchemaRef(), QString());
    EXPECT_EQ(doc.Node()->NodeName(), QStringLiteral("#document"));
    EXPECT_EQ(doc.Node()->NodeType(), ntDocument);
}

TEST_F(XmlModel, RootMadeTheConfigurationWay)
{
    // A created node is not yet in the tree, so the document stays unmodified until it is
    // attached.
    IXMLNode* root = doc.CreateNode(QStringLiteral("GIS"), ntElement, QString());
    EXPECT_FALSE(doc.Modified());
    doc.SetDocumentElement(root);
    EXPECT_EQ(doc.DocumentElement(), root);
    EXPECT_EQ(doc.ChildNodes()->Count(), 1);
    // Set as document element, the root has no parent, unlike a root made with the document's
    // AddChild, whose parent is the document node.
    EXPECT_EQ(root->ParentNode(), nullptr);
    EXPECT_TRUE(doc.Modified());
    EXPECT_TRUE(doc.IsEmptyDoc());
    root->AddChild(QStringLiteral("Viewer"));
    EXPECT_FALSE(doc.IsEmptyDoc());
}

TEST_F(XmlModel, DocumentElementWriteKeepsTheCommentsPlace)
{
    // A comment before and after the root: replacing the root must keep both where they are.
    Load(QStringLiteral("<!-- c --><old><x/></old><!-- d -->"));
    IXMLNode* root = doc.CreateElement(QStringLiteral("new"), QString());
    doc.SetDocumentElement(root);
    // Three children: the first comment, the new root in the old root's place, and the trailing
    // comment.
    ASSERT_EQ(doc.ChildNodes()->Count(), 3);
    EXPECT_EQ(doc.ChildNodes()->Get(0)->NodeType(), ntComment);
    EXPECT_EQ(doc.ChildNodes()->Get(1), root);
    EXPECT_EQ(doc.DocumentElement()->NodeName(), QStringLiteral("new"));
}

TEST_F(XmlModel, AssigningTheCurrentRootOrAReplacementOfItselfIsHarmless)
{
    IXMLNode* root = Load(QStringLiteral("<r><a>1</a></r>"));
    doc.SetDocumentElement(root);
    ASSERT_EQ(doc.DocumentElement(), root);
    EXPECT_EQ(root->ChildNodes()->Get(0)->Text(), QStringLiteral("1"));
    IXMLNode* a = root->ChildNodes()->Get(0);
    // Replacing a node with itself returns it and leaves the list and its text as they were.
    EXPECT_EQ(root->ChildNodes()->ReplaceNode(a, a), a);
    EXPECT_EQ(root->ChildNodes()->Count(), 1);
    EXPECT_EQ(a->Text(), QStringLiteral("1"));
}

TEST_F(XmlModel, ANodeOfTheTreeBecomingRootMovesOutFirst)
{
    IXMLNode* root = Load(QStringLiteral("<r><a><b>keep</b></a></r>"));
    IXMLNode* b = root->ChildNodes()->Get(0)->ChildNodes()->Get(0);
    // b is a grandchild of the current root; it leaves its parent first, so it keeps its text and
    // the document still has one child.
    doc.SetDocumentElement(b);
    ASSERT_EQ(doc.DocumentElement(), b);
    EXPECT_EQ(b->Text(), QStringLiteral("keep"));
    EXPECT_EQ(doc.ChildNodes()->Count(), 1);
}

TEST_F(XmlModel, ANodeAddedToASecondListMoves)
{
    IXMLNode* root = Load(QStringLiteral("<r><a><x/></a><b/></r>"));
    IXMLNode* a = root->ChildNodes()->Get(0);
    IXMLNode* b = root->ChildNodes()->Get(1);
    IXMLNode* x = a->ChildNodes()->Get(0);
    // Adding a node that already has a parent moves it: Add returns its new index and the old list
    // loses it.
    EXPECT_EQ(b->ChildNodes()->Add(x), 0);
    EXPECT_EQ(a->ChildNodes()->Count(), 0);
    EXPECT_EQ(x->ParentNode(), b);
    // A node cannot go below itself.
    EXPECT_EQ(x->ChildNodes()->Add(root), -1);
    EXPECT_EQ(b->ChildNodes()->Add(b), -1);
    EXPECT_EQ(b->ChildNodes()->Add(doc.Node()), -1);
    // The written tree uses CRLF line ends and the default two-space indent, and shows a, now
    // childless, written as <a/>.
    EXPECT_EQ(root->XML(),
              QStringLiteral("<r>\r\n  <a/>\r\n  <b>\r\n    <x/>\r\n  </b>\r\n</r>\r\n"));
}

TEST_F(XmlModel, TwoDocumentAddChildsGiveTwoTopLevelElements)
{
    IXMLNode* first = doc.AddChild(QStringLiteral("a"));
    doc.AddChild(QStringLiteral("b"), QStringLiteral("u"));
    EXPECT_EQ(doc.ChildNodes()->Count(), 2);
    // With two top-level elements the first counts as the document element.
    EXPECT_EQ(doc.DocumentElement(), first);
    EXPECT_EQ(doc.ChildNodes()->Get(1)->NamespaceURI(), QStringLiteral("u"));
    EXPECT_EQ(first->ParentNode(), doc.Node());
}

TEST_F(XmlModel, CreateNodeByKind)
{
    // Document and entity-reference nodes cannot be created and give null.
    EXPECT_EQ(doc.CreateNode("x", ntDocument), nullptr);
    EXPECT_EQ(doc.CreateNode("x", ntEntityRef), nullptr);
    IXMLNode* t = doc.CreateNode("hello", ntText);
    EXPECT_EQ(t->NodeName(), QStringLiteral("#text"));
    EXPECT_EQ(t->Text(), QStringLiteral("hello"));
    EXPECT_EQ(doc.CreateNode("c", ntCData)->NodeName(), QStringLiteral("#cdata-section"));
    EXPECT_EQ(doc.CreateNode("c", ntComment)->NodeValue().AsString(), QStringLiteral("c"));
    IXMLNode* pi = doc.CreateNode("target", ntProcessingInstr, "data");
    EXPECT_EQ(pi->NodeName(), QStringLiteral("target"));
    EXPECT_EQ(pi->NodeValue().AsString(), QStringLiteral("data"));
    // The qualified name is split at its colon: prefix "p", local name "e".
    IXMLNode* e = doc.CreateNode("p:e", ntElement, "urn:x");
    EXPECT_EQ(e->Prefix(), QStringLiteral("p"));
    EXPECT_EQ(e->LocalName(), QStringLiteral("e"));
    EXPECT_EQ(e->NamespaceURI(), QStringLiteral("urn:x"));
    // None of the created nodes is in the tree, so the document stays unmodified.
    EXPECT_FALSE(doc.Modified());
}

TEST_F(XmlModel, PrefixGenerationAndReset)
{
    // Prefixes come from a counter on the document: ns1, then ns2.
    EXPECT_EQ(doc.GeneratePrefix(nullptr), QStringLiteral("ns1"));
    EXPECT_EQ(doc.GeneratePrefix(nullptr), QStringLiteral("ns2"));
    IXMLNode* root = doc.AddChild("r");
    root->DeclareNamespace("ns3", "taken");
    // ns3 is already declared on the root, so the counter skips it and gives ns4.
    EXPECT_EQ(doc.GeneratePrefix(root), QStringLiteral("ns4"));

    doc.SetEncoding("ISO-8859-1");
    doc.SetFileName("x.xml");
    // Reset clears the children and the modified flag but keeps encoding, file name and the prefix
    // counter, which continues at ns5.
    doc.Reset();
    EXPECT_EQ(doc.ChildNodes()->Count(), 0);
    EXPECT_EQ(doc.Encoding(), QStringLiteral("ISO-8859-1"));
    EXPECT_EQ(doc.FileName(), QStringLiteral("x.xml"));
    EXPECT_TRUE(doc.Active());
    EXPECT_FALSE(doc.Modified());
    EXPECT_EQ(doc.GeneratePrefix(nullptr), QStringLiteral("ns5"));
}

TEST_F(XmlModel, RefreshWithoutFileNameDoesNothing)
{
    doc.AddChild("r");
    doc.Refresh();
    EXPECT_NE(doc.DocumentElement(), nullptr);
}

// ---- nodes -------------------------------------------------------------------

TEST_F(XmlModel, NodesByMissingNameCreatesTheElement)
{
    IXMLNode* root = Load(QStringLiteral("<WMT_MS_Capabilities><Service/></WMT_MS_Capabilities>"));
    ASSERT_FALSE(doc.Modified());
    IXMLNodeList* list = root->ChildNodes();
    // Nodes by a name that is missing appends a new element of that name at the end and marks the
    // document modified; asking again returns that same element.
    IXMLNode* cap = list->Nodes("Capability");
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->NodeName(), QStringLiteral("Capability"));
    EXPECT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Last(), cap);
    EXPECT_TRUE(doc.Modified());
    EXPECT_EQ(list->Nodes("Capability"), cap);
    // The WMS reader's descent.
    IXMLNode* getMap = cap->ChildNodes()->Nodes("Request")->ChildNodes()->Nodes("GetMap");
    EXPECT_EQ(getMap->ParentNode()->NodeName(), QStringLiteral("Request"));

    // An index equal to Count or negative gives null; an unassigned or null variant gives the
    // first child.
    EXPECT_EQ(list->Nodes(list->Count()), nullptr);
    EXPECT_EQ(list->Nodes(-1), nullptr);
    EXPECT_EQ(list->Nodes(Variant()), list->Get(0));
    EXPECT_EQ(list->Nodes(Variant::MakeNull()), list->Get(0));
    EXPECT_EQ(list->Nodes(1), cap);
}

TEST_F(XmlModel, NameLookupsMatchQualifiedOrLocalNameExactly)
{
    IXMLNode* root = Load(QStringLiteral("<r xmlns:wms='u'><wms:Service/><Service/></r>"));
    IXMLNodeList* list = root->ChildNodes();
    // Lookups match the qualified or the local name, case-sensitively, so "service" finds nothing.
    EXPECT_EQ(list->FindNode("Service"), list->Get(0));
    EXPECT_EQ(list->FindNode("wms:Service"), list->Get(0));
    EXPECT_EQ(list->FindNode("service"), nullptr);
    // With a URI only the namespace and local name count: "u" finds wms:Service, "" finds the
    // unprefixed Service, and "wms:Service" with "u" finds nothing.
    EXPECT_EQ(list->FindNode("Service", "u"), list->Get(0));
    EXPECT_EQ(list->FindNode("Service", ""), list->Get(1));
    EXPECT_EQ(list->FindNode("wms:Service", "u"), nullptr);
    EXPECT_EQ(list->IndexOf("Service"), 0);
    EXPECT_EQ(list->IndexOf("Service", ""), 1);
    EXPECT_EQ(list->FindNode(QUuid::createUuid()), nullptr);
}

TEST_F(XmlModel, FindNodeWithUriSearchesListsBeforeSubtrees)
{
    IXMLNode* root = Load(QStringLiteral(
        "<r><a><b><x id='deep'/></b></a><c><x id='second'/></c><x id='direct'/></r>"));
    // With a URI the direct children are checked before any subtree, so the direct x wins although
    // it comes last.
    EXPECT_EQ(root->ChildNodes()->FindNode("x", "")->Attributes("id").AsString(),
              QStringLiteral("direct"));
    IXMLNode* a = root->ChildNodes()->Get(0);
    root->ChildNodes()->Delete(2);
    // With the direct x deleted, a's subtree is searched fully before c's, so the deeper x under a
    // is found first.
    EXPECT_EQ(root->ChildNodes()->FindNode("x", "")->Attributes("id").AsString(),
              QStringLiteral("deep"));
    root->ChildNodes()->Remove(a);
    EXPECT_EQ(root->ChildNodes()->FindNode("x", "")->Attributes("id").AsString(),
              QStringLiteral("second"));
}

TEST_F(XmlModel, TextAndNodeValueMatrix)
{
    IXMLNode* root = Load(QStringLiteral(
        "<r><t>one</t><c><![CDATA[cd]]></c><two>a<b/></two><el><b/></el><empty/></r>"));
    IXMLNodeList* l = root->ChildNodes();
    IXMLNode* t = l->Nodes("t");
    // An element whose one child is text or CDATA is a text element, and Text and NodeValue both
    // give that child's value.
    EXPECT_TRUE(t->IsTextElement());
    EXPECT_EQ(t->Text(), QStringLiteral("one"));
    EXPECT_EQ(t->NodeValue().AsString(), QStringLiteral("one"));
    t->SetText("changed");
    EXPECT_EQ(t->ChildNodes()->Get(0)->Text(), QStringLiteral("changed"));

    IXMLNode* c = l->Nodes("c");
    EXPECT_TRUE(c->IsTextElement());
    EXPECT_EQ(c->Text(), QStringLiteral("cd"));
    EXPECT_EQ(c->NodeValue().AsString(), QStringLiteral("cd"));

    // Mixed content ("two") or an element child ("el") gives empty Text, and SetText leaves the
    // children untouched.
    for (const char* name : {"two", "el"}) {
        IXMLNode* n = l->Nodes(name);
        EXPECT_FALSE(n->IsTextElement()) << name;
        EXPECT_EQ(n->Text(), QString()) << name;
        const int before = n->ChildNodes()->Count();
        n->SetText("x");
        EXPECT_EQ(n->ChildNodes()->Count(), before) << name;
    }

    IXMLNode* e = l->Nodes("empty");
    // Setting empty text on an empty element still adds one #text child.
    e->SetText(QString());
    ASSERT_EQ(e->ChildNodes()->Count(), 1);
    EXPECT_EQ(e->ChildNodes()->Get(0)->NodeName(), QStringLiteral("#text"));
    EXPECT_EQ(e->Text(), QString());
    EXPECT_EQ(doc.Node()->Text(), QString());
}

TEST_F(XmlModel, AttributesStoreVariantsAsText)
{
    IXMLNode* root = Load(QStringLiteral("<r a='1'><t>x</t></r>"));
    EXPECT_EQ(root->Attributes("a").AsString(), QStringLiteral("1"));
    EXPECT_TRUE(root->Attributes("missing").IsUnassigned());
    root->SetAttributes("b", true);
    root->SetAttributes("c", 7);
    root->SetAttributes("d", Variant::MakeNull());
    root->SetAttributes("e", 2.5);
    root->SetAttributes("a", false);
    // Values are stored as text: true becomes "True", 7 "7", 2.5 "2.5", and a null variant an
    // empty string.
    EXPECT_EQ(root->Attributes("b").AsString(), QStringLiteral("True"));
    EXPECT_EQ(root->Attributes("c").AsString(), QStringLiteral("7"));
    EXPECT_TRUE(root->Attributes("d").IsString());
    EXPECT_EQ(root->Attributes("d").AsString(), QString());
    EXPECT_EQ(root->Attributes("e").AsString(), QStringLiteral("2.5"));
    EXPECT_EQ(root->Attributes("a").AsString(), QStringLiteral("False"));
    // Writing "a" again replaced its value, so the five names a to e give five attribute nodes.
    EXPECT_EQ(root->AttributeNodes()->Count(), 5);

    IXMLNode* text = root->ChildNodes()->Get(0)->ChildNodes()->Get(0);
    text->SetAttributes("x", 1);
    // Attributes on a text node are ignored and read back unassigned.
    EXPECT_TRUE(text->Attributes("x").IsUnassigned());
    EXPECT_EQ(text->AttributeNodes()->Count(), 0);
}

TEST_F(XmlModel, AttributesWithNamespaces)
{
    IXMLNode* root = Load(QStringLiteral(
        "<r xmlns:xlink='http://www.w3.org/1999/xlink'><o xlink:href='h' plain='p'/></r>"));
    IXMLNode* o = root->ChildNodes()->Get(0);
    EXPECT_EQ(o->AttributeNodes()->FindNode("xlink:href")->Text(), QStringLiteral("h"));
    EXPECT_EQ(o->GetAttributeNS("href", "http://www.w3.org/1999/xlink").AsString(),
              QStringLiteral("h"));
    // The attribute is in the xlink namespace, so asking with an empty URI finds nothing.
    EXPECT_EQ(o->GetAttributeNS("href", "").AsString(), QString());
    // Without a URI the local name alone is enough.
    EXPECT_TRUE(o->HasAttribute("href"));
    EXPECT_TRUE(o->HasAttribute("href", "http://www.w3.org/1999/xlink"));
    EXPECT_FALSE(o->HasAttribute("plain", "http://www.w3.org/1999/xlink"));
    o->SetAttributeNS("missing", "u", "v");
    // SetAttributeNS does not add an attribute that is missing; the count stays at 2.
    EXPECT_EQ(o->AttributeNodes()->Count(), 2);
    o->SetAttributeNS("href", "http://www.w3.org/1999/xlink", "new");
    EXPECT_EQ(o->Attributes("xlink:href").AsString(), QStringLiteral("new"));
}

TEST_F(XmlModel, AddChildPositions)
{
    IXMLNode* root = Load(QStringLiteral("<r><a/><b/></r>"));
    IXMLNodeList* l = root->ChildNodes();
    // Positions below 0, or equal to Count, are refused with null; only AddChild without a
    // position appends.
    EXPECT_EQ(root->AddChild("x", -2), nullptr);
    EXPECT_EQ(root->AddChild("x", 2), nullptr);
    EXPECT_EQ(l->Count(), 2);
    IXMLNode* first = root->AddChild("first", 0);
    EXPECT_EQ(l->Get(0), first);
    EXPECT_EQ(first->ParentNode(), root);
    IXMLNode* last = root->AddChild("last");
    EXPECT_EQ(l->Last(), last);
    EXPECT_EQ(l->Count(), 4);
    EXPECT_TRUE(doc.Modified());
}

TEST_F(XmlModel, AddChildResolvesPrefixesThroughAncestors)
{
    IXMLNode* root = Load(QStringLiteral("<r xmlns:p='urn:p'><a/></r>"));
    IXMLNode* a = root->ChildNodes()->Get(0);
    // The prefix p is resolved through a's ancestors and gets root's namespace.
    IXMLNode* bound = a->AddChild("p:x");
    EXPECT_EQ(bound->NamespaceURI(), QStringLiteral("urn:p"));
    // An unbound prefix is kept as written with an empty namespace.
    IXMLNode* unbound = a->AddChild("q:y");
    EXPECT_EQ(unbound->NamespaceURI(), QString());
    EXPECT_EQ(unbound->Prefix(), QStringLiteral("q"));

    // With the third argument true the given prefix is replaced by a generated one, and the
    // declaration is placed on the parent a, not on the new node.
    IXMLNode* gen = a->AddChild("old:name", "urn:gen", true);
    EXPECT_EQ(gen->NodeName(), QStringLiteral("ns1:name"));
    EXPECT_EQ(gen->NamespaceURI(), QStringLiteral("urn:gen"));
    EXPECT_EQ(a->Attributes("xmlns:ns1").AsString(), QStringLiteral("urn:gen"));
    EXPECT_EQ(a->FindNamespaceURI("ns1"), QStringLiteral("urn:gen"));
    EXPECT_EQ(gen->FindNamespaceDecl("urn:gen"), a);
    EXPECT_EQ(gen->FindNamespaceDecl("urn:none"), nullptr);
}

TEST_F(XmlModel, PrefixDeclarationsResolveNearestFirst)
{
    IXMLNode* root = Load(QStringLiteral("<r xmlns:p='outer'><a/></r>"));
    // The loaded xmlns:p declaration appears once among the root's attributes.
    ASSERT_EQ(root->AttributeNodes()->Count(), 1); // no duplicate xmlns attribute
    IXMLNode* a = root->ChildNodes()->Get(0);
    EXPECT_EQ(a->FindNamespaceURI("p"), QStringLiteral("outer"));
    a->DeclareNamespace("p", "inner");
    // The second declaration of p on the same element is ignored: a keeps "inner", the nearest
    // declaration, over the root's "outer".
    a->DeclareNamespace("p", "second");
    EXPECT_EQ(a->FindNamespaceURI("p"), QStringLiteral("inner"));
    EXPECT_EQ(a->AttributeNodes()->Count(), 1);
}

TEST_F(XmlModel, ListDeleteRemoveInsertIndexOf)
{
    IXMLNode* root = Load(QStringLiteral("<r><a/><x:b xmlns:x='u'/><a/></r>"));
    IXMLNodeList* l = root->ChildNodes();
    // An index past the end gives -1.
    EXPECT_EQ(l->Delete(3), -1);
    EXPECT_EQ(l->IndexOf(l->Get(2)), 0); // by name, not identity
    // FindSibling counts from the given node: offset 1 from the first is the second; 5 is past the
    // end and gives null.
    EXPECT_EQ(l->FindSibling(l->Get(0), 1), l->Get(1));
    EXPECT_EQ(l->FindSibling(l->Get(0), 5), nullptr);
    // Delete by name matches the local name of x:b and returns the index it had.
    EXPECT_EQ(l->Delete("b"), 1);
    EXPECT_EQ(l->Count(), 2);

    TGIS_XMLDocument other;
    IXMLNode* foreign = other.AddChild("f");
    // A node of another list is not removed, and its own document keeps it.
    EXPECT_EQ(l->Remove(foreign), -1);
    EXPECT_EQ(other.ChildNodes()->Count(), 1);

    IXMLNode* free1 = doc.CreateElement("ins", "");
    l->Insert(l->Count(), free1); // Count itself is no place
    EXPECT_EQ(l->Count(), 2);
    l->Insert(1, free1);
    EXPECT_EQ(l->Get(1), free1);
    EXPECT_EQ(free1->ParentNode(), nullptr); // Insert leaves the parent as it is
    EXPECT_EQ(l->Remove(free1), 1);
    l->Clear();
    EXPECT_EQ(l->Count(), 0);
    EXPECT_EQ(l->First(), nullptr);
    // Update calls nest: two begins leave a count of 1 after one end, and a surplus end does not
    // take it below 0.
    l->BeginUpdate();
    l->BeginUpdate();
    l->EndUpdate();
    EXPECT_EQ(l->UpdateCount(), 1);
    l->EndUpdate();
    l->EndUpdate();
    EXPECT_EQ(l->UpdateCount(), 0);
}

TEST_F(XmlModel, SiblingsAreByPosition)
{
    IXMLNode* root = Load(QStringLiteral("<r a='1'><x/><x/><y/></r>"));
    IXMLNodeList* l = root->ChildNodes();
    // Siblings come from positions in the parent's list; the document node and attribute nodes
    // have none.
    EXPECT_EQ(l->Get(0)->PreviousSibling(), nullptr);
    EXPECT_EQ(l->Get(0)->NextSibling(), l->Get(1));
    EXPECT_EQ(l->Get(1)->NextSibling(), l->Get(2));
    EXPECT_EQ(l->Get(2)->PreviousSibling(), l->Get(1));
    EXPECT_EQ(l->Get(2)->NextSibling(), nullptr);
    EXPECT_EQ(doc.Node()->NextSibling(), nullptr);
    EXPECT_EQ(root->AttributeNodes()->Get(0)->NextSibling(), nullptr);
    EXPECT_EQ(root->AttributeNodes()->Get(0)->PreviousSibling(), nullptr);
}

TEST_F(XmlModel, ChildValuesAndFixedAnswers)
{
    IXMLNode* root = Load(QStringLiteral("<r><a>1</a><b>2</b></r>"));
    EXPECT_EQ(root->ChildValues("b").AsString(), QStringLiteral("2"));
    // An unassigned variant reads the first child's value, a missing name or index reads
    // unassigned.
    EXPECT_EQ(root->ChildValues(Variant()).AsString(), QStringLiteral("1"));
    EXPECT_TRUE(root->ChildValues("zz").IsUnassigned());
    EXPECT_TRUE(root->ChildValues(9).IsUnassigned());
    root->SetChildValues("a", 5);
    EXPECT_EQ(root->ChildValues(0).AsString(), QStringLiteral("5"));
    // CloneNode and Collection give null, and TransformNode leaves the output string as it was.
    EXPECT_EQ(root->CloneNode(true), nullptr);
    EXPECT_EQ(root->Collection(), nullptr);
    QString out = "keep";
    root->TransformNode(nullptr, out);
    EXPECT_EQ(out, QStringLiteral("keep"));
}

TEST_F(XmlModel, NodeNamesSplitAtTheFirstColon)
{
    // The split is at the first colon only: "a:b:c" gives prefix "a" and local "b:c", and ":x" an
    // empty prefix.
    const std::pair<const char*, std::pair<const char*, const char*>> cases[] = {
        {"a:b:c", {"a", "b:c"}}, {":x", {"", "x"}}, {"plain", {"", "plain"}}};
    for (const auto& [q, parts] : cases) {
        IXMLNode* n = doc.CreateElement(q, "");
        EXPECT_EQ(n->Prefix(), QString::fromLatin1(parts.first)) << q;
        EXPECT_EQ(n->LocalName(), QString::fromLatin1(parts.second)) << q;
        EXPECT_EQ(n->NodeName(), QString::fromLatin1(q));
    }
}

// Trees far deeper than the call stack could recurse: building, searching,
// writing and freeing them all work.
TEST(XmlModelDepth, DeepBuiltTreesNeedNoRecursion)
{
    // 200000 levels, each added by AddChild from the previous one.
    constexpr int depth = 200000;
    auto doc = std::make_unique<TGIS_XMLDocument>();
    IXMLNode* n = doc->AddChild("d");
    for (int i = 0; i < depth; ++i)
        n = n->AddChild("d");
    n->SetText("bottom");
    n->DeclareNamespace("p", "urn:deep");
    EXPECT_EQ(n->FindNamespaceURI("p"), QStringLiteral("urn:deep"));
    EXPECT_EQ(doc->ChildNodes()->FindNode("missing", "x"), nullptr);
    // No indent and compact output keep the written text small for so many levels.
    doc->SetNodeIndentStr(QString());
    doc->SetSaveCompact(true);
    const QString xml = doc->SaveToXML();
    EXPECT_TRUE(xml.contains(QStringLiteral("bottom")));
    core::TMemoryStream s;
    doc->SaveToStream(s);
    // Each level writes at least "<d>" and "</d>", seven characters, so the stream must exceed
    // 200000 x 7 = 1,400,000.
    EXPECT_GT(s.Size(), depth * 7);
    // Freeing the document frees the whole chain.
    doc.reset();
}

// Loaded nodes lie in their documents' pools, with their attributes as read
// or as nodes; a chain of them taken from several loads, far deeper than
// destructors could recurse, goes by each road a tree can go by, and the
// documents it came from may go first.
TEST(XmlModelDepth, DeepLoadedTreesGoWithoutRecursion)
{
    constexpr int kLoads = 20;
    // One below the SAX handler's MaxDepth; twenty such chains stacked give a tree about twenty
    // times that deep.
    constexpr int kDepth = TGIS_SAXContentHandler::MaxDepth - 1;
    const QString one = QStringLiteral("<d k=\"v\">").repeated(kDepth) + QStringLiteral("t") +
                        QStringLiteral("</d>").repeated(kDepth);
    enum class Road
    {
        Document,
        Reset,
        Clear,
        Delete,
        Replace
    };
    for (const Road road :
         {Road::Document, Road::Reset, Road::Clear, Road::Delete, Road::Replace}) {
        SCOPED_TRACE(int(road));
        auto doc = std::make_unique<TGIS_XMLDocument>();
        IXMLNode* bottom = doc->AddChild("top");
        std::vector<std::unique_ptr<TGIS_XMLDocument>> sources;
        // Each load's root is moved under the current bottom, then the walk descends kDepth - 1
        // levels to the new bottom.
        for (int i = 0; i < kLoads; ++i) {
            sources.push_back(std::make_unique<TGIS_XMLDocument>());
            sources.back()->LoadFromXML(one);
            IXMLNode* root = sources.back()->DocumentElement();
            bottom->ChildNodes()->Add(root);
            bottom = root;
            for (int d = 1; d < kDepth; ++d)
                bottom = bottom->ChildNodes()->Get(0);
            // Asking for the attribute nodes on odd loads turns their attributes into nodes, so
            // the chain mixes both kinds.
            if (i % 2 == 1) { // attributes as nodes, not as read
                ASSERT_EQ(bottom->AttributeNodes()->Count(), 1);
            }
        }
        // The text "t" sits only at the deepest level, so the walks reached the end of the chain.
        EXPECT_EQ(bottom->Text(), QStringLiteral("t"));
        if (road != Road::Document)
            sources.clear(); // their pools live on in the nodes moved out
        IXMLNodeList* kids = doc->ChildNodes();
        // Each road frees the chain from the top: destroying the document, Reset, Clear, Delete of
        // the only child, which returns 0, or replacing it with a new element.
        switch (road) {
        case Road::Document:
            doc.reset();
            break;
        case Road::Reset:
            doc->Reset();
            break;
        case Road::Clear:
            kids->Clear();
            break;
        case Road::Delete:
            EXPECT_EQ(kids->Delete(0), 0);
            break;
        case Road::Replace:
            kids->ReplaceNode(kids->Get(0), doc->CreateElement("other", ""));
            break;
        }
        if (doc) {
            // Only Replace leaves a child, the new element; every other road leaves the document
            // empty.
            EXPECT_EQ(doc->ChildNodes()->Count(), road == Road::Replace ? 1 : 0);
        }
    }
}

} // namespace
