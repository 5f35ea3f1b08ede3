#pragma once

// JSON documents in memory and the tokenizer that builds them. A value
// (TGIS_JSONObject) holds one JSON value; an object's members live in a
// balanced search tree keyed by a hash of the member name, so members are
// enumerated by descending hash, not in the order of the text. A JSON null is
// represented by a null pointer wherever a value is stored or returned.

#include "core/Variant.h"
#include "gis/GisTypes.h"

#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TGIS_JSONObject;
class TGIS_JSONList;
class TGIS_JSONArray;
class TGIS_JSONEnumerator;
struct TGIS_JSONPair;

/// The kind of a value, in this order.
enum class TGIS_JSONType : quint8
{
    Null,
    Boolean,
    Double,
    Int,
    String,
    Object,
    Array,
};

namespace gis::detail {
/// Blocks of the JSON arena (small sizes only; see JSONAlloc).
void* JSONArenaAlloc(size_t _size);
/// _size is the one asked for.
void JSONArenaFree(void* _ptr, size_t _size) noexcept;
/// A block of any size: short ones from the arena, long ones from the heap.
/// The size given back must be the one asked for.
void* JSONAlloc(size_t _size);
void JSONFree(void* _ptr, size_t _size) noexcept;

/// A member name, shared by every member of that name in a document.
struct JSONName
{
    std::atomic<int> Refs{1};
    quint32 Hash = 0;
    QString Text;
};

/// An owning reference to a shared member name.
class JSONNameRef
{
public:
    JSONNameRef() = default;
    /// A new name of its own.
    explicit JSONNameRef(const QString& _text);
    JSONNameRef(const JSONNameRef& _other) noexcept : FName(_other.FName)
    {
        if (FName)
            FName->Refs.fetch_add(1, std::memory_order_relaxed);
    }
    JSONNameRef(JSONNameRef&& _other) noexcept : FName(std::exchange(_other.FName, nullptr)) {}
    JSONNameRef& operator=(JSONNameRef _other) noexcept
    {
        std::swap(FName, _other.FName);
        return *this;
    }
    ~JSONNameRef() { reset(); }
    void reset() noexcept
    {
        if (FName && FName->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete FName;
        FName = nullptr;
    }
    explicit operator bool() const { return FName != nullptr; }
    const QString& Text() const { return FName ? FName->Text : Empty(); }
    const JSONName* get() const { return FName; }
    quint32 Hash() const { return FName ? FName->Hash : 0; }

private:
    static const QString& Empty();
    JSONName* FName = nullptr;
};
} // namespace gis::detail

/// The elements of an array, held in place; owns them (null elements are
/// allowed). It is the array value itself seen as a list: it has no storage
/// of its own and exists only as part of a value of kind Array.
class TGIS_JSONArray
{
public:
    TGIS_JSONArray(const TGIS_JSONArray&) = delete;
    TGIS_JSONArray& operator=(const TGIS_JSONArray&) = delete;
    int Count() const;
    /// The element at _index, or null for a null element or an index outside.
    TGIS_JSONObject* Items(int _index) const;
    TGIS_JSONObject* operator[](int _index) const { return Items(_index); }
    /// Appends (takes ownership; null allowed). Adding may move the elements:
    /// pointers to them taken before stay valid only while nothing is added.
    void Add(std::unique_ptr<TGIS_JSONObject> _obj);
    void Clear();

private:
    friend class TGIS_JSONObject;
    friend class TGIS_JSONTokenizer;
    TGIS_JSONArray() = default;
    ~TGIS_JSONArray() = default;
    const TGIS_JSONObject& self() const;
    TGIS_JSONObject& self();
    /// Moves _count values in at once, with no spare room (the array is empty).
    void Adopt(TGIS_JSONObject* _first, size_t _count);
    void Grow();
};

/// One JSON value. Owns what it holds: an object its member list, an array its
/// element list; freeing a value frees the whole subtree under it.
///
/// Values are the bulk of a document, so a value is 16 bytes with no virtual
/// table: arrays and members hold their values in place, and a text keeps the
/// bytes it was read from until it is asked for.
class TGIS_JSONObject : private TGIS_JSONArray
{
public:
    /// A value of kind Object with an empty member list.
    TGIS_JSONObject();
    /// A value of the given kind: Object and Array get empty lists, the other
    /// kinds the zero value of their field.
    explicit TGIS_JSONObject(TGIS_JSONType _jt);
    explicit TGIS_JSONObject(bool _bool);
    explicit TGIS_JSONObject(int _int);
    /// An Int holding 64 bits.
    explicit TGIS_JSONObject(qint64 _int);
    explicit TGIS_JSONObject(double _dbl);
    explicit TGIS_JSONObject(const QString& _str);
    /// Takes what _other holds; _other is left a value of kind Null. A value
    /// is not moved onto a value that holds it (the source would go with it).
    TGIS_JSONObject(TGIS_JSONObject&& _other) noexcept
        : TGIS_JSONArray(), FDataType(_other.FDataType), FNil(_other.FNil), FForm(_other.FForm),
          FLength(_other.FLength), FObj(_other.FObj)
    {
        _other.FDataType = TGIS_JSONType::Null;
        _other.FLength = 0;
        _other.FObj = {};
    }
    TGIS_JSONObject& operator=(TGIS_JSONObject&& _other) noexcept
    {
        if (this != &_other) {
            release();
            FDataType = _other.FDataType;
            FNil = _other.FNil;
            FForm = _other.FForm;
            FLength = _other.FLength;
            FObj = _other.FObj;
            _other.FDataType = TGIS_JSONType::Null;
            _other.FLength = 0;
            _other.FObj = {};
        }
        return *this;
    }
    TGIS_JSONObject(const TGIS_JSONObject&) = delete;
    TGIS_JSONObject& operator=(const TGIS_JSONObject&) = delete;
    ~TGIS_JSONObject() { release(); }
    // Values made on their own come from the thread's arena, as their lists do.
    static void* operator new(size_t _size);
    static void operator delete(void* _ptr, size_t _size) noexcept;

