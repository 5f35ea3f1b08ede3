// Writing GeoJSON (export, new files, saving edits), recognising the paths the
// layer reads, and its registration with the layer registry.

#include "GisLayerJSON.h"
#include "core/CodePage.h"
#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "gis/GisLayerRegistry.h"
#include "gis/GisStreams.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <string_view>

namespace {

// Exports a vector layer as a GeoJSON FeatureCollection, and recognises the paths and storage
// texts the JSON layer accepts. ImportLayerEx takes the source layer's field structure, then
// builds the text: first a header naming the coordinate system, then one feature object per shape
// from featureText. It writes that text in chunks to a temporary UTF-8 file, backs up the old
// file, moves the new one into place and reopens the layer from it. SaveData and Build both reach
// ImportLayerEx through ImportLayer, with this layer as its own source. The progress text takes
// the layer name through core::Format's %s.
const QString kSaving = QStringLiteral("Saving \"%s\"");

/// A number rounded to _decimals places, halves to even, as JSON text. The
/// decimal digits come from the double's exact value: scaling it by a power of
/// ten first would lose the last places of a large value.
QString RoundedToJSON(double _value, int _decimals)
{
    // From 2^53 on every double is an integer: nothing to round.
    if (_decimals < 0 || !std::isfinite(_value) || std::fabs(_value) >= 9007199254740992.0)
        return GisFloatToJSON(_value);
    // A fixed-form value below 2^53 has at most 16 integer digits; with sign, point and at most
    // 340 decimals that is 358 characters, so it fits.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, _value, std::chars_format::fixed,
                                 std::min(_decimals, 340));
    // If to_chars reports an error, the value falls back to the unrounded text.
    if (r.ec != std::errc())
        return GisFloatToJSON(_value);
    std::string_view text(buf, size_t(r.ptr - buf));
    // Trailing zeros go only when there is a point, so "100" keeps its zeros. With 2 decimals, 2.5
    // gives "2.50", then "2.5"; 3.0 gives "3.00", then "3." and finally "3".
    if (text.find('.') != std::string_view::npos) {
        while (text.back() == '0')
            text.remove_suffix(1);
        if (text.back() == '.')
            text.remove_suffix(1);
    }
    // A small negative value that rounds to zero prints a sign: -0.004 with 2 decimals gives
    // "-0.00", which stripping turns into "-0", written here as "0".
    if (text == "-0")
        text = "0";
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

/// An integer field's value: integers digit for digit, other numbers rounded.
QString IntegerToJSON(const core::Variant& _value, int _decimals)
{
    // Integer variants are read through AsInt64, so values beyond 2^53 keep every digit. Any other
    // variant is rounded, so 3.14159 with 2 decimals gives "3.14".
    if (_value.Type() == core::VariantType::Integer || _value.Type() == core::VariantType::Int64)
        return QString::number(_value.AsInt64());
    return RoundedToJSON(_value.AsDouble(), _decimals);
}

/// The error code of a failed file operation: the system's when the exception
/// carries one, else errno.
int LastErrorOf(const core::Exception& _e)
{
    // Only an EInOutError carries a system code; a zero code falls through to errno.
    if (const auto* io = dynamic_cast<const core::EInOutError*>(&_e))
        if (io->ErrorCode() != 0)
            return io->ErrorCode();
    return errno;
}

/// "0032" for the file, followed by what went wrong, so the cause is not lost.
EGIS_Exception WriteError(const QString& _path, const core::Exception& _cause)
{
    // The cause's own "%" must stay as they are once it is part of the template.
    QString reason = _cause.Message();
    reason.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The cause's message is joined after the file-write message with CRLF, and the error code
    // goes with it.
    return EGIS_Exception(GIS_RS_ERR_FILEWRITE + QStringLiteral("\r\n") + reason, _path,
                          LastErrorOf(_cause));
}

} // namespace

QString JSONEscapeText(const QString& _text)
{
    QString out;
    out.reserve(_text.size() + 8);
    for (QChar ch : _text) {
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'/':
            out += QLatin1String("\\/");
            break;
        case u'\b':
            out += QLatin1String("\\b");
            break;
        case u'\f':
            out += QLatin1String("\\f");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c < 0x20)
                out += QStringLiteral("\\u%1").arg(int(c), 4, 16, QLatin1Char('0'));
            else
                out += ch;
        }
    }
    return out;
}

// ---- text of the file ----

