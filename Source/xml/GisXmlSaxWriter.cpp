#include "GisXmlSax.h"

// The writer: SAX-style calls to XML text.

#include "core/Text.h"

#include <algorithm>

using namespace gis::detail;

namespace {
constexpr qsizetype kWriterBuffer = 65536;
const QString kCrLf = QStringLiteral("\r\n");
} // namespace

TGIS_SAXWriter::TGIS_SAXWriter(core::TStream& _strm) : oStream(_strm)
{
    oStream.Seek(0, core::SeekOrigin::Beginning);
}

TGIS_SAXWriter::~TGIS_SAXWriter()
{
    try {
        Flush();
    } catch (...) {
        // A destructor must not throw; Flush reports it where the caller cares.
    }
}

void TGIS_SAXWriter::Flush()
{
    if (oBuffer.isEmpty())
        return;
    oStream.WriteBuffer(oBuffer.constData(), oBuffer.size());
    iWritten += oBuffer.size();
    oBuffer.resize(0);
}

void TGIS_SAXWriter::Emit()
{
    if (oBuilder.isEmpty())
        return;
    AppendUtf8(oBuffer, oBuilder);
    oBuilder.resize(0);
    bAnyOutput = true;
    if (oBuffer.size() >= kWriterBuffer)
        Flush();
}

void TGIS_SAXWriter::ClosePending()
{
    if (bEmpty) {
        oBuilder.append(u'>');
        WriteLineBreak();
        bEmpty = false;
    }
}

void TGIS_SAXWriter::SetInlineContent()
{
    if (!oOpen.empty() && iInlineFrom == 0)
        iInlineFrom = oOpen.size();
}

bool TGIS_SAXWriter::Inline() const
{
    return iInlineFrom != 0 && oOpen.size() >= iInlineFrom;
}

void TGIS_SAXWriter::WriteIndent()
{
    if (FCompact || bInCDATA || FIndentStr.isEmpty() || Inline())
        return;
    for (int i = 0, n = std::min(iIndent, MaxIndentLevels); i < n; ++i)
        oBuilder.append(FIndentStr);
}

void TGIS_SAXWriter::WriteLineBreak()
{
    if (FCompact || bInCDATA || Inline())
        return;
    oBuilder.append(kCrLf);
}

QString TGIS_SAXWriter::Where() const
{
    return oOpen.empty() ? QStringLiteral("at the top level")
                         : QStringLiteral("in <") + oOpen.back() + QLatin1Char('>');
}

void TGIS_SAXWriter::Refuse(const QString& _what) const
{
    throw EGIS_Exception(Literal(QStringLiteral("Cannot write XML: ") + _what + QLatin1Char('.')),
                         QString(), 0);
}

void TGIS_SAXWriter::CheckChars(const QString& _text, const QString& _what) const
{
    const QString bad = InvalidXmlChars(_text);
    if (!bad.isEmpty())
        Refuse(_what + QStringLiteral(" holds ") + bad +
               QStringLiteral(", which XML does not allow"));
}

void TGIS_SAXWriter::CheckName(const QString& _name, const QString& _what) const
{
    if (!IsValidXmlName(_name))
        Refuse(QLatin1Char('"') + _name + QStringLiteral("\" is not a valid ") + _what +
               QStringLiteral(" name"));
}

