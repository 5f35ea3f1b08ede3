#include "ClientText.h"

namespace server {

QString Quoted(const QString& text)
{
    if (text.size() <= MaxQuotedText)
        return text;
    qsizetype cut = MaxQuotedText;
    // Never split a surrogate pair.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

} // namespace server
