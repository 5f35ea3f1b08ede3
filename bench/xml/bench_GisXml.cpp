// Throughput of the SAX parser and of document loading on a generated 20 MB
// feature collection, side by side in one run with expat (SAX, fed in 64 KB
// chunks as its users feed it), Qt's QDomDocument, libxml2's xmlReadMemory and
// pugixml (DOM), and the memory a loaded document takes. Every load is timed;
// the first of each (cold: fresh memory, page faults) is reported apart, and
// the ratios come from the medians of all the warm loads of all repetitions,
// printed after the run whatever the reporting mode.

#include "GisXmlDoc.h"
#include "GisXmlSax.h"
#include "core/Streams.h"

#include <QDomDocument>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <expat.h>
#include <libxml/parser.h>
#include <malloc.h>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace {

const QByteArray& Input()
{
    static const QByteArray data = [] {
        QByteArray x;
        x.reserve(21 << 20);
        x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
             "<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\" "
             "xmlns:cad=\"urn:cadastro\">\r\n";
        for (int i = 0; x.size() < (20 << 20); ++i) {
            const QByteArray n = QByteArray::number(i);
            x += "  <gml:featureMember>\r\n"
                 "    <cad:lote gml:id=\"lote." +
                 n + "\" status=\"" + (i % 3 ? "OK" : "Revisar") + "\" quadra=\"" +
                 QByteArray::number(i / 40) +
                 "\">\r\n"
                 "      <cad:inscricao>01.02." +
                 n +
                 ".0004</cad:inscricao>\r\n"
                 "      <cad:area unidade=\"m2\">" +
                 QByteArray::number(100 + (i * 37) % 900) +
                 ".25</cad:area>\r\n"
                 "      <cad:endereco>Rua das Acácias, " +
                 n +
                 " &amp; fundos</cad:endereco>\r\n"
                 "      <!-- vistoria " +
                 n +
                 " -->\r\n"
                 "      <gml:Polygon srsName=\"EPSG:4326\"><gml:outerBoundaryIs><gml:LinearRing>"
                 "<gml:coordinates>-49.2871,-25.4512 -49.2870,-25.4511 -49.2869,-25.4515 "
                 "-49.2871,-25.4512</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs>"
                 "</gml:Polygon>\r\n"
                 "    </cad:lote>\r\n"
                 "  </gml:featureMember>\r\n";
        }
        x += "</gml:FeatureCollection>\r\n";
        return x;
    }();
    return data;
}

struct Times
{
    double cold = -1;         // the first load, in seconds
    std::vector<double> warm; // every later one
};
std::map<std::string, Times> gTimes;

template <typename F>
void Measure(benchmark::State& _state, const char* _name, F&& _run)
{
    const QByteArray& data = Input();
    Times& t = gTimes[_name];
    for (auto _ : _state) {
        const auto t0 = std::chrono::steady_clock::now();
        _run(data);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (t.cold < 0)
            t.cold = s;
        else
            t.warm.push_back(s);
        _state.SetIterationTime(s);
    }
    _state.SetBytesProcessed(int64_t(_state.iterations()) * data.size());
}

double Median(std::vector<double> _v)
{
    if (_v.empty())
        return 0;
    std::sort(_v.begin(), _v.end());
    const size_t n = _v.size();
    return n % 2 ? _v[n / 2] : (_v[n / 2 - 1] + _v[n / 2]) / 2;
}

class CountingHandler : public TGIS_SAXContentHandler
{
public:
    long elements = 0, texts = 0;
    void StartElement(const QString&, const QString&, const QString&,
                      const IVBSAXAttributes*) override
    {
        ++elements;
    }
    void Characters(const QString&) override { ++texts; }
};

void SaxGis(const QByteArray& _data)
{
    CountingHandler h;
    core::TMemoryStream s(_data);
    h.LoadFromStream(s);
    benchmark::DoNotOptimize(h.elements);
}

