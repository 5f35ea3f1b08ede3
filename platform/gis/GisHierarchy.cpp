#include "gis/GisHierarchy.h"

#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Text.h"
#include "gis/GisLayer.h"
#include "gis/GisViewerInterface.h"

#include <algorithm>

namespace {

QString EscapeName(const QString& s)
{
    QString r;
    for (QChar c : s) {
        if (c == QLatin1Char('\\'))
            r += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\r'))
            r += QStringLiteral("\\r");
        else if (c == QLatin1Char('\n'))
            r += QStringLiteral("\\n");
        else
            r += c;
    }
    return r;
}

QString UnescapeName(const QString& s)
{
    QString r;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\') && i + 1 < s.size()) {
            const QChar n = s[i + 1];
            if (n == QLatin1Char('\\')) {
                r += QLatin1Char('\\');
                ++i;
                continue;
            }
            if (n == QLatin1Char('r')) {
                r += QLatin1Char('\r');
                ++i;
                continue;
            }
            if (n == QLatin1Char('n')) {
                r += QLatin1Char('\n');
                ++i;
                continue;
            }
        }
        r += s[i];
    }
    return r;
}

// The stored text form of configuration values: CR as "\n", LF dropped, "\" doubled.
QString StoredText(const QString& s)
{
    QString r;
    for (QChar c : s) {
        if (c == QLatin1Char('\r'))
            r += QStringLiteral("\\n");
        else if (c == QLatin1Char('\n'))
            continue;
        else if (c == QLatin1Char('\\'))
            r += QStringLiteral("\\\\");
        else
            r += c;
    }
    return r;
}

} // namespace

TGIS_AbsentLayers::TGIS_AbsentLayers(const QStringList& _names)
{
    for (const QString& name : _names)
        FFolded.insert(core::AnsiFoldedText(name));
}

bool TGIS_AbsentLayers::Contains(const QString& _name) const
{
    return FFolded.contains(core::AnsiFoldedText(_name));
}

TGIS_HierarchyGroup::TGIS_HierarchyGroup(const QString& _name, TGIS_HierarchyGroup* _parent)
    : FName(_name), FParent(_parent)
{
}

TGIS_HierarchyGroup::~TGIS_HierarchyGroup() = default;

TGIS_Layer* TGIS_HierarchyGroup::Layers(int _index) const
{
    if (_index < 0 || _index >= LayersCount())
        throw core::EArgumentOutOfRange();
    return FLayers[size_t(_index)];
}

void TGIS_HierarchyGroup::AddLayer(TGIS_Layer* _layer)
{
    if (_layer && !HasLayer(_layer))
        FLayers.push_back(_layer);
}

void TGIS_HierarchyGroup::RemoveLayer(TGIS_Layer* _layer)
{
    const auto at = std::find(FLayers.begin(), FLayers.end(), _layer);
    if (at != FLayers.end()) {
        const size_t index = size_t(at - FLayers.begin());
        FLayers.erase(at);
        for (AbsentLayer& a : FAbsent)
            if (a.Before > index)
                --a.Before;
    }
    for (auto& g : FGroups)
        g->RemoveLayer(_layer);
}

bool TGIS_HierarchyGroup::HasLayer(const TGIS_Layer* _layer) const
{
    return std::find(FLayers.begin(), FLayers.end(), _layer) != FLayers.end();
}

void TGIS_HierarchyGroup::AddAbsentLayer(const QString& _name)
{
    for (const AbsentLayer& a : FAbsent)
        if (core::AnsiSameText(a.Name, _name))
            return;
    FAbsent.push_back({FLayers.size(), _name});
}

QStringList TGIS_HierarchyGroup::LayerNames() const
{
    QStringList names;
    auto absent = FAbsent.begin();
    for (size_t i = 0; i <= FLayers.size(); ++i) {
        for (; absent != FAbsent.end() && absent->Before == i; ++absent)
            names.append(absent->Name);
        if (i < FLayers.size())
            names.append(FLayers[i]->Name());
    }
    return names;
}

