/*
 * Checks with GoogleTest how configuration values turn into stored text and back: the string
 * codec, colours, enumeration keywords, Booleans, sets, numbers, size texts, bitmaps, and the
 * factory that picks a config form from a file name. Most tests are tables of input and expected
 * output, each row checked in a loop that streams the input text into the failure message. Param
 * and ConstructParam functions are tested in pairs as the reader and writer of one value type, and
 * each reader takes a default that some inputs fall back to. The two file tests write through
 * CreateConfigForFile, save, and then open a fresh config on the same path to read the value back.
 */
#include "GisConfig.h"
#include "GisConfigIni.h"
#include "GisConfigXml.h"
#include "core/Exceptions.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <typeinfo>
#include <vector>

// ---- codec -------------------------------------------------------------------

TEST(ConfigCodec, EncodesBreaksBackslashesAndVerbatimSign)
{
    const struct
    {
        // value is the text a caller holds and stored is the text ConstructParamString must
        // produce for it.
        QString value, stored;
    } cases[] = {
        {"a\\b", "a\\\\b"},
        {"l1\r\nl2", "l1\\nl2"},
        {"l1\rl2", "l1\\nl2"},
        // Lines separated by LF alone keep their break.
        {"l1\nl2\nl3", "l1\\nl2\\nl3"},
        {"nil", "nil"},
        {"plain", "plain"},
        // A leading "@" would read back as the verbatim sign: it is doubled.
        {"@C:\\data", "@@C:\\data"},
        // Blanks before it are trimmed by the forms, so it is doubled there too.
        {" \t@x", "@ \t@x"},
        // With line breaks it cannot be verbatim: the "@" is escaped.
        {" @a\nb", " \\@a\\nb"},
        {"\n@a", "\\n@a"},
        {"", ""},
    };
    // Each row encodes with ConstructParamString: a backslash is doubled, and any CR, LF or CR LF
    // becomes backslash n. A text that would decode as verbatim gets an extra "@" in front, so "
    // \t@x" gets one before its blanks.
    for (const auto& c : cases)
        EXPECT_EQ(ConstructParamString(c.value), c.stored) << c.value.toStdString();
}

TEST(ConfigCodec, DecodesStoredTexts)
{
    const struct
    {
        QString stored, value;
    } cases[] = {
        {"a\\\\b", "a\\b"},
        {"l1\\nl2", "l1\r\nl2"},
        {"@C:\\data\\x", "C:\\data\\x"},
        // A lone "@" is the stored empty text (a value "@" is stored as "@@").
        {"@", ""},
        {"@@", "@"},
        {"x\\ty", "x\\ty"},
        {" \\@a\\nb", " @a\r\nb"},
        {"a\\@", "a\\@"},
        {"x\\", "x\\"},
        {"x\\N", "x\\N"},
        {"NIL", "NIL"},
        {"", "dflt"},
        {"nil", "dflt"},
    };
    // Decoding turns backslash n into CR LF and a doubled backslash into one. Other pairs such as
    // backslash t, backslash N or a lone trailing backslash stay as they are. " \@a\nb" shows
    // backslash @ after leading blanks reading as "@", yet "a\@" is kept whole. A leading "@"
    // stops decoding for the rest. Empty text and lower-case "nil" give the default, but "NIL" is
    // kept.
    for (const auto& c : cases)
        EXPECT_EQ(ParamString(c.stored, "dflt"), c.value) << c.stored.toStdString();
}

TEST(ConfigCodec, RoundTripsValues)
{
    const QString values[] = {"a\\b\\\\c", "x\r\ny",        "@verbatim\\n",
                              "@",         "\\n literally", "trailing\\"};
    // Every value here survives encode then decode unchanged, including texts that already hold
    // escape-like pairs or end in a backslash.
    for (const QString& v : values)
        EXPECT_EQ(ParamString(ConstructParamString(v), "d"), v) << v.toStdString();
    // LF-only text comes back with CR LF breaks: the lines stay apart.
    EXPECT_EQ(ParamString(ConstructParamString("a\nb"), "d"), "a\r\nb");
}