QString TGIS_LayerJSON::headerText() const
{
    // The header leaves the features array open; ImportLayerEx closes it with "]}". EPSG 4326 is
    // named by the CRS84 URN. Any other known system uses its EPSG code: 3857 gives
    // "urn:ogc:def:crs:EPSG::3857".
    const TGIS_CSCoordinateSystem* cs = CS();
    if (GisIsUnknownCS(cs))
        return QStringLiteral(
            "{\"type\":\"FeatureCollection\",\"crs\":{\"type\":\"none\",\"properties\":{}},"
            "\"features\":[");
    if (cs->EPSG() == 4326)
        return QStringLiteral("{\"type\":\"FeatureCollection\",\"crs\":{\"type\":\"name\","
                              "\"properties\":{\"name\":\"urn:ogc:def:crs:OGC:1.3:CRS84\"}},"
                              "\"features\":[");
    return QStringLiteral("{\"type\":\"FeatureCollection\",\"crs\":{\"type\":\"name\","
                          "\"properties\":{\"name\":\"urn:ogc:def:crs:EPSG::%1\"}},"
                          "\"features\":[")
        .arg(cs->EPSG());
}

QString TGIS_LayerJSON::featureText(const TGIS_Shape* _shape) const
{
    // The id is the shape's Uid written as a JSON string. The properties follow the order of
    // Fields().
    QString s = QStringLiteral("{\"type\":\"Feature\",\"id\":\"") + QString::number(_shape->Uid()) +
                QStringLiteral("\",\"geometry\":") + _shape->ExportToJSON(true) +
                QStringLiteral(",\"properties\":{");
    bool first = true;
    for (const auto& fi : Fields()) {
        if (fi->Deleted)
            continue;
        // A comma goes before every property except the first one written; deleted fields write
        // nothing.
        if (!first)
            s += QLatin1Char(',');
        first = false;
        // The key is the export name (NewName), but the value is read under Name.
        s += QLatin1Char('"') + JSONEscapeText(fi->NewName) + QStringLiteral("\":");
        // The shape may be of the source layer, whose field has the same name.
        const core::Variant v = _shape->GetFieldEx(fi->Name);
        // A null value is checked before anything else and gives null whatever the field type.
        if (v.IsNull()) {
            s += QLatin1String("null");
            continue;
        }
        // An unassigned value gives "" for String, null for numbers and dates, and goes through
        // AsBoolean for Boolean.
        const bool unset = v.IsUnassigned();
        // A text the reader kept in a field of another type goes back as text.
        if (fi->FieldType != TGIS_FieldType::String && v.IsString()) {
            s += QLatin1Char('"') + JSONEscapeText(v.AsString()) + QLatin1Char('"');
            continue;
        }
        switch (fi->FieldType) {
        case TGIS_FieldType::String:
            s += QLatin1Char('"') + (unset ? QString() : JSONEscapeText(v.AsString())) +
                 QLatin1Char('"');
            break;
        case TGIS_FieldType::Number:
            // A Number field rounds to its NewDecimal places unless the value is an integer
            // variant.
            s += unset ? QStringLiteral("null") : IntegerToJSON(v, fi->NewDecimal);
            break;
        case TGIS_FieldType::Int64:
            s += unset ? QStringLiteral("null") : IntegerToJSON(v, 0);
            break;
        case TGIS_FieldType::Float:
            // Float values are written without rounding.
            s += unset ? QStringLiteral("null") : GisFloatToJSON(v.AsDouble());
            break;
        case TGIS_FieldType::Boolean:
            s += v.AsBoolean() ? QLatin1String("true") : QLatin1String("false");
            break;
        case TGIS_FieldType::Date: {
            // An invalid date and an unset one both give null.
            const QDateTime d = unset ? QDateTime() : v.AsDateTime();
            if (!d.isValid()) {
                s += QLatin1String("null");
                break;
            }
            const QDate day = d.date();
            // Only the date part is written; the time is dropped. The year is padded to 4 digits,
            // the month and day to 2.
            s += QStringLiteral("\"%1-%2-%3\"")
                     .arg(day.year(), 4, 10, QLatin1Char('0'))
                     .arg(day.month(), 2, 10, QLatin1Char('0'))
                     .arg(day.day(), 2, 10, QLatin1Char('0'));
            break;
        }
        }
    }
    // Closes the properties object and then the feature object.
    return s + QStringLiteral("}}");
}

// ---- writing ----

