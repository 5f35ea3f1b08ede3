// The JSON object model and tokenizer: member order, lookups, paths,
// conversions, the tokenizer's leniencies, nesting limit and progress.

#include "GisFileJSON.h"
#include "core/CodePage.h"
#include "core/Exceptions.h"

#include <QLocale>
#include <bit>
#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>
#include <thread>

namespace {

std::unique_ptr<TGIS_JSONObject> Parse(const QString& _text)
{
    TGIS_JSONTokenizer tkn;
    return tkn.Parse(_text);
}

QStringList MemberNames(const TGIS_JSONObject* _obj)
{
    QStringList names;
    TGIS_JSONPairEnumerator e(_obj);
    while (e.MoveNext())
        names << e.Current().Key;
    return names;
}

} // namespace

// ---- object model ----------------------------------------------------------

TEST(JSONObject, MembersEnumerateByDescendingHash)
{
    EXPECT_EQ(TGIS_JSONItem::Hash(QStringLiteral("type")), 393u);
    EXPECT_EQ(TGIS_JSONItem::Hash(QStringLiteral("b")), 98u);
    EXPECT_EQ(TGIS_JSONItem::Hash(QStringLiteral("a")), 97u);
    EXPECT_EQ(TGIS_JSONItem::Hash(QString()), 0u);
    TGIS_JSONObject o;
    o.AsObject()->Add("b", std::make_unique<TGIS_JSONObject>(1));
    o.AsObject()->Add("a", std::make_unique<TGIS_JSONObject>(2));
    o.AsObject()->Add("type", std::make_unique<TGIS_JSONObject>(3));
    EXPECT_EQ(MemberNames(&o), (QStringList{"type", "b", "a"}));
    TGIS_JSONEnumerator values(&o);
    QList<int> got;
    while (values.MoveNext())
        got << values.Current()->AsInteger();
    EXPECT_EQ(got, (QList<int>{3, 1, 2}));
}

TEST(JSONObject, EqualHashesOrderByName)
{
    // Only the low byte of a code unit enters the hash; names of one hash
    // follow ordinal order.
    const QString p = QStringLiteral("\u0161"), q = QStringLiteral("a"); // low byte 0x61 both
    ASSERT_EQ(TGIS_JSONItem::Hash(p), TGIS_JSONItem::Hash(q));
    TGIS_JSONObject o;
    o.AsObject()->Add(p, std::make_unique<TGIS_JSONObject>(1));
    o.AsObject()->Add(q, std::make_unique<TGIS_JSONObject>(2));
    EXPECT_EQ(MemberNames(&o), (QStringList{q, p}));
    EXPECT_EQ(JSONObjectMember(p, &o)->AsInteger(), 1);
    EXPECT_EQ(JSONObjectMember(q, &o)->AsInteger(), 2);
}

TEST(JSONObject, AddingAnExistingNameReplacesTheValue)
{
    TGIS_JSONObject o;
    o.AsObject()->Add("x", std::make_unique<TGIS_JSONObject>(1));
    o.AsObject()->Add("y", std::make_unique<TGIS_JSONObject>(2));
    o.AsObject()->Add("x", std::make_unique<TGIS_JSONObject>(QStringLiteral("new")));
    EXPECT_EQ(o.AsObject()->Count(), 2);
    EXPECT_EQ(JSONObjectMember("x", &o)->AsString(), "new");
    EXPECT_EQ(MemberNames(&o), (QStringList{"y", "x"}));
}

TEST(JSONObject, ManyRandomMembersStayFindableAndOrdered)
{
    // Exercises every rotation of the tree and the cursor's path.
    std::mt19937 rng(7);
    TGIS_JSONObject o;
    std::set<std::pair<quint32, QString>, std::greater<>> expected;
    for (int i = 0; i < 20000; ++i) {
        const QString name = QString::number(rng() % 50000) + QChar(char16_t('a' + rng() % 26));
        o.AsObject()->Add(name, std::make_unique<TGIS_JSONObject>(i));
        expected.insert({TGIS_JSONItem::Hash(name), name});
    }
    ASSERT_EQ(o.AsObject()->Count(), int(expected.size()));
    // Expected order: hash descending, then name ascending.
    std::vector<std::pair<quint32, QString>> order(expected.begin(), expected.end());
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList want;
    for (const auto& e : order)
        want << e.second;
    EXPECT_EQ(MemberNames(&o), want);
    for (const auto& e : order)
        ASSERT_NE(JSONObjectMember(e.second, &o), nullptr) << e.second.toStdString();
    EXPECT_EQ(JSONObjectMember("missing", &o), nullptr);
}

