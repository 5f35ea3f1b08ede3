// The JSON value, its member tree, cursors, enumerators and lookups.

#include "GisFileJSON.h"
#include "core/CodePage.h"
#include "core/Exceptions.h"
#include "core/Text.h"
#include "core/Tokenizer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <sanitizer/asan_interface.h>
#include <stdexcept>

namespace {

/// <0: a name (with its hash) goes before node b (into b's FLt); >0 after; 0 same.
inline int CompareItem(quint32 _hash, const QString& _name, quint32 _bhash,
                       const gis::detail::JSONNameRef& _bname)
{
    if (_hash != _bhash)
        return _hash > _bhash ? -1 : 1;
    return QString::compare(_name, _bname.Text(), Qt::CaseSensitive);
}

} // namespace

// ---------------------------------------------------------------------------
// The arena: 32 KiB chunks, aligned to their size so that a block finds its
// chunk from its address, cut sixteen at a time from one allocation of the
// heap (aligned allocations of their own would each leave the slop of their
// alignment behind). Blocks are handed out from the front of the
// thread's current chunk and never reused; a chunk goes back to the system
// when its last block is freed (from any thread) and no thread allocates
// from it any more. A document made and freed as a whole so costs a pointer
// bump per value and returns its memory, all but the chunk a thread freed
// from last, which goes at the thread's next free elsewhere or at its end;
// the heap gets its allocation back once all sixteen chunks are gone.
// Under the address sanitizer the arena runs as it ships: a chunk's room is
// poisoned until it is handed out, and a block again once it is freed, so a
// read of a freed value or past a block's end is reported.

namespace {

constexpr size_t kChunkSize = 32 * 1024;
constexpr int kChunksPerRun = 16;

/// One allocation of the heap holding a run of chunks.
struct ArenaRun
{
    void* Raw = nullptr;
    // Chunks not yet freed, and one more while a thread cuts chunks from it.
    std::atomic<int> Live{kChunksPerRun + 1};
};
// Room for the run's record and the alignment of its first chunk.
constexpr size_t kRunBytes = sizeof(ArenaRun) + (kChunksPerRun + 1) * kChunkSize;

void ReleaseRun(ArenaRun* _r, int _n)
{
    if (_r->Live.fetch_sub(_n, std::memory_order_acq_rel) == _n) {
        void* raw = _r->Raw;
        _r->~ArenaRun();
        // The heap takes its block back as it gave it.
        ASAN_UNPOISON_MEMORY_REGION(raw, kRunBytes);
        ::operator delete(raw);
    }
}

struct ArenaChunk
{
    ArenaRun* Run = nullptr;
    // Blocks given out are counted without atomics while a thread allocates
    // from the chunk (Given); frees, from any thread, take one from Live, which
    // holds a bias until the chunk is retired and the bias is traded for Given.
    static constexpr qint64 kBias = qint64(1) << 62;
    std::atomic<qint64> Live{kBias};
    qint64 Given = 0;
    char* Next = nullptr;
    char* End = nullptr;
};

void FreeChunk(ArenaChunk* _c)
{
    ArenaRun* run = _c->Run;
    _c->~ArenaChunk();
    ReleaseRun(run, 1);
}

/// The allocating thread is done with the chunk.
void RetireChunk(ArenaChunk* _c)
{
    const qint64 trade = ArenaChunk::kBias - _c->Given;
    if (_c->Live.fetch_sub(trade, std::memory_order_acq_rel) == trade)
        FreeChunk(_c);
}

/// Frees of one chunk in a row are counted here and taken from its Live
/// count in one step: a tree is freed block by block, mostly chunk by chunk.
/// Trivially destructible, so frees during thread exit still find it.
struct PendingFrees
{
    ArenaChunk* Chunk = nullptr;
    qint64 Count = 0;
};
thread_local PendingFrees tPending;

void FlushPendingFrees()
{
    ArenaChunk* c = tPending.Chunk;
    if (!c)
        return;
    const qint64 n = tPending.Count;
    tPending = PendingFrees();
    if (c->Live.fetch_sub(n, std::memory_order_acq_rel) == n)
        FreeChunk(c);
}

struct ThreadArena
{
    ArenaChunk* Current = nullptr;
    ArenaRun* Run = nullptr;
    int Cut = 0; // chunks cut from Run
    ~ThreadArena()
    {
        FlushPendingFrees();
        if (Current)
            RetireChunk(Current);
        if (Run)
            ReleaseRun(Run, kChunksPerRun - Cut + 1);
    }
    void* NewChunk()
    {
        if (!Run || Cut == kChunksPerRun) {
            if (Run)
                ReleaseRun(Run, 1);
            void* raw = ::operator new(kRunBytes);
            Run = new (raw) ArenaRun;
            Run->Raw = raw;
            Cut = 0;
        }
        const auto first =
            (reinterpret_cast<std::uintptr_t>(Run + 1) + kChunkSize - 1) & ~(kChunkSize - 1);
        return reinterpret_cast<void*>(first + size_t(Cut++) * kChunkSize);
    }
};

thread_local ThreadArena tArena;

} // namespace