void TGIS_LayerJSON::ImportLayerEx(TGIS_LayerVector* _layer, const TGIS_Extent& _extent,
                                   TGIS_ShapeType _type, const QString& _scope,
                                   const TGIS_Shape* _shape, const QString& _de9im, bool _truncated)
{
    if (!_layer)
        return;
    // Fails before anything is written when the path cannot take layer files.
    if (!core::CanWriteLayerFiles(FPath))
        throw EGIS_Exception(GIS_RS_ERR_LAYERCANNOTSAVE, FPath, 0);

    // The last Uid is passed to RaiseBusyShake with each shape's Uid as progress.
    const qint64 lastUid = _layer->GetLastUid();
    // The guard is set up before RaiseBusyPrepare, so RaiseBusyRelease runs on every exit, whether
    // by throw, by cancel or after the reopen.
    struct Busy
    {
        TGIS_LayerJSON* L;
        TGIS_LayerVector* Sender;
        ~Busy() { L->RaiseBusyRelease(Sender); }
    } busy{this, _layer};
    RaiseBusyPrepare(_layer, core::Format(kSaving, Name()));

    // The structure must be in place before any feature is written, because featureText walks
    // Fields() and reads NewName.
    ImportStructure(_layer);
    PrepareExportFieldNames(32);
    ExportStructureToFLD();

    // Writing goes to a temporary name, so the existing file is untouched until the final move.
    const QString temp = core::TempFileName(FPath);
    std::unique_ptr<TGIS_BufferedFileStream> strm;
    try {
        strm = std::make_unique<TGIS_BufferedFileStream>(temp, core::FileMode::Create);
    } catch (const core::Exception& e) {
        throw WriteError(temp, e);
    }
    // JSON is UTF-8 (RFC 8259) whatever the layer's code page.
    strm->SetCodePage(core::CpUtf8);

    bool stopped = false;
    try {
        // chunk holds text not yet written; flush writes it and empties it.
        QString chunk = headerText();
        auto flush = [&] {
            strm->WriteString(chunk);
            chunk.clear();
        };
        const TGIS_Extent area = CommonExtent(_layer->Extent(), _extent);
        // The source layer's own scope is cleared for the loop, so only _scope filters. The guard
        // restores it on any exit.
        const QString savedScope = _layer->Scope();
        struct ScopeBack
        {
            TGIS_LayerVector* L;
            QString S;
            ~ScopeBack() { L->SetScope(S); }
        } scopeBack{_layer, savedScope};
        _layer->SetScope(QString());

        bool first = true;
        qint64 count = 0;
        for (TGIS_Shape* shp : _layer->Loop(area, _scope, _shape, _de9im)) {
            // The shape is reprojected into this layer's CS and limited to _extent; a null result
            // is skipped.
            std::unique_ptr<TGIS_Shape> exp = shp->PrepareExportShape(CS(), _extent, _truncated);
            // Unknown as _type keeps every shape type.
            if (exp && !exp->IsDeleted() &&
                (_type == TGIS_ShapeType::Unknown || exp->ShapeType() == _type)) {
                if (!first)
                    chunk += QLatin1Char(',');
                first = false;
                exp->Lock(TGIS_Lock::Projection);
                chunk += featureText(exp.get());
                exp->Unlock();
                // Text is written once the chunk passes 1<<20 (1,048,576) UTF-16 units, which
                // bounds memory on large layers.
                if (chunk.size() > (1 << 20))
                    flush();
            }
            // Cancellation is polled when count is 1, 101, 201, and so on. Shapes filtered out
            // still count.
            if (count % 100 == 1 && RaiseBusyShake(_layer, shp->Uid(), lastUid)) {
                stopped = true;
                break;
            }
            ++count;
        }
        chunk += QStringLiteral("]}");
        flush();
        strm->Flush();
        // Resetting closes the file, so it can be moved or deleted.
        strm.reset();
    } catch (const core::Exception& e) {
        // The error names FPath, not the temporary file. The stream is closed before the temporary
        // file is deleted.
        const EGIS_Exception error = WriteError(FPath, e);
        strm.reset();
        core::DeleteFileOrRaise(temp);
        // The old file and this layer's shapes stay as they were.
        throw error;
    }
    if (stopped) {
        // After a cancel the temporary file is removed; the old file and the layer stay as they
        // were, with no reopen.
        core::DeleteFileOrRaise(temp);
        return;
    }

    // The previous file is copied to the backup name, then the new one is
    // renamed over it: at no moment is there no complete file at the path.
    try {
        const QString backup = core::BackupFileName(FPath);
        if (core::SafeFileExists(FPath)) {
            // Any earlier backup is deleted first, so the copy starts fresh.
            core::DeleteFileOrRaise(backup);
            core::CopyFileOrRaise(FPath, backup, true);
        }
        core::MoveFileOrRaise(temp, FPath);
    } catch (const core::Exception& e) {
        const EGIS_Exception error = WriteError(FPath, e);
        try {
            // A failure to delete the temporary file is ignored, so the caller sees the first
            // error.
            core::DeleteFileOrRaise(temp);
        } catch (const core::Exception&) {
        }
        throw error;
    }

    // The layer drops its shapes and fields and reopens from the new file, so it shows what was
    // written.
    ClearShapes();
    ClearFields();
    SetIsModified(false);
    SetIsOpened(false);
    Open();
}

