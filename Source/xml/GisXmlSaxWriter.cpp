/*
 * Turns SAX-style calls into UTF-8 XML on a stream through a byte buffer. Output goes into oBuffer
 * at iUsed; Emit hands it to the stream once it reaches kWriterBuffer, and Flush hands it over
 * whenever anything is held. iOpen and oOpen track the open elements, and bEmpty means a start tag
 * still lacks its '>', so an element closed right away becomes "/>". Names and text are checked
 * before or while they are written, and a refusal throws through RefuseXml. The Direct calls write
 * names from KeptName records whose byte pieces KeepNewName builds once in oKeptBytes.
 */
#include "GisXmlSax.h"

// The writer: SAX-style calls to XML text.

#include "core/Text.h"

#include <algorithm>
#include <cstring>
#include <string_view>

using namespace gis::detail;

namespace {
constexpr qsizetype kWriterBuffer = 65536;
// Long texts are written in slices, so the buffer stays near its size.
constexpr qsizetype kSlice = 8192;
const QLatin1StringView kCrLf("\r\n");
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

void TGIS_SAXWriter::SetIndentString(const QString& _value)
{
    FIndentStr = _value;
    // The indent is kept as UTF-8, and the run built from the old string is dropped.
    sIndentUtf8.clear();
    AppendUtf8(sIndentUtf8, _value);
    sIndentRun.clear();
}

void TGIS_SAXWriter::Flush()
{
    if (iUsed == 0)
        return;
    oStream.WriteBuffer(oBuffer.constData(), iUsed);
    // iWritten counts the bytes already handed to the stream; _XMLDecl checks it together with
    // iUsed.
    iWritten += iUsed;
    iUsed = 0;
}

void TGIS_SAXWriter::Emit()
{
    if (iUsed >= kWriterBuffer)
        Flush();
}

char* TGIS_SAXWriter::Grow(qsizetype _bytes)
{
    // At least doubles, and never goes below twice kWriterBuffer, so small requests rarely
    // reallocate. pBuffer is refreshed because resize may move the data.
    oBuffer.resize(std::max({iUsed + _bytes, oBuffer.size() * 2, kWriterBuffer * 2}));
    pBuffer = oBuffer.data();
    return pBuffer + iUsed;
}

void TGIS_SAXWriter::Put(QStringView _text)
{
    if (_text.size() <= kSlice) {
        // Names and short texts: one piece, handed on at the end of the call.
        char* at = Room(_text.size() * 3);
        iUsed += PutUtf8(at, _text) - at;
        return;
    }
    while (!_text.isEmpty()) {
        qsizetype n = std::min(_text.size(), kSlice);
        // A high surrogate at the end of a slice waits for the next slice, so PutUtf8 sees the
        // whole pair instead of two U+FFFD. Example: 8193 units with a high surrogate at 8191 are
        // written as 8191 units and then 2.
        if (n < _text.size() && QChar::isHighSurrogate(_text[n - 1].unicode()))
            --n; // a pair stays whole
        char* at = Room(n * 3);
        iUsed += PutUtf8(at, _text.first(n)) - at;
        _text = _text.sliced(n);
        // Emitting after each slice keeps the buffer near kWriterBuffer.
        Emit();
    }
}

void TGIS_SAXWriter::PutEscaped(QStringView _text)
{
    // Checked before: a refusal here would be a slice that split a pair.
    auto put = [this](QStringView _slice) {
        // Six bytes per unit covers the longest entity.
        char* at = Room(_slice.size() * 6);
        char* end = PutCheckedEscapedUtf8(at, _slice);
        if (!end)
            RefuseXml(QStringLiteral("a text split inside a character"));
        iUsed += end - at;
    };
    if (_text.size() <= kSlice) {
        put(_text);
        return;
    }
    while (!_text.isEmpty()) {
        qsizetype n = std::min(_text.size(), kSlice);
        if (n < _text.size() && QChar::isHighSurrogate(_text[n - 1].unicode()))
            --n;
        put(_text.first(n));
        _text = _text.sliced(n);
        Emit();
    }
}

void TGIS_SAXWriter::ClosePending()
{
    if (bEmpty) {
        Put(QLatin1StringView(">"));
        WriteLineBreak();
        bEmpty = false;
    }
}

void TGIS_SAXWriter::SetInlineContent()
{
    // Records the depth at which inline content began; CloseElement clears it once that element
    // closes.
    if (iOpen != 0 && iInlineFrom == 0)
        iInlineFrom = iOpen;
}

void TGIS_SAXWriter::MakeIndentRun()
{
    // The indent repeated MaxIndentLevels times, then kSpareBytes spaces.
    sIndentRun = sIndentUtf8.repeated(MaxIndentLevels);
    sIndentRun.append(kSpareBytes, ' ');
}

QString TGIS_SAXWriter::Where() const
{
    return XmlWhere(iOpen == 0 ? QString() : OpenName(iOpen - 1));
}

template <typename What>
void TGIS_SAXWriter::PutChecked(T_xmlChars _text, What&& _what, qsizetype _mark)
{
    // Short texts are escaped straight into the buffer. On failure iUsed returns to _mark, the
    // point the caller noted before writing, so nothing partial stays before the throw.
    if (_text.size <= kSlice) {
        char* at = Room(_text.size * 6);
        char* end = PutCheckedEscaped(at, _text);
        if (!end) {
            iUsed = _mark;
            RefuseXmlChars(_text.ToString(), _what);
        }
        iUsed += end - at;
        return;
    }
    // Long texts are checked whole first: their slices are handed on as
    // they are written, and a refused text leaves nothing behind.
    const QString text =
        _text.wide ? QString::fromRawData(reinterpret_cast<const QChar*>(_text.data), _text.size)
                   : _text.ToString();
    if (!InvalidXmlChars(text).isEmpty()) {
        iUsed = _mark;
        RefuseXmlChars(text, _what);
    }
    PutEscaped(text);
}

void TGIS_SAXWriter::StartElement(const QString&, const QString&, const QString& _qname,
                                  const IVBSAXAttributes* _attribs)
{
    // All strings are copied into oAttrTexts before any view is taken, because views taken earlier
    // would dangle if the vector moved.
    const int n = _attribs ? _attribs->Length() : 0;
    oAttrTexts.clear();
    oAttrTexts.reserve(size_t(n) * 2);
    for (int i = 0; i < n; ++i) {
        oAttrTexts.push_back(_attribs->GetQName(i));
        oAttrTexts.push_back(_attribs->GetValue(i));
    }
    oAttrViews.clear();
    for (int i = 0; i < n; ++i)
        oAttrViews.push_back(Attribute{&oAttrTexts[size_t(i) * 2], &oAttrTexts[size_t(i) * 2 + 1]});
    StartElement(_qname, oAttrViews.data(), n);
}

void TGIS_SAXWriter::StartElement(const QString& _qname, const Attribute* _attrs, qsizetype _count)
{
    // Only one root: once the outermost element has closed, a new top-level start is refused.
    if ((iOpen == 0) && bRootDone)
        RefuseXmlSecondRoot(_qname);
    CheckXmlStartTag(
        _qname, _count, [&](qsizetype _i) -> const QString& { return *_attrs[_i].QName; },
        [&](qsizetype _i) -> const QString& { return *_attrs[_i].Value; });
    ClosePending();
    WriteIndent();
    Put(QLatin1StringView("<"));
    Put(_qname);
    for (qsizetype i = 0; i < _count; ++i) {
        Put(QLatin1StringView(" "));
        Put(*_attrs[i].QName);
        Put(QLatin1StringView("=\""));
        PutEscaped(*_attrs[i].Value);
        Put(QLatin1StringView("\""));
    }
    Opened(nullptr);
    // The open names keep their room: copied into it, not shared.
    SetText(oOpen[iOpen - 1], _qname);
}

void TGIS_SAXWriter::EndElement(const QString&, const QString&, const QString& _qname)
{
    if (iOpen == 0)
        RefuseXml(QStringLiteral("the end tag </") + _qname +
                  QStringLiteral("> closes no element"));
    const QString& open = OpenName(iOpen - 1);
    // exact means an identical name. While the start tag is still open, a name that SameName
    // matches also closes it as "/>".
    const bool exact = SameUnits(_qname, open);
    const bool pending = bEmpty && (exact || SameName(_qname, open));
    if (!pending && !exact)
        RefuseXml(QStringLiteral("the end tag </") + _qname + QStringLiteral("> does not close <") +
                  open + QLatin1Char('>'));
    CloseElement(pending, [&] {
        Put(QLatin1StringView("</"));
        Put(_qname);
        Put(QLatin1StringView(">"));
    });
}

template <typename EndTag>
void TGIS_SAXWriter::CloseElement(bool _pending, EndTag&& _endTag)
{
    // Indent depth is left alone inside CDATA, as in Opened.
    if (!bInCDATA)
        --iIndent;
    if (_pending) {
        Put(QLatin1StringView("/>"));
    } else {
        // After text, the end tag follows on the same line.
        if (!bTextNode)
            WriteIndent();
        _endTag();
    }
    bEmpty = false;
    bTextNode = false;
    --iOpen;
    // Leaving the element where inline content began ends inline mode.
    if (iInlineFrom > iOpen)
        iInlineFrom = 0;
    WriteLineBreak();
    if (iOpen == 0)
        bRootDone = true;
    Emit();
}

void TGIS_SAXWriter::Opened(const KeptName* _kept)
{
    if (!bInCDATA)
        ++iIndent;
    bEmpty = true;
    bTextNode = false;
    // oOpen and oOpenKept grow together and never shrink, and the slots past iOpen are reused.
    if (iOpen == oOpen.size()) {
        oOpen.emplace_back();
        oOpenKept.push_back(nullptr);
    }
    oOpenKept[iOpen++] = _kept;
    Emit();
}

const TGIS_SAXWriter::KeptName* TGIS_SAXWriter::KeepNewName(const void* _key, const QString& _name,
                                                            const char* _what)
{
    // The slot table starts at 256 and stays a power of two, so masking wraps the linear probe; a
    // null key marks a free slot.
    if (oKeptSlots.empty()) {
        oKeptSlots.resize(256);
        pKeptSlots = oKeptSlots.data();
        iKeptMask = oKeptSlots.size() - 1;
    }
    size_t at = KeptHash(_key);
    while (oKeptSlots[at].key)
        at = (at + 1) & iKeptMask;
    // Checked before anything is stored, so a refused name leaves the tables unchanged.
    CheckXmlName(_name, QLatin1StringView(_what));
    // "<name", " name=\"", "</name>" side by side, then the spare bytes.
    KeptName& kept = oKept.emplace_back();
    kept.text = _name;
    // The previous entry's spare bytes are dropped first, so entries lie back to back and only the
    // last one has spare bytes after it.
    oKeptBytes.chop(std::min(oKeptBytes.size(), kSpareBytes));
    kept.at = oKeptBytes.size();
    oKeptBytes.append('<');
    AppendUtf8(oKeptBytes, _name);
    // size is the UTF-8 length of the name. '<name' lies at at, ' name="' at at+size+1 with size+3
    // bytes, and '</name>' at at+2*size+4 with size+3 bytes. Example: "ab" gives '<ab', ' ab="'
    // and '</ab>' at 0, 3 and 8.
    kept.size = oKeptBytes.size() - kept.at - 1;
    const QByteArray name = oKeptBytes.mid(kept.at + 1);
    oKeptBytes.append(' ').append(name).append("=\"");
    oKeptBytes.append("</").append(name).append('>');
    oKeptBytes.append(kSpareBytes, '\0');
    oKeptSlots[at] = KeptSlot{_key, &kept};
    // Above half full, the table doubles and every entry is probed into the new one again.
    if (oKept.size() * 2 > oKeptSlots.size()) {
        std::vector<KeptSlot> old(oKeptSlots.size() * 2);
        old.swap(oKeptSlots);
        pKeptSlots = oKeptSlots.data();
        iKeptMask = oKeptSlots.size() - 1;
        for (const KeptSlot& slot : old) {
            if (!slot.key)
                continue;
            size_t to = KeptHash(slot.key);
            while (oKeptSlots[to].key)
                to = (to + 1) & iKeptMask;
            oKeptSlots[to] = slot;
        }
    }
    return &kept;
}

void TGIS_SAXWriter::DirectStart(const KeptName* _name, const DirectAttr* _attrs, qsizetype _count)
{
    if ((iOpen == 0) && bRootDone)
        RefuseXmlSecondRoot(_name->text);
    // Same names are mostly the same kept name.
    CheckXmlAttrsOnce(
        _name->text, _count,
        [&](qsizetype _k, qsizetype _i) {
            // Comparing pointers first settles most pairs without comparing text.
            return _attrs[_k].name == _attrs[_i].name ||
                   SameUnits(_attrs[_k].name->text, _attrs[_i].name->text);
        },
        [&](qsizetype _i) -> const QString& { return _attrs[_i].name->text; });
    // The characters are checked as they are written; a refused tag leaves
    // nothing behind: the state changes only once it is written.
    const qsizetype mark = iUsed;
    // Written without clearing bEmpty, so a refusal that rewinds to mark leaves the start tag
    // pending as it was.
    if (bEmpty) {
        Put(QLatin1StringView(">"));
        WriteLineBreak();
    }
    WriteIndent();
    PutPiece(_name->at, _name->size + 1);
    for (qsizetype i = 0; i < _count; ++i) {
        const KeptName* qn = _attrs[i].name;
        // The ' name="' piece; the value and the closing quote follow.
        PutPiece(qn->at + qn->size + 1, qn->size + 3);
        PutChecked(
            _attrs[i].value, [&] { return XmlAttrWhat(qn->text, _name->text); }, mark);
        *Room(1) = '"';
        ++iUsed;
    }
    Opened(_name);
}

void TGIS_SAXWriter::DirectEnd()
{
    GIS_ASSERT(iOpen != 0 && oOpenKept[iOpen - 1]);
    const KeptName* name = oOpenKept[iOpen - 1];
    // Writes the '</name>' piece when the start tag is no longer pending.
    CloseElement(bEmpty, [&] { PutPiece(name->at + 2 * name->size + 4, name->size + 3); });
}

void TGIS_SAXWriter::DirectText(T_xmlChars _text)
{
    GIS_ASSERT(iOpen != 0 && !bInCDATA);
    const qsizetype mark = iUsed;
    if (bEmpty)
        Put(QLatin1StringView(">"));
    PutChecked(
        _text, [&] { return XmlTextWhat(Where()); }, mark);
    bEmpty = false;
    bTextNode = true;
    Emit();
}

void TGIS_SAXWriter::Characters(const QString& _chars)
{
    auto what = [&] { return XmlTextWhat(Where()); };
    // Inside an element and outside CDATA, text is checked and escaped in one pass; anywhere else
    // it is checked first.
    if (iOpen != 0 && !bInCDATA) {
        // Checked as it is written; a refused text leaves nothing behind.
        const qsizetype mark = iUsed;
        if (bEmpty)
            Put(QLatin1StringView(">"));
        PutChecked(T_xmlChars{_chars.utf16(), _chars.size(), true}, what, mark);
        bEmpty = false;
        bTextNode = true;
        Emit();
        return;
    }
    CheckXmlChars(_chars, what);
    // At the top level only whitespace may appear.
    if (iOpen == 0)
        CheckXmlTopText(_chars);
    if (bEmpty) {
        Put(QLatin1StringView(">"));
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
            // A marker whose '>' lies in the previous call's tail was already written and split
            // there.
            if (gt < skip)
                continue;
            // Writes from the last split, never from before the tail since that was written
            // already, up to the '>', then closes and reopens the section. Example: tail "]]" and
            // chars ">x" make "]]>x" with gt 2 and skip 2, giving "", then "]]><![CDATA[", then
            // ">x".
            out.append(QStringView(joined).mid(std::max(from, skip), gt - std::max(from, skip)));
            out.append(QLatin1String("]]><![CDATA["));
            from = gt;
        }
        out.append(QStringView(joined).mid(std::max(from, skip)));
        Put(out);
        // Keeps the last two characters for the next call.
        sCDataTail = joined.right(2);
    } else {
        PutEscaped(_chars);
    }
    bTextNode = true;
    Emit();
}

