// Text twins of the drawing parameters: the stored texts of sizes, colours,
// angles, offsets, pen and marker styles, patterns and label positions, with
// the field bindings, symbols and images they carry. A text that cannot be read
// changes nothing and logs "Bad <name>" with the text; nothing is raised.

#include "GisConfig.h"
#include "core/Logger.h"
#include "core/Text.h"
#include "gis/GisSymbol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// Converts drawing parameters to and from the texts they are stored as. Each getter and setter
// pair on the parameter classes hands its fields to one shared writer and reader here, chosen by
// the kind of value. A writer returns the memo text kept by the last successful read, where the
// property keeps one. Otherwise it builds a "PREFIX:operand" text from the field binding, symbol,
// image or plain value. A reader picks a branch by the text's prefix and updates what that prefix
// names, dropping what it replaces, then calls Touch on the owner. Sizes share one int in which
// twips, pixels and lengths offset from kPhysicalBase and kMapUnitBase occupy separate bands, so
// SizeValue, SizeFrom, SizeText and PhysicalText must agree on them.
const QString sNil = QStringLiteral("nil");
const QLatin1String kField("FIELD");
const QLatin1String kSize("SIZE");
const QLatin1String kRenderer("RENDERER");
const QLatin1String kArgb("ARGB");
const QLatin1String kAngle("ANGLE");
const QLatin1String kStock("STOCK");
const QLatin1String kSymbol("SYMBOL");
const QLatin1String kCode("CODE");
const QLatin1String kTexture("TEXTURE");

// A physical length is stored as kPhysicalBase minus its millimetres, and a map-unit length as
// kMapUnitBase minus its hundredths. For example, 5 mm is stored as -1000000005 and 5 mu as
// -2000000500.
constexpr qint64 kPhysicalBase = -1000000000;
constexpr qint64 kMapUnitBase = -2000000000;
constexpr double kDegToRad = 0.017453292519943295;

// Logs a warning titled with the property name and quoting the text. Every caller returns right
// after it, so the property stays as it was.
void Bad(const char* _title, const QString& _text)
{
    TGIS_Logger::AsWarning(QStringLiteral("Bad ") + QLatin1String(_title),
                           QLatin1Char('"') + _text + QLatin1Char('"'));
}

/// A value read to the nearest end of its range.
void OutOfRange(const char* _title, const QString& _text)
{
    TGIS_Logger::AsWarning(QStringLiteral("Out of range ") + QLatin1String(_title),
                           QLatin1Char('"') + _text + QLatin1Char('"'));
}

// Just under the largest double, so an offset clamped by LimitedOffset is still finite.
constexpr double kLargestOffset = 1.7e308;

// Only the exact text "nil" is skipped. Anything else, even with spaces around it, goes on to be
// parsed.
bool Ignored(const QString& _text)
{
    return _text == sNil;
}

/// Prefix and operand of a text cut at its first ":".
void SplitPrefix(const QString& _text, QString& _prefix, QString& _operand)
{
    // Only the first colon cuts, so an operand may hold colons of its own: "TEXTURE:C:/a.png"
    // gives the prefix "TEXTURE" and the operand "C:/a.png".
    const qsizetype at = _text.indexOf(QLatin1Char(':'));
    // Without a colon the whole trimmed text is the prefix and the operand is empty, so a bare
    // "STOCK" still reaches the STOCK branches.
    if (at < 0) {
        _prefix = core::Trim(_text);
        _operand.clear();
        return;
    }
    _prefix = core::Trim(_text.left(at));
    _operand = core::Trim(_text.mid(at + 1));
}

bool Is(const QString& _prefix, QLatin1String _word)
{
    return core::SameText(_prefix, _word);
}

std::optional<double> Number(const QString& _number)
{
    // An empty number is unreadable at once and is never handed to the parser.
    if (_number.isEmpty())
        return std::nullopt;
    QString text = _number;
    // A decimal comma is accepted by turning every comma into a dot, so "1,5" reads as 1.5 and
    // "1,000" reads as 1.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    return core::TryDotStrToFloat(text);
}

// ---- sizes -------------------------------------------------------------------

struct SizeUnit
{
    const char* Name;
    // Multiplier from the written number to the stored value. It is negative for pixels and
    // lengths, which the stored int keeps below zero.
    double Factor;
    // Zero for screen units; otherwise the band offset that SizeFrom adds the value to.
    qint64 Base;
};

// v = Factor x n on top of Base; units without a base are screen sizes.
constexpr std::array<SizeUnit, 14> kSizeUnits = {{
    {"px", -1, 0},
    {"dip", 15, 0},
    {"twips", 1, 0},
    {"pt", 20, 0},
    {"in", -25.4, kPhysicalBase},
    {"ft", -304.8, kPhysicalBase},
    {"yd", -914.4, kPhysicalBase},
    {"mi", -1609344, kPhysicalBase},
    {"mm", -1, kPhysicalBase},
    {"cm", -10, kPhysicalBase},
    {"m", -1000, kPhysicalBase},
    {"km", -1000000, kPhysicalBase},
    {"nm", -1852000, kPhysicalBase},
    {"mu", -100, kMapUnitBase},
}};

