// Text twins of drawing parameters: sizes, colours, angles, offsets, styles,
// patterns and positions, what they remember and how they complain.

#include "GisConfig.h"
#include "core/Logger.h"
#include "gis/GisParams.h"
#include "gis/GisSymbol.h"

#include <QImage>
#include <QTemporaryDir>
#include <climits>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

// Tests the text forms of drawing parameters one setter at a time. The tests set a text and check
// the typed value, or set a value and check the text it writes, or read a written text back. They
// also check which warnings the logger records. The fixture clears the logger before each test,
// and Warnings collects only warning entries as "title|text". Twins lists every text setter of a
// vector section with the key its warnings name; two tests use it, one for bad texts and one for
// hostile texts that must survive a save and a load in both layouts. PrintTo lets gtest show
// QString values as quoted text.
void PrintTo(const QString& _s, std::ostream* _os)
{
    *_os << '"' << _s.toStdString() << '"';
}

namespace {

class ParamsTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Echo is turned off and the log cleared, so each test sees only the entries it causes.
        TGIS_Logger::SetEchoToQt(false);
        TGIS_Logger::Clear();
    }
    // Only warning entries count, in the form "Title|Text", which matches expectations such as
    // "Bad Line.Width|\"WIDTH:3\"".
    static QStringList Warnings()
    {
        QStringList out;
        for (const auto& e : TGIS_Logger::Entries())
            if (e.Kind == TGIS_Logger::Level::Warning)
                out << e.Title + QLatin1Char('|') + e.Text;
        return out;
    }
    // Writes a real 2×2 PNG file in the temporary folder, for texts that need an existing image
    // such as "SYMBOL:" and "TEXTURE:".
    QString Png(const QString& name)
    {
        QImage img(2, 2, QImage::Format_ARGB32);
        img.fill(Qt::red);
        const QString path = dir.filePath(name);
        img.save(path, "PNG");
        return path;
    }
    QTemporaryDir dir;
};

struct SizeRead
{
    const char* Text;
    int Size;
};

TEST_F(ParamsTextTest, SizeTextsReadAsTheirIntegerSizes)
{
    // The table shows how an integer size is encoded. Points become twips at 20 per point (12 pt →
    // 240). Pixels are negative (3 px → -3), and 2 dip → 30. Metric lengths are -(1000000000 +
    // millimetres): 1 m → -1000001000 and 1 mi → 1609344 mm. "0,5 in" → 12.7 mm, rounded to 13. mu
    // is -(2000000000 + 100 × value), so 1474836.48 mu reaches 2147483648 and wraps to INT_MIN. A
    // missing or unknown unit gives -1 with no warning.
    const SizeRead cases[] = {
        {"SIZE:12 pt", 240},
        {"size:12 PT", 240},
        {"SIZE:12", -1},
        {"SIZE:12 furlong", -1},
        {"SIZE:3 px", -3},
        {"SIZE:2 dip", 30},
        {"SIZE:15 twips", 15},
        {"SIZE:HAIR", 1},
        {"SIZE:2 mm", -1000000002},
        {"SIZE:1 m", -1000001000},
        {"SIZE:1 mi", -(1000000000 + 1609344)},
        {"SIZE:1 nm", -(1000000000 + 1852000)},
        {"SIZE:0,5 in", -1000000013},
        {"SIZE:1.5 mu", -2000000150},
        {"SIZE:1000000000 px", -1000000000},
        {"SIZE:999999.999 m", -1999999999},
        {"SIZE:1474836.48 mu", INT_MIN},
        {"SIZE:0 mm", 0},
        {"RENDERER", GIS_RENDER_SIZE},
    };
    // Each case uses a fresh line, and no size text may bind the width to a field.
    for (const auto& c : cases) {
        TGIS_ParamsLine line(nullptr);
        line.SetWidthAsText(QString::fromLatin1(c.Text));
        EXPECT_EQ(line.Width(), c.Size) << c.Text;
        EXPECT_FALSE(line.WidthEx().IsBound()) << c.Text;
    }
    EXPECT_TRUE(Warnings().isEmpty());
}

