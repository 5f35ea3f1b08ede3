// The tokenizer over the JSON parsing test suite of the shared corpus: no file
// crashes it, every file that must be accepted gives its value, and each file
// that must be rejected but gives a value is listed with the leniency that
// makes it so; every other one raises the parse error.

#include "GisFileJSON.h"
#include "JsonTestUtil.h"
#include "core/Exceptions.h"

#include <QDir>
#include <gtest/gtest.h>
#include <map>

namespace {

enum class Why
{
    Skip,          // a sign, stray commas and unquoted member names are skipped
    After,         // text after a complete top-level value is ignored
    TrailingComma, // a comma before the closing bracket or brace is accepted
    Number,        // a number is the longest well-formed leading part of its characters
    Quote,         // apostrophes quote strings and member names
    Escape,        // unknown escapes stand for their character; cut \u escapes are dropped
    Raw,           // control characters and line breaks inside strings are kept as they are
    Comment,       // block and line comments stand where white space may
    Whitespace,    // backspace and form feed are white space; a vertical tab is string text
};

struct Accepted
{
    const char* File;
    Why Reason;
};

// Rejected by the JSON grammar, read on purpose.
const Accepted kAcceptedInvalid[] = {
    {"n_array_double_comma.json", Why::Skip},
    {"n_array_missing_value.json", Why::Skip},
    {"n_number_++.json", Why::Skip},
    {"n_number_+1.json", Why::Skip},
    {"n_object_emoji.json", Why::Skip},
    {"n_object_non_string_key.json", Why::Skip},
    {"n_object_non_string_key_but_huge_number_instead.json", Why::Skip},
    {"n_object_repeated_null_null.json", Why::Skip},
    {"n_object_two_commas_in_a_row.json", Why::Skip},
    {"n_array_comma_after_close.json", Why::After},
    {"n_array_extra_close.json", Why::After},
    {"n_object_trailing_comment.json", Why::After},
    {"n_object_trailing_comment_open.json", Why::After},
    {"n_object_trailing_comment_slash_open.json", Why::After},
    {"n_object_trailing_comment_slash_open_incomplete.json", Why::After},
    {"n_object_with_trailing_garbage.json", Why::After},
    {"n_string_with_trailing_garbage.json", Why::After},
    {"n_structure_array_trailing_garbage.json", Why::After},
    {"n_structure_array_with_extra_array_close.json", Why::After},
    {"n_structure_close_unopened_array.json", Why::After},
    {"n_structure_double_array.json", Why::After},
    {"n_structure_number_with_trailing_garbage.json", Why::After},
    {"n_structure_object_followed_by_closing_object.json", Why::After},
    {"n_structure_object_with_trailing_garbage.json", Why::After},
    {"n_structure_trailing_#.json", Why::After},
    {"n_array_comma_and_number.json", Why::TrailingComma},
    {"n_array_extra_comma.json", Why::TrailingComma},
    {"n_array_number_and_comma.json", Why::TrailingComma},
    {"n_object_lone_continuation_byte_in_key_and_trailing_comma.json", Why::TrailingComma},
    {"n_object_several_trailing_commas.json", Why::TrailingComma},
    {"n_object_trailing_comma.json", Why::TrailingComma},
    {"n_array_just_minus.json", Why::Number},
    {"n_number_-01.json", Why::Number},
    {"n_number_-1.0..json", Why::Number},
    {"n_number_-2..json", Why::Number},
    {"n_number_0.1.2.json", Why::Number},
    {"n_number_0.3e+.json", Why::Number},
    {"n_number_0.3e.json", Why::Number},
    {"n_number_0.e1.json", Why::Number},
    {"n_number_0_capital_E+.json", Why::Number},
    {"n_number_0_capital_E.json", Why::Number},
    {"n_number_0e+.json", Why::Number},
    {"n_number_0e.json", Why::Number},
    {"n_number_1.0e+.json", Why::Number},
    {"n_number_1.0e-.json", Why::Number},
    {"n_number_1.0e.json", Why::Number},
    {"n_number_1eE2.json", Why::Number},
    {"n_number_2.e+3.json", Why::Number},
    {"n_number_2.e-3.json", Why::Number},
    {"n_number_2.e3.json", Why::Number},
    {"n_number_9.e+.json", Why::Number},
    {"n_number_expression.json", Why::Number},
    {"n_number_invalid+-.json", Why::Number},
    {"n_number_neg_int_starting_with_zero.json", Why::Number},
    {"n_number_neg_real_without_int_part.json", Why::Number},
    {"n_number_real_without_fractional_part.json", Why::Number},
    {"n_number_with_leading_zero.json", Why::Number},
    {"n_object_single_quote.json", Why::Quote},
    {"n_string_single_quote.json", Why::Quote},
    {"n_string_1_surrogate_then_escape_u.json", Why::Escape},
    {"n_string_1_surrogate_then_escape_u1.json", Why::Escape},
    {"n_string_1_surrogate_then_escape_u1x.json", Why::Escape},
    {"n_string_escape_x.json", Why::Escape},
    {"n_string_escaped_ctrl_char_tab.json", Why::Escape},
    {"n_string_escaped_emoji.json", Why::Escape},
    {"n_string_incomplete_escaped_character.json", Why::Escape},
    {"n_string_incomplete_surrogate.json", Why::Escape},
    {"n_string_incomplete_surrogate_escape_invalid.json", Why::Escape},
    {"n_string_invalid-utf-8-in-escape.json", Why::Escape},
    {"n_string_invalid_backslash_esc.json", Why::Escape},
    {"n_string_invalid_unicode_escape.json", Why::Escape},
    {"n_string_invalid_utf8_after_escape.json", Why::Escape},
    {"n_string_unicode_CapitalU.json", Why::Escape},
    {"n_string_unescaped_newline.json", Why::Raw},
    {"n_string_unescaped_tab.json", Why::Raw},
    {"n_structure_object_with_comment.json", Why::Comment},
    {"n_structure_whitespace_formfeed.json", Why::Whitespace},
};

// Valid documents for which the tokenizer gives no value: a top-level null is
// nil.
// Texts without any value are nil too, like the empty text.
const char* const kValidWithoutValue[] = {
    "y_structure_lonely_null.json",
    "n_single_space.json",
    "n_structure_UTF8_BOM_no_data.json",
    "n_structure_no_data.json",
};

enum class Outcome
{
    Value,
    Nil,
    Raised,
};

Outcome ParseFile(const QString& _path)
{
    TGIS_JSONTokenizer tkn;
    try {
        return tkn.ParseBytes(jsontest::ReadBytes(_path)) ? Outcome::Value : Outcome::Nil;
    } catch (const EGIS_Exception&) {
        return Outcome::Raised;
    }
}

} // namespace

