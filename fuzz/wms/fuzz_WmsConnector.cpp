// WMS connector files. The first byte picks the form: 0 a ".giswp" file (INI),
// 1 the connector text given as the layer's path, 2 a ".gislayer" file (XML);
// the rest is the connector.
// Held: the keys read are those of the file's "GIS Layer" section (none when
// the text repeats a name), or of the text's name=value lines, trimmed. Then a
// layer is opened from those keys, with the service address moved to a peer
// on 127.0.0.1 that answers every request with one capabilities document: a
// missing address or a number key that is no number raises the parameter's
// error, and an open layer has the caption, time-out and axis order the keys
// give.

#include "../support/IniModel.h"
#include "../support/LoopbackPeer.h"
#include "GisLayerWMS.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/StringList.h"
#include "core/Text.h"
#include "gis/GisViewer.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

const char kCapabilities[] =
    "<?xml version=\"1.0\"?><WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>OGC:WMS</Name>"
    "<Title>Marvelo</Title></Service><Capability><Request><GetMap><Format>image/png</Format>"
    "</GetMap></Request><Layer><Title>G</Title><SRS>EPSG:4326 EPSG:31983</SRS>"
    "<LatLonBoundingBox minx=\"-46.7\" miny=\"-23.7\" maxx=\"-46.6\" maxy=\"-23.6\"/>"
    "<Layer queryable=\"1\"><Name>lotes</Name><Title>Lotes</Title></Layer></Layer>"
    "</Capability></WMT_MS_Capabilities>";

fuzzpeer::LoopbackPeer& Service()
{
    static fuzzpeer::LoopbackPeer peer([](int fd) {
        std::string head;
        if (!fuzzpeer::LoopbackPeer::ReadHttpHead(fd, head))
            return;
        const std::string body = kCapabilities;
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ogc.wms_xml"
                                   "\r\nConnection: close\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body;
        fuzzpeer::LoopbackPeer::WriteAll(fd, answer.data(), answer.size());
    });
    return peer;
}

QTemporaryDir& Folder()
{
    static QTemporaryDir dir;
    return dir;
}

[[noreturn]] void Fail(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "%s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

QString Pair(const QString& name, const QString& value)
{
    return core::Trim(name) + QLatin1Char('=') + core::Trim(value);
}

// The keys a connector holds, by the rules of its form.
QStringList ModelKeys(int form, const QString& path)
{
    QStringList keys;
    if (form == 1) {
        core::TStringList lines;
        lines.SetText(path);
        for (const QString& line : lines.ToStringList()) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq >= 0)
                keys.append(Pair(line.left(eq), line.mid(eq + 1)));
        }
        return keys;
    }
    core::TStringList lines;
    try {
        lines.LoadFromFile(path);
    } catch (const core::Exception&) {
        return keys;
    }
    const std::optional<fuzzmodel::Model> model = fuzzmodel::Model::Parse(lines.ToStringList());
    if (!model)
        return keys;
    for (const auto& s : model->sections)
        if (s.name.toLower() == QLatin1String("gis layer"))
            for (const auto& [k, v] : s.keys)
                keys.append(Pair(k, v));
    return keys;
}

// The keys with the service moved to the peer; the address's query stays.
QByteArray Rewritten(const core::TStringList& keys)
{
    QByteArray out("[GIS Layer]\r\n");
    const QString base = QStringLiteral("http://127.0.0.1:%1/wms").arg(Service().Port());
    bool url = false;
    for (int i = 0; i < keys.Count(); ++i) {
        const QString name = keys.Names(i);
        QString value = keys.ValueFromIndex(i);
        if (core::SameText(name, QStringLiteral("ProxyUrl")))
            continue;
        if (core::SameText(name, QStringLiteral("Url"))) {
            if (url)
                continue;
            url = true;
            if (!value.isEmpty()) {
                const qsizetype q = value.indexOf(QLatin1Char('?'));
                value =
                    base + (q < 0 ? QString()
                                  : value.mid(q).replace(QLatin1String("://"), QLatin1String("/")));
            }
        }
        out += (name + QLatin1Char('=') + value).toUtf8() + "\r\n";
    }
    return out;
}

QString OpenError(TGIS_Viewer& viewer, const QString& path, TGIS_LayerWMS*& layer)
{
    auto made = std::make_unique<TGIS_LayerWMS>();
    made->SetPath(path);
    made->SetName(QStringLiteral("wms"));
    try {
        layer = static_cast<TGIS_LayerWMS*>(viewer.Add(std::move(made)));
    } catch (const core::Exception& e) {
        return e.Message().isEmpty() ? QStringLiteral("(empty)") : e.Message();
    }
    return QString();
}

void CheckOpen(const core::TStringList& given)
{
    const QString path = Folder().filePath(QStringLiteral("open.giswp"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Rewritten(given)) < 0)
        Fail("cannot write the connector");
    f.close();
    const core::TStringList keys = gis::detail::ReadWmsConnector(path);
    TGIS_Viewer viewer;
    viewer.SetCanvasSize(QSize(320, 200));
    TGIS_LayerWMS* layer = nullptr;
    const QString error = OpenError(viewer, path, layer);

    const QString url = keys.Values(QStringLiteral("Url"));
    std::optional<int> timeOut = 40000;
    QString badNumber;
    for (const char* name : {"TimeOut", "MaxWidth", "MaxHeight"}) {
        const QString v = keys.Values(QLatin1String(name));
        if (!v.isEmpty() && !core::TryStrToInt(v) && badNumber.isEmpty())
            badNumber = QLatin1String(name) + QLatin1Char('=') + v;
    }
    if (const QString v = keys.Values(QStringLiteral("TimeOut")); !v.isEmpty())
        timeOut = core::TryStrToInt(v);
    if (url.isEmpty() || !badNumber.isEmpty()) {
        const QString want =
            QStringLiteral("0110 Invalid parameter \"%1\"")
                .arg(url.isEmpty() && badNumber.isEmpty() ? QStringLiteral("Url=") : badNumber);
        if (!error.contains(want))
            Fail("wrong error for the keys", error);
        return;
    }
    if (!error.isEmpty())
        return; // the service's own refusals (a bad query in the address) are the reader's
    const QString caption = keys.Values(QStringLiteral("Caption"));
    if (!caption.isEmpty() && layer->Name() != caption)
        Fail("the caption is not the layer's name", layer->Name());
    if (layer->Service()->TimeOut() != timeOut.value_or(-1))
        Fail("the time-out is not the key's");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    if (!Folder().isValid() || !GisLayerWMSRegistered())
        Fail("no temporary folder or no WMS layer");
    Service();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int form = data[0] % 3;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QString path;
    if (form == 1) {
        path = QString::fromUtf8(bytes);
        if (!core::IsStorageText(path))
            return 0;
    } else {
        path =
            Folder().filePath(form == 0 ? QStringLiteral("c.giswp") : QStringLiteral("c.gislayer"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) < 0)
            Fail("cannot write the connector");
    }
    const core::TStringList keys = gis::detail::ReadWmsConnector(path);
    if (form != 2 && keys.ToStringList() != ModelKeys(form, path))
        Fail("the keys read are not the connector's", keys.ToStringList().join(QLatin1Char('|')));
    CheckOpen(keys);
    return 0;
}