    TGIS_JSONType DataType() const { return FDataType; }
    /// The member list of an Object (null for other kinds); non-owning.
    TGIS_JSONList* AsObject() const
    {
        return FDataType == TGIS_JSONType::Object ? FObj.asObj : nullptr;
    }
    /// The element list of an Array (null for other kinds); non-owning.
    TGIS_JSONArray* AsArray() const
    {
        return FDataType == TGIS_JSONType::Array
                   ? const_cast<TGIS_JSONArray*>(static_cast<const TGIS_JSONArray*>(this))
                   : nullptr;
    }
    bool InUse() const { return FInUse; }
    void SetInUse(bool _value) { FInUse = _value; }

    /// Boolean: its value; numbers: not 0; String: not empty; other kinds: true.
    bool AsBoolean() const;
    /// Boolean 1/0; Double rounded half to even, where NaN gives 0 and values
    /// beyond the 32-bit range give the nearest limit (INT_MIN or INT_MAX, so
    /// +inf is INT_MAX); Int its value; String the integer text (leading spaces,
    /// sign, "$" or "0x" hexadecimal), else 0; an Int beyond 32 bits its
    /// nearest limit; other kinds 0.
    int AsInteger() const;
    /// As AsInteger with 64 bits: an Int is read whole.
    qint64 AsInt64() const;
    /// Boolean 1/0; numbers their value; String the "." decimal text, else 0;
    /// other kinds 0.
    double AsDouble() const;
    /// Boolean "True"/"False"; Double general form with "." (15 digits); Int
    /// decimal; String the text; other kinds empty.
    QString AsString() const;

    /// Resets the value keeping its kind (members and elements freed); does
    /// nothing while a Clear of this value is already running.
    void Clear(bool _all = false);

    /// Path access: a text path is split at "." (parts in double quotes may hold
    /// "."), each part a member name; nil as soon as one is missing; "" gives
    /// this value. Any other variant is an element index into an array; outside
    /// the array, or on a value that is no array, this value itself.
    TGIS_JSONObject* O(const core::Variant& _path) const;
    TGIS_JSONObject* operator[](const core::Variant& _path) const { return O(_path); }
    /// Like O, with the name found (or the index as text) beside the value.
    TGIS_JSONPair P(const core::Variant& _path) const;
    /// A new enumerator over this value's members or elements (the caller owns it).
    std::unique_ptr<TGIS_JSONEnumerator> GetEnumerator() const;

private:
    friend class TGIS_JSONArray;
    friend class TGIS_JSONList;
    friend class TGIS_JSONItem;
    friend class TGIS_JSONTokenizer;
    friend struct TGIS_JSONToken;