TEST_F(ParamsTextTest, SizesOutOfTheirRangeReadAsItsNearestEndAndSaySo)
{
    // Out-of-range values clamp to the nearest end of their range: negatives to 0, metric to
    // 999999999 mm (-1999999999), pixels to -1000000000, twips to 1000000000, and mu to INT_MIN.
    // Each case logs exactly one "Out of range" warning naming the key and the text.
    const SizeRead cases[] = {
        {"SIZE:-3 mm", 0},
        {"SIZE:-5 mu", 0},
        {"SIZE:-0.5 in", 0},
        {"SIZE:1e308 km", -1999999999},
        {"SIZE:2000 km", -1999999999},
        {"SIZE:5000000000 px", -1000000000},
        {"SIZE:2e9 twips", 1000000000},
        {"SIZE:5000000 mu", INT_MIN},
    };
    for (const auto& c : cases) {
        TGIS_Logger::Clear();
        TGIS_ParamsLine line(nullptr);
        line.SetWidthAsText(QString::fromLatin1(c.Text));
        EXPECT_EQ(line.Width(), c.Size) << c.Text;
        EXPECT_EQ(Warnings(),
                  QStringList{
                      QStringLiteral("Out of range Line.Width|\"%1\"").arg(QLatin1String(c.Text))});
    }

    // Offsets are plain doubles in metres, so they clamp at ±1.7e308 rather than at an integer
    // range.
    struct OffsetRead
    {
        const char* Text;
        double Offset;
    } offsets[] = {{"SIZE:1e308 km", 1.7e308}, {"SIZE:-1e308 nm", -1.7e308}};
    for (const auto& c : offsets) {
        TGIS_Logger::Clear();
        TGIS_ParamsSectionVector s;
        s.SetFalseZAsText(QString::fromLatin1(c.Text));
        EXPECT_EQ(s.FalseZ(), c.Offset) << c.Text;
        EXPECT_EQ(
            Warnings(),
            QStringList{QStringLiteral("Out of range FalseZ|\"%1\"").arg(QLatin1String(c.Text))});
    }

    // The older point-size key of the typed layout: 1 to 250 points.
    struct PointRead
    {
        const char* Stored;
        int FontSize;
    } points[] = {{"999999", 5000}, {"-4", 20}};
    // The raw integer is written straight into an ini config and read through the labels group.
    // 999999 pt clamps to 250 pt (5000 twips), and -4 clamps to 1 pt (20 twips). The warning
    // quotes the stored number.
    for (const auto& c : points) {
        TGIS_Logger::Clear();
        auto cfg = CreateConfigForFile(nullptr, dir.filePath("p.ini"));
        cfg->SetSection(0, false);
        cfg->WriteInteger("Label.Font.Size", QByteArray(c.Stored).toInt(), 0);
        TGIS_ParamsSectionVector s;
        s.Labels().LoadFromConfig(cfg.get());
        EXPECT_EQ(s.Labels().FontSize(), c.FontSize) << c.Stored;
        EXPECT_EQ(Warnings(), QStringList{QStringLiteral("Out of range Label.Font.Size|\"%1\"")
                                              .arg(QLatin1String(c.Stored))});
    }
}

struct SizeWrite
{
    int Size;
    const char* Text;
};

TEST_F(ParamsTextTest, SizesWriteTheirTextAndReadBackTheSameInteger)
{
    // Writing picks the unit per value, and each text must read back to the same integer. For
    // example, 240 twips gives "12 pt" while 2000 and 15 stay twips. 1000 mm gives "1 m", 3048 mm
    // gives "10 ft", 100 mm gives "10 cm", and INT_MIN gives "1474836.48 mu".
    const SizeWrite cases[] = {
        {240, "SIZE:12 pt"},
        {2000, "SIZE:2000 twips"},
        {15, "SIZE:15 twips"},
        {0, "SIZE:0 pt"},
        {-3, "SIZE:3 px"},
        {-1000000002, "SIZE:2 mm"},
        {-1000001000, "SIZE:1 m"},
        {-2000000150, "SIZE:1.5 mu"},
        {-(1000000000 + 1609344), "SIZE:1 mi"},
        {-(1000000000 + 1852000), "SIZE:1 nm"},
        {-1000003048, "SIZE:10 ft"},
        {-1000000254, "SIZE:10 in"},
        {-1000000100, "SIZE:10 cm"},
        {-1000000010, "SIZE:1 cm"},
        {1000000000, "SIZE:1000000000 twips"},
        {-1000000000, "SIZE:1000000000 px"},
        {INT_MIN, "SIZE:1474836.48 mu"},
        {GIS_RENDER_SIZE, "RENDERER"},
    };
    // Each case sets the value, then checks both the text it writes and the integer a fresh marker
    // reads from that text.
    for (const auto& c : cases) {
        TGIS_ParamsMarker marker(nullptr);
        marker.SetSize(c.Size);
        EXPECT_EQ(marker.SizeAsText(), QString::fromLatin1(c.Text)) << c.Size;
        TGIS_ParamsMarker back(nullptr);
        back.SetSizeAsText(marker.SizeAsText());
        EXPECT_EQ(back.Size(), c.Size) << c.Text;
    }
}