void TGIS_SAXWriter::StartElement(const QString&, const QString&, const QString& _qname,
                                  const IVBSAXAttributes* _attribs)
{
    CheckName(_qname, QStringLiteral("element"));
    if (oOpen.empty() && bRootDone)
        Refuse(QStringLiteral("a second root element <") + _qname + QLatin1Char('>'));
    const int n = _attribs ? _attribs->Length() : 0;
    for (int i = 0; i < n; ++i) {
        const QString qn = _attribs->GetQName(i);
        CheckName(qn, QStringLiteral("attribute"));
        CheckChars(_attribs->GetValue(i), QStringLiteral("the attribute \"") + qn +
                                              QStringLiteral("\" of <") + _qname +
                                              QLatin1Char('>'));
        for (int k = 0; k < i; ++k)
            if (_attribs->GetQName(k) == qn)
                Refuse(QStringLiteral("<") + _qname + QStringLiteral("> has the attribute \"") +
                       qn + QStringLiteral("\" twice"));
    }
    ClosePending();
    WriteIndent();
    oBuilder.append(u'<');
    oBuilder.append(_qname);
    for (int i = 0; i < n; ++i) {
        oBuilder.append(u' ');
        oBuilder.append(_attribs->GetQName(i));
        oBuilder.append(QLatin1String("=\""));
        AppendEscaped(oBuilder, _attribs->GetValue(i));
        oBuilder.append(u'"');
    }
    if (!bInCDATA)
        ++iIndent;
    bEmpty = true;
    bTextNode = false;
    sQName = _qname;
    oOpen.push_back(_qname);
    Emit();
}

void TGIS_SAXWriter::EndElement(const QString&, const QString&, const QString& _qname)
{
    if (oOpen.empty())
        Refuse(QStringLiteral("the end tag </") + _qname + QStringLiteral("> closes no element"));
    const bool pending = bEmpty && core::SameText(_qname, sQName);
    if (!pending && _qname != oOpen.back())
        Refuse(QStringLiteral("the end tag </") + _qname + QStringLiteral("> does not close <") +
               oOpen.back() + QLatin1Char('>'));
    if (!bInCDATA)
        --iIndent;
    if (pending) {
        oBuilder.append(QLatin1String("/>"));
    } else {
        if (!bTextNode)
            WriteIndent();
        oBuilder.append(QLatin1String("</"));
        oBuilder.append(_qname);
        oBuilder.append(u'>');
    }
    bEmpty = false;
    bTextNode = false;
    oOpen.pop_back();
    if (iInlineFrom > oOpen.size())
        iInlineFrom = 0;
    WriteLineBreak();
    if (oOpen.empty())
        bRootDone = true;
    Emit();
}

void TGIS_SAXWriter::Characters(const QString& _chars)
{
    CheckChars(_chars, QStringLiteral("the text ") + Where());
    if (oOpen.empty()) {
        qsizetype b, e;
        TrimBounds(_chars, b, e);
        if (b != e)
            Refuse(QStringLiteral("text outside the root element"));
    }
    if (bEmpty) {
        oBuilder.append(u'>');
        bEmpty = false;
    }
    if (bInCDATA) {
        // "]]>" may be split across calls: look at the tail of the last one too.
        const QString joined = sCDataTail + _chars;
        QString out;
        qsizetype from = 0;
        const qsizetype skip = sCDataTail.size();
        for (qsizetype at = joined.indexOf(QLatin1String("]]>")); at >= 0;
             at = joined.indexOf(QLatin1String("]]>"), at + 1)) {
            const qsizetype gt = at + 2;
            if (gt < skip)
                continue;
            out.append(QStringView(joined).mid(std::max(from, skip), gt - std::max(from, skip)));
            out.append(QLatin1String("]]><![CDATA["));
            from = gt;
        }
        out.append(QStringView(joined).mid(std::max(from, skip)));
        oBuilder.append(out);
        sCDataTail = joined.right(2);
    } else {
        AppendEscaped(oBuilder, _chars);
    }
    bTextNode = true;
    Emit();
}

void TGIS_SAXWriter::ProcessingInstruction(const QString& _target, const QString& _data)
{
    CheckName(_target, QStringLiteral("processing instruction"));
    const QString what =
        QStringLiteral("the processing instruction \"") + _target + QStringLiteral("\" ") + Where();
    CheckChars(_data, what);
    if (_data.contains(QLatin1String("?>")))
        Refuse(what + QStringLiteral(" contains \"?>\""));
    if (core::SameText(_target, QStringLiteral("xml")))
        Refuse(what + QStringLiteral(" uses the reserved target"));
    ClosePending();
    WriteIndent();
    oBuilder.append(QLatin1String("<?"));
    oBuilder.append(_target);
    oBuilder.append(u' ');
    oBuilder.append(_data);
    oBuilder.append(QLatin1String("?>"));
    if (!Inline())
        oBuilder.append(kCrLf);
    Emit();
}

