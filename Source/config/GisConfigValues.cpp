// Value formats of configuration files: the codec of stored texts and the
// converters between values and their texts.

#include "GisConfig.h"
#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "core/Tokenizer.h"

#include <QFileInfo>
#include <array>
#include <utility>

namespace {

// Converts configuration values (texts, enumeration members, Booleans, font-style and
// label-position sets, colours, numbers, bitmaps, symbols and size texts) to and from the texts
// stored in configuration files. Each Param reader takes a stored text and a default, and returns
// the default for the text "nil". Each ConstructParam writer produces a text that the matching
// reader accepts. Enumerations share one pattern: a constexpr table of Keyword entries that
// FromKeyword scans when reading and ToKeyword or ToKeywordOr scans when writing. Texts pass
// through an escape codec whose writer and reader must change together.
const QString sNil = QStringLiteral("nil");

/// A keyword text whose length is taken when the table is built.
struct Word : QLatin1String
{
    // Implicit on purpose, so the tables below can be brace-initialised with plain string
    // literals.
    constexpr Word(const char* _text) : QLatin1String(_text) {}
};

// Pairs a stored word with its member. Table order decides which entry wins when several entries
// match.
template <typename T>
struct Keyword
{
    Word Text;
    T Value;
};

/// First keyword of the table matching the text (ASCII case ignored), else fallback.
template <typename T, std::size_t N>
T FromKeyword(const QString& _text, const std::array<Keyword<T>, N>& _table, T _fallback)
{
    // Linear scan, so the first match wins. In kNormalized several words share a member: "true"
    // matches "TRUE" and gives Max.
    for (const auto& k : _table)
        if (core::SameText(_text, k.Text))
            return k.Value;
    return _fallback;
}

/// Keyword of a member; members outside the table are reported, not asserted:
/// the value may come from a cast of a stored number.
template <typename T, std::size_t N>
QString ToKeyword(T _value, const std::array<Keyword<T>, N>& _table)
{
    for (const auto& k : _table)
        if (k.Value == _value)
            return k.Text;
    core::AssertionFailed(core::MsgUnsupportedCase, __FILE__, __LINE__);
}

// Members with no entry get _other. The matching reader either finds that word in its table or
// falls back to a member. For example, TGIS_3DLayerType::Off is written "Off", which is not in
// kLayerType3D, so ParamLayerType3D maps it back to Off.
template <typename T, std::size_t N>
QString ToKeywordOr(T _value, const std::array<Keyword<T>, N>& _table, const char* _other)
{
    for (const auto& k : _table)
        if (k.Value == _value)
            return k.Text;
    return QLatin1String(_other);
}

// Splits at ":" with the tokenizer. Sets, numeric colours and colon texts all split this way.
QStringList ColonParts(const QString& _text)
{
    TGIS_Tokenizer tkn;
    tkn.Execute(_text, QStringLiteral(":"));
    return tkn.Result();
}

// Argb holds alpha in the top byte. Every fixed entry is opaque (alpha FF).
struct NamedColor
{
    Word Name;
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

// The readers match these words ignoring ASCII case, and the writers emit the spelling in the
// table. So the mixed-case words of kGround and the later tables are written in mixed case.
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

// "TRANSPARENT" is the stored word for Clear. "CROSS" also appears in kMarker, but each lookup
// scans only its own table.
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

// The first six entries accept Boolean words, with true meaning Max. ConstructParamNormalized
// writes only "Off", "Max" or "Range".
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

// Table order is also the order in which ConstructParamFontStyle lists the words.
constexpr std::array<Keyword<TGIS_FontStyle>, 4> kFontStyle = {{
    {"BOLD", TGIS_FontStyle::Bold},
    {"ITALIC", TGIS_FontStyle::Italic},
    {"UNDERLINE", TGIS_FontStyle::Underline},
    {"STRIKEOUT", TGIS_FontStyle::StrikeOut},
}};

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

} // namespace

// ---- codec -----------------------------------------------------------------

namespace {

/// True when the codec would copy the text unchanged (the common case).
bool IsPlain(const QString& _text)
{
    // Backslash, CR and LF are the only characters the escape form changes. A text without them is
    // stored as it is, unless it starts with "@".
    for (const QChar c : _text)
        if (c == QLatin1Char('\\') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            return false;
    return true;
}

} // namespace

// Example: "abc" is returned unchanged, " @x" becomes "@ @x", and "@a" followed by LF and "b"
// becomes "\@a\nb" (backslash escapes written literally).
QString ConstructParamString(const QString& _text)
{
    // The forms trim blanks around a value before the codec reads it, so an "@"
    // after leading blanks is read as the verbatim sign too.
    const bool leadingAt = core::TrimLeft(_text).startsWith(QLatin1Char('@'));
    if (IsPlain(_text) && !leadingAt)
        return _text;
    // A leading "@" marks a verbatim text: doubling it keeps such a value intact
    // (readers take the rest, "@...", blanks and all). Texts with line breaks
    // cannot be verbatim: their "@" is escaped instead.
    // Line breaks before it are stored as "\\n", which the forms do not trim.
    qsizetype at = leadingAt ? _text.indexOf(QLatin1Char('@')) : -1;
    // A line break before the "@" means the "@" is not the first character after the blanks on
    // reading. So it is not escaped: LF then "@x" is stored as "\n@x".
    for (qsizetype i = 0; i < at; ++i)
        if (_text[i] == QLatin1Char('\r') || _text[i] == QLatin1Char('\n'))
            at = -1;
    // Verbatim path: backslashes stay single, because ParamString returns the rest of a verbatim
    // text without decoding it.
    if (leadingAt && !_text.contains(QLatin1Char('\r')) && !_text.contains(QLatin1Char('\n')))
        return QLatin1Char('@') + _text;
    QString result;
    result.reserve(_text.size());
    // Escape loop: a CR, an LF or a CR LF pair each become the two characters backslash n. A
    // backslash is doubled. The one leading "@" becomes backslash "@".
    for (qsizetype i = 0; i < _text.size(); ++i) {
        const QChar c = _text[i];
        if (i == at) {
            result += QLatin1String("\\@");
        } else if (c == QLatin1Char('\r')) {
            result += QLatin1String("\\n");
            // A CR LF pair is one break.
            if (i + 1 < _text.size() && _text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n')) {
            // A bare LF is a line break too: dropping it would join the lines.
            result += QLatin1String("\\n");
        } else if (c == QLatin1Char('\\')) {
            // Doubling keeps a literal backslash followed by "n" from being read back as a line
            // break.
            result += QLatin1String("\\\\");
        } else {
            result += c;
        }
    }
    return result;
}

// An empty value whose default is not empty is stored as a lone "@". Otherwise the reader would
// turn the empty stored text back into the default.
QString StoredParamString(const QString& _value, const QString& _default)
{
    if (_value.isEmpty() && !_default.isEmpty())
        return QStringLiteral("@");
    return ConstructParamString(_value);
}

QString ParamString(const QString& _text, const QString& _default)
{
    // An empty text and "nil" both mean the default.
    if (_text.isEmpty() || _text == sNil)
        return _default;
    // A lone "@" is the verbatim empty text: a value set back to empty where the
    // default is not (a text starting with "@" is always stored with it doubled).
    if (_text == QLatin1String("@"))
        return QString();
    // The verbatim form is returned without decoding, so "@ @x" reads back as " @x", and a
    // backslash after the "@" stays as written.
    if (_text.size() > 1 && _text[0] == QLatin1Char('@'))
        return _text.mid(1);
    if (IsPlain(_text))
        return _text;
    // "\@" first after the blanks is the "@" of a text with line breaks.
    qsizetype at = 0;
    // Characters up to the space are skipped, matching the trimming done before the writer's
    // check. Only at that position does backslash "@" decode to "@"; elsewhere both characters are
    // copied.
    while (at < _text.size() && _text[at] <= QLatin1Char(' '))
        ++at;
    if (!_text.mid(at, 2).startsWith(QLatin1String("\\@")))
        at = -1;
    QString result;
    result.reserve(_text.size());
    for (qsizetype i = 0; i < _text.size(); ++i) {
        const QChar c = _text[i];
        if (i == at) {
            result += QLatin1Char('@');
            ++i;
            continue;
        }
        // Backslash n decodes to CR LF, so a line that ended in a bare LF comes back ending in CR
        // LF. A doubled backslash becomes one. Any other backslash, including one at the end, is
        // copied as it is.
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
    // Both "nil" and a text matching no keyword, including an empty text, give _default. The
    // readers below follow the same pattern unless noted.
    return _text == sNil ? _default : FromKeyword(_text, kAlignment, _default);
}

QString ConstructParamAlignment(TGIS_LabelAlignment _value)
{
    // Every TGIS_LabelAlignment member read by ParamAlignment has an entry, so the write
    // reproduces the word.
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
    // Members not in kGround are written "AboveZero", which reads back as AboveZero.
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
    // Unknown text gives Off rather than _default, so the "Off" that ConstructParamLayerType3D
    // writes round-trips.
    return _text == sNil ? _default : FromKeyword(_text, kLayerType3D, TGIS_3DLayerType::Off);
}

QString ConstructParamLayerType3D(TGIS_3DLayerType _value)
{
    return ToKeywordOr(_value, kLayerType3D, "Off");
}

TGIS_LayerPixelInterpretation ParamInterpretation(const QString& _text,
                                                  TGIS_LayerPixelInterpretation _default)
{
    // Unknown text, including the "Default" written for unlisted members, gives the Default member
    // rather than _default.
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
    // Any text other than "nil" that is not in kMultiUser gives TGIS_MultiUser::Default.
    return _text == sNil ? _default : FromKeyword(_text, kMultiUser, TGIS_MultiUser::Default);
}

TGIS_3DNormalizationType ParamNormalized(const QString& _text, TGIS_3DNormalizationType _default)
{
    return _text == sNil ? _default : FromKeyword(_text, kNormalized, _default);
}

QString ConstructParamNormalized(TGIS_3DNormalizationType _value)
{
    // Every member other than Off and Max is written "Range".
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
    // Members not in kNorthArrow are written "Arrow1".
    return ToKeywordOr(_value, kNorthArrow, "Arrow1");
}

// ---- Booleans ----------------------------------------------------------------

bool ParamBoolean(const QString& _text, bool _default)
{
    // Same words as the first six entries of kNormalized. An empty or unknown text gives _default.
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
    // Only the first pair of words is written. ParamBoolean reads both back.
    return _value ? QStringLiteral("YES") : QStringLiteral("NO");
}

// ---- sets --------------------------------------------------------------------

TGIS_FontStyles ParamFontStyle(const QString& _text, TGIS_FontStyles _default)
{
    if (_text == sNil)
        return _default;
    TGIS_FontStyles result;
    // Example: "Bold:italic" gives {Bold, Italic}. Parts matching no word are ignored.
    for (const QString& part : ColonParts(_text)) {
        // "NORMAL" anywhere empties the whole set and discards the parts already read, so
        // "BOLD:NORMAL" gives no styles.
        if (core::SameText(part, QLatin1String("NORMAL")))
            return TGIS_FontStyles();
        for (const auto& k : kFontStyle)
            if (core::SameText(part, k.Text))
                result.Include(k.Value);
    }
    return result;
}

QString ConstructParamFontStyle(TGIS_FontStyles _value)
{
    QStringList words;
    for (const auto& k : kFontStyle)
        if (_value.Contains(k.Value))
            words << k.Text;
    // An empty set is written "NORMAL" so that it does not turn into an empty text.
    return words.isEmpty() ? QStringLiteral("NORMAL") : words.join(QLatin1Char(':'));
}

TGIS_LabelPositions ParamPosition(const QString& _text, TGIS_LabelPositions _default)
{
    if (_text == sNil)
        return _default;
    TGIS_LabelPositions result;
    for (const QString& part : ColonParts(_text)) {
        // "ANY" adds the eight positions other than UpLeft and Flow. Either of those can still be
        // listed explicitly, as in "ANY:FLOW".
        if (core::SameText(part, QLatin1String("ANY"))) {
            for (const auto& k : kPosition)
                if (k.Value != TGIS_LabelPosition::UpLeft && k.Value != TGIS_LabelPosition::Flow)
                    result.Include(k.Value);
            continue;
        }
        for (const auto& k : kPosition)
            if (core::SameText(part, k.Text))
                result.Include(k.Value);
    }
    return result;
}

QString ConstructParamPosition(TGIS_LabelPositions _value)
{
    QStringList words;
    for (const auto& k : kPosition)
        if (_value.Contains(k.Value))
            words << k.Text;
    // The writer never emits "ANY": it lists each member, and an empty set becomes an empty text.
    return words.join(QLatin1Char(':'));
}

// ---- colours -------------------------------------------------------------------

TGIS_Color ParamColor(const QString& _text, TGIS_Color _default)
{
    if (_text == sNil)
        return _default;
    // Names are checked before the numeric forms and ignore ASCII case. Among entries with the
    // same value, the first in kNamedColors wins.
    for (const auto& named : kNamedColors)
        if (core::SameText(_text, named.Name))
            return TGIS_Color(named.Argb);
    if (_text.contains(QLatin1Char(':'))) {
        const QStringList parts = ColonParts(_text);
        // Colon form "R:G:B[:A]". Missing channels stay 0, alpha defaults to 255, and parts after
        // the fourth are ignored.
        quint32 channel[4] = {0, 0, 0, 255};
        for (int i = 0; i < 4 && i < parts.size(); ++i) {
            int v = 0;
            if (!core::TryStrToInt(parts[i], v))
                return _default;
            // Each channel keeps only its low 8 bits: 300 becomes 44 and -1 becomes 255.
            channel[i] = quint32(v) & 0xFF;
        }
        // Example: "10:11:12" gives ARGB FF0A0B0C.
        return TGIS_Color(channel[3] << 24 | channel[0] << 16 | channel[1] << 8 | channel[2]);
    }
    int v = 0;
    if (!core::TryStrToInt(core::Trim(_text), v))
        return _default;
    // Plain integer form: red is the low byte, then green, then blue, and alpha is always FF. So
    // 255 gives FFFF0000 (red) and 16711680 gives FF0000FF (blue).
    const quint32 u = quint32(v);
    const quint32 r = u & 0xFF, g = (u >> 8) & 0xFF, b = (u >> 16) & 0xFF;
    return TGIS_Color(0xFF000000u | r << 16 | g << 8 | b);
}

QString ConstructParamColor(TGIS_Color _value)
{
    const quint32 argb = _value.ARGB;
    // A colour matching a named entry is written as the name, which the reader checks first.
    for (const auto& named : kNamedColors)
        if (named.Argb == argb)
            return named.Name;
    // "R:G:B:A" in decimal, built in place: projects write thousands of colours.
    char16_t text[16];
    // At most 4 parts of 3 digits plus 3 colons is 15 characters, which fits the 16-character
    // buffer.
    qsizetype size = 0;
    const quint32 parts[] = {(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24};
    for (const quint32 part : parts) {
        if (size > 0)
            text[size++] = u':';
        // Each part is written without leading zeros. Example: ARGB 7F0A0B0C becomes
        // "10:11:12:127", which ParamColor reads back exactly.
        if (part >= 100)
            text[size++] = char16_t(u'0' + part / 100);
        if (part >= 10)
            text[size++] = char16_t(u'0' + part / 10 % 10);
        text[size++] = char16_t(u'0' + part % 10);
    }
    return QString(reinterpret_cast<const QChar*>(text), size);
}

// ---- numbers -------------------------------------------------------------------

int ParamInteger(const QString& _text, int _default)
{
    if (_text == sNil)
        return _default;
    // An empty text gives 0, not _default. Only "nil" and unparsable texts give _default.
    if (_text.isEmpty())
        return 0;
    // "RENDER" is matched ignoring ASCII case and gives GIS_RENDER_SIZE.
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
    // As in ParamInteger, an empty text gives 0 and an unparsable text gives _default.
    if (_text.isEmpty())
        return 0;
    double v = 0;
    return core::TryDotStrToFloat(_text, v) ? v : _default;
}

QString ConstructParamFloat(double _value)
{
    // Uses DotFloatToStr, the writer counterpart of the TryDotStrToFloat reader in ParamFloat.
    return core::DotFloatToStr(_value);
}

// ---- bitmaps and symbols -------------------------------------------------------

namespace {

/// False for a path that names something other than a regular file (a device,
/// a pipe, a folder); a missing file is left to the loaders to report.
bool IsRegularFileOrMissing(const QString& _path)
{
    const QFileInfo info(_path);
    // A missing path passes, so a typo still reaches the loader and fails there.
    return !info.exists() || info.isFile();
}

} // namespace

std::unique_ptr<TGIS_Bitmap> ParamBitmap(const QString& _text, const TGIS_Bitmap* _default)
{
    // The caller always owns a separate copy, so the caller's default is never handed out. There
    // is none when _default is null.
    auto copyOfDefault = [&] {
        return _default ? std::make_unique<TGIS_Bitmap>(*_default) : nullptr;
    };
    if (_text == sNil)
        return copyOfDefault();
    // An empty text means "no bitmap", which is unlike "nil", the default.
    if (_text.isEmpty())
        return nullptr;
    // Only regular files: a device or pipe named by a hostile file would never
    // end (or never start) reading.
    if (!IsRegularFileOrMissing(_text))
        return copyOfDefault();
    auto bitmap = std::make_unique<TGIS_Bitmap>();
    try {
        // Failures thrown as core::Exception give a copy of the default. Other exceptions
        // propagate to the caller.
        bitmap->LoadFromFile(_text);
    } catch (const core::Exception&) {
        return copyOfDefault();
    }
    // Keeps the source path when the loader did not record one.
    if (bitmap->Path().isEmpty())
        bitmap->SetPath(_text);
    return bitmap;
}

TGIS_SymbolAbstract* ParamSymbol(const QString& _text, TGIS_SymbolAbstract* _default)
{
    // The default pointer itself is returned, not a copy as in ParamBitmap.
    if (_text == sNil)
        return _default;
    // Texts starting with "&" skip the file check. A path naming a device, pipe or folder gives
    // null, not the default. The check uses the trimmed text, but Prepare receives _text
    // untrimmed.
    if (!core::Trim(_text).startsWith(QLatin1Char('&')) &&
        !IsRegularFileOrMissing(core::Trim(_text)))
        return nullptr;
    return TGIS_SymbolList::Prepare(_text);
}

// ---- size and colon texts ------------------------------------------------------

void gis::SplitNumberAndUnit(const QString& _text, QString& _number, QString& _unit)
{
    qsizetype i = 0;
    const qsizetype n = _text.size();
    // Every character up to the space counts as a blank, control characters included.
    auto blank = [&](qsizetype at) { return _text[at].unicode() <= 32; };
    while (i < n && blank(i))
        ++i;
    QString number;
    // At most one leading sign belongs to the number.
    if (i < n && (_text[i] == QLatin1Char('+') || _text[i] == QLatin1Char('-')))
        number += _text[i++];
    bool separator = false;
    while (i < n) {
        const QChar c = _text[i];
        // Only ASCII digits count; other Unicode digits end the number.
        if (c.isDigit() && c.unicode() < 128) {
            number += c;
        } else if (!separator && (c == QLatin1Char('.') || c == QLatin1Char(','))) {
            separator = true;
            number += QLatin1Char(',');
        } else {
            break;
        }
        ++i;
    }
    // An exponent right after the digits ("1E-5"), so that every number the
    // decimal form writes reads back; no unit starts with a sign or a digit.
    if (i + 1 < n && (_text[i] == QLatin1Char('E') || _text[i] == QLatin1Char('e'))) {
        qsizetype j = i + 1;
        if (j < n && (_text[j] == QLatin1Char('+') || _text[j] == QLatin1Char('-')))
            ++j;
        if (j < n && _text[j].isDigit() && _text[j].unicode() < 128) {
            // The "E" and its sign are copied as written, then the exponent digits.
            number += _text.mid(i, j - i);
            i = j;
            while (i < n && _text[i].isDigit() && _text[i].unicode() < 128)
                number += _text[i++];
        }
    }
    // The unit is the first run of non-blanks after the number, and anything after it is dropped.
    // Example: " -1.5e3 px" gives number "-1,5e3" and unit "px".
    while (i < n && blank(i))
        ++i;
    const qsizetype start = i;
    while (i < n && !blank(i))
        ++i;
    _number = number;
    _unit = _text.mid(start, i - start);
}

QString SizeExText(const QString& _field, const QString& _size, const QString& _unit)
{
    // A size is required, because ParseSizeExText reads the number from the last colon part.
    GIS_ASSERT(!_size.isEmpty());
    // Example: ("", "12", "pt") gives "SIZE:12 pt", and ("w", "2", "") gives "FIELD:w:2".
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
    // Only the first three colon parts are used. The kind comparisons below are case-sensitive.
    SplitColonText(_text, p1, p2, p3);
    _kind = p1;
    // _kind is set even when false is returned.
    if (p1 == QLatin1String("FIELD")) {
        _field = p2;
        gis::SplitNumberAndUnit(p3, _number, _unit);
        return true;
    }
    if (p1 == QLatin1String("SIZE") || p1 == QLatin1String("ANGLE")) {
        _field.clear();
        gis::SplitNumberAndUnit(p2, _number, _unit);
        return true;
    }
    // "RENDERER" sets nothing; any other kind is no size text.
    return p1 == QLatin1String("RENDERER");
}

void SplitColonText(const QString& _text, QString& _a, QString& _b, QString& _c)
{
    // Missing parts come back empty, and parts after the third are ignored.
    const QStringList parts = ColonParts(_text);
    _a = parts.value(0);
    _b = parts.value(1);
    _c = parts.value(2);
}

QString JoinColonText(const QString& _a, const QString& _b, const QString& _c)
{
    // Each empty part is left out with its colon: ("SIZE", "12", "") gives "SIZE:12".
    QString result = _a;
    if (!_b.isEmpty())
        result += QLatin1Char(':') + _b;
    if (!_c.isEmpty())
        result += QLatin1Char(':') + _c;
    return result;
}
