#pragma once

// TGIS_Tokenizer: splits a text into parts at separator characters. Parts are
// trimmed (characters of code 32 or below), empty parts are dropped, and a part
// written in quotes may hold separators: inside quotes a separator does not split,
// and a trimmed part that starts and ends with the same quote character loses the
// quotes (a doubled quote inside stands for one). So "1::2" split at ":" gives
// "1", "2"; «a."b.c".d» split at "." with the quote '"' gives "a", "b.c", "d".

#include <QString>
#include <QStringList>

class TGIS_Tokenizer
{
public:
    TGIS_Tokenizer() = default;

    /// Splits at any of the separator characters with both quote characters ' and ".
    void Execute(const QString& _text, const QString& _separators);
    /// Splits at any of the separator characters with the given quote characters
    /// (an empty set: no quoting).
    void ExecuteEx(const QString& _text, const QString& _separators = QStringLiteral(","),
                   const QString& _quotes = QStringLiteral("\"'"));
    /// The parts of the last Execute/ExecuteEx.
    const QStringList& Result() const { return FResult; }
    void Clear() { FResult.clear(); }

private:
    QStringList FResult;
};
