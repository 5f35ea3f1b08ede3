/*
 * Parses a SQL-like filter text into a tree of QueryNode objects and tests shapes against it.
 * Parser reads one token ahead through Next and builds the tree by recursive descent, with OR
 * above AND above NOT, and comparisons, LIKE, IN and IS NULL at the bottom; syntax errors throw
 * EGIS_Exception out of the ScopeQuery constructor. Matches runs Eval over the tree, which fetches
 * field values from the shape and compares them through Compare and Like. A blank text leaves no
 * tree, and then every shape matches.
 */
#include "gis/GisQuery.h"

#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Text.h"
#include "gis/GisShape.h"

#include <QRegularExpression>
#include <optional>
#include <vector>

namespace gis::detail {

namespace {

enum class Tok
{
    End,
    Ident,
    Text,
    Number,
    Op,
    LParen,
    RParen,
    Comma,
};

struct Token
{
    // Text holds the identifier name or string contents; Number is set only for Tok::Number.
    Tok Kind = Tok::End;
    QString Text;
    double Number = 0;
};

// Queries come from project files: keep nesting bounded.
constexpr int MaxDepth = 64;

} // namespace

struct QueryNode
{
    enum class Kind
    {
        And,
        Or,
        Not,
        Compare,
        Like,
        IsNull,
        In,
        Value,
    } NodeKind = Kind::Value;
    QString Op;
    std::unique_ptr<QueryNode> A;
    std::unique_ptr<QueryNode> B;
    std::vector<std::unique_ptr<QueryNode>> List;
    // Value leaves: a field name or a constant.
    bool IsField = false;
    QString Field;
    core::Variant Constant;
    // Set for NOT LIKE, NOT IN and IS NOT NULL; Eval inverts its result at the end.
    bool Negated = false;
};

namespace {

class Parser
{
public:
    // Keeps a reference to the text, which must outlive the parser, and reads the first token so
    // that FTok always holds the current lookahead.
    explicit Parser(const QString& text) : FText(text) { Next(); }

    std::unique_ptr<QueryNode> ParseAll()
    {
        auto n = ParseOr(0);
        // Any token left over fails the whole text, e.g. a = 1 b.
        if (FTok.Kind != Tok::End)
            Fail();
        return n;
    }

private:
    [[noreturn]] void Fail() const { throw EGIS_Exception(GIS_RS_ERR_BADPARAM, FText, 0); }

    // Keywords match without regard to case, so or and Or act like OR; callers also test
    // FQuotedIdent so that [OR] stays a field name.
    bool IsKeyword(const char* kw) const
    {
        return FTok.Kind == Tok::Ident &&
               FTok.Text.compare(QLatin1String(kw), Qt::CaseInsensitive) == 0;
    }