// A text whose first character past its blanks is "@" reads back whole from a
// file of either form, the blanks before it too.
TEST(ConfigCodec, VerbatimSignAfterBlanksReadsBackFromBothForms)
{
    QTemporaryDir dir;
    // Both project extensions are used, so the INI and XML project forms named in the factory test
    // are checked with the same values.
    const QString files[] = {QStringLiteral("p.gisgp"), QStringLiteral("p.gisproject")};
    const QString values[] = {QStringLiteral("@x"), QStringLiteral(" \t@x"),
                              QStringLiteral("\t\t@C:\\data")};
    for (const QString& file : files) {
        for (const QString& value : values) {
            SCOPED_TRACE((file + QLatin1Char(' ') + value).toStdString());
            const QString path = dir.filePath(file);
            // Removing the file first makes each case start from an empty config rather than the
            // file the previous case saved.
            QFile::remove(path);
            {
                // The inner scope ends cfg's life before the path is opened again, so the read
                // sees only what Save wrote.
                auto cfg = CreateConfigForFile(nullptr, path);
                // The writer and the reader make the same SetLayer call before touching CS.WKT.
                cfg->SetLayer(nullptr);
                cfg->WriteString(QStringLiteral("CS.WKT"), value, QString());
                cfg->Save();
            }
            auto back = CreateConfigForFile(nullptr, path);
            back->SetLayer(nullptr);
            EXPECT_EQ(back->ReadString(QStringLiteral("CS.WKT"), QString()), value);
        }
    }
}

// Every line break, CR, LF or CR LF, leading, inside or trailing, reads back as
// CR LF from a file of either form; a text with breaks whose first character is
// "@" keeps it (it cannot be stored verbatim).
TEST(ConfigCodec, LineBreaksReadBackAlikeFromBothForms)
{
    QTemporaryDir dir;
    struct Case
    {
        QString value, read;
    };
    std::vector<Case> cases;
    // Each of the eight shapes below is built with CR, LF and CR LF, giving 24 cases per file
    // form.
    for (const QString& br : {QStringLiteral("\r"), QStringLiteral("\n"), QStringLiteral("\r\n")}) {
        cases.push_back({br + "a b", "\r\na b"});
        cases.push_back({"a" + br + "b", "a\r\nb"});
        cases.push_back({"a" + br, "a\r\n"});
        cases.push_back({br + br + "x" + br + br, "\r\n\r\nx\r\n\r\n"});
        cases.push_back({"@a" + br + "b", "@a\r\nb"});
        // Without a break the blanks before "@" survive, as the test above shows. With a break
        // they are lost, and " \t@a" plus a break reads back as "@a" plus CR LF.
        cases.push_back({" \t@a" + br, "@a\r\n"});
        cases.push_back({br + " @x", "\r\n @x"});
        cases.push_back({"@" + br, "@\r\n"});
    }
    for (const QString& file : {QStringLiteral("p.gisgp"), QStringLiteral("p.gisproject")}) {
        for (const Case& c : cases) {
            // The value is percent-encoded in the trace so its CR and LF characters are visible in
            // a failure message.
            SCOPED_TRACE(
                (file + QLatin1Char(' ') + c.value.toUtf8().toPercentEncoding()).toStdString());
            const QString path = dir.filePath(file);
            QFile::remove(path);
            {
                auto cfg = CreateConfigForFile(nullptr, path);
                cfg->SetLayer(nullptr);
                cfg->WriteString(QStringLiteral("CS.WKT"), c.value, QString());
                cfg->Save();
            }
            auto back = CreateConfigForFile(nullptr, path);
            back->SetLayer(nullptr);
            EXPECT_EQ(back->ReadString(QStringLiteral("CS.WKT"), QString()), c.read);
        }
    }
}

// ---- colours ---------------------------------------------------------------------

