// The values of nodes, and the attributes of loaded elements as they were read.

#include "GisXmlDocPrivate.h"

#include <cstring>
#include <limits>
#include <new>

using namespace gis::detail;

namespace {

// A record: a head word (length << 1, bit 0 set for UTF-16), then the units.
constexpr quint32 kWide = 1;

// A shared record for every empty value, with head word 0 (length 0, narrow). Its alignment keeps
// bit 0 of its address clear, so the pointer carries no ownership bit and is never freed.
alignas(8) const quint32 kEmptyRecord = 0;

} // namespace

// Bit 0 of iBits is the ownership flag, so it is masked off to recover the record's address.
void T_xmlValue::FreeOwned()
{
    ::operator delete(reinterpret_cast<void*>(iBits & ~quintptr(1)));
}

// The head holds the length shifted left by one, with bit 0 marking UTF-16. For example, "abc"
// stored narrow has head 6, and a two-unit wide text has head 5. Narrow units take one byte each,
// wide ones two.
void T_xmlValue::Fill(void* _rec, QStringView _s, bool _wide, bool _owned)
{
    const qsizetype n = _s.size();
    auto* head = static_cast<quint32*>(_rec);
    *head = quint32(n) << 1 | (_wide ? kWide : 0);
    const char16_t* src = _s.utf16();
    if (_wide) {
        std::memcpy(head + 1, src, std::size_t(n) * 2);
    } else {
        Narrow(reinterpret_cast<uchar*>(head + 1), src, n);
    }
    iBits = reinterpret_cast<quintptr>(_rec) | (_owned ? 1 : 0);
}

// Null and empty stay distinct. A null text stores no record, while an empty one points at
// kEmptyRecord, which Get returns as an empty QString rather than a null one.
void T_xmlValue::Set(const QString& _s)
{
    Free();
    if (_s.isNull())
        return;
    if (_s.isEmpty()) {
        iBits = reinterpret_cast<quintptr>(&kEmptyRecord);
        return;
    }
    // The length must fit the head word's upper 31 bits.
    if (quint64(_s.size()) > (std::numeric_limits<quint32>::max() >> 1))
        throw std::bad_alloc();
    // UTF-16 storage is used only when some unit does not fit latin-1.
    const bool wide = NeedsWide(reinterpret_cast<const char16_t*>(_s.utf16()), _s.size());
    // A heap record is owned by this value, so bit 0 is set.
    Fill(::operator new(RecordSize(_s.size(), wide)), _s, wide, true);
}

void T_xmlValue::SetIn(const QString& _s, T_xmlPool& _pool)
{
    // Null and empty values take no room, so only short texts go to the pool.
    if (_s.isEmpty() || _s.size() > kPooledMax) {
        Set(_s);
        return;
    }
    Free();
    FillIn(_s, _pool);
}

void T_xmlValue::SetViewIn(QStringView _s, T_xmlPool& _pool)
{
    if (_s.isEmpty() || _s.size() > kPooledMax) {
        // An empty view is replaced by an explicit empty literal so that Set stores the empty
        // record rather than treating it as null.
        Set(_s.isEmpty() ? QStringLiteral("") : _s.toString());
        return;
    }
    Free();
    FillIn(_s, _pool);
}

void T_xmlValue::FillIn(QStringView _s, T_xmlPool& _pool)
{
    FillNewIn(_s, _pool);
}

void T_xmlValue::FillWideIn(QStringView _s, T_xmlPool& _pool)
{
    // A pool record is stored with the ownership bit clear. The pool, not this value, holds its
    // memory.
    Fill(_pool.AllocateRaw(RecordSize(_s.size(), true)), _s, true, false);
}

QString T_xmlValue::Get() const
{
    // Zero iBits means null, length 0 means empty; otherwise the units are copied out as UTF-16 or
    // widened from latin-1.
    if (!iBits)
        return QString();
    const auto* head = reinterpret_cast<const quint32*>(iBits & ~quintptr(1));
    const qsizetype n = qsizetype(*head >> 1);
    if (n == 0)
        return QString(QStringLiteral(""));
    if (*head & kWide)
        return QString(reinterpret_cast<const QChar*>(head + 1), n);
    return QString::fromLatin1(reinterpret_cast<const char*>(head + 1), n);
}

gis::detail::T_xmlChars T_xmlValue::Chars() const
{
    // The result points into the record itself; nothing is copied. A null value gives null data of
    // size 0.
    if (!iBits)
        return {};
    const auto* head = reinterpret_cast<const quint32*>(iBits & ~quintptr(1));
    return {head + 1, qsizetype(*head >> 1), (*head & kWide) != 0};
}

