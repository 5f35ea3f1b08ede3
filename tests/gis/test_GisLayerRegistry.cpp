/*
 * Exercises the layer registry. Five test classes are registered under T-* driver names with
 * extensions, layer and format types and a priority flag. CreateLayerForPath then picks a class
 * for a path by driver suffix, extension, priority and each candidate's PreRecognize answer. SetUp
 * registers them before every test and TearDown removes them by driver name, so no registration
 * outlives its test. ClassFor reduces each choice to a class name, or "none".
 */
#include "gis/GisLayerPixel.h"
#include "gis/GisLayerRegistry.h"
#include "gis/GisLayerVector.h"

#include <gtest/gtest.h>

namespace {

// Test layer classes: each tells its kind and accepts paths by a rule of its own.
class LayerA : public TGIS_LayerVector
{
public:
    QString ClassName() const override { return QStringLiteral("LayerA"); }
};

class LayerPicky : public TGIS_LayerVector
{
public:
    QString ClassName() const override { return QStringLiteral("LayerPicky"); }
    // Runs the base PreRecognize, which may fill _new_path, and then accepts only paths containing
    // "picky" in any letter case. This lets the same extension lead to different classes.
    bool PreRecognize(const QString& _path, QString& _new_path) const override
    {
        TGIS_LayerVector::PreRecognize(_path, _new_path);
        return _path.contains(QLatin1String("picky"), Qt::CaseInsensitive);
    }
};

class LayerService : public TGIS_LayerPixel
{
public:
    QString ClassName() const override { return QStringLiteral("LayerService"); }
    bool PreRecognize(const QString& _path, QString& _new_path) const override
    {
        TGIS_LayerPixel::PreRecognize(_path, _new_path);
        // Upper-cases the path before searching, so a query written as "service=fpctest" is still
        // recognised.
        return _path.toUpper().contains(QLatin1String("SERVICE=FPCTEST"));
    }
};

class LayerOtherService : public TGIS_LayerPixel
{
public:
    QString ClassName() const override { return QStringLiteral("LayerOtherService"); }
    // Refuses every path. It is chosen only as the fallback, when no protocol class recognises an
    // address.
    bool PreRecognize(const QString&, QString&) const override { return false; }
};

class LayerRewriting : public TGIS_LayerVector
{
public:
    QString ClassName() const override { return QStringLiteral("LayerRewriting"); }
    bool PreRecognize(const QString& _path, QString& _new_path) const override
    {
        // Accepts any path and rewrites it by appending ".real". NewLayerCarriesNamePathAndDriver
        // shows the created layer takes this rewritten value as its Path.
        _new_path = _path + QStringLiteral(".real");
        return true;
    }
};

class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every registration gets the same read-only operations. Only the final flag differs, and
        // RegistrationsInPriorityOrder shows that true gave T-PICKY priority 100 while false gave
        // the others 110.
        const auto ops = TGIS_RegisteredOperations{TGIS_RegisteredOperationType::Read};
        // Registered in an order that differs from the priority order.
        RegisterLayer(
            QStringLiteral("T-PICKY"), QStringLiteral("picky"),
            [] { return std::make_unique<LayerPicky>(); }, QStringLiteral(".fpct"),
            TGIS_RegisteredLayerType::Vector, TGIS_RegisteredFormatType::Local, ops, true);
        // ".FPCT;.fpca" is split at the semicolon and lower-cased, as the later test expects
        // {".fpct", ".fpca"}. T-A therefore shares ".fpct" with T-PICKY, whose higher priority
        // makes it the first one asked.
        RegisterLayer(
            QStringLiteral("T-A"), QStringLiteral("plain"),
            [] { return std::make_unique<LayerA>(); }, QStringLiteral(".FPCT;.fpca"),
            TGIS_RegisteredLayerType::Vector, TGIS_RegisteredFormatType::Local, ops, false);
        // With no extensions this class can only be reached through the protocol route for web
        // addresses.
        RegisterLayer(
            QStringLiteral("T-OTHER"), QStringLiteral("other service"),
            [] { return std::make_unique<LayerOtherService>(); }, QString(),
            TGIS_RegisteredLayerType::Pixel, TGIS_RegisteredFormatType::Protocol, ops, false);
        RegisterLayer(
            QStringLiteral("T-SERVICE"), QStringLiteral("service"),
            [] { return std::make_unique<LayerService>(); }, QStringLiteral(".fpcs"),
            TGIS_RegisteredLayerType::Pixel, TGIS_RegisteredFormatType::Protocol, ops, false);
        RegisterLayer(
            QStringLiteral("T-REWRITE"), QStringLiteral("rewrite"),
            [] { return std::make_unique<LayerRewriting>(); }, QStringLiteral(".fpcr"),
            TGIS_RegisteredLayerType::Vector, TGIS_RegisteredFormatType::Local, ops, false);
    }
    void TearDown() override
    {
        // The names must match those used in SetUp exactly, or a registration would leak into the
        // next test.
        for (const char* n : {"T-PICKY", "T-A", "T-OTHER", "T-SERVICE", "T-REWRITE"})
            UnregisterLayer(QLatin1String(n));
    }
};

