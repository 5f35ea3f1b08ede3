#include "GisXmlDocPrivate.h"
#include "core/CodePage.h"
#include "core/Paths.h"

#include <QFileInfo>

using namespace gis::detail;

namespace {

const QString kDocumentName = QStringLiteral("#document");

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
    std::vector<NodePtr> all;
    all.push_back(std::move(FNode));
    for (auto& [raw, owned] : oFreeNodes)
        all.push_back(std::move(owned));
    oFreeNodes.clear();
    DestroyNodes(std::move(all));
    DropPool();
}

T_xmlPool& TGIS_XMLDocument::NewPool()
{
    pPool = new T_xmlPool;
    ++iPools;
    return *pPool;
}

void TGIS_XMLDocument::DropPool()
{
    if (pPool)
        std::exchange(pPool, nullptr)->Drop();
}

void TGIS_XMLDocument::DestroyNodes(std::vector<std::unique_ptr<TGIS_XMLNode>>&& _nodes)
{
    // The tree is read where it stands, one frame per node whose lists still
    // hold nodes; leaves go on sight. A node, its lists and their slots are
    // freed as they are, never emptied first, and each part a node owns is
    // looked at only where the node has one. Pooled objects are counted off
    // their pool once per run of them: a pool outlives what it still holds,
    // so nothing counted late is read after its pool could go.
    class T_teardown
    {
    public:
        // Room for the frames of most trees taken first: a teardown that
        // cannot get room for more later ends the process (noexcept) rather
        // than leave nodes freed and still owned.
        T_teardown() { oStack.reserve(32); }
        T_teardown(const T_teardown&) = delete;
        T_teardown& operator=(const T_teardown&) = delete;
        ~T_teardown() { Flush(); }

        /// Frees the nodes of the slots with their subtrees; the slots are
        /// left dangling.
        void Nodes(NodePtr* _begin, NodePtr* _end) noexcept
        {
            oStack.push_back(T_frame{nullptr, _begin, _end, nullptr});
            // One place frees every node, so that the work inlines here.
            for (;;) {
                T_frame& f = oStack.back();
                TGIS_XMLNode* dead = nullptr;
                if (f.at != f.end) {
                    dead = (f.at++)->get();
                    if (!dead)
                        continue;
                    if (!IsLeaf(dead)) {
                        Open(dead); // f may move with the stack: not used after
                        continue;
                    }
                } else if (f.attrs) {
                    f.at = f.attrs->oNodes.begin();
                    f.end = f.attrs->oNodes.end();
                    f.attrs = nullptr;
                    continue;
                } else {
                    dead = f.node;
                    oStack.pop_back();
                    if (!dead)
                        return;
                }
                Free(dead);
            }
        }

    private:
        struct T_frame
        {
            TGIS_XMLNode* node;
            NodePtr* at; // the next slot of the list read now
            NodePtr* end;
            TGIS_XMLNodeList* attrs; // the attribute list, still to be read
        };

        static bool HasNodes(const TGIS_XMLNodeList* _list)
        {
            return _list && !_list->oNodes.empty();
        }
        static bool IsLeaf(const TGIS_XMLNode* _node)
        {
            return !HasNodes(_node->pNodes.get()) && !HasNodes(_node->AttrList());
        }
        void Open(TGIS_XMLNode* _node)
        {
            TGIS_XMLNodeList* attrs = _node->AttrList();
            T_frame f{_node, nullptr, nullptr, HasNodes(attrs) ? attrs : nullptr};
            if (TGIS_XMLNodeList* kids = _node->pNodes.get()) {
                f.at = kids->oNodes.begin();
                f.end = kids->oNodes.end();
            }
            oStack.push_back(f);
        }
        /// What the node's destructor and its delete would do, its lists'
        /// nodes being gone already.
        void Free(TGIS_XMLNode* _node)
        {
            const bool pooled = _node->bPooled;
            if (!pooled && !_node->oNames->ref.deref())
                delete _node->oNames;
            _node->FValue.~T_xmlValue();
            if (_node->bPacked)
                FreePacked(_node->uAttrs.pPacked);
            else if (_node->uAttrs.pList)
                FreeList(_node->uAttrs.pList);
            if (_node->pNodes)
                FreeList(_node->pNodes.get());
            if (_node->bDeclares) {
                T_prefixMaps& m = PrefixMaps();
                std::lock_guard guard(m.lock);
                m.maps.erase(_node);
            }
            if (pooled)
                Count(_node);
            else
                ::operator delete(_node);
        }
        static void FreePacked(T_xmlPackedAttrs* _block)
        {
            T_xmlPackedAttr* items = _block->Items();
            for (quint32 i = 0; i < _block->iCount; ++i)
                items[i].~T_xmlPackedAttr();
            if (_block->bHeap)
                ::operator delete(_block);
        }
        void FreeList(TGIS_XMLNodeList* _list)
        {
            _list->oNodes.Abandon();
            if (_list->bPooled)
                Count(_list);
            else
                ::operator delete(_list);
        }
        void Count(const void* _obj)
        {
            T_xmlPool* pool = T_xmlPool::Of(_obj);
            if (pool != pPool) {
                Flush();
                pPool = pool;
            }
            ++iCount;
        }
        void Flush()
        {
            if (iCount > 0)
                pPool->ReleaseMany(std::exchange(iCount, 0));
        }

        std::vector<T_frame> oStack;
        T_xmlPool* pPool = nullptr;
        std::size_t iCount = 0; // objects of pPool freed and not yet counted off
    };

    T_teardown teardown;
    teardown.Nodes(_nodes.data(), _nodes.data() + _nodes.size());
    for (NodePtr& n : _nodes)
        static_cast<void>(n.release());
}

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