void T_xmlValue::CopyTo(QString& _dst) const
{
    // _dst's existing room is reused where it suffices.
    if (!iBits) {
        _dst = QString();
        return;
    }
    const auto* head = reinterpret_cast<const quint32*>(iBits & ~quintptr(1));
    const qsizetype n = qsizetype(*head >> 1);
    if (*head & kWide) {
        gis::detail::SetText(_dst, QStringView(reinterpret_cast<const char16_t*>(head + 1), n));
        return;
    }
    // A null _dst is made empty first, so any stored value copies as non-null, as Get returns it.
    if (_dst.isNull())
        _dst = QString(QStringLiteral(""));
    _dst.resize(n); // keeps the room it has when it holds it alone
    // Each latin-1 byte becomes one UTF-16 unit in the room resize made.
    Widen(reinterpret_cast<char16_t*>(_dst.data()), reinterpret_cast<const uchar*>(head + 1), n);
}

// ---- attributes as read -----------------------------------------------------

void TGIS_XMLNode::DropPackedBlock()
{
    // Each packed attribute is destroyed in place. The block's memory is released only when it
    // came from the heap; otherwise the pool holds it. The node is then left in list mode with no
    // list.
    T_xmlPackedAttrs* block = uAttrs.pPacked;
    T_xmlPackedAttr* items = block->Items();
    for (quint32 i = 0; i < block->iCount; ++i)
        items[i].~T_xmlPackedAttr();
    if (block->bHeap)
        ::operator delete(block);
    uAttrs.pPacked = nullptr;
    bPacked = false;
}

int TGIS_XMLNode::AttrCount() const
{
    // Attributes live either in the packed block as read or in a node list. A missing list counts
    // as none.
    if (bPacked)
        return int(uAttrs.pPacked->iCount);
    return uAttrs.pList ? uAttrs.pList->Count() : 0;
}

const T_xmlNames& TGIS_XMLNode::AttrNames(int _i) const
{
    // The index is not checked; callers keep 0 <= _i < AttrCount().
    if (bPacked)
        return *uAttrs.pPacked->Items()[_i].oNames;
    return *uAttrs.pList->At(_i)->oNames;
}

const T_xmlValue& TGIS_XMLNode::AttrValue(int _i) const
{
    if (bPacked)
        return uAttrs.pPacked->Items()[_i].oValue;
    return uAttrs.pList->At(_i)->FValue;
}

int TGIS_XMLNode::FindAttr(const QString& _name) const
{
    const int n = AttrCount();
    for (int i = 0; i < n; ++i) {
        const T_xmlNames& a = AttrNames(i);
        // Either the qualified or the local name matches, and the first match wins. "xlink:href"
        // is found by "href" as well as by "xlink:href".
        if (a.QName == _name || a.LName == _name)
            return i;
    }
    return -1;
}

int TGIS_XMLNode::FindAttrNS(const QString& _name, const QString& _uri) const
{
    const int n = AttrCount();
    for (int i = 0; i < n; ++i) {
        const T_xmlNames& a = AttrNames(i);
        // Both the local name and the URI must match exactly; the prefix plays no part.
        if (a.LName == _name && a.URI == _uri)
            return i;
    }
    return -1;
}

TGIS_XMLNodeList& TGIS_XMLNode::Attrs() const
{
    // In list mode, an empty list is made on first request.
    if (!bPacked) {
        if (!uAttrs.pList)
            uAttrs.pList = NewList();
        return *uAttrs.pList;
    }
    // Asked for as nodes: the attributes as read become nodes for good.
    TGIS_XMLNodeList* list = NewList();
    auto* self = const_cast<TGIS_XMLNode*>(this);
    try {
        const T_xmlPackedAttrs* block = uAttrs.pPacked;
        list->oNodes.reserve(block->iCount);
        for (quint32 i = 0; i < block->iCount; ++i) {
            const T_xmlPackedAttr& a = block->Items()[i];
            list->AppendOwned(std::unique_ptr<TGIS_XMLNode>(
                new TGIS_XMLNode(FDocument, self, QExplicitlySharedDataPointer(a.oNames),
                                 ntAttribute, a.oValue.Get())));
        }
    } catch (...) {
        delete list;
        throw;
    }
    // The block is dropped only after every node exists, and then the list takes its place for
    // good.
    self->DropPacked();
    uAttrs.pList = list;
    return *list;
}