void TGIS_SAXWriter::StartCDATA()
{
    if (oOpen.empty())
        Refuse(QStringLiteral("a CDATA section outside the root element"));
    ClosePending();
    WriteIndent();
    oBuilder.append(QLatin1String("<![CDATA[ "));
    bInCDATA = true;
    sCDataTail.clear();
    Emit();
}

void TGIS_SAXWriter::EndCDATA()
{
    oBuilder.append(QLatin1String(" ]]>"));
    bInCDATA = false;
    if (!Inline())
        oBuilder.append(kCrLf);
    sCDataTail.clear();
    Emit();
}

void TGIS_SAXWriter::_CDATA(const QString& _chars)
{
    if (oOpen.empty())
        Refuse(QStringLiteral("a CDATA section outside the root element"));
    CheckChars(_chars, QStringLiteral("the CDATA section ") + Where());
    ClosePending();
    WriteIndent();
    oBuilder.append(QLatin1String("<![CDATA[ "));
    oBuilder.append(SplitCDataEnd(_chars));
    oBuilder.append(QLatin1String(" ]]>"));
    if (!Inline())
        oBuilder.append(kCrLf);
    Emit();
}

void TGIS_SAXWriter::_Comment(const QString& _chars)
{
    const QString what = QStringLiteral("the comment ") + Where();
    CheckChars(_chars, what);
    if (_chars.contains(QLatin1String("--")))
        Refuse(what + QStringLiteral(" contains \"--\""));
    ClosePending();
    WriteIndent();
    oBuilder.append(QLatin1String("<!-- "));
    oBuilder.append(_chars);
    oBuilder.append(QLatin1String(" -->"));
    if (!Inline())
        oBuilder.append(kCrLf);
    Emit();
}

void TGIS_SAXWriter::_XMLDecl(const QString& _ver, const QString& _enc, const QString& _stndl)
{
    if (bAnyOutput || !oBuilder.isEmpty())
        Refuse(QStringLiteral("the XML declaration must come first"));
    for (const QString* v : {&_ver, &_stndl}) {
        CheckChars(*v, QStringLiteral("the XML declaration"));
        if (v->contains(u'"') || v->contains(u'?'))
            Refuse(QStringLiteral("the XML declaration value \"") + *v +
                   QStringLiteral("\" is not valid"));
    }
    const QString ver = _ver.isEmpty() ? QStringLiteral("1.0") : _ver;
    // The bytes are UTF-8 whatever label the caller hands in.
    const QString enc =
        core::SameText(_enc, QStringLiteral("UTF-8")) ? _enc : QStringLiteral("UTF-8");
    oBuilder.append(QLatin1String("<?xml version=\""));
    oBuilder.append(ver);
    oBuilder.append(QLatin1String("\" encoding=\""));
    oBuilder.append(enc);
    oBuilder.append(u'"');
    if (!_stndl.isEmpty()) {
        oBuilder.append(QLatin1String(" standalone=\""));
        oBuilder.append(_stndl);
        oBuilder.append(u'"');
    }
    oBuilder.append(QLatin1String("?>"));
    oBuilder.append(kCrLf);
    Emit();
}

void TGIS_SAXWriter::_DocType(const QString& _data)
{
    // The parser reads a declaration only in the prolog.
    if (!oOpen.empty() || bRootDone)
        Refuse(QStringLiteral("a document type declaration after the root element's start"));
    CheckChars(_data, QStringLiteral("the document type declaration"));
    oBuilder.append(QLatin1String("<!DOCTYPE "));
    oBuilder.append(_data);
    oBuilder.append(u'>');
    oBuilder.append(kCrLf);
    Emit();
}