TEST(JSONObject, LookupsAreExactAndAcceptNull)
{
    auto o = Parse(R"({"type":"Point","crs":{"epsg":4326}} )");
    ASSERT_TRUE(o);
    EXPECT_EQ(JSONObjectMember("Type", o.get()), nullptr);
    EXPECT_EQ(JSONObjectMember("type", o.get())->AsString(), "Point");
    EXPECT_EQ(JSONObjectMember("type", nullptr), nullptr);
    EXPECT_EQ(JSONObjectDataType(nullptr), TGIS_JSONType::Null);
    const TGIS_JSONPair pair = JSONObjectMemberPair("crs", o.get());
    EXPECT_EQ(pair.Key, "crs");
    EXPECT_EQ(JSONObjectMemberPair("nope", o.get()).Val, nullptr);

    TGIS_JSONIter it;
    EXPECT_FALSE(JSONObjectFind("type", nullptr, it));
    EXPECT_EQ(it.Iter, nullptr);
    EXPECT_TRUE(JSONObjectFind("crs", o.get(), it));
    EXPECT_EQ(it.key, "crs");
    JSONObjectFindClose(it);
    EXPECT_EQ(it.val, nullptr);
    QStringList keys;
    for (bool ok = JSONObjectFindFirst(o.get(), it); ok; ok = JSONObjectFindNext(it))
        keys << it.key;
    JSONObjectFindClose(it);
    EXPECT_EQ(keys, MemberNames(o.get()));
    // A member holding null is present, with a null value.
    auto n = Parse(R"({"geometry":null} )");
    const TGIS_JSONObject* val = n.get();
    EXPECT_TRUE(JSONObjectHas("geometry", n.get(), val));
    EXPECT_EQ(val, nullptr);
    EXPECT_FALSE(JSONObjectHas("properties", n.get(), val));
    EXPECT_FALSE(JSONObjectHas("geometry", nullptr, val));
    // A value that is no object has no members.
    TGIS_JSONObject s(QStringLiteral("x"));
    EXPECT_FALSE(JSONObjectFind("x", &s, it));
    JSONObjectFindClose(it);
}

TEST(JSONObject, PathAccess)
{
    auto o = Parse(R"({"crs":{"epsg":4326,"a.b":5},"list":[10,20,30]} )");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->O(QStringLiteral("crs.epsg"))->AsInteger(), 4326);
    EXPECT_EQ(o->O(QStringLiteral("crs.missing")), nullptr);
    EXPECT_EQ(o->O(QStringLiteral("crs.\"a.b\""))->AsInteger(), 5);
    EXPECT_EQ(o->O(QString()), o.get());
    TGIS_JSONObject* list = o->O(QStringLiteral("list"));
    EXPECT_EQ(list->O(2)->AsInteger(), 30);
    EXPECT_EQ(list->O(5), list);
    EXPECT_EQ(list->O(-1), list);
    EXPECT_EQ(o->O(2), o.get());
    EXPECT_EQ(list->O(core::Variant())->AsInteger(), 10);
    const TGIS_JSONPair p = o->P(QStringLiteral("crs.epsg"));
    EXPECT_EQ(p.Key, "epsg");
    EXPECT_EQ(p.Val->AsInteger(), 4326);
    EXPECT_EQ(o->P(QStringLiteral("crs.none")).Key, QString());
    EXPECT_EQ(list->P(1).Key, "1");
    EXPECT_EQ(list->P(1).Val->AsInteger(), 20);
    EXPECT_EQ(list->P(9).Key, "9");
    EXPECT_EQ(list->P(9).Val, list);
}

TEST(JSONObject, PairEnumeratorOverAnArrayYieldsIndexes)
{
    auto a = Parse("[\"x\",null,3] ");
    ASSERT_TRUE(a);
    TGIS_JSONPairEnumerator e(a.get());
    QStringList keys;
    QList<bool> nulls;
    while (e.MoveNext()) {
        keys << e.Current().Key;
        nulls << (e.Current().Val == nullptr);
    }
    EXPECT_EQ(keys, (QStringList{"0", "1", "2"}));
    EXPECT_EQ(nulls, (QList<bool>{false, true, false}));
    TGIS_JSONEnumerator none(nullptr);
    EXPECT_FALSE(none.MoveNext());
    TGIS_JSONObject empty(TGIS_JSONType::Array);
    TGIS_JSONEnumerator e2(&empty);
    EXPECT_FALSE(e2.MoveNext());
}

TEST(JSONObject, Conversions)
{
    EXPECT_EQ(TGIS_JSONObject(2.5).AsInteger(), 2);
    EXPECT_EQ(TGIS_JSONObject(3.5).AsInteger(), 4);
    EXPECT_EQ(TGIS_JSONObject(-2.5).AsInteger(), -2);
    EXPECT_EQ(TGIS_JSONObject(QStringLiteral("12a")).AsInteger(), 0);
    EXPECT_EQ(TGIS_JSONObject(QStringLiteral("  -12")).AsInteger(), -12);
    EXPECT_EQ(TGIS_JSONObject(QStringLiteral("$1F")).AsInteger(), 31);
    EXPECT_EQ(TGIS_JSONObject(QStringLiteral("0x10")).AsInteger(), 16);
    EXPECT_EQ(TGIS_JSONObject(true).AsInteger(), 1);
    EXPECT_EQ(TGIS_JSONObject(TGIS_JSONType::Object).AsInteger(), 0);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    EXPECT_EQ(TGIS_JSONObject(QStringLiteral("1.5")).AsDouble(), 1.5);
    EXPECT_EQ(TGIS_JSONObject(QStringLiteral("1,5")).AsDouble(), 0);
    EXPECT_EQ(TGIS_JSONObject(QStringLiteral("-2e3")).AsDouble(), -2000);
    EXPECT_EQ(TGIS_JSONObject(0.5).AsString(), "0.5");
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(TGIS_JSONObject(QStringLiteral("x")).AsDouble(), 0);
    EXPECT_EQ(TGIS_JSONObject(7).AsDouble(), 7);
    EXPECT_EQ(TGIS_JSONObject(true).AsString(), "True");
    EXPECT_EQ(TGIS_JSONObject(false).AsString(), "False");
    EXPECT_EQ(TGIS_JSONObject(-12).AsString(), "-12");
    EXPECT_EQ(TGIS_JSONObject().AsString(), "");
    EXPECT_FALSE(TGIS_JSONObject(QString()).AsBoolean());
    EXPECT_TRUE(TGIS_JSONObject(TGIS_JSONType::Array).AsBoolean());
    EXPECT_TRUE(TGIS_JSONObject(TGIS_JSONType::Null).AsBoolean());
    EXPECT_FALSE(TGIS_JSONObject(0.0).AsBoolean());
    EXPECT_TRUE(TGIS_JSONObject(-1).AsBoolean());
}

