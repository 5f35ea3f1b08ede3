// Throughput of the SAX parser, of document loading and of saving on a
// generated 20 MB feature collection, side by side in one run with expat (SAX,
// fed in 64 KB chunks as its users feed it), Qt's QDomDocument, libxml2
// (xmlReadMemory, xmlDocDumpMemory) and pugixml, and the memory a loaded
// document takes. Ratios come from the medians of all the warm calls of all
// repetitions, printed after the run whatever the reporting mode; the cold
// figure of each is its first call in a fresh process (fresh memory, page
// faults). The memory figures come from children of this program too
// ("--resident NAME", "--peak NAME"); FPC_XML_NO_MEMORY skips them.
// "--once NAME" makes one call of a job (sax-gis, load-pugi, save-gis, ...) and
// nothing else, for instruction counts under callgrind
// (--toggle-collect='*Once*' leaves out the making of the input).

#include "GisXmlDoc.h"
#include "GisXmlSax.h"
#include "core/Streams.h"
#include "support/BenchSupport.h"

#include <QDomDocument>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <expat.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <map>
#include <pugixml.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A feature collection of at least _size bytes.
QByteArray Collection(qsizetype _size)
{
    QByteArray x;
    x.reserve(_size + (1 << 20));
    {
        x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
             "<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\" "
             "xmlns:cad=\"urn:cadastro\">\r\n";
        for (int i = 0; x.size() < _size; ++i) {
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
    }
    return x;
}

const QByteArray& Input()
{
    static const QByteArray data = Collection(20 << 20);
    return data;
}

// CPU time of this thread (user and system, page faults included): other
// programs running on the machine do not lengthen it.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <typename F>
void Measure(benchmark::State& _state, F&& _run)
{
    const QByteArray& data = Input();
    // Warm: one untimed call first, so a repetition starts from this
    // library's own steady heap rather than from what the one before left.
    if (!bench::IsColdProcess())
        _run(data);
    for (auto _ : _state) {
        const double t0 = ThreadSeconds();
        _run(data);
        _state.SetIterationTime(ThreadSeconds() - t0);
    }
    _state.SetBytesProcessed(int64_t(_state.iterations()) * data.size());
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

// The documents that the saves write, loaded once outside the timing.
TGIS_XMLDocument& GisDocument()
{
    static TGIS_XMLDocument* doc = [] {
        auto* d = new TGIS_XMLDocument;
        core::TMemoryStream s(Input());
        d->LoadFromStream(s);
        return d;
    }();
    return *doc;
}

xmlDocPtr Libxml2Document()
{
    static const xmlDocPtr doc =
        xmlReadMemory(Input().constData(), int(Input().size()), nullptr, nullptr, 0);
    return doc;
}

pugi::xml_document& PugiDocument()
{
    static pugi::xml_document* doc = [] {
        auto* d = new pugi::xml_document;
        d->load_buffer(Input().constData(), size_t(Input().size()));
        return d;
    }();
    return *doc;
}

void SaveGis(const QByteArray&)
{
    core::TMemoryStream s;
    GisDocument().SaveToStream(s);
    benchmark::DoNotOptimize(s.Size());
}

void SaveLibxml2(const QByteArray&)
{
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpMemory(Libxml2Document(), &mem, &size);
    benchmark::DoNotOptimize(size);
    xmlFree(mem);
}

struct StringWriter : pugi::xml_writer
{
    std::string text;
    void write(const void* _data, size_t _size) override
    {
        text.append(static_cast<const char*>(_data), _size);
    }
};

void SavePugi(const QByteArray&)
{
    StringWriter w;
    PugiDocument().save(w);
    benchmark::DoNotOptimize(w.text.size());
}

void BM_Sax_Gis(benchmark::State& _state)
{
    Measure(_state, SaxGis);
}
void BM_Sax_Expat(benchmark::State& _state)
{
    Measure(_state, SaxExpat);
}
void BM_Load_Gis(benchmark::State& _state)
{
    Measure(_state, LoadGis);
}
void BM_Load_QDom(benchmark::State& _state)
{
    Measure(_state, LoadQDom);
}
void BM_Load_Libxml2(benchmark::State& _state)
{
    Measure(_state, LoadLibxml2);
}
void BM_Load_Pugi(benchmark::State& _state)
{
    Measure(_state, LoadPugi);
}
// The document to save is loaded before the timing starts.
void BM_Save_Gis(benchmark::State& _state)
{
    GisDocument();
    Measure(_state, SaveGis);
}
void BM_Save_Libxml2(benchmark::State& _state)
{
    Libxml2Document();
    Measure(_state, SaveLibxml2);
}
void BM_Save_Pugi(benchmark::State& _state)
{
    PugiDocument();
    Measure(_state, SavePugi);
}

// Warm: the median of five repetitions of three calls. Cold: the first call
// in a fresh process, three times (the fresh process runs it once).
#define FPC_XML_BENCH(fn)                                                                          \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3)->Repetitions(5);  \
    BENCH_COLD(fn)->Unit(benchmark::kMillisecond)->Repetitions(bench::IsColdProcess() ? 1 : 3)
FPC_XML_BENCH(BM_Sax_Gis);
FPC_XML_BENCH(BM_Sax_Expat);
FPC_XML_BENCH(BM_Load_Gis);
FPC_XML_BENCH(BM_Load_QDom);
FPC_XML_BENCH(BM_Load_Libxml2);
FPC_XML_BENCH(BM_Load_Pugi);
FPC_XML_BENCH(BM_Save_Gis);
FPC_XML_BENCH(BM_Save_Libxml2);
FPC_XML_BENCH(BM_Save_Pugi);

// ---- in a fresh process -----------------------------------------------------

// Resident memory a loaded document adds to the process, over the file size.
double ResidentRatio(const std::string& _name)
{
    const QByteArray& data = Input();
    malloc_trim(0);
    const double before = bench::ResidentMiB();
    double after = 0;
    if (_name == "gis") {
        TGIS_XMLDocument doc;
        core::TMemoryStream s(data);
        doc.LoadFromStream(s);
        after = bench::ResidentMiB();
    } else if (_name == "qdom") {
        QDomDocument doc;
        doc.setContent(data, true);
        after = bench::ResidentMiB();
    } else if (_name == "libxml2") {
        xmlDocPtr doc = xmlReadMemory(data.constData(), int(data.size()), nullptr, nullptr, 0);
        after = bench::ResidentMiB();
        xmlFreeDoc(doc);
    } else if (_name == "pugi") {
        pugi::xml_document doc;
        doc.load_buffer(data.constData(), size_t(data.size()));
        after = bench::ResidentMiB();
    }
    return (after - before) * double(1 << 20) / double(data.size());
}

// Peak resident memory while a 200 MB file loads, over the file size.
double PeakRatio(const std::string& _name)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.xml"));
    qint64 size = 0;
    {
        const QByteArray big = Collection(200 << 20);
        size = big.size();
        FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
        if (!f || std::fwrite(big.constData(), 1, size_t(size), f) != size_t(size))
            return -1;
        std::fclose(f);
    }
    malloc_trim(0);
    const double before = bench::ResidentMiB();
    if (!bench::ResetPeakResident())
        return -1;
    const QByteArray local = path.toLocal8Bit();
    if (_name == "gis") {
        TGIS_XMLDocument doc;
        doc.LoadFromFile(path);
    } else if (_name == "libxml2") {
        xmlFreeDoc(xmlReadFile(local.constData(), nullptr, 0));
    } else if (_name == "pugi") {
        pugi::xml_document doc;
        doc.load_file(local.constData());
    }
    return (bench::PeakResidentMiB() - before) * double(1 << 20) / double(size);
}

// Not inlined, so that callgrind can count it alone.
__attribute__((noinline)) void RunOnce(void (*_job)(const QByteArray&), const QByteArray& _data)
{
    _job(_data);
}

// One call of a job ("load-gis"); false for a name that is none.
bool Once(const std::string& _name)
{
    static const std::map<std::string, void (*)(const QByteArray&)> jobs = {
        {"sax-gis", SaxGis},     {"sax-expat", SaxExpat},       {"load-gis", LoadGis},
        {"load-qdom", LoadQDom}, {"load-libxml2", LoadLibxml2}, {"load-pugi", LoadPugi},
        {"save-gis", SaveGis},   {"save-libxml2", SaveLibxml2}, {"save-pugi", SavePugi}};
    const auto it = jobs.find(_name);
    if (it == jobs.end())
        return false;
    const QByteArray& data = Input();
    if (_name.rfind("save-", 0) == 0)
        it->second(data); // the document to save, loaded outside the count
    RunOnce(it->second, data);
    return true;
}

// Runs this program again with the arguments; the number it prints.
double Child(const std::string& _args)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    const std::string cmd = std::string("'") + self + "' " + _args;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    double v = -1;
    if (std::fscanf(p, "%lf", &v) != 1)
        v = -1;
    pclose(p);
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3) {
        const std::string mode = argv[1], what = argv[2];
        if (mode == "--once")
            return Once(what) ? 0 : 1;
        if (mode == "--resident" || mode == "--peak") {
            const double v = mode == "--resident" ? ResidentRatio(what) : PeakRatio(what);
            std::printf("%.9f\n", v);
            return v >= 0 ? 0 : 1;
        }
    }
    // Ours over the peer's: the targets are SAX <= 0.67 of expat, load <= 0.33
    // of libxml2 and <= 5 of pugixml, save <= 0.67 of libxml2 (warm and cold).
    const int rc = bench::RunWithRatios(argc, argv,
                                        {{"SAX", "BM_Sax_Gis", "BM_Sax_Expat"},
                                         {"load / libxml2", "BM_Load_Gis", "BM_Load_Libxml2"},
                                         {"load / pugixml", "BM_Load_Gis", "BM_Load_Pugi"},
                                         {"load / QDom", "BM_Load_Gis", "BM_Load_QDom"},
                                         {"save / libxml2", "BM_Save_Gis", "BM_Save_Libxml2"},
                                         {"save / pugixml", "BM_Save_Gis", "BM_Save_Pugi"}});
    if (rc != 0 || bench::IsColdProcess())
        return rc;
    if (std::getenv("FPC_XML_NO_MEMORY"))
        return 0;
    std::printf("\nresident memory of a loaded document / file size (%.1f MB):",
                Input().size() / 1e6);
    for (const char* name : {"gis", "qdom", "libxml2", "pugi"})
        std::printf(" %s %.2f", name, Child(std::string("--resident ") + name));
    std::printf(" (target gis <= 4)\n");
    std::printf("peak resident memory loading a 200 MB file / file size:");
    for (const char* name : {"gis", "libxml2", "pugi"})
        std::printf(" %s %.2f", name, Child(std::string("--peak ") + name));
    std::printf(" (target gis <= 5)\n");
    return 0;
}