void* gis::detail::JSONArenaAlloc(size_t _size)
{
    // Every block holds pointers and doubles at most: 8-byte alignment suffices.
    const size_t n = (_size + 7) & ~size_t(7);
    ArenaChunk* c = tArena.Current;
    if (!c || c->Next + n > c->End) {
        void* raw = tArena.NewChunk();
        auto* fresh = new (raw) ArenaChunk;
        fresh->Run = tArena.Run;
        fresh->Next = static_cast<char*>(raw) + ((sizeof(ArenaChunk) + 15) & ~size_t(15));
        fresh->End = static_cast<char*>(raw) + kChunkSize;
        ASAN_POISON_MEMORY_REGION(fresh->Next, size_t(fresh->End - fresh->Next));
        tArena.Current = fresh;
        if (c)
            RetireChunk(c);
        c = fresh;
    }
    void* p = c->Next;
    c->Next += n;
    ++c->Given;
    ASAN_UNPOISON_MEMORY_REGION(p, _size);
    return p;
}

void gis::detail::JSONArenaFree(void* _ptr, size_t _size) noexcept
{
    if (!_ptr)
        return;
    // Blocks are never handed out again: a freed one stays poisoned.
    ASAN_POISON_MEMORY_REGION(_ptr, (_size + 7) & ~size_t(7));
    auto* c =
        reinterpret_cast<ArenaChunk*>(reinterpret_cast<std::uintptr_t>(_ptr) & ~(kChunkSize - 1));
    // A chunk with frees pending keeps a Live count above them, so it stays.
    if (c != tPending.Chunk) {
        FlushPendingFrees();
        tPending.Chunk = c;
        // A thread that only frees needs its arena too: its end flushes them.
        static_cast<void>(tArena.Current);
    }
    ++tPending.Count;
}
namespace {
using gis::detail::JSONAlloc;
using gis::detail::JSONArenaAlloc;
using gis::detail::JSONArenaFree;
using gis::detail::JSONFree;

// Blocks up to this size come from the arena; longer ones are rare and go
// to the heap, which gives their memory back when they are freed.
constexpr size_t kArenaMax = 1024;
} // namespace

void* gis::detail::JSONAlloc(size_t _size)
{
    return _size <= kArenaMax ? JSONArenaAlloc(_size) : ::operator new(_size);
}

void gis::detail::JSONFree(void* _ptr, size_t _size) noexcept
{
    if (_size <= kArenaMax)
        JSONArenaFree(_ptr, _size);
    else
        ::operator delete(_ptr);
}

gis::detail::JSONNameRef::JSONNameRef(const QString& _text) : FName(new JSONName)
{
    FName->Text = _text;
    FName->Hash = TGIS_JSONItem::Hash(_text);
}

const QString& gis::detail::JSONNameRef::Empty()
{
    static const QString empty;
    return empty;
}

void* TGIS_JSONObject::operator new(size_t _size)
{
    return JSONArenaAlloc(_size);
}

void TGIS_JSONObject::operator delete(void* _ptr, size_t _size) noexcept
{
    JSONArenaFree(_ptr, _size);
}

void* TGIS_JSONItem::operator new(size_t _size)
{
    return JSONArenaAlloc(_size);
}

void TGIS_JSONItem::operator delete(void* _ptr, size_t _size) noexcept
{
    JSONArenaFree(_ptr, _size);
}

void* TGIS_JSONList::operator new(size_t _size)
{
    return JSONArenaAlloc(_size);
}

void TGIS_JSONList::operator delete(void* _ptr, size_t _size) noexcept
{
    JSONArenaFree(_ptr, _size);
}

static_assert(sizeof(TGIS_JSONObject) == 16, "values are packed in arrays and members");
static_assert(sizeof(TGIS_JSONItem) == 48, "a member is its links, name and value");

// ---------------------------------------------------------------------------
// TGIS_JSONObject

TGIS_JSONObject::TGIS_JSONObject() : TGIS_JSONObject(TGIS_JSONType::Object) {}

