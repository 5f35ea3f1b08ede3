/*
 * Splits a text into trimmed parts in two passes: the first walks the characters, cutting at
 * separators outside quotes and keeping the quotes in the raw parts; the second trims each part,
 * drops empty ones and unquotes those wrapped in one quote character.
 */
#include "core/Tokenizer.h"

#include "core/Text.h"

void TGIS_Tokenizer::Execute(const QString& _text, const QString& _separators)
{
    // The quote set holds both the double and the single quote.
    ExecuteEx(_text, _separators, QStringLiteral("\"'"));
}

void TGIS_Tokenizer::ExecuteEx(const QString& _text, const QString& _separators,
                               const QString& _quotes)
{
    // Results of a previous call are discarded first.
    FResult.clear();
    QStringList raw;
    QString current;
    QChar quote;
    bool inQuote = false;
    for (const QChar c : _text) {
        if (inQuote) {
            current += c;
            if (c == quote)
                inQuote = false; // a doubled quote reopens at once
            continue;
        }
        if (_separators.contains(c)) {
            raw.append(current);
            current.clear();
            continue;
        }
        // A quote opens only at the start of a part (after blanks).
        if (_quotes.contains(c) && core::Trim(current).isEmpty()) {
            inQuote = true;
            quote = c;
        } else if (_quotes.contains(c) && !current.isEmpty() && current.back() == c &&
                   core::Trim(current).size() >= 2 && core::Trim(current).front() == c) {
            // c follows a closing quote: a doubled quote inside the quoted part.
            inQuote = true;
            quote = c;
        }
        current += c;
    }
    raw.append(current);

    for (const QString& r : raw) {
        QString part = core::Trim(r);
        if (part.isEmpty())
            continue;
        const QChar first = part.front();
        if (part.size() >= 2 && _quotes.contains(first) && part.back() == first) {
            part = part.mid(1, part.size() - 2);
            // Collapses each doubled quote to one, after the outer quotes are removed.
            part.replace(QString(2, first), QString(first));
        }
        FResult.append(part);
    }
}
