// The JSON tokenizer: a state machine with one record per nesting level,
// reading bytes and decoding only the texts it keeps.

#include "GisFileJSON.h"
#include "core/CodePage.h"
#include "core/Exceptions.h"
#include "core/Messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace {

using S = TGIS_JSONTokenerState;

enum CharClass : quint8
{
    ClsWhite = 1,
    ClsNumber = 2,
    ClsFraction = 4,
};

struct ClassTable
{
    quint8 Bits[256] = {};
    constexpr ClassTable()
    {
        for (char c : {'\b', '\t', '\n', '\f', '\r', ' '})
            Bits[uchar(c)] |= ClsWhite;
        for (char c = '0'; c <= '9'; ++c)
            Bits[uchar(c)] |= ClsNumber;
        for (char c : {'+', '-', '.', 'E', 'e'})
            Bits[uchar(c)] |= ClsNumber;
        for (char c : {'.', 'E', 'e'})
            Bits[uchar(c)] |= ClsFraction;
    }
};
constexpr ClassTable kClasses;

inline bool Is(uchar _c, CharClass _cls)
{
    return (kClasses.Bits[_c] & _cls) != 0;
}

inline int HexDigit(uchar _c)
{
    if (_c >= '0' && _c <= '9')
        return _c - '0';
    if (_c >= 'a' && _c <= 'f')
        return _c - 'a' + 10;
    if (_c >= 'A' && _c <= 'F')
        return _c - 'A' + 10;
    return -1;
}

inline void Finish(TGIS_JSONToken& _t)
{
    _t.lastState = S::tsFinish;
    _t.curState = S::tsEatws;
}

struct NestingTooDeep
{
};

/// The value event raised; its exception is kept aside and leaves the parse as it was.
struct ValueEventFailed
{
};

/// Text that cannot be a document; the reason becomes the error's reference text.
struct SyntaxError
{
    const char* Reason;
};

constexpr const char* kUnexpectedEnd = "unexpected end of text";
constexpr const char* kUnexpectedChar = "unexpected character";
constexpr const char* kOutOfRange = "number out of range";

/// Code pages in which every byte below 0x80 is the ASCII character and is never
/// part of a longer character: texts can be found in the bytes and decoded one
/// by one. Others (Shift-JIS, Big5, ISO-2022, ...) are decoded whole first.
bool IsAsciiTransparent(int _cp)
{
    return (_cp >= 1250 && _cp <= 1258) || (_cp >= 28591 && _cp <= 28606) || _cp == 874 ||
           _cp == 20127 || _cp == 20932 || _cp == 51949 || _cp == 437 || _cp == 850 || _cp == 852 ||
           _cp == 866;
}

/// Decimal exponent of the first significant digit of a well-formed number
/// text, plus one: > 0 for magnitudes of 1 and above, <= 0 below.
qint64 DecimalMagnitude(const char* _p, const char* _end)
{
    if (_p < _end && *_p == '-')
        ++_p;
    qint64 intDigits = 0, leadingZeros = 0;
    bool significant = false, point = false;
    for (; _p < _end && *_p != 'e' && *_p != 'E'; ++_p) {
        if (*_p == '.') {
            point = true;
        } else if (!significant && *_p == '0') {
            if (point)
                ++leadingZeros;
        } else {
            significant = true;
            if (!point)
                ++intDigits;
        }
    }
    qint64 exp = 0;
    if (_p < _end) {
        ++_p;
        bool negative = false;
        if (_p < _end && (*_p == '-' || *_p == '+'))
            negative = *_p++ == '-';
        for (; _p < _end && *_p >= '0' && *_p <= '9'; ++_p)
            exp = std::min<qint64>(exp * 10 + (*_p - '0'), qint64(1) << 40);
        if (negative)
            exp = -exp;
    }
    return (intDigits > 0 ? intDigits : -leadingZeros) + exp;
}