/// The value v (limited) and base of a size value text; nullopt when its
/// number cannot be read. With _clamped, a negative physical or map-unit length
/// reads as no size, and _clamped tells whether the value was brought into range.
std::optional<std::pair<double, qint64>> SizeValue(const QString& _value, bool* _clamped = nullptr)
{
    QString number, unit;
    gis::SplitNumberAndUnit(_value, number, unit);
    // A hairline needs no number: it reads as 1 on base 0, which SizeText writes back as "SIZE:1
    // twips".
    if (core::SameText(unit, QLatin1String("HAIR")))
        return std::make_pair(1.0, qint64(0));
    const std::optional<double> n = Number(number);
    if (!n)
        return std::nullopt;
    // A readable number whose unit matches no row keeps v = -1 on base 0, which is stored as -1
    // and written back as "SIZE:1 px".
    double v = -1;
    qint64 base = 0;
    for (const SizeUnit& u : kSizeUnits)
        if (core::SameText(unit, QLatin1String(u.Name))) {
            // Below zero a physical or map-unit length would read as a pixel or
            // physical one. Screen units keep their sign: some sizes are
            // written as negative points or pixels on purpose.
            if (_clamped && *n < 0 && u.Base != 0) {
                *_clamped = true;
                return std::make_pair(0.0, u.Base);
            }
            // For example, "12 pt" gives 240 on base 0, "3 px" gives -3, and "2.5 cm" gives -25 on
            // kPhysicalBase.
            v = u.Factor * *n;
            base = u.Base;
            break;
        }
    // Screen sizes may reach the ends of their ranges (1000000000 twips or
    // pixels) so that every size written reads back; the physical and map-unit
    // lengths stay inside theirs.
    const double limit = base == 0 ? 1000000000.0 : 999999999.0;
    if (_clamped && std::fabs(v) > limit)
        *_clamped = true;
    // The clamp applies even without _clamped; only the flag is then skipped.
    v = std::clamp(v, -limit, limit);
    return std::make_pair(v, base);
}