    /// A place that holds a JSON null (an array element, a member's value).
    struct NilTag
    {
    };
    explicit TGIS_JSONObject(NilTag) : FDataType(TGIS_JSONType::Null), FNil(true) {}
    bool IsNil() const { return FNil; }
    /// The value held here, or null for a JSON null.
    TGIS_JSONObject* PtrOrNull() const
    {
        return FNil ? nullptr : const_cast<TGIS_JSONObject*>(this);
    }
    /// Frees what this holds and holds a JSON null.
    void SetNil() noexcept
    {
        release();
        FDataType = TGIS_JSONType::Null;
        FNil = true;
    }
    /// Takes the value out of _obj (freed), or holds a JSON null when it is null.
    void Assign(std::unique_ptr<TGIS_JSONObject> _obj) noexcept;
    /// A String holding UTF-8 bytes that are known to be valid.
    static TGIS_JSONObject Utf8(const char* _text, size_t _size);
    void setUtf16(const QChar* _text, size_t _size);
    /// Frees what the value holds (its kind stays).
    void release() noexcept
    {
        // Texts, members and elements are the kinds that own memory.
        if (FDataType >= TGIS_JSONType::String)
            releaseOwned();
    }
    void releaseOwned() noexcept;

    // FForm of a String: where its text is; of an Array: how much room it has.
    enum : quint8
    {
        TextUtf8,
        TextUtf16,
        TextInline, // up to 8 bytes of UTF-8 in the payload itself
        RoomGrown = 0,
        RoomExact, // exactly the elements it holds
    };
    static constexpr size_t kInlineText = 8;
    /// The elements an Array has room for.
    quint32 capacity() const;

    TGIS_JSONType FDataType;
    bool FInUse = false;
    bool FNil = false;
    quint8 FForm = 0;
    // Of a String: bytes (UTF-8) or code units (UTF-16); of an Array: its elements.
    quint32 FLength = 0;
    // Only the field of the value's kind is alive. The lists and the text are
    // owned (freed with the value).
    union Payload {
        // First, so that {} clears all eight bytes, whichever field is used next.
        quint64 raw;
        bool asBool;
        double asDouble;
        qint64 asInt; // integers of the text keep their 64 bits
        TGIS_JSONList* asObj;
        TGIS_JSONObject* asItems;
        char asInline[kInlineText];
        const char* asUtf8;
        const char16_t* asUtf16;
    } FObj{};
};

inline TGIS_JSONObject* TGIS_JSONArray::Items(int _index) const
{
    const TGIS_JSONObject& a = self();
    return _index >= 0 && quint32(_index) < a.FLength ? a.FObj.asItems[_index].PtrOrNull()
                                                      : nullptr;
}

inline int TGIS_JSONArray::Count() const
{
    return int(self().FLength);
}

inline const TGIS_JSONObject& TGIS_JSONArray::self() const
{
    return static_cast<const TGIS_JSONObject&>(*this);
}

inline TGIS_JSONObject& TGIS_JSONArray::self()
{
    return static_cast<TGIS_JSONObject&>(*this);
}

/// One member of an object: a node of the member tree, holding its value in place.
class TGIS_JSONItem
{
public:
    TGIS_JSONItem(const QString& _name, std::unique_ptr<TGIS_JSONObject> _obj);
    TGIS_JSONItem(const TGIS_JSONItem&) = delete;
    TGIS_JSONItem& operator=(const TGIS_JSONItem&) = delete;
    ~TGIS_JSONItem() = default;
    static void* operator new(size_t _size);
    static void operator delete(void* _ptr, size_t _size) noexcept;