    void Next()
    {
        const QString& s = FText;
        while (FPos < s.size() && s[FPos].isSpace())
            ++FPos;
        FTok = Token();
        if (FPos >= s.size())
            return;
        const QChar c = s[FPos];
        if (c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char(',')) {
            FTok.Kind = c == QLatin1Char('(')   ? Tok::LParen
                        : c == QLatin1Char(')') ? Tok::RParen
                                                : Tok::Comma;
            ++FPos;
            return;
        }
        if (c == QLatin1Char('\'')) {
            QString t;
            ++FPos;
            for (;;) {
                if (FPos >= s.size())
                    Fail();
                if (s[FPos] == QLatin1Char('\'')) {
                    // Two quotes in a row stand for one quote: 'it''s' gives it's; reaching the
                    // end without a closing quote fails.
                    if (FPos + 1 < s.size() && s[FPos + 1] == QLatin1Char('\'')) {
                        t += QLatin1Char('\'');
                        FPos += 2;
                        continue;
                    }
                    ++FPos;
                    break;
                }
                t += s[FPos++];
            }
            FTok.Kind = Tok::Text;
            FTok.Text = t;
            return;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('"') ? QLatin1Char('"') : QLatin1Char(']');
            // Quoted names end at the first closing character with no escape, so [a b] names the
            // field a b and a name can never contain the closing character.
            int end = s.indexOf(close, FPos + 1);
            if (end < 0)
                Fail();
            FTok.Kind = Tok::Ident;
            FTok.Text = s.mid(FPos + 1, end - FPos - 1);
            FPos = end + 1;
            FQuotedIdent = true;
            return;
        }
        // The flag is only reset on this path; punctuation and string tokens keep the old value,
        // but it is only ever read while the current token is an identifier.
        FQuotedIdent = false;
        // A leading + or - belongs to the number only while FAllowSign is set, which ParseValue
        // clears while reading the token after a value; so in x > -1 the -1 is one number, while
        // right after a value a sign never starts one.
        if (c.isDigit() ||
            (c == QLatin1Char('.') && FPos + 1 < s.size() && s[FPos + 1].isDigit()) ||
            ((c == QLatin1Char('-') || c == QLatin1Char('+')) && FPos + 1 < s.size() &&
             (s[FPos + 1].isDigit() || s[FPos + 1] == QLatin1Char('.')) && FAllowSign)) {
            int start = FPos++;
            // The scan is loose: 1e-5 is read whole, and text such as 1.2.3 is collected too and
            // left to TryDotStrToFloat to accept or reject.
            while (FPos < s.size() &&
                   (s[FPos].isDigit() || s[FPos] == QLatin1Char('.') ||
                    s[FPos] == QLatin1Char('e') || s[FPos] == QLatin1Char('E') ||
                    ((s[FPos] == QLatin1Char('-') || s[FPos] == QLatin1Char('+')) &&
                     (s[FPos - 1] == QLatin1Char('e') || s[FPos - 1] == QLatin1Char('E')))))
                ++FPos;
            double d = 0;
            if (!core::TryDotStrToFloat(s.mid(start, FPos - start), d))
                Fail();
            FTok.Kind = Tok::Number;
            FTok.Number = d;
            return;
        }
        if (c.isLetter() || c == QLatin1Char('_')) {
            int start = FPos;
            // Bare names may contain dots, so t.name is one identifier.
            while (FPos < s.size() && (s[FPos].isLetterOrNumber() || s[FPos] == QLatin1Char('_') ||
                                       s[FPos] == QLatin1Char('.')))
                ++FPos;
            FTok.Kind = Tok::Ident;
            FTok.Text = s.mid(start, FPos - start);
            return;
        }
        // Two-character operators are tried first so that <= is not read as < followed by =.
        static const char* ops[] = {"<>", "!=", "<=", ">=", "=", "<", ">"};
        for (const char* op : ops) {
            const QLatin1String o(op);
            if (s.mid(FPos, o.size()) == o) {
                FTok.Kind = Tok::Op;
                FTok.Text = o;
                FPos += int(o.size());
                return;
            }
        }
        // Any other character, e.g. &, fails the whole text.
        Fail();
    }

    std::unique_ptr<QueryNode> ParseOr(int depth)
    {
        // Depth grows only through parentheses and NOT and is checked here and in ParseNot; past
        // 64 levels the text fails instead of the recursion going deeper.
        if (depth > MaxDepth)
            Fail();
        auto left = ParseAnd(depth);
        // Left-associative and looser than AND: a=1 OR b=2 AND c=3 gives Or(a=1, And(b=2, c=3)).
        while (IsKeyword("OR") && !FQuotedIdent) {
            Next();
            auto n = std::make_unique<QueryNode>();
            n->NodeKind = QueryNode::Kind::Or;
            n->A = std::move(left);
            n->B = ParseAnd(depth);
            left = std::move(n);
        }
        return left;
    }

    std::unique_ptr<QueryNode> ParseAnd(int depth)
    {
        auto left = ParseNot(depth);
        while (IsKeyword("AND") && !FQuotedIdent) {
            Next();
            auto n = std::make_unique<QueryNode>();
            n->NodeKind = QueryNode::Kind::And;
            n->A = std::move(left);
            n->B = ParseNot(depth);
            left = std::move(n);
        }
        return left;
    }

    std::unique_ptr<QueryNode> ParseNot(int depth)
    {
        if (depth > MaxDepth)
            Fail();
        // Each NOT recurses one level deeper, so NOT NOT x nests two Not nodes.
        if (IsKeyword("NOT") && !FQuotedIdent) {
            Next();
            auto n = std::make_unique<QueryNode>();
            n->NodeKind = QueryNode::Kind::Not;
            n->A = ParseNot(depth + 1);
            return n;
        }
        if (FTok.Kind == Tok::LParen) {
            Next();
            auto n = ParseOr(depth + 1);
            if (FTok.Kind != Tok::RParen)
                Fail();
            Next();
            return n;
        }
        return ParseComparison();
    }

