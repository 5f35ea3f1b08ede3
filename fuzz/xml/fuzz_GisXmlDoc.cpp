// Loads arbitrary bytes as a document. The load must give the tree (or the
// error) that the public events give. Every document that loads must save in
// both forms, what was saved must load again, and the second save must equal
// the first: a loaded document never becomes one that cannot be written, and
// no save adds to or takes from the text.

#include "GisXmlDoc.h"
#include "XmlEventTree.h"
#include "core/Streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Fail(const char* _what, const QString& _detail = QString())
{
    std::fprintf(stderr, "%s %s\n", _what, _detail.toUtf8().constData());
    std::abort();
}

QByteArray SaveStream(const TGIS_XMLDocument& _doc, const char* _what)
{
    core::TMemoryStream out;
    try {
        const_cast<TGIS_XMLDocument&>(_doc).SaveToStream(out);
    } catch (const core::Exception& e) {
        Fail(_what, e.Message());
    }
    return out.Data();
}

QString SaveText(const TGIS_XMLDocument& _doc, const char* _what)
{
    try {
        return _doc.SaveToXML();
    } catch (const core::Exception& e) {
        Fail(_what, e.Message());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size)
{
    const bool preserve = _size > 0 && (_data[0] & 1);
    const TParseOptions mode = preserve ? TParseOptions(poPreserveWhiteSpace) : TParseOptions();
    const QByteArray input(reinterpret_cast<const char*>(_data), qsizetype(_size));
    if (const QString why = xmltest::CompareRoads(input, preserve); !why.isEmpty())
        Fail("the public events and the load give different trees:", why);
    TGIS_XMLDocument doc;
    doc.SetParseOptions(mode);
    core::TMemoryStream in(input);
    try {
        doc.LoadFromStream(in);
    } catch (const core::Exception&) {
        return 0;
    }
    const QByteArray bytes1 = SaveStream(doc, "first stream save failed:");
    const QString text1 = SaveText(doc, "first text save failed:");

    TGIS_XMLDocument again;
    again.SetParseOptions(mode);
    core::TMemoryStream in2(bytes1);
    try {
        again.LoadFromStream(in2);
    } catch (const core::Exception& e) {
        Fail("the saved stream did not load:", e.Message());
    }
    if (SaveStream(again, "second stream save failed:") != bytes1)
        Fail("the second stream save differs");

    TGIS_XMLDocument againText;
    againText.SetParseOptions(mode);
    try {
        againText.LoadFromXML(text1);
    } catch (const core::Exception& e) {
        Fail("the saved text did not load:", e.Message());
    }
    if (SaveText(againText, "second text save failed:") != text1)
        Fail("the second text save differs");

    // Lookups that create nodes must leave a document that still saves.
    if (IXMLNode* root = doc.DocumentElement()) {
        root->ChildNodes()->FindNode(QStringLiteral("x"), QStringLiteral("u"));
        root->ChildNodes()->Nodes(QStringLiteral("Capability"));
        SaveStream(doc, "save after a lookup failed:");
    }
    return 0;
}
