// Throughput of the SAX parser and of document loading on a generated 20 MB
// feature collection, side by side with expat (SAX) and pugixml (DOM).

#include "GisXmlDoc.h"
#include "GisXmlSax.h"
#include "core/Streams.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <expat.h>
#include <map>
#include <pugixml.hpp>
#include <string>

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

std::map<std::string, double> gRate; // MB/s of the best run

template <typename F>
void Measure(benchmark::State& _state, const char* _name, F&& _run)
{
    const QByteArray& data = Input();
    double best = 1e300;
    for (auto _ : _state) {
        const auto t0 = std::chrono::steady_clock::now();
        _run(data);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
    }
    _state.SetBytesProcessed(int64_t(_state.iterations()) * data.size());
    gRate[_name] = data.size() / best / 1e6;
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

void BM_Sax_Gis(benchmark::State& _state)
{
    Measure(_state, "sax_gis", [](const QByteArray& _data) {
        CountingHandler h;
        core::TMemoryStream s(_data);
        h.LoadFromStream(s);
        benchmark::DoNotOptimize(h.elements);
    });
}

void BM_Sax_Expat(benchmark::State& _state)
{
    Measure(_state, "sax_expat", [](const QByteArray& _data) {
        long counts[2] = {0, 0};
        // Namespace processing on, as our parser always resolves prefixes.
        XML_Parser p = XML_ParserCreateNS(nullptr, '|');
        XML_SetUserData(p, counts);
        XML_SetElementHandler(
            p, [](void* _u, const XML_Char*, const XML_Char**) { ++static_cast<long*>(_u)[0]; },
            [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(
            p, [](void* _u, const XML_Char*, int) { ++static_cast<long*>(_u)[1]; });
        XML_Parse(p, _data.constData(), int(_data.size()), 1);
        XML_ParserFree(p);
        benchmark::DoNotOptimize(counts[0]);
    });
}

void BM_Load_Gis(benchmark::State& _state)
{
    Measure(_state, "load_gis", [](const QByteArray& _data) {
        TGIS_XMLDocument doc;
        core::TMemoryStream s(_data);
        doc.LoadFromStream(s);
        benchmark::DoNotOptimize(doc.DocumentElement());
    });
}

void BM_Load_Pugi(benchmark::State& _state)
{
    Measure(_state, "load_pugi", [](const QByteArray& _data) {
        pugi::xml_document doc;
        doc.load_buffer(_data.constData(), size_t(_data.size()));
        benchmark::DoNotOptimize(doc.first_child());
    });
}

BENCHMARK(BM_Sax_Gis)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Sax_Expat)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Load_Gis)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Load_Pugi)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto ratio = [](const char* _a, const char* _b) {
        if (gRate.count(_a) && gRate.count(_b))
            std::printf("%-10s %8.1f MB/s  %-10s %8.1f MB/s  ratio %.2f\n", _a, gRate[_a], _b,
                        gRate[_b], gRate[_a] / gRate[_b]);
    };
    ratio("sax_gis", "sax_expat");
    ratio("load_gis", "load_pugi");
    return 0;
}
