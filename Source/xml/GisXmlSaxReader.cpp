#include "GisXmlSax.h"
#include "GisXmlSaxKernels.h"

// The text reader of the parser: bytes from a stream decoded in blocks.

#include "core/Text.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace gis::detail {

namespace {

#if defined(GIS_XML_WIDE_DECODE)
// Whether the decoder takes 32 bytes a step; tests turn it off to check the
// narrower road.
bool& WideDecode()
{
    static bool wide = CanWidenBlocks32();
    return wide;
}
#endif

// Position of the first character XML 1.0 forbids, or -1. A high surrogate at
// the very end is left to the caller (its low half may come with the next block).
qsizetype FirstForbidden(const char16_t* _d, qsizetype _n)
{
    for (qsizetype i = 0; i < _n; ++i) {
        const char16_t c = _d[i];
        if (c >= 0x20 && c < 0xD800)
            continue;
        if (c < 0x20) {
            if (c == u'\t' || c == u'\n' || c == u'\r')
                continue;
            return i;
        }
        if (c >= 0xE000) {
            if (c >= 0xFFFE)
                return i;
            continue;
        }
        if (c <= 0xDBFF && i + 1 < _n && _d[i + 1] >= 0xDC00 && _d[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        if (c <= 0xDBFF && i + 1 == _n)
            return _n;
        return i;
    }
    return -1;
}

} // namespace

bool AllowWideDecode(bool _allow)
{
#if defined(GIS_XML_WIDE_DECODE)
    const bool was = WideDecode();
    WideDecode() = _allow && CanWidenBlocks32();
    return was;
#else
    (void)_allow;
    return false;
#endif
}

T_saxReader::T_saxReader(core::TStream& _stream, int _blockSize)
    : oStream(_stream), iBlockSize(_blockSize)
{
    // Only the plain memory stream: a stream derived from it may read otherwise.
    if (typeid(_stream) == typeid(core::TMemoryStream)) {
        oWhole = static_cast<const core::TMemoryStream&>(_stream).Data();
        bInMemory = true;
    }
    oFirst = ReadBytes();
    if (oFirst.size() > 2) {
        const auto b = reinterpret_cast<const uchar*>(oFirst.constData());
        if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
            iCodePage = 65001;
            oFirst.remove(0, 3);
        } else if (b[0] == 0xFE && b[1] == 0xFF) {
            iCodePage = 1201;
            oFirst.remove(0, 2);
        } else if (b[0] == 0xFF && b[1] == 0xFE) {
            iCodePage = 1200;
            oFirst.remove(0, 2);
        }
    }
    bFirstPending = true;
}

void T_saxReader::Recycle(QString&& _text)
{
    if (_text.isDetached())
        sSpare = std::move(_text);
}

void T_saxReader::SetCodePage(int _cp)
{
    iCodePage = _cp;
    bSwitched = false;
    oCarry.clear();
    sEncodingName.clear();
    oDecoder.reset();
}

void T_saxReader::SetEncodingName(const QString& _name)
{
    const int cp = core::CodePageFromName(_name);
    if (cp != 0 && core::IsValidCodePage(cp)) {
        SetCodePage(cp);
        return;
    }
    iCodePage = 0;
    sEncodingName = _name;
    oDecoder.reset();
    if (!core::IsKnownEncodingName(_name))
        SetProblem(QStringLiteral("Unknown encoding \"") + _name + QStringLiteral("\"."),
                   GIS_SAX_ERR_UNKNOWN_ENCODING);
}

void T_saxReader::SetProblem(const QString& _message, int _code)
{
    if (!sProblem.isEmpty())
        return;
    sProblem = _message;
    iProblemCode = _code;
    bFinished = true;
}

void T_saxReader::Check(QString& _text, bool _final)
{
    if (cHigh) {
        _text.prepend(QChar(cHigh));
        cHigh = 0;
    }
    const char16_t* d = reinterpret_cast<const char16_t*>(_text.constData());
    const qsizetype n = _text.size();
    const qsizetype at = FirstForbidden(d, n);
    if (at < 0)
        return;
    if (at == n) {
        // A high surrogate ends the block: its pair may be split.
        if (!_final) {
            cHigh = d[n - 1];
            _text.chop(1);
            return;
        }
        SetProblem(QStringLiteral("Character U+") + core::IntToHex(d[n - 1], 4) +
                       QStringLiteral(" is not allowed in XML."),
                   GIS_SAX_ERR_FORBIDDEN_CHAR);
        _text.chop(1);
        return;
    }
    SetProblem(QStringLiteral("Character U+") + core::IntToHex(d[at], 4) +
                   QStringLiteral(" is not allowed in XML."),
               GIS_SAX_ERR_FORBIDDEN_CHAR);
    _text.truncate(at);
}

QString T_saxReader::ReadBuffer()
{
    if (iPos < sPending.size()) {
        QString out = iPos == 0 ? sPending : sPending.mid(iPos);
        sPending.clear();
        iPos = 0;
        return out;
    }
    sPending.clear();
    iPos = 0;
    return Decode();
}

QString T_saxReader::ReadLine(qsizetype _max, bool* _ended)
{
    if (_ended)
        *_ended = false;
    QString line;
    for (;;) {
        if (iPos >= sPending.size()) {
            sPending = Decode();
            iPos = 0;
            if (sPending.isEmpty())
                return line;
        }
        if (bSkipLf) {
            bSkipLf = false;
            if (sPending.at(iPos) == u'\n') {
                ++iPos;
                continue;
            }
        }
        const QChar* d = sPending.constData();
        qsizetype i = iPos;
        const qsizetype n = sPending.size();
        while (i < n && d[i] != u'\r' && d[i] != u'\n' && line.size() + (i - iPos) < _max)
            ++i;
        line.append(QStringView(d + iPos, i - iPos));
        iPos = i;
        if (i < n && (d[i] == u'\r' || d[i] == u'\n')) {
            bSkipLf = d[i] == u'\r';
            ++iPos;
            if (_ended)
                *_ended = true;
            return line;
        }
        if (line.size() >= _max)
            return line;
    }
}

QByteArray T_saxReader::ReadBytes()
{
    if (bInMemory) {
        // No copy: the held content stays as it is whatever the stream does
        // meanwhile (writing to the stream detaches it from the held one).
        const qint64 at = oStream.Seek(0, core::SeekOrigin::Current);
        const qint64 n = std::clamp<qint64>(qint64(oWhole.size()) - at, 0, iBlockSize);
        if (at < 0 || n == 0)
            return QByteArray();
        oStream.Seek(n, core::SeekOrigin::Current);
        return QByteArray::fromRawData(oWhole.constData() + at, qsizetype(n));
    }
    // The last block's room is used again when nobody else holds it.
    QByteArray bytes = std::move(oSpareBytes);
    bytes.resize(iBlockSize);
    qint64 got = 0;
    // A stream may deliver less than asked; keep reading until the block is
    // full or the stream has nothing more.
    while (got < iBlockSize) {
        const qint64 n = oStream.Read(bytes.data() + got, iBlockSize - got);
        if (n <= 0)
            break;
        got += n;
    }
    bytes.resize(qsizetype(got));
    return bytes;
}

QString T_saxReader::DecodeUtf8(const char* _data, qsizetype _size, bool _final)
{
    QByteArray joined;
    if (!oCarry.isEmpty()) {
        joined = oCarry;
        joined.append(_data, _size);
        oCarry.clear();
        _data = joined.constData();
        _size = joined.size();
    }
    // One pass: validation, conversion and the check for characters XML
    // forbids. A UTF-16 text never has more code units than the UTF-8 has bytes.
    QString out = std::move(sSpare);
    out.resize(_size);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    char16_t* const o0 = o;
    const uchar* const e = reinterpret_cast<const uchar*>(_data) + _size;
#if defined(GIS_XML_WIDE_DECODE)
    const bool wide = WideDecode();
#else
    const bool wide = false;
#endif
    const T_utf8Run run =
        gis::detail::DecodeUtf8(reinterpret_cast<const uchar*>(_data), e, o, wide);
    const uchar* const p = run.stop;
    o = run.out;
    const bool isForbidden = run.why == T_utf8Stop::Forbidden;
    const char32_t forbidden = run.code;
    bool bad = run.why == T_utf8Stop::Bad;
    if (run.why == T_utf8Stop::Cut) {
        // A character cut by the end of the block comes with the next one.
        if (_final)
            bad = true;
        else
            oCarry = QByteArray(reinterpret_cast<const char*>(p), e - p);
    }
    out.resize(o - o0);
    if (isForbidden) {
        SetProblem(QStringLiteral("Character U+") + core::IntToHex(forbidden, 4) +
                       QStringLiteral(" is not allowed in XML."),
                   GIS_SAX_ERR_FORBIDDEN_CHAR);
    } else if (bad) {
        // Not UTF-8: from here on the bytes are read as Windows-1252, so that
        // none is lost.
        bSwitched = true;
        oDecoder.emplace(core::CpWindows1252);
        QString rest = oDecoder->Decode(reinterpret_cast<const char*>(p), e - p);
        Check(rest, _final);
        out.append(rest);
    }
    return out;
}

QString T_saxReader::Decode()
{
    if (bFinished)
        return QString();
    for (;;) {
        if (bFinished)
            return QString();
        QByteArray bytes;
        if (bFirstPending) {
            bytes = std::move(oFirst);
            bFirstPending = false;
            if (bytes.isEmpty())
                bEof = true;
        } else {
            bytes = ReadBytes();
            if (bytes.isEmpty())
                bEof = true;
        }
        if (bEof)
            bFinished = true;
        QString text;
        if (sEncodingName.isEmpty() && iCodePage == core::CpUtf8 && !bSwitched) {
            text = DecodeUtf8(bytes.constData(), bytes.size(), bEof);
            oSpareBytes = std::move(bytes);
        } else {
            if (!oDecoder) {
                if (!sEncodingName.isEmpty())
                    oDecoder.emplace(core::TextDecoder::ForName(sEncodingName));
                else
                    oDecoder.emplace(iCodePage);
            }
            text = bEof ? oDecoder->Finish() : oDecoder->Decode(bytes);
            if (oDecoder->HasError()) {
                const qsizetype bad = text.indexOf(QChar(QChar::ReplacementCharacter));
                text.truncate(bad < 0 ? 0 : bad);
                const QString name =
                    sEncodingName.isEmpty() ? core::CodePageName(iCodePage) : sEncodingName;
                Check(text, true);
                SetProblem(QStringLiteral("The text cannot be decoded as ") + name +
                               QLatin1Char('.'),
                           GIS_SAX_ERR_UNDECODABLE);
                return text;
            }
            Check(text, bEof);
        }
        if (!text.isEmpty() || bFinished)
            return text;
    }
}

} // namespace gis::detail
