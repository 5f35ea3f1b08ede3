// Feeds arbitrary bytes to the SAX parser through a handler that touches every
// event argument; parse errors are expected, crashes and hangs are not.

#include "GisXmlSax.h"
#include "core/Streams.h"

#include <cstddef>
#include <cstdint>

namespace {

// Each event adds the sizes of its arguments to sum, so every string, attribute and locator value
// the parser hands over is actually read.
class Touch : public TGIS_SAXContentHandler
{
public:
    qsizetype sum = 0;
    void StartElement(const QString& _uri, const QString& _lname, const QString& _qname,
                      const IVBSAXAttributes* _attribs) override
    {
        sum += _uri.size() + _lname.size() + _qname.size();
        // Each attribute is read by index and then looked up again by its local name through
        // GetValueFromQName, so both the index and the name lookup run.
        for (int i = 0; i < _attribs->Length(); ++i)
            sum += _attribs->GetQName(i).size() + _attribs->GetValue(i).size() +
                   _attribs->GetValueFromQName(_attribs->GetLocalName(i)).size();
        sum += FLocator->LineNumber();
    }
    void EndElement(const QString& _uri, const QString& _lname, const QString& _qname) override
    {
        sum += _uri.size() + _lname.size() + _qname.size();
    }
    void _Content(const QString& _chars) override { sum += _chars.size(); }
    void _CDATA(const QString& _chars) override { sum += _chars.size(); }
    void _Comment(const QString& _chars) override { sum += _chars.size(); }
    void ProcessingInstruction(const QString& _t, const QString& _d) override
    {
        sum += _t.size() + _d.size();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size)
{
    Touch h;
    core::TMemoryStream s(QByteArray(reinterpret_cast<const char*>(_data), qsizetype(_size)));
    // Only core::Exception is caught, so malformed input ends the run quietly while any other
    // exception escapes to the fuzzer.
    try {
        h.LoadFromStream(s);
    } catch (const core::Exception&) {
    }
    return 0;
}