TGIS_HierarchyGroup* TGIS_HierarchyGroup::Groups(int _index) const
{
    if (_index < 0 || _index >= GroupsCount())
        throw core::EArgumentOutOfRange();
    return FGroups[size_t(_index)].get();
}

TGIS_HierarchyGroup* TGIS_HierarchyGroup::CreateGroup(const QString& _name)
{
    for (auto& g : FGroups)
        if (core::AnsiSameText(g->Name(), _name))
            return g.get();
    FGroups.push_back(std::make_unique<TGIS_HierarchyGroup>(_name, this));
    return FGroups.back().get();
}

TGIS_HierarchyGroup* TGIS_HierarchyGroup::FindGroup(const QString& _name) const
{
    for (const auto& g : FGroups) {
        if (core::AnsiSameText(g->Name(), _name))
            return g.get();
        if (auto* f = g->FindGroup(_name))
            return f;
    }
    return nullptr;
}

void TGIS_HierarchyGroup::DeleteGroup(const QString& _name)
{
    for (auto it = FGroups.begin(); it != FGroups.end(); ++it)
        if (core::AnsiSameText((*it)->Name(), _name)) {
            FGroups.erase(it);
            return;
        }
    for (auto& g : FGroups)
        g->DeleteGroup(_name);
}

// ---------------------------------------------------------------------------

TGIS_HierarchyManager::TGIS_HierarchyManager(IGIS_Viewer& _viewer)
    : FViewer(_viewer), FRoot(QString())
{
}

TGIS_HierarchyManager::~TGIS_HierarchyManager() = default;

TGIS_HierarchyGroup* TGIS_HierarchyManager::CreateGroup(const QString& _name)
{
    FModified = true;
    return FRoot.CreateGroup(_name);
}

TGIS_HierarchyGroup* TGIS_HierarchyManager::FindGroup(const QString& _name) const
{
    return FRoot.FindGroup(_name);
}

void TGIS_HierarchyManager::DeleteGroup(const QString& _name)
{
    FRoot.DeleteGroup(_name);
    FModified = true;
}

void TGIS_HierarchyManager::Clear()
{
    FRoot.FGroups.clear();
    FRoot.FLayers.clear();
    FRoot.FAbsent.clear();
    FModified = true;
}

void TGIS_HierarchyManager::AddOtherLayers()
{
    std::function<bool(const TGIS_HierarchyGroup&, const TGIS_Layer*)> listed =
        [&](const TGIS_HierarchyGroup& g, const TGIS_Layer* l) {
            if (g.HasLayer(l))
                return true;
            for (const auto& sub : g.FGroups)
                if (listed(*sub, l))
                    return true;
            return false;
        };
    for (TGIS_Layer* l : FViewer.Items())
        if (!listed(FRoot, l))
            FRoot.AddLayer(l);
    FModified = true;
}

void TGIS_HierarchyManager::RemoveLayer(TGIS_Layer* _layer)
{
    FRoot.RemoveLayer(_layer);
}

QString TGIS_HierarchyManager::GetHierarchy(bool _includeLayers) const
{
    QStringList lines;
    std::function<void(const TGIS_HierarchyGroup&, int)> walk = [&](const TGIS_HierarchyGroup& g,
                                                                    int depth) {
        auto add = [&](const QString& value) {
            lines.append(QStringLiteral("Item%1=%2")
                             .arg(lines.size() + 1, 6, 10, QLatin1Char('0'))
                             .arg(value));
        };
        for (const auto& sub : g.FGroups) {
            add(QStringLiteral("G|%1|%2").arg(depth).arg(EscapeName(sub->Name())));
            walk(*sub, depth + 1);
        }
        if (_includeLayers && &g != &FRoot)
            for (const QString& name : g.LayerNames())
                add(QStringLiteral("L|%1|%2").arg(depth).arg(EscapeName(name)));
    };
    walk(FRoot, 0);
    QString text;
    for (const QString& l : lines)
        text += l + QStringLiteral("\r\n");
    return text;
}