void TGIS_SAXWriter::ProcessingInstruction(const QString& _target, const QString& _data)
{
    CheckXmlInstruction(_target, _data, [&] { return Where(); });
    ClosePending();
    WriteIndent();
    Put(QLatin1StringView("<?"));
    Put(_target);
    Put(QLatin1StringView(" "));
    Put(_data);
    Put(QLatin1StringView("?>"));
    if (!Inline())
        Put(kCrLf);
    Emit();
}

void TGIS_SAXWriter::StartCDATA()
{
    if (iOpen == 0)
        RefuseXml(QStringLiteral("a CDATA section outside the root element"));
    ClosePending();
    WriteIndent();
    // The spaces after the opening and before the closing marker lie inside the section, so
    // readers get them as content.
    Put(QLatin1StringView("<![CDATA[ "));
    bInCDATA = true;
    sCDataTail.clear();
    Emit();
}

void TGIS_SAXWriter::EndCDATA()
{
    Put(QLatin1StringView(" ]]>"));
    bInCDATA = false;
    if (!Inline())
        Put(kCrLf);
    sCDataTail.clear();
    Emit();
}

void TGIS_SAXWriter::_CDATA(const QString& _chars)
{
    CheckXmlCData(_chars, iOpen == 0, [&] { return Where(); });
    ClosePending();
    WriteIndent();
    Put(QLatin1StringView("<![CDATA[ "));
    Put(SplitCDataEnd(_chars));
    Put(QLatin1StringView(" ]]>"));
    if (!Inline())
        Put(kCrLf);
    Emit();
}