TEST_F(ParamsTextTest, OldPhysicalTwipsBecomeMillimetresThatStayPut)
{
    // Above 1000000000: a length in twips from older files; its text is metric.
    for (int size : {1005669291, INT_MAX}) {
        // A size above 1000000000 must turn into a metric text on its first round trip (below
        // -1000000000) and then stay the same on every later round trip.
        TGIS_ParamsLine line(nullptr);
        line.SetWidth(size);
        TGIS_ParamsLine once(nullptr);
        once.SetWidthAsText(line.WidthAsText());
        TGIS_ParamsLine twice(nullptr);
        twice.SetWidthAsText(once.WidthAsText());
        EXPECT_LT(once.Width(), -1000000000) << size;
        EXPECT_EQ(twice.Width(), once.Width()) << size;
    }
    // One twip of the old form rounds to no length: a zero size, not the
    // largest pixel size.
    TGIS_ParamsLine tiny(nullptr);
    tiny.SetWidth(1000000001);
    EXPECT_EQ(tiny.WidthAsText(), "SIZE:0 pt");
    // "0 mm" reads as 0, not as the metric base -1000000000.
    tiny.SetWidthAsText("SIZE:0 mm");
    EXPECT_EQ(tiny.Width(), 0);
}

TEST_F(ParamsTextTest, SizeTwinRemembersItsTextUntilTheValueIsSet)
{
    TGIS_ParamsLine line(nullptr);
    // 0.5 in is 12.7 mm, stored as 13, yet the text set is what gets written back. Assign copies
    // that remembered text.
    line.SetWidthAsText("SIZE:0.5 in");
    EXPECT_EQ(line.Width(), -1000000013);
    EXPECT_EQ(line.WidthAsText(), "SIZE:0.5 in");
    TGIS_ParamsLine copy(nullptr);
    copy.Assign(line);
    EXPECT_EQ(copy.WidthAsText(), "SIZE:0.5 in");
    // Setting the value, even to the same number, drops the remembered text, so the text is
    // rebuilt from 13 mm.
    line.SetWidth(line.Width());
    EXPECT_EQ(line.WidthAsText(), "SIZE:13 mm");
    // A text that fails keeps the remembered one.
    copy.SetWidthAsText("WIDTH:3");
    EXPECT_EQ(copy.WidthAsText(), "SIZE:0.5 in");
    EXPECT_EQ(Warnings(), QStringList{"Bad Line.Width|\"WIDTH:3\""});
}

struct Binding
{
    const char* Text;
    double Factor;
    bool Scalable;
};

// The size after the field name becomes the factor, in the same encoding as a size but without the
// metric base. So 2 px → -2, 12 pt → 240, 0.5 twips → 0.5 and 3 m → -3000. Metric and mu factors
// are scalable; pixel, point and twip factors are not.
TEST_F(ParamsTextTest, FieldSizeTextsBindAndEveryBindingReadsBack)
{
    const Binding cases[] = {
        {"FIELD:POP:2 px", -2, false},       {"FIELD:POP:12 pt", 240, false},
        {"FIELD:POP:0.5 twips", 0.5, false}, {"FIELD:POP:3 m", -3000, true},
        {"FIELD:POP:1 mu", -100, true},
    };
    for (const auto& c : cases) {
        TGIS_ParamsMarker marker(nullptr);
        marker.SetSize(77);
        marker.SetSizeAsText(QString::fromLatin1(c.Text));
        // A field text changes only the binding; the plain value set before stays 77.
        EXPECT_EQ(marker.Size(), 77) << c.Text; // the value stays
        EXPECT_EQ(marker.SizeEx().Field(), "POP") << c.Text;
        EXPECT_DOUBLE_EQ(marker.SizeEx().Factor(), c.Factor) << c.Text;
        EXPECT_EQ(marker.SizeEx().Scalable(), c.Scalable) << c.Text;

        // Built from the binding alone (nothing remembered), the text reads back
        // the same binding.
        TGIS_ParamsMarker built(nullptr);
        // Bind with no remembered text makes the marker write its text from the factor. Reading
        // that text back must give the same factor and flag.
        built.SizeEx().Bind("POP", c.Factor, c.Scalable);
        TGIS_ParamsMarker back(nullptr);
        back.SetSizeAsText(built.SizeAsText());
        EXPECT_DOUBLE_EQ(back.SizeEx().Factor(), c.Factor) << built.SizeAsText().toStdString();
        EXPECT_EQ(back.SizeEx().Scalable(), c.Scalable) << built.SizeAsText().toStdString();
    }
    TGIS_ParamsMarker marker(nullptr);
    // A field name without a size does not bind. A later SIZE text removes any binding and sets
    // the value.
    marker.SetSizeAsText("FIELD:POP");
    EXPECT_FALSE(marker.SizeEx().IsBound());
    marker.SetSizeAsText("FIELD:POP:2 px");
    marker.SetSizeAsText("SIZE:4 px");
    EXPECT_FALSE(marker.SizeEx().IsBound());
    EXPECT_EQ(marker.Size(), -4);
    // A size without binding takes a field text without effect.
    TGIS_ParamsLine line(nullptr);
    // The symbol gap has no binding, so a field text leaves it at 0 with no warning.
    line.SetSymbolGapAsText("FIELD:GAP:2 px");
    EXPECT_EQ(line.SymbolGap(), 0);
    EXPECT_EQ(line.SymbolGapAsText(), "SIZE:0 pt");
    EXPECT_TRUE(Warnings().isEmpty());
}