TEST(JSONTestSuite, EveryFileReadsAsThePartsLeniencySays)
{
    JSON_REQUIRE_CORPUS(corpus);
    const QDir dir(corpus + "/json/test_parsing");
    const QStringList files = dir.entryList({"*.json"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    std::map<QString, Why> accepted;
    for (const auto& a : kAcceptedInvalid)
        accepted.emplace(QString::fromLatin1(a.File), a.Reason);
    QStringList withoutValue;
    for (const char* f : kValidWithoutValue)
        withoutValue << QString::fromLatin1(f);

    int seenAccepted = 0;
    for (const QString& f : files) {
        const Outcome o =
            ParseFile(dir.filePath(f)); // any other exception or a crash fails the test
        if (f.startsWith("y_")) {
            const Outcome want = withoutValue.contains(f) ? Outcome::Nil : Outcome::Value;
            EXPECT_EQ(int(o), int(want)) << f.toStdString();
        } else if (f.startsWith("n_")) {
            const bool listed = accepted.count(f) > 0;
            seenAccepted += listed;
            EXPECT_EQ(o == Outcome::Value, listed)
                << f.toStdString() << (listed ? " is listed but gives no value" : " gives a value");
            // Everything else must raise: no value, and no part of one, is read.
            if (!listed) {
                EXPECT_EQ(int(o), int(withoutValue.contains(f) ? Outcome::Nil : Outcome::Raised))
                    << f.toStdString();
            }
        }
    }
    EXPECT_EQ(seenAccepted, int(accepted.size())) << "a listed file is missing from the corpus";
}

TEST(JSONTestSuite, DeepNestingIsRefused)
{
    JSON_REQUIRE_CORPUS(corpus);
    const QString dir = corpus + "/json/test_parsing/";
    for (const char* f :
         {"n_structure_100000_opening_arrays.json", "n_structure_open_array_object.json",
          "i_structure_500_nested_arrays.json"})
        EXPECT_EQ(int(ParseFile(dir + f)), int(Outcome::Raised)) << f;
}
