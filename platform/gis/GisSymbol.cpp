/*
 * Keeps one process-wide symbol store guarded by a mutex. Prepare trims the name and looks it up
 * without regard to case. On a miss it builds a line symbol for an "&" code, or loads an image
 * file into a picture symbol, and registers the result for later calls. Items owns every symbol
 * while ByName holds raw pointers into it, so the two are filled and cleared together under the
 * lock.
 */
#include "gis/GisSymbol.h"

#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/Text.h"

#include <QHash>

namespace {

struct SymbolStore
{
    std::mutex Lock;
    std::vector<std::unique_ptr<TGIS_SymbolAbstract>> Items;
    QHash<QString, TGIS_SymbolAbstract*> ByName; // keys folded to lower case
};

SymbolStore& Store()
{
    static SymbolStore s;
    return s;
}

} // namespace

TGIS_SymbolAbstract::TGIS_SymbolAbstract(QString name, bool fileBased)
    : FName(std::move(name)), FFileBased(fileBased)
{
}

TGIS_SymbolPicture::TGIS_SymbolPicture(const QString& path, TGIS_Bitmap bitmap)
    : TGIS_SymbolAbstract(path, true)
{
    FBitmap = std::move(bitmap);
}

TGIS_SymbolLine::TGIS_SymbolLine(const QString& code) : TGIS_SymbolAbstract(code, false) {}

TGIS_SymbolAbstract* TGIS_SymbolList::Prepare(const QString& _name)
{
    const QString name = core::Trim(_name);
    if (name.isEmpty())
        return nullptr;
    SymbolStore& s = Store();
    std::lock_guard<std::mutex> guard(s.Lock);
    // Only the key is lower-cased, so " Roads.PNG" and "roads.png" share one entry, and the symbol
    // keeps the trimmed name in its first-seen case.
    const QString key = name.toLower();
    if (auto it = s.ByName.constFind(key); it != s.ByName.constEnd())
        return it.value();

    std::unique_ptr<TGIS_SymbolAbstract> symbol;
    if (name.startsWith(QLatin1Char('&'))) {
        symbol = std::make_unique<TGIS_SymbolLine>(name);
    } else {
        // A missing or undecodable file returns null and is not stored, so a later call with the
        // same name tries the file again.
        if (!core::SafeFileExists(name))
            return nullptr;
        TGIS_Bitmap bitmap;
        try {
            bitmap.LoadFromFile(name);
        } catch (const core::Exception&) {
            return nullptr;
        }
        symbol = std::make_unique<TGIS_SymbolPicture>(name, std::move(bitmap));
    }
    TGIS_SymbolAbstract* raw = symbol.get();
    s.Items.push_back(std::move(symbol));
    s.ByName.insert(key, raw);
    return raw;
}

int TGIS_SymbolList::Count()
{
    SymbolStore& s = Store();
    std::lock_guard<std::mutex> guard(s.Lock);
    return int(s.Items.size());
}

void TGIS_SymbolList::Clear()
{
    SymbolStore& s = Store();
    std::lock_guard<std::mutex> guard(s.Lock);
    // Both containers are emptied under the same lock, so no lookup can find a key whose symbol
    // has been freed.
    s.ByName.clear();
    s.Items.clear();
}