TEST_F(ParamsTextTest, ColourTexts)
{
    TGIS_ParamsArea area(nullptr);
    // Six hex digits get an opaque alpha of FF. Lowercase input is accepted, and the text is
    // written in uppercase with eight digits.
    area.SetColorAsText("ARGB:FF0000");
    EXPECT_EQ(area.Color(), TGIS_Color(0xFFFF0000u));
    area.SetColorAsText("ARGB:80FF0000");
    EXPECT_EQ(area.Color(), TGIS_Color(0x80FF0000u));
    area.SetColorAsText("argb:ff008000");
    EXPECT_EQ(area.Color(), TGIS_Color::Green);
    EXPECT_EQ(area.ColorAsText(), "ARGB:FF008000");
    area.SetColorAsText("RENDERER");
    EXPECT_EQ(area.Color(), TGIS_Color::RenderColor);
    EXPECT_EQ(area.ColorAsText(), "RENDERER");
    // A field text binds the colour and sets the value to RenderColor. The next ARGB text removes
    // the binding.
    area.SetColorAsText("FIELD:HEIGHT");
    EXPECT_EQ(area.ColorEx().Field(), "HEIGHT");
    EXPECT_EQ(area.Color(), TGIS_Color::RenderColor);
    EXPECT_EQ(area.ColorAsText(), "FIELD:HEIGHT");
    area.SetColorAsText("ARGB:000000FF");
    EXPECT_FALSE(area.ColorEx().IsBound());
    EXPECT_EQ(area.Color(), TGIS_Color(0x000000FFu));

    TGIS_ParamsRender render(nullptr);
    // Render colours reject a field text, hex that is not a number, and more than eight digits.
    // Each failure keeps the default and logs a warning. The first warning names "ColorDefault"
    // without the "Render." prefix.
    render.SetColorDefaultAsText("FIELD:HEIGHT");
    render.SetStartColorAsText("ARGB:XYZ");
    render.SetEndColorAsText("ARGB:123456789");
    EXPECT_EQ(render.ColorDefault(), TGIS_Color::Navy);
    EXPECT_EQ(render.StartColor(), TGIS_Color::White);
    EXPECT_EQ(render.EndColor(), TGIS_Color::Green);
    EXPECT_EQ(Warnings(), (QStringList{"Bad ColorDefault|\"FIELD:HEIGHT\"",
                                       "Bad Render.StartColor|\"ARGB:XYZ\"",
                                       "Bad Render.EndColor|\"ARGB:123456789\""}));
}