/// The value of a whole token of the form [-]digits.digits with at most 15
/// digits, or false. The digits and the power of ten are exact doubles then,
/// so their quotient is the correctly rounded value a full conversion gives.
bool ShortDecimal(const char* _p, const char* _end, double& _out)
{
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = _p < _end && *_p == '-';
    if (negative)
        ++_p;
    if (_end - _p > 16)
        return false;
    quint64 m = 0;
    const char* digits = _p;
    while (_p < _end && *_p >= '0' && *_p <= '9')
        m = m * 10 + quint64(*_p++ - '0');
    if (_p == digits || _p == _end || *_p != '.')
        return false;
    const char* fraction = ++_p;
    while (_p < _end && *_p >= '0' && *_p <= '9')
        m = m * 10 + quint64(*_p++ - '0');
    if (_p != _end || _p == fraction)
        return false;
    const double v = double(m) / kPow10[_end - fraction];
    _out = negative ? -v : v;
    return true;
}

} // namespace

TGIS_JSONTokenizer::TGIS_JSONTokenizer()
{
    resetLevel(0);
}

TGIS_JSONTokenizer::~TGIS_JSONTokenizer()
{
    Reset();
}

void TGIS_JSONTokenizer::resetLevel(int _lvl)
{
    TGIS_JSONToken& t = stk[_lvl];
    t.curState = S::tsEatws;
    t.lastState = S::tsStart;
    t.currentObj.SetNil();
    t.fieldName.reset();
}

void TGIS_JSONTokenizer::Reset()
{
    for (int i = lvl; i >= 0; --i)
        resetLevel(i);
    lvl = 0;
    started = false;
    completed.SetNil();
    elems.clear();
}

QString TGIS_JSONTokenizer::decodeSpan(const char* _first, qint64 _size) const
{
    if (FCodePage == core::CpUtf8)
        return QString::fromUtf8(_first, _size);
    return core::Decode(FCodePage, QByteArray::fromRawData(_first, _size));
}

gis::detail::JSONNameRef TGIS_JSONTokenizer::takeName(const char* _first, qint64 _size)
{
    if (_size > 32)
        return gis::detail::JSONNameRef(decodeSpan(_first, _size));
    // Names repeat through a document: one seen lately is shared, not decoded
    // and stored again.
    // The length and the first and last bytes tell names apart well enough.
    quint64 head = 0, tail = 0;
    std::memcpy(&head, _first, size_t(std::min<qint64>(_size, 8)));
    if (_size > 8)
        std::memcpy(&tail, _first + _size - 8, 8);
    const quint64 mix =
        (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ quint64(_size)) * 0xFF51AFD7ED558CCDull;
    const quint32 h = quint32(mix >> 32);
    const unsigned home = h >> (32 - kRecentBits);
    // A few neighbours are tried, so that two names of one slot do not take
    // turns in it; a new name takes the first free one, else its home slot.
    RecentName* free = nullptr;
    for (unsigned i = 0; i < kRecentProbe; ++i) {
        RecentName& slot = recent[(home + i) & (kRecent - 1)];
        if (!slot.Name) {
            free = free ? free : &slot;
            continue;
        }
        if (slot.Hash == h && slot.Bytes.size() == size_t(_size) &&
            std::memcmp(slot.Bytes.data(), _first, size_t(_size)) == 0)
            return slot.Name;
    }
    RecentName& slot = free ? *free : recent[home];
    slot.Hash = h;
    slot.Bytes.assign(_first, size_t(_size));
    slot.Name = gis::detail::JSONNameRef(decodeSpan(_first, _size));
    return slot.Name;
}

TGIS_JSONObject TGIS_JSONTokenizer::takeString(const char* _first, qint64 _size) const
{
    // UTF-8 texts keep their bytes; others are decoded now, by their code page.
    if (FCodePage == core::CpUtf8)
        return TGIS_JSONObject::Utf8(_first, size_t(_size));
    return TGIS_JSONObject(decodeSpan(_first, _size));
}

void TGIS_JSONTokenizer::push()
{
    if (lvl >= MaxLevel)
        throw NestingTooDeep{};
    ++lvl;
    // Levels above the current one are left reset when they are left.
    stk[lvl].curState = S::tsEatws;
    stk[lvl].lastState = S::tsStart;
}