    std::unique_ptr<QueryNode> ParseValue()
    {
        auto v = std::make_unique<QueryNode>();
        v->NodeKind = QueryNode::Kind::Value;
        switch (FTok.Kind) {
        case Tok::Text:
            v->Constant = core::Variant(FTok.Text);
            break;
        case Tok::Number:
            v->Constant = core::Variant(FTok.Number);
            break;
        case Tok::Ident:
            // TRUE, FALSE and NULL are constants only when unquoted; [NULL] reads the field named
            // NULL.
            if (!FQuotedIdent && IsKeyword("TRUE"))
                v->Constant = core::Variant(true);
            else if (!FQuotedIdent && IsKeyword("FALSE"))
                v->Constant = core::Variant(false);
            else if (!FQuotedIdent && IsKeyword("NULL"))
                v->Constant = core::Variant::MakeNull();
            else {
                v->IsField = true;
                v->Field = FTok.Text;
            }
            break;
        default:
            Fail();
        }
        // Sign is off while reading the token after a value and back on for the next one, which
        // follows an operator, comma or keyword.
        FAllowSign = false;
        Next();
        FAllowSign = true;
        return v;
    }

    std::unique_ptr<QueryNode> ParseComparison()
    {
        auto left = ParseValue();
        auto n = std::make_unique<QueryNode>();
        // Every comparison needs an operator after its first value, so a bare field alone fails. A
        // NOT here is allowed only before LIKE or IN: x NOT LIKE 'a%' is accepted, x NOT = 1
        // fails.
        bool negated = false;
        if (IsKeyword("NOT") && !FQuotedIdent) {
            negated = true;
            Next();
        }
        if (IsKeyword("LIKE") && !FQuotedIdent) {
            Next();
            n->NodeKind = QueryNode::Kind::Like;
            n->A = std::move(left);
            n->B = ParseValue();
        } else if (IsKeyword("IN") && !FQuotedIdent) {
            Next();
            if (FTok.Kind != Tok::LParen)
                Fail();
            Next();
            n->NodeKind = QueryNode::Kind::In;
            n->A = std::move(left);
            // The list needs at least one value: IN () fails because ParseValue rejects the
            // closing parenthesis.
            for (;;) {
                n->List.push_back(ParseValue());
                if (FTok.Kind == Tok::Comma) {
                    Next();
                    continue;
                }
                if (FTok.Kind != Tok::RParen)
                    Fail();
                Next();
                break;
            }
        } else if (!negated && IsKeyword("IS") && !FQuotedIdent) {
            Next();
            // IS NOT NULL sets negated here, so the node is an IsNull test that Eval inverts.
            if (IsKeyword("NOT")) {
                negated = true;
                Next();
            }
            if (!IsKeyword("NULL"))
                Fail();
            Next();
            n->NodeKind = QueryNode::Kind::IsNull;
            n->A = std::move(left);
        } else if (!negated && FTok.Kind == Tok::Op) {
            n->NodeKind = QueryNode::Kind::Compare;
            n->Op = FTok.Text;
            Next();
            n->A = std::move(left);
            n->B = ParseValue();
        } else {
            Fail();
        }
        n->Negated = negated;
        return n;
    }