TEST_F(ParamsTextTest, AngleTexts)
{
    const double pi = std::acos(-1.0);
    TGIS_ParamsLabel label(nullptr);
    // Degrees become radians; "ANGLE:90" with no unit reads as 0 without a warning.
    label.SetRotateAsText("ANGLE:90 deg");
    EXPECT_DOUBLE_EQ(label.Rotate(), pi / 2);
    label.SetRotateAsText("ANGLE:1.5 rad");
    EXPECT_DOUBLE_EQ(label.Rotate(), 1.5);
    label.SetRotateAsText("ANGLE:90");
    EXPECT_EQ(label.Rotate(), 0);
    // Whole degrees are written as such; other angles keep their value.
    for (double angle : {pi / 2, pi / 4, -pi, 3 * pi / 180}) {
        label.SetRotate(angle);
        EXPECT_TRUE(label.RotateAsText().endsWith(" deg")) << label.RotateAsText().toStdString();
        TGIS_ParamsLabel back(nullptr);
        back.SetRotateAsText(label.RotateAsText());
        EXPECT_NEAR(back.Rotate(), angle, 1e-15);
    }
    // An angle that is not whole degrees is written in radians with up to 15 significant digits.
    label.SetRotate(1);
    EXPECT_EQ(label.RotateAsText(), "ANGLE:1 rad");
    label.SetRotate(0.123456789012345);
    EXPECT_EQ(label.RotateAsText(), "ANGLE:0.123456789012345 rad");
    // An unreadable number is ignored quietly.
    label.SetRotateAsText("ANGLE:abc deg");
    EXPECT_EQ(label.Rotate(), 0.123456789012345);
    EXPECT_TRUE(Warnings().isEmpty());

    // A bound angle writes a text that reads back its factor.
    TGIS_ParamsLabel bound(nullptr);
    // A bound angle writes a text that carries its factor. A "FIELD:ROT:90 deg" text then converts
    // the factor to radians, giving π/2.
    bound.RotateEx().Bind("ROT", 0.25, false);
    TGIS_ParamsLabel back(nullptr);
    back.SetRotateAsText(bound.RotateAsText());
    EXPECT_EQ(back.RotateEx().Field(), "ROT");
    EXPECT_DOUBLE_EQ(back.RotateEx().Factor(), 0.25);
    back.SetRotateAsText("FIELD:ROT:90 deg");
    EXPECT_DOUBLE_EQ(back.RotateEx().Factor(), pi / 2);

    // Without a binding a field text is ignored.
    TGIS_ParamsArea area(nullptr);
    // The outline rotation has no binding, so the field text is ignored. The warning for the bad
    // text uses the key "Area.OutlineRotate".
    area.SetOutlineSymbolRotateAsText("FIELD:R:1 rad");
    EXPECT_EQ(area.OutlineSymbolRotate(), 0);
    area.SetOutlineSymbolRotateAsText("TURN:3");
    EXPECT_EQ(Warnings(), QStringList{"Bad Area.OutlineRotate|\"TURN:3\""});
}

TEST_F(ParamsTextTest, OffsetTexts)
{
    TGIS_ParamsSectionVector section;
    section.SetFalseZ(-2.5);
    // Offsets are written in metres with no space before the unit, and that text reads back.
    EXPECT_EQ(section.FalseZAsText(), "SIZE:-2.5m");
    TGIS_ParamsSectionVector back;
    back.SetFalseZAsText(section.FalseZAsText());
    EXPECT_DOUBLE_EQ(back.FalseZ(), -2.5);
    back.SetFalseZAsText("SIZE:3 ft");
    EXPECT_DOUBLE_EQ(back.FalseZ(), 0.9144);
    // Neither the empty text nor "nil" logs a warning, and both leave 0.9144 in place.
    back.SetFalseZAsText("");
    back.SetFalseZAsText("nil");
    EXPECT_DOUBLE_EQ(back.FalseZ(), 0.9144);
    // Unlike a width, an offset without a unit is a warning, and so is an unknown unit. A field
    // text stores its factor in metres, so 2 km → 2000, and the factor is not scalable.
    back.SetFalseZAsText("SIZE:3");
    back.SetFalseMAsText("SIZE:3 parsecs");
    EXPECT_EQ(Warnings(), (QStringList{"Bad FalseZ|\"SIZE:3\"", "Bad FalseM|\"SIZE:3 parsecs\""}));
    back.SetFalseMAsText("FIELD:Z:2 km");
    EXPECT_EQ(back.FalseMEx().Field(), "Z");
    EXPECT_DOUBLE_EQ(back.FalseMEx().Factor(), 2000);
    EXPECT_FALSE(back.FalseMEx().Scalable());

    // Numbers the decimal form writes with an exponent read back.
    for (double offset : {1e-7, -3.5e20}) {
        TGIS_ParamsSectionVector s;
        s.SetFalseM(offset);
        TGIS_ParamsSectionVector r;
        r.SetFalseMAsText(s.FalseMAsText());
        EXPECT_DOUBLE_EQ(r.FalseM(), offset) << s.FalseMAsText().toStdString();
    }
}

