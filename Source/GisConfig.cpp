/*
 * Converts configuration values between their typed form and the text stored in configuration
 * files, and gives TGIS_Config typed Read/Write pairs on top of raw text access. Each typed read
 * fetches a raw text with ReadRawValue, resolves it against the configuration's folder where it is
 * a path, and decodes it with a Param* function. Each write encodes both the value and its default
 * with the matching ConstructParam* function and hands the two texts to WriteRawValue. The text
 * "nil" means "use the caller's default" throughout, enumerations go through small keyword tables
 * matched without ASCII case, and sets and colours use colon-separated parts. A factory at the end
 * picks the INI, XML or project configuration class from the file extension.
 */
#include "GisConfig.h"

#include "GisConfigIni.h"
#include "GisConfigXml.h"
#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "core/Tokenizer.h"

#include <array>
#include <utility>

namespace {

// Marker checked by every Param* reader, ReadString and AbsoluteFromConfig before any parsing:
// readers return the caller's default (a copy of it, for bitmaps) and AbsoluteFromConfig returns
// it unchanged.
const QString sNil = QStringLiteral("nil");

// One row of a keyword table, pairing a file text with the typed value it stands for; the same
// table serves reading and writing, so a row's text is both what gets written and what is accepted
// back.
template <typename T>
struct Keyword
{
    const char* Text;
    T Value;
};

/// First keyword of the table matching the text (ASCII case ignored), else fallback.
template <typename T, std::size_t N>
T FromKeyword(const QString& _text, const std::array<Keyword<T>, N>& _table, T _fallback)
{
    // Scans in table order and returns on the first hit, so an earlier row shadows any later row
    // with the same text; unknown text yields the fallback rather than an error.
    for (const auto& k : _table)
        if (core::SameText(_text, QLatin1String(k.Text)))
            return k.Value;
    return _fallback;
}

/// Keyword of a member; members outside the table are reported, not asserted:
/// the value may come from a cast of a stored number.
template <typename T, std::size_t N>
QString ToKeyword(T _value, const std::array<Keyword<T>, N>& _table)
{
    // Reverse lookup by value: the first row holding the value supplies its text, so a value
    // listed twice is always written with its first spelling.
    for (const auto& k : _table)
        if (k.Value == _value)
            return QLatin1String(k.Text);
    // Reached only when the value has no row; writers such as ConstructParamGround use ToKeywordOr
    // instead, which returns a fixed text here.
    core::AssertionFailed(core::MsgUnsupportedCase, __FILE__, __LINE__);
}

template <typename T, std::size_t N>
QString ToKeywordOr(T _value, const std::array<Keyword<T>, N>& _table, const char* _other)
{
    // Same lookup as ToKeyword, but a value without a row is written as _other; e.g.
    // ConstructParamLayerType3D writes "Off" for TGIS_3DLayerType::Off, which has no row, and
    // ParamLayerType3D reads that unmatched text back as Off through its fallback.
    for (const auto& k : _table)
        if (k.Value == _value)
            return QLatin1String(k.Text);
    return QLatin1String(_other);
}

QStringList ColonParts(const QString& _text)
{
    // Splits on ":"; every colon encoding here (font styles, positions, colour channels, size
    // texts) goes through this one helper.
    TGIS_Tokenizer tkn;
    tkn.Execute(_text, QStringLiteral(":"));
    return tkn.Result();
}

// A colour name and the exact 32-bit ARGB value it stands for, with alpha in the top byte.
struct NamedColor
{
    const char* Name;
    quint32 Argb;
};

// The order in which both directions try the names.
constexpr std::array<NamedColor, 17> kNamedColors = {{
    {"AQUA", 0xFF00FFFF},
    {"GRAY", 0xFF808080},
    {"NAVY", 0xFF000080},
    {"SILVER", 0xFFC0C0C0},
    {"BLACK", 0xFF000000},
    {"GREEN", 0xFF008000},
    {"OLIVE", 0xFF808000},
    {"TEAL", 0xFF008080},
    {"BLUE", 0xFF0000FF},
    {"LIME", 0xFF00FF00},
    {"PURPLE", 0xFF800080},
    {"WHITE", 0xFFFFFFFF},
    {"FUCHSIA", 0xFFFF00FF},
    {"MAROON", 0xFF800000},
    {"RED", 0xFFFF0000},
    {"YELLOW", 0xFFFFFF00},
    {"RENDER", TGIS_Color::RenderColor.ARGB},
}};

constexpr std::array<Keyword<TGIS_LabelAlignment>, 5> kAlignment = {{
    {"SINGLE", TGIS_LabelAlignment::Single},
    {"LEFTJUSTIFY", TGIS_LabelAlignment::LeftJustify},
    {"CENTER", TGIS_LabelAlignment::Center},
    {"RIGHTJUSTIFY", TGIS_LabelAlignment::RightJustify},
    {"FOLLOW", TGIS_LabelAlignment::Follow},
}};

constexpr std::array<Keyword<TGIS_ChartStyle>, 2> kChart = {{
    {"PIE", TGIS_ChartStyle::Pie},
    {"BAR", TGIS_ChartStyle::Bar},
}};

constexpr std::array<Keyword<TGIS_LayerDormantMode>, 3> kDormant = {{
    {"OFF", TGIS_LayerDormantMode::Off},
    {"STANDARD", TGIS_LayerDormantMode::Standard},
    {"AGRESSIVE", TGIS_LayerDormantMode::Agressive},
}};

constexpr std::array<Keyword<TGIS_MarkerStyle>, 8> kMarker = {{
    {"BOX", TGIS_MarkerStyle::Box},
    {"CIRCLE", TGIS_MarkerStyle::Circle},
    {"CROSS", TGIS_MarkerStyle::Cross},
    {"DIAGCROSS", TGIS_MarkerStyle::DiagCross},
    {"TRIANGLEUP", TGIS_MarkerStyle::TriangleUp},
    {"TRIANGLEDOWN", TGIS_MarkerStyle::TriangleDown},
    {"TRIANGLELEFT", TGIS_MarkerStyle::TriangleLeft},
    {"TRIANGLERIGHT", TGIS_MarkerStyle::TriangleRight},
}};

// Each table is separate, so "SOLID", "CROSS" and "DIAGCROSS" map to brush values here and to pen
// or marker values in their own tables; brushes spell the clear style "TRANSPARENT" while pens
// spell it "CLEAR".
constexpr std::array<Keyword<TGIS_BrushStyle>, 8> kPattern = {{
    {"SOLID", TGIS_BrushStyle::Solid},
    {"BDIAGONAL", TGIS_BrushStyle::BDiagonal},
    {"FDIAGONAL", TGIS_BrushStyle::FDiagonal},
    {"CROSS", TGIS_BrushStyle::Cross},
    {"DIAGCROSS", TGIS_BrushStyle::DiagCross},
    {"HORIZONTAL", TGIS_BrushStyle::Horizontal},
    {"VERTICAL", TGIS_BrushStyle::Vertical},
    {"TRANSPARENT", TGIS_BrushStyle::Clear},
}};

constexpr std::array<Keyword<TGIS_PenStyle>, 6> kPen = {{
    {"SOLID", TGIS_PenStyle::Solid},
    {"DASH", TGIS_PenStyle::Dash},
    {"DOT", TGIS_PenStyle::Dot},
    {"DASHDOT", TGIS_PenStyle::DashDot},
    {"DASHDOTDOT", TGIS_PenStyle::DashDotDot},
    {"CLEAR", TGIS_PenStyle::Clear},
}};

// From here on the keywords are mixed-case; matching ignores ASCII case, so "ondem" still reads as
// OnDem, while writers emit the spelling shown.
constexpr std::array<Keyword<TGIS_3DGroundType>, 3> kGround = {{
    {"OnDem", TGIS_3DGroundType::OnDem},
    {"AboveDem", TGIS_3DGroundType::AboveDem},
    {"AboveZero", TGIS_3DGroundType::AboveZero},
}};

constexpr std::array<Keyword<TGIS_3DBasementType>, 2> kBasement = {{
    {"Off", TGIS_3DBasementType::Off},
    {"Lowest", TGIS_3DBasementType::Lowest},
}};

constexpr std::array<Keyword<TGIS_3DLayerType>, 2> kLayerType3D = {{
    {"Dem", TGIS_3DLayerType::Dem},
    {"Shapes", TGIS_3DLayerType::Shapes},
}};

constexpr std::array<Keyword<TGIS_LayerPixelInterpretation>, 2> kInterpretation = {{
    {"Grid", TGIS_LayerPixelInterpretation::Grid},
    {"Pixel", TGIS_LayerPixelInterpretation::Pixel},
}};

constexpr std::array<Keyword<TGIS_MultiUser>, 2> kMultiUser = {{
    {"SingleUser", TGIS_MultiUser::SingleUser},
    {"MultiUser", TGIS_MultiUser::MultiUser},
}};

// Reading accepts Boolean spellings as well as the three names: every true spelling gives Max and
// every false one gives Off; the writer is a switch and emits only Off, Max or Range.
constexpr std::array<Keyword<TGIS_3DNormalizationType>, 9> kNormalized = {{
    {"YES", TGIS_3DNormalizationType::Max},
    {"NO", TGIS_3DNormalizationType::Off},
    {"TRUE", TGIS_3DNormalizationType::Max},
    {"FALSE", TGIS_3DNormalizationType::Off},
    {"1", TGIS_3DNormalizationType::Max},
    {"0", TGIS_3DNormalizationType::Off},
    {"Off", TGIS_3DNormalizationType::Off},
    {"Max", TGIS_3DNormalizationType::Max},
    {"Range", TGIS_3DNormalizationType::Range},
}};

constexpr std::array<Keyword<TGIS_ControlNorthArrowStyle>, 12> kNorthArrow = {{
    {"Arrow1", TGIS_ControlNorthArrowStyle::Arrow1},
    {"Arrow2", TGIS_ControlNorthArrowStyle::Arrow2},
    {"Needle1", TGIS_ControlNorthArrowStyle::Needle1},
    {"Needle2", TGIS_ControlNorthArrowStyle::Needle2},
    {"Needle3", TGIS_ControlNorthArrowStyle::Needle3},
    {"Rose1", TGIS_ControlNorthArrowStyle::Rose1},
    {"Rose2", TGIS_ControlNorthArrowStyle::Rose2},
    {"Rose3", TGIS_ControlNorthArrowStyle::Rose3},
    {"Disk1", TGIS_ControlNorthArrowStyle::Disk1},
    {"Disk2", TGIS_ControlNorthArrowStyle::Disk2},
    {"Disk3", TGIS_ControlNorthArrowStyle::Disk3},
    {"Triangle1", TGIS_ControlNorthArrowStyle::Triangle1},
}};

// Set members, written in this row order and joined by ":", e.g. Bold plus Underline gives
// "BOLD:UNDERLINE".
constexpr std::array<Keyword<TGIS_FontStyle>, 4> kFontStyle = {{
    {"BOLD", TGIS_FontStyle::Bold},
    {"ITALIC", TGIS_FontStyle::Italic},
    {"UNDERLINE", TGIS_FontStyle::Underline},
    {"STRIKEOUT", TGIS_FontStyle::StrikeOut},
}};

// "ANY" has no row: ParamPosition expands it to every row except UPLEFT and FLOW, and
// ConstructParamPosition never writes it.
constexpr std::array<Keyword<TGIS_LabelPosition>, 10> kPosition = {{
    {"UPLEFT", TGIS_LabelPosition::UpLeft},
    {"UPCENTER", TGIS_LabelPosition::UpCenter},
    {"UPRIGHT", TGIS_LabelPosition::UpRight},
    {"MIDDLELEFT", TGIS_LabelPosition::MiddleLeft},
    {"MIDDLECENTER", TGIS_LabelPosition::MiddleCenter},
    {"MIDDLERIGHT", TGIS_LabelPosition::MiddleRight},
    {"DOWNLEFT", TGIS_LabelPosition::DownLeft},
    {"DOWNCENTER", TGIS_LabelPosition::DownCenter},
    {"DOWNRIGHT", TGIS_LabelPosition::DownRight},
    {"FLOW", TGIS_LabelPosition::Flow},
}};

/// Splits a value part into its number (decimal separator given as ",") and its unit.
void SplitNumberAndUnit(const QString& _text, QString& _number, QString& _unit)
{
    // Walks the text once: leading blanks, an optional sign, ASCII digits with at most one
    // separator, blanks, then one word as the unit; anything after that word is ignored. Example:
    // " -12.5 mm x" gives number "-12,5" and unit "mm".
    qsizetype i = 0;
    const qsizetype n = _text.size();
    // Every code unit at or below 32, control characters included, counts as blank.
    auto blank = [&](qsizetype at) { return _text[at].unicode() <= 32; };
    while (i < n && blank(i))
        ++i;
    QString number;
    if (i < n && (_text[i] == QLatin1Char('+') || _text[i] == QLatin1Char('-')))
        number += _text[i++];
    bool separator = false;
    while (i < n) {
        const QChar c = _text[i];
        // Digits outside ASCII are refused even where QChar counts them as digits, so they end the
        // number.
        if (c.isDigit() && c.unicode() < 128) {
            number += c;
        } else if (!separator && (c == QLatin1Char('.') || c == QLatin1Char(','))) {
            separator = true;
            // Both separators become ",", so callers always get a comma as decimal separator.
            number += QLatin1Char(',');
        } else {
            break;
        }
        ++i;
    }
    while (i < n && blank(i))
        ++i;
    const qsizetype start = i;
    while (i < n && !blank(i))
        ++i;
    _number = number;
    // With no word after the number the unit comes back empty; text with no leading digits gives
    // an empty number, e.g. "px" gives number "" and unit "px".
    _unit = _text.mid(start, i - start);
}

} // namespace