TEST(ConfigColor, ReadsNamesChannelsAndIntegers)
{
    // The default has distinctive bytes so a fall-back can be told apart from any parsed colour.
    const TGIS_Color def(0x12345678u);
    const struct
    {
        QString text;
        quint32 argb;
    } cases[] = {
        {"nil", 0x12345678u},
        {"red", 0xFFFF0000u},
        {"Aqua", 0xFF00FFFFu},
        {"BLACK", 0xFF000000u},
        {"RENDER", 0x00FF9933u},
        {"255:0:0", 0xFFFF0000u},
        {"0:0:255:128", 0x800000FFu},
        {"1:2", 0xFF010200u},
        {"1::2", 0xFF010200u},
        {"300:0:0", 0xFF2C0000u},
        {"255", 0xFFFF0000u},
        {" 65280", 0xFF00FF00u},
        {"$FF0000", 0xFF0000FFu},
        {"0x10:x20:$30", 0xFF102030u},
        {"abc", 0x12345678u},
        {"1:a:2", 0x12345678u},
        {"", 0x12345678u},
    };
    // Names match in any case. Colon texts give red, green, blue and an optional alpha. A missing
    // channel counts as 0 and a missing alpha as 255, while "1::2" equals "1:2" because the empty
    // item is skipped. A channel keeps only its low byte, so 300 gives 0x2C. A plain integer puts
    // its low byte in red, the next in green and the next in blue, so $FF0000 is blue. Channels
    // accept 0x, x and $ prefixes. Any non-numeric item, empty text or "nil" gives the default.
    for (const auto& c : cases)
        EXPECT_EQ(ParamColor(c.text, def).ARGB, c.argb) << c.text.toStdString();
}

TEST(ConfigColor, WritesFirstNameOrChannels)
{
    const struct
    {
        quint32 argb;
        QString text;
    } cases[] = {
        {0xFF010101u, "1:1:1:255"}, {0x80FF0000u, "255:0:0:128"},   {0x00FF9933u, "RENDER"},
        {0xFFFF0000u, "RED"},       {0xFF000000u, "BLACK"},         {0xFF808080u, "GRAY"},
        {0x00000000u, "0:0:0:0"},   {0x0A6B0C64u, "107:12:100:10"},
    };
    // A value equal to a named colour is written as its upper-case name. Otherwise it is written
    // as red:green:blue:alpha with alpha always present, e.g. 0x0A6B0C64 gives 107:12:100:10.
    for (const auto& c : cases)
        EXPECT_EQ(ConstructParamColor(TGIS_Color(c.argb)), c.text);
}

// ---- enumerations, Booleans, sets -----------------------------------------------------

TEST(ConfigEnums, KeywordsReadIgnoringAsciiCaseAndWriteUpperCase)
{
    // Keyword readers accept any ASCII case and return the default for unknown text or "nil".
    // Writers give the member name in upper case.
    EXPECT_EQ(ParamAlignment("follow", TGIS_LabelAlignment::Single), TGIS_LabelAlignment::Follow);
    EXPECT_EQ(ParamAlignment("bogus", TGIS_LabelAlignment::Center), TGIS_LabelAlignment::Center);
    EXPECT_EQ(ParamAlignment("nil", TGIS_LabelAlignment::Center), TGIS_LabelAlignment::Center);
    EXPECT_EQ(ConstructParamAlignment(TGIS_LabelAlignment::RightJustify), "RIGHTJUSTIFY");
    EXPECT_EQ(ParamChart("bar", TGIS_ChartStyle::Pie), TGIS_ChartStyle::Bar);
    EXPECT_EQ(ConstructParamDormant(TGIS_LayerDormantMode::Agressive), "AGRESSIVE");
    EXPECT_EQ(ParamMarker("TriangleLeft", TGIS_MarkerStyle::Box), TGIS_MarkerStyle::TriangleLeft);
    EXPECT_EQ(ConstructParamPen(TGIS_PenStyle::DashDotDot), "DASHDOTDOT");
    // The brush's Clear is TRANSPARENT; CLEAR belongs to the pen.
    EXPECT_EQ(ParamPattern("CLEAR", TGIS_BrushStyle::Cross), TGIS_BrushStyle::Cross);
    EXPECT_EQ(ParamPattern("transparent", TGIS_BrushStyle::Solid), TGIS_BrushStyle::Clear);
    EXPECT_EQ(ConstructParamPattern(TGIS_BrushStyle::Clear), "TRANSPARENT");
    EXPECT_EQ(ParamPen("clear", TGIS_PenStyle::Solid), TGIS_PenStyle::Clear);
    // Non-ASCII case folding is not applied.
    EXPECT_EQ(ParamMarker(QString::fromUtf8("BOX\u0130"), TGIS_MarkerStyle::Circle),
              TGIS_MarkerStyle::Circle);
}

