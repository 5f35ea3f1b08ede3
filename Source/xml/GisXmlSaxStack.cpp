/*
 * Reports the parser's line and column, or -1 when there is no parser, and tracks open elements.
 * PushDeclaring raises the depth and tags each namespace declaration with it. PopDeclaring drops
 * every declaration at or beyond that depth, reports the end of each non-empty prefix, and then
 * lowers the depth.
 */
#include "GisXmlSax.h"

// The locator and the element stack of the parser.

#include "core/Text.h"

namespace gis::detail {

int T_saxLocator::ColumnNumber() const
{
    return oSAX ? oSAX->Column() : -1;
}

int T_saxLocator::LineNumber() const
{
    return oSAX ? oSAX->Line() : -1;
}

QString& T_saxStack::NewRoom()
{
    return oStack.emplace_back();
}

void T_saxStack::PushDeclaring(T_saxNamespaceMap&& _nss)
{
    ++iCount;
    for (auto& def : _nss) {
        def.Depth = iCount;
        oNSStack.push_back(std::move(def));
    }
    _nss.clear();
}

void T_saxStack::PopDeclaring()
{
    if (iCount == 0)
        return;
    while (!oNSStack.empty() && oNSStack.back().Depth >= iCount) {
        const QString prefix = oNSStack.back().Prefix;
        oNSStack.pop_back();
        if (!prefix.isEmpty() && oSAX)
            oSAX->EndPrefixMapping(prefix);
    }
    --iCount;
}

void T_saxStack::ForcePop(const QString& _str)
{
    // Searches from the innermost open name outward and pops down to the match; when nothing
    // matches, nothing is popped.
    int found = -1;
    for (int i = iCount - 1; i >= 0; --i)
        if (SameName(oStack[size_t(i)], _str)) {
            found = i;
            break;
        }
    if (found < 0)
        return;
    while (iCount > found)
        Pop();
}

void T_saxStack::Clear()
{
    iCount = 0;
    oNSStack.clear();
}

QString T_saxStack::LastIn() const
{
    return LastInRef();
}

} // namespace gis::detail
