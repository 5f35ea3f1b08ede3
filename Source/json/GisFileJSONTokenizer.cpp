// The JSON tokenizer: a state machine with one record per nesting level.

#include "GisFileJSON.h"
#include "core/Exceptions.h"
#include "core/Messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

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
        for (char16_t c : {u'\b', u'\t', u'\n', u'\f', u'\r', u' '})
            Bits[c] |= ClsWhite;
        for (char16_t c = u'0'; c <= u'9'; ++c)
            Bits[c] |= ClsNumber;
        for (char16_t c : {u'+', u'-', u'.', u'E', u'e'})
            Bits[c] |= ClsNumber;
        for (char16_t c : {u'.', u'E', u'e'})
            Bits[c] |= ClsFraction;
    }
};
constexpr ClassTable kClasses;

inline bool Is(char16_t _c, CharClass _cls)
{
    return _c < 256 && (kClasses.Bits[_c] & _cls) != 0;
}

inline int HexDigit(char16_t _c)
{
    if (_c >= u'0' && _c <= u'9')
        return _c - u'0';
    if (_c >= u'a' && _c <= u'f')
        return _c - u'a' + 10;
    if (_c >= u'A' && _c <= u'F')
        return _c - u'A' + 10;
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

} // namespace

TGIS_JSONTokenizer::TGIS_JSONTokenizer()
{
    writer.reserve(64);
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
    t.currentObj.reset();
    t.fieldName.clear();
}

void TGIS_JSONTokenizer::Reset()
{
    for (int i = lvl; i >= 0; --i)
        resetLevel(i);
    lvl = 0;
    completed.reset();
}

QString TGIS_JSONTokenizer::takeText()
{
    const auto* data = reinterpret_cast<const QChar*>(writer.data());
    const qsizetype n = qsizetype(writer.size());
    if (n == 0 || n > 24)
        return QString(data, n);
    // Names and type words repeat through a document: a short text seen lately
    // is shared rather than allocated again.
    unsigned h = unsigned(n);
    for (qsizetype i = 0; i < n; ++i)
        h = h * 31 + writer[size_t(i)];
    QString& slot = recent[h & 63];
    if (slot.size() != n || QStringView(slot) != QStringView(data, n))
        slot = QString(data, n);
    return slot;
}

void TGIS_JSONTokenizer::push()
{
    if (lvl >= MaxLevel)
        throw NestingTooDeep{};
    ++lvl;
    resetLevel(lvl);
}

std::unique_ptr<TGIS_JSONObject> TGIS_JSONTokenizer::makeNumber()
{
    // Number characters are ASCII; the value is that of the longest well-formed
    // leading part ("12-3" is 12, "-" is 0).
    char buf[64];
    std::string big;
    const char* first = buf;
    size_t n = writer.size();
    if (n < sizeof buf) {
        for (size_t i = 0; i < n; ++i)
            buf[i] = char(writer[i]);
    } else {
        big.resize(n);
        for (size_t i = 0; i < n; ++i)
            big[i] = char(writer[i]);
        first = big.data();
    }
    const char* last = first + n;
    if (isDouble == 0) {
        qint64 v = 0;
        const auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc()) {
            if (v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max())
                return std::make_unique<TGIS_JSONObject>(int(v));
            // Beyond 32 bits the value is kept as a double.
            return std::make_unique<TGIS_JSONObject>(double(v));
        }
        if (r.ec != std::errc::result_out_of_range)
            return std::make_unique<TGIS_JSONObject>(0);
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large gives an infinity, too small zero, both with their sign.
        const bool negative = n > 0 && first[0] == '-';
        bool tiny = false;
        for (const char* p = first; p < r.ptr; ++p)
            if ((*p == 'e' || *p == 'E') && p + 1 < r.ptr && p[1] == '-')
                tiny = true;
        d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        if (negative)
            d = -d;
    } else if (r.ec != std::errc()) {
        d = 0;
    }
    return std::make_unique<TGIS_JSONObject>(d);
}

