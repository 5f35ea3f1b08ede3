#pragma once

// Small layer classes registered for project tests (a points file, image files,
// an image with sublayers, a test aggregator), a temporary folder to write
// projects and data into, and dumps of parsed configuration files for comparing
// them key by key.

#include "GisConfig.h"
#include "GisConfigIni.h"
#include "GisConfigXml.h"
#include "GisXmlDoc.h"
#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "gis/GisLayerPixel.h"
#include "gis/GisLayerRegistry.h"
#include "gis/GisLayerVector.h"
#include "gis/GisViewer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

/// Readable QString values in test failures.
inline void PrintTo(const QString& _s, std::ostream* _os)
{
    *_os << '"' << _s.toStdString() << '"';
}

namespace projecttest {

/// A vector layer read from "x y" lines.
class PointsLayer : public TGIS_LayerVector
{
public:
    PointsLayer() { SetSubType({TGIS_LayerSubType::Persistent}); }
    QString ClassName() const override { return QStringLiteral("PointsLayer"); }

protected:
    void OpenInternal() override
    {
        TGIS_LayerVector::OpenInternal();
        QFile f(Path());
        if (!f.open(QIODevice::ReadOnly))
            throw EGIS_Exception(GIS_RS_ERR_LAYERBADFORMAT, Path(), 0);
        QTextStream in(&f);
        while (!in.atEnd()) {
            const QStringList xy = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (xy.size() != 2)
                continue;
            TGIS_Shape* s = CreateShape(TGIS_ShapeType::Point);
            s->AddPart();
            s->AddPoint({xy[0].toDouble(), xy[1].toDouble()});
        }
    }
};

/// An image with two named parts (sublayers), as web maps have.
class TiledImageLayer : public TGIS_LayerPNG
{
public:
    TiledImageLayer()
    {
        for (const char* name : {"roads", "lots"}) {
            auto sub = std::make_unique<TGIS_LayerSublayerPixel>();
            sub->SetName(QString::fromLatin1(name));
            sub->SetParentLayer(this);
            CreateSubLayers().Add(std::move(sub));
        }
    }
    QString ClassName() const override { return QStringLiteral("TiledImageLayer"); }
};

class TestAggregator : public TGIS_DynamicAggregatorAbstract
{
public:
    explicit TestAggregator(TGIS_LayerVector* _layer) : TGIS_DynamicAggregatorAbstract(_layer)
    {
        FRadius = 40;
        FThreshold = 3;
    }
    QString Name() const override { return QStringLiteral("TestCluster"); }
};

inline void RegisterTestLayers()
{
    static const bool done = [] {
        const TGIS_RegisteredOperations ops;
        RegisterLayer(
            QStringLiteral("TEST-POINTS"), QStringLiteral("points"),
            [] { return std::make_unique<PointsLayer>(); }, QStringLiteral(".pts"),
            TGIS_RegisteredLayerType::Vector, TGIS_RegisteredFormatType::Local, ops, true);
        RegisterLayer(
            QStringLiteral("TEST-PNG"), QStringLiteral("png"),
            [] { return std::make_unique<TGIS_LayerPNG>(); }, QStringLiteral(".png"),
            TGIS_RegisteredLayerType::Pixel, TGIS_RegisteredFormatType::Local, ops, true);
        RegisterLayer(
            QStringLiteral("TEST-TILED"), QStringLiteral("tiled"),
            [] { return std::make_unique<TiledImageLayer>(); }, QStringLiteral(".tpng"),
            TGIS_RegisteredLayerType::Pixel, TGIS_RegisteredFormatType::Local, ops, true);
        TGIS_DynamicAggregatorFactory::Register(
            QStringLiteral("TestCluster"),
            [](TGIS_LayerVector* l) { return std::make_unique<TestAggregator>(l); });
        return true;
    }();
    (void)done;
}

/// A temporary folder with helpers to write text and data files into it.
class Folder
{
public:
    QString Path(const QString& _name) const { return dir.filePath(_name); }
    QString Write(const QString& _name, const QByteArray& _content) const
    {
        const QString p = Path(_name);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << p.toStdString();
        f.write(_content);
        return p;
    }
    QString Points(const QString& _name, const QByteArray& _lines = "10 20\n30 40\n") const
    {
        return Write(_name, _lines);
    }
    QString Png(const QString& _name, int _w = 4, int _h = 2) const
    {
        const QString p = Path(_name);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QImage img(_w, _h, QImage::Format_ARGB32);
        img.fill(Qt::green);
        EXPECT_TRUE(img.save(p, "PNG")) << p.toStdString();
        return p;
    }
    static QByteArray Read(const QString& _path)
    {
        QFile f(_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir;
};

/// A viewer of 200 x 100 pixels, so that extents of that shape show exactly.
inline std::unique_ptr<TGIS_Viewer> MakeViewer()
{
    auto v = std::make_unique<TGIS_Viewer>();
    v->SetCanvasSize(QSize(200, 100));
    return v;
}

// ---- dumps of parsed configurations ----

inline void DumpXml(const IXMLNode* _node, const QString& _place, QMap<QString, QString>& _out)
{
    // Elements are told apart by their Name attribute, else by their position
    // among siblings of the same name.
    QMap<QString, int> seen;
    const IXMLNodeList* children = _node->ChildNodes();
    for (int i = 0; i < children->Count(); ++i) {
        const IXMLNode* c = children->Get(i);
        if (c->NodeType() != ntElement) {
            if (c->NodeType() == ntText || c->NodeType() == ntCData) {
                const QString text = c->NodeValue().AsString().trimmed();
                if (!text.isEmpty())
                    _out[_place] = text;
            }
            continue;
        }
        const int n = seen[c->NodeName()]++;
        QString id = c->NodeName();
        if (c->HasAttribute(QStringLiteral("Name")))
            id += QLatin1Char('(') + c->fget_Attribute(QStringLiteral("Name")).AsString() +
                  QLatin1Char(')');
        else if (n > 0)
            id += QLatin1Char('#') + QString::number(n);
        const QString place = _place + QLatin1Char('/') + id;
        const IXMLNodeList* attrs = c->AttributeNodes();
        for (int a = 0; attrs && a < attrs->Count(); ++a)
            _out[place + QLatin1Char('@') + attrs->Get(a)->NodeName()] =
                attrs->Get(a)->NodeValue().AsString();
        DumpXml(c, place, _out);
    }
}

/// Every stored key of a configuration file as "place=value", parsed by the
/// form the file's extension names.
inline QMap<QString, QString> Dump(const QString& _path)
{
    QMap<QString, QString> out;
    std::unique_ptr<TGIS_Config> cfg = CreateConfigForFile(nullptr, _path);
    if (auto* xml = dynamic_cast<TGIS_ConfigXml*>(cfg.get())) {
        DumpXml(xml->XmlObj()->Root(), QStringLiteral("GIS"), out);
    } else if (auto* ini = dynamic_cast<TGIS_ConfigIni*>(cfg.get())) {
        core::TStringList sections;
        ini->IniObj()->ReadSections(sections);
        for (int i = 0; i < sections.Count(); ++i) {
            core::TStringList lines;
            ini->IniObj()->ReadSectionValues(sections[i], lines);
            for (int k = 0; k < lines.Count(); ++k)
                out[sections[i] + QLatin1Char('/') + lines.Names(k)] = lines.ValueFromIndex(k);
        }
    }
    return out;
}

/// The keys of _a that _b lost or changed, one line each, for a readable failure.
inline QString LostOrChanged(const QMap<QString, QString>& _a, const QMap<QString, QString>& _b)
{
    QString r;
    for (auto it = _a.begin(); it != _a.end(); ++it)
        if (!_b.contains(it.key()))
            r += QStringLiteral("lost %1=%2\n").arg(it.key(), it.value());
        else if (_b[it.key()] != it.value())
            r += QStringLiteral("changed %1: %2 -> %3\n").arg(it.key(), it.value(), _b[it.key()]);
    return r;
}

/// The differences of two dumps, one line each, for a readable failure.
inline QString Differences(const QMap<QString, QString>& _a, const QMap<QString, QString>& _b)
{
    QString r;
    for (auto it = _a.begin(); it != _a.end(); ++it)
        if (!_b.contains(it.key()))
            r += QStringLiteral("lost %1=%2\n").arg(it.key(), it.value());
        else if (_b[it.key()] != it.value())
            r += QStringLiteral("changed %1: %2 -> %3\n").arg(it.key(), it.value(), _b[it.key()]);
    for (auto it = _b.begin(); it != _b.end(); ++it)
        if (!_a.contains(it.key()))
            r += QStringLiteral("added %1=%2\n").arg(it.key(), it.value());
    return r;
}

} // namespace projecttest