TGIS_JSONObject::TGIS_JSONObject(TGIS_JSONType _jt) : FDataType(_jt)
{
    if (_jt == TGIS_JSONType::Object)
        FObj.asObj = new TGIS_JSONList;
    else if (_jt == TGIS_JSONType::String)
        FForm = TextInline;
}

TGIS_JSONObject::TGIS_JSONObject(bool _bool) : FDataType(TGIS_JSONType::Boolean)
{
    FObj.asBool = _bool;
}

TGIS_JSONObject::TGIS_JSONObject(int _int) : FDataType(TGIS_JSONType::Int)
{
    FObj.asInt = _int;
}

TGIS_JSONObject::TGIS_JSONObject(qint64 _int) : FDataType(TGIS_JSONType::Int)
{
    FObj.asInt = _int;
}

TGIS_JSONObject::TGIS_JSONObject(double _dbl) : FDataType(TGIS_JSONType::Double)
{
    FObj.asDouble = _dbl;
}

TGIS_JSONObject::TGIS_JSONObject(const QString& _str) : FDataType(TGIS_JSONType::String)
{
    setUtf16(_str.constData(), size_t(_str.size()));
}

void TGIS_JSONObject::Assign(std::unique_ptr<TGIS_JSONObject> _obj) noexcept
{
    if (_obj) {
        *this = std::move(*_obj);
        FNil = false;
    } else {
        SetNil();
    }
}

TGIS_JSONObject TGIS_JSONObject::Utf8(const char* _text, size_t _size)
{
    if (_size > std::numeric_limits<quint32>::max())
        throw std::length_error("text too long");
    TGIS_JSONObject v(TGIS_JSONType::Null);
    v.FDataType = TGIS_JSONType::String;
    v.FLength = quint32(_size);
    if (_size <= kInlineText) {
        v.FForm = TextInline;
        std::memcpy(v.FObj.asInline, _text, _size);
    } else {
        v.FForm = TextUtf8;
        char* p = static_cast<char*>(JSONAlloc(_size));
        std::memcpy(p, _text, _size);
        v.FObj.asUtf8 = p;
    }
    return v;
}

void TGIS_JSONObject::setUtf16(const QChar* _text, size_t _size)
{
    if (_size > std::numeric_limits<quint32>::max())
        throw std::length_error("text too long");
    FForm = TextUtf16;
    FLength = quint32(_size);
    FObj.asUtf16 = nullptr;
    if (_size) {
        auto* p = static_cast<char16_t*>(JSONAlloc(_size * sizeof(char16_t)));
        std::memcpy(p, _text, _size * sizeof(char16_t));
        FObj.asUtf16 = p;
    }
}

void TGIS_JSONObject::releaseOwned() noexcept
{
    switch (FDataType) {
    case TGIS_JSONType::String:
        if (FForm != TextInline && FLength)
            JSONFree(const_cast<char*>(FObj.asUtf8),
                     FForm == TextUtf8 ? FLength : FLength * sizeof(char16_t));
        FForm = TextInline;
        FLength = 0;
        FObj.asUtf8 = nullptr;
        break;
    case TGIS_JSONType::Object:
        delete FObj.asObj;
        FObj.asObj = nullptr;
        break;
    case TGIS_JSONType::Array:
        TGIS_JSONArray::Clear();
        break;
    default:
        break;
    }
}

quint32 TGIS_JSONObject::capacity() const
{
    if (FForm == RoomExact || FLength == 0)
        return FLength;
    return std::max<quint32>(4, std::bit_ceil(FLength));
}

bool TGIS_JSONObject::AsBoolean() const
{
    switch (FDataType) {
    case TGIS_JSONType::Boolean:
        return FObj.asBool;
    case TGIS_JSONType::Double:
        return FObj.asDouble != 0;
    case TGIS_JSONType::Int:
        return FObj.asInt != 0;
    case TGIS_JSONType::String:
        return FLength != 0;
    default:
        return true;
    }
}

int TGIS_JSONObject::AsInteger() const
{
    switch (FDataType) {
    case TGIS_JSONType::Boolean:
        return FObj.asBool ? 1 : 0;
    case TGIS_JSONType::Double:
        // NaN gives 0, anything beyond the range its nearest limit.
        return core::RoundHalfEvenToInt(FObj.asDouble);
    case TGIS_JSONType::Int:
        return int(std::clamp<qint64>(FObj.asInt, std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max()));
    case TGIS_JSONType::String: {
        int v = 0;
        return core::TryStrToInt(AsString(), v) ? v : 0;
    }
    default:
        return 0;
    }
}

