#pragma once

// Symbols that drawing parameters name: images or vector drawings read from
// files, and line symbols given by a code ("&..." texts). The list is
// process-wide and owns its symbols.

#include "gis/GisBitmap.h"
#include "gis/GisTypes.h"

#include <QString>
#include <memory>
#include <mutex>
#include <vector>

/// One symbol.
class TGIS_SymbolAbstract : public TGIS_Object
{
public:
    /// The name as given to TGIS_SymbolList::Prepare (a path or a code text).
    QString Name() const { return FName; }
    /// True when the symbol comes from a file (its name is a path).
    bool IsFileBased() const { return FFileBased; }
    /// The image of a file-based raster symbol (empty for others).
    const TGIS_Bitmap& Bitmap() const { return FBitmap; }

protected:
    TGIS_SymbolAbstract(QString name, bool fileBased);
    friend class TGIS_SymbolList;
    QString FName;
    bool FFileBased;
    TGIS_Bitmap FBitmap;
};

/// A symbol read from an image file.
class TGIS_SymbolPicture : public TGIS_SymbolAbstract
{
public:
    TGIS_SymbolPicture(const QString& path, TGIS_Bitmap bitmap);
};

/// A line symbol described by a code text (starting with "&").
class TGIS_SymbolLine : public TGIS_SymbolAbstract
{
public:
    explicit TGIS_SymbolLine(const QString& code);
};

/// The process-wide list of symbols.
class TGIS_SymbolList
{
public:
    /// The symbol of a name: a code text starting with "&" gives a line symbol; any
    /// other name is a file path, which must exist and decode as an image. Repeated
    /// calls with the same name (ignoring case) give the same object; null for an
    /// empty name or a file that cannot be read. The list keeps ownership.
    static TGIS_SymbolAbstract* Prepare(const QString& _name);
    /// Number of symbols prepared so far.
    static int Count();
    /// Frees every symbol (pointers handed out become invalid).
    static void Clear();
};