TGIS_JSONObject TGIS_JSONTokenizer::makeNumber(const char* _first, const char* _last) const
{
    // The value is that of the longest well-formed leading part ("12-3" is 12,
    // "-" is 0). Integers keep 64 bits; only larger ones become doubles.
    if (isDouble == 0) {
        qint64 v = 0;
        const auto r = std::from_chars(_first, _last, v);
        if (r.ec == std::errc())
            return TGIS_JSONObject(v);
        if (r.ec != std::errc::result_out_of_range)
            return TGIS_JSONObject(0);
    }
    double d = 0;
    if (ShortDecimal(_first, _last, d))
        return TGIS_JSONObject(d);
    const auto r = std::from_chars(_first, _last, d, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too small is zero with its sign; too large has no value to read.
        if (DecimalMagnitude(_first, r.ptr) > 0)
            throw SyntaxError{kOutOfRange};
        d = *_first == '-' ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
        d = 0;
    }
    return TGIS_JSONObject(d);
}

// Inlined into its one caller: a call per character costs as much as the step.
[[gnu::always_inline]] inline void TGIS_JSONTokenizer::parseChar(uchar _c)
{
    if (_c == 0 && !(lvl == 0 && stk[0].curState == S::tsFinish))
        throw SyntaxError{kUnexpectedChar};
    // Each "continue" hands the same character to the state just set.
    for (;;) {
        TGIS_JSONToken& t = stk[lvl];
        switch (t.curState) {
        case S::tsEatws:
            if (Is(_c, ClsWhite))
                return;
            if (_c == '/') {
                t.curState = S::tsCommentStart;
                return;
            }
            if (t.lastState == S::tsFinish && lvl > 0) {
                // The common road after an element or member value, taken in one
                // step: pop, store the value in the parent, and handle the
                // character in the parent's separator state.
                TGIS_JSONToken& p = stk[lvl - 1];
                if (p.curState == S::tsArrayAdd) {
                    if (!takenByEvent(lvl, t.currentObj))
                        elems.push_back(std::move(t.currentObj));
                    resetLevel(lvl);
                    --lvl;
                    if (_c == ']') {
                        closeArray(lvl);
                        Finish(p);
                    } else if (_c == ',') {
                        p.lastState = S::tsArray;
                        p.curState = S::tsEatws;
                    } else {
                        throw SyntaxError{kUnexpectedChar};
                    }
                    return;
                }
                if (p.curState == S::tsObjectValueAdd) {
                    if (!takenByEvent(lvl, t.currentObj))
                        p.currentObj.AsObject()->add(std::move(p.fieldName),
                                                     std::move(t.currentObj));
                    p.fieldName.reset();
                    resetLevel(lvl);
                    --lvl;
                    if (_c == '}') {
                        Finish(p);
                    } else if (_c == ',') {
                        p.lastState = S::tsObjectFieldStart;
                        p.curState = S::tsEatws;
                    } else {
                        throw SyntaxError{kUnexpectedChar};
                    }
                    return;
                }
            }
            t.curState = t.lastState;
            continue;
        case S::tsStart:
            if (Is(_c, ClsWhite) || _c == '/') {
                // After a skipped sign or comma.
                t.curState = S::tsEatws;
                continue;
            }
            if (_c == 0xEF && lvl == 0 && FCodePage == core::CpUtf8 && FPos + 2 < FSize &&
                FText[FPos + 1] == '\xBB' && FText[FPos + 2] == '\xBF') {
                // A byte-order mark before the value is skipped.
                FPos += 2;
                t.curState = S::tsEatws;
                return;
            }
            if (lvl == 0)
                started = true;
            switch (_c) {
            case '"':
            case '\'':
                quoteChar = char(_c);
                tokStart = FPos + 1;
                tokEscaped = false;
                t.curState = S::tsString;
                return;
            case 't':
            case 'f':
            case 'T':
            case 'F':
                // Upper-case letters start a literal that never matches: an error.
                stPos = 0;
                tokStart = FPos;
                t.curState = S::tsBoolean;
                continue;
            case 'n':
            case 'N':
                stPos = 0;
                tokStart = FPos;
                t.curState = S::tsNull;
                continue;
            case '[':
                t.currentObj = TGIS_JSONObject(TGIS_JSONType::Array);
                elemBase[lvl] = elems.size();
                t.lastState = S::tsArray;
                t.curState = S::tsEatws;
                return;
            case '{':
                t.currentObj = TGIS_JSONObject(TGIS_JSONType::Object);
                t.lastState = S::tsObjectFieldStart;
                t.curState = S::tsEatws;
                return;
            case '+':
            case ',':
                // A sign before a number and stray commas are skipped.
                return;
            default:
                if (_c == '-' || (_c >= '0' && _c <= '9')) {
                    if (quickNumber(t))
                        return;
                    isDouble = 0;
                    tokStart = FPos;
                    t.curState = S::tsNumber;
                    continue;
                }
                throw SyntaxError{kUnexpectedChar};
            }
        case S::tsFinish:
            if (lvl == 0)
                return;
            completed = std::move(t.currentObj);
            resetLevel(lvl);
            --lvl;
            continue;
        case S::tsNull:
        case S::tsBoolean: {
            // The literal's letters so far must begin one of the words.
            static constexpr const char* kWords[] = {"true", "false", "null"};
            const char* word = t.curState == S::tsNull  ? kWords[2]
                               : FText[tokStart] == 't' ? kWords[0]
                                                        : kWords[1];
            if (word[stPos] != char(_c))
                throw SyntaxError{kUnexpectedChar};
            ++stPos;
            if (word[stPos] == 0) {
                if (word == kWords[2])
                    t.currentObj.SetNil();
                else
                    t.currentObj = TGIS_JSONObject(word == kWords[0]);
                Finish(t);
            }
            return;
        }
        case S::tsCommentStart:
            if (_c == '*')
                t.curState = S::tsComment;
            else if (_c == '/')
                t.curState = S::tsCommentEol;
            else
                throw SyntaxError{kUnexpectedChar};
            return;
        case S::tsComment:
            if (_c == '*')
                t.curState = S::tsCommentEnd;
            return;
        case S::tsCommentEol:
            if (_c == '\n')
                t.curState = S::tsEatws;
            return;
        case S::tsCommentEnd:
            // "**/" ends the comment too: a star keeps the end in sight.
            if (_c == '/')
                t.curState = S::tsEatws;
            else if (_c != '*')
                t.curState = S::tsComment;
            return;
        case S::tsString:
        case S::tsObjectField:
            if (_c == uchar(quoteChar)) {
                const char* first = FText + tokStart;
                const qint64 n = FPos - tokStart;
                if (tokEscaped)
                    writer += decodeSpan(first, n);
                if (t.curState == S::tsString) {
                    t.currentObj = tokEscaped ? TGIS_JSONObject(writer) : takeString(first, n);
                    Finish(t);
                } else {
                    t.fieldName =
                        tokEscaped ? gis::detail::JSONNameRef(writer) : takeName(first, n);
                    t.lastState = S::tsObjectFieldEnd;
                    t.curState = S::tsEatws;
                }
            } else if (_c == '\\') {
                if (!tokEscaped) {
                    writer.clear();
                    tokEscaped = true;
                }
                writer += decodeSpan(FText + tokStart, FPos - tokStart);
                t.lastState = t.curState;
                t.curState = S::tsStringEscape;
            }
            return;
        case S::tsStringEscape:
            switch (_c) {
            case 'b':
                writer += QChar(u'\b');
                break;
            case 'f':
                writer += QChar(u'\f');
                break;
            case 'n':
                writer += QChar(u'\n');
                break;
            case 'r':
                writer += QChar(u'\r');
                break;
            case 't':
                writer += QChar(u'\t');
                break;
            case 'u':
                hexCount = 0;
                hexValue = 0;
                t.curState = S::tsEscapeUnicode;
                return;
            default:
                if (_c < 0x80) {
                    // '"', '/', '\\' stand for themselves; so does any other
                    // escaped character (such as \' inside apostrophes).
                    writer += QChar(char16_t(_c));
                } else {
                    // The escaped character is text of more than one byte.
                    tokStart = FPos;
                    t.curState = t.lastState;
                    return;
                }
                break;
            }
            tokStart = FPos + 1;
            t.curState = t.lastState;
            return;
        case S::tsEscapeUnicode: {
            const int d = HexDigit(_c);
            if (d < 0) {
                // An escape cut short is dropped; the character is read normally.
                tokStart = FPos;
                t.curState = t.lastState;
                continue;
            }
            hexValue = char16_t(hexValue * 16 + d);
            if (++hexCount == 4) {
                writer += QChar(hexValue);
                tokStart = FPos + 1;
                t.curState = t.lastState;
            }
            return;
        }
        case S::tsNumber:
            if (Is(_c, ClsNumber)) {
                if (Is(_c, ClsFraction))
                    isDouble = 1;
                return;
            }
            t.currentObj = makeNumber(FText + tokStart, FText + FPos);
            Finish(t);
            continue;
        case S::tsArray:
            if (_c == ']') {
                closeArray(lvl);
                Finish(t);
                return;
            }
            t.curState = S::tsArrayAdd;
            push();
            // The new level skips white space, then starts its value here.
            if (!Is(_c, ClsWhite) && _c != '/')
                stk[lvl].curState = S::tsStart;
            continue;
        case S::tsArrayAdd:
            if (!takenByEvent(lvl + 1, completed))
                elems.push_back(std::move(completed));
            completed.SetNil();
            t.lastState = S::tsArraySep;
            t.curState = S::tsEatws;
            continue;
        case S::tsArraySep:
            if (_c == ']') {
                closeArray(lvl);
                Finish(t);
            } else if (_c == ',') {
                t.lastState = S::tsArray;
                t.curState = S::tsEatws;
            } else {
                throw SyntaxError{kUnexpectedChar};
            }
            return;
        case S::tsObjectFieldStart:
            if (_c == '}') {
                Finish(t);
            } else if (_c == '"' || _c == '\'') {
                quoteChar = char(_c);
                tokStart = FPos + 1;
                tokEscaped = false;
                t.curState = S::tsObjectField;
            }
            // Anything else is skipped: unquoted member names are not read.
            return;
        case S::tsObjectFieldEnd:
            if (_c != ':')
                throw SyntaxError{kUnexpectedChar};
            t.lastState = S::tsObjectValue;
            t.curState = S::tsEatws;
            return;
        case S::tsObjectValue:
            t.curState = S::tsObjectValueAdd;
            push();
            if (!Is(_c, ClsWhite) && _c != '/')
                stk[lvl].curState = S::tsStart;
            continue;
        case S::tsObjectValueAdd:
            if (!takenByEvent(lvl + 1, completed))
                t.currentObj.AsObject()->add(std::move(t.fieldName), std::move(completed));
            completed.SetNil();
            t.fieldName.reset();
            t.lastState = S::tsObjectSep;
            t.curState = S::tsEatws;
            continue;
        case S::tsObjectSep:
            if (_c == '}') {
                Finish(t);
            } else if (_c == ',') {
                t.lastState = S::tsObjectFieldStart;
                t.curState = S::tsEatws;
            } else {
                throw SyntaxError{kUnexpectedChar};
            }
            return;
        }
        return;
    }
}