void TGIS_JSONTokenizer::parseChar(char16_t _c)
{
    // Each "continue" hands the same character to the state just set.
    for (;;) {
        TGIS_JSONToken& t = stk[lvl];
        switch (t.curState) {
        case S::tsEatws:
            if (Is(_c, ClsWhite))
                return;
            if (_c == u'/') {
                writer.assign(1, u'/');
                t.curState = S::tsCommentStart;
                return;
            }
            if (t.lastState == S::tsFinish && lvl > 0) {
                // The common road after an element or member value, taken in one
                // step: pop, store the value in the parent, skip to its separator
                // state and handle the character there (as the states one by
                // one would do).
                TGIS_JSONToken& p = stk[lvl - 1];
                if (p.curState == S::tsArrayAdd) {
                    p.currentObj->AsArray()->Add(std::move(t.currentObj));
                    p.curState = S::tsArraySep;
                    p.lastState = S::tsArraySep;
                    resetLevel(lvl);
                    --lvl;
                    if (_c == u']') {
                        Finish(p);
                    } else if (_c == u',') {
                        p.lastState = S::tsArray;
                        p.curState = S::tsEatws;
                    }
                    return;
                }
                if (p.curState == S::tsObjectValueAdd) {
                    p.currentObj->AsObject()->Add(p.fieldName, std::move(t.currentObj));
                    p.fieldName.clear();
                    p.curState = S::tsObjectSep;
                    p.lastState = S::tsObjectSep;
                    resetLevel(lvl);
                    --lvl;
                    if (_c == u'}') {
                        Finish(p);
                    } else if (_c == u',') {
                        p.lastState = S::tsObjectFieldStart;
                        p.curState = S::tsEatws;
                    }
                    return;
                }
            }
            t.curState = t.lastState;
            continue;
        case S::tsStart:
            switch (_c) {
            case u'"':
            case u'\'':
                writer.clear();
                quoteChar = _c;
                t.curState = S::tsString;
                return;
            case u't':
            case u'T':
            case u'f':
            case u'F':
                writer.clear();
                stPos = 0;
                t.curState = S::tsBoolean;
                continue;
            case u'n':
            case u'N':
                writer.clear();
                stPos = 0;
                t.curState = S::tsNull;
                continue;
            case u'[':
                t.currentObj = std::make_unique<TGIS_JSONObject>(TGIS_JSONType::Array);
                t.lastState = S::tsArray;
                t.curState = S::tsEatws;
                return;
            case u'{':
                t.currentObj = std::make_unique<TGIS_JSONObject>(TGIS_JSONType::Object);
                t.lastState = S::tsObjectFieldStart;
                t.curState = S::tsEatws;
                return;
            default:
                if (_c == u'-' || (_c >= u'0' && _c <= u'9')) {
                    writer.clear();
                    isDouble = 0;
                    t.curState = S::tsNumber;
                    continue;
                }
                return;
            }
        case S::tsFinish:
            if (lvl == 0)
                return;
            completed = std::move(t.currentObj);
            resetLevel(lvl);
            --lvl;
            continue;
        case S::tsNull:
            writer.push_back(_c);
            ++stPos;
            if (writer == u"null") {
                t.currentObj.reset();
                Finish(t);
                continue;
            }
            return;
        case S::tsBoolean:
            writer.push_back(_c);
            ++stPos;
            if (writer == u"true") {
                t.currentObj = std::make_unique<TGIS_JSONObject>(true);
                Finish(t);
                continue;
            }
            if (writer == u"false") {
                t.currentObj = std::make_unique<TGIS_JSONObject>(false);
                Finish(t);
                continue;
            }
            return;
        case S::tsCommentStart:
            if (_c == u'*')
                t.curState = S::tsComment;
            else if (_c == u'/')
                t.curState = S::tsCommentEol;
            return;
        case S::tsComment:
            if (_c == u'*')
                t.curState = S::tsCommentEnd;
            return;
        case S::tsCommentEol:
            if (_c == u'\n')
                t.curState = S::tsEatws;
            return;
        case S::tsCommentEnd:
            t.curState = _c == u'/' ? S::tsEatws : S::tsComment;
            return;
        case S::tsString:
            if (_c == quoteChar) {
                t.currentObj = std::make_unique<TGIS_JSONObject>(takeText());
                Finish(t);
            } else if (_c == u'\\') {
                t.lastState = S::tsString;
                t.curState = S::tsStringEscape;
            } else {
                writer.push_back(_c);
            }
            return;
        case S::tsStringEscape:
            switch (_c) {
            case u'b':
                writer.push_back(u'\b');
                break;
            case u'f':
                writer.push_back(u'\f');
                break;
            case u'n':
                writer.push_back(u'\n');
                break;
            case u'r':
                writer.push_back(u'\r');
                break;
            case u't':
                writer.push_back(u'\t');
                break;
            case u'u':
                hexCount = 0;
                hexValue = 0;
                t.curState = S::tsEscapeUnicode;
                return;
            default:
                // '"', '/', '\\' stand for themselves; so does any other escaped
                // character (such as \' inside apostrophes).
                writer.push_back(_c);
                break;
            }
            t.curState = t.lastState;
            return;
        case S::tsEscapeUnicode: {
            const int d = HexDigit(_c);
            if (d < 0) {
                // An escape cut short is dropped; the character is read normally.
                t.curState = t.lastState;
                continue;
            }
            hexValue = char16_t(hexValue * 16 + d);
            if (++hexCount == 4) {
                writer.push_back(hexValue);
                t.curState = t.lastState;
            }
            return;
        }
        case S::tsNumber:
            if (Is(_c, ClsNumber)) {
                writer.push_back(_c);
                if (Is(_c, ClsFraction))
                    isDouble = 1;
                return;
            }
            t.currentObj = makeNumber();
            Finish(t);
            continue;
        case S::tsArray:
            if (_c == u']') {
                Finish(t);
                return;
            }
            t.curState = S::tsArrayAdd;
            push();
            // The new level skips white space, then starts its value here.
            if (!Is(_c, ClsWhite) && _c != u'/')
                stk[lvl].curState = S::tsStart;
            continue;
        case S::tsArrayAdd:
            t.currentObj->AsArray()->Add(std::move(completed));
            t.lastState = S::tsArraySep;
            t.curState = S::tsEatws;
            continue;
        case S::tsArraySep:
            if (_c == u']') {
                Finish(t);
            } else if (_c == u',') {
                t.lastState = S::tsArray;
                t.curState = S::tsEatws;
            }
            return;
        case S::tsObjectFieldStart:
            if (_c == u'}') {
                Finish(t);
            } else if (_c == u'"' || _c == u'\'') {
                quoteChar = _c;
                writer.clear();
                t.curState = S::tsObjectField;
            }
            return;
        case S::tsObjectField:
            if (_c == quoteChar) {
                t.fieldName = takeText();
                t.lastState = S::tsObjectFieldEnd;
                t.curState = S::tsEatws;
            } else if (_c == u'\\') {
                t.lastState = S::tsObjectField;
                t.curState = S::tsStringEscape;
            } else {
                writer.push_back(_c);
            }
            return;
        case S::tsObjectFieldEnd:
            if (_c == u':') {
                t.lastState = S::tsObjectValue;
                t.curState = S::tsEatws;
            }
            return;
        case S::tsObjectValue:
            t.curState = S::tsObjectValueAdd;
            push();
            if (!Is(_c, ClsWhite) && _c != u'/')
                stk[lvl].curState = S::tsStart;
            continue;
        case S::tsObjectValueAdd:
            t.currentObj->AsObject()->Add(t.fieldName, std::move(completed));
            t.fieldName.clear();
            t.lastState = S::tsObjectSep;
            t.curState = S::tsEatws;
            continue;
        case S::tsObjectSep:
            if (_c == u'}') {
                Finish(t);
            } else if (_c == u',') {
                t.lastState = S::tsObjectFieldStart;
                t.curState = S::tsEatws;
            }
            return;
        }
        return;
    }
}

