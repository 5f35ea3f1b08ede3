#pragma once

// Helpers of the WMS tests: capabilities documents read from text, the
// corpus folder, and a scripted service on the tests' own HTTP server.

#include "GisFileWMS.h"
#include "core/Streams.h"
#include "support/ScriptedWmsService.h"

#include <QDir>
#include <QString>
#include <memory>

namespace wmstest {

// A service read from a capabilities text (nothing fetched).
inline std::unique_ptr<TGIS_FileWMS> FromText(const QString& _xml, TGIS_Layer* _layer = nullptr)
{
    auto wms = std::make_unique<TGIS_FileWMS>(_layer);
    core::TMemoryStream stream(_xml.toUtf8());
    wms->Load(QString(), &stream);
    return wms;
}

// A 1.1.1 document with the given layer elements under Capability.
inline QString Caps111(const QString& _layers, const QString& _service = QString())
{
    return QStringLiteral("<?xml version=\"1.0\"?><WMT_MS_Capabilities version=\"1.1.1\">"
                          "<Service><Name>OGC:WMS</Name><Title>T</Title><Abstract>A</Abstract>%1"
                          "</Service><Capability><Request><GetMap><Format>image/png</Format>"
                          "</GetMap><GetFeatureInfo><Format>application/json</Format>"
                          "<Format>text/plain</Format></GetFeatureInfo></Request>%2</Capability>"
                          "</WMT_MS_Capabilities>")
        .arg(_service, _layers);
}

// A 1.3.0 document in the WMS namespace.
inline QString Caps130(const QString& _layers, const QString& _getUrl = QString())
{
    const QString dcp =
        _getUrl.isEmpty()
            ? QString()
            : QStringLiteral("<DCPType><HTTP><Get><OnlineResource xlink:href=\"%1\"/></Get>"
                             "</HTTP></DCPType>")
                  .arg(_getUrl.toHtmlEscaped());
    return QStringLiteral("<?xml version=\"1.0\"?><WMS_Capabilities version=\"1.3.0\" "
                          "xmlns=\"http://www.opengis.net/wms\" "
                          "xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                          "<Service><Name>WMS</Name><Title>T</Title></Service><Capability>"
                          "<Request><GetMap><Format>image/png</Format>%2</GetMap><GetFeatureInfo>"
                          "<Format>application/json</Format>%2</GetFeatureInfo></Request>%1"
                          "</Capability></WMS_Capabilities>")
        .arg(_layers, dcp);
}

// The corpus of third-party capabilities documents; empty when it is not here.
inline QString CorpusDir()
{
    const QString env = qEnvironmentVariable("FPC_CORPUS_DIR");
    QStringList candidates;
    if (!env.isEmpty())
        candidates << env + QStringLiteral("/wms");
    const QString root = QStringLiteral(FPC_PROJECT_SOURCE_DIR);
    // The checkout beside the shared folder, or a worktree one level further down.
    candidates << root + QStringLiteral("/../shared/corpus/wms")
               << root + QStringLiteral("/../../shared/corpus/wms");
    for (const QString& c : candidates)
        if (QDir(c).exists())
            return QDir(c).absolutePath();
    return QString();
}

// The scripted service of tests/support, under the name these tests use.
using ScriptedService = support::ScriptedWmsService;

// The value of a parameter in a request target.
inline QString TargetParam(const QByteArray& _target, const QString& _name)
{
    const QString t = QString::fromUtf8(_target);
    const int q = t.indexOf(QLatin1Char('?'));
    for (const QString& p : t.mid(q + 1).split(QLatin1Char('&')))
        if (p.section(QLatin1Char('='), 0, 0).compare(_name, Qt::CaseInsensitive) == 0)
            return p.section(QLatin1Char('='), 1);
    return QString();
}

} // namespace wmstest
