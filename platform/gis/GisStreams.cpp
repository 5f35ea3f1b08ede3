/*
 * Text goes through the stream's own code page: WriteString encodes and writes the bytes, and
 * ReadAllText decodes whatever remains.
 */
#include "gis/GisStreams.h"

#include "core/CodePage.h"

TGIS_BufferedFileStream::TGIS_BufferedFileStream(const QString& _path, core::FileMode _mode)
    : core::TBufferedFileStream(_path, _mode)
{
}

void TGIS_BufferedFileStream::WriteString(const QString& _text)
{
    WriteBytes(core::Encode(FCodePage, _text));
}

QString TGIS_BufferedFileStream::ReadAllText()
{
    return core::Decode(FCodePage, ReadAll());
}