TEST(JSONObject, AsIntegerOfNonFiniteAndHugeDoublesIsDefined)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double In;
        int Out;
    } cases[] = {
        {std::nan(""), 0},
        {inf, std::numeric_limits<int>::max()},
        {-inf, std::numeric_limits<int>::min()},
        {1e300, std::numeric_limits<int>::max()},
        {-3e9, std::numeric_limits<int>::min()},
        {2147483646.5, 2147483646},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TGIS_JSONObject(c.In).AsInteger(), c.Out) << c.In;
}

TEST(JSONObject, ClearKeepsTheKind)
{
    auto o = Parse(R"({"a":[1,2],"b":{"c":1}} )");
    ASSERT_TRUE(o);
    TGIS_JSONObject* a = o->O(QStringLiteral("a"));
    a->Clear();
    EXPECT_EQ(a->DataType(), TGIS_JSONType::Array);
    EXPECT_EQ(a->AsArray()->Count(), 0);
    o->Clear(true);
    EXPECT_EQ(o->DataType(), TGIS_JSONType::Object);
    EXPECT_EQ(o->AsObject()->Count(), 0);
    TGIS_JSONObject s(QStringLiteral("text"));
    s.SetInUse(true);
    s.Clear();
    EXPECT_EQ(s.AsString(), "text"); // a Clear already running is not re-entered
    s.SetInUse(false);
    s.Clear();
    EXPECT_EQ(s.AsString(), "");
    EXPECT_FALSE(s.InUse());
}

// A tree that is higher than the cursor's path can hold must not be walked
// past the path's end.
struct JSONTreeAccess
{
    static void MakeChain(TGIS_JSONList& _list, int _n);
};

void JSONTreeAccess::MakeChain(TGIS_JSONList& _list, int _n)
{
    // One-letter names hash to their code ("A", "B", ...): each later name has a
    // greater hash and goes before (into FLt of) the one before it.
    std::unique_ptr<TGIS_JSONItem>* slot = &_list.FRoot;
    for (int i = 0; i < _n; ++i) {
        const QString name(QChar(char16_t(u'A' + i)));
        *slot = std::make_unique<TGIS_JSONItem>(name, std::make_unique<TGIS_JSONObject>(i));
        slot = &(*slot)->FLt;
    }
    _list.FCount = _n;
}

TEST(JSONObject, CursorPathIsBoundsChecked)
{
    TGIS_JSONList list;
    JSONTreeAccess::MakeChain(list, 40);
    TGIS_JSONIterator it(&list);
    EXPECT_FALSE(it.First());
    EXPECT_EQ(it.GetIter(), nullptr);
    EXPECT_FALSE(it.Next());
    EXPECT_FALSE(it.Search(QString(QChar(char16_t(u'A' + 39)))));
    EXPECT_TRUE(it.Search(QStringLiteral("C")));
    EXPECT_EQ(it.GetIter()->Value()->AsInteger(), 2);
}

// ---- tokenizer ---------------------------------------------------------------

TEST(JSONTokenizer, TopLevelValues)
{
    EXPECT_EQ(Parse(""), nullptr);
    EXPECT_EQ(Parse("null"), nullptr);
    for (const char* text : {"123", "123 "}) {
        auto n = Parse(text); // a number also ends with the text
        ASSERT_TRUE(n) << text;
        EXPECT_EQ(n->DataType(), TGIS_JSONType::Int);
        EXPECT_EQ(n->AsInteger(), 123);
    }
    // No value at all reads as the empty text does.
    for (const char* text : {" \n ", "// note", "\xEF\xBB\xBF", "\xEF\xBB\xBF  "})
        EXPECT_EQ(Parse(QString::fromUtf8(text)), nullptr) << text;
    auto t = Parse("true");
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->AsBoolean());
    auto s = Parse("'x'");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->AsString(), "x");
    auto o = Parse("{} x");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->AsObject()->Count(), 0);
    auto bom = Parse(QStringLiteral("\uFEFF{\"a\":1}"));
    ASSERT_TRUE(bom);
    EXPECT_EQ(JSONObjectMember("a", bom.get())->AsInteger(), 1);
}

