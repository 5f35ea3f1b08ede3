// The children or the attributes of a node.

#include "GisXmlDocPrivate.h"

#include <algorithm>

using namespace gis::detail;

// An empty key means index 0. A key that AsInteger cannot convert throws core::Exception, which
// becomes false with _index left at the 0 set first.
bool gis::detail::KeyIndex(const core::Variant& _iname, int& _index)
{
    _index = 0;
    if (_iname.IsEmpty())
        return true;
    try {
        _index = _iname.AsInteger();
    } catch (const core::Exception&) {
        return false;
    }
    return true;
}

void TGIS_XMLNodeList::Clear()
{
    oNodes.clear();
}

// A string key finds the first member of that name; if there is none, an element named by the key
// is appended to the owner in the owner's URI, so reading a missing name creates it. Other keys go
// by index, and an index out of range gives null.
IXMLNode* TGIS_XMLNodeList::fget_Node(const core::Variant& _iname)
{
    if (_iname.IsString()) {
        const QString name = _iname.AsString();
        if (IXMLNode* found = FindNode(name))
            return found;
        if (!oOwner)
            return nullptr;
        return oOwner->AppendNode(oOwner->URI(), name, name, ntElement, QString());
    }
    int index = 0;
    if (!KeyIndex(_iname, index))
        return nullptr;
    return Get(index);
}

// Detaches _node from wherever it is held and hands over its ownership. It returns null and leaves
// the node where it is for another IXMLNode class, for this list's owner or any ancestor of it,
// and for a node held by neither a list nor its document.
std::unique_ptr<TGIS_XMLNode> TGIS_XMLNodeList::Take(IXMLNode* _node, bool& _wasFree)
{
    _wasFree = false;
    auto* n = dynamic_cast<TGIS_XMLNode*>(_node);
    if (!n)
        return nullptr;
    // A node cannot go below itself.
    for (TGIS_XMLNode* a = oOwner; a; a = a->oOwnerList ? a->oOwnerList->oOwner : nullptr)
        if (a == n)
            return nullptr;
    if (n->oOwnerList) {
        TGIS_XMLNodeList* from = n->oOwnerList;
        return from->Extract(from->IndexOfNode(n));
    }
    // A node in no list is held by its document as a free node; _wasFree is set only when the
    // document gives it up.
    if (n->FDocument) {
        NodePtr owned = n->FDocument->TakeFree(n);
        if (owned)
            _wasFree = true;
        return owned;
    }
    return nullptr;
}

// The move empties the slot before erase, so erasing frees nothing, and FParent is kept. Later
// members move down one, and their hints stay stale until IndexOfNode corrects them.
std::unique_ptr<TGIS_XMLNode> TGIS_XMLNodeList::Extract(int _index)
{
    if (_index < 0 || _index >= Count())
        return nullptr;
    NodePtr n = std::move(oNodes[size_t(_index)]);
    oNodes.erase(size_t(_index));
    n->oOwnerList = nullptr;
    n->iIndexHint = -1;
    return n;
}

void TGIS_XMLNodeList::AppendOwned(std::unique_ptr<TGIS_XMLNode> _node)
{
    _node->oOwnerList = this;
    _node->iIndexHint = Count();
    oNodes.push_back(std::move(_node));
}

int TGIS_XMLNodeList::Add(IXMLNode* _node)
{
    bool wasFree = false;
    NodePtr n = Take(_node, wasFree);
    if (!n)
        return -1;
    if (oOwner && n->FDocument != oOwner->FDocument)
        TGIS_XMLDocument::AdoptTree(n.get(), oOwner->FDocument);
    // Set even for a free node (null for an ownerless list), unlike Insert and ReplaceNode.
    n->FParent = oOwner;
    TGIS_XMLNode* raw = n.get();
    AppendOwned(std::move(n));
    raw->SetModified();
    return Count() - 1;
}

int TGIS_XMLNodeList::Delete(int _index)
{
    // The extracted node goes out of scope at once, taking its subtree with it.
    if (!Extract(_index))
        return -1;
    return _index;
}

int TGIS_XMLNodeList::Delete(const QString& _name)
{
    const int i = IndexOf(_name);
    return i < 0 ? -1 : Delete(i);
}

int TGIS_XMLNodeList::Delete(const QString& _name, const QString& _uri)
{
    const int i = IndexOf(_name, _uri);
    return i < 0 ? -1 : Delete(i);
}

void TGIS_XMLNodeList::EndUpdate()
{
    if (FUpdateCount > 0)
        --FUpdateCount;
}

IXMLNode* TGIS_XMLNodeList::First() const
{
    return oNodes.empty() ? nullptr : oNodes.front().get();
}

IXMLNode* TGIS_XMLNodeList::Last() const
{
    return oNodes.empty() ? nullptr : oNodes.back().get();
}

IXMLNode* TGIS_XMLNodeList::FindNode(const QString& _name) const
{
    for (const auto& n : oNodes)
        if (n->MatchesName(_name))
            return n.get();
    return nullptr;
}