int SizeFrom(double _v, qint64 _base, bool* _clamped = nullptr)
{
    const auto v = qint64(core::RoundHalfEven(_v));
    // A length that rounds to nothing is no size; on top of its base it would
    // read as the largest pixel size.
    if (v == 0)
        return 0;
    // Far map-unit lengths end at the smallest integer size.
    const qint64 size = _base + v;
    // The sum is clamped to int, the type the sizes are stored in. kMapUnitBase - 999999999 falls
    // below the int minimum and sets the flag.
    const qint64 limited =
        std::clamp<qint64>(size, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (_clamped && limited != size)
        *_clamped = true;
    return int(limited);
}

// Writes the text of a physical size, or of any value past the twip range, in the first listed
// unit that divides it exactly, or else in whole millimetres.
QString PhysicalText(qint64 _v)
{
    qint64 t;
    // The remainder after 1000000000 is the length in millimetres. It is kept in tenths so that
    // "in", at 254 tenths, can divide it.
    if (_v < 0)
        t = 10 * ((-_v) % 1000000000);
    else
        t = 10 * qint64(core::RoundHalfEven(double(_v % 1000000000) / 56.692913386));
    if (t == 0)
        return QStringLiteral("SIZE:0 pt");
    struct Unit
    {
        const char* Name;
        // Length of one unit in tenths of a millimetre.
        qint64 Tenths;
    };
    static constexpr std::array<Unit, 7> kUnits = {{
        {"nm", 18520000},
        {"mi", 16093440},
        {"ft", 3048},
        {"in", 254},
        {"km", 10000000},
        {"m", 10000},
        {"cm", 100},
    }};
    // The first unit in table order that divides t wins. For example, 2 m is stored as
    // -1000002000, giving t = 20000, which only "m" divides, so the text is "SIZE:2 m".
    for (const Unit& u : kUnits)
        if (t % u.Tenths == 0)
            return QStringLiteral("SIZE:%1 %2").arg(t / u.Tenths).arg(QLatin1String(u.Name));
    // t is always a multiple of ten here, so the division gives whole millimetres exactly.
    return QStringLiteral("SIZE:%1 mm").arg(t / 10);
}

// Builds a size text: the memo of the last read if there is one, else the field binding, else a
// text chosen by the band the value lies in.
QString SizeText(int _size, const TGIS_ParamsField* _field, const QString& _memo)
{
    if (!_memo.isEmpty())
        return _memo;
    if (_field && _field->IsBound()) {
        // Signed so that every factor reads back: "px" and "mm" read as minus the
        // number, "twips" as the number.
        const double f = _field->Factor();
        QString factor;
        if (_field->Scalable())
            factor = ConstructParamFloat(-f) + QStringLiteral(" mm");
        else if (f < 0)
            factor = ConstructParamFloat(-f) + QStringLiteral(" px");
        else
            factor = ConstructParamFloat(f) + QStringLiteral(" twips");
        return QStringLiteral("FIELD:") + _field->Field() + QLatin1Char(':') + factor;
    }
    if (_size == GIS_RENDER_SIZE)
        return kRenderer;
    const qint64 v = _size;
    // Twips: a multiple of 20 below 2000 is written in points, so 240 gives "SIZE:12 pt", while
    // 2000 stays "SIZE:2000 twips".
    if (v >= 0 && v <= 1000000000) {
        if (v % 20 == 0 && v / 20 < 100)
            return QStringLiteral("SIZE:%1 pt").arg(v / 20);
        return QStringLiteral("SIZE:%1 twips").arg(v);
    }
    // Down to -1000000000 the value is minus a pixel count.
    if (v < 0 && v >= -1000000000)
        return QStringLiteral("SIZE:%1 px").arg(-v);
    // For example, -2000000500 gives 500 / 100 = 5, written "SIZE:5 mu".
    if (v < kMapUnitBase)
        return QStringLiteral("SIZE:") + ConstructParamFloat(double((-v) % 2000000000) / 100.0) +
               QStringLiteral(" mu");
    return PhysicalText(v);
}

/// Reads a size text into _size (and _field where the property can be bound).
void SetSizeText(TGIS_ParamsAbstract& _owner, const QString& _text, int& _size,
                 TGIS_ParamsField* _field, QString& _memo, const char* _title)
{
    // Here an empty text is skipped as well as "nil"; colours and angles log an empty text as bad.
    if (Ignored(_text) || _text.isEmpty())
        return;
    QString p1, p2, p3;
    // In the branches below, p1 names the kind, p2 holds the size or the field name, and p3 holds
    // the factor of a binding.
    SplitColonText(_text, p1, p2, p3);
    // Whatever follows a RENDERER prefix is disregarded.
    if (Is(p1, kRenderer)) {
        _size = GIS_RENDER_SIZE;
    } else if (Is(p1, kSize)) {
        bool clamped = false;
        // An empty second part is treated as unreadable without calling SizeValue.
        const auto value = p2.isEmpty() ? std::nullopt : SizeValue(p2, &clamped);
        if (!value) {
            Bad(_title, _text);
            return;
        }
        // Either SizeValue or SizeFrom may set clamped. One warning covers both, and the clamped
        // value is still stored.
        _size = SizeFrom(value->first, value->second, &clamped);
        if (clamped)
            OutOfRange(_title, _text);
    } else if (Is(p1, kField)) {
        // A binding on a property without one, or lacking a name or factor, is dropped without a
        // log.
        if (!_field || p2.isEmpty() || p3.isEmpty())
            return;
        // Read without _clamped, so a negative physical factor is kept rather than read as no
        // size. For example, "FIELD:w:2 mm" binds "w" with factor -2 as scalable, which SizeText
        // writes back as "2 mm".
        const auto value = SizeValue(p3);
        if (!value) {
            Bad(_title, _text);
            return;
        }
        // The int size is left unchanged by a binding.
        _field->Bind(p2, value->first, value->second != 0);
        // With the memo set, the getter returns exactly this text.
        _memo = _text;
        _owner.Touch();
        return;
    } else {
        Bad(_title, _text);
        return;
    }
    // A plain size or RENDERER drops any binding.
    if (_field)
        _field->Clear();
    _memo = _text;
    _owner.Touch();
}

// ---- colours -------------------------------------------------------------------

QString ColorText(TGIS_Color _color, const TGIS_ParamsField* _field)
{
    // A bound colour is written by name only; the colour value is not in the text.
    if (_field && _field->IsBound())
        return QStringLiteral("FIELD:") + _field->Field();
    if (_color == TGIS_Color::RenderColor)
        return kRenderer;
    return QStringLiteral("ARGB:") + core::IntToHex(_color.ARGB, 8).toUpper();
}

void SetColorText(TGIS_ParamsAbstract& _owner, const QString& _text, TGIS_Color& _color,
                  TGIS_ParamsField* _field, const char* _title)
{
    // Only "nil" is skipped here; an empty text has an empty prefix and is logged as bad.
    if (Ignored(_text))
        return;
    QString prefix, operand;
    SplitPrefix(_text, prefix, operand);
    if (Is(prefix, kArgb)) {
        // Between one and eight hex digits are allowed; a longer operand is refused before
        // parsing.
        bool ok = !operand.isEmpty() && operand.size() <= 8;
        const quint32 value = ok ? operand.toUInt(&ok, 16) : 0;
        // Signs are refused outright, so only bare hex digits pass.
        if (!ok || operand.startsWith(QLatin1Char('+')) || operand.startsWith(QLatin1Char('-'))) {
            Bad(_title, _text);
            return;
        }
        // Up to six digits get a high byte of FF: "ARGB:FF0000" stores 0xFFFF0000 and "ARGB:80"
        // stores 0xFF000080. Seven or eight digits are taken whole, so "ARGB:8000FF00" keeps 0x80
        // in the high byte.
        _color = TGIS_Color(operand.size() < 7 ? (value | 0xFF000000u) : value);
    } else if (Is(prefix, kRenderer)) {
        _color = TGIS_Color::RenderColor;
    } else if (Is(prefix, kField) && _field && !operand.isEmpty()) {
        _field->SetField(operand);
        _owner.Touch();
        return;
    } else {
        Bad(_title, _text);
        return;
    }
    // A colour or RENDERER drops any binding.
    if (_field)
        _field->Clear();
    _owner.Touch();
}

// ---- angles --------------------------------------------------------------------

QString AngleText(double _angle, const TGIS_ParamsField* _field, const QString& _memo)
{
    if (!_memo.isEmpty())
        return _memo;
    // The factor is written in radians, the unit AngleValue handed to Bind.
    if (_field && _field->IsBound())
        // With its unit, so that the reader takes the factor back unchanged.
        return QStringLiteral("FIELD:") + _field->Field() + QLatin1Char(':') +
               ConstructParamFloat(_field->Factor()) + QStringLiteral(" rad");
    // Whole degrees where that loses nothing; any other angle in radians, so
    // that an angle read from a typed file keeps its value in a text file.
    const double degrees = _angle / kDegToRad;
    const double whole = core::RoundHalfEven(degrees);
    // The tolerance grows with the angle's size. For example, pi/2 radians gives 90 degrees within
    // 1e-9 and is written "ANGLE:90 deg", while 0.5 radians is written "ANGLE:0.5 rad".
    if (std::fabs(degrees - whole) <= 1e-9 * std::max(1.0, std::fabs(degrees)))
        return QStringLiteral("ANGLE:") + ConstructParamFloat(whole) + QStringLiteral(" deg");
    return QStringLiteral("ANGLE:") + ConstructParamFloat(_angle) + QStringLiteral(" rad");
}

/// The radians of an angle value: "<n> deg", "<n> rad", anything else 0;
/// nullopt when the number cannot be read.
std::optional<double> AngleValue(const QString& _value)
{
    // "deg" is looked for first and needs at least one character before it. A bare "deg", or a
    // text with neither unit, reads as 0 rather than as unreadable.
    const qsizetype deg = _value.indexOf(QLatin1String("deg"), 0, Qt::CaseInsensitive);
    if (deg >= 1) {
        // For example, "45 deg" gives 45 x kDegToRad, about 0.785398 radians.
        const auto n = Number(core::Trim(_value.left(deg)));
        return n ? std::optional<double>(*n * kDegToRad) : std::nullopt;
    }
    const qsizetype rad = _value.indexOf(QLatin1String("rad"), 0, Qt::CaseInsensitive);
    // The number must be all of the trimmed text before the unit, so "1.5rad" reads as 1.5.
    if (rad >= 1)
        return Number(core::Trim(_value.left(rad)));
    return 0.0;
}

void SetAngleText(TGIS_ParamsAbstract& _owner, const QString& _text, double& _angle,
                  TGIS_ParamsField* _field, QString& _memo, const char* _title)
{
    if (Ignored(_text))
        return;
    QString p1, p2, p3;
    SplitColonText(_text, p1, p2, p3);
    if (Is(p1, kAngle)) {
        const auto value = AngleValue(p2);
        // An unreadable ANGLE number returns without a log and without a change.
        if (!value)
            return;
        _angle = *value;
        if (_field)
            _field->Clear();
    } else if (Is(p1, kField)) {
        // A binding on a property that takes none is dropped without a log.
        if (!_field)
            return;
        const auto value = AngleValue(p3);
        if (p2.isEmpty() || !value) {
            Bad(_title, _text);
            return;
        }
        // Angle bindings are never marked scalable.
        _field->Bind(p2, *value, false);
    } else {
        Bad(_title, _text);
        return;
    }
    // The memo keeps the text as written, so "ANGLE:45 deg" comes back in degrees rather than
    // rebuilt by AngleText.
    _memo = _text;
    _owner.Touch();
}

// ---- offsets -------------------------------------------------------------------

QString OffsetText(double _offset, const TGIS_ParamsField& _field, const QString& _memo)
{
    if (!_memo.isEmpty())
        return _memo;
    if (_field.IsBound())
        return QStringLiteral("FIELD:") + _field.Field() + QLatin1Char(':') +
               ConstructParamFloat(_field.Factor()) + QLatin1Char('m');
    // The offset is held in metres, so the text carries the unit "m" that Metres reads back.
    return QStringLiteral("SIZE:") + ConstructParamFloat(_offset) + QLatin1Char('m');
}

// Reads a number and unit into metres. A unit outside the table, or none at all, is unreadable, so
// "SIZE:5" is bad while "SIZE:5m" gives 5.
std::optional<double> Metres(const QString& _value)
{
    struct Unit
    {
        const char* Name;
        double Metres;
    };
    static constexpr std::array<Unit, 9> kUnits = {{
        {"in", 0.0254},
        {"ft", 0.3048},
        {"yd", 0.9144},
        {"mi", 1609.344},
        {"mm", 0.001},
        {"cm", 0.01},
        {"m", 1},
        {"km", 1000},
        {"nm", 1852},
    }};
    QString number, unit;
    gis::SplitNumberAndUnit(_value, number, unit);
    const auto n = Number(number);
    if (!n)
        return std::nullopt;
    for (const Unit& u : kUnits)
        if (core::SameText(unit, QLatin1String(u.Name)))
            return *n * u.Metres;
    return std::nullopt;
}

/// Offsets stay finite: a far one reads as the largest offset of its sign.
double LimitedOffset(double _metres, const char* _title, const QString& _text)
{
    // For example, "2e305km" overflows to infinity, so it becomes 1.7e308 and is logged as out of
    // range.
    if (std::fabs(_metres) <= kLargestOffset)
        return _metres;
    OutOfRange(_title, _text);
    return _metres < 0 ? -kLargestOffset : kLargestOffset;
}

void SetOffsetText(TGIS_ParamsAbstract& _owner, const QString& _text, double& _offset,
                   TGIS_ParamsField& _field, QString& _memo, const char* _title)
{
    if (Ignored(_text) || _text.isEmpty())
        return;
    QString p1, p2, p3;
    SplitColonText(_text, p1, p2, p3);
    if (Is(p1, kSize)) {
        const auto value = Metres(p2);
        if (!value) {
            Bad(_title, _text);
            return;
        }
        _offset = LimitedOffset(*value, _title, _text);
        _field.Clear();
    } else if (Is(p1, kField)) {
        // A binding lacking a name or factor is dropped without a log.
        if (p2.isEmpty() || p3.isEmpty())
            return;
        const auto value = Metres(p3);
        if (!value) {
            Bad(_title, _text);
            return;
        }
        // The factor is limited the same way and bound in metres, never as scalable.
        _field.Bind(p2, LimitedOffset(*value, _title, _text), false);
    } else {
        Bad(_title, _text);
        return;
    }
    _memo = _text;
    _owner.Touch();
}

// ---- pen and marker styles, patterns, positions ----------------------------------

QString SymbolText(const TGIS_SymbolAbstract* _symbol)
{
    // Needs a symbol; every caller checks for null first.
    return QStringLiteral("SYMBOL:") + _symbol->Name();
}

QString PenText(TGIS_PenStyle _style, const TGIS_SymbolAbstract* _symbol,
                const TGIS_ParamsField& _field, const QString& _memo)
{
    if (!_memo.isEmpty())
        return _memo;
    // A symbol takes precedence over a binding and a stock style. A name starting with "&" is
    // written under CODE, for example "CODE:&x", which SetPenText reads back without adding a
    // second "&".
    if (_symbol) {
        if (_symbol->Name().startsWith(QLatin1Char('&')))
            return QStringLiteral("CODE:") + _symbol->Name();
        return SymbolText(_symbol);
    }
    if (_field.IsBound())
        return QStringLiteral("FIELD:") + _field.Field();
    return QStringLiteral("STOCK:") + ConstructParamPen(_style);
}

/// _symbol is null where the property takes no symbols.
void SetPenText(TGIS_ParamsAbstract& _owner, const QString& _text, TGIS_PenStyle& _style,
                TGIS_SymbolAbstract** _symbol, TGIS_ParamsField& _field, QString& _memo,
                const char* _title)
{
    if (Ignored(_text))
        return;
    QString prefix, operand;
    SplitPrefix(_text, prefix, operand);
    // SYMBOL and CODE are only taken where _symbol is given; elsewhere they fall to the bad-text
    // branch. CODE adds the "&" when it is missing, so "CODE:x" and "CODE:&x" name the same
    // symbol.
    if (_symbol && (Is(prefix, kSymbol) || Is(prefix, kCode))) {
        QString name = operand;
        if (Is(prefix, kCode) && !name.startsWith(QLatin1Char('&')))
            name.prepend(QLatin1Char('&'));
        // A null result from ParamSymbol counts as unreadable, and the current symbol stays.
        TGIS_SymbolAbstract* symbol = name.isEmpty() ? nullptr : ParamSymbol(name, nullptr);
        if (!symbol) {
            Bad(_title, _text);
            return;
        }
        *_symbol = symbol;
        _field.Clear();
    } else if (Is(prefix, kStock)) {
        if (_symbol)
            *_symbol = nullptr;
        // A stock style drops both the symbol and the binding.
        _style = ParamPen(operand, TGIS_PenStyle::Solid);
        _field.Clear();
    } else if (Is(prefix, kField) && !operand.isEmpty()) {
        // A binding leaves the style and symbol as they are; from now on the getter returns the
        // memo.
        _field.SetField(operand);
    } else {
        Bad(_title, _text);
        return;
    }
    _memo = _text;
    _owner.Touch();
}

QString MarkerText(TGIS_MarkerStyle _style, const TGIS_SymbolAbstract* _symbol)
{
    // Markers keep no memo or binding, so their text is rebuilt from the symbol or stock style on
    // each call.
    if (_symbol)
        return SymbolText(_symbol);
    return QStringLiteral("STOCK:") + ConstructParamMarker(_style);
}

void SetMarkerText(TGIS_ParamsAbstract& _owner, const QString& _text, TGIS_MarkerStyle& _style,
                   TGIS_SymbolAbstract*& _symbol, const char* _title)
{
    if (Ignored(_text))
        return;
    QString prefix, operand;
    SplitPrefix(_text, prefix, operand);
    // Only SYMBOL and STOCK are read; any other prefix, FIELD included, is bad.
    if (Is(prefix, kSymbol)) {
        TGIS_SymbolAbstract* symbol = operand.isEmpty() ? nullptr : ParamSymbol(operand, nullptr);
        if (!symbol) {
            Bad(_title, _text);
            return;
        }
        _symbol = symbol;
    } else if (Is(prefix, kStock)) {
        _symbol = nullptr;
        // A stock marker drops the symbol.
        _style = ParamMarker(operand, TGIS_MarkerStyle::Cross);
    } else {
        Bad(_title, _text);
        return;
    }
    _owner.Touch();
}

QString PatternText(TGIS_BrushStyle _pattern, const TGIS_SymbolAbstract* _symbol,
                    const TGIS_Bitmap* _bitmap)
{
    // Precedence is a symbol first, then an image loaded from a file, then the stock pattern.
    if (_symbol)
        return SymbolText(_symbol);
    // An image that came from no file has no text; it cannot be stored.
    if (_bitmap && !_bitmap->Path().isEmpty())
        return QStringLiteral("TEXTURE:") + _bitmap->Path();
    return QStringLiteral("STOCK:") + ConstructParamPattern(_pattern);
}

/// _symbol is null where the pattern takes no symbol.
void SetPatternText(TGIS_ParamsAbstract& _owner, const QString& _text, TGIS_BrushStyle& _pattern,
                    TGIS_SymbolAbstract** _symbol, std::unique_ptr<TGIS_Bitmap>& _bitmap,
                    const char* _title)
{
    if (Ignored(_text))
        return;
    QString prefix, operand;
    SplitPrefix(_text, prefix, operand);
    // Each branch leaves one source in force: a symbol drops the image, a texture drops the
    // symbol, and a stock pattern drops both.
    if (_symbol && Is(prefix, kSymbol)) {
        TGIS_SymbolAbstract* symbol = operand.isEmpty() ? nullptr : ParamSymbol(operand, nullptr);
        if (!symbol) {
            Bad(_title, _text);
            return;
        }
        *_symbol = symbol;
        _bitmap.reset();
    } else if (Is(prefix, kTexture)) {
        // A failed load leaves the symbol, the image and the pattern unchanged.
        std::unique_ptr<TGIS_Bitmap> bitmap =
            operand.isEmpty() ? nullptr : ParamBitmap(operand, nullptr);
        if (!bitmap) {
            Bad(_title, _text);
            return;
        }
        if (_symbol)
            *_symbol = nullptr;
        _bitmap = std::move(bitmap);
    } else if (Is(prefix, kStock)) {
        if (_symbol)
            *_symbol = nullptr;
        _bitmap.reset();
        _pattern = ParamPattern(operand, TGIS_BrushStyle::Solid);
    } else {
        Bad(_title, _text);
        return;
    }
    _owner.Touch();
}

QString PositionText(TGIS_LabelPositions _position, const TGIS_ParamsField& _field)
{
    if (_field.IsBound())
        return QStringLiteral("FIELD:") + _field.Field();
    return QStringLiteral("STOCK:") + ConstructParamPosition(_position);
}

void SetPositionText(TGIS_ParamsAbstract& _owner, const QString& _text,
                     TGIS_LabelPositions& _position, TGIS_ParamsField& _field, const char* _title)
{
    if (Ignored(_text))
        return;
    QString prefix, operand;
    SplitPrefix(_text, prefix, operand);
    // A FIELD text without a name is bad rather than ignored.
    if (Is(prefix, kField) && !operand.isEmpty()) {
        _field.SetField(operand);
    } else if (Is(prefix, kStock)) {
        _position = ParamPosition(operand, _position);
        // A stock position drops any binding.
        _field.Clear();
    } else {
        Bad(_title, _text);
        return;
    }
    _owner.Touch();
}

} // namespace

