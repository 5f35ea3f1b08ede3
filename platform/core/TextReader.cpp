/*
 * Buffered text reading and writing over a TStream through a code-page decoder and encoder. The
 * reader sniffs a byte order mark in its constructor, keeps that first block, then decodes block
 * by block into FPending, from which ReadLine, ReadBuffer and ReadToEnd take text; FSkipLf carries
 * a CR LF split across blocks. The writer encodes each write straight to the stream and needs
 * Finish after the last one to flush what the encoder holds.
 */
#include "core/TextReader.h"

namespace core {

TextStreamReader::TextStreamReader(TStream& stream, int blockSize)
    : FStream(stream), FBlockSize(std::max(16, blockSize))
{
    FFirst = FStream.ReadBytes(FBlockSize);
    if (FFirst.isEmpty())
        FEof = true;
    // Only a first block of more than two bytes is checked; a recognised mark is removed and sets
    // FCodePage.
    if (FFirst.size() > 2) {
        const uchar b0 = uchar(FFirst[0]);
        const uchar b1 = uchar(FFirst[1]);
        const uchar b2 = uchar(FFirst[2]);
        if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) {
            FCodePage = 65001;
            FFirst.remove(0, 3);
        } else if (b0 == 0xFE && b1 == 0xFF) {
            FCodePage = 1201;
            FFirst.remove(0, 2);
        } else if (b0 == 0xFF && b1 == 0xFE) {
            FCodePage = 1200;
            FFirst.remove(0, 2);
        }
    }
}

void TextStreamReader::SetCodePage(int codePage)
{
    FDecoder.emplace(codePage);
    FCodePage = codePage;
}

void TextStreamReader::FillPending()
{
    // Made on first use, so SetCodePage before reading overrides the detected code page.
    if (!FDecoder)
        FDecoder.emplace(FCodePage);
    while (FPending.isEmpty() && !FEof) {
        QByteArray bytes;
        // The first fill hands over the sniffed block; if the mark filled it entirely, a fresh
        // block is read.
        if (!FFirstRead) {
            FFirstRead = true;
            bytes = FFirst;
            FFirst.clear();
            if (bytes.isEmpty())
                bytes = FStream.ReadBytes(FBlockSize);
        } else {
            bytes = FStream.ReadBytes(FBlockSize);
        }
        // An empty read marks the end and flushes whatever the decoder still holds.
        if (bytes.isEmpty()) {
            FEof = true;
            FPending += FDecoder->Finish();
            break;
        }
        FPending += FDecoder->Decode(bytes);
    }
    // Drops the LF of a CR LF whose CR ended the previous line; the refill cannot recurse further
    // since FSkipLf is now clear.
    if (FSkipLf && !FPending.isEmpty()) {
        FSkipLf = false;
        if (FPending.at(0) == QLatin1Char('\n'))
            FPending.remove(0, 1);
        if (FPending.isEmpty())
            FillPending();
    }
}

QString TextStreamReader::ReadBuffer()
{
    FSkipLf = false;
    FillPending();
    QString out;
    out.swap(FPending);
    return out;
}

QString TextStreamReader::ReadLine()
{
    QString line;
    for (;;) {
        FillPending();
        // At the end the partial line is returned, empty if nothing was left; Eof tells that apart
        // from an empty line.
        if (FPending.isEmpty())
            return line;
        qsizetype i = 0;
        const qsizetype n = FPending.size();
        while (i < n && FPending.at(i) != QLatin1Char('\r') && FPending.at(i) != QLatin1Char('\n'))
            ++i;
        line += QStringView(FPending).left(i);
        if (i == n) {
            FPending.clear();
            continue;
        }
        const bool cr = FPending.at(i) == QLatin1Char('\r');
        FPending.remove(0, i + 1);
        if (cr) {
            if (!FPending.isEmpty()) {
                if (FPending.at(0) == QLatin1Char('\n'))
                    FPending.remove(0, 1);
            } else {
                FSkipLf = true; // the LF of a CR LF may start the next block
            }
        }
        return line;
    }
}

QString TextStreamReader::ReadToEnd()
{
    QString out;
    for (;;) {
        const QString piece = ReadBuffer();
        if (piece.isEmpty())
            return out;
        out += piece;
    }
}

bool TextStreamReader::Eof() const
{
    return FEof && FPending.isEmpty();
}

TextStreamWriter::TextStreamWriter(TStream& stream, int codePage, bool writeBom)
    : FStream(stream), FEncoder(codePage)
{
    // The mark of the resolved code page goes out once, before any text.
    if (writeBom)
        FStream.WriteBytes(BomOf(ResolveCodePage(codePage)));
}

void TextStreamWriter::Write(const QString& text)
{
    FStream.WriteBytes(FEncoder.Encode(text));
}

void TextStreamWriter::WriteLine(const QString& text)
{
    Write(text + QStringLiteral("\r\n"));
}

void TextStreamWriter::Finish()
{
    FStream.WriteBytes(FEncoder.Finish());
}

} // namespace core