    QString Name() const { return FName.Text(); }
    /// The value (non-owning; null for a JSON null).
    TGIS_JSONObject* Ptr() const { return FObj.PtrOrNull(); }
    TGIS_JSONObject* Value() const { return FObj.PtrOrNull(); }
    void SetValue(std::unique_ptr<TGIS_JSONObject> _value) { FObj.Assign(std::move(_value)); }
    /// h := h + ((h xor (c and $FF)) and $FF) over the UTF-16 code units, 32 bits.
    static quint32 Hash(const QString& _key);

private:
    friend class TGIS_JSONList;
    friend class TGIS_JSONIterator;
    friend struct JSONTreeAccess;
    TGIS_JSONItem(gis::detail::JSONNameRef&& _name, TGIS_JSONObject&& _obj);
    std::unique_ptr<TGIS_JSONItem> FGt;
    std::unique_ptr<TGIS_JSONItem> FLt;
    gis::detail::JSONNameRef FName;
    quint32 FHash; // of FName, kept here for the walk down the tree
    qint8 FBf = 0;
    mutable TGIS_JSONObject FObj;
};

/// The members of one object: an AVL tree ordered by descending name hash,
/// then ascending ordinal name. Names are unique.
class TGIS_JSONList
{
public:
    /// The most members a list holds: beyond it the tree could grow higher than
    /// a cursor's path can follow.
    static constexpr int MaxCount = 14930350;