QString ClassFor(const QString& path)
{
    auto l = CreateLayerForPath(QStringLiteral("n"), path);
    // A null layer means no registered class accepted the path.
    return l ? l->ClassName() : QStringLiteral("none");
}

} // namespace

TEST_F(RegistryTest, ChoosesByExtensionPriorityAndPreRecognize)
{
    struct Case
    {
        const char* Path;
        const char* Class;
    };
    // Trace of the first case: ".fpct" matches T-PICKY (100) and T-A (110). T-PICKY is asked first
    // and refuses because the path lacks "picky", so T-A is created. In "/data/picky.FPCT" the
    // extension still matches despite its case, and T-PICKY accepts.
    const Case cases[] = {
        // The common (priority 100) class is asked first, and refuses.
        {"/data/lots.fpct", "LayerA"},
        {"/data/picky.FPCT", "LayerPicky"},
        {"/data/lots.fpca", "LayerA"},
        {"/data/lots.unknown", "none"},
        {"/data/noextension", "none"},
        // Web addresses go to the protocol classes, the one that recognises them.
        {"http://maps.example/wms?service=fpctest&x=1", "LayerService"},
        // A file format that recognises the address; classes taking any path do not.
        {"http://maps.example/picky/data", "LayerPicky"},
        // No class recognises it: the first registered protocol class.
        {"https://maps.example/other", "LayerOtherService"},
        // A driver suffix names the class.
        {"/data/lots.fpct?T-PICKY", "LayerPicky"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(ClassFor(QLatin1String(c.Path)), QLatin1String(c.Class));
    }
}

TEST_F(RegistryTest, NewLayerCarriesNamePathAndDriver)
{
    // The "?T-PICKY" suffix forces the driver no matter which class PreRecognize would favour.
    auto l = CreateLayerForPath(QStringLiteral("lots"), QStringLiteral("/data/x.fpct?T-PICKY"));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->Name(), QStringLiteral("lots"));
    // Path loses the driver suffix, while PathWithDriver keeps it, so the layer can be recreated
    // with the same driver.
    EXPECT_EQ(l->Path(), QStringLiteral("/data/x.fpct"));
    EXPECT_EQ(l->PathWithDriver(), QStringLiteral("/data/x.fpct?T-PICKY"));
    // Creation only builds and names the layer. Opening it is a separate step.
    EXPECT_FALSE(l->IsOpened());
    auto r = CreateLayerForPath(QStringLiteral("r"), QStringLiteral("/data/y.fpcr"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Path(), QStringLiteral("/data/y.fpcr.real"));
}

TEST_F(RegistryTest, RegistrationsInPriorityOrder)
{
    // Registrations from other code may be present as well, so both test entries are found by
    // driver name, not by position.
    std::vector<TGIS_RegisteredLayer> regs = RegisteredLayers();
    int picky = -1, a = -1;
    for (size_t i = 0; i < regs.size(); ++i) {
        if (regs[i].DriverName == QLatin1String("T-PICKY"))
            picky = int(i);
        if (regs[i].DriverName == QLatin1String("T-A")) {
            a = int(i);
            EXPECT_EQ(regs[i].Extensions,
                      (QStringList{QStringLiteral(".fpct"), QStringLiteral(".fpca")}));
            EXPECT_EQ(regs[i].Priority, 110);
        }
    }
    ASSERT_GE(picky, 0);
    // The list is in priority order: T-PICKY was registered before T-A but must also come first by
    // its lower priority number.
    EXPECT_LT(picky, a);
    EXPECT_EQ(regs[size_t(picky)].Priority, 100);
}
