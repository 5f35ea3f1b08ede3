#pragma once

// Long texts inline in a request's JSON part, taken out before it is parsed:
// a JSON document would copy a 60 MiB string into its own memory (and page
// it in) only for the call to read it once. What the call sees is the same
// as after a whole parse.

#include <QByteArray>
#include <QMap>
#include <optional>

namespace server {

struct LongTexts
{
    // The JSON part with each long text replaced by an empty string.
    QByteArray json;
    // The texts by their ordinal in "params", as UTF-8: views into the JSON
    // part where they hold no escapes, else their unescaped copies.
    QMap<int, QByteArray> texts;
};

// Takes out the strings of at least `least` bytes that are elements of the
// top-level "params" array, when they hold only printable ASCII and the
// escapes of it (any other string stays for the JSON parser). Nothing when
// there is none, or the part's top level is not plain enough to be sure
// which strings those are (a "params" key written with escapes, or twice).
// The part with the texts replaced is valid JSON exactly when the whole is.
std::optional<LongTexts> SetLongTextsAside(const char* json, qsizetype size, qsizetype least);

} // namespace server
