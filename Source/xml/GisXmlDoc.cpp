/*
 * Holds an XML tree under a document node, and loads and saves it. Loading runs a content handler
 * that builds the tree; on success the document is marked active and unmodified. A failure once
 * parsing has started records the source file, so that SaveToFile refuses to overwrite it. Saving
 * walks the tree with callbacks that feed a SAX writer. Nodes that are created but not yet
 * inserted belong to the document's free-node map until taken, and teardown frees the tree before
 * dropping the pool.
 */
#include "GisXmlDocPrivate.h"
#include "GisXmlDocSave.h"
#include "core/CodePage.h"
#include "core/Paths.h"

#include <QFileInfo>

using namespace gis::detail;

namespace {

const QString kDocumentName = QStringLiteral("#document");

// For an existing file the canonical path resolves links and "..", and a path with no file falls
// back to the absolute path, so different spellings of one file compare equal in the save guard.
QString AbsolutePath(const QString& _path)
{
    const QFileInfo info(_path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

TGIS_XMLDocument::TGIS_XMLDocument()
    : FNode(new TGIS_XMLNode(this, nullptr, QString(), kDocumentName, kDocumentName, ntDocument,
                             QString()))
{
}

TGIS_XMLDocument::~TGIS_XMLDocument()
{
    // The nodes go before the pool is let go: the last of them frees it.
    FNode.reset();
    oFreeNodes.clear();
    DropPool();
}

// Each new pool is counted in iPools and becomes the current pool that DropPool releases.
T_xmlPool& TGIS_XMLDocument::NewPool()
{
    pPool = new T_xmlPool;
    ++iPools;
    return *pPool;
}

void TGIS_XMLDocument::DropPool()
{
    // The member is cleared before Drop runs, so a second DropPool does nothing.
    if (pPool)
        std::exchange(pPool, nullptr)->Drop();
}

// Walks the node, its children and its attributes without recursion, so deep trees do not exhaust
// the stack. Each node gets _doc as its document, and _doc's namespace-declaration count grows by
// every node's declarations. A null _doc detaches the tree without counting.
void TGIS_XMLDocument::AdoptTree(TGIS_XMLNode* _node, TGIS_XMLDocument* _doc)
{
    std::vector<TGIS_XMLNode*> work{_node};
    while (!work.empty()) {
        TGIS_XMLNode* n = work.back();
        work.pop_back();
        n->FDocument = _doc;
        if (_doc)
            if (const T_xmlPrefixMap* map = n->Declared())
                _doc->iNamespaceDecls += qint64(map->oList.size());
        for (auto& c : n->KidsView().oNodes)
            work.push_back(c.get());
        if (const TGIS_XMLNodeList* attrs = n->AttrList())
            for (auto& c : attrs->oNodes)
                work.push_back(c.get());
    }
}

// The document keeps ownership of a created node until it is inserted; the caller gets only a raw
// pointer.
TGIS_XMLNode* TGIS_XMLDocument::MakeFree(std::unique_ptr<TGIS_XMLNode> _node)
{
    TGIS_XMLNode* raw = _node.get();
    oFreeNodes.emplace(raw, std::move(_node));
    return raw;
}

// Hands ownership back for insertion; a node not in the map, such as one already inserted, gives
// null.
std::unique_ptr<TGIS_XMLNode> TGIS_XMLDocument::TakeFree(TGIS_XMLNode* _node)
{
    auto it = oFreeNodes.find(_node);
    if (it == oFreeNodes.end())
        return nullptr;
    NodePtr owned = std::move(it->second);
    oFreeNodes.erase(it);
    return owned;
}

// Turning the document on reloads from the file name first, then from the stored XML lines, and
// otherwise starts an empty tree; turning it off only clears the flag and keeps the tree.
void TGIS_XMLDocument::SetActive(bool _value)
{
    if (_value) {
        if (!FFileName.isEmpty()) {
            LoadFromFile(FFileName);
        } else if (FXML) {
            LoadText(FXML->Text());
            FFileName.clear();
        } else {
            Reset();
        }
    }
    FActive = _value;
}

IXMLNodeList* TGIS_XMLDocument::ChildNodes() const
{
    return &FNode->Kids();
}

// Returns the first element among the document node's children, passing over comments and
// instructions before it; null means there is no root yet.
IXMLNode* TGIS_XMLDocument::DocumentElement() const
{
    for (const auto& n : FNode->KidsView().oNodes)
        if (n->FType == ntElement)
            return n.get();
    return nullptr;
}

void TGIS_XMLDocument::SetDocumentElement(IXMLNode* _node)
{
    if (!_node)
        return;
    FNode->Kids().ReplaceNode(DocumentElement(), _node);
    FModified = true;
}

IXMLNode* TGIS_XMLDocument::Node() const
{
    return FNode.get();
}

// Naming a file does not load it; SetActive(true) or Refresh does.
void TGIS_XMLDocument::SetFileName(const QString& _value)
{
    FFileName = _value;
    FActive = false;
}

core::TStringList* TGIS_XMLDocument::XML()
{
    // While active, the lines are rebuilt from the current tree on each call; otherwise the list
    // given to SetXML is returned as it stands, or null.
    if (FActive) {
        auto list = std::make_unique<core::TStringList>();
        list->SetText(SaveToXML());
        FXML = std::move(list);
    }
    return FXML.get();
}

void TGIS_XMLDocument::SetXML(std::unique_ptr<core::TStringList> _value)
{
    FXML = std::move(_value);
    FActive = false;
}

IXMLNode* TGIS_XMLDocument::AddChild(const QString& _name)
{
    return AddChild(_name, QString());
}

IXMLNode* TGIS_XMLDocument::AddChild(const QString& _name, const QString& _uri)
{
    TGIS_XMLNode* n = FNode->AppendNode(_uri, _name, _name, ntElement, QString());
    FModified = true;
    return n;
}

IXMLNode* TGIS_XMLDocument::CreateElement(const QString& _name, const QString& _uri)
{
    // The name serves as both local and qualified name, and the node stays free until it is
    // inserted.
    return MakeFree(NodePtr(new TGIS_XMLNode(this, nullptr, _uri, _name, _name, ntElement, {})));
}

IXMLNode* TGIS_XMLDocument::CreateNode(const QString& _name, TNodeType _type, const QString& _data)
{
    // The arguments' meaning follows the type. For elements and attributes _data is the namespace
    // URI; for text, CDATA and comments _name is the content; an instruction takes _name as its
    // target and _data as its text. Other types give null.
    switch (_type) {
    case ntElement:
    case ntAttribute:
        return MakeFree(NodePtr(new TGIS_XMLNode(this, nullptr, _data, _name, _name, _type, {})));
    case ntText:
        return MakeFree(NodePtr(new TGIS_XMLNode(this, nullptr, {}, kText, kText, ntText, _name)));
    case ntCData:
        return MakeFree(
            NodePtr(new TGIS_XMLNode(this, nullptr, {}, kCDataName, kCDataName, ntCData, _name)));
    case ntProcessingInstr:
        return MakeFree(
            NodePtr(new TGIS_XMLNode(this, nullptr, {}, _name, _name, ntProcessingInstr, _data)));
    case ntComment:
        return MakeFree(NodePtr(
            new TGIS_XMLNode(this, nullptr, {}, kCommentName, kCommentName, ntComment, _name)));
    default:
        return nullptr;
    }
}

QString TGIS_XMLDocument::GeneratePrefix(IXMLNode* _node)
{
    // Prefixes run ns0, ns1 and on from a counter kept for the whole document, skipping any
    // already bound at _node: with iPrefixGen at 3 and ns3 bound, ns4 is returned and the counter
    // ends at 5.
    for (;;) {
        const QString candidate = QStringLiteral("ns") + QString::number(iPrefixGen++);
        if (_node && !_node->FindNamespaceURI(candidate).isEmpty())
            continue;
        return candidate;
    }
}

bool TGIS_XMLDocument::IsEmptyDoc() const
{
    const IXMLNode* root = DocumentElement();
    // True only for a root element with no children; a document with no root does not count as
    // empty.
    return root && !root->HasChildNodes();
}

void TGIS_XMLDocument::Reset()
{
    // The new document node is put in place before the old tree is freed, and the pool goes last,
    // the same order as in the destructor.
    NodePtr old =
        std::exchange(FNode, NodePtr(new TGIS_XMLNode(this, nullptr, QString(), kDocumentName,
                                                      kDocumentName, ntDocument, QString())));
    old.reset();
    DropPool();
    FActive = true;
    FModified = false;
}

void TGIS_XMLDocument::Load(const std::function<void(T_domContentHandler&)>& _run,
                            const QString& _path, bool _fromFile)
{
    // The declaration fields are saved so that a failed parse can put them back.
    const QString ver = FVersion, enc = FEncoding, sa = FStandalone;
    T_domContentHandler handler(this);
    try {
        _run(handler);
    } catch (...) {
        // A failure before parsing started leaves the document untouched. After that point the
        // tree may be partial, so the document stays active and, for a file, its path is recorded
        // for the save guard; the exception always propagates.
        if (handler.bStarted) {
            // The tree is gone or partial: the file it came from must not be
            // overwritten with it by a later save.
            if (_fromFile)
                sFailedLoad = AbsolutePath(_path);
            FVersion = ver;
            FEncoding = enc;
            FStandalone = sa;
            FActive = true;
        }
        throw;
    }
    // Success clears the save guard and keeps the file name only for loads from a file.
    FActive = true;
    FModified = false;
    FFileName = _fromFile ? _path : QString();
    sFailedLoad.clear();
}

void TGIS_XMLDocument::LoadFromFile(const QString& _path)
{
    Load([&](T_domContentHandler& _h) { _h.LoadFromFile(_path); }, _path, true);
}

void TGIS_XMLDocument::LoadFromStream(core::TStream& _strm, TXMLEncodingType)
{
    Load([&](T_domContentHandler& _h) { _h.LoadFromStream(_strm); }, QString(), false);
}

void TGIS_XMLDocument::LoadText(const QString& _text)
{
    // The byte-order mark makes the parser read the bytes as the UTF-8 they
    // are, whatever encoding the text's declaration names.
    QByteArray bytes = core::BomOf(core::CpUtf8);
    bytes.append(_text.toUtf8());
    core::TMemoryStream stream(std::move(bytes));
    LoadFromStream(stream);
}

void TGIS_XMLDocument::LoadFromXML(const QString& _xml)
{
    LoadText(_xml);
}

void TGIS_XMLDocument::Refresh()
{
    if (!FFileName.isEmpty())
        LoadFromFile(FFileName);
}

void TGIS_XMLDocument::SaveToFile(const QString& _path)
{
    // Saving onto the file whose load failed is refused, comparing resolved paths, so
    // "dir/../a.xml" matches "a.xml" in that same folder.
    if (!sFailedLoad.isEmpty() && AbsolutePath(_path) == sFailedLoad)
        throw EGIS_Exception(
            QStringLiteral("Cannot save \"%s\": its XML could not be loaded, and saving the "
                           "document now would replace it."),
            _path, 0);
    core::AtomicWriteFile(_path, [&](core::TStream& _s) { SaveToStream(_s); });
}

void TGIS_XMLDocument::SaveToStream(core::TStream& _strm)
{
    TGIS_SAXWriter writer(_strm);
    writer.SetSaveCompact(FCompact);
    writer.SetIndentString(FIndentStr);
    // The writer checks and writes: names once each through the road kept
    // for a document's own tree, values as the document holds them.
    struct StreamForm
    {
        using Slot = std::unique_ptr<TGIS_XMLNode>;
        TGIS_SAXWriter& writer;
        const TGIS_XMLDocument& doc;
        std::vector<TGIS_SAXWriter::DirectAttr> attrs;
        QString text; // room for the values, node after node

        // Names are shared between nodes and never change: one kept form each.
        const TGIS_SAXWriter::KeptName* Kept(const T_xmlNames* _names, const char* _what)
        {
            return writer.KeepName(_names, _names->QName, _what);
        }
        void Document(const TGIS_XMLNode*)
        {
            writer._XMLDecl(doc.FVersion, SavedEncoding(doc.FEncoding), doc.FStandalone);
        }
        bool StartTag(const TGIS_XMLNode* _n, int, int)
        {
            const TGIS_SAXWriter::KeptName* name = Kept(_n->oNames, "element");
            attrs.clear();
            // Attributes come either as a packed block or as a node list; both are gathered into
            // the reused attrs array and written with the start tag in one call.
            if (_n->bPacked) {
                const T_xmlPackedAttrs* block = _n->uAttrs.pPacked;
                for (const T_xmlPackedAttr* a = block->Items(); a != block->Items() + block->iCount;
                     ++a)
                    attrs.push_back({Kept(a->oNames, "attribute"), a->oValue.Chars()});
            } else if (const TGIS_XMLNodeList* list = _n->uAttrs.pList) {
                for (const Slot& a : list->oNodes)
                    attrs.push_back({Kept(a->oNames, "attribute"), a->FValue.Chars()});
            }
            writer.DirectStart(name, attrs.data(), qsizetype(attrs.size()));
            // An element with any direct text child is marked as inline content.
            if (const TGIS_XMLNodeList* kids = _n->pNodes.get())
                if (std::any_of(kids->oNodes.begin(), kids->oNodes.end(),
                                [](const Slot& _k) { return _k->FType == ntText; }))
                    writer.SetInlineContent();
            return true; // an element without children is closed as "<a/>"
        }
        void EndTag(const TGIS_XMLNode*, int, int) { writer.DirectEnd(); }
        void Text(const TGIS_XMLNode* _n, bool _top)
        {
            // Text inside an element is written as it is held; text directly under the document
            // goes through Characters.
            if (!_top) {
                writer.DirectText(_n->FValue.Chars());
                return;
            }
            _n->ValueTo(text);
            writer.Characters(text); // refused unless blank
        }
        void CData(const TGIS_XMLNode* _n, int, bool)
        {
            _n->ValueTo(text);
            writer._CDATA(text);
        }
        void Instruction(const TGIS_XMLNode* _n, int)
        {
            _n->ValueTo(text);
            writer.ProcessingInstruction(_n->QN(), text);
        }
        void Comment(const TGIS_XMLNode* _n, int)
        {
            _n->ValueTo(text);
            writer._Comment(text);
        }
        void DocType(const TGIS_XMLNode* _n, int, bool)
        {
            _n->ValueTo(text);
            writer._DocType(text);
        }
    } form{writer, *this, {}, {}};
    // The walk starts at the document node at depth 0; EndDocument and Flush complete the output
    // before its length is measured.
    TGIS_XMLNode::SaveWalk(FNode.get(), 0, form);
    writer.EndDocument();
    writer.Flush();
    // Cut what an earlier, longer content left behind.
    if (_strm.Size() > writer.BytesWritten())
        _strm.SetSize(writer.BytesWritten());
}

void TGIS_XMLDocument::SaveToXML(QString& _xml) const
{
    // Serialises from the document node at depth 0 into a string, leaving the document unchanged.
    _xml = FNode->SerializeXML(0);
}

std::unique_ptr<IXMLDocument> NewXMLDocument()
{
    return std::make_unique<TGIS_XMLDocument>();
}

// A parse failure propagates from LoadFromFile, and the new document is freed as the exception
// leaves; LoadXMLData behaves the same way for text.
std::unique_ptr<IXMLDocument> LoadXMLDocument(const QString& _path)
{
    auto doc = std::make_unique<TGIS_XMLDocument>();
    doc->LoadFromFile(_path);
    return doc;
}

std::unique_ptr<IXMLDocument> LoadXMLData(const QString& _xml)
{
    auto doc = std::make_unique<TGIS_XMLDocument>();
    doc->LoadFromXML(_xml);
    return doc;
}