void TGIS_SAXWriter::_Comment(const QString& _chars)
{
    CheckXmlComment(_chars, [&] { return Where(); });
    ClosePending();
    WriteIndent();
    Put(QLatin1StringView("<!-- "));
    Put(_chars);
    Put(QLatin1StringView(" -->"));
    if (!Inline())
        Put(kCrLf);
    Emit();
}

void TGIS_SAXWriter::_XMLDecl(const QString& _ver, const QString& _enc, const QString& _stndl)
{
    // Refused once any byte has been produced, whether buffered or handed to the stream.
    if (iWritten > 0 || iUsed > 0)
        RefuseXml(QStringLiteral("the XML declaration must come first"));
    CheckXmlDeclValue(_ver);
    CheckXmlDeclValue(_stndl);
    // An empty version becomes "1.0".
    const QString ver = _ver.isEmpty() ? QStringLiteral("1.0") : _ver;
    // The bytes are UTF-8 whatever label the caller hands in.
    const QString enc =
        core::SameText(_enc, QStringLiteral("UTF-8")) ? _enc : QStringLiteral("UTF-8");
    Put(QLatin1StringView("<?xml version=\""));
    Put(ver);
    Put(QLatin1StringView("\" encoding=\""));
    Put(enc);
    Put(QLatin1StringView("\""));
    if (!_stndl.isEmpty()) {
        Put(QLatin1StringView(" standalone=\""));
        Put(_stndl);
        Put(QLatin1StringView("\""));
    }
    Put(QLatin1StringView("?>"));
    Put(kCrLf);
    Emit();
}

void TGIS_SAXWriter::_DocType(const QString& _data)
{
    // The parser reads a declaration only in the prolog.
    CheckXmlDocType(_data, iOpen == 0 && !bRootDone,
                    [] { return QStringLiteral("after the root element's start"); });
    Put(QLatin1StringView("<!DOCTYPE "));
    Put(_data);
    Put(QLatin1StringView(">"));
    Put(kCrLf);
    Emit();
}
