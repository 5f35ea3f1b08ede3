// Feeds arbitrary bytes to the JSON tokenizer and walks the tree it returns
// through every lookup and enumerator; parse errors (the nesting limit) are
// expected, crashes and hangs are not.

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* _data, size_t _size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(_data), qsizetype(_size));
    TGIS_JSONTokenizer tkn;
    int calls = 0;
    tkn.SetProgressEvent([&](void*, qint64, qint64, bool& _abort) { _abort = ++calls > 500; });
    try {
        std::unique_ptr<TGIS_JSONObject> root = tkn.Parse(JSONDecodeText(bytes));
        volatile qsizetype sink = Walk(root.get(), 0);
        (void)sink;
        if (root)
            root->Clear(true);
    } catch (const EGIS_Exception&) {
    }
    return 0;
}