TEST(JSONTokenizer, Leniencies)
{
    struct Case
    {
        const char* Text;
        const char* Dump; // elements of the resulting array, or members of the object
    };
    auto dump = [](const TGIS_JSONObject* _v) {
        QStringList parts;
        TGIS_JSONPairEnumerator e(_v);
        while (e.MoveNext()) {
            const TGIS_JSONPair p = e.Current();
            const QString kind = p.Val ? QString::number(int(p.Val->DataType())) : "nil";
            parts << p.Key + "=" + (p.Val ? p.Val->AsString() : "") + ":" + kind;
        }
        return parts.join(' ');
    };
    const Case cases[] = {
        {"[1, 2,]", "0=1:3 1=2:3"},
        {"[,1]", "0=1:3"},
        {"{'a':'b'}", "a=b:4"},
        {"{\"a\":1,\"a\":2}", "a=2:3"},
        {"{a:1}", ""},
        {"[1,null,2]", "0=1:3 1=:nil 2=2:3"},
        {"[12-3]", "0=12:3"},
        {"[1e3,1.0,10,1.5.2,-]", "0=1000:2 1=1:2 2=10:3 3=1.5:2 4=0:3"},
        {"[4294967296]", "0=4294967296:3"},
        {"[+1,,2]", "0=1:3 1=2:3"},
        {"{,\"a\":1,}", "a=1:3"},
        {"[/* c */1,// line\n2]", "0=1:3 1=2:3"},
        {"[\"caf\\u00e9\",\"a\\nb\",\"q'\\\"\"]", "0=caf\u00e9:4 1=a\nb:4 2=q'\":4"},
        {"[\"a'b\"]", "0=a'b:4"},
        {"[true,false]", "0=True:1 1=False:1"},
    };
    for (const Case& c : cases) {
        auto v = Parse(QString::fromUtf8(c.Text));
        ASSERT_TRUE(v) << c.Text;
        EXPECT_EQ(dump(v.get()), QString::fromUtf8(c.Dump)) << c.Text;
    }
}

TEST(JSONTokenizer, BlockCommentsEndAtTheFirstStarSlash)
{
    for (const char* text : {"/* a */ 1 ", "/* a **/ 1 ", "/***/1", "[/* [ */1]"}) {
        auto v = Parse(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->DataType() == TGIS_JSONType::Array ? v->O(0)->AsInteger() : v->AsInteger(), 1)
            << text;
    }
}

// Text that cannot be a document raises the parse error with its reason and
// position, instead of giving the part read so far.
TEST(JSONTokenizer, BrokenTextRaisesWithReasonAndPosition)
{
    struct Case
    {
        const char* Text;
        const char* Reason;
        int Position;
    };
    const QString nul = QStringLiteral("{\"a\":1,") + QChar(0) + QStringLiteral("\"b\":2}");
    const Case cases[] = {
        {"{\"a\":\"b", "unexpected end of text", 8},
        {"[1,2", "unexpected end of text", 5},
        {"{\"a\":1 /* open", "unexpected end of text", 15},
        {"/* only", "unexpected end of text", 8},
        {"[tru", "unexpected end of text", 5},
        {"[True]", "unexpected character", 2},
        {"{\"a\":tRue}", "unexpected character", 7},
        {"[nulL]", "unexpected character", 5},
        {"[1 x 2]", "unexpected character", 4},
        {"['it''s']", "unexpected character", 6},
        {"{\"a\" 1}", "unexpected character", 6},
        {"{\"a\":1 \"b\":2}", "unexpected character", 8},
        {"[1, /x 5 */ 2]", "unexpected character", 6},
        {"{\"a\":}", "unexpected character", 6},
        {"]", "unexpected character", 1},
        {"+", "unexpected end of text", 2},
        {"[.5]", "unexpected character", 2},
        {"[\"a\"\\f]", "unexpected character", 5},
        {"[1e400]", "number out of range", 7},
        {"-1e400", "number out of range", 7},
    };
    auto check = [](const QString& _text, const QString& _reason, int _pos) {
        try {
            TGIS_JSONTokenizer tkn;
            tkn.Parse(_text);
            ADD_FAILURE() << "no error for " << _text.toStdString();
        } catch (const EGIS_Exception& e) {
            EXPECT_EQ(e.RefString(), _reason) << _text.toStdString();
            EXPECT_EQ(e.RefCode(), _pos) << _text.toStdString();
        }
    };
    for (const Case& c : cases)
        check(QString::fromUtf8(c.Text), QString::fromLatin1(c.Reason), c.Position);
    check(nul, "unexpected character", 8);
    check(QString(5000, QChar('9')), "number out of range", 5001);
    try {
        Parse("[1,2");
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.Message(), "0139 Parse error unexpected end of text at position 5 within "
                               "geometry text representation");
    }
}

TEST(JSONTokenizer, EveryCutOfACollectionRaises)
{
    const QString full =
        QStringLiteral(R"({"type":"FeatureCollection","features":[{"type":"Feature","id":7,)"
                       R"("geometry":{"type":"Point","coordinates":[1.5,-2e1]},)"
                       R"("properties":{"ok":true,"no":false,"x":null,"s":"a\"b"}}]})");
    ASSERT_TRUE(Parse(full));
    for (int cut = 1; cut < full.size(); ++cut) {
        try {
            Parse(full.left(cut));
            ADD_FAILURE() << "no error for a cut at " << cut;
        } catch (const EGIS_Exception& e) {
            EXPECT_EQ(e.RefString(), "unexpected end of text") << cut;
            EXPECT_EQ(e.RefCode(), cut + 1) << cut;
        }
    }
}