void TGIS_JSONTokenizer::SetValueEvent(int _maxLevel, TGIS_JSONValueEvent _handler)
{
    FOnValue = std::move(_handler);
    FValueLevel = FOnValue ? std::clamp(_maxLevel, 0, int(MaxLevel) + 1) : 0;
}

bool TGIS_JSONTokenizer::takenByEvent(int _level, const TGIS_JSONObject& _value)
{
    if (_level > FValueLevel)
        return false;
    try {
        return FOnValue(_level, _value.PtrOrNull());
    } catch (...) {
        FValueError = std::current_exception();
        throw ValueEventFailed{};
    }
}

bool TGIS_JSONTokenizer::quickNumber(TGIS_JSONToken& _t)
{
    // The character after the number ends it as it would one at a time: not
    // another number character, and not a NUL, which the step refuses before
    // any state sees it.
    auto Ends = [](char _c) { return _c != 0 && !(kClasses.Bits[uchar(_c)] & ClsNumber); };
    // Plain integers and decimals whose end is in sight: read at once, with the
    // value and the state the character after them would have given.
    const char* first = FText + FPos;
    const char* end = FText + FScanEnd;
    const char* p = first;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    quint64 m = 0;
    const char* digits = p;
    // Digits beyond 19 may wrap m: such numbers are left to the full reading.
    while (p < end && unsigned(uchar(*p) - '0') < 10)
        m = m * 10 + quint64(*p++ - '0');
    const ptrdiff_t intDigits = p - digits;
    if (intDigits == 0 || intDigits > 19 || p >= end)
        return false;
    if (*p != '.') {
        if (!Ends(*p) || intDigits > 18)
            return false;
        _t.currentObj = TGIS_JSONObject(negative ? -qint64(m) : qint64(m));
    } else {
        const char* fraction = ++p;
        while (p < end && unsigned(uchar(*p) - '0') < 10)
            m = m * 10 + quint64(*p++ - '0');
        const ptrdiff_t scale = p - fraction;
        if (scale == 0 || p >= end || !Ends(*p))
            return false;
        double v = 0;
        if (intDigits + scale <= 15) {
            // Exact digits over an exact power of ten: the quotient is rounded once.
            static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
            v = double(m) / kPow10[scale];
            if (negative)
                v = -v;
        } else if (std::from_chars(first, p, v).ec != std::errc()) {
            return false; // too small for a double: the full reading gives its zero
        }
        _t.currentObj = TGIS_JSONObject(v);
    }
    Finish(_t);
    FPos = (p - FText) - 1;
    return true;
}

