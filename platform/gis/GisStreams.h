#pragma once

// TGIS_BufferedFileStream: a buffered file stream that writes and reads text in
// a code page of its own (the layer's), as the pack's file writers need.

#include "core/Streams.h"

#include <QString>

class TGIS_BufferedFileStream : public core::TBufferedFileStream
{
public:
    /// Opening failures raise core::EInOutError naming the path.
    TGIS_BufferedFileStream(const QString& _path, core::FileMode _mode);

    /// Code page of WriteString and ReadAllText (0: the system's ANSI code page).
    int CodePage() const { return FCodePage; }
    void SetCodePage(int _value) { FCodePage = _value; }
    /// Writes the text encoded in the code page (no byte-order mark).
    void WriteString(const QString& _text);
    /// Decodes the rest of the stream in the code page.
    QString ReadAllText();

private:
    int FCodePage = 0;
};