TEST(JSONTokenizer, NumbersKeep64BitIntegersAndUnderflowToSignedZero)
{
    const QString zeros(400, QChar('0'));
    const QString long0 = "0." + QString(4998, QChar('0')) + "1";
    const QString longDigits = "1." + QString(2500, QChar('2')) + QString(2498, QChar('3'));
    struct Case
    {
        QString Text;
        TGIS_JSONType Type;
        double Value;
        bool Negative;
    };
    const Case doubles[] = {
        {"0." + zeros + "1", TGIS_JSONType::Double, 0, false},
        {"-0." + zeros + "1", TGIS_JSONType::Double, 0, true},
        {"1e-400", TGIS_JSONType::Double, 0, false},
        {"-1E-400", TGIS_JSONType::Double, 0, true},
        {long0, TGIS_JSONType::Double, 0, false},
        {"-" + long0, TGIS_JSONType::Double, 0, true},
        {longDigits, TGIS_JSONType::Double, 1.2222222222222223, false},
        {"4e-320", TGIS_JSONType::Double, 4e-320, false},
        {"9223372036854775808", TGIS_JSONType::Double, 9223372036854775808.0, false},
        {"-18446744073709551617", TGIS_JSONType::Double, -18446744073709551616.0, true},
    };
    for (const Case& c : doubles) {
        auto v = Parse("[" + c.Text + "]");
        ASSERT_TRUE(v) << c.Text.left(20).toStdString();
        const TGIS_JSONObject* n = v->O(0);
        EXPECT_EQ(int(n->DataType()), int(c.Type)) << c.Text.left(20).toStdString();
        EXPECT_EQ(n->AsDouble(), c.Value) << c.Text.left(20).toStdString();
        EXPECT_EQ(std::signbit(n->AsDouble()), c.Negative) << c.Text.left(20).toStdString();
    }
    struct IntCase
    {
        const char* Text;
        qint64 Value;
        int AsInteger;
    };
    const IntCase ints[] = {
        {"9007199254740993", 9007199254740993LL, std::numeric_limits<int>::max()},
        {"9223372036854775807", std::numeric_limits<qint64>::max(),
         std::numeric_limits<int>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min(),
         std::numeric_limits<int>::min()},
        {"2147483648", 2147483648LL, std::numeric_limits<int>::max()},
        {"-2147483648", -2147483648LL, std::numeric_limits<int>::min()},
        {"-42", -42, -42},
    };
    for (const IntCase& c : ints) {
        auto v = Parse(QStringLiteral("{\"id\":%1}").arg(QLatin1String(c.Text)));
        ASSERT_TRUE(v) << c.Text;
        const TGIS_JSONObject* n = v->O(QStringLiteral("id"));
        EXPECT_EQ(n->DataType(), TGIS_JSONType::Int) << c.Text;
        EXPECT_EQ(n->AsInt64(), c.Value) << c.Text;
        EXPECT_EQ(n->AsInteger(), c.AsInteger) << c.Text;
        EXPECT_EQ(n->AsString(), QLatin1String(c.Text)) << c.Text;
    }
}

// The byte entry finds the texts in the bytes and decodes only those, with the
// same result as decoding the whole text first.
TEST(JSONTokenizer, BytesDecodeTheTextsKeptAsTheWholeTextWould)
{
    struct AnsiGuard
    {
        int Saved = core::AnsiCodePage();
        ~AnsiGuard() { core::SetAnsiCodePage(Saved); }
    } guard;
    struct Case
    {
        int Ansi;
        QByteArray Bytes;
        QString Want; // the member "n", then the element texts, joined by "|"
    };
    const Case cases[] = {
        {65001, "{\"n\":[\"caf\xC3\xA9\",\"x\\u00e9\xC3\xBC\\n\"],\"\xC3\xA9\":1}",
         QStringLiteral("caf\u00e9|x\u00e9\u00fc\n")},
        // Not UTF-8: the ANSI rule reads every byte as Windows-1252.
        {65001, "{\"n\":[\"caf\xE9\",\"\xC3\xA9\\u0041\"]}",
         QStringLiteral("caf\u00e9|\u00c3\u00a9A")},
        {65001, "\xEF\xBB\xBF{\"n\":[\"\xE2\x82\xAC\"]}", QStringLiteral("\u20ac")},
        {1251, "{\"n\":[\"\xC4\xE0\"]}", QStringLiteral("\u0414\u0430")},
        // A second byte that is a backslash in ASCII: the whole text is decoded first.
        {932, "{\"n\":[\"\x95\x5C\"]}", QStringLiteral("\u8868")},
        {65001, QByteArray("\xFF\xFE{\0\"\0n\0\"\0:\0[\0\"\0\xE9\0\"\0]\0}\0", 24),
         QStringLiteral("\u00e9")},
    };
    for (const Case& c : cases) {
        core::SetAnsiCodePage(c.Ansi);
        TGIS_JSONTokenizer a, b;
        auto fromBytes = a.ParseBytes(c.Bytes);
        ASSERT_TRUE(fromBytes) << c.Bytes.toHex().toStdString();
        QStringList got;
        TGIS_JSONEnumerator e(fromBytes->O(QStringLiteral("n")));
        while (e.MoveNext())
            got << e.Current()->AsString();
        EXPECT_EQ(got.join('|'), c.Want) << c.Bytes.toHex().toStdString();
        if (c.Bytes.startsWith("\xFF\xFE"))
            continue; // the text decoder does not know the UTF-16 mark
        auto fromText = b.Parse(JSONDecodeText(c.Bytes));
        ASSERT_TRUE(fromText);
        EXPECT_EQ(MemberNames(fromBytes.get()), MemberNames(fromText.get()));
        EXPECT_EQ(fromBytes->O(QStringLiteral("n"))->O(0)->AsString(),
                  fromText->O(QStringLiteral("n"))->O(0)->AsString());
    }
}

