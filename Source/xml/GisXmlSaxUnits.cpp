#include "GisXmlSaxUnits.h"

// The growth of the scanner's room for texts.

#include <algorithm>

namespace gis::detail {

void T_saxUnits::Grow(QStringView _text)
{
    const qsizetype n = _text.size();
    const qsizetype room = std::max({iRoom * 2, iSize + n, qsizetype(64)});
    auto fresh = std::make_unique_for_overwrite<char16_t[]>(size_t(room));
    CopyUnits(fresh.get(), Data(), iSize);
    // Before the old room goes: _text may lie in it.
    CopyUnits(fresh.get() + iSize, _text.utf16(), n);
    pUnits = std::move(fresh);
    iRoom = room;
    iSize += n;
}

} // namespace gis::detail