TEST_F(ParamsTextTest, PenMarkerPatternAndPositionTexts)
{
    TGIS_ParamsLine line(nullptr);
    // A known stock name is remembered as written. An unknown one falls back to Solid without a
    // warning.
    line.SetStyleAsText("STOCK:dash");
    EXPECT_EQ(line.Style(), TGIS_PenStyle::Dash);
    EXPECT_EQ(line.StyleAsText(), "STOCK:dash"); // remembered
    line.SetStyleAsText("STOCK:wavy");
    EXPECT_EQ(line.Style(), TGIS_PenStyle::Solid);
    // CODE:ab makes a symbol named "&ab". Once the symbol is set as a value, the text is rebuilt
    // from that name.
    line.SetStyleAsText("CODE:ab");
    ASSERT_NE(line.Symbol(), nullptr);
    EXPECT_EQ(line.Symbol()->Name(), "&ab");
    line.SetSymbol(line.Symbol());
    EXPECT_EQ(line.StyleAsText(), "CODE:&ab");
    line.SetStyleAsText("FIELD:PEN");
    EXPECT_EQ(line.StyleEx().Field(), "PEN");

    TGIS_ParamsMarker marker(nullptr);
    // The marker's outline style rejects a symbol and its style rejects a field text; both warn.
    // An unknown stock marker becomes Cross without a warning.
    marker.SetOutlineStyleAsText("SYMBOL:x");
    marker.SetStyleAsText("FIELD:x");
    marker.SetStyleAsText("STOCK:circle");
    EXPECT_EQ(marker.Style(), TGIS_MarkerStyle::Circle);
    marker.SetStyleAsText("STOCK:zzz");
    EXPECT_EQ(marker.Style(), TGIS_MarkerStyle::Cross);
    const QString png = Png("m.png");
    marker.SetStyleAsText("SYMBOL:" + png);
    ASSERT_NE(marker.Symbol(), nullptr);
    EXPECT_EQ(marker.StyleAsText(), "SYMBOL:" + png);

    TGIS_ParamsArea area(nullptr);
    // Each pattern form replaces the last. TEXTURE loads a bitmap, SYMBOL drops the bitmap, and an
    // unknown stock name drops the symbol and falls back to Solid. A missing image file warns, and
    // a line rejects a symbol pattern under the key "Pattern".
    area.SetPatternAsText("STOCK:transparent");
    EXPECT_EQ(area.Pattern(), TGIS_BrushStyle::Clear);
    area.SetPatternAsText("TEXTURE:" + png);
    ASSERT_NE(area.Bitmap(), nullptr);
    EXPECT_EQ(area.PatternAsText(), "TEXTURE:" + png);
    area.SetPatternAsText("SYMBOL:" + png);
    EXPECT_EQ(area.Bitmap(), nullptr);
    EXPECT_EQ(area.PatternAsText(), "SYMBOL:" + png);
    area.SetPatternAsText("STOCK:zz");
    EXPECT_EQ(area.Symbol(), nullptr);
    EXPECT_EQ(area.Pattern(), TGIS_BrushStyle::Solid);
    area.SetPatternAsText("TEXTURE:" + dir.filePath("missing.png"));
    line.SetPatternAsText("SYMBOL:" + png);

    TGIS_ParamsLabel label(nullptr);
    // A position is a set written as colon-joined stock names, and a field text binds it.
    EXPECT_EQ(label.PositionAsText(), "STOCK:UPRIGHT");
    label.SetPositionAsText("STOCK:UPLEFT:FLOW");
    EXPECT_EQ(label.Position(),
              (TGIS_LabelPositions{TGIS_LabelPosition::UpLeft, TGIS_LabelPosition::Flow}));
    label.SetPositionAsText("FIELD:POS");
    EXPECT_EQ(label.PositionAsText(), "FIELD:POS");

    // The warnings must be exactly these four, in the order they were caused.
    EXPECT_EQ(Warnings(),
              (QStringList{"Bad OutlineStyle|\"SYMBOL:x\"", "Bad Marker.Style|\"FIELD:x\"",
                           "Bad Area.Pattern|\"TEXTURE:" + dir.filePath("missing.png") + "\"",
                           "Bad Pattern|\"SYMBOL:" + png + "\""}));
}

// Name is the key a warning from Set must carry, which is not always the name of the setter.
struct Title
{
    const char* Name;
    std::function<void(TGIS_ParamsSectionVector&, const QString&)> Set;
};