void TGIS_JSONTokenizer::closeArray(int _lvl)
{
    const size_t base = elemBase[_lvl];
    if (elems.size() > base) {
        stk[_lvl].currentObj.AsArray()->Adopt(elems.data() + base, elems.size() - base);
        elems.erase(elems.begin() + qsizetype(base), elems.end());
    }
}

void TGIS_JSONTokenizer::endOfText()
{
    TGIS_JSONToken& t = stk[lvl];
    if (lvl == 0 && t.curState == S::tsNumber) {
        // A number ends with the text, as after any other character.
        t.currentObj = makeNumber(FText + tokStart, FText + FPos);
        Finish(t);
        return;
    }
    if (lvl > 0)
        throw SyntaxError{kUnexpectedEnd};
    if (t.curState == S::tsFinish || t.lastState == S::tsFinish)
        return; // complete, also inside a comment after it
    // No value at all (white space, line comments) is no error.
    if (!started && t.lastState == S::tsStart &&
        (t.curState == S::tsEatws || t.curState == S::tsCommentEol))
        return;
    throw SyntaxError{kUnexpectedEnd};
}

std::unique_ptr<TGIS_JSONObject> TGIS_JSONTokenizer::parseText(const char* _text, qint64 _size,
                                                               int _codePage)
{
    if (_size == 0)
        return nullptr;
    FText = _text;
    FSize = _size;
    if (FCodePage != _codePage)
        for (RecentName& r : recent)
            r = RecentName();
    FCodePage = _codePage;
    const qint64 size = _size;
    qint64 pos = 1; // 1-based, of the byte to handle
    bool abort = false;
    auto parseError = [](const QString& _reason, qint64 _pos) {
        return EGIS_Exception(GIS_RS_ERR_GEOMETRYPARSE, _reason,
                              int(std::min<qint64>(_pos, std::numeric_limits<int>::max())));
    };
    // The event is due when pos reaches a multiple of 100; without one, runs
    // may span the whole text.
    qint64 nextEvent = FOnProgress ? 100 : std::numeric_limits<qint64>::max();
    const auto* text = reinterpret_cast<const uchar*>(_text);
    for (;;) {
        // Runs of string text, number characters and white space are skipped in
        // one go: the same result as one byte at a time, but they never step
        // over a byte after which the progress event is due.
        {
            const qint64 limit = std::min<qint64>(size, nextEvent - 1);
            FScanEnd = limit;
            TGIS_JSONToken& t = stk[lvl];
            qint64 q = pos;
            switch (t.curState) {
            case S::tsString:
            case S::tsObjectField: {
                const uchar quote = uchar(quoteChar);
                // Eight bytes at a time while none of them is the quote, a
                // backslash or a NUL.
                constexpr quint64 kOnes = 0x0101010101010101ull;
                constexpr quint64 kHighs = 0x8080808080808080ull;
                auto hasZero = [](quint64 _v) { return (_v - kOnes) & ~_v & kHighs; };
                while (q + 8 <= limit) {
                    quint64 v = 0;
                    std::memcpy(&v, text + q - 1, 8);
                    if (hasZero(v) | hasZero(v ^ (kOnes * quote)) | hasZero(v ^ (kOnes * '\\')))
                        break;
                    q += 8;
                }
                while (q < limit) {
                    const uchar c = text[q - 1];
                    if (c == quote || c == '\\' || c == 0)
                        break;
                    ++q;
                }
                break;
            }
            case S::tsNumber: {
                quint8 seen = 0;
                for (; q < limit; ++q) {
                    const quint8 cls = kClasses.Bits[text[q - 1]];
                    if (!(cls & ClsNumber))
                        break;
                    seen |= cls;
                }
                if (seen & ClsFraction)
                    isDouble = 1;
                break;
            }
            case S::tsEatws:
                while (q < limit && Is(text[q - 1], ClsWhite))
                    ++q;
                break;
            case S::tsFinish:
                if (lvl == 0)
                    q = limit; // everything after the value is ignored
                break;
            default:
                break;
            }
            pos = q;
        }
        FPos = pos - 1;
        try {
            parseChar(text[pos - 1]);
        } catch (const SyntaxError& e) {
            throw parseError(QString::fromLatin1(e.Reason), FPos + 1);
        } catch (const ValueEventFailed&) {
            std::rethrow_exception(std::exchange(FValueError, nullptr));
        } catch (...) {
            // Whatever else stopped the character (the nesting limit, a failure
            // while building a value) is reported as a parse error at its position.
            throw parseError(QString(), FPos + 1);
        }
        pos = FPos + 2;
        // Whatever follows a complete value is ignored.
        if (lvl == 0 && stk[0].lastState == S::tsFinish)
            stk[0].curState = S::tsFinish;
        if (pos >= nextEvent) {
            // A mark skipped in one step may pass the event's position.
            const qint64 due = nextEvent;
            nextEvent += 100;
            try {
                FOnProgress(this, due, size, abort);
            } catch (...) {
                throw parseError(QString(), due);
            }
        }
        if (pos > size || abort)
            break;
    }
    if (abort) {
        // The arrays still open hold what they have read so far.
        for (int i = lvl; i >= 0; --i)
            if (stk[i].currentObj.DataType() == TGIS_JSONType::Array)
                closeArray(i);
    } else {
        FPos = size;
        try {
            endOfText();
        } catch (const SyntaxError& e) {
            throw parseError(QString::fromLatin1(e.Reason), size + 1);
        }
    }
    TGIS_JSONObject& root = stk[lvl].currentObj;
    if (root.IsNil())
        return nullptr;
    auto result = std::make_unique<TGIS_JSONObject>(std::move(root));
    root.SetNil();
    return result;
}