// ---------------------------------------------------------------------------
// Shared by every feature group

QString TGIS_ParamsFeature::ColorAsText() const
{
    return ColorText(FColor, &FColorEx);
}
void TGIS_ParamsFeature::SetColorAsText(const QString& _value)
{
    SetColorText(*this, _value, FColor, &FColorEx, "Color");
}
QString TGIS_ParamsFeature::PatternAsText() const
{
    // Feature patterns take no symbol, so a SYMBOL text is logged as bad.
    return PatternText(FPattern, nullptr, FBitmap.get());
}
void TGIS_ParamsFeature::SetPatternAsText(const QString& _value)
{
    SetPatternText(*this, _value, FPattern, nullptr, FBitmap, "Pattern");
}
QString TGIS_ParamsFeature::OutlineStyleAsText() const
{
    // With no symbol, this text is a stock style, a binding or the memo.
    return PenText(FOutlineStyle, nullptr, FOutlineStyleEx, FOutlineStyleText);
}
void TGIS_ParamsFeature::SetOutlineStyleAsText(const QString& _value)
{
    SetPenText(*this, _value, FOutlineStyle, nullptr, FOutlineStyleEx, FOutlineStyleText,
               "OutlineStyle");
}
QString TGIS_ParamsFeature::OutlineWidthAsText() const
{
    return SizeText(FOutlineWidth, &FOutlineWidthEx, FOutlineWidthText);
}
void TGIS_ParamsFeature::SetOutlineWidthAsText(const QString& _value)
{
    SetSizeText(*this, _value, FOutlineWidth, &FOutlineWidthEx, FOutlineWidthText, "OutlineWidth");
}
QString TGIS_ParamsFeature::OutlineColorAsText() const
{
    return ColorText(FOutlineColor, &FOutlineColorEx);
}
void TGIS_ParamsFeature::SetOutlineColorAsText(const QString& _value)
{
    SetColorText(*this, _value, FOutlineColor, &FOutlineColorEx, "OutlineColor");
}
QString TGIS_ParamsFeature::OutlinePatternAsText() const
{
    return PatternText(FOutlinePattern, nullptr, FOutlineBitmap.get());
}
void TGIS_ParamsFeature::SetOutlinePatternAsText(const QString& _value)
{
    SetPatternText(*this, _value, FOutlinePattern, nullptr, FOutlineBitmap, "OutlinePattern");
}
QString TGIS_ParamsFeature::SmartSizeAsText() const
{
    return SizeText(FSmartSize, &FSmartSizeEx, FSmartSizeText);
}
void TGIS_ParamsFeature::SetSmartSizeAsText(const QString& _value)
{
    SetSizeText(*this, _value, FSmartSize, &FSmartSizeEx, FSmartSizeText, "SmartSize");
}

