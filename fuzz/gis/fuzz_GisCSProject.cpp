// A coordinate system given as a definition text in a project file. The first
// byte picks the form of the project (even: XML, odd: INI); the rest is the
// text (at most 4 KiB, as project files hold them). The text is written into
// the viewer's keys, the project opened, saved and opened again.
// Held: the open gives the system the factory gives for the text; a system
// that is known stays known through the save, keeps its code (or its WKT when
// it has none) and whether it is geographic; the unknown system is saved as
// none.

#include "GisConfig.h"
#include "core/Exceptions.h"
#include "core/Text.h"
#include "gis/GisCS.h"
#include "gis/GisViewer.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void Fail(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "%s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

// In memory where the system has it: every save syncs its file to the disk.
QTemporaryDir& Folder()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/fuzz_GisCSProject-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/fuzz_GisCSProject-XXXXXX"));
    return dir;
}

// What a viewer's system is once the project has been read.
const TGIS_CSCoordinateSystem* Opened(const QString& path)
{
    TGIS_Viewer viewer;
    viewer.SetCanvasSize(QSize(200, 100));
    viewer.Open(path, true);
    const TGIS_CSCoordinateSystem* cs = viewer.CS();
    viewer.SaveProject();
    return cs;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    if (!Folder().isValid())
        Fail("no temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4097)
        return 0;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    // The stored text "nil" reads as the default; "NIL" or "Nil" is a text like any other.
    const bool nil = core::Trim(text) == QLatin1String("nil");
    const QString path = Folder().filePath(data[0] % 2 ? QStringLiteral("cs.gisgp")
                                                       : QStringLiteral("cs.gisproject"));
    QFile::remove(path);
    QString held; // the text as the project holds it
    const QByteArray blank = data[0] % 2 ? "\r\n[GIS]\r\n" : "<GIS><Viewer/></GIS>";
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(blank) != blank.size())
            Fail("cannot write the project");
    }
    {
        // The key as the project's own writer stores it.
        std::unique_ptr<TGIS_Config> cfg = CreateConfigForFile(nullptr, path);
        cfg->SetLayer(nullptr);
        cfg->WriteString(QStringLiteral("CS.WKT"), text, QString());
        try {
            cfg->Save();
        } catch (const core::Exception&) {
            // A text the form cannot hold is refused, and the file stays as it was.
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly) || file.readAll() != blank)
                Fail("a refused save changed the project");
            return 0;
        }
        std::unique_ptr<TGIS_Config> back = CreateConfigForFile(nullptr, path);
        back->SetLayer(nullptr);
        const QString stored = back->ReadString(QStringLiteral("CS.WKT"), QString());
        // Blanks around a value are the form's, not the value's; every line
        // break, CR, LF or CR LF, reads back as CR LF from both forms.
        const auto trimmed = [](QString t) {
            return core::Trim(t.replace(QLatin1String("\r\n"), QLatin1String("\n"))
                                  .replace(QLatin1Char('\r'), QLatin1Char('\n')));
        };
        if (trimmed(stored) != trimmed(nil ? QString() : core::Trim(text)))
            Fail("the definition text did not read back", stored);
        held = stored;
    }

    const TGIS_CSCoordinateSystem* given =
        core::Trim(held).isEmpty() || nil ? nullptr : TGIS_CSFactory::ByWKT(held);
    const TGIS_CSCoordinateSystem* first = Opened(path);
    if (given && first != given)
        Fail("the open gave another system than the text's");
    const TGIS_CSCoordinateSystem* second = Opened(path);
    if (GisIsUnknownCS(first)) {
        if (!GisIsUnknownCS(second))
            Fail("the unknown system came back as a known one");
        return 0;
    }
    if (GisIsUnknownCS(second))
        Fail("a known system was lost by the save", first->WKT());
    if (first->EPSG() < 7000000 ? second != first : second->EPSG() < 7000000)
        Fail("the saved system has another code");
    if (first->EPSG() >= 7000000 && second->WKT() != first->WKT())
        Fail("the saved system has another definition", second->WKT());
    // The axis order of a system without a code does not survive the WKT 1 text
    // that project files store; a coded system keeps it with its code.
    if (second->IsGeographic() != first->IsGeographic())
        Fail("the saved system is of another kind");
    return 0;
}