TGIS_XMLNode* TGIS_XMLDocument::MakeFree(std::unique_ptr<TGIS_XMLNode> _node)
{
    TGIS_XMLNode* raw = _node.get();
    oFreeNodes.emplace(raw, std::move(_node));
    return raw;
}

std::unique_ptr<TGIS_XMLNode> TGIS_XMLDocument::TakeFree(TGIS_XMLNode* _node)
{
    auto it = oFreeNodes.find(_node);
    if (it == oFreeNodes.end())
        return nullptr;
    NodePtr owned = std::move(it->second);
    oFreeNodes.erase(it);
    return owned;
}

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

void TGIS_XMLDocument::SetFileName(const QString& _value)
{
    FFileName = _value;
    FActive = false;
}

core::TStringList* TGIS_XMLDocument::XML()
{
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
    return MakeFree(NodePtr(new TGIS_XMLNode(this, nullptr, _uri, _name, _name, ntElement, {})));
}

IXMLNode* TGIS_XMLDocument::CreateNode(const QString& _name, TNodeType _type, const QString& _data)
{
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
    return root && !root->HasChildNodes();
}

void TGIS_XMLDocument::Reset()
{
    std::vector<NodePtr> old;
    old.push_back(std::move(FNode));
    FNode.reset(new TGIS_XMLNode(this, nullptr, QString(), kDocumentName, kDocumentName, ntDocument,
                                 QString()));
    DestroyNodes(std::move(old));
    DropPool();
    FActive = true;
    FModified = false;
}

void TGIS_XMLDocument::Load(const std::function<void(T_domContentHandler&)>& _run,
                            const QString& _path, bool _fromFile)
{
    const QString ver = FVersion, enc = FEncoding, sa = FStandalone;
    T_domContentHandler handler(this);
    try {
        _run(handler);
    } catch (...) {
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
    std::vector<TGIS_SAXWriter::Attribute> attrs;
    // Values are decoded into these, whose room serves node after node.
    std::vector<QString> values;
    QString text;

    struct Frame
    {
        const TGIS_XMLNode* node;
        int next;
    };
    std::vector<Frame> stack;
    // Writes a node's opening part; true when its children follow.
    auto open = [&](const TGIS_XMLNode* _n) -> bool {
        switch (_n->FType) {
        case ntElement:
            attrs.clear();
            if (const int n = _n->AttrCount(); n > 0) {
                if (values.size() < size_t(n))
                    values.resize(size_t(n));
                for (int i = 0; i < n; ++i) {
                    _n->AttrValue(i).CopyTo(values[size_t(i)]);
                    attrs.push_back(
                        TGIS_SAXWriter::Attribute{&_n->AttrNames(i).QName, &values[size_t(i)]});
                }
            }
            writer.StartElement(_n->QN(), attrs.data(), qsizetype(attrs.size()));
            if (_n->HoldsText())
                writer.SetInlineContent();
            return true;
        case ntText:
            _n->ValueTo(text);
            writer._Content(text);
            return false;
        case ntCData:
            _n->ValueTo(text);
            writer._CDATA(text);
            return false;
        case ntProcessingInstr:
            _n->ValueTo(text);
            writer.ProcessingInstruction(_n->QN(), text);
            return false;
        case ntComment:
            _n->ValueTo(text);
            writer._Comment(text);
            return false;
        case ntDocument:
            writer._XMLDecl(FVersion, SavedEncoding(FEncoding), FStandalone);
            return true;
        case ntDocType:
            _n->ValueTo(text);
            writer._DocType(text);
            return false;
        default:
            return false;
        }
    };
    if (open(FNode.get()))
        stack.push_back(Frame{FNode.get(), 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next < f.node->KidCount()) {
            const TGIS_XMLNode* child = f.node->KidsView().At(f.next++);
            if (open(child))
                stack.push_back(Frame{child, 0});
            continue;
        }
        const TGIS_XMLNode* n = f.node;
        stack.pop_back();
        if (n->FType == ntElement)
            writer.EndElement(n->URI(), n->LN(), n->QN());
    }
    writer.EndDocument();
    writer.Flush();
    // Cut what an earlier, longer content left behind.
    if (_strm.Size() > writer.BytesWritten())
        _strm.SetSize(writer.BytesWritten());
}

void TGIS_XMLDocument::SaveToXML(QString& _xml) const
{
    _xml = FNode->SerializeXML(0);
}

std::unique_ptr<IXMLDocument> NewXMLDocument()
{
    return std::make_unique<TGIS_XMLDocument>();
}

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