TEST(JSONTokenizer, BytesWithoutTheirMarkOrWithZerosRaise)
{
    // UTF-16 without its mark holds a zero byte after every ASCII character.
    const QByteArray utf16("{\0\"\0a\0\"\0:\0001\0}\0", 14);
    const QByteArray zero("{\"a\":\"b\0c\"}", 12);
    for (const QByteArray& bytes : {utf16, zero}) {
        TGIS_JSONTokenizer tkn;
        EXPECT_THROW(tkn.ParseBytes(bytes), EGIS_Exception) << bytes.toHex().toStdString();
    }
    TGIS_JSONTokenizer tkn;
    try {
        tkn.ParseBytes(utf16);
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.RefCode(), 2);
    }
    // Positions count bytes there, code units in the text entry.
    const QString text = QStringLiteral("[\"\u00e9\" x]");
    TGIS_JSONTokenizer t1, t2;
    try {
        t1.Parse(text);
        ADD_FAILURE();
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.RefCode(), 6);
    }
    try {
        t2.ParseBytes(text.toUtf8());
        ADD_FAILURE();
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.RefCode(), 7);
    }
}

TEST(JSONTokenizer, NestingLimitRaisesAtTheDeepestBracket)
{
    auto nested = [](int _n) { return QString(_n, QChar('[')) + QString(_n, QChar(']')); };
    auto v = Parse(nested(41));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->DataType(), TGIS_JSONType::Array);
    try {
        Parse(nested(42));
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.RefCode(), 42);
        EXPECT_EQ(e.Message(),
                  "0139 Parse error  at position 42 within geometry text representation");
    }
    // The same limit for objects.
    QString objs;
    for (int i = 0; i < 42; ++i)
        objs += "{\"a\":";
    EXPECT_THROW(Parse(objs + "1"), EGIS_Exception);
}

TEST(JSONTokenizer, ProgressEveryHundredCharactersAndAbort)
{
    const QString text = "[" + QString(248, QChar(' ')) + "]";
    ASSERT_EQ(text.size(), 250);
    QList<qint64> seen;
    TGIS_JSONTokenizer tkn;
    tkn.SetProgressEvent([&](void* _sender, qint64 _pos, qint64 _end, bool&) {
        EXPECT_EQ(_sender, &tkn);
        EXPECT_EQ(_end, 250);
        seen << _pos;
    });
    EXPECT_TRUE(tkn.Parse(text));
    EXPECT_EQ(seen, (QList<qint64>{100, 200}));

    // Stopping after 99 characters gives the value of the level current then.
    const QString deep = "[[" + QString(97, QChar('7')) + ",1]]";
    TGIS_JSONTokenizer t2;
    int calls = 0;
    t2.SetProgressEvent([&](void*, qint64, qint64, bool& _abort) {
        ++calls;
        _abort = true;
    });
    auto partial = t2.Parse(deep);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(partial, nullptr); // level 2 is inside an unfinished number
    TGIS_JSONTokenizer t3;
    t3.SetProgressEvent([](void*, qint64, qint64, bool& _abort) { _abort = true; });
    auto arr = t3.Parse("[[" + QString(97, QChar(' ')) + "1,2]]");
    ASSERT_TRUE(arr);
    EXPECT_EQ(arr->DataType(), TGIS_JSONType::Array);
    EXPECT_EQ(arr->AsArray()->Count(), 0);

    TGIS_JSONTokenizer empty;
    int emptyCalls = 0;
    empty.SetProgressEvent([&](void*, qint64, qint64, bool&) { ++emptyCalls; });
    EXPECT_EQ(empty.Parse(""), nullptr);
    EXPECT_EQ(emptyCalls, 0);
}

TEST(JSONTokenizer, ProgressHandlerFailureIsAParseErrorAtItsPosition)
{
    TGIS_JSONTokenizer tkn;
    tkn.SetProgressEvent([](void*, qint64 _pos, qint64, bool&) {
        if (_pos == 200)
            throw core::EConvertError("boom");
    });
    try {
        tkn.Parse("[" + QString(300, QChar(' ')) + "]");
        FAIL() << "no error";
    } catch (const EGIS_Exception& e) {
        EXPECT_EQ(e.RefCode(), 200);
    }
}

TEST(JSONTokenizer, SecondTextNeedsReset)
{
    TGIS_JSONTokenizer tkn;
    EXPECT_TRUE(tkn.Parse("[1]"));
    EXPECT_EQ(tkn.Parse("[2]"), nullptr);
    tkn.Reset();
    auto v = tkn.Parse("[2]");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->AsArray()->Items(0)->AsInteger(), 2);
}

