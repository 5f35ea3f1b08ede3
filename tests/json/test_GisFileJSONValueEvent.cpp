// The tokenizer's value event: which values it sees, what taking one leaves
// in the tree, and that errors of the text and of the handler still end the
// parse.

#include "GisFileJSON.h"
#include "core/Exceptions.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace {

/// One call of the event: the value's level, its kind and the member names of
/// the levels below it (empty for an array's element).
struct Seen
{
    int Level;
    TGIS_JSONType Kind;
    QString Member0;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& _s, std::ostream* _os)
{
    *_os << "{" << _s.Level << "," << int(_s.Kind) << ",\"" << _s.Member0.toStdString() << "\"}";
}

constexpr auto Int = TGIS_JSONType::Int;
constexpr auto Arr = TGIS_JSONType::Array;
constexpr auto Obj = TGIS_JSONType::Object;
constexpr auto Str = TGIS_JSONType::String;
constexpr auto Nul = TGIS_JSONType::Null;

} // namespace

TEST(JSONValueEvent, SeesEveryValueUpToItsLevelInTextOrder)
{
    const struct
    {
        const char* Text;
        int MaxLevel;
        std::vector<Seen> Expected;
    } cases[] = {
        {R"({"a":1,"b":[2,{"c":3}],"d":null})", 1, {{1, Int, "a"}, {1, Arr, "b"}, {1, Nul, "d"}}},
        {R"({"a":1,"b":[2,{"c":3}],"d":null})",
         2,
         {{1, Int, "a"}, {2, Int, "b"}, {2, Obj, "b"}, {1, Arr, "b"}, {1, Nul, "d"}}},
        {R"([ "x" , [ 7 ] ])", 2, {{1, Str, ""}, {2, Int, ""}, {1, Arr, ""}}},
        // A number ends with the character after it, also the root's last one.
        {R"({"n":-12})", 3, {{1, Int, "n"}}},
        {R"(5)", 3, {}},
    };
    for (const auto& c : cases) {
        TGIS_JSONTokenizer tkn;
        std::vector<Seen> seen;
        tkn.SetValueEvent(c.MaxLevel, [&](int _level, const TGIS_JSONObject* _v) {
            seen.push_back({_level, JSONObjectDataType(_v), tkn.OpenMember(0)});
            EXPECT_NE(tkn.OpenValue(0), nullptr);
            // Levels that are not open have nothing to show.
            EXPECT_EQ(tkn.OpenValue(-1), nullptr);
            EXPECT_EQ(tkn.OpenValue(TGIS_JSONTokenizer::MaxLevel + 1), nullptr);
            EXPECT_EQ(tkn.OpenMember(_level + 5), QString());
            return false;
        });
        const auto root = tkn.Parse(QString::fromUtf8(c.Text));
        EXPECT_EQ(seen, c.Expected) << c.Text;
        EXPECT_NE(root, nullptr) << c.Text;
    }
}

TEST(JSONValueEvent, ATakenValueNeverJoinsTheTree)
{
    TGIS_JSONTokenizer tkn;
    QStringList taken;
    tkn.SetValueEvent(2, [&](int _level, const TGIS_JSONObject* _v) {
        // The elements of "features" and the member "drop" are taken; the rest stays.
        if (_level == 2 && tkn.OpenMember(0) == QLatin1String("features")) {
            taken << (_v ? _v->AsString() : QStringLiteral("null"));
            return true;
        }
        return _level == 1 && tkn.OpenMember(0) == QLatin1String("drop");
    });
    const auto root = tkn.Parse(
        QStringLiteral(R"({"type":"T","features":["f1",null,"f3"],"drop":{"x":1},"bbox":[4,5]})"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(taken, (QStringList{"f1", "null", "f3"}));
    const TGIS_JSONObject* features = JSONObjectMember("features", root.get());
    ASSERT_EQ(JSONObjectDataType(features), Arr);
    EXPECT_EQ(features->AsArray()->Count(), 0);
    EXPECT_EQ(JSONObjectMember("drop", root.get()), nullptr);
    EXPECT_EQ(root->AsObject()->Count(), 3);
    const TGIS_JSONObject* bbox = JSONObjectMember("bbox", root.get());
    ASSERT_EQ(JSONObjectDataType(bbox), Arr);
    ASSERT_EQ(bbox->AsArray()->Count(), 2);
    EXPECT_EQ(bbox->AsArray()->Items(1)->AsInteger(), 5);
    EXPECT_EQ(JSONObjectMember("type", root.get())->AsString(), "T");
}

TEST(JSONValueEvent, ErrorsOfTheTextAndOfTheHandlerEndTheParse)
{
    // A text that breaks after values were taken still raises the parse error.
    {
        TGIS_JSONTokenizer tkn;
        int calls = 0;
        tkn.SetValueEvent(2, [&](int, const TGIS_JSONObject*) { return ++calls > 0; });
        try {
            tkn.ParseBytes(QByteArray(R"({"f":[1,2,3)"));
            FAIL() << "no error";
        } catch (const EGIS_Exception& e) {
            EXPECT_TRUE(e.Message().startsWith("0139 Parse error")) << e.Message().toStdString();
            EXPECT_EQ(e.RefString(), "unexpected end of text");
            EXPECT_EQ(e.RefCode(), 12);
        }
        EXPECT_EQ(calls, 2);
    }
    // The handler's own exception leaves the parse as it was raised, and the
    // tokenizer reads the next text after a Reset.
    {
        TGIS_JSONTokenizer tkn;
        tkn.SetValueEvent(1, [](int, const TGIS_JSONObject* _v) -> bool {
            if (_v && _v->AsInteger() == 2)
                throw std::runtime_error("handler stopped at 2");
            return false;
        });
        try {
            tkn.Parse(QStringLiteral("[1,2,3]"));
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "handler stopped at 2");
        }
        tkn.Reset();
        tkn.SetValueEvent(1, {});
        const auto root = tkn.Parse(QStringLiteral("[4,2]"));
        ASSERT_EQ(JSONObjectDataType(root.get()), Arr);
        EXPECT_EQ(root->AsArray()->Count(), 2);
    }
}