// Not every reader falls back to its default on unknown text. The 3D layer type gives Off, pixel
// interpretation gives Default and multi-user mode gives Default, while "nil" still yields the
// default.
TEST(ConfigEnums, OtherTextGivesDefaultOrTheNamedMember)
{
    EXPECT_EQ(ParamGround("abc", TGIS_3DGroundType::AboveDem), TGIS_3DGroundType::AboveDem);
    EXPECT_EQ(ParamGround("ondem", TGIS_3DGroundType::AboveZero), TGIS_3DGroundType::OnDem);
    EXPECT_EQ(ParamBasement("LOWEST", TGIS_3DBasementType::Off), TGIS_3DBasementType::Lowest);
    EXPECT_EQ(ParamLayerType3D("abc", TGIS_3DLayerType::Dem), TGIS_3DLayerType::Off);
    EXPECT_EQ(ParamLayerType3D("nil", TGIS_3DLayerType::Dem), TGIS_3DLayerType::Dem);
    EXPECT_EQ(ParamInterpretation("abc", TGIS_LayerPixelInterpretation::Grid),
              TGIS_LayerPixelInterpretation::Default);
    // Writing Default and reading it back with a different default must return Default, so the
    // written keyword is one the reader knows.
    EXPECT_EQ(
        ParamInterpretation(ConstructParamInterpretation(TGIS_LayerPixelInterpretation::Default),
                            TGIS_LayerPixelInterpretation::Grid),
        TGIS_LayerPixelInterpretation::Default);
    EXPECT_EQ(ParamMultiUser("multiuser", TGIS_MultiUser::Default), TGIS_MultiUser::MultiUser);
    EXPECT_EQ(ParamMultiUser("x", TGIS_MultiUser::SingleUser), TGIS_MultiUser::Default);
}

TEST(ConfigEnums, ValuesOutsideATypeRaiseOrFallBack)
{
    // Writers given a value outside their enumeration return a fixed member name in mixed case,
    // such as AboveZero or Arrow1. The marker writer instead throws core::Exception.
    EXPECT_EQ(ConstructParamGround(static_cast<TGIS_3DGroundType>(9)), "AboveZero");
    EXPECT_EQ(ConstructParamBasement(static_cast<TGIS_3DBasementType>(9)), "Off");
    EXPECT_EQ(ConstructParamLayerType3D(static_cast<TGIS_3DLayerType>(9)), "Off");
    EXPECT_EQ(ConstructParamInterpretation(static_cast<TGIS_LayerPixelInterpretation>(9)),
              "Default");
    EXPECT_EQ(ConstructParamNorthArrowStyle(static_cast<TGIS_ControlNorthArrowStyle>(40)),
              "Arrow1");
    EXPECT_EQ(ConstructParamNorthArrowStyle(TGIS_ControlNorthArrowStyle::Rose2), "Rose2");
    // try/catch is used rather than EXPECT_THROW so the exception's message can be checked as
    // well. FAIL runs only if nothing was thrown.
    try {
        ConstructParamMarker(static_cast<TGIS_MarkerStyle>(99));
        FAIL() << "no exception";
    } catch (const core::Exception& e) {
        EXPECT_EQ(e.Message(), "Unsupported Case");
    }
}