void TGIS_LayerJSON::SaveData()
{
    TGIS_LayerVector::SaveData();
    if (MustSave())
        ImportLayer(this, GisWholeWorld(), TGIS_ShapeType::Unknown, QString(), false);
}

void TGIS_LayerJSON::Build(const QString& _path, const TGIS_Extent& _extent, TGIS_ShapeType _type,
                           TGIS_DimensionType _dim)
{
    TGIS_LayerVector::Build(_path, _extent, _type, _dim);
    // The base Build runs first; an existing file is refused, never overwritten.
    if (core::SafeFileExists(_path))
        throw EGIS_Exception(GIS_RS_ERR_FILEEXIST, _path, 0);
    ImportLayer(this, GisWholeWorld(), TGIS_ShapeType::Unknown, QString(), false);
}

// ---- recognition ----

bool TGIS_LayerJSON::PreRecognize(const QString& _path, QString&) const
{
    auto isJsonName = [](const QString& _name) {
        // Extensions are compared in ASCII upper case, so "x.GeoJson" matches.
        const QString ext = core::UpperCaseAscii(core::PathExtension(_name));
        return ext == QLatin1String(".JSON") || ext == QLatin1String(".GEOJSON");
    };
    if (core::IsStorageText(_path)) {
        for (const QString& line : _path.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
            const int eq = line.indexOf(QLatin1Char('='));
            // The key is trimmed and matched in any case, but the value must be exactly "JSON".
            // For example, "Storage = JSON" fails, because its value is " JSON".
            if (eq > 0 && core::SameText(core::Trim(line.left(eq)), QStringLiteral("Storage")) &&
                line.mid(eq + 1) == QLatin1String("JSON"))
                return true;
        }
        return false;
    }
    const int q = _path.indexOf(QLatin1Char('?'));
    if (isJsonName(q < 0 ? _path : _path.left(q)))
        return true;
    if (q < 0)
        return false;
    // A parameter matches when it is f=json or f=geojson in any case, or when its decoded value
    // ends in a JSON extension: "src=a%2Fb.json" decodes to "a/b.json". Parameters without "=" are
    // skipped.
    for (const QString& param : _path.mid(q + 1).split(QLatin1Char('&'))) {
        const int eq = param.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString value = QUrl::fromPercentEncoding(param.mid(eq + 1).toUtf8());
        const QString upper = core::UpperCaseAscii(value);
        if (core::SameText(param.left(eq), QStringLiteral("f")) &&
            (upper == QLatin1String("JSON") || upper == QLatin1String("GEOJSON")))
            return true;
        if (isJsonName(value))
            return true;
    }
    return false;
}

// ---- registration ----

void TGIS_LayerJSON::SelfRegisterLayer()
{
    // Registers under "GP-JSON" for the .json and .geojson extensions, as a local vector format
    // that can read, write and create. Each use gets a new layer from the factory.
    RegisterLayer(
        QStringLiteral("GP-JSON"), QStringLiteral("GeoJSON"),
        [] { return std::make_unique<TGIS_LayerJSON>(); }, QStringLiteral(".json;.geojson"),
        TGIS_RegisteredLayerType::Vector, TGIS_RegisteredFormatType::Local,
        {TGIS_RegisteredOperationType::Read, TGIS_RegisteredOperationType::Write,
         TGIS_RegisteredOperationType::Create},
        false);
}

// The unit registers the layer once at program start. The link options of the
// library name this symbol, so the registration is linked into every program.
extern "C" {
extern const int GisLayerJSONRegistered;
// The comma operator runs the registration during static initialisation and stores 1.
const int GisLayerJSONRegistered = (TGIS_LayerJSON::SelfRegisterLayer(), 1);
}