    TGIS_JSONList() = default;
    TGIS_JSONList(const TGIS_JSONList&) = delete;
    TGIS_JSONList& operator=(const TGIS_JSONList&) = delete;
    ~TGIS_JSONList();
    static void* operator new(size_t _size);
    static void operator delete(void* _ptr, size_t _size) noexcept;
    int Count() const { return FCount; }
    /// Inserts a member and returns the value. An existing name keeps its place
    /// and takes the new value (the old one is freed). EArgumentOutOfRange when
    /// the list is full.
    TGIS_JSONObject* Add(const QString& _key, std::unique_ptr<TGIS_JSONObject> _obj);
    /// Frees every member (with _all each value is first cleared).
    void Clear(bool _all = false);

private:
    friend class TGIS_JSONIterator;
    friend class TGIS_JSONTokenizer;
    friend struct JSONTreeAccess;
    /// The same with a shared name and a value moved in (a JSON null when nil);
    /// the name is taken only when the member is new.
    TGIS_JSONObject* add(gis::detail::JSONNameRef&& _name, TGIS_JSONObject&& _obj);
    std::unique_ptr<TGIS_JSONItem> FRoot;
    int FCount = 0;
};

/// A cursor over a member list, without recursion or parent links: the path
/// from the root lives in a fixed array and a bit mask.
class TGIS_JSONIterator
{
public:
    static constexpr int MaxPath = 32;
    explicit TGIS_JSONIterator(const TGIS_JSONList* _list);
    /// Makes the member named _key current; false (no current member) if absent.
    bool Search(const QString& _key);
    bool First();
    bool Next();
    /// The current member, or null.
    TGIS_JSONItem* GetIter() const;
    TGIS_JSONItem* CurrentObj() const { return GetIter(); }

private:
    /// Records a step below the root; false when the path is full.
    bool Push(TGIS_JSONItem* _node, bool _gt);
    const TGIS_JSONList* FList;
    quint32 FBranch = 0;
    int FDepth = -1;
    TGIS_JSONItem* FPath[MaxPath] = {};
};

/// The open state of a member lookup; the caller closes it (JSONObjectFindClose).
struct TGIS_JSONIter
{
    QString key;
    TGIS_JSONObject* val = nullptr;
    std::unique_ptr<TGIS_JSONIterator> Iter;
};

class TGIS_JSONPairEnumerator;

/// A name with its value (non-owning).
struct TGIS_JSONPair
{
    QString Key;
    TGIS_JSONObject* Val = nullptr;
    /// An enumerator over Val's members or elements (the caller owns it).
    std::unique_ptr<TGIS_JSONPairEnumerator> GetEnumerator() const;
};

/// Yields the values of an object's members (member order) or of an array's elements.
class TGIS_JSONEnumerator
{
public:
    explicit TGIS_JSONEnumerator(const TGIS_JSONObject* _obj);
    ~TGIS_JSONEnumerator();
    void Reset();
    bool MoveNext();
    TGIS_JSONObject* Current() const;

protected:
    TGIS_JSONIter currItr;
    bool currBof = false;
    const TGIS_JSONObject* currObj;
    const TGIS_JSONArray* currArr = nullptr;
    int currPos = 0;
};

/// Yields (name, value) pairs; for an array the element index in decimal.
class TGIS_JSONPairEnumerator : private TGIS_JSONEnumerator
{
public:
    explicit TGIS_JSONPairEnumerator(const TGIS_JSONObject* _obj) : TGIS_JSONEnumerator(_obj) {}
    using TGIS_JSONEnumerator::MoveNext;
    using TGIS_JSONEnumerator::Reset;
    TGIS_JSONPair Current() const;
};

// Lookups; each accepts a null value (a JSON null) and never raises.
bool JSONObjectFind(const QString& _name, const TGIS_JSONObject* _obj, TGIS_JSONIter& _itr);
bool JSONObjectFindFirst(const TGIS_JSONObject* _obj, TGIS_JSONIter& _itr);
bool JSONObjectFindNext(TGIS_JSONIter& _itr);
void JSONObjectFindClose(TGIS_JSONIter& _itr);
/// The member's value, or null when _obj is null or has no such member (exact,
/// case-sensitive name).
TGIS_JSONObject* JSONObjectMember(const QString& _name, const TGIS_JSONObject* _obj);
TGIS_JSONPair JSONObjectMemberPair(const QString& _name, const TGIS_JSONObject* _obj);
/// The value's kind; Null for null.
TGIS_JSONType JSONObjectDataType(const TGIS_JSONObject* _obj);
/// True when _obj has a member of that name; _val receives its value (null for
/// a member that holds null, and when there is no such member).
bool JSONObjectHas(const QString& _name, const TGIS_JSONObject* _obj, const TGIS_JSONObject*& _val);

// ---------------------------------------------------------------------------
// Tokenizer

enum class TGIS_JSONTokenerState : quint8
{
    tsEatws,
    tsStart,
    tsFinish,
    tsNull,
    tsCommentStart,
    tsComment,
    tsCommentEol,
    tsCommentEnd,
    tsString,
    tsStringEscape,
    tsEscapeUnicode,
    tsBoolean,
    tsNumber,
    tsArray,
    tsArrayAdd,
    tsArraySep,
    tsObjectFieldStart,
    tsObjectField,
    tsObjectFieldEnd,
    tsObjectValue,
    tsObjectValueAdd,
    tsObjectSep,
};

/// One nesting level of the tokenizer.
struct TGIS_JSONToken
{
    TGIS_JSONTokenerState curState = TGIS_JSONTokenerState::tsEatws;
    TGIS_JSONTokenerState lastState = TGIS_JSONTokenerState::tsStart;
    TGIS_JSONObject currentObj{TGIS_JSONObject::NilTag{}};
    gis::detail::JSONNameRef fieldName;
};

/// Progress of a parse: position reached and the text's length; set _abort to stop.
using TGIS_JSONProgressEvent =
    std::function<void(void* _sender, qint64 _pos, qint64 _end, bool& _abort)>;

/// A value just completed at nesting level _level (the root's members and
/// elements are level 1), null for a JSON null. Returning true takes the value:
/// it is freed at once instead of joining its object or array, so a reader can
/// consume a large document piece by piece without its whole tree in memory.
using TGIS_JSONValueEvent = std::function<bool(int _level, const TGIS_JSONObject* _value)>;

/// Turns JSON text into a tree of values with a state per nesting level and
/// no look-ahead. It reads bytes (UTF-8, or an ASCII-compatible code page) and
/// converts only the texts it keeps. Lenient where the format's relatives are
/// (comments, apostrophes, stray and trailing commas, unquoted names skipped,
/// text after the value ignored), but a text that cannot be a document raises
/// the parse error: it ends inside a value, or holds a character no form
/// accepts, or a number too large for a double.
class TGIS_JSONTokenizer : public TGIS_ObjectDisposable
{
public:
    static constexpr int MaxLevel = 40;

    TGIS_JSONTokenizer();
    ~TGIS_JSONTokenizer() override;

    /// The root value (the caller owns it), or null for a text without a value
    /// (empty, only white space, comments or a byte-order mark) and for "null".
    /// Raises EGIS_Exception "0139 Parse error %s at position %d ..." with the
    /// 1-based position (of the text's code units) and, as its reference text,
    /// the reason: empty for a nesting deeper than 41 levels or a failure of
    /// the progress handler, else "unexpected end of text", "unexpected
    /// character" or "number out of range".
    std::unique_ptr<TGIS_JSONObject> Parse(const QString& _str);
    /// The same from the bytes of a file, a URL answer or a stream: a leading
    /// UTF-8 mark is dropped; a UTF-16 or UTF-32 mark decodes the text by it;
    /// otherwise the bytes are UTF-8 when all of them are, else in the ANSI
    /// code page, with the texts kept decoded as JSONDecodeText would. Positions
    /// (also those of the progress event) count bytes.
    std::unique_ptr<TGIS_JSONObject> ParseBytes(const QByteArray& _bytes);
    /// Resets every level; needed before a second text.
    void Reset();

