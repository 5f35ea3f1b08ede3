#pragma once

// Attribute queries of vector layers (the layer's Scope, a section's Query):
// comparisons of fields with values joined by AND, OR and NOT, in the SQL-like
// form projects store, e.g.  STATUS = 'OK' AND (AREA >= 100.5 OR NAME LIKE 'Ru%').
//
// Supported: = <> != < > <= >=, [NOT] LIKE with % and _, IS [NOT] NULL, [NOT] IN
// (list), parentheses; fields as plain names, "quoted" or [bracketed]; texts in
// single quotes ('' for a quote); numbers with "."; TRUE and FALSE. Texts compare
// exactly, LIKE ignores case. A field the layer lacks reads as null.

#include "core/Variant.h"

#include <QString>
#include <memory>

class TGIS_Shape;

namespace gis::detail {

struct QueryNode;

class ScopeQuery
{
public:
    /// Parses the text; EGIS_Exception "0110 Invalid parameter" naming the text when
    /// it is no valid query. An empty text matches every shape.
    explicit ScopeQuery(const QString& _text);
    ~ScopeQuery();
    ScopeQuery(ScopeQuery&&) noexcept;
    ScopeQuery& operator=(ScopeQuery&&) noexcept;

    bool IsEmpty() const { return !FRoot; }
    bool Matches(const TGIS_Shape& _shape) const;

private:
    std::unique_ptr<QueryNode> FRoot;
};

} // namespace gis::detail