TEST(ConfigEnums, NormalizationKeywords)
{
    using N = TGIS_3DNormalizationType;
    const struct
    {
        QString text;
        N value;
    } cases[] = {{"YES", N::Max},     {"no", N::Off},     {"True", N::Max}, {"FALSE", N::Off},
                 {"1", N::Max},       {"0", N::Off},      {"off", N::Off},  {"MAX", N::Max},
                 {"range", N::Range}, {"other", N::Range}};
    // Yes, True and 1 read as Max, and No, False and 0 as Off, as do the keywords Max and Off.
    // "other" yields Range, the default passed here. The writer falls back to "Range" for the
    // out-of-range value 7.
    for (const auto& c : cases)
        EXPECT_EQ(ParamNormalized(c.text, N::Range), c.value) << c.text.toStdString();
    EXPECT_EQ(ConstructParamNormalized(N::Off), "Off");
    EXPECT_EQ(ConstructParamNormalized(N::Max), "Max");
    EXPECT_EQ(ConstructParamNormalized(static_cast<N>(7)), "Range");
}

TEST(ConfigBoolean, Keywords)
{
    const struct
    {
        QString text;
        bool def, value;
    } cases[] = {{"YES", false, true},   {"no", true, false},   {"true", false, true},
                 {"False", true, false}, {"1", false, true},    {"0", true, false},
                 {"2", true, true},      {"nil", false, false}, {"", true, true}};
    // YES, TRUE and 1 read as true and NO, FALSE and 0 as false, in any case. "nil" gives the
    // default. The rows for "2" and "" pass with a default of true. The writer gives YES and NO.
    for (const auto& c : cases)
        EXPECT_EQ(ParamBoolean(c.text, c.def), c.value) << c.text.toStdString();
    EXPECT_EQ(ConstructParamBoolean(true), "YES");
    EXPECT_EQ(ConstructParamBoolean(false), "NO");
}

TEST(ConfigSets, FontStyles)
{
    using F = TGIS_FontStyle;
    const TGIS_FontStyles def{F::StrikeOut};
    // Items are split at colons and trimmed, and unknown ones such as HEAVY are skipped. In this
    // row NORMAL yields the empty set even with BOLD and ITALIC around it. Empty text gives the
    // empty set, not the default. The writer puts Bold before Underline and writes NORMAL for the
    // empty set.
    EXPECT_EQ(ParamFontStyle("BOLD:NORMAL:ITALIC", def), TGIS_FontStyles());
    EXPECT_EQ(ParamFontStyle("bold:italic", def), (TGIS_FontStyles{F::Bold, F::Italic}));
    EXPECT_EQ(ParamFontStyle("", def), TGIS_FontStyles());
    EXPECT_EQ(ParamFontStyle("nil", def), def);
    EXPECT_EQ(ParamFontStyle("HEAVY: underline", def), TGIS_FontStyles{F::Underline});
    EXPECT_EQ(ConstructParamFontStyle({}), "NORMAL");
    EXPECT_EQ(ConstructParamFontStyle({F::Underline, F::Bold}), "BOLD:UNDERLINE");
}

TEST(ConfigSets, LabelPositions)
{
    using P = TGIS_LabelPosition;
    // By these checks ANY holds UpCenter and DownRight but not UpLeft or Flow.
    const TGIS_LabelPositions any = ParamPosition("ANY", {});
    EXPECT_FALSE(any.Contains(P::UpLeft));
    EXPECT_FALSE(any.Contains(P::Flow));
    EXPECT_TRUE(any.Contains(P::UpCenter));
    EXPECT_TRUE(any.Contains(P::DownRight));
    EXPECT_EQ(ParamPosition("UPLEFT:FLOW", {}), (TGIS_LabelPositions{P::UpLeft, P::Flow}));
    EXPECT_EQ(ParamPosition("nil", {P::MiddleCenter}), TGIS_LabelPositions{P::MiddleCenter});
    // The writer orders UpLeft before Flow whatever the input order, leaves Undefined out, and
    // gives empty text for the empty set.
    EXPECT_EQ(ConstructParamPosition({P::Flow, P::UpLeft, P::Undefined}), "UPLEFT:FLOW");
    EXPECT_EQ(ConstructParamPosition({}), "");
}

