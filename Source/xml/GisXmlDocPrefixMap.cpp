// The namespace declarations of a node, and where the nodes that make any keep them.

#include "GisXmlDocPrivate.h"

void T_xmlPrefixMap::Add(const QString& _prfx, const QString& _uri)
{
    oList.push_back(T_xmlNamespaceDef{_prfx, _uri});
}

QString T_xmlPrefixMap::FindURI(const QString& _prfx) const
{
    for (const auto& d : oList)
        if (d.Prefix == _prfx)
            return d.URI;
    return QString();
}

bool T_xmlPrefixMap::HasURI(const QString& _uri) const
{
    for (const auto& d : oList)
        if (d.URI == _uri)
            return true;
    return false;
}

namespace gis::detail {

T_prefixMaps& PrefixMaps()
{
    // Never destroyed: static documents may go after it would.
    static auto* maps = new T_prefixMaps;
    return *maps;
}

} // namespace gis::detail
