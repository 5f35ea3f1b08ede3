// Hot paths of the class library against what Qt itself offers for the same job.

#include "core/CodePage.h"
#include "core/StringList.h"
#include "core/Text.h"
#include "support/BenchSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <benchmark/benchmark.h>

namespace {

QByteArray SampleUtf8()
{
    QByteArray b;
    while (b.size() < (1 << 20))
        b += "<Layer Name=\"Lotes\" Path=\"..\\data\\lotes.shp\" Caption=\"Ação São João "
             "日本\"/>\r\n";
    return b;
}

void BM_DecodeUtf8Blocks(benchmark::State& state)
{
    const QByteArray data = SampleUtf8();
    for (auto _ : state) {
        core::TextDecoder dec(65001);
        qsizetype n = 0;
        for (qsizetype i = 0; i < data.size(); i += 65536)
            n += dec.Decode(data.constData() + i, std::min<qsizetype>(65536, data.size() - i))
                     .size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_DecodeUtf8Blocks);

void BM_QtDecodeUtf8Blocks(benchmark::State& state)
{
    const QByteArray data = SampleUtf8();
    for (auto _ : state) {
        QStringDecoder dec(QStringConverter::Utf8);
        qsizetype n = 0;
        for (qsizetype i = 0; i < data.size(); i += 65536)
            n += QString(dec.decode(QByteArrayView(data.constData() + i,
                                                   std::min<qsizetype>(65536, data.size() - i))))
                     .size();
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_QtDecodeUtf8Blocks);

void BM_DecodeShiftJis(benchmark::State& state)
{
    const QByteArray data = core::Encode(932, QString::fromUtf8(SampleUtf8()));
    for (auto _ : state)
        benchmark::DoNotOptimize(core::Decode(932, data).size());
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_DecodeShiftJis);

void BM_DotFloatToStr(benchmark::State& state)
{
    double v = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(core::DotFloatToStr(v));
        v += 1.000001;
    }
}
BENCHMARK(BM_DotFloatToStr);

void BM_QtNumberG15(benchmark::State& state)
{
    double v = 0.1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QString::number(v, 'g', 15));
        v += 1.000001;
    }
}
BENCHMARK(BM_QtNumberG15);

void BM_StrToInt(benchmark::State& state)
{
    const QString texts[] = {QStringLiteral(" 12345"), QStringLiteral("$7FFF"),
                             QStringLiteral("-42"), QStringLiteral("12a")};
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(core::StrToIntDef(texts[i++ & 3], 0));
}
BENCHMARK(BM_StrToInt);

void BM_SortIniLines(benchmark::State& state)
{
    QStringList lines;
    for (int i = 0; i < 2000; ++i)
        lines << QStringLiteral("Key%1_%2=value").arg((i * 7919) % 2000).arg(i % 3 ? "a" : "B");
    for (auto _ : state) {
        core::TStringList l(lines);
        l.Sort();
        benchmark::DoNotOptimize(l.Count());
    }
}
BENCHMARK(BM_SortIniLines);

} // namespace

int main(int argc, char** argv)
{
    return bench::RunWithRatios(
        argc, argv,
        {{"UTF-8 decode in blocks", "BM_DecodeUtf8Blocks", "BM_QtDecodeUtf8Blocks"},
         {"float to text (15 digits)", "BM_DotFloatToStr", "BM_QtNumberG15"}});
}
