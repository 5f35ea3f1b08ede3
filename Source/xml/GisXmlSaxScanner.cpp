#include "GisXmlSaxScanner.h"

// The scanner's sink for every handler but the document builder: the public
// events, each with its texts and its attribute list.

namespace gis::detail {

class T_saxEventSink
{
public:
    explicit T_saxEventSink(TGIS_SAXContentHandler& _h) : h(_h) {}

    void Text(QStringView _text)
    {
        // Handed on from a buffer of its own, reused when no handler kept it.
        SetText(sText, _text);
        h.Characters(sText);
        h._Content(sText);
    }

    [[gnu::always_inline]] void Start(const T_saxStack& _stack, size_t _depth,
                                      const QString& _qname, QStringView _prefix,
                                      QStringView _local, const T_saxTagAttr* _attrs, size_t _n,
                                      bool _empty)
    {
        attrs.Rewind();
        for (size_t i = 0; i < _n; ++i) {
            const T_saxTagAttr& a = _attrs[i];
            // The records keep their room from tag to tag: the texts are copied
            // into it, not shared.
            TGIS_SAXAttribute& r = attrs.NextRecord();
            SetText(r.URI, _stack.UriOf(a.prefix));
            SetText(r.LName, a.local);
            SetText(r.QName, a.qname);
            SetText(r.Value, a.value);
        }
        // A local name that is the whole name is that text too.
        if (locals.size() <= _depth)
            locals.resize(_depth + 1);
        const bool whole = _local.size() == _qname.size();
        if (!whole)
            SetText(locals[_depth], _local);
        const QString& local = whole ? _qname : locals[_depth];
        const QString& uri = _stack.UriOf(_prefix);
        h.StartElement(uri, local, _qname, &attrs);
        attrs.Rewind();
        if (_empty)
            h.EndElement(uri, local, _qname);
    }

    void EndInnermost(const T_saxStack& _stack, size_t _depth)
    {
        // The names as the start tag gave them: the whole name in its room,
        // the local one here unless it is the whole.
        const QString& qname = _stack.oStack[_depth];
        const char16_t* const d = reinterpret_cast<const char16_t*>(qname.utf16());
        const qsizetype n = qname.size();
        for (qsizetype i = 0; i < n; ++i)
            if (d[i] == u':') {
                h.EndElement(_stack.UriOf(QStringView(d, i)), locals[_depth], qname);
                return;
            }
        h.EndElement(_stack.UriOf(QStringView()), qname, qname);
    }

    void EndRenamed(const T_saxStack& _stack, QStringView _qname, QStringView _prefix,
                    QStringView _local)
    {
        // The names as this end tag writes them.
        SetText(sElemQName, _qname);
        SetText(sElemLocal, _local);
        h.EndElement(_stack.UriOf(_prefix), sElemLocal, sElemQName);
    }

private:
    TGIS_SAXContentHandler& h;
    QString sText; // the text handed to the handler last
    TGIS_SAXAttributes attrs;
    // The local names of the open elements, where they are not the whole name.
    std::vector<QString> locals;
    // The names of an end tag that closes its element in another spelling.
    QString sElemQName;
    QString sElemLocal;
};

} // namespace gis::detail

void TGIS_SAXContentHandler::RunScanner()
{
    gis::detail::T_saxEventSink sink(*this);
    gis::detail::T_saxScanner<gis::detail::T_saxEventSink> scanner(*this, *oReader, bReadLineOnly,
                                                                   sink);
    scanner.Scan();
}