    const QString& FText;
    int FPos = 0;
    Token FTok;
    bool FQuotedIdent = false;
    bool FAllowSign = true;
};

core::Variant ValueOf(const QueryNode& v, const TGIS_Shape& shape)
{
    if (!v.IsField)
        return v.Constant;
    core::Variant r = shape.GetFieldEx(v.Field);
    return r;
}

std::optional<double> AsNumber(const core::Variant& v)
{
    // Strings count as numbers when their trimmed text parses with TryDotStrToFloat: ' 12 ' gives
    // 12; booleans give 1 or 0.
    if (v.IsEmpty())
        return std::nullopt;
    if (v.IsNumeric())
        return v.AsDouble();
    if (v.Type() == core::VariantType::Boolean)
        return v.AsBoolean() ? 1.0 : 0.0;
    double d = 0;
    if (v.IsString() && core::TryDotStrToFloat(core::Trim(v.AsString()), d))
        return d;
    return std::nullopt;
}

// <0, 0, >0; nullopt when either side is null.
std::optional<int> Compare(const core::Variant& a, const core::Variant& b)
{
    if (a.IsEmpty() || b.IsEmpty())
        return std::nullopt;
    auto na = AsNumber(a), nb = AsNumber(b);
    // Numeric order is used only when both sides convert and at least one is a number or boolean;
    // two strings compare as text, so '10' sorts before '9', while the number 10 against the
    // string '9' gives 10 > 9.
    if (na && nb &&
        (a.IsNumeric() || b.IsNumeric() || a.Type() == core::VariantType::Boolean ||
         b.Type() == core::VariantType::Boolean))
        return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
    // Text comparison is case-sensitive, so 'a' = 'A' is false even though LIKE ignores case.
    return QString::compare(a.AsString(), b.AsString(), Qt::CaseSensitive);
}

bool Like(const QString& text, const QString& pattern)
{
    QString re;
    for (QChar c : pattern) {
        // % becomes .* and _ becomes ., every other character is escaped, so there is no way to
        // match a literal % or _. The pattern is anchored, ignores case and lets % span line
        // breaks: 'ab%' matches ABC.
        if (c == QLatin1Char('%'))
            re += QStringLiteral(".*");
        else if (c == QLatin1Char('_'))
            re += QLatin1Char('.');
        else
            re += QRegularExpression::escape(QString(c));
    }
    QRegularExpression rx(QRegularExpression::anchoredPattern(re),
                          QRegularExpression::CaseInsensitiveOption |
                              QRegularExpression::DotMatchesEverythingOption);
    return rx.match(text).hasMatch();
}

bool Eval(const QueryNode& n, const TGIS_Shape& shape)
{
    bool r = false;
    switch (n.NodeKind) {
    case QueryNode::Kind::And:
        // Short-circuits: the right side is not evaluated when the left already decides.
        return Eval(*n.A, shape) && Eval(*n.B, shape);
    case QueryNode::Kind::Or:
        return Eval(*n.A, shape) || Eval(*n.B, shape);
    case QueryNode::Kind::Not:
        return !Eval(*n.A, shape);
    case QueryNode::Kind::Compare: {
        auto c = Compare(ValueOf(*n.A, shape), ValueOf(*n.B, shape));
        // A null on either side makes every operator false, so x <> 1 is false when x is null.
        if (!c)
            return false;
        if (n.Op == QLatin1String("="))
            r = *c == 0;
        else if (n.Op == QLatin1String("<>") || n.Op == QLatin1String("!="))
            r = *c != 0;
        else if (n.Op == QLatin1String("<"))
            r = *c < 0;
        else if (n.Op == QLatin1String(">"))
            r = *c > 0;
        else if (n.Op == QLatin1String("<="))
            r = *c <= 0;
        else
            r = *c >= 0;
        return r;
    }
    case QueryNode::Kind::Like: {
        core::Variant a = ValueOf(*n.A, shape), b = ValueOf(*n.B, shape);
        // Returns before Negated is applied, so NOT LIKE is also false for a null value.
        if (a.IsEmpty() || b.IsEmpty())
            return false;
        r = Like(a.AsString(), b.AsString());
        break;
    }
    case QueryNode::Kind::IsNull:
        r = ValueOf(*n.A, shape).IsEmpty();
        break;
    case QueryNode::Kind::In: {
        core::Variant a = ValueOf(*n.A, shape);
        if (a.IsEmpty())
            return false;
        // Stops at the first equal item; null items never compare equal, so 1 NOT IN (2, NULL) is
        // true.
        for (const auto& item : n.List) {
            auto c = Compare(a, ValueOf(*item, shape));
            if (c && *c == 0) {
                r = true;
                break;
            }
        }
        break;
    }
    case QueryNode::Kind::Value: {
        core::Variant v = ValueOf(n, shape);
        r = !v.IsEmpty() && v.AsBoolean();
        break;
    }
    }
    return n.Negated ? !r : r;
}

} // namespace

ScopeQuery::ScopeQuery(const QString& _text)
{
    // Blank text leaves FRoot empty, which Matches treats as match-all; other text is parsed at
    // once, so a bad query throws here rather than at match time.
    if (core::Trim(_text).isEmpty())
        return;
    Parser p(_text);
    FRoot = p.ParseAll();
}

ScopeQuery::~ScopeQuery() = default;
ScopeQuery::ScopeQuery(ScopeQuery&&) noexcept = default;
ScopeQuery& ScopeQuery::operator=(ScopeQuery&&) noexcept = default;

bool ScopeQuery::Matches(const TGIS_Shape& _shape) const
{
    if (!FRoot)
        return true;
    try {
        return Eval(*FRoot, _shape);
    } catch (const core::Exception&) {
        // A value that cannot be compared does not match.
        return false;
    }
}

} // namespace gis::detail
