/*
 * T_saxReader turns a core::TStream into text: ReadBytes fills blocks of iBlockSize bytes, Decode
 * passes them through a decoder made for iCodePage, and ReadBuffer or ReadLine hand the text out.
 * The constructor reads the first block at once to look for a leading mark that fixes the code
 * page, and parks the block in oFirst for the first Decode. Decoded text not yet handed out sits
 * in sPending from iPos on, shared by both readers. After the stream ends, Decode returns the
 * decoder's final text once and then only empty strings.
 */
#include "GisXmlSax.h"

// The text reader of the parser: bytes from a stream decoded in blocks.

namespace gis::detail {

T_saxReader::T_saxReader(core::TStream& _stream, int _blockSize)
    : oStream(_stream), iBlockSize(_blockSize)
{
    oFirst = ReadBytes();
    // Checked only when the first block holds at least three bytes; a recognised mark is removed,
    // so the decoder never sees it.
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

void T_saxReader::SetCodePage(int _cp)
{
    iCodePage = _cp;
    oDecoder.reset();
}

QString T_saxReader::ReadBuffer()
{
    // Text that ReadLine left over is handed out before any new block; when none of it was
    // consumed, the whole string is returned rather than a substring.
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

QString T_saxReader::ReadLine(qsizetype _max)
{
    QString line;
    for (;;) {
        if (iPos >= sPending.size()) {
            sPending = Decode();
            iPos = 0;
            if (sPending.isEmpty())
                return line;
        }
        // bSkipLf outlives the call and the chunk, so a CR that ends one chunk and an LF that
        // starts the next count as one break.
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
        // With _max 2 and the text "abc\n", the scan stops at i 2 and returns "ab"; the next call
        // returns "c".
        while (i < n && d[i] != u'\r' && d[i] != u'\n' && line.size() + (i - iPos) < _max)
            ++i;
        line.append(QStringView(d + iPos, i - iPos));
        iPos = i;
        if (i < n && (d[i] == u'\r' || d[i] == u'\n')) {
            bSkipLf = d[i] == u'\r';
            ++iPos;
            return line;
        }
        if (line.size() >= _max)
            return line;
    }
}

QByteArray T_saxReader::ReadBytes()
{
    QByteArray bytes(iBlockSize, Qt::Uninitialized);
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

QString T_saxReader::Decode()
{
    if (!oDecoder)
        oDecoder.emplace(iCodePage);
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
        if (bEof) {
            bFinished = true;
            return oDecoder->Finish();
        }
        QString text = oDecoder->Decode(bytes);
        // Blocks that decode to no text are skipped by looping, so Decode returns an empty string
        // only at the end.
        if (!text.isEmpty())
            return text;
    }
}

} // namespace gis::detail
