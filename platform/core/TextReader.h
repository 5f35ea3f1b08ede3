#pragma once

// Text over byte streams: a reader that detects the byte-order mark and decodes
// in blocks, and a writer that encodes in a code page.

#include "core/CodePage.h"
#include "core/Streams.h"

#include <QString>
#include <optional>

namespace core {

/// Reads decoded text from a stream's current position (the stream is not owned).
/// When the first block holds more than two bytes and starts with a byte-order
/// mark, the code page comes from the mark and the mark is skipped: EF BB BF → 65001,
/// FE FF → 1201, FF FE → 1200. Without a mark CodePage() is 0 until SetCodePage.
class TextStreamReader
{
public:
    explicit TextStreamReader(TStream& stream, int blockSize = 65536);

    /// 0 until set when the input had no mark.
    int CodePage() const { return FCodePage; }
    /// Chooses the decoding (0 means the ANSI code page, with its safeguard).
    void SetCodePage(int codePage);
    /// The next piece of decoded text, line ends (CR, LF) in place; empty at the end.
    QString ReadBuffer();
    /// The next line without its CR, LF or CR LF; empty at the end (and for an empty line).
    QString ReadLine();
    /// All the remaining text.
    QString ReadToEnd();
    /// True once a read found no more bytes (and no text is pending).
    bool Eof() const;

private:
    void FillPending();

    TStream& FStream;
    int FBlockSize;
    int FCodePage = 0;
    QByteArray FFirst;
    bool FFirstRead = false;
    bool FEof = false;
    bool FSkipLf = false;
    std::optional<TextDecoder> FDecoder;
    QString FPending;
};

/// Writes text encoded in a code page to a stream (not owned), optionally with the
/// code page's byte-order mark first.
class TextStreamWriter
{
public:
    TextStreamWriter(TStream& stream, int codePage, bool writeBom = false);
    int CodePage() const { return FEncoder.CodePage(); }
    void Write(const QString& text);
    /// Text followed by CR LF.
    void WriteLine(const QString& text);
    /// Ends the encoding (final shift sequence of stateful encodings).
    void Finish();

private:
    TStream& FStream;
    TextEncoder FEncoder;
};

} // namespace core