IXMLNode* TGIS_XMLNodeList::FindNode(const QString& _name, const QString& _uri) const
{
    auto direct = [&](const TGIS_XMLNodeList* _list) -> TGIS_XMLNode* {
        for (const auto& n : _list->oNodes)
            if (n->MatchesNameURI(_name, _uri))
                return n.get();
        return nullptr;
    };
    if (TGIS_XMLNode* found = direct(this))
        return found;
    // Depth-first over the members, each list tested whole before descending;
    // an explicit stack keeps deep trees off the call stack.
    struct Frame
    {
        const TGIS_XMLNodeList* list;
        int next;
    };
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        const size_t top = stack.size() - 1;
        if (stack[top].next >= stack[top].list->Count()) {
            stack.pop_back();
            continue;
        }
        // The index is in range by the check above. A childless member lends the shared empty
        // list, so the search allocates nothing.
        const TGIS_XMLNode* member = stack[top].list->At(stack[top].next++);
        const TGIS_XMLNodeList* children = &member->KidsView();
        if (TGIS_XMLNode* found = direct(children))
            return found;
        // A pushed list is searched through before the next member of this one.
        if (children->Count() > 0)
            stack.push_back(Frame{children, 0});
    }
    return nullptr;
}

IXMLNode* TGIS_XMLNodeList::FindNode(const QUuid&) const
{
    return nullptr;
}

// The position is that of the first member whose local name matches the node's. Get turns an i +
// _delta outside the list into null.
IXMLNode* TGIS_XMLNodeList::FindSibling(IXMLNode* _node, int _delta) const
{
    const int i = IndexOf(_node);
    if (i < 0)
        return nullptr;
    return Get(i + _delta);
}

IXMLNode* TGIS_XMLNodeList::Get(int _index) const
{
    if (_index < 0 || _index >= Count())
        return nullptr;
    return oNodes[size_t(_index)].get();
}

// Matches by local name, not identity: members of the same name give the first one's index.
int TGIS_XMLNodeList::IndexOf(IXMLNode* _node) const
{
    if (!_node)
        return -1;
    return IndexOf(_node->LocalName());
}

int TGIS_XMLNodeList::IndexOf(const QString& _name) const
{
    for (size_t i = 0; i < oNodes.size(); ++i)
        if (oNodes[i]->MatchesName(_name))
            return int(i);
    return -1;
}

int TGIS_XMLNodeList::IndexOf(const QString& _name, const QString& _uri) const
{
    for (size_t i = 0; i < oNodes.size(); ++i)
        if (oNodes[i]->MatchesNameURI(_name, _uri))
            return int(i);
    return -1;
}

// Matches by identity. A hint that still names the node answers at once; otherwise a scan finds
// the node and stores the hint. After Extract(0) from [A,B,C], B's hint 1 names C, so the scan
// finds B at 0.
int TGIS_XMLNodeList::IndexOfNode(const TGIS_XMLNode* _node) const
{
    if (!_node)
        return -1;
    const int hint = _node->iIndexHint;
    if (hint >= 0 && hint < Count() && oNodes[size_t(hint)].get() == _node)
        return hint;
    for (size_t i = 0; i < oNodes.size(); ++i)
        if (oNodes[i].get() == _node) {
            _node->iIndexHint = int(i);
            return int(i);
        }
    return -1;
}

// The node goes before an existing member. The target is kept by pointer because taking the node
// from this list may shift it: Insert(2, A) on [A,B,C] leaves [B,C], finds C at 1 and gives
// [B,A,C].
void TGIS_XMLNodeList::Insert(int _index, IXMLNode* _node)
{
    if (_index < 0 || _index >= Count())
        return;
    auto* target = oNodes[size_t(_index)].get();
    bool wasFree = false;
    NodePtr n = Take(_node, wasFree);
    if (!n)
        return;
    if (oOwner && n->FDocument != oOwner->FDocument)
        TGIS_XMLDocument::AdoptTree(n.get(), oOwner->FDocument);
    // A free node keeps its parent as it is; a node moved from another place
    // must not keep pointing at its old parent.
    if (!wasFree)
        n->FParent = oOwner;
    int at = IndexOfNode(target);
    // The target was the node itself: Insert(0, A) on [A,B,C] puts A back at min(0, 2) = 0.
    if (at < 0)
        at = std::min(_index, Count());
    n->oOwnerList = this;
    n->iIndexHint = at;
    oNodes.insert(size_t(at), std::move(n));
}

int TGIS_XMLNodeList::Remove(IXMLNode* _node)
{
    const int i = IndexOfNode(dynamic_cast<TGIS_XMLNode*>(_node));
    return i < 0 ? -1 : Delete(i);
}

IXMLNode* TGIS_XMLNodeList::ReplaceNode(IXMLNode* _onode, IXMLNode* _nnode)
{
    if (!_nnode)
        return nullptr;
    auto* onode = dynamic_cast<TGIS_XMLNode*>(_onode);
    if (_onode == _nnode && IndexOfNode(onode) >= 0)
        return _nnode;
    bool wasFree = false;
    NodePtr n = Take(_nnode, wasFree);
    if (!n)
        return nullptr;
    if (oOwner && n->FDocument != oOwner->FDocument)
        TGIS_XMLDocument::AdoptTree(n.get(), oOwner->FDocument);
    if (!wasFree)
        n->FParent = oOwner;
    TGIS_XMLNode* raw = n.get();
    // The new node is out of its old place already, so removing the old node
    // (even its ancestor) cannot take it along.
    const int at = IndexOfNode(onode);
    // The old node is moved out before the slot is refilled, and it is freed with its subtree when
    // the block ends. If the old node is not in this list, the new one is appended.
    if (at >= 0) {
        NodePtr old = std::move(oNodes[size_t(at)]);
        n->oOwnerList = this;
        n->iIndexHint = at;
        oNodes[size_t(at)] = std::move(n);
        old->oOwnerList = nullptr;
    } else {
        AppendOwned(std::move(n));
    }
    return raw;
}