// Every text setter of a vector section, paired with the key its warnings name. Setters shared by
// all feature groups name keys without a group prefix, such as "Pattern" and "Color"; others carry
// one, such as "Area.OutlineGap".
std::vector<Title> Twins()
{
    using S = TGIS_ParamsSectionVector;
    using Q = const QString&;
    return {
        {"Render.SizeDefault", [](S& s, Q t) { s.Render().SetSizeDefaultAsText(t); }},
        {"ColorDefault", [](S& s, Q t) { s.Render().SetColorDefaultAsText(t); }},
        {"Render.StartSize", [](S& s, Q t) { s.Render().SetStartSizeAsText(t); }},
        {"Render.EndSize", [](S& s, Q t) { s.Render().SetEndSizeAsText(t); }},
        {"Render.StartColor", [](S& s, Q t) { s.Render().SetStartColorAsText(t); }},
        {"Render.EndColor", [](S& s, Q t) { s.Render().SetEndColorAsText(t); }},
        {"Render.StartSizeEx", [](S& s, Q t) { s.Render().SetStartSizeExAsText(t); }},
        {"Render.EndSizeEx", [](S& s, Q t) { s.Render().SetEndSizeExAsText(t); }},
        {"Render.StartColorEx", [](S& s, Q t) { s.Render().SetStartColorExAsText(t); }},
        {"Render.EndColorEx", [](S& s, Q t) { s.Render().SetEndColorExAsText(t); }},
        {"Pattern", [](S& s, Q t) { s.Marker().SetPatternAsText(t); }},
        {"Color", [](S& s, Q t) { s.Line().SetColorAsText(t); }},
        {"OutlineStyle", [](S& s, Q t) { s.Labels().SetOutlineStyleAsText(t); }},
        {"OutlinePattern", [](S& s, Q t) { s.Chart().SetOutlinePatternAsText(t); }},
        {"OutlineColor", [](S& s, Q t) { s.Marker().SetOutlineColorAsText(t); }},
        {"OutlineWidth", [](S& s, Q t) { s.Area().SetOutlineWidthAsText(t); }},
        {"SmartSize", [](S& s, Q t) { s.Line().SetSmartSizeAsText(t); }},
        {"Line.Style", [](S& s, Q t) { s.Line().SetStyleAsText(t); }},
        {"Line.Width", [](S& s, Q t) { s.Line().SetWidthAsText(t); }},
        {"Line.SymbolGap", [](S& s, Q t) { s.Line().SetSymbolGapAsText(t); }},
        {"Line.SymbolRotate", [](S& s, Q t) { s.Line().SetSymbolRotateAsText(t); }},
        {"Area.Pattern", [](S& s, Q t) { s.Area().SetPatternAsText(t); }},
        {"Area.SymbolSize", [](S& s, Q t) { s.Area().SetSymbolSizeAsText(t); }},
        {"Area.SymbolGap", [](S& s, Q t) { s.Area().SetSymbolGapAsText(t); }},
        {"Area.SymbolRotate", [](S& s, Q t) { s.Area().SetSymbolRotateAsText(t); }},
        {"Area.OutlineStyle", [](S& s, Q t) { s.Area().SetOutlineStyleAsText(t); }},
        {"Area.OutlinePattern", [](S& s, Q t) { s.Area().SetOutlinePatternAsText(t); }},
        {"Area.OutlineGap", [](S& s, Q t) { s.Area().SetOutlineSymbolGapAsText(t); }},
        {"Area.OutlineRotate", [](S& s, Q t) { s.Area().SetOutlineSymbolRotateAsText(t); }},
        {"Marker.Style", [](S& s, Q t) { s.Marker().SetStyleAsText(t); }},
        {"Marker.Size", [](S& s, Q t) { s.Marker().SetSizeAsText(t); }},
        {"Marker.SymbolRotate", [](S& s, Q t) { s.Marker().SetSymbolRotateAsText(t); }},
        {"Label.Height", [](S& s, Q t) { s.Labels().SetHeightAsText(t); }},
        {"Label.Position", [](S& s, Q t) { s.Labels().SetPositionAsText(t); }},
        {"Label.Font.Color", [](S& s, Q t) { s.Labels().SetFontColorAsText(t); }},
        {"Label.FontSize", [](S& s, Q t) { s.Labels().SetFontSizeAsText(t); }},
        {"Label.Width", [](S& s, Q t) { s.Labels().SetWidthAsText(t); }},
        {"Label.Rotate", [](S& s, Q t) { s.Labels().SetRotateAsText(t); }},
        {"Chart.Size", [](S& s, Q t) { s.Chart().SetSizeAsText(t); }},
        {"FalseZ", [](S& s, Q t) { s.SetFalseZAsText(t); }},
        {"FalseM", [](S& s, Q t) { s.SetFalseMAsText(t); }},
    };
}

TEST_F(ParamsTextTest, EveryTwinNamesItsKeyWhenItCannotReadAText)
{
    for (const auto& c : Twins()) {
        TGIS_Logger::Clear();
        TGIS_ParamsSectionVector section;
        // Serial is read before the bad text, so the check below shows that a rejected text leaves
        // the section unchanged.
        const quint64 serial = section.Serial();
        c.Set(section, QStringLiteral("WRONG:1"));
        // An unknown prefix must give exactly one warning naming the key and quoting the text.
        EXPECT_EQ(Warnings(), QStringList{QStringLiteral("Bad %1|\"WRONG:1\"").arg(c.Name)});
        EXPECT_EQ(section.Serial(), serial) << c.Name;
    }
}