// ---------------------------------------------------------------------------
// Markers, lines, areas

QString TGIS_ParamsMarker::StyleAsText() const
{
    return MarkerText(FStyle, FSymbol);
}
void TGIS_ParamsMarker::SetStyleAsText(const QString& _value)
{
    SetMarkerText(*this, _value, FStyle, FSymbol, "Marker.Style");
}
QString TGIS_ParamsMarker::SizeAsText() const
{
    return SizeText(FSize, &FSizeEx, FSizeText);
}
void TGIS_ParamsMarker::SetSizeAsText(const QString& _value)
{
    SetSizeText(*this, _value, FSize, &FSizeEx, FSizeText, "Marker.Size");
}
QString TGIS_ParamsMarker::SymbolRotateAsText() const
{
    return AngleText(FSymbolRotate, &FSymbolRotateEx, FSymbolRotateText);
}
void TGIS_ParamsMarker::SetSymbolRotateAsText(const QString& _value)
{
    SetAngleText(*this, _value, FSymbolRotate, &FSymbolRotateEx, FSymbolRotateText,
                 "Marker.SymbolRotate");
}

QString TGIS_ParamsLine::StyleAsText() const
{
    return PenText(FStyle, FSymbol, FStyleEx, FStyleText);
}
void TGIS_ParamsLine::SetStyleAsText(const QString& _value)
{
    SetPenText(*this, _value, FStyle, &FSymbol, FStyleEx, FStyleText, "Line.Style");
}
QString TGIS_ParamsLine::WidthAsText() const
{
    return SizeText(FWidth, &FWidthEx, FWidthText);
}
void TGIS_ParamsLine::SetWidthAsText(const QString& _value)
{
    SetSizeText(*this, _value, FWidth, &FWidthEx, FWidthText, "Line.Width");
}
QString TGIS_ParamsLine::SymbolGapAsText() const
{
    // Symbol gaps take no binding: a FIELD text is dropped without a log.
    return SizeText(FSymbolGap, nullptr, FSymbolGapText);
}
void TGIS_ParamsLine::SetSymbolGapAsText(const QString& _value)
{
    SetSizeText(*this, _value, FSymbolGap, nullptr, FSymbolGapText, "Line.SymbolGap");
}
QString TGIS_ParamsLine::SymbolRotateAsText() const
{
    return AngleText(FSymbolRotate, &FSymbolRotateEx, FSymbolRotateText);
}
void TGIS_ParamsLine::SetSymbolRotateAsText(const QString& _value)
{
    SetAngleText(*this, _value, FSymbolRotate, &FSymbolRotateEx, FSymbolRotateText,
                 "Line.SymbolRotate");
}

