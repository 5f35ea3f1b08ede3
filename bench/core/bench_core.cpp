// Hot paths of the class library against what Qt itself offers for the same job.

#include "core/Base64.h"
#include "core/CodePage.h"
#include "core/Streams.h"
#include "core/StringList.h"
#include "core/Text.h"
#include "support/BenchSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <benchmark/benchmark.h>

namespace {

// One line mixing ASCII, accented Latin and CJK text with CR LF is repeated until the buffer
// reaches at least 1 MiB, so the last copy can run slightly past it.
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
        // A new decoder for each iteration, fed 64 KiB blocks in turn; a block edge can fall
        // inside a multi-byte character, which puts the decoder's state between calls under load.
        core::TextDecoder dec(65001);
        qsizetype n = 0;
        // With 1 MiB making exactly 16 full blocks, the last block is only the overshoot of the
        // final line, which std::min clamps.
        for (qsizetype i = 0; i < data.size(); i += 65536)
            n += dec.Decode(data.constData() + i, std::min<qsizetype>(65536, data.size() - i))
                     .size();
        benchmark::DoNotOptimize(n);
    }
    // Throughput counts input bytes, not decoded characters.
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_DecodeUtf8Blocks);

void BM_QtDecodeUtf8Blocks(benchmark::State& state)
{
    const QByteArray data = SampleUtf8();
    for (auto _ : state) {
        // Qt's decoder is also made per iteration and fed the same blocks, so the ratio in main
        // compares like with like.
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
    // The sample is encoded once, outside the loop, so only decoding is timed.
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
        // The value grows by about one each iteration, so the formatter never sees the same number
        // twice running.
        v += 1.000001;
    }
}
BENCHMARK(BM_DotFloatToStr);

void BM_QtNumberG15(benchmark::State& state)
{
    double v = 0.1;
    for (auto _ : state) {
        // Fifteen significant digits, the Qt peer that main sets against DotFloatToStr.
        benchmark::DoNotOptimize(QString::number(v, 'g', 15));
        v += 1.000001;
    }
}
BENCHMARK(BM_QtNumberG15);

void BM_StrToInt(benchmark::State& state)
{
    // Four texts: a leading space, a "$" prefix, a sign and trailing letters; i & 3 cycles through
    // them in turn.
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
    // Because 7919 shares no factor with 2000, each key number from 0 to 1999 appears once, out of
    // order; for i = 1 the line is "Key1919_a=value", and every third line has "B" in place of
    // "a".
    for (int i = 0; i < 2000; ++i)
        lines << QStringLiteral("Key%1_%2=value").arg((i * 7919) % 2000).arg(i % 3 ? "a" : "B");
    for (auto _ : state) {
        // A fresh copy each iteration, so every sort starts from the same unsorted order.
        core::TStringList l(lines);
        l.Sort();
        benchmark::DoNotOptimize(l.Count());
    }
}
BENCHMARK(BM_SortIniLines);

// The Base64 text of a cut image's PNG (about 3 MiB of bytes that do not
// compress), in lines of 76 and CR LF.
QByteArray PngLikeBytes()
{
    QByteArray b(3 << 20, Qt::Uninitialized);
    // A fixed seed makes every run produce the same bytes.
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (char& c : b) {
        // Each xorshift step (shifts of 13, 7 and 17) yields one byte, the top byte of the 64-bit
        // state.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = char(x >> 56);
    }
    return b;
}

void BM_Base64Lines(benchmark::State& state)
{
    const QByteArray data = PngLikeBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(core::EncodeBase64Text(data).size());
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Base64Lines);

// The plain loop: three bytes at a time through the alphabet, a break every
// 19 groups, into a text of the right size.
void BM_Base64LinesPlainLoop(benchmark::State& state)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const QByteArray data = PngLikeBytes();
    for (auto _ : state) {
        // The output is sized before the loop, so it writes through a raw pointer and the array
        // never grows.
        QByteArray text(core::Base64TextSize(data.size(), 2), Qt::Uninitialized);
        char* out = text.data();
        const auto* in = reinterpret_cast<const uchar*>(data.constData());
        const qsizetype n = data.size();
        qsizetype i = 0;
        int groups = 0;
        for (; i + 3 <= n; i += 3) {
            // Nineteen groups of four characters make 76 per line; the break comes before the
            // twentieth group, so the text never ends with a break.
            if (groups == 19) {
                *out++ = '\r';
                *out++ = '\n';
                groups = 0;
            }
            // Three bytes pack into 24 bits, which the four lines below split into four 6-bit
            // alphabet indexes.
            const unsigned q = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
            *out++ = alphabet[q >> 18];
            *out++ = alphabet[(q >> 12) & 63];
            *out++ = alphabet[(q >> 6) & 63];
            *out++ = alphabet[q & 63];
            ++groups;
        }
        // A tail of one or two bytes is zero-padded, two bytes giving three characters and "=",
        // one byte two characters and "=="; 3 MiB divides by 3, so this branch never runs here.
        if (i < n) {
            if (groups == 19) {
                *out++ = '\r';
                *out++ = '\n';
            }
            const unsigned q =
                (unsigned(in[i]) << 16) | (i + 1 < n ? unsigned(in[i + 1]) << 8 : 0u);
            *out++ = alphabet[q >> 18];
            *out++ = alphabet[(q >> 12) & 63];
            *out++ = i + 1 < n ? alphabet[(q >> 6) & 63] : '=';
            *out++ = '=';
        }
        benchmark::DoNotOptimize(out - text.constData());
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Base64LinesPlainLoop);

// The save's road before: one line from Qt, cut into lines with mid and
// append, widened to a QString and narrowed again into the text stream.
void BM_Base64LinesFormerRoad(benchmark::State& state)
{
    const QByteArray data = PngLikeBytes();
    for (auto _ : state) {
        const QByteArray flat = data.toBase64();
        QByteArray lines;
        // Room is reserved for a CR LF after every 76-character line.
        lines.reserve(flat.size() + (flat.size() / 76) * 2);
        for (qsizetype i = 0; i < flat.size(); i += 76) {
            if (i > 0)
                lines += "\r\n";
            lines += flat.mid(i, 76);
        }
        // The lines are widened from Latin-1 into a QString for the text stream, a conversion this
        // variant includes in its timing.
        core::TStringStream text(QString::fromLatin1(lines));
        benchmark::DoNotOptimize(text.Size());
    }
    state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Base64LinesFormerRoad);

} // namespace

int main(int argc, char** argv)
{
    // Each row pairs a label with two benchmarks for RunWithRatios to set side by side;
    // Base64Lines appears in two rows, once against each peer.
    return bench::RunWithRatios(
        argc, argv,
        {{"UTF-8 decode in blocks", "BM_DecodeUtf8Blocks", "BM_QtDecodeUtf8Blocks"},
         {"float to text (15 digits)", "BM_DotFloatToStr", "BM_QtNumberG15"},
         {"Base64 lines: one pass vs a plain loop", "BM_Base64Lines", "BM_Base64LinesPlainLoop"},
         {"Base64 lines: one pass vs the former road", "BM_Base64Lines",
          "BM_Base64LinesFormerRoad"}});
}