// ---- numbers ---------------------------------------------------------------------------

TEST(ConfigNumbers, Integers)
{
    const struct
    {
        QString text;
        int value;
    } cases[] = {{"nil", 7},
                 {"", 0},
                 {"12", 12},
                 {"  -3", -3},
                 {"12x", 7},
                 {"$10", 16},
                 {"0x1F", 31},
                 {"RENDER", -268435455},
                 {"render", -268435455},
                 {"99999999999", 7},
                 {"1.5", 7}};
    // Empty text gives 0 rather than the default, and hex with $ or 0x is accepted. Trailing junk,
    // a fraction or a value too large for int gives the default. RENDER in any case maps to
    // -268435455, which writes back as plain digits.
    for (const auto& c : cases)
        EXPECT_EQ(ParamInteger(c.text, 7), c.value) << c.text.toStdString();
    EXPECT_EQ(ConstructParamInteger(-268435455), "-268435455");
}

TEST(ConfigNumbers, Floats)
{
    const struct
    {
        QString text;
        double value;
    } cases[] = {{"nil", 7},      {"", 0},     {"1,5", 1.5}, {"1.5e2", 150},
                 {"-2E-1", -0.2}, {"1.5x", 7}, {"abc", 7}};
    // Comma and point both work as the decimal separator, and exponents are read. As with
    // integers, empty text gives 0 and trailing junk the default. The writer gives 12 without a
    // fraction and writes 1e-5 as "1E-5" with an upper-case E.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ParamFloat(c.text, 7), c.value) << c.text.toStdString();
    EXPECT_EQ(ConstructParamFloat(0.5), "0.5");
    EXPECT_EQ(ConstructParamFloat(12), "12");
    EXPECT_EQ(ConstructParamFloat(1e-5), "1E-5");
}

// ---- size and colon texts ----------------------------------------------------------------

TEST(ConfigSizeText, BuildsAndCuts)
{
    // SizeExText trims its parts. It writes SIZE:number unit without a field and
    // FIELD:field:number unit with one, leaves the unit out when it is empty, and throws when a
    // field comes with no number.
    EXPECT_EQ(SizeExText("", " 12 ", "pt"), "SIZE:12 pt");
    EXPECT_EQ(SizeExText(" height ", "2", " m "), "FIELD:height:2 m");
    EXPECT_EQ(SizeExText("", "3", ""), "SIZE:3");
    EXPECT_THROW(SizeExText("f", "", "pt"), core::Exception);

    const struct
    {
        QString text;
        bool ok;
        QString kind, field, number, unit;
    } cases[] = {
        {"SIZE:12 pt", true, "SIZE", "", "12", "pt"},
        {"SIZE: -1.5mm", true, "SIZE", "", "-1,5", "mm"},
        {"FIELD:height:2,5 m extra", true, "FIELD", "height", "2,5", "m"},
        {"ANGLE:90 deg", true, "ANGLE", "", "90", "deg"},
        {"RENDERER", true, "RENDERER", "old", "old", "old"},
        // Unknown kinds come from files: reported, never an abort.
        {"size:12 pt", false, "size", "old", "old", "old"},
        {"BOGUS:1", false, "BOGUS", "old", "old", "old"},
    };
    // ParseSizeExText always sets kind to the text before the first colon. For SIZE, FIELD and
    // ANGLE it fills field, number and unit, writes the number with a comma separator ("-1.5"
    // becomes "-1,5") and drops words past the unit. For RENDERER, and for rejected kinds such as
    // lower-case size, field, number and unit keep their "old" presets.
    for (const auto& c : cases) {
        QString kind, field = "old", number = "old", unit = "old";
        EXPECT_EQ(ParseSizeExText(c.text, kind, field, number, unit), c.ok) << c.text.toStdString();
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(field, c.field) << c.text.toStdString();
        EXPECT_EQ(number, c.number) << c.text.toStdString();
        EXPECT_EQ(unit, c.unit) << c.text.toStdString();
    }

    QString a, b, c;
    // SplitColonText trims items, skips the empty one between "::" and keeps three, so "w" is
    // dropped. A text with no colon fills only the first. JoinColonText leaves out empty parts
    // together with their colons.
    SplitColonText("x: y ::z:w", a, b, c);
    EXPECT_EQ(QStringList({a, b, c}), QStringList({"x", "y", "z"}));
    SplitColonText("only", a, b, c);
    EXPECT_EQ(QStringList({a, b, c}), QStringList({"only", "", ""}));
    EXPECT_EQ(JoinColonText("a", "", "c"), "a:c");
    EXPECT_EQ(JoinColonText("a", "b", ""), "a:b");
}