void SaxExpat(const QByteArray& _data)
{
    long counts[2] = {0, 0};
    // Namespace processing on, as our parser always resolves prefixes.
    XML_Parser p = XML_ParserCreateNS(nullptr, '|');
    XML_SetUserData(p, counts);
    XML_SetElementHandler(
        p, [](void* _u, const XML_Char*, const XML_Char**) { ++static_cast<long*>(_u)[0]; },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(
        p, [](void* _u, const XML_Char*, int) { ++static_cast<long*>(_u)[1]; });
    constexpr qsizetype kChunk = 64 * 1024;
    for (qsizetype at = 0; at < _data.size(); at += kChunk) {
        const qsizetype n = std::min(kChunk, _data.size() - at);
        XML_Parse(p, _data.constData() + at, int(n), at + n >= _data.size());
    }
    XML_ParserFree(p);
    benchmark::DoNotOptimize(counts[0]);
}

void LoadGis(const QByteArray& _data)
{
    TGIS_XMLDocument doc;
    core::TMemoryStream s(_data);
    doc.LoadFromStream(s);
    benchmark::DoNotOptimize(doc.DocumentElement());
}

void LoadQDom(const QByteArray& _data)
{
    QDomDocument doc;
    doc.setContent(_data, true);
    benchmark::DoNotOptimize(doc.documentElement());
}

void LoadLibxml2(const QByteArray& _data)
{
    xmlDocPtr doc = xmlReadMemory(_data.constData(), int(_data.size()), nullptr, nullptr, 0);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
}

void LoadPugi(const QByteArray& _data)
{
    pugi::xml_document doc;
    doc.load_buffer(_data.constData(), size_t(_data.size()));
    benchmark::DoNotOptimize(doc.first_child());
}

void BM_Sax_Gis(benchmark::State& _state)
{
    Measure(_state, "sax_gis", SaxGis);
}
void BM_Sax_Expat(benchmark::State& _state)
{
    Measure(_state, "sax_expat", SaxExpat);
}
void BM_Load_Gis(benchmark::State& _state)
{
    Measure(_state, "load_gis", LoadGis);
}
void BM_Load_QDom(benchmark::State& _state)
{
    Measure(_state, "load_qdom", LoadQDom);
}
void BM_Load_Libxml2(benchmark::State& _state)
{
    Measure(_state, "load_libxml2", LoadLibxml2);
}
void BM_Load_Pugi(benchmark::State& _state)
{
    Measure(_state, "load_pugi", LoadPugi);
}

#define FPC_XML_BENCH(fn)                                                                          \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(5)
FPC_XML_BENCH(BM_Sax_Gis);
FPC_XML_BENCH(BM_Sax_Expat);
FPC_XML_BENCH(BM_Load_Gis);
FPC_XML_BENCH(BM_Load_QDom);
FPC_XML_BENCH(BM_Load_Libxml2);
FPC_XML_BENCH(BM_Load_Pugi);

// Heap bytes in use (small blocks and mapped ones).
size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Heap a loaded document holds, over the size of its file.
template <typename Load>
double MemoryRatio(Load&& _load)
{
    malloc_trim(0);
    const size_t before = HeapInUse();
    size_t held = 0;
    _load([&] { held = HeapInUse() - before; });
    return double(held) / double(Input().size());
}

// Measured before any load ran: the document's node pool keeps the blocks of
// gone documents for the next load, which would hide them here.
std::string MemoryLine()
{
    const QByteArray& data = Input();
    const double gis = MemoryRatio([&](auto _probe) {
        TGIS_XMLDocument doc;
        core::TMemoryStream s(data);
        doc.LoadFromStream(s);
        _probe();
    });
    const double qdom = MemoryRatio([&](auto _probe) {
        QDomDocument doc;
        doc.setContent(data, true);
        _probe();
    });
    const double lx = MemoryRatio([&](auto _probe) {
        xmlDocPtr doc = xmlReadMemory(data.constData(), int(data.size()), nullptr, nullptr, 0);
        _probe();
        xmlFreeDoc(doc);
    });
    const double pugi = MemoryRatio([&](auto _probe) {
        pugi::xml_document doc;
        doc.load_buffer(data.constData(), size_t(data.size()));
        _probe();
    });
    char line[256];
    std::snprintf(line, sizeof line,
                  "memory of a loaded document / file size (%.1f MB): gis %.2f, qdom %.2f, "
                  "libxml2 %.2f, pugixml %.2f (target gis <= 5)\n",
                  data.size() / 1e6, gis, qdom, lx, pugi);
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::string memory = MemoryLine();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double mb = Input().size() / 1e6;
    std::printf("\n%-13s %10s %10s %12s %8s\n", "", "cold ms", "median ms", "median MB/s", "loads");
    for (const auto& [name, t] : gTimes)
        std::printf("%-13s %10.1f %10.1f %12.1f %8zu\n", name.c_str(), t.cold * 1e3,
                    Median(t.warm) * 1e3, mb / Median(t.warm), t.warm.size());
    auto ratio = [](const char* _a, const char* _b, double _target) {
        if (!gTimes.count(_a) || !gTimes.count(_b))
            return;
        const double a = Median(gTimes[_a].warm), b = Median(gTimes[_b].warm);
        const double ca = gTimes[_a].cold, cb = gTimes[_b].cold;
        std::printf("%-13s vs %-13s speed ratio %.2f (cold %.2f), target >= %.1f\n", _a, _b, b / a,
                    cb / ca, _target);
    };
    ratio("sax_gis", "sax_expat", 1.5);
    ratio("load_gis", "load_qdom", 3.0);
    ratio("load_gis", "load_libxml2", 1.0);
    ratio("load_gis", "load_pugi", 0.0);
    std::printf("%s", memory.c_str());
    return 0;
}
