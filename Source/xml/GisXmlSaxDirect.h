#pragma once

// A road from the scanner straight to the document builder: the names and
// values of a tag as views into what the scanner read, with no text made for
// each of them. Every other handler, and every other event, takes the public
// events as before.

#include <QString>
#include <QStringView>
#include <cstddef>

namespace gis::detail {

/// One attribute of a start tag; the views and the URI are valid only during
/// the call that hands them on.
struct T_saxDirectAttr
{
    const QString* uri;
    QStringView qname;
    QStringView value;
};

/// What a handler takes in place of StartElement, EndElement and the text
/// events (Characters, then _Content) when it derives from this too.
class T_saxDirect
{
public:
    virtual void DirectStart(const QString& _uri, QStringView _qname, const T_saxDirectAttr* _attrs,
                             std::size_t _count) = 0;
    virtual void DirectEnd() = 0;
    virtual void DirectText(QStringView _text) = 0;

protected:
    ~T_saxDirect() = default;
};

} // namespace gis::detail