TEST(JSONDecode, Utf8WithAnsiFallback)
{
    EXPECT_EQ(JSONDecodeText(QByteArray("caf\xC3\xA9")), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(JSONDecodeText(QByteArray("\xEF\xBB\xBF{}")), QStringLiteral("{}"));
    // Not UTF-8: the bytes of a Windows file read through the ANSI code page.
    EXPECT_EQ(JSONDecodeText(QByteArray("caf\xE9")), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(JSONDecodeText(QByteArray("\xEF\xBB\xBF"
                                        "caf\xE9")),
              QStringLiteral("caf\u00e9"));
}

TEST(JSONObject, TreesMayBeFreedOnAnotherThread)
{
    // Values come from per-thread storage; a tree made on one thread and freed
    // on another (a background load) must release cleanly, also after the
    // making thread has ended.
    QString text = "[";
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("%1{\"k%2\":[%2,%2.5,\"s%2\"]}").arg(i ? "," : "").arg(i);
    text += "]";
    std::unique_ptr<TGIS_JSONObject> made;
    std::thread maker([&] {
        TGIS_JSONTokenizer tkn;
        made = tkn.Parse(text);
    });
    maker.join();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->AsArray()->Count(), 20000);
    EXPECT_EQ(made->O(19999)->O(QStringLiteral("k19999"))->O(2)->AsString(), "s19999");
    made.reset();

    TGIS_JSONTokenizer tkn;
    auto local = tkn.Parse(text);
    ASSERT_TRUE(local);
    std::thread freer([&] { local.reset(); });
    freer.join();
    EXPECT_EQ(local, nullptr);
}

// ---- the packed layout: values in place, short texts inline, shared names ----

TEST(JSONObject, ArraysReadWholeKeepGrowingByAdd)
{
    // The tokenizer gives an array exactly its room; adding must move it into
    // a grown one without losing or mixing up an element.
    auto a = Parse(R"([1,null,"abcdefghij",[2,3],{"k":"v"}])");
    ASSERT_TRUE(a);
    TGIS_JSONArray* list = a->AsArray();
    ASSERT_EQ(list->Count(), 5);
    list->Add(nullptr);
    list->Add(std::make_unique<TGIS_JSONObject>(TGIS_JSONType::Null));
    for (int i = 0; i < 60; ++i)
        list->Add(std::make_unique<TGIS_JSONObject>(QStringLiteral("text number %1").arg(i)));
    ASSERT_EQ(list->Count(), 67);
    EXPECT_EQ(list->Items(0)->AsInteger(), 1);
    EXPECT_EQ(list->Items(1), nullptr); // a JSON null
    EXPECT_EQ(list->Items(2)->AsString(), "abcdefghij");
    EXPECT_EQ(list->Items(3)->AsArray()->Items(1)->AsInteger(), 3);
    EXPECT_EQ(JSONObjectMember("k", list->Items(4))->AsString(), "v");
    EXPECT_EQ(list->Items(5), nullptr);
    ASSERT_NE(list->Items(6), nullptr); // a value of kind Null is no JSON null
    EXPECT_EQ(list->Items(6)->DataType(), TGIS_JSONType::Null);
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(list->Items(7 + i)->AsString(), QStringLiteral("text number %1").arg(i));
    EXPECT_EQ(list->Items(67), nullptr);
    list->Clear();
    EXPECT_EQ(list->Count(), 0);
    list->Add(std::make_unique<TGIS_JSONObject>(7));
    EXPECT_EQ(list->Items(0)->AsInteger(), 7);

    TGIS_JSONObject made(TGIS_JSONType::Array);
    for (int i = 0; i < 9; ++i)
        made.AsArray()->Add(std::make_unique<TGIS_JSONObject>(i * 10));
    QList<int> got;
    TGIS_JSONEnumerator e(&made);
    while (e.MoveNext())
        got << e.Current()->AsInteger();
    EXPECT_EQ(got, (QList<int>{0, 10, 20, 30, 40, 50, 60, 70, 80}));
}

TEST(JSONObject, TextsOfEveryLengthReadBackWhole)
{
    // Texts of up to 8 bytes are kept in the value, longer ones beside it,
    // escaped ones as UTF-16: each must read back as written, also as a name.
    const QString pieces[] = {QString(),
                              "a",
                              "abcdefg",
                              "abcdefgh",
                              "abcdefghi",
                              QStringLiteral("caf\u00e9"),            // 5 bytes
                              QStringLiteral("abcde\u20ac"),          // 8 bytes
                              QStringLiteral("abcdef\u20ac"),         // 9 bytes
                              QStringLiteral("\U0001F600\U0001F600"), // 8 bytes, 4 units
                              QStringLiteral("a\"b\\c\nd"),
                              QString(40, QChar(u'x'))};
    for (const QString& text : pieces) {
        QString quoted = text;
        quoted.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
        const QString doc = QStringLiteral("{\"%1\":\"%1\",\"other\":\"%1\"}").arg(quoted);
        for (int entry = 0; entry < 2; ++entry) {
            TGIS_JSONTokenizer tkn;
            auto o = entry == 0 ? tkn.Parse(doc) : tkn.ParseBytes(doc.toUtf8());
            ASSERT_TRUE(o) << doc.toStdString();
            const TGIS_JSONObject* v = JSONObjectMember(text, o.get());
            ASSERT_NE(v, nullptr) << doc.toStdString();
            EXPECT_EQ(v->AsString(), text);
            EXPECT_EQ(v->AsBoolean(), !text.isEmpty());
            EXPECT_EQ(JSONObjectMember("other", o.get())->AsString(), text);
            EXPECT_TRUE(MemberNames(o.get()).contains(text));
        }
        TGIS_JSONObject made(text);
        EXPECT_EQ(made.AsString(), text);
        made.Clear();
        EXPECT_EQ(made.DataType(), TGIS_JSONType::String);
        EXPECT_EQ(made.AsString(), QString());
    }
}

TEST(JSONTokenizer, MembersOfManyNamesKeepTheirOwn)
{
    // More names than the tokenizer keeps at hand, some of one length and
    // ends, repeated over several objects: every member keeps its own name.
    QStringList names;
    for (int i = 0; i < 700; ++i)
        names << QStringLiteral("n%1_").arg(i, 4, 10, QChar('0')) + QString(i % 40, QChar('z'));
    names << QStringLiteral("x_____________________________________________y")
          << QStringLiteral("x______________________________________________y");
    QString text = "[";
    for (int obj = 0; obj < 3; ++obj) {
        text += obj ? ",{" : "{";
        for (int i = 0; i < names.size(); ++i)
            text +=
                QStringLiteral("%1\"%2\":%3").arg(i ? "," : "").arg(names[i]).arg(obj * 1000 + i);
        text += "}";
    }
    text += "]";
    TGIS_JSONTokenizer tkn;
    auto root = tkn.ParseBytes(text.toUtf8());
    ASSERT_TRUE(root);
    for (int obj = 0; obj < 3; ++obj) {
        const TGIS_JSONObject* o = root->O(obj);
        ASSERT_EQ(o->AsObject()->Count(), names.size());
        for (int i = 0; i < names.size(); ++i)
            ASSERT_EQ(JSONObjectMember(names[i], o)->AsInteger(), obj * 1000 + i)
                << names[i].toStdString();
    }
}

TEST(JSONTokenizer, DecimalsReadAsTheFullConversionReadsThem)
{
    // Short decimals take a quicker road to their double; it must end at the
    // same double to the last bit, halfway cases included.
    std::vector<std::string> texts = {
        "9007199254740993.0", "9007199254740995.0", "-9007199254740993.00", "0.1", "-0.0",
        "123456789.0123456789", "1.7976931348623157", "0.30000000000000004", "4.35",
        "2.2250738585072014", "1.00000000000000011102230246251565",
        // The quick rounding lands halfway on these.
        "33.1078571862305715", "731.500853210641651", "46772516.68880089", "12112746.25591566693",
        "85495.453269817408", "1390106.13751734572"};
    std::mt19937_64 rng(23);
    for (int i = 0; i < 40000; ++i) {
        const int intDigits = int(rng() % 8);
        const int fracDigits = 1 + int(rng() % 19);
        std::string t = rng() % 2 ? "-" : "";
        t += std::to_string(intDigits ? rng() % quint64(std::pow(10, intDigits)) : 0);
        t += '.';
        for (int d = 0; d < fracDigits; ++d)
            t += char('0' + rng() % 10);
        texts.push_back(t);
    }
    std::string doc = "[";
    for (const std::string& t : texts)
        doc += (doc.size() > 1 ? "," : "") + t;
    doc += "]";
    TGIS_JSONTokenizer tkn;
    auto a = tkn.ParseBytes(QByteArray::fromStdString(doc));
    ASSERT_TRUE(a);
    ASSERT_EQ(a->AsArray()->Count(), int(texts.size()));
    for (size_t i = 0; i < texts.size(); ++i) {
        double want = 0;
        std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), want);
        const double got = a->AsArray()->Items(int(i))->AsDouble();
        ASSERT_EQ(std::bit_cast<quint64>(got), std::bit_cast<quint64>(want)) << texts[i];
    }
}

TEST(JSONTokenizer, AbortAtANumbersEndSeesItAsTheStepWould)
{
    // A number is complete only once the character after it is read, also
    // when it is read in one go: stopping after 99 characters must see it
    // unfinished when its terminator is the 100th, and stored when it is the 99th.
    const struct
    {
        int Spaces;
        bool Stored;
    } cases[] = {{90, false}, {89, true}};
    for (const auto& c : cases) {
        const QString text = "[[" + QString(c.Spaces, QChar(' ')) + "1234567,1]]";
        TGIS_JSONTokenizer tkn;
        tkn.SetProgressEvent([](void*, qint64, qint64, bool& _abort) { _abort = true; });
        auto v = tkn.Parse(text);
        if (!c.Stored) {
            EXPECT_EQ(v, nullptr) << c.Spaces;
            continue;
        }
        ASSERT_TRUE(v) << c.Spaces;
        ASSERT_EQ(v->DataType(), TGIS_JSONType::Array);
        ASSERT_EQ(v->AsArray()->Count(), 1);
        EXPECT_EQ(v->AsArray()->Items(0)->AsInteger(), 1234567);
    }
}