QString TGIS_ParamsArea::PatternAsText() const
{
    return PatternText(FPattern, FSymbol, FBitmap.get());
}
void TGIS_ParamsArea::SetPatternAsText(const QString& _value)
{
    SetPatternText(*this, _value, FPattern, &FSymbol, FBitmap, "Area.Pattern");
}
QString TGIS_ParamsArea::OutlineStyleAsText() const
{
    return PenText(FOutlineStyle, FOutlineSymbol, FOutlineStyleEx, FOutlineStyleText);
}
void TGIS_ParamsArea::SetOutlineStyleAsText(const QString& _value)
{
    SetPenText(*this, _value, FOutlineStyle, &FOutlineSymbol, FOutlineStyleEx, FOutlineStyleText,
               "Area.OutlineStyle");
}
QString TGIS_ParamsArea::OutlinePatternAsText() const
{
    // Area outline patterns take a texture or a stock pattern, but no symbol.
    return PatternText(FOutlinePattern, nullptr, FOutlineBitmap.get());
}
void TGIS_ParamsArea::SetOutlinePatternAsText(const QString& _value)
{
    SetPatternText(*this, _value, FOutlinePattern, nullptr, FOutlineBitmap, "Area.OutlinePattern");
}
QString TGIS_ParamsArea::SymbolSizeAsText() const
{
    return SizeText(FSymbolSize, nullptr, FSymbolSizeText);
}
void TGIS_ParamsArea::SetSymbolSizeAsText(const QString& _value)
{
    SetSizeText(*this, _value, FSymbolSize, nullptr, FSymbolSizeText, "Area.SymbolSize");
}
QString TGIS_ParamsArea::SymbolGapAsText() const
{
    return SizeText(FSymbolGap, nullptr, FSymbolGapText);
}
void TGIS_ParamsArea::SetSymbolGapAsText(const QString& _value)
{
    SetSizeText(*this, _value, FSymbolGap, nullptr, FSymbolGapText, "Area.SymbolGap");
}
QString TGIS_ParamsArea::SymbolRotateAsText() const
{
    return AngleText(FSymbolRotate, &FSymbolRotateEx, FSymbolRotateText);
}
void TGIS_ParamsArea::SetSymbolRotateAsText(const QString& _value)
{
    SetAngleText(*this, _value, FSymbolRotate, &FSymbolRotateEx, FSymbolRotateText,
                 "Area.SymbolRotate");
}
QString TGIS_ParamsArea::OutlineSymbolGapAsText() const
{
    return SizeText(FOutlineSymbolGap, nullptr, FOutlineSymbolGapText);
}
void TGIS_ParamsArea::SetOutlineSymbolGapAsText(const QString& _value)
{
    SetSizeText(*this, _value, FOutlineSymbolGap, nullptr, FOutlineSymbolGapText,
                "Area.OutlineGap");
}
QString TGIS_ParamsArea::OutlineSymbolRotateAsText() const
{
    // Outline symbol rotation takes no binding, so a FIELD text is dropped without a log.
    return AngleText(FOutlineSymbolRotate, nullptr, FOutlineSymbolRotateText);
}
void TGIS_ParamsArea::SetOutlineSymbolRotateAsText(const QString& _value)
{
    SetAngleText(*this, _value, FOutlineSymbolRotate, nullptr, FOutlineSymbolRotateText,
                 "Area.OutlineRotate");
}

