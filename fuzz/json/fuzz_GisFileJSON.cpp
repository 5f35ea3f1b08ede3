// Feeds arbitrary bytes to the JSON tokenizer and walks the tree it returns
// through every lookup and enumerator; parse errors are expected, crashes and
// hangs are not. The byte entry must read what the text entry reads from the
// decoded text: the same tree, or an error from both.

#include "GisFileJSON.h"
#include "core/Exceptions.h"

#include <cstddef>
#include <cstdint>

namespace {

qsizetype Walk(const TGIS_JSONObject* _v, int _depth)
{
    qsizetype sum = 0;
    if (!_v)
        return 1;
    sum += _v->AsString().size() + _v->AsInteger() % 7 + (_v->AsBoolean() ? 1 : 0);
    (void)_v->AsDouble();
    TGIS_JSONPairEnumerator e(_v);
    while (e.MoveNext()) {
        const TGIS_JSONPair p = e.Current();
        sum += p.Key.size();
        if (_v->DataType() == TGIS_JSONType::Object)
            sum += JSONObjectMember(p.Key, _v) == p.Val ? 1 : 1000;
        sum += Walk(p.Val, _depth + 1);
    }
    sum += _v->O(QStringLiteral("a.b")) ? 1 : 0;
    sum += _v->O(1) ? 1 : 0;
    return sum;
}

/// The tree as text: kinds, values and names in enumeration order.
void Dump(const TGIS_JSONObject* _v, QString& _out)
{
    if (!_v) {
        _out += QLatin1String("~");
        return;
    }
    _out += QString::number(int(_v->DataType())) + QLatin1Char(':') + _v->AsString();
    TGIS_JSONPairEnumerator e(_v);
    _out += QLatin1Char('(');
    while (e.MoveNext()) {
        const TGIS_JSONPair p = e.Current();
        _out += p.Key + QLatin1Char('=');
        Dump(p.Val, _out);
        _out += QLatin1Char(',');
    }
    _out += QLatin1Char(')');
}

/// The tree's dump, or "!" when the parse raised.
template <typename F>
QString Outcome(F&& _parse)
{
    try {
        QString out;
        Dump(_parse().get(), out);
        return out;
    } catch (const EGIS_Exception&) {
        return QStringLiteral("!");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(_data), qsizetype(_size));
    TGIS_JSONTokenizer tkn;
    int calls = 0;
    tkn.SetProgressEvent([&](void*, qint64, qint64, bool& _abort) { _abort = ++calls > 500; });
    try {
        std::unique_ptr<TGIS_JSONObject> root = tkn.ParseBytes(bytes);
        volatile qsizetype sink = Walk(root.get(), 0);
        (void)sink;
        if (root)
            root->Clear(true);
    } catch (const EGIS_Exception&) {
    }
    // A UTF-16 or UTF-32 mark is read by the byte entry only.
    if (!bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF") &&
        !bytes.startsWith(QByteArray("\0\0\xFE\xFF", 4))) {
        const QString viaBytes = Outcome([&] { return TGIS_JSONTokenizer().ParseBytes(bytes); });
        const QString viaText =
            Outcome([&] { return TGIS_JSONTokenizer().Parse(JSONDecodeText(bytes)); });
        if (viaBytes != viaText)
            __builtin_trap();
    }
    return 0;
}