TEST_F(ParamsTextTest, ImagesAndSymbolsComeOnlyFromRegularFiles)
{
    // A device would never end reading; a folder is no image.
    TGIS_ParamsArea area(nullptr);
    // None of the three texts may load anything. Each must log exactly one entry, and the two
    // helpers must also return null for a device.
    area.SetPatternAsText("TEXTURE:/dev/zero");
    area.SetPatternAsText("SYMBOL:/dev/zero");
    area.SetPatternAsText("TEXTURE:" + dir.path());
    EXPECT_EQ(area.Bitmap(), nullptr);
    EXPECT_EQ(area.Symbol(), nullptr);
    EXPECT_EQ(TGIS_Logger::Entries().size(), 3u);
    EXPECT_EQ(ParamBitmap("/dev/zero", nullptr), nullptr);
    EXPECT_EQ(ParamSymbol("/dev/zero", nullptr), nullptr);
}

TEST_F(ParamsTextTest, PointsAndFontSizes)
{
    // Points become twips at 20 per point. GIS_RENDER_SIZE, INT_MAX and INT_MIN pass through
    // unchanged.
    EXPECT_EQ(TGIS_ParamsLabelFont::PtToFontSize(12), 240);
    EXPECT_EQ(TGIS_ParamsLabelFont::PtToFontSize(GIS_RENDER_SIZE), GIS_RENDER_SIZE);
    EXPECT_EQ(TGIS_ParamsLabelFont::PtToFontSize(INT_MAX), INT_MAX);
    EXPECT_EQ(TGIS_ParamsLabelFont::PtToFontSize(INT_MIN), INT_MIN);
    // Twips become points with halves going to the even number (12.5 → 12, 13.5 → 14). The result
    // is capped at 250 points, and GIS_RENDER_SIZE gives 0.
    EXPECT_EQ(TGIS_ParamsLabelFont::FontSizeToPt(240), 12);
    EXPECT_EQ(TGIS_ParamsLabelFont::FontSizeToPt(250), 12);
    EXPECT_EQ(TGIS_ParamsLabelFont::FontSizeToPt(270), 14);
    EXPECT_EQ(TGIS_ParamsLabelFont::FontSizeToPt(100000), 250);
    EXPECT_EQ(TGIS_ParamsLabelFont::FontSizeToPt(GIS_RENDER_SIZE), 0);
}

TEST_F(ParamsTextTest, HostileTextsNeitherRaiseNorBreakTheTextsWrittenAfterThem)
{
    // Empty, truncated, overlong and overflowing texts, including a lone NUL, 5000 colons and 3000
    // nines.
    const QString hostile[] = {
        "",
        ":",
        "::::",
        "FIELD:",
        "FIELD::",
        "FIELD:x:",
        "SIZE:",
        "SIZE:-",
        "SIZE:.",
        "SIZE:1e999999 px",
        "SIZE:99999999999999999999999 mu",
        "SIZE:-99999999999999999999 in",
        "ARGB:",
        "ARGB:-1",
        "ARGB:FFFFFFFFFF",
        "ANGLE:1e400 deg",
        "ANGLE:deg",
        "STOCK:",
        "CODE:",
        "SYMBOL:",
        "TEXTURE:",
        QString(QChar(0)),
        QString(5000, QLatin1Char(':')),
        QStringLiteral("SIZE:") + QString(3000, QLatin1Char('9')) + " pt",
    };
    // One config per layout, reused for every case, so the texts written by earlier cases stay in
    // the files.
    auto xml = CreateConfigForFile(nullptr, dir.filePath("h.gisstyle"));
    auto ini = CreateConfigForFile(nullptr, dir.filePath("h.ini"));
    for (const auto& c : Twins())
        for (const QString& text : hostile) {
            // Each case gets a fresh list, so one text cannot affect the next case's section.
            TGIS_ParamsList list(std::make_unique<TGIS_ParamsSectionVector>());
            auto& section = static_cast<TGIS_ParamsSectionVector&>(list.Item(0));
            // No setter may throw. The list is then written in both layouts and loaded back from
            // each, and none of these steps may throw either.
            EXPECT_NO_THROW(c.Set(section, text)) << c.Name;
            // Whatever was accepted is written (every text twin and typed value)
            // and read back without a failure.
            EXPECT_NO_THROW(list.SaveToConfig(xml.get())) << c.Name;
            EXPECT_NO_THROW(list.SaveToConfig(ini.get())) << c.Name;
            EXPECT_NO_THROW(list.LoadFromConfig(xml.get())) << c.Name;
            EXPECT_NO_THROW(list.LoadFromConfig(ini.get())) << c.Name;
        }
}

} // namespace