// ---------------------------------------------------------------------------
// Labels and charts

QString TGIS_ParamsLabel::FontSizeAsText() const
{
    return SizeText(FFont.Size, &FFontSizeEx, FFontSizeText);
}
void TGIS_ParamsLabel::SetFontSizeAsText(const QString& _value)
{
    SetSizeText(*this, _value, FFont.Size, &FFontSizeEx, FFontSizeText, "Label.FontSize");
}
QString TGIS_ParamsLabel::FontColorAsText() const
{
    return ColorText(FFont.Color, &FFontColorEx);
}
void TGIS_ParamsLabel::SetFontColorAsText(const QString& _value)
{
    SetColorText(*this, _value, FFont.Color, &FFontColorEx, "Label.Font.Color");
}
QString TGIS_ParamsLabel::WidthAsText() const
{
    return SizeText(FWidth, nullptr, FWidthText);
}
void TGIS_ParamsLabel::SetWidthAsText(const QString& _value)
{
    SetSizeText(*this, _value, FWidth, nullptr, FWidthText, "Label.Width");
}
QString TGIS_ParamsLabel::HeightAsText() const
{
    return SizeText(FHeight, nullptr, FHeightText);
}
void TGIS_ParamsLabel::SetHeightAsText(const QString& _value)
{
    SetSizeText(*this, _value, FHeight, nullptr, FHeightText, "Label.Height");
}
QString TGIS_ParamsLabel::PositionAsText() const
{
    return PositionText(FPosition, FPositionEx);
}
void TGIS_ParamsLabel::SetPositionAsText(const QString& _value)
{
    SetPositionText(*this, _value, FPosition, FPositionEx, "Label.Position");
}
QString TGIS_ParamsLabel::RotateAsText() const
{
    return AngleText(FRotate, &FRotateEx, FRotateText);
}
void TGIS_ParamsLabel::SetRotateAsText(const QString& _value)
{
    SetAngleText(*this, _value, FRotate, &FRotateEx, FRotateText, "Label.Rotate");
}