std::unique_ptr<TGIS_JSONObject> TGIS_JSONTokenizer::Parse(const QString& _str)
{
    if (_str.isEmpty())
        return nullptr;
    const auto* text = reinterpret_cast<const char16_t*>(_str.utf16());
    const qint64 size = _str.size();
    qint64 pos = 1;
    bool abort = false;
    auto parseError = [](qint64 _pos) {
        return EGIS_Exception(GIS_RS_ERR_GEOMETRYPARSE, QString(), int(_pos));
    };
    qint64 nextEvent = 100; // the event is due when pos reaches a multiple of 100
    for (;;) {
        // Runs of string text, number characters and white space are taken in
        // one go: the same result as one character at a time, but they never
        // step over a character after which the progress event is due.
        {
            const qint64 limit = std::min<qint64>(size, nextEvent - 1);
            TGIS_JSONToken& t = stk[lvl];
            qint64 q = pos;
            switch (t.curState) {
            case S::tsString:
            case S::tsObjectField:
                while (q < limit && text[q - 1] != quoteChar && text[q - 1] != u'\\')
                    ++q;
                writer.append(text + pos - 1, size_t(q - pos));
                break;
            case S::tsNumber:
                while (q < limit && Is(text[q - 1], ClsNumber)) {
                    if (Is(text[q - 1], ClsFraction))
                        isDouble = 1;
                    ++q;
                }
                writer.append(text + pos - 1, size_t(q - pos));
                break;
            case S::tsEatws:
                while (q < limit && Is(text[q - 1], ClsWhite))
                    ++q;
                break;
            default:
                break;
            }
            pos = q;
        }
        try {
            parseChar(text[pos - 1]);
        } catch (...) {
            // Whatever stopped the character (the nesting limit, a failure while
            // building a value) is reported as a parse error at its position.
            throw parseError(pos);
        }
        ++pos;
        if (pos == nextEvent) {
            nextEvent += 100;
            if (FOnProgress) {
                try {
                    FOnProgress(this, pos, size, abort);
                } catch (...) {
                    throw parseError(pos);
                }
            }
        }
        if (pos > size || abort)
            break;
    }
    return std::move(stk[lvl].currentObj);
}