qint64 TGIS_JSONObject::AsInt64() const
{
    switch (FDataType) {
    case TGIS_JSONType::Int:
        return FObj.asInt;
    case TGIS_JSONType::Double: {
        const double r = core::RoundHalfEven(FObj.asDouble);
        if (std::isnan(r))
            return 0;
        // 2^63 is the first double beyond the range.
        if (r >= 9223372036854775808.0)
            return std::numeric_limits<qint64>::max();
        if (r < -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return qint64(r);
    }
    case TGIS_JSONType::String: {
        qint64 v = 0;
        return core::TryStrToInt64(AsString(), v) ? v : 0;
    }
    default:
        return AsInteger();
    }
}

double TGIS_JSONObject::AsDouble() const
{
    switch (FDataType) {
    case TGIS_JSONType::Boolean:
        return FObj.asBool ? 1 : 0;
    case TGIS_JSONType::Double:
        return FObj.asDouble;
    case TGIS_JSONType::Int:
        return double(FObj.asInt);
    case TGIS_JSONType::String: {
        // "." is the only decimal separator of JSON texts.
        const QString text = AsString();
        if (text.contains(QLatin1Char(',')))
            return 0;
        double v = 0;
        return core::TryDotStrToFloat(text, v) ? v : 0;
    }
    default:
        return 0;
    }
}

QString TGIS_JSONObject::AsString() const
{
    switch (FDataType) {
    case TGIS_JSONType::Boolean:
        return FObj.asBool ? QStringLiteral("True") : QStringLiteral("False");
    case TGIS_JSONType::Double:
        return core::DotFloatToStr(FObj.asDouble);
    case TGIS_JSONType::Int:
        return QString::number(FObj.asInt);
    case TGIS_JSONType::String:
        if (FForm == TextInline)
            return QString::fromUtf8(FObj.asInline, qsizetype(FLength));
        if (FForm == TextUtf8)
            return QString::fromUtf8(FObj.asUtf8, qsizetype(FLength));
        return QString(reinterpret_cast<const QChar*>(FObj.asUtf16), qsizetype(FLength));
    default:
        return QString();
    }
}

void TGIS_JSONObject::Clear(bool _all)
{
    if (FInUse)
        return;
    FInUse = true;
    struct Release
    {
        bool& InUse;
        ~Release() { InUse = false; }
    } release{FInUse};
    switch (FDataType) {
    case TGIS_JSONType::Boolean:
        FObj.asBool = false;
        break;
    case TGIS_JSONType::Double:
        FObj.asDouble = 0;
        break;
    case TGIS_JSONType::Int:
        FObj.asInt = 0;
        break;
    case TGIS_JSONType::String:
        this->release();
        FDataType = TGIS_JSONType::String;
        break;
    case TGIS_JSONType::Object:
        FObj.asObj->Clear(_all);
        break;
    case TGIS_JSONType::Array:
        TGIS_JSONArray::Clear();
        break;
    case TGIS_JSONType::Null:
        break;
    }
}

TGIS_JSONObject* TGIS_JSONObject::O(const core::Variant& _path) const
{
    auto* self = const_cast<TGIS_JSONObject*>(this);
    if (_path.IsString()) {
        TGIS_Tokenizer tkn;
        tkn.ExecuteEx(_path.AsString(), QStringLiteral("."), QStringLiteral("\""));
        TGIS_JSONObject* cur = self;
        for (const QString& name : tkn.Result()) {
            cur = JSONObjectMember(name, cur);
            if (!cur)
                return nullptr;
        }
        return cur;
    }
    int index = 0;
    try {
        index = _path.IsEmpty() ? 0 : _path.AsInteger();
    } catch (const core::Exception&) {
        return self;
    }
    if (FDataType == TGIS_JSONType::Array && index >= 0 && index < Count())
        return Items(index);
    return self;
}

TGIS_JSONPair TGIS_JSONObject::P(const core::Variant& _path) const
{
    auto* self = const_cast<TGIS_JSONObject*>(this);
    TGIS_JSONPair pair{_path.AsString(), self};
    if (_path.IsString()) {
        TGIS_Tokenizer tkn;
        tkn.ExecuteEx(_path.AsString(), QStringLiteral("."), QStringLiteral("\""));
        for (const QString& name : tkn.Result()) {
            pair = JSONObjectMemberPair(name, pair.Val);
            if (!pair.Val)
                return pair;
        }
        return pair;
    }
    int index = 0;
    try {
        index = _path.IsEmpty() ? 0 : _path.AsInteger();
    } catch (const core::Exception&) {
        return pair;
    }
    if (FDataType == TGIS_JSONType::Array && index >= 0 && index < Count())
        return {QString::number(index), Items(index)};
    return pair;
}

std::unique_ptr<TGIS_JSONEnumerator> TGIS_JSONObject::GetEnumerator() const
{
    return std::make_unique<TGIS_JSONEnumerator>(this);
}

// ---------------------------------------------------------------------------
// TGIS_JSONArray

void TGIS_JSONArray::Clear()
{
    TGIS_JSONObject& a = self();
    TGIS_JSONObject* items = a.FObj.asItems;
    if (items) {
        for (quint32 i = 0; i < a.FLength; ++i)
            items[i].~TGIS_JSONObject();
        JSONFree(items, size_t(a.capacity()) * sizeof(TGIS_JSONObject));
    }
    a.FObj.asItems = nullptr;
    a.FLength = 0;
    a.FForm = TGIS_JSONObject::RoomGrown;
}

void TGIS_JSONArray::Grow()
{
    TGIS_JSONObject& a = self();
    const quint32 count = a.FLength;
    if (count >= (quint32(1) << 31))
        throw std::length_error("array too long");
    const quint32 old = a.capacity();
    const quint32 cap = a.FForm == TGIS_JSONObject::RoomExact
                            ? std::max<quint32>(4, std::bit_ceil(count + 1))
                            : std::max<quint32>(4, old * 2);
    auto* items = static_cast<TGIS_JSONObject*>(JSONAlloc(size_t(cap) * sizeof(TGIS_JSONObject)));
    TGIS_JSONObject* from = a.FObj.asItems;
    for (quint32 i = 0; i < count; ++i) {
        ::new (items + i) TGIS_JSONObject(std::move(from[i]));
        from[i].~TGIS_JSONObject();
    }
    if (from)
        JSONFree(from, size_t(old) * sizeof(TGIS_JSONObject));
    a.FObj.asItems = items;
    a.FForm = TGIS_JSONObject::RoomGrown;
}

void TGIS_JSONArray::Add(std::unique_ptr<TGIS_JSONObject> _obj)
{
    TGIS_JSONObject& a = self();
    if (a.FLength == a.capacity())
        Grow();
    auto* slot = ::new (a.FObj.asItems + a.FLength) TGIS_JSONObject(TGIS_JSONObject::NilTag{});
    slot->Assign(std::move(_obj));
    ++a.FLength;
}

void TGIS_JSONArray::Adopt(TGIS_JSONObject* _first, size_t _count)
{
    if (_count > std::numeric_limits<quint32>::max())
        throw std::length_error("array too long");
    TGIS_JSONObject& a = self();
    if (a.FLength)
        Clear();
    if (_count == 0)
        return;
    auto* items = static_cast<TGIS_JSONObject*>(JSONAlloc(_count * sizeof(TGIS_JSONObject)));
    // Values hold no pointer into themselves: their bytes move as they are,
    // and the places they came from are left holding nothing.
    std::memcpy(static_cast<void*>(items), static_cast<const void*>(_first),
                _count * sizeof(TGIS_JSONObject));
    for (size_t i = 0; i < _count; ++i) {
        _first[i].FDataType = TGIS_JSONType::Null;
        _first[i].FObj = {};
    }
    a.FObj.asItems = items;
    a.FLength = quint32(_count);
    a.FForm = TGIS_JSONObject::RoomExact;
}

// ---------------------------------------------------------------------------
// TGIS_JSONItem, TGIS_JSONList

TGIS_JSONItem::TGIS_JSONItem(const QString& _name, std::unique_ptr<TGIS_JSONObject> _obj)
    : FName(_name), FHash(FName.Hash()), FObj(TGIS_JSONObject::NilTag{})
{
    FObj.Assign(std::move(_obj));
}

TGIS_JSONItem::TGIS_JSONItem(gis::detail::JSONNameRef&& _name, TGIS_JSONObject&& _obj)
    : FName(std::move(_name)), FHash(FName.Hash()), FObj(std::move(_obj))
{
}

quint32 TGIS_JSONItem::Hash(const QString& _key)
{
    quint32 h = 0;
    for (QChar c : _key)
        h += (h ^ (c.unicode() & 0xFFu)) & 0xFFu;
    return h;
}

TGIS_JSONList::~TGIS_JSONList()
{
    Clear();
}

namespace {

using ItemPtr = std::unique_ptr<TGIS_JSONItem>;

} // namespace

struct JSONTreeAccess
{
    // Restores the balance of the subtree in _slot whose balance factor is +2 or -2.
    static void Rebalance(ItemPtr& _slot)
    {
        TGIS_JSONItem* n = _slot.get();
        if (n->FBf < 0) {
            TGIS_JSONItem* l = n->FLt.get();
            if (l->FBf <= 0) {
                ItemPtr node = std::move(_slot);
                ItemPtr left = std::move(node->FLt);
                node->FLt = std::move(left->FGt);
                if (left->FBf == -1) {
                    left->FBf = 0;
                    node->FBf = 0;
                } else {
                    left->FBf = 1;
                    node->FBf = -1;
                }
                left->FGt = std::move(node);
                _slot = std::move(left);
            } else {
                ItemPtr node = std::move(_slot);
                ItemPtr left = std::move(node->FLt);
                ItemPtr g = std::move(left->FGt);
                left->FGt = std::move(g->FLt);
                node->FLt = std::move(g->FGt);
                node->FBf = g->FBf == -1 ? 1 : 0;
                left->FBf = g->FBf == 1 ? -1 : 0;
                g->FBf = 0;
                g->FLt = std::move(left);
                g->FGt = std::move(node);
                _slot = std::move(g);
            }
        } else {
            TGIS_JSONItem* r = n->FGt.get();
            if (r->FBf >= 0) {
                ItemPtr node = std::move(_slot);
                ItemPtr right = std::move(node->FGt);
                node->FGt = std::move(right->FLt);
                if (right->FBf == 1) {
                    right->FBf = 0;
                    node->FBf = 0;
                } else {
                    right->FBf = -1;
                    node->FBf = 1;
                }
                right->FLt = std::move(node);
                _slot = std::move(right);
            } else {
                ItemPtr node = std::move(_slot);
                ItemPtr right = std::move(node->FGt);
                ItemPtr g = std::move(right->FLt);
                right->FLt = std::move(g->FGt);
                node->FGt = std::move(g->FLt);
                node->FBf = g->FBf == 1 ? -1 : 0;
                right->FBf = g->FBf == -1 ? 1 : 0;
                g->FBf = 0;
                g->FGt = std::move(right);
                g->FLt = std::move(node);
                _slot = std::move(g);
            }
        }
    }
};

TGIS_JSONObject* TGIS_JSONList::Add(const QString& _key, std::unique_ptr<TGIS_JSONObject> _obj)
{
    TGIS_JSONObject value(TGIS_JSONObject::NilTag{});
    value.Assign(std::move(_obj));
    return add(gis::detail::JSONNameRef(_key), std::move(value));
}

TGIS_JSONObject* TGIS_JSONList::add(gis::detail::JSONNameRef&& _name, TGIS_JSONObject&& _obj)
{
    const QString& key = _name.Text();
    const quint32 hash = _name.Hash();
    if (!FRoot) {
        FRoot.reset(new TGIS_JSONItem(std::move(_name), std::move(_obj)));
        FCount = 1;
        return FRoot->Ptr();
    }
    // Walk down, remembering the slot of the last node that is out of balance:
    // the only place where a rotation may be needed.
    ItemPtr* slot = &FRoot;
    ItemPtr* critical = &FRoot;
    for (TGIS_JSONItem* p = FRoot.get(); p; p = slot->get()) {
        if (p->FBf != 0)
            critical = slot;
        const int c =
            p->FName.get() == _name.get() ? 0 : CompareItem(hash, key, p->FHash, p->FName);
        if (c == 0) {
            p->FObj = std::move(_obj);
            return p->Ptr();
        }
        slot = c < 0 ? &p->FLt : &p->FGt;
    }
    if (FCount >= MaxCount)
        throw core::EArgumentOutOfRange();
    slot->reset(new TGIS_JSONItem(std::move(_name), std::move(_obj)));
    ++FCount;
    TGIS_JSONItem* added = slot->get();
    TGIS_JSONObject* result = added->Ptr();

    TGIS_JSONItem* crit = critical->get();
    const int critDir = CompareItem(hash, key, crit->FHash, crit->FName);
    for (TGIS_JSONItem* q = critDir < 0 ? crit->FLt.get() : crit->FGt.get(); q != added;) {
        const int d = CompareItem(hash, key, q->FHash, q->FName);
        q->FBf = d < 0 ? -1 : 1;
        q = d < 0 ? q->FLt.get() : q->FGt.get();
    }
    crit->FBf += critDir < 0 ? -1 : 1;
    if (crit->FBf == 2 || crit->FBf == -2)
        JSONTreeAccess::Rebalance(*critical);
    return result;
}

void TGIS_JSONList::Clear(bool _all)
{
    // Rotations turn the tree into a chain along FGt, freed one node at a time,
    // so the depth of the tree never reaches the stack.
    ItemPtr node = std::move(FRoot);
    while (node) {
        if (node->FLt) {
            ItemPtr left = std::move(node->FLt);
            node->FLt = std::move(left->FGt);
            left->FGt = std::move(node);
            node = std::move(left);
        } else {
            ItemPtr next = std::move(node->FGt);
            if (_all && node->Ptr())
                node->Ptr()->Clear(true);
            node = std::move(next);
        }
    }
    FCount = 0;
}

// ---------------------------------------------------------------------------
// TGIS_JSONIterator

TGIS_JSONIterator::TGIS_JSONIterator(const TGIS_JSONList* _list) : FList(_list) {}

bool TGIS_JSONIterator::Push(TGIS_JSONItem* _node, bool _gt)
{
    if (FDepth < 0 || FDepth >= MaxPath)
        return false;
    if (_gt)
        FBranch |= quint32(1) << FDepth;
    else
        FBranch &= ~(quint32(1) << FDepth);
    FPath[FDepth] = _node;
    ++FDepth;
    return true;
}

TGIS_JSONItem* TGIS_JSONIterator::GetIter() const
{
    if (!FList || FDepth < 0)
        return nullptr;
    if (FDepth == 0)
        return FList->FRoot.get();
    return FPath[FDepth - 1];
}

bool TGIS_JSONIterator::Search(const QString& _key)
{
    FBranch = 0;
    FDepth = -1;
    if (!FList || !FList->FRoot)
        return false;
    const quint32 hash = TGIS_JSONItem::Hash(_key);
    FDepth = 0;
    for (TGIS_JSONItem* node = FList->FRoot.get();;) {
        const int c = CompareItem(hash, _key, node->FHash, node->FName);
        if (c == 0)
            return true;
        TGIS_JSONItem* child = c < 0 ? node->FLt.get() : node->FGt.get();
        if (!child || !Push(child, c > 0)) {
            FDepth = -1;
            return false;
        }
        node = child;
    }
}

bool TGIS_JSONIterator::First()
{
    FBranch = 0;
    FDepth = -1;
    if (!FList || !FList->FRoot)
        return false;
    FDepth = 0;
    for (TGIS_JSONItem* node = FList->FRoot.get(); node->FLt; node = node->FLt.get())
        if (!Push(node->FLt.get(), false)) {
            FDepth = -1;
            return false;
        }
    return true;
}

bool TGIS_JSONIterator::Next()
{
    TGIS_JSONItem* cur = GetIter();
    if (!cur)
        return false;
    if (cur->FGt) {
        if (!Push(cur->FGt.get(), true)) {
            FDepth = -1;
            return false;
        }
        for (TGIS_JSONItem* node = cur->FGt.get(); node->FLt; node = node->FLt.get())
            if (!Push(node->FLt.get(), false)) {
                FDepth = -1;
                return false;
            }
        return true;
    }
    // Climb to the first ancestor that the path left through FLt.
    while (FDepth > 0) {
        const bool wentGt = (FBranch >> (FDepth - 1)) & 1u;
        --FDepth;
        if (!wentGt)
            return true;
    }
    FDepth = -1;
    return false;
}

// ---------------------------------------------------------------------------
// Lookups

bool JSONObjectFind(const QString& _name, const TGIS_JSONObject* _obj, TGIS_JSONIter& _itr)
{
    _itr.Iter.reset();
    if (!_obj)
        return false;
    _itr.Iter = std::make_unique<TGIS_JSONIterator>(_obj->AsObject());
    if (!_itr.Iter->Search(_name))
        return false;
    const TGIS_JSONItem* it = _itr.Iter->GetIter();
    _itr.key = it->Name();
    _itr.val = it->Ptr();
    return true;
}

bool JSONObjectFindFirst(const TGIS_JSONObject* _obj, TGIS_JSONIter& _itr)
{
    _itr.Iter.reset();
    if (!_obj)
        return false;
    _itr.Iter = std::make_unique<TGIS_JSONIterator>(_obj->AsObject());
    if (!_itr.Iter->First())
        return false;
    const TGIS_JSONItem* it = _itr.Iter->GetIter();
    _itr.key = it->Name();
    _itr.val = it->Ptr();
    return true;
}

bool JSONObjectFindNext(TGIS_JSONIter& _itr)
{
    if (!_itr.Iter || !_itr.Iter->Next())
        return false;
    const TGIS_JSONItem* it = _itr.Iter->GetIter();
    _itr.key = it->Name();
    _itr.val = it->Ptr();
    return true;
}

void JSONObjectFindClose(TGIS_JSONIter& _itr)
{
    _itr.Iter.reset();
    _itr.val = nullptr;
}

TGIS_JSONObject* JSONObjectMember(const QString& _name, const TGIS_JSONObject* _obj)
{
    // The lookup walks the tree directly: same result as find and close.
    if (!_obj || !_obj->AsObject())
        return nullptr;
    TGIS_JSONIterator it(_obj->AsObject());
    return it.Search(_name) ? it.GetIter()->Ptr() : nullptr;
}

TGIS_JSONPair JSONObjectMemberPair(const QString& _name, const TGIS_JSONObject* _obj)
{
    if (!_obj || !_obj->AsObject())
        return {};
    TGIS_JSONIterator it(_obj->AsObject());
    if (!it.Search(_name))
        return {};
    return {it.GetIter()->Name(), it.GetIter()->Ptr()};
}

TGIS_JSONType JSONObjectDataType(const TGIS_JSONObject* _obj)
{
    return _obj ? _obj->DataType() : TGIS_JSONType::Null;
}

bool JSONObjectHas(const QString& _name, const TGIS_JSONObject* _obj, const TGIS_JSONObject*& _val)
{
    _val = nullptr;
    if (!_obj || !_obj->AsObject())
        return false;
    TGIS_JSONIterator it(_obj->AsObject());
    if (!it.Search(_name))
        return false;
    _val = it.GetIter()->Ptr();
    return true;
}

// ---------------------------------------------------------------------------
// Enumerators

std::unique_ptr<TGIS_JSONPairEnumerator> TGIS_JSONPair::GetEnumerator() const
{
    return std::make_unique<TGIS_JSONPairEnumerator>(Val);
}

TGIS_JSONEnumerator::TGIS_JSONEnumerator(const TGIS_JSONObject* _obj) : currObj(_obj)
{
    Reset();
}

TGIS_JSONEnumerator::~TGIS_JSONEnumerator()
{
    JSONObjectFindClose(currItr);
}

void TGIS_JSONEnumerator::Reset()
{
    JSONObjectFindClose(currItr);
    currBof = false;
    currArr = nullptr;
    currPos = 0;
    switch (JSONObjectDataType(currObj)) {
    case TGIS_JSONType::Object:
        currBof = JSONObjectFindFirst(currObj, currItr);
        break;
    case TGIS_JSONType::Array:
        currArr = currObj->AsArray();
        currBof = currArr->Count() > 0;
        break;
    default:
        break;
    }
}

bool TGIS_JSONEnumerator::MoveNext()
{
    if (currBof) {
        currBof = false;
        return true;
    }
    switch (JSONObjectDataType(currObj)) {
    case TGIS_JSONType::Object:
        return JSONObjectFindNext(currItr);
    case TGIS_JSONType::Array:
        ++currPos;
        return currPos < currArr->Count();
    default:
        return false;
    }
}

TGIS_JSONObject* TGIS_JSONEnumerator::Current() const
{
    switch (JSONObjectDataType(currObj)) {
    case TGIS_JSONType::Object:
        return currItr.Iter && currItr.Iter->GetIter() ? currItr.Iter->GetIter()->Ptr() : nullptr;
    case TGIS_JSONType::Array:
        return currArr->Items(currPos);
    default:
        return nullptr;
    }
}

TGIS_JSONPair TGIS_JSONPairEnumerator::Current() const
{
    switch (JSONObjectDataType(currObj)) {
    case TGIS_JSONType::Object:
        if (currItr.Iter && currItr.Iter->GetIter())
            return {currItr.Iter->GetIter()->Name(), currItr.Iter->GetIter()->Ptr()};
        return {};
    case TGIS_JSONType::Array:
        return {QString::number(currPos), currArr->Items(currPos)};
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------

QString JSONDecodeText(const QByteArray& _bytes)
{
    // The mark goes also when what follows is not UTF-8, as the tokenizer's
    // byte entry drops it.
    const int skip = _bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    const QByteArray data = skip ? _bytes.mid(skip) : _bytes;
    if (core::IsValidUtf8(data))
        return core::Decode(core::CpUtf8, data);
    return core::Decode(core::CpAnsi, data);
}
