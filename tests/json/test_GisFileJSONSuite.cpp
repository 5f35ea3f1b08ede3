// The tokenizer over the JSON parsing test suite of the shared corpus: no file
// crashes it, every file that must be accepted gives its value, and each file
// that must be rejected but gives a value is listed with the leniency that
// makes it so.

#include "GisFileJSON.h"
#include "JsonTestUtil.h"
#include "core/Exceptions.h"

#include <QDir>
#include <gtest/gtest.h>
#include <map>

namespace {

enum class Why
{
    Skip,          // characters that do not fit the current state are skipped
    After,         // text after a complete top-level value is ignored
    TrailingComma, // a comma before the closing bracket or brace is accepted
    Partial,       // a text that ends early gives the value of the level reached
    Number,        // a number is the longest well-formed leading part of its characters
    Quote,         // apostrophes quote strings and member names
    Escape,        // unknown escapes stand for their character; cut \u escapes are dropped
    Raw,           // control characters and line breaks inside strings are kept as they are
    Comment,       // block and line comments stand where white space may
    Whitespace,    // backspace and form feed are white space; a vertical tab is string text
    Ansi,          // bytes that are not UTF-8 are read in the ANSI code page, then skipped
};

struct Accepted
{
    const char* File;
    Why Reason;
};

// Rejected by the JSON grammar, read on purpose.
const Accepted kAcceptedInvalid[] = {
    {"n_array_1_true_without_comma.json", Why::Skip},
    {"n_array_colon_instead_of_comma.json", Why::Skip},
    {"n_array_double_comma.json", Why::Skip},
    {"n_array_inner_array_no_comma.json", Why::Skip},
    {"n_array_items_separated_by_semicolon.json", Why::Skip},
    {"n_array_missing_value.json", Why::Skip},
    {"n_number_++.json", Why::Skip},
    {"n_number_+1.json", Why::Skip},
    {"n_number_.-1.json", Why::Skip},
    {"n_number_.2e-3.json", Why::Skip},
    {"n_number_1_000.json", Why::Skip},
    {"n_number_starting_with_dot.json", Why::Skip},
    {"n_object_bracket_key.json", Why::Skip},
    {"n_object_comma_instead_of_colon.json", Why::Skip},
    {"n_object_double_colon.json", Why::Skip},
    {"n_object_emoji.json", Why::Skip},
    {"n_object_garbage_at_end.json", Why::Skip},
    {"n_object_key_with_single_quotes.json", Why::Skip},
    {"n_object_missing_colon.json", Why::Skip},
    {"n_object_missing_key.json", Why::Skip},
    {"n_object_missing_semicolon.json", Why::Skip},
    {"n_object_non_string_key.json", Why::Skip},
    {"n_object_non_string_key_but_huge_number_instead.json", Why::Skip},
    {"n_object_repeated_null_null.json", Why::Skip},
    {"n_object_two_commas_in_a_row.json", Why::Skip},
    {"n_object_unquoted_key.json", Why::Skip},
    {"n_object_with_single_string.json", Why::Skip},
    {"n_string_leading_uescaped_thinspace.json", Why::Skip},
    {"n_structure_angle_bracket_null.json", Why::Skip},
    {"n_structure_open_open.json", Why::Skip},
    {"n_structure_uescaped_LF_before_string.json", Why::Skip},
    {"n_array_comma_after_close.json", Why::After},
    {"n_array_extra_close.json", Why::After},
    {"n_multidigit_number_then_00.json", Why::After},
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
    {"n_array_incomplete.json", Why::Partial},
    {"n_array_newlines_unclosed.json", Why::Partial},
    {"n_array_unclosed.json", Why::Partial},
    {"n_array_unclosed_trailing_comma.json", Why::Partial},
    {"n_array_unclosed_with_object_inside.json", Why::Partial},
    {"n_object_missing_value.json", Why::Partial},
    {"n_object_no-colon.json", Why::Partial},
    {"n_structure_comma_instead_of_closing_brace.json", Why::Partial},
    {"n_structure_lone-open-bracket.json", Why::Partial},
    {"n_structure_object_unclosed_no_value.json", Why::Partial},
    {"n_structure_open_array_open_object.json", Why::Partial},
    {"n_structure_open_array_string.json", Why::Partial},
    {"n_structure_open_object.json", Why::Partial},
    {"n_structure_open_object_close_array.json", Why::Partial},
    {"n_structure_open_object_comma.json", Why::Partial},
    {"n_structure_open_object_open_array.json", Why::Partial},
    {"n_structure_open_object_open_string.json", Why::Partial},
    {"n_structure_open_object_string_with_apostrophes.json", Why::Partial},
    {"n_structure_unclosed_object.json", Why::Partial},
    {"n_array_just_minus.json", Why::Number},
    {"n_number_-01.json", Why::Number},
    {"n_number_-1.0..json", Why::Number},
    {"n_number_-2..json", Why::Number},
    {"n_number_-NaN.json", Why::Number},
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
    {"n_number_hex_1_digit.json", Why::Number},
    {"n_number_hex_2_digits.json", Why::Number},
    {"n_number_invalid+-.json", Why::Number},
    {"n_number_invalid-negative-real.json", Why::Number},
    {"n_number_invalid-utf-8-in-bigger-int.json", Why::Number},
    {"n_number_invalid-utf-8-in-exponent.json", Why::Number},
    {"n_number_invalid-utf-8-in-int.json", Why::Number},
    {"n_number_minus_infinity.json", Why::Number},
    {"n_number_minus_sign_with_trailing_garbage.json", Why::Number},
    {"n_number_minus_space_1.json", Why::Number},
    {"n_number_neg_int_starting_with_zero.json", Why::Number},
    {"n_number_neg_real_without_int_part.json", Why::Number},
    {"n_number_neg_with_garbage_at_end.json", Why::Number},
    {"n_number_real_garbage_after_e.json", Why::Number},
    {"n_number_real_with_invalid_utf8_after_e.json", Why::Number},
    {"n_number_real_without_fractional_part.json", Why::Number},
    {"n_number_with_alpha.json", Why::Number},
    {"n_number_with_alpha_char.json", Why::Number},
    {"n_number_with_leading_zero.json", Why::Number},
    {"n_object_single_quote.json", Why::Quote},
    {"n_string_single_quote.json", Why::Quote},
    {"n_string_1_surrogate_then_escape_u.json", Why::Escape},
    {"n_string_1_surrogate_then_escape_u1.json", Why::Escape},
    {"n_string_1_surrogate_then_escape_u1x.json", Why::Escape},
    {"n_string_backslash_00.json", Why::Escape},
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
    {"n_string_unescaped_ctrl_char.json", Why::Raw},
    {"n_string_unescaped_newline.json", Why::Raw},
    {"n_string_unescaped_tab.json", Why::Raw},
    {"n_structure_object_with_comment.json", Why::Comment},
    {"n_array_spaces_vertical_tab_formfeed.json", Why::Whitespace},
    {"n_structure_whitespace_formfeed.json", Why::Whitespace},
    {"n_structure_incomplete_UTF8_BOM.json", Why::Ansi},
};

// Valid documents for which the tokenizer gives no value: a top-level null is
// nil, and a top-level number completes only on a character after it.
const char* const kValidWithoutValue[] = {
    "y_structure_lonely_int.json",
    "y_structure_lonely_negative_real.json",
    "y_structure_lonely_null.json",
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
        return tkn.Parse(JSONDecodeText(jsontest::ReadBytes(_path))) ? Outcome::Value
                                                                     : Outcome::Nil;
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
