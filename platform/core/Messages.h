/*
 * Each text is an inline const QString, so every translation unit that includes the header shares
 * one definition. The GIS texts are templates in which FormatGisTemplate fills the first "%s" with
 * the reference text, the first "%d" with the code, and turns "%%" into '%'. Texts without a "%d"
 * drop the code from the message.
 */
#pragma once

// Fixed message texts. The numbered texts are the GIS units' message templates
// (EGIS_Exception formats "%s" with the reference text and "%d" with the code);
// the others are the class library's own error texts. Keep them verbatim:
// callers and tests compare against them.

#include <QString>

// Numbered GIS messages.
inline const QString GIS_RS_ERR_FILEWRITE =
    QStringLiteral("0032 Error during writing file \"%s\" (code %d)");
// Has no "%d", so the reference code never appears in the message.
inline const QString GIS_RS_ERR_FILEEXIST = QStringLiteral("0033 File \"%s\" already exist");
// The reference text goes after the colon, without quotes.
inline const QString GIS_RS_ERR_LAYERSOPEN = QStringLiteral("0083 Layer(s) can not be opened: %s");
inline const QString GIS_RS_ERR_LAYERBADFORMAT =
    QStringLiteral("0084 Layer \"%s\" has wrong format or was corrupted");
inline const QString GIS_RS_ERR_LAYERCANNOTSAVE =
    QStringLiteral("0086 Layer \"%s\" can not be saved. Layer is read only or is opened by "
                   "another application");
inline const QString GIS_RS_ERR_LAYERUNREGISTERED =
    QStringLiteral("0087 Layer \"%s\" format is not registered");
inline const QString GIS_RS_ERR_BADPARAM = QStringLiteral("0110 Invalid parameter \"%s\"");
// The only template here with both directives. Reference "near ')'" and code 17 give "0139 Parse
// error near ')' at position 17 within geometry text representation".
inline const QString GIS_RS_ERR_GEOMETRYPARSE =
    QStringLiteral("0139 Parse error %s at position %d within geometry text representation");
inline const QString GIS_RS_ERR_SERVERNOTRECOGNIZED =
    QStringLiteral("0170 Server not recognized upon accessing \"%s\"");
inline const QString GIS_RS_ERR_SERVERERROR = QStringLiteral("0171 Server reports error \"%s\"");
inline const QString GIS_RS_ERR_SERVERTIMEOUT =
    QStringLiteral("0172 Server response timed out while accessing \"%s\"");
inline const QString GIS_RS_ERR_SERVERAUTH =
    QStringLiteral("0173 Server authorization required upon accessing \"%s\"");
// GIS messages without a number of the units.
inline const QString GIS_RS_ERR_GROUPSTOODEEP =
    QStringLiteral("Layer groups are nested more than %s levels deep");

namespace core {

// Class library texts.
inline const QString MsgArgumentOutOfRange = QStringLiteral("Argument out of range");
// This and the next text are EListError messages.
inline const QString MsgListIsNil = QStringLiteral("Cannot read. List is nil");
inline const QString MsgDuplicatesNotAllowed = QStringLiteral("Duplicates not allowed");
// GIS_ASSERT spells the same text as its own literal, so changing one leaves the other as it was.
inline const QString MsgAssertionFailure = QStringLiteral("Assertion failure");
inline const QString MsgUnsupportedCase = QStringLiteral("Unsupported Case");
// Default text of EAbort.
inline const QString MsgOperationAborted = QStringLiteral("Operation aborted");
// The value is quoted with single quotes, unlike the GIS texts' double quotes around paths.
inline const QString MsgInvalidInteger = QStringLiteral("'%s' is not a valid integer value");
inline const QString MsgInvalidFloat = QStringLiteral("'%s' is not a valid floating point value");
inline const QString MsgInvalidFormat =
    QStringLiteral("Format '%s' invalid or incompatible with argument");
// Holds two "%s"; FormatGisTemplate would fill only the first.
inline const QString MsgVariantCast =
    QStringLiteral("Could not convert variant of type (%s) into type (%s)");
// This and the next text are the EStreamError messages.
inline const QString MsgStreamRead = QStringLiteral("Stream read error");
inline const QString MsgStreamWrite = QStringLiteral("Stream write error");
// Two "%s": the quoted file name first, then a further text.
inline const QString MsgCannotOpenFile = QStringLiteral("Cannot open file \"%s\". %s");
inline const QString MsgNotRegularFile = QStringLiteral("Not a regular file");
inline const QString MsgCannotCreateFile = QStringLiteral("Cannot create file \"%s\". %s");
inline const QString MsgInvalidBase64 = QStringLiteral("Invalid Base64 text");
// "%d" takes the code page number.
inline const QString MsgInvalidCodePage = QStringLiteral("Unsupported code page %d");

} // namespace core
