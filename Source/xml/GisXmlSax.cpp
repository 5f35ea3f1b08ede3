/*
 * A parse runs in two passes over the same stream. LoadFromStream first lets a T_saxDeclReader
 * read the start of the input to learn its declared encoding, then rewinds. It then builds a
 * T_saxReader, whose byte-order mark or the declared name sets the decoding, and runs the scanner.
 * Core errors from the scan are rethrown as EGIS_Exception carrying line and column. The base
 * handler's events do nothing except FatalError, which raises. The declaration reader overrides
 * four events so that each sets bBreak.
 */
#include "GisXmlSax.h"

// The parser's entry points, the declared-encoding pre-pass and the events of
// the base content handler.

#include "core/Text.h"

using namespace gis::detail;

namespace gis::detail {

int EncodingNameToCodePage(const QString& _name)
{
    // A blank name means UTF-8. A name with no code page, or with one the system rejects, gives 0,
    // which leaves decoding to the name itself.
    if (core::Trim(_name).isEmpty())
        return core::CpUtf8;
    const int cp = core::CodePageFromName(_name);
    return cp != 0 && core::IsValidCodePage(cp) ? cp : 0;
}

T_saxDeclReader::T_saxDeclReader()
{
    // With bEncoding false, the pre-pass does not start a pre-pass of its own inside
    // LoadFromStream.
    bEncoding = false;
    bReadLineOnly = true;
}

void T_saxDeclReader::_XMLDecl(const QString&, const QString& _enc, const QString&)
{
    // The name is kept as declared, because a name without a code page is still handed to the
    // reader by name.
    Encoding = EncodingNameToCodePage(_enc);
    EncodingName = _enc;
    bBreak = true;
}

void T_saxDeclReader::StartElement(const QString&, const QString&, const QString&,
                                   const IVBSAXAttributes*)
{
    // An element reached before any declaration leaves EncodingName empty, which later maps to
    // UTF-8.
    bBreak = true;
}

void T_saxDeclReader::Error(const ISAXLocator_*, const QString&, int)
{
    // Errors in the pre-pass are not raised; the main parse reports them with their true position.
    bBreak = true;
}

void T_saxDeclReader::FatalError(const ISAXLocator_*, const QString&, int)
{
    bBreak = true;
}

} // namespace gis::detail

TGIS_SAXContentHandler::TGIS_SAXContentHandler()
    : FLocator(std::make_unique<gis::detail::T_saxLocator>(this))
{
}

TGIS_SAXContentHandler::~TGIS_SAXContentHandler() = default;

void TGIS_SAXContentHandler::LoadFromFile(const QString& _path)
{
    core::TFileStream stream(_path, core::FileMode::OpenRead);
    // The path is set only after the file has opened, so a failed open leaves sPath as it was.
    sPath = _path;
    LoadFromStream(stream);
}

void TGIS_SAXContentHandler::LoadFromStream(core::TStream& _stream)
{
    // The pre-pass consumes bytes from here, so the stream is set back to this position before the
    // real read.
    const qint64 start = _stream.Position();
    QString declared;
    if (bEncoding) {
        gis::detail::T_saxDeclReader decl;
        decl.LoadFromStream(_stream);
        declared = decl.EncodingName;
        bReadLineOnly = false;
    }
    _stream.SetPosition(start);

    // oReader is released on every way out, including a throw from the scan.
    struct ReaderScope
    {
        std::unique_ptr<gis::detail::T_saxReader>& r;
        ~ReaderScope() { r.reset(); }
    } scope{oReader};
    oReader = std::make_unique<gis::detail::T_saxReader>(_stream);
    // Code page 0 means the input had no byte-order mark, so the declared name decides the
    // decoding.
    if (oReader->CodePage() == 0) {
        int cp = EncodingNameToCodePage(declared);
        // The pre-pass read the declaration as 8-bit text, so without a mark
        // the input cannot be UTF-16 or UTF-32 whatever it declares.
        if (cp == core::CpUtf16LE || cp == core::CpUtf16BE || cp == core::CpUtf32LE ||
            cp == core::CpUtf32BE)
            cp = core::CpUtf8;
        // With no code page for the name, the reader decodes by the name. A name nothing knows
        // becomes the reader's problem.
        if (cp != 0)
            oReader->SetCodePage(cp);
        else
            oReader->SetEncodingName(declared);
        iCodePage = cp;
    } else {
        // With a mark, the reader keeps the mark's code page; iCodePage records the declared
        // name's, which is UTF-8 when nothing is declared.
        iCodePage = EncodingNameToCodePage(declared);
    }
    try {
        RunScanner();
    } catch (const core::Exception& e) {
        // The message carries the line and column where the scan stopped. Literal doubles any "%"
        // so the exception's template leaves the text unchanged.
        const QString msg =
            core::Format(
                QStringLiteral("Error parsing XML (line %d, column %d) with the message: "), iLine,
                iColumn) +
            e.Message();
        throw EGIS_Exception(Literal(msg), sPath, iLine);
    }
}

QString TGIS_SAXContentHandler::RemoveWhitesFast(const QString& _str)
{
    QString out;
    out.reserve(_str.size());
    for (QChar c : _str) {
        const char16_t u = c.unicode();
        // CR falls under the "below 32" rule and is dropped, so "a\r\nb" becomes "a b".
        if (u == u'\t' || u == u'\n')
            out.append(QLatin1Char(' '));
        else if (u >= 32)
            out.append(c);
    }
    return out;
}

QString TGIS_SAXContentHandler::EscapeText(const QString& _str)
{
    QString out;
    out.reserve(_str.size());
    gis::detail::AppendEscaped(out, _str);
    return out;
}

void TGIS_SAXContentHandler::StartElement(const QString&, const QString&, const QString&,
                                          const IVBSAXAttributes*)
{
}

void TGIS_SAXContentHandler::EndElement(const QString&, const QString&, const QString&) {}

void TGIS_SAXContentHandler::Characters(const QString&) {}

void TGIS_SAXContentHandler::IgnorableWhitespace(const QString&) {}

void TGIS_SAXContentHandler::StartPrefixMapping(const QString&, const QString&) {}

void TGIS_SAXContentHandler::EndPrefixMapping(const QString&) {}

void TGIS_SAXContentHandler::ProcessingInstruction(const QString&, const QString&) {}

void TGIS_SAXContentHandler::SkippedEntity(const QString&) {}

void TGIS_SAXContentHandler::PutDocumentLocator(ISAXLocator_*) {}

ISAXLocator_* TGIS_SAXContentHandler::DocumentLocator() const
{
    // The locator is created with this handler and lives as long as it does.
    return FLocator.get();
}

void TGIS_SAXContentHandler::Error(const ISAXLocator_*, const QString&, int) {}

void TGIS_SAXContentHandler::FatalError(const ISAXLocator_*, const QString& _message, int)
{
    // The line comes from the handler's own locator, not from _locator.
    throw EGIS_Exception(_message, sPath, FLocator->LineNumber());
}

void TGIS_SAXContentHandler::IgnorableWarning(const ISAXLocator_*, const QString&, int) {}

void TGIS_SAXContentHandler::_XMLDecl(const QString&, const QString&, const QString&) {}

void TGIS_SAXContentHandler::_DocType(const QString&) {}

void TGIS_SAXContentHandler::_Content(const QString&) {}

void TGIS_SAXContentHandler::_Comment(const QString&) {}

void TGIS_SAXContentHandler::_CDATA(const QString&) {}
