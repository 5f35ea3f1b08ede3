#pragma once

// The scanner's own room for the texts it collects: a growable run of UTF-16
// units, and the tokens of one tag as spans of one such run. A token is known
// by its place, never by a reference, so growing the room moves nothing that
// is still held.

#include "GisXmlSax.h"

#include <QStringView>
#include <memory>
#include <vector>

namespace gis::detail {

/// A growable run of UTF-16 units; its room is kept when it is emptied.
class T_saxUnits
{
public:
    /// Never null, so that a view of an empty run is an empty text, not a null one.
    const char16_t* Data() const { return pUnits ? pUnits.get() : kNone; }
    qsizetype Size() const { return iSize; }
    bool Empty() const { return iSize == 0; }
    /// Valid until the next change.
    QStringView View() const { return QStringView(Data(), iSize); }
    QStringView View(qsizetype _at, qsizetype _size) const
    {
        return QStringView(Data() + _at, _size);
    }

    void Clear() { iSize = 0; }
    /// The first _size units kept (_size <= Size()).
    void Truncate(qsizetype _size) { iSize = _size; }
    void Append(char16_t _c)
    {
        if (iSize == iRoom) [[unlikely]]
            Grow(QStringView(&_c, 1));
        else
            pUnits[iSize++] = _c;
    }
    /// _text may lie in this run: it is copied before the old room goes.
    void Append(QStringView _text)
    {
        const qsizetype n = _text.size();
        if (iRoom - iSize < n) [[unlikely]] {
            Grow(_text);
            return;
        }
        CopyUnits(pUnits.get() + iSize, _text.utf16(), n);
        iSize += n;
    }
    void Assign(QStringView _text)
    {
        Clear();
        Append(_text);
    }
    void swap(T_saxUnits& _other) noexcept
    {
        std::swap(pUnits, _other.pUnits);
        std::swap(iSize, _other.iSize);
        std::swap(iRoom, _other.iRoom);
    }

private:
    /// Larger room, the units so far and then _text in it.
    [[gnu::noinline]] void Grow(QStringView _text);

    static constexpr char16_t kNone[1] = {0};
    std::unique_ptr<char16_t[]> pUnits;
    qsizetype iSize = 0;
    qsizetype iRoom = 0;
};

/// The tokens of one tag, in order; emptied for the next tag with their room kept.
class T_saxTokens
{
public:
    int Count() const { return int(oSpans.size()); }
    bool Empty() const { return oSpans.empty(); }
    /// The _i-th token, an empty text past the last; valid until the next Add.
    QStringView At(int _i) const
    {
        if (size_t(_i) >= oSpans.size())
            return oUnits.View(0, 0);
        const T_span s = oSpans[size_t(_i)];
        return oUnits.View(s.at, s.size);
    }
    /// _text may be a token of this list.
    void Add(QStringView _text)
    {
        oSpans.push_back(T_span{oUnits.Size(), _text.size()});
        oUnits.Append(_text);
    }
    void AddEmpty() { oSpans.push_back(T_span{oUnits.Size(), 0}); }
    /// _a, _c and _b as one token; neither text may lie in this list's room.
    void AddJoined(QStringView _a, char16_t _c, QStringView _b)
    {
        const qsizetype at = oUnits.Size();
        oUnits.Append(_a);
        oUnits.Append(_c);
        oUnits.Append(_b);
        oSpans.push_back(T_span{at, oUnits.Size() - at});
    }
    /// The _i-th token once more, sharing its units.
    void AddAgain(int _i)
    {
        const T_span s = oSpans[size_t(_i)];
        oSpans.push_back(s);
    }
    void Clear()
    {
        oSpans.clear();
        oUnits.Clear();
    }

private:
    struct T_span
    {
        qsizetype at;
        qsizetype size;
    };
    T_saxUnits oUnits;
    std::vector<T_span> oSpans;
};

} // namespace gis::detail
