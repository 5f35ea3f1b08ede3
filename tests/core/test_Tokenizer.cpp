/*
 * Table test for TGIS_Tokenizer. ExecuteEx splits on any character in the separator set, trims
 * each piece and drops empty ones. A piece wrapped in a character from the quote set loses the
 * quotes, separators inside it are kept, and a doubled quote inside becomes one. An unclosed quote
 * is kept as literal text. One tokenizer is reused for every case, and each run replaces the
 * previous Result. The two-argument Execute strips single quotes.
 */
#include "core/Tokenizer.h"

#include <gtest/gtest.h>

struct TokenCase
{
    const char* text;
    const char* separators;
    const char* quotes;
    QStringList parts;
};

TEST(Tokenizer, SplitsTrimsDropsEmptyAndUnquotes)
{
    const TokenCase cases[] = {
        {"255:0:0", ":", "\"'", {"255", "0", "0"}},
        {"1::2", ":", "\"'", {"1", "2"}},
        {" 1 : 2 :", ":", "\"'", {"1", "2"}},
        {"'a:b':\"c\"", ":", "\"'", {"a:b", "c"}},
        {"a.\"b.c\".d", ".", "\"", {"a", "b.c", "d"}},
        {"a.'b.c'", ".", "\"", {"a", "'b", "c'"}},
        {"\"say \"\"hi\"\"\",x", ",", "\"", {"say \"hi\"", "x"}},
        {"x", ",", "\"", {"x"}},
        {"", ",", "\"", {}},
        {" , ,", ",", "\"", {}},
        {"a;b,c", ";,", "", {"a", "b", "c"}},
        {"'unclosed:x", ":", "'", {"'unclosed:x"}},
    };
    TGIS_Tokenizer t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        t.ExecuteEx(QString::fromUtf8(c.text), QString::fromLatin1(c.separators),
                    QString::fromLatin1(c.quotes));
        EXPECT_EQ(t.Result(), c.parts);
    }
    t.Execute(QStringLiteral("'1:2':3"), QStringLiteral(":"));
    EXPECT_EQ(t.Result(), (QStringList{"1:2", "3"}));
}