    TGIS_JSONProgressEvent ProgressEvent() const { return FOnProgress; }
    void SetProgressEvent(TGIS_JSONProgressEvent _value) { FOnProgress = std::move(_value); }
    /// Calls _handler for every value that completes at a level from 1 to
    /// _maxLevel; none when _handler is empty. An exception of the handler ends
    /// the parse and leaves it unchanged.
    void SetValueEvent(int _maxLevel, TGIS_JSONValueEvent _handler);
    /// While a value event runs: the object or array still open at a level below
    /// the value's (0 is the root), and the name of the member it is reading
    /// (empty in an array). Null and empty for a level that is not open.
    const TGIS_JSONObject* OpenValue(int _level) const
    {
        return isOpenLevel(_level) ? stk[_level].currentObj.PtrOrNull() : nullptr;
    }
    QString OpenMember(int _level) const
    {
        return isOpenLevel(_level) ? stk[_level].fieldName.Text() : QString();
    }

private:
    // The stack's own bound too, so no reading of a level can leave it.
    bool isOpenLevel(int _level) const
    {
        return _level >= 0 && _level <= lvl && _level <= MaxLevel;
    }
    std::unique_ptr<TGIS_JSONObject> parseText(const char* _text, qint64 _size, int _codePage);
    void resetLevel(int _lvl);
    void parseChar(uchar _c);
    void push();
    TGIS_JSONObject makeNumber(const char* _first, const char* _last) const;
    QString decodeSpan(const char* _first, qint64 _size) const;
    /// A member name read from the text, shared with the same name read lately.
    gis::detail::JSONNameRef takeName(const char* _first, qint64 _size);
    TGIS_JSONObject takeString(const char* _first, qint64 _size) const;
    void endOfText();
    void closeArray(int _lvl);
    bool quickNumber(TGIS_JSONToken& _t);
    bool takenByEvent(int _level, const TGIS_JSONObject& _value);

    // The text being read and the byte being handled (0-based).
    const char* FText = nullptr;
    qint64 FPos = 0;
    qint64 FSize = 0;
    qint64 FScanEnd = 0; // bytes before this may be read ahead by one step
    int FCodePage = 0;   // 65001, or an ASCII-compatible code page of core
    // The token being read starts at tokStart; escapes send it to writer.
    qint64 tokStart = 0;
    bool tokEscaped = false;
    QString writer;
    int lvl = 0;
    int isDouble = 0;
    int stPos = 0;
    bool started = false; // a value has begun at level 0
    char quoteChar = '"';
    int hexCount = 0;
    char16_t hexValue = 0;
    TGIS_JSONObject completed{TGIS_JSONObject::NilTag{}};
    /// Recent short member names, shared instead of decoded again.
    struct RecentName
    {
        quint32 Hash = 0;
        std::string Bytes;
        gis::detail::JSONNameRef Name;
    };
    static constexpr int kRecentBits = 8;
    static constexpr unsigned kRecent = 1u << kRecentBits;
    static constexpr unsigned kRecentProbe = 4;
    RecentName recent[kRecent];
    TGIS_JSONToken stk[MaxLevel + 1];
    // Elements of the open arrays wait here, each array's from its base on,
    // and move into the array at its end: arrays get their exact size.
    std::vector<TGIS_JSONObject> elems;
    size_t elemBase[MaxLevel + 1] = {};
    TGIS_JSONProgressEvent FOnProgress;
    TGIS_JSONValueEvent FOnValue;
    int FValueLevel = 0; // values at levels 1 to this go to FOnValue
    std::exception_ptr FValueError;
};

/// Decodes JSON bytes: UTF-8 when they are valid UTF-8 (a leading byte-order
/// mark dropped), else in the system's ANSI code page.
QString JSONDecodeText(const QByteArray& _bytes);
