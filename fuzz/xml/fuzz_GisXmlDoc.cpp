// Loads arbitrary bytes as a document; a document that loads is saved in both
// forms, and what was saved must load again.

#include "GisXmlDoc.h"
#include "core/Streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size)
{
    TGIS_XMLDocument doc;
    if (_size > 0 && (_data[0] & 1))
        doc.SetParseOptions(poPreserveWhiteSpace);
    core::TMemoryStream in(QByteArray(reinterpret_cast<const char*>(_data), qsizetype(_size)));
    try {
        doc.LoadFromStream(in);
    } catch (const core::Exception&) {
        return 0;
    }
    if (IXMLNode* root = doc.DocumentElement()) {
        root->ChildNodes()->FindNode(QStringLiteral("x"), QStringLiteral("u"));
        root->ChildNodes()->Nodes(QStringLiteral("Capability"));
    }
    QString text;
    core::TMemoryStream out;
    try {
        doc.SaveToXML(text);
        doc.SaveToStream(out);
    } catch (const core::Exception&) {
        // Content the lenient parser accepted but XML cannot hold is refused.
        return 0;
    }
    // What the writers produce must read back.
    TGIS_XMLDocument again;
    try {
        again.LoadFromXML(text);
        out.SetPosition(0);
        again.LoadFromStream(out);
    } catch (const core::Exception&) {
        std::abort();
    }
    return 0;
}