QString TGIS_HierarchyManager::GetGroups() const
{
    QString text;
    int n = 0;
    std::function<void(const TGIS_HierarchyGroup&)> walk = [&](const TGIS_HierarchyGroup& g) {
        for (const auto& sub : g.FGroups) {
            ++n;
            text +=
                QStringLiteral("[GIS Group%1]\r\nName=%2\r\n").arg(n).arg(StoredText(sub->Name()));
            walk(*sub);
        }
    };
    walk(FRoot);
    return text;
}

namespace {

/// One "Item" line of a hierarchy text.
struct HierarchyItem
{
    QChar Kind; // 'G' or 'L'
    int Depth;
    QString Name;
};

std::vector<HierarchyItem> ParseHierarchy(const QStringList& _lines)
{
    std::vector<HierarchyItem> items;
    for (const QString& line : _lines) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 ||
            !core::Trim(line.left(eq)).startsWith(QLatin1String("Item"), Qt::CaseInsensitive))
            continue;
        const QString value = line.mid(eq + 1);
        const int b1 = value.indexOf(QLatin1Char('|'));
        const int b2 = b1 < 0 ? -1 : value.indexOf(QLatin1Char('|'), b1 + 1);
        if (b1 != 1 || b2 < 0)
            continue;
        bool ok = false;
        const int depth = value.mid(b1 + 1, b2 - b1 - 1).toInt(&ok);
        if (!ok || depth < 0)
            continue;
        const QChar kind = value[0].toUpper();
        if (kind != QLatin1Char('G') && kind != QLatin1Char('L'))
            continue;
        items.push_back({kind, depth, UnescapeName(value.mid(b2 + 1))});
    }
    return items;
}

/// The nesting a group line takes: one below the open group of its depth, or
/// below the deepest open one.
size_t ParentLevel(const HierarchyItem& _item, size_t _open)
{
    return std::min<size_t>(size_t(_item.Depth), _open - 1);
}

void CheckDepth(const std::vector<HierarchyItem>& _items)
{
    size_t open = 1; // the root
    for (const HierarchyItem& item : _items) {
        if (item.Kind != QLatin1Char('G'))
            continue;
        open = ParentLevel(item, open) + 2;
        if (open - 1 > size_t(TGIS_HierarchyManager::MaxDepth))
            throw EGIS_Exception(GIS_RS_ERR_GROUPSTOODEEP,
                                 QString::number(TGIS_HierarchyManager::MaxDepth), 0);
    }
}

} // namespace

void TGIS_HierarchyManager::CheckHierarchyDepth(const QStringList& _lines)
{
    CheckDepth(ParseHierarchy(_lines));
}

void TGIS_HierarchyManager::LoadHierarchy(const QStringList& _lines,
                                          const TGIS_AbsentLayers& _absent)
{
    const std::vector<HierarchyItem> items = ParseHierarchy(_lines);
    CheckDepth(items);
    Clear();
    // open[d] is the group whose members are written at depth d.
    std::vector<TGIS_HierarchyGroup*> open{&FRoot};
    for (const HierarchyItem& item : items) {
        const size_t parent = ParentLevel(item, open.size());
        if (item.Kind == QLatin1Char('G')) {
            TGIS_HierarchyGroup* g = open[parent]->CreateGroup(item.Name);
            open.resize(parent + 1);
            open.push_back(g);
        } else if (parent != 0) {
            if (TGIS_Layer* l = FViewer.Items().Find(item.Name))
                open[parent]->AddLayer(l);
            else if (_absent.Contains(item.Name))
                open[parent]->AddAbsentLayer(item.Name);
        }
    }
    FModified = true;
}