// ---- bitmaps ------------------------------------------------------------------------------

TEST(ConfigBitmap, NilEmptyMissingAndLoaded)
{
    QTemporaryDir dir;
    const QString png = dir.filePath("dot.png");
    QImage img(2, 3, QImage::Format_ARGB32);
    img.fill(Qt::red);
    // ASSERT stops the test if the PNG could not be written, since every later check on it would
    // fail for that reason alone.
    ASSERT_TRUE(img.save(png));

    TGIS_Bitmap def(QImage(5, 5, QImage::Format_ARGB32));
    // "nil" returns a bitmap as wide as the default, but gives null when the default is null.
    // Empty text gives null even with a default. A missing file falls back to the default, while a
    // loaded file keeps its own size and records a path.
    auto fromNil = ParamBitmap("nil", &def);
    ASSERT_NE(fromNil, nullptr);
    EXPECT_EQ(fromNil->Width(), 5);
    EXPECT_EQ(ParamBitmap("nil", nullptr), nullptr);
    EXPECT_EQ(ParamBitmap("", &def), nullptr);
    auto missing = ParamBitmap(dir.filePath("none.png"), &def);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->Width(), 5);
    auto loaded = ParamBitmap(png, &def);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Height(), 3);
    EXPECT_FALSE(loaded->Path().isEmpty());
}

// ---- factory --------------------------------------------------------------------------------

TEST(ConfigFactory, FormAndProjectByExtension)
{
    QTemporaryDir dir;
    const struct
    {
        QString file;
        const std::type_info& form;
        bool project;
    } cases[] = {
        {"MAP.GISPROJECT", typeid(TGIS_ConfigProjectXml), true},
        {"city.gisgp", typeid(TGIS_ConfigProjectIni), true},
        {"style.gisstyle", typeid(TGIS_ConfigXml), false},
        {"layer.gislayer", typeid(TGIS_ConfigXml), false},
        {"layer.ini", typeid(TGIS_ConfigIni), false},
        {"layer.GISLS", typeid(TGIS_ConfigIni), false},
        {"layer.gisps", typeid(TGIS_ConfigIni), false},
        {"wms.giswp", typeid(TGIS_ConfigIni), false},
        {"map.txt", typeid(TGIS_ConfigIni), false},
        {"map", typeid(TGIS_ConfigIni), false},
    };
    // The form class and project flag follow the extension in any case. .gisproject and .gisgp are
    // project forms and .gisstyle and .gislayer are XML. Anything else, even a name with no
    // extension, is INI. INI forms report version 10000 and XML forms 11000.
    for (const auto& c : cases) {
        const QString path = dir.filePath(c.file);
        // No file exists at these paths, so the factory works from the name alone, and the last
        // check confirms it writes nothing.
        auto cfg = CreateConfigForFile(nullptr, path);
        ASSERT_NE(cfg, nullptr);
        EXPECT_EQ(typeid(*cfg), c.form) << c.file.toStdString();
        EXPECT_EQ(cfg->IsProject(), c.project) << c.file.toStdString();
        EXPECT_EQ(IsProjectConfigFile(path), c.project) << c.file.toStdString();
        EXPECT_EQ(cfg->Version(),
                  c.form == typeid(TGIS_ConfigIni) || c.form == typeid(TGIS_ConfigProjectIni)
                      ? 10000
                      : 11000);
        EXPECT_FALSE(QFile::exists(path)) << "creating must not write";
    }
}