QString TGIS_ParamsChart::SizeAsText() const
{
    return SizeText(FSize, nullptr, FSizeText);
}
void TGIS_ParamsChart::SetSizeAsText(const QString& _value)
{
    SetSizeText(*this, _value, FSize, nullptr, FSizeText, "Chart.Size");
}

// ---------------------------------------------------------------------------
// Value-driven rendering

QString TGIS_ParamsRender::SizeDefaultAsText() const
{
    return SizeText(FSizeDefault, nullptr, FSizeDefaultText);
}
void TGIS_ParamsRender::SetSizeDefaultAsText(const QString& _value)
{
    SetSizeText(*this, _value, FSizeDefault, nullptr, FSizeDefaultText, "Render.SizeDefault");
}
QString TGIS_ParamsRender::ColorDefaultAsText() const
{
    // Render colours take no binding, so a FIELD text is logged as bad.
    return ColorText(FColorDefault, nullptr);
}
void TGIS_ParamsRender::SetColorDefaultAsText(const QString& _value)
{
    SetColorText(*this, _value, FColorDefault, nullptr, "ColorDefault");
}
QString TGIS_ParamsRender::StartSizeAsText() const
{
    return SizeText(FStartSize, nullptr, FStartSizeText);
}
void TGIS_ParamsRender::SetStartSizeAsText(const QString& _value)
{
    SetSizeText(*this, _value, FStartSize, nullptr, FStartSizeText, "Render.StartSize");
}
QString TGIS_ParamsRender::EndSizeAsText() const
{
    return SizeText(FEndSize, nullptr, FEndSizeText);
}
void TGIS_ParamsRender::SetEndSizeAsText(const QString& _value)
{
    SetSizeText(*this, _value, FEndSize, nullptr, FEndSizeText, "Render.EndSize");
}
QString TGIS_ParamsRender::StartColorAsText() const
{
    return ColorText(FStartColor, nullptr);
}
void TGIS_ParamsRender::SetStartColorAsText(const QString& _value)
{
    SetColorText(*this, _value, FStartColor, nullptr, "Render.StartColor");
}
QString TGIS_ParamsRender::EndColorAsText() const
{
    return ColorText(FEndColor, nullptr);
}
void TGIS_ParamsRender::SetEndColorAsText(const QString& _value)
{
    SetColorText(*this, _value, FEndColor, nullptr, "Render.EndColor");
}
QString TGIS_ParamsRender::StartSizeExAsText() const
{
    return SizeText(FStartSizeEx, nullptr, FStartSizeExText);
}
void TGIS_ParamsRender::SetStartSizeExAsText(const QString& _value)
{
    SetSizeText(*this, _value, FStartSizeEx, nullptr, FStartSizeExText, "Render.StartSizeEx");
}
QString TGIS_ParamsRender::EndSizeExAsText() const
{
    return SizeText(FEndSizeEx, nullptr, FEndSizeExText);
}
void TGIS_ParamsRender::SetEndSizeExAsText(const QString& _value)
{
    SetSizeText(*this, _value, FEndSizeEx, nullptr, FEndSizeExText, "Render.EndSizeEx");
}
QString TGIS_ParamsRender::StartColorExAsText() const
{
    return ColorText(FStartColorEx, nullptr);
}
void TGIS_ParamsRender::SetStartColorExAsText(const QString& _value)
{
    SetColorText(*this, _value, FStartColorEx, nullptr, "Render.StartColorEx");
}
QString TGIS_ParamsRender::EndColorExAsText() const
{
    return ColorText(FEndColorEx, nullptr);
}
void TGIS_ParamsRender::SetEndColorExAsText(const QString& _value)
{
    SetColorText(*this, _value, FEndColorEx, nullptr, "Render.EndColorEx");
}

// ---------------------------------------------------------------------------
// Section offsets

QString TGIS_ParamsSection::FalseZAsText() const
{
    return OffsetText(FFalseZ, FFalseZEx, FFalseZText);
}
void TGIS_ParamsSection::SetFalseZAsText(const QString& _value)
{
    SetOffsetText(*this, _value, FFalseZ, FFalseZEx, FFalseZText, "FalseZ");
}
QString TGIS_ParamsSectionVector::FalseMAsText() const
{
    // The getter reads through FalseM() and FalseMEx(), while the setter writes FFalseM and
    // FFalseMEx directly.
    return OffsetText(FalseM(), FalseMEx(), FFalseMText);
}
void TGIS_ParamsSectionVector::SetFalseMAsText(const QString& _value)
{
    SetOffsetText(*this, _value, FFalseM, FFalseMEx, FFalseMText, "FalseM");
}