std::unique_ptr<TGIS_JSONObject> TGIS_JSONTokenizer::Parse(const QString& _str)
{
    if (_str.isEmpty())
        return nullptr;
    const QByteArray bytes = _str.toUtf8();
    try {
        return parseText(bytes.constData(), bytes.size(), core::CpUtf8);
    } catch (const EGIS_Exception& e) {
        // Positions of this entry count the text's code units.
        const qint64 at = std::clamp<qint64>(e.RefCode() - 1, 0, bytes.size());
        const int units = int(QString::fromUtf8(bytes.constData(), at).size()) + 1;
        if (units == e.RefCode())
            throw;
        throw EGIS_Exception(e.Template(), e.RefString(), units);
    }
}

std::unique_ptr<TGIS_JSONObject> TGIS_JSONTokenizer::ParseBytes(const QByteArray& _bytes)
{
    const core::BomInfo bom = core::DetectBom(_bytes.left(4));
    if (bom.CodePage != 0 && bom.CodePage != core::CpUtf8)
        return Parse(core::Decode(bom.CodePage, _bytes.mid(bom.Length)));
    const QByteArray data = bom.Length ? QByteArray::fromRawData(_bytes.constData() + bom.Length,
                                                                 _bytes.size() - bom.Length)
                                       : _bytes;
    if (core::IsValidUtf8(data))
        return parseText(data.constData(), data.size(), core::CpUtf8);
    // The ANSI code page; under UTF-8 text that is not UTF-8 is Windows-1252.
    int cp = core::ResolveCodePage(core::CpAnsi);
    if (cp == core::CpUtf8)
        cp = core::CpWindows1252;
    if (IsAsciiTransparent(cp))
        return parseText(data.constData(), data.size(), cp);
    return Parse(core::Decode(cp, data));
}
