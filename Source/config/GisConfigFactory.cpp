// The factory of configuration objects: the form follows the extension.

#include "GisConfig.h"
#include "GisConfigIni.h"
#include "GisConfigXml.h"
#include "core/Paths.h"
#include "core/Text.h"

#include <array>

namespace {

// The storage forms a path can map to. CreateConfigForFile builds its own class for every form
// except Ini, which takes the closing default.
enum class FormKind
{
    Ini,
    Xml,
    ProjectIni,
    ProjectXml,
};

FormKind FormOfPath(const QString& _path)
{
    struct Form
    {
        const char* Extension;
        FormKind Kind;
    };
    // Eight extensions over four kinds. .ini, .gisls, .gisps and .giswp all give Ini, and
    // .gisstyle and .gislayer both give Xml.
    static constexpr std::array<Form, 8> kForms = {{
        {".ini", FormKind::Ini},
        {".gisstyle", FormKind::Xml},
        {".gisgp", FormKind::ProjectIni},
        {".gisproject", FormKind::ProjectXml},
        {".gisls", FormKind::Ini},
        {".gisps", FormKind::Ini},
        {".giswp", FormKind::Ini},
        {".gislayer", FormKind::Xml},
    }};
    const QString ext = core::PathExtension(_path);
    for (const Form& f : kForms)
        if (core::SameText(ext, QLatin1String(f.Extension)))
            return f.Kind;
    // Any extension not in the table, such as ".txt", falls back to Ini.
    return FormKind::Ini;
}

} // namespace

// Every path yields an object, because each kind ends in a make_unique for the layer and path.
std::unique_ptr<TGIS_Config> CreateConfigForFile(TGIS_Layer* _layer, const QString& _path)
{
    switch (FormOfPath(_path)) {
    case FormKind::Xml:
        return std::make_unique<TGIS_ConfigXml>(_layer, _path);
    case FormKind::ProjectIni:
        return std::make_unique<TGIS_ConfigProjectIni>(_layer, _path);
    case FormKind::ProjectXml:
        return std::make_unique<TGIS_ConfigProjectXml>(_layer, _path);
    // Ini breaks out so that it shares the closing return with the fallback.
    case FormKind::Ini:
        break;
    }
    return std::make_unique<TGIS_ConfigIni>(_layer, _path);
}

// True only for .gisgp and .gisproject paths.
bool IsProjectConfigFile(const QString& _path)
{
    const FormKind kind = FormOfPath(_path);
    return kind == FormKind::ProjectIni || kind == FormKind::ProjectXml;
}