// ---- codec -----------------------------------------------------------------

QString ConstructParamString(const QString& _text)
{
    // A leading "@" marks a verbatim text: doubling it keeps such a value intact
    // (readers take the rest, "@..."). Texts with line breaks cannot be verbatim.
    if (_text.startsWith(QLatin1Char('@')) && !_text.contains(QLatin1Char('\r')) &&
        !_text.contains(QLatin1Char('\n')))
        return QLatin1Char('@') + _text;
    // Escaping path: line breaks become the two characters backslash-n and each backslash is
    // doubled, so the reader can tell an escaped break from a literal backslash followed by "n".
    QString result;
    result.reserve(_text.size());
    for (qsizetype i = 0; i < _text.size(); ++i) {
        const QChar c = _text[i];
        if (c == QLatin1Char('\r')) {
            result += QLatin1String("\\n");
            // A CR LF pair is one break.
            if (i + 1 < _text.size() && _text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            // A bare LF is a line break too: dropping it would join the lines.
            result += QLatin1String("\\n");
        } else if (c == QLatin1Char('\\')) {
            // Without doubling, a stored path like "C:\new" would read back with a CR LF in place
            // of "\n"; doubled, ParamString turns "\\" back into a single backslash and keeps the
            // "n".
            result += QLatin1String("\\\\");
        } else {
            result += c;
        }
    }
    return result;
}

QString ParamString(const QString& _text, const QString& _default)
{
    // Empty text and "nil" both give _default.
    if (_text.isEmpty() || _text == sNil)
        return _default;
    // A lone "@" is not verbatim and goes through the loop below, where it is kept as is; "@@x",
    // as written for "@x", reads back as "@x".
    if (_text.size() > 1 && _text[0] == QLatin1Char('@'))
        return _text.mid(1);
    QString result;
    result.reserve(_text.size());
    // "\n" decodes to CR LF, so a text written with bare LF breaks comes back with CR LF; "\\"
    // gives one backslash, and a backslash before any other character, or at the end, is kept
    // unchanged.
    for (qsizetype i = 0; i < _text.size(); ++i) {
        const QChar c = _text[i];
        if (c == QLatin1Char('\\') && i + 1 < _text.size()) {
            const QChar next = _text[i + 1];
            if (next == QLatin1Char('n')) {
                result += QLatin1String("\r\n");
                ++i;
                continue;
            }
            if (next == QLatin1Char('\\')) {
                result += QLatin1Char('\\');
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

// ---- enumerations ----------------------------------------------------------

TGIS_LabelAlignment ParamAlignment(const QString& _text, TGIS_LabelAlignment _default)
{
    // "nil" returns _default before the lookup, and unknown text returns it too through
    // FromKeyword's fallback; the other keyword readers follow the same pattern unless noted.
    return _text == sNil ? _default : FromKeyword(_text, kAlignment, _default);
}

QString ConstructParamAlignment(TGIS_LabelAlignment _value)
{
    // Uses ToKeyword with no fallback text, so every alignment written must have a row in
    // kAlignment.
    return ToKeyword(_value, kAlignment);
}

TGIS_ChartStyle ParamChart(const QString& _text, TGIS_ChartStyle _default)
{
    return _text == sNil ? _default : FromKeyword(_text, kChart, _default);
}

QString ConstructParamChart(TGIS_ChartStyle _value)
{
    return ToKeyword(_value, kChart);
}

TGIS_LayerDormantMode ParamDormant(const QString& _text, TGIS_LayerDormantMode _default)
{
    return _text == sNil ? _default : FromKeyword(_text, kDormant, _default);
}

QString ConstructParamDormant(TGIS_LayerDormantMode _value)
{
    return ToKeyword(_value, kDormant);
}

TGIS_MarkerStyle ParamMarker(const QString& _text, TGIS_MarkerStyle _default)
{
    return _text == sNil ? _default : FromKeyword(_text, kMarker, _default);
}

QString ConstructParamMarker(TGIS_MarkerStyle _value)
{
    return ToKeyword(_value, kMarker);
}

TGIS_BrushStyle ParamPattern(const QString& _text, TGIS_BrushStyle _default)
{
    return _text == sNil ? _default : FromKeyword(_text, kPattern, _default);
}

QString ConstructParamPattern(TGIS_BrushStyle _value)
{
    return ToKeyword(_value, kPattern);
}

TGIS_PenStyle ParamPen(const QString& _text, TGIS_PenStyle _default)
{
    return _text == sNil ? _default : FromKeyword(_text, kPen, _default);
}

QString ConstructParamPen(TGIS_PenStyle _value)
{
    return ToKeyword(_value, kPen);
}

TGIS_3DGroundType ParamGround(const QString& _text, TGIS_3DGroundType _default)
{
    return _text == sNil ? _default : FromKeyword(_text, kGround, _default);
}

QString ConstructParamGround(TGIS_3DGroundType _value)
{
    // A value without a row is written as "AboveZero", which reads back as AboveZero rather than
    // as the original value.
    return ToKeywordOr(_value, kGround, "AboveZero");
}

TGIS_3DBasementType ParamBasement(const QString& _text, TGIS_3DBasementType _default)
{
    return _text == sNil ? _default : FromKeyword(_text, kBasement, _default);
}

QString ConstructParamBasement(TGIS_3DBasementType _value)
{
    return ToKeywordOr(_value, kBasement, "Off");
}

TGIS_3DLayerType ParamLayerType3D(const QString& _text, TGIS_3DLayerType _default)
{
    // Unknown text gives TGIS_3DLayerType::Off, not _default; only "nil" yields _default. The
    // "Off" that the writer emits takes this path.
    return _text == sNil ? _default : FromKeyword(_text, kLayerType3D, TGIS_3DLayerType::Off);
}

QString ConstructParamLayerType3D(TGIS_3DLayerType _value)
{
    return ToKeywordOr(_value, kLayerType3D, "Off");
}

TGIS_LayerPixelInterpretation ParamInterpretation(const QString& _text,
                                                  TGIS_LayerPixelInterpretation _default)
{
    // Unknown text, including the "Default" that ConstructParamInterpretation writes for values
    // without a row, reads back as TGIS_LayerPixelInterpretation::Default rather than _default.
    return _text == sNil
               ? _default
               : FromKeyword(_text, kInterpretation, TGIS_LayerPixelInterpretation::Default);
}

QString ConstructParamInterpretation(TGIS_LayerPixelInterpretation _value)
{
    return ToKeywordOr(_value, kInterpretation, "Default");
}

TGIS_MultiUser ParamMultiUser(const QString& _text, TGIS_MultiUser _default)
{
    // Unknown text gives TGIS_MultiUser::Default rather than _default.
    return _text == sNil ? _default : FromKeyword(_text, kMultiUser, TGIS_MultiUser::Default);
}

TGIS_3DNormalizationType ParamNormalized(const QString& _text, TGIS_3DNormalizationType _default)
{
    return _text == sNil ? _default : FromKeyword(_text, kNormalized, _default);
}

QString ConstructParamNormalized(TGIS_3DNormalizationType _value)
{
    // Every value other than Off and Max is written as "Range"; the Boolean aliases in kNormalized
    // are accepted only when reading.
    switch (_value) {
    case TGIS_3DNormalizationType::Off:
        return QStringLiteral("Off");
    case TGIS_3DNormalizationType::Max:
        return QStringLiteral("Max");
    default:
        return QStringLiteral("Range");
    }
}

QString ConstructParamNorthArrowStyle(TGIS_ControlNorthArrowStyle _value)
{
    // Values without a row are written as "Arrow1".
    return ToKeywordOr(_value, kNorthArrow, "Arrow1");
}

// ---- Booleans ----------------------------------------------------------------

bool ParamBoolean(const QString& _text, bool _default)
{
    // Accepted spellings, matched without ASCII case; any other text, such as "on", yields
    // _default.
    static constexpr std::array<Keyword<bool>, 6> kBoolean = {{
        {"YES", true},
        {"NO", false},
        {"TRUE", true},
        {"FALSE", false},
        {"1", true},
        {"0", false},
    }};
    return _text == sNil ? _default : FromKeyword(_text, kBoolean, _default);
}

QString ConstructParamBoolean(bool _value)
{
    // Always the YES/NO spelling, which ParamBoolean reads back.
    return _value ? QStringLiteral("YES") : QStringLiteral("NO");
}

// ---- sets --------------------------------------------------------------------

TGIS_FontStyles ParamFontStyle(const QString& _text, TGIS_FontStyles _default)
{
    if (_text == sNil)
        return _default;
    // Starts empty and adds each known part; unknown parts are skipped without error.
    TGIS_FontStyles result;
    for (const QString& part : ColonParts(_text)) {
        // "NORMAL" anywhere clears everything and stops: "BOLD:NORMAL" gives an empty set,
        // discarding the earlier BOLD.
        if (core::SameText(part, QLatin1String("NORMAL")))
            return TGIS_FontStyles();
        for (const auto& k : kFontStyle)
            if (core::SameText(part, QLatin1String(k.Text)))
                result.Include(k.Value);
    }
    return result;
}

QString ConstructParamFontStyle(TGIS_FontStyles _value)
{
    QStringList words;
    for (const auto& k : kFontStyle)
        if (_value.Contains(k.Value))
            words << QLatin1String(k.Text);
    // An empty set is written as "NORMAL", so it reads back as the empty set through the rule
    // above.
    return words.isEmpty() ? QStringLiteral("NORMAL") : words.join(QLatin1Char(':'));
}

TGIS_LabelPositions ParamPosition(const QString& _text, TGIS_LabelPositions _default)
{
    if (_text == sNil)
        return _default;
    TGIS_LabelPositions result;
    for (const QString& part : ColonParts(_text)) {
        // "ANY" adds the other eight positions, leaving out UpLeft and Flow; it can be combined,
        // as in "ANY:FLOW", to add Flow as well.
        if (core::SameText(part, QLatin1String("ANY"))) {
            for (const auto& k : kPosition)
                if (k.Value != TGIS_LabelPosition::UpLeft && k.Value != TGIS_LabelPosition::Flow)
                    result.Include(k.Value);
            continue;
        }
        for (const auto& k : kPosition)
            if (core::SameText(part, QLatin1String(k.Text)))
                result.Include(k.Value);
    }
    return result;
}

QString ConstructParamPosition(TGIS_LabelPositions _value)
{
    QStringList words;
    for (const auto& k : kPosition)
        if (_value.Contains(k.Value))
            words << QLatin1String(k.Text);
    // Writes each member by name, so a set read from "ANY" is written back as those eight names
    // joined by ":"; an empty set gives an empty text.
    return words.join(QLatin1Char(':'));
}

// ---- colours -------------------------------------------------------------------

TGIS_Color ParamColor(const QString& _text, TGIS_Color _default)
{
    if (_text == sNil)
        return _default;
    // Names are tried first, so "RED" never reaches the numeric parsing; "RENDER" gives
    // TGIS_Color::RenderColor.
    for (const auto& named : kNamedColors)
        if (core::SameText(_text, QLatin1String(named.Name)))
            return TGIS_Color(named.Argb);
    // Colon form R:G:B:A in decimal, each part masked to its low byte; missing parts keep 0 for
    // the colour channels and 255 for alpha, so "10:20:30" gives 0xFF0A141E.
    if (_text.contains(QLatin1Char(':'))) {
        const QStringList parts = ColonParts(_text);
        quint32 channel[4] = {0, 0, 0, 255};
        for (int i = 0; i < 4 && i < parts.size(); ++i) {
            int v = 0;
            if (!core::TryStrToInt(parts[i], v))
                return _default;
            channel[i] = quint32(v) & 0xFF;
        }
        return TGIS_Color(channel[3] << 24 | channel[0] << 16 | channel[1] << 8 | channel[2]);
    }
    // A single integer is read with red in its low byte and blue in its third byte, and alpha is
    // forced opaque: 255 gives 0xFFFF0000 and 16711680 gives 0xFF0000FF.
    int v = 0;
    if (!core::TryStrToInt(core::Trim(_text), v))
        return _default;
    const quint32 u = quint32(v);
    const quint32 r = u & 0xFF, g = (u >> 8) & 0xFF, b = (u >> 16) & 0xFF;
    return TGIS_Color(0xFF000000u | r << 16 | g << 8 | b);
}

QString ConstructParamColor(TGIS_Color _value)
{
    const quint32 argb = _value.ARGB;
    // Colours with a name are written as that name, first match in kNamedColors order; all others
    // as R:G:B:A, the order ParamColor's colon form reads back.
    for (const auto& named : kNamedColors)
        if (named.Argb == argb)
            return QLatin1String(named.Name);
    return QStringLiteral("%1:%2:%3:%4")
        .arg((argb >> 16) & 0xFF)
        .arg((argb >> 8) & 0xFF)
        .arg(argb & 0xFF)
        .arg(argb >> 24);
}

// ---- numbers -------------------------------------------------------------------

int ParamInteger(const QString& _text, int _default)
{
    if (_text == sNil)
        return _default;
    // Empty text gives 0, not _default; only "nil" and unparsable text give _default.
    if (_text.isEmpty())
        return 0;
    // "RENDER" stands for GIS_RENDER_SIZE.
    if (core::SameText(_text, QLatin1String("RENDER")))
        return GIS_RENDER_SIZE;
    int v = 0;
    return core::TryStrToInt(_text, v) ? v : _default;
}

QString ConstructParamInteger(int _value)
{
    return QString::number(_value);
}

double ParamFloat(const QString& _text, double _default)
{
    if (_text == sNil)
        return _default;
    // Same empty-to-zero rule as ParamInteger; parsing uses TryDotStrToFloat, the counterpart of
    // the DotFloatToStr used by ConstructParamFloat.
    if (_text.isEmpty())
        return 0;
    double v = 0;
    return core::TryDotStrToFloat(_text, v) ? v : _default;
}

QString ConstructParamFloat(double _value)
{
    return core::DotFloatToStr(_value);
}

// ---- bitmaps and symbols -------------------------------------------------------

std::unique_ptr<TGIS_Bitmap> ParamBitmap(const QString& _text, const TGIS_Bitmap* _default)
{
    // Returns a new owned copy of the default, or null when there is none, so the caller owns
    // whatever comes back.
    auto copyOfDefault = [&] {
        return _default ? std::make_unique<TGIS_Bitmap>(*_default) : nullptr;
    };
    if (_text == sNil)
        return copyOfDefault();
    // Empty text means "no bitmap" and yields null even when a default is given.
    if (_text.isEmpty())
        return nullptr;
    auto bitmap = std::make_unique<TGIS_Bitmap>();
    try {
        // A load failure of type core::Exception falls back to the default copy; other exception
        // types propagate.
        bitmap->LoadFromFile(_text);
    } catch (const core::Exception&) {
        return copyOfDefault();
    }
    // Keeps the requested text as the bitmap's path when loading left none, so WriteBitmap can
    // store it again.
    if (bitmap->Path().isEmpty())
        bitmap->SetPath(_text);
    return bitmap;
}

TGIS_SymbolAbstract* ParamSymbol(const QString& _text, TGIS_SymbolAbstract* _default)
{
    if (_text == sNil)
        return _default;
    // Any text other than "nil", empty included, goes to TGIS_SymbolList::Prepare.
    return TGIS_SymbolList::Prepare(_text);
}

// ---- size and colon texts ------------------------------------------------------

QString SizeExText(const QString& _field, const QString& _size, const QString& _unit)
{
    // The size must not be empty. Example: field "width", size " 10 ", unit "mm" gives
    // "FIELD:width:10 mm"; no field gives "SIZE:10 mm".
    GIS_ASSERT(!_size.isEmpty());
    QString result =
        _field.isEmpty() ? QStringLiteral("SIZE") : QStringLiteral("FIELD:") + core::Trim(_field);
    result += QLatin1Char(':') + core::Trim(_size);
    if (!_unit.isEmpty())
        result += QLatin1Char(' ') + core::Trim(_unit);
    return result;
}

bool ParseSizeExText(const QString& _text, QString& _kind, QString& _field, QString& _number,
                     QString& _unit)
{
    QString p1, p2, p3;
    SplitColonText(_text, p1, p2, p3);
    // _kind is set even when the result is false; for "RENDERER" the other outputs are left
    // untouched.
    _kind = p1;
    // Kinds compare case-sensitively; "FIELD:width:10 mm" gives field "width", number "10" and
    // unit "mm".
    if (p1 == QLatin1String("FIELD")) {
        _field = p2;
        SplitNumberAndUnit(p3, _number, _unit);
        return true;
    }
    // SIZE and ANGLE carry the number in the second part, so "ANGLE:-7.5" gives number "-7,5" and
    // an empty unit.
    if (p1 == QLatin1String("SIZE") || p1 == QLatin1String("ANGLE")) {
        _field.clear();
        SplitNumberAndUnit(p2, _number, _unit);
        return true;
    }
    // "RENDERER" sets nothing; any other kind is no size text.
    return p1 == QLatin1String("RENDERER");
}

void SplitColonText(const QString& _text, QString& _a, QString& _b, QString& _c)
{
    // Parts past the third are dropped and missing ones come back empty, so "A" gives "A", "", "".
    const QStringList parts = ColonParts(_text);
    _a = parts.value(0);
    _b = parts.value(1);
    _c = parts.value(2);
}

QString JoinColonText(const QString& _a, const QString& _b, const QString& _c)
{
    // An empty part is left out together with its colon: ("A", "", "C") gives "A:C".
    QString result = _a;
    if (!_b.isEmpty())
        result += QLatin1Char(':') + _b;
    if (!_c.isEmpty())
        result += QLatin1Char(':') + _c;
    return result;
}

// ---------------------------------------------------------------------------
// TGIS_Config

namespace {

constexpr quint32 kBlack = 0xFF000000u;
// Opaque black is stored as 1:1:1:255 so that it never reads as the "BLACK"
// name some older readers map to another colour.
constexpr quint32 kStoredBlack = 0xFF010101u;

TGIS_Color ToStoredBlack(TGIS_Color _color)
{
    // Only exact opaque black is replaced; a black with alpha 0x80 is written unchanged.
    return _color.ARGB == kBlack ? TGIS_Color(kStoredBlack) : _color;
}

} // namespace

TGIS_Config::TGIS_Config(const QString& _path)
    : FConfigPath(core::MakeAbsolutePath(_path, QString()))
{
}

TGIS_Config::~TGIS_Config() = default;

int TGIS_Config::fget_PrjLayersCount()
{
    // Base answers for project access: -1 layers, empty names and paths, no file name and no
    // project.
    return -1;
}

QString TGIS_Config::fget_PrjLayerName(int)
{
    return QString();
}

QString TGIS_Config::fget_PrjLayerPath(int)
{
    return QString();
}

QString TGIS_Config::fget_PrjLayerConfig(int)
{
    return QString();
}

QString TGIS_Config::fget_FileName() const
{
    return QString();
}

bool TGIS_Config::fget_IsProject() const
{
    return false;
}

void TGIS_Config::fset_Section(const QString& _value)
{
    FSection = _value;
}

// The base class does nothing for project building, hierarchy groups and string lists.
void TGIS_Config::BuildProject(IGIS_Viewer*) {}

TGIS_ConfigHierarchy TGIS_Config::ReadHierarchyGroups()
{
    return {};
}

void TGIS_Config::WriteHierarchyGroups(IGIS_Viewer*) {}

void TGIS_Config::SetStrings(const core::TStringList&) {}

void TGIS_Config::GetStrings(core::TStringList&) {}

QString TGIS_Config::ConfigFolder() const
{
    return core::FileFolder(FConfigPath);
}

QString TGIS_Config::RelativeToConfig(const QString& _path) const
{
    // With FUseRelativePath off, paths are stored exactly as given.
    if (!FUseRelativePath)
        return _path;
    return core::MakeRelativePath(_path, ConfigFolder());
}

QString TGIS_Config::AbsoluteFromConfig(const QString& _path) const
{
    // "nil" is passed through, so the Param* readers still see the marker and return their
    // default.
    if (_path == sNil)
        return _path;
    try {
        const QString abs = core::MakeAbsolutePath(_path, ConfigFolder());
        // Anything from the first "?" on is left out of the existence test but kept in the result:
        // with the configuration in /data, "img/a.png?page=2" is checked as /data/img/a.png and
        // returned as /data/img/a.png?page=2.
        const qsizetype q = abs.indexOf(QLatin1Char('?'));
        const QString test = q < 0 ? abs : abs.left(q);
        if (core::SafeFileExists(test) || core::SafeFolderExists(test))
            return abs;
    } catch (const core::Exception&) {
    }
    // A path that does not resolve to an existing file or folder, or whose resolving throws
    // core::Exception, is returned unchanged.
    return _path;
}

void TGIS_Config::SaveWithBackup(const QString& _fileName, const std::function<void()>& _write)
{
    // Does nothing unless FMustSave is set.
    if (!FMustSave || _fileName.isEmpty())
        return;
    // The old backup is deleted, then the current file is copied to the backup before _write
    // replaces it, so the backup holds the content from before this save.
    const QString backup = core::BackupFileName(_fileName);
    if (core::SafeFileExists(backup))
        core::DeleteFileOrRaise(backup);
    if (core::SafeFileExists(_fileName))
        core::CopyFileOrRaise(_fileName, backup, true);
    _write();
    // Cleared only after _write returns; if _write throws, FMustSave stays set.
    FMustSave = false;
}

TGIS_LabelAlignment TGIS_Config::ReadAlignment(const QString& _name, TGIS_LabelAlignment _default)
{
    // The pattern of every typed read: raw text first, then the Param* decoder with the caller's
    // default.
    return ParamAlignment(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteAlignment(const QString& _name, TGIS_LabelAlignment _value,
                                 TGIS_LabelAlignment _default)
{
    // Value and default go through the same encoder, so equal values always give equal texts.
    WriteRawValue(_name, ConstructParamAlignment(_value), ConstructParamAlignment(_default));
}

std::unique_ptr<TGIS_Bitmap> TGIS_Config::ReadBitmap(const QString& _name,
                                                     const TGIS_Bitmap* _default)
{
    // The stored text is resolved against the configuration folder before loading.
    return ParamBitmap(AbsoluteFromConfig(ReadRawValue(_name)), _default);
}

void TGIS_Config::WriteBitmap(const QString& _name, const TGIS_Bitmap* _value,
                              const TGIS_Bitmap* _default)
{
    auto text = [this](const TGIS_Bitmap* _bmp) {
        // A null bitmap or one without a path is written as an empty text, which ParamBitmap reads
        // back as no bitmap.
        return _bmp && !_bmp->Path().isEmpty() ? RelativeToConfig(_bmp->Path()) : QString();
    };
    WriteRawValue(_name, text(_value), text(_default));
}

bool TGIS_Config::ReadBoolean(const QString& _name, bool _default)
{
    return ParamBoolean(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteBoolean(const QString& _name, bool _value, bool _default)
{
    WriteRawValue(_name, ConstructParamBoolean(_value), ConstructParamBoolean(_default));
}

TGIS_Color TGIS_Config::ReadColor(const QString& _name, TGIS_Color _default)
{
    const TGIS_Color c = ParamColor(ReadRawValue(_name), _default);
    // Undoes the substitution in WriteColor: a stored 1:1:1:255 reads back as opaque black, so a
    // colour that is 0xFF010101 also comes back as black.
    return c.ARGB == kStoredBlack ? TGIS_Color(kBlack) : c;
}

void TGIS_Config::WriteColor(const QString& _name, TGIS_Color _value, TGIS_Color _default)
{
    WriteRawValue(_name, ConstructParamColor(ToStoredBlack(_value)),
                  ConstructParamColor(ToStoredBlack(_default)));
}

TGIS_LayerDormantMode TGIS_Config::ReadDormant(const QString& _name, TGIS_LayerDormantMode _default)
{
    return ParamDormant(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteDormant(const QString& _name, TGIS_LayerDormantMode _value,
                               TGIS_LayerDormantMode _default)
{
    WriteRawValue(_name, ConstructParamDormant(_value), ConstructParamDormant(_default));
}

TGIS_FontStyles TGIS_Config::ReadFontStyle(const QString& _name, TGIS_FontStyles _default)
{
    return ParamFontStyle(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteFontStyle(const QString& _name, TGIS_FontStyles _value,
                                 TGIS_FontStyles _default)
{
    WriteRawValue(_name, ConstructParamFontStyle(_value), ConstructParamFontStyle(_default));
}

int TGIS_Config::ReadInteger(const QString& _name, int _default)
{
    return ParamInteger(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteInteger(const QString& _name, int _value, int _default)
{
    WriteRawValue(_name, ConstructParamInteger(_value), ConstructParamInteger(_default));
}

TGIS_LabelPositions TGIS_Config::ReadPosition(const QString& _name, TGIS_LabelPositions _default)
{
    return ParamPosition(ReadRawValue(_name), _default);
}

void TGIS_Config::WritePosition(const QString& _name, TGIS_LabelPositions _value,
                                TGIS_LabelPositions _default)
{
    WriteRawValue(_name, ConstructParamPosition(_value), ConstructParamPosition(_default));
}

TGIS_BrushStyle TGIS_Config::ReadPattern(const QString& _name, TGIS_BrushStyle _default)
{
    return ParamPattern(ReadRawValue(_name), _default);
}

void TGIS_Config::WritePattern(const QString& _name, TGIS_BrushStyle _value,
                               TGIS_BrushStyle _default)
{
    WriteRawValue(_name, ConstructParamPattern(_value), ConstructParamPattern(_default));
}

TGIS_SymbolAbstract* TGIS_Config::ReadSymbol(const QString& _name, TGIS_SymbolAbstract* _default)
{
    QString text = ReadRawValue(_name);
    // Only texts with a file extension are treated as paths; plain symbol names are passed on as
    // stored.
    if (!core::PathExtension(text).isEmpty())
        text = AbsoluteFromConfig(text);
    return ParamSymbol(text, _default);
}

void TGIS_Config::WriteSymbol(const QString& _name, const TGIS_SymbolAbstract* _value,
                              const TGIS_SymbolAbstract* _default)
{
    // Whether names are made relative is decided by _value alone and applied to the default as
    // well; with a null _value both names are written as they are.
    const bool fileBased = _value && _value->IsFileBased();
    QString value;
    if (_value)
        value = fileBased ? RelativeToConfig(_value->Name()) : _value->Name();
    QString def;
    if (_default)
        def = fileBased ? RelativeToConfig(_default->Name()) : _default->Name();
    WriteRawValue(_name, value, def);
}

TGIS_PenStyle TGIS_Config::ReadPen(const QString& _name, TGIS_PenStyle _default)
{
    return ParamPen(ReadRawValue(_name), _default);
}

void TGIS_Config::WritePen(const QString& _name, TGIS_PenStyle _value, TGIS_PenStyle _default)
{
    WriteRawValue(_name, ConstructParamPen(_value), ConstructParamPen(_default));
}

TGIS_ChartStyle TGIS_Config::ReadChart(const QString& _name, TGIS_ChartStyle _default)
{
    return ParamChart(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteChart(const QString& _name, TGIS_ChartStyle _value, TGIS_ChartStyle _default)
{
    WriteRawValue(_name, ConstructParamChart(_value), ConstructParamChart(_default));
}

TGIS_MarkerStyle TGIS_Config::ReadMarker(const QString& _name, TGIS_MarkerStyle _default)
{
    return ParamMarker(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteMarker(const QString& _name, TGIS_MarkerStyle _value,
                              TGIS_MarkerStyle _default)
{
    WriteRawValue(_name, ConstructParamMarker(_value), ConstructParamMarker(_default));
}

double TGIS_Config::ReadFloat(const QString& _name, double _default)
{
    return ParamFloat(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteFloat(const QString& _name, double _value, double _default)
{
    WriteRawValue(_name, ConstructParamFloat(_value), ConstructParamFloat(_default));
}

QString TGIS_Config::ReadString(const QString& _name, const QString& _default)
{
    const QString raw = ReadRawValue(_name);
    // Unlike ParamString, no escape decoding and no "@" handling: the raw text comes back as
    // stored, and an empty text stays empty rather than giving _default.
    return raw == sNil ? _default : raw;
}

void TGIS_Config::WriteString(const QString& _name, const QString& _value, const QString& _default)
{
    // No encoding is applied here; the text goes to WriteRawValue as given.
    WriteRawValue(_name, _value, _default);
}

void TGIS_Config::ReadCustomData(const QString& _name, core::TStringList& _list)
{
    ReadRawCustomData(_name, _list);
}

void TGIS_Config::WriteCustomData(const QString& _name, const core::TStringList& _list)
{
    WriteRawCustomData(_name, _list);
}

void TGIS_Config::ReadZone(const QString& _name, core::TStringList& _list)
{
    ReadRawZone(_name, _list);
}

void TGIS_Config::WriteZone(const QString& _name, const core::TStringList& _list,
                            const core::TStringList& _default)
{
    // ClearRawZone runs first, so the write starts from an empty zone.
    ClearRawZone(_name);
    WriteRawZone(_name, _list, _default);
}

TGIS_3DGroundType TGIS_Config::ReadGround(const QString& _name, TGIS_3DGroundType _default)
{
    return ParamGround(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteGround(const QString& _name, TGIS_3DGroundType _value,
                              TGIS_3DGroundType _default)
{
    WriteRawValue(_name, ConstructParamGround(_value), ConstructParamGround(_default));
}

TGIS_3DNormalizationType TGIS_Config::ReadNormalized(const QString& _name,
                                                     TGIS_3DNormalizationType _default)
{
    return ParamNormalized(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteNormalized(const QString& _name, TGIS_3DNormalizationType _value,
                                  TGIS_3DNormalizationType _default)
{
    WriteRawValue(_name, ConstructParamNormalized(_value), ConstructParamNormalized(_default));
}

TGIS_3DBasementType TGIS_Config::ReadBasement(const QString& _name, TGIS_3DBasementType _default)
{
    return ParamBasement(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteBasement(const QString& _name, TGIS_3DBasementType _value,
                                TGIS_3DBasementType _default)
{
    WriteRawValue(_name, ConstructParamBasement(_value), ConstructParamBasement(_default));
}

TGIS_3DLayerType TGIS_Config::Read3DLayerType(const QString& _name, TGIS_3DLayerType _default)
{
    return ParamLayerType3D(ReadRawValue(_name), _default);
}

void TGIS_Config::Write3DLayerType(const QString& _name, TGIS_3DLayerType _value,
                                   TGIS_3DLayerType _default)
{
    WriteRawValue(_name, ConstructParamLayerType3D(_value), ConstructParamLayerType3D(_default));
}

TGIS_LayerPixelInterpretation
TGIS_Config::ReadInterpretation(const QString& _name, TGIS_LayerPixelInterpretation _default)
{
    return ParamInterpretation(ReadRawValue(_name), _default);
}

void TGIS_Config::WriteInterpretation(const QString& _name, TGIS_LayerPixelInterpretation _value,
                                      TGIS_LayerPixelInterpretation _default)
{
    WriteRawValue(_name, ConstructParamInterpretation(_value),
                  ConstructParamInterpretation(_default));
}

// ---------------------------------------------------------------------------
// Factory

namespace {

enum class FormKind
{
    Ini,
    Xml,
    ProjectIni,
    ProjectXml,
};

FormKind FormOfPath(const QString& _path)
{
    // Extensions compare without ASCII case; several style and layer extensions share the INI or
    // XML form.
    static constexpr std::array<Keyword<FormKind>, 8> kForms = {{
        {".ini", FormKind::Ini},
        {".gisstyle", FormKind::Xml},
        {".gisgp", FormKind::ProjectIni},
        {".gisproject", FormKind::ProjectXml},
        {".gisls", FormKind::Ini},
        {".gisps", FormKind::Ini},
        {".giswp", FormKind::Ini},
        {".gislayer", FormKind::Xml},
    }};
    // Unknown extensions fall back to Ini, so "roads.txt" gets a TGIS_ConfigIni.
    return FromKeyword(core::PathExtension(_path), kForms, FormKind::Ini);
}

} // namespace

std::unique_ptr<TGIS_Config> CreateConfigForFile(TGIS_Layer* _layer, const QString& _path)
{
    // "roads.GISPROJECT" gives TGIS_ConfigProjectXml; Ini leaves the switch and reaches the
    // default at the end.
    switch (FormOfPath(_path)) {
    case FormKind::Xml:
        return std::make_unique<TGIS_ConfigXml>(_layer, _path);
    case FormKind::ProjectIni:
        return std::make_unique<TGIS_ConfigProjectIni>(_layer, _path);
    case FormKind::ProjectXml:
        return std::make_unique<TGIS_ConfigProjectXml>(_layer, _path);
    case FormKind::Ini:
        break;
    }
    return std::make_unique<TGIS_ConfigIni>(_layer, _path);
}

bool IsProjectConfigFile(const QString& _path)
{
    const FormKind kind = FormOfPath(_path);
    // Only the two project forms count; ".gislayer" and ".gisstyle" are XML but not projects.
    return kind == FormKind::ProjectIni || kind == FormKind::ProjectXml;
}
