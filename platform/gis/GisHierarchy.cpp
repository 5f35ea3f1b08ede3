/*
 * Turns a viewer's layer grouping into text and back. Each group owns its nested groups, points to
 * layers it does not own, and keeps the names of layers that did not open at their positions among
 * its layers. The manager holds a root group with an empty name that lists only the layers no
 * group lists. GetHierarchy writes "Item" lines from the tree, and LoadHierarchy parses such
 * lines, checks their depth and only then rebuilds the tree. Every walk of the tree, destruction
 * included, uses an explicit list instead of recursion.
 */
#include "gis/GisHierarchy.h"

#include "core/Exceptions.h"
#include "core/Messages.h"
#include "core/Text.h"
#include "gis/GisLayer.h"
#include "gis/GisViewerInterface.h"

#include <algorithm>

namespace {

// Backslashes are doubled first, so an escaped CR or LF can never be mistaken for a literal
// backslash followed by "r" or "n"; for example, "a\b" becomes "a\\b".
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
        // A trailing backslash, or one before any character other than "\", "r" or "n", is kept as
        // written: "a\q" stays "a\q".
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
    // Unlike EscapeName, a CR LF pair becomes a single "\n", because the LF is dropped.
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
    // Names are folded once here, so Contains compares folded keys and names that differ only in
    // case collapse into one entry.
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

TGIS_HierarchyGroup::~TGIS_HierarchyGroup()
{
    // Groups nest up to MaxDepth levels: each nested group gives its own
    // groups to this list before it goes, so that no destructor nests another.
    std::vector<std::unique_ptr<TGIS_HierarchyGroup>> doomed = std::move(FGroups);
    // Each popped group hands its children to doomed before it is destroyed at the end of the
    // iteration, so every destructor runs on a group whose list is already empty.
    while (!doomed.empty()) {
        std::unique_ptr<TGIS_HierarchyGroup> g = std::move(doomed.back());
        doomed.pop_back();
        for (auto& sub : g->FGroups)
            doomed.push_back(std::move(sub));
        g->FGroups.clear();
    }
}

TGIS_Layer* TGIS_HierarchyGroup::Layers(int _index) const
{
    if (_index < 0 || _index >= LayersCount())
        throw core::EArgumentOutOfRange();
    return FLayers[size_t(_index)];
}

void TGIS_HierarchyGroup::AddLayer(TGIS_Layer* _layer)
{
    // A null layer, or one the group already lists, is ignored; the search is linear.
    if (_layer && !HasLayer(_layer))
        FLayers.push_back(_layer);
}

void TGIS_HierarchyGroup::RemoveLayer(TGIS_Layer* _layer)
{
    // The layer leaves this group and every group nested in it.
    RemoveOwnLayer(_layer);
    VisitNested([&](TGIS_HierarchyGroup& _group) {
        _group.RemoveOwnLayer(_layer);
        return true;
    });
}

void TGIS_HierarchyGroup::RemoveOwnLayer(const TGIS_Layer* _layer)
{
    const auto at = std::find(FLayers.begin(), FLayers.end(), _layer);
    if (at != FLayers.end()) {
        // Absent names after the removed layer move back by one so that they keep their
        // neighbours. With layers A, B, C and X at Before 2, removing A gives Before 1, so X still
        // follows B. Removing C (index 2) leaves X at 2, which is now the end.
        const size_t index = size_t(at - FLayers.begin());
        FLayers.erase(at);
        for (AbsentLayer& a : FAbsent)
            if (a.Before > index)
                --a.Before;
    }
}

bool TGIS_HierarchyGroup::HasLayer(const TGIS_Layer* _layer) const
{
    return std::find(FLayers.begin(), FLayers.end(), _layer) != FLayers.end();
}

void TGIS_HierarchyGroup::AddAbsentLayer(const QString& _name)
{
    // A duplicate name, ignoring case, is ignored. Before is the current layer count, so names
    // added while loading land after the layers added so far.
    for (const AbsentLayer& a : FAbsent)
        if (core::AnsiSameText(a.Name, _name))
            return;
    FAbsent.push_back({FLayers.size(), _name});
}

QStringList TGIS_HierarchyGroup::LayerNames() const
{
    QStringList names;
    auto absent = FAbsent.begin();
    // The loop runs to FLayers.size() inclusive so that absent names after the last layer are
    // written. It relies on FAbsent staying sorted by Before, which adding in order and
    // decrementing together preserve. With layers A, B and X at 0, Y at 2, the result is X, A, B,
    // Y.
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
    // Only direct children are matched, so the same name may appear again at other depths.
    for (auto& g : FGroups)
        if (core::AnsiSameText(g->Name(), _name))
            return g.get();
    FGroups.push_back(std::make_unique<TGIS_HierarchyGroup>(_name, this));
    return FGroups.back().get();
}

TGIS_HierarchyGroup* TGIS_HierarchyGroup::FindGroup(const QString& _name) const
{
    TGIS_HierarchyGroup* found = nullptr;
    VisitNested([&](TGIS_HierarchyGroup& _group) {
        if (core::AnsiSameText(_group.Name(), _name))
            found = &_group;
        // Returning false stops the walk at the first match in depth-first order.
        return found == nullptr;
    });
    return found;
}

void TGIS_HierarchyGroup::DeleteGroup(const QString& _name)
{
    // In each group the first nested one of that name goes; a group that has
    // none passes the name on to its nested groups.
    std::vector<TGIS_HierarchyGroup*> pending{this};
    while (!pending.empty()) {
        TGIS_HierarchyGroup* g = pending.back();
        pending.pop_back();
        const auto named = std::find_if(g->FGroups.begin(), g->FGroups.end(), [&](const auto& sub) {
            return core::AnsiSameText(sub->Name(), _name);
        });
        if (named != g->FGroups.end()) {
            // Erasing destroys the whole subtree through the iterative destructor, and that
            // group's other children are not searched.
            g->FGroups.erase(named);
            continue;
        }
        for (auto sub = g->FGroups.rbegin(); sub != g->FGroups.rend(); ++sub)
            pending.push_back(sub->get());
    }
}

// ---------------------------------------------------------------------------

TGIS_HierarchyManager::TGIS_HierarchyManager(IGIS_Viewer& _viewer)
    : FViewer(_viewer), FRoot(QString())
{
}

TGIS_HierarchyManager::~TGIS_HierarchyManager() = default;

TGIS_HierarchyGroup* TGIS_HierarchyManager::CreateGroup(const QString& _name)
{
    // The hierarchy is marked modified even when a group of that name already existed.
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
    // Clearing FGroups destroys every nested group; layer pointers are only forgotten.
    FRoot.FGroups.clear();
    FRoot.FLayers.clear();
    FRoot.FAbsent.clear();
    FModified = true;
}

void TGIS_HierarchyManager::AddOtherLayers()
{
    // Collects every layer any group lists, the root included, so that only unlisted viewer layers
    // are appended, in the viewer's order.
    QSet<const TGIS_Layer*> listed(FRoot.FLayers.begin(), FRoot.FLayers.end());
    FRoot.VisitNested([&](const TGIS_HierarchyGroup& _group) {
        listed.unite(QSet<const TGIS_Layer*>(_group.FLayers.begin(), _group.FLayers.end()));
        return true;
    });
    for (TGIS_Layer* l : FViewer.Items())
        if (!listed.contains(l))
            FRoot.AddLayer(l);
    FModified = true;
}

void TGIS_HierarchyManager::RemoveLayer(TGIS_Layer* _layer)
{
    // Unlike the other edits, this does not set FModified.
    FRoot.RemoveLayer(_layer);
}

QString TGIS_HierarchyManager::GetHierarchy(bool _includeLayers) const
{
    QStringList lines;
    // Keys are numbered from the count so far, padded to six digits: the third line is
    // "Item000003=...".
    auto add = [&](const QString& value) {
        lines.append(
            QStringLiteral("Item%1=%2").arg(lines.size() + 1, 6, 10, QLatin1Char('0')).arg(value));
    };
    // A group's line, then its nested groups, then its layers; the depth of a
    // group's members is the size of the stack.
    struct Frame
    {
        const TGIS_HierarchyGroup* Group;
        size_t Next; // nested group to write next
    };
    std::vector<Frame> stack{{&FRoot, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        // Top-level groups are written at depth 0, and a group's members at one more than the
        // group: a top-level group "A" is "G|0|A", and its layers and nested groups are at depth
        // 1.
        const int depth = int(stack.size()) - 1;
        if (top.Next < top.Group->FGroups.size()) {
            const TGIS_HierarchyGroup* sub = top.Group->FGroups[top.Next++].get();
            add(QStringLiteral("G|%1|%2").arg(depth).arg(EscapeName(sub->Name())));
            stack.push_back({sub, 0});
            continue;
        }
        // The root's layers are never written, since they are the layers no group lists.
        if (_includeLayers && top.Group != &FRoot)
            for (const QString& name : top.Group->LayerNames())
                add(QStringLiteral("L|%1|%2").arg(depth).arg(EscapeName(name)));
        stack.pop_back();
    }
    QString text;
    for (const QString& l : lines)
        text += l + QStringLiteral("\r\n");
    return text;
}

QString TGIS_HierarchyManager::GetGroups() const
{
    QString text;
    int n = 0;
    // The numbering follows the same depth-first order in which GetHierarchy writes the group
    // lines.
    FRoot.VisitNested([&](const TGIS_HierarchyGroup& _group) {
        ++n;
        text +=
            QStringLiteral("[GIS Group%1]\r\nName=%2\r\n").arg(n).arg(StoredText(_group.Name()));
        return true;
    });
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
        // eq <= 0 skips lines with no "=" and lines with an empty key.
        if (eq <= 0 ||
            !core::Trim(line.left(eq)).startsWith(QLatin1String("Item"), Qt::CaseInsensitive))
            continue;
        const QString value = line.mid(eq + 1);
        const int b1 = value.indexOf(QLatin1Char('|'));
        const int b2 = b1 < 0 ? -1 : value.indexOf(QLatin1Char('|'), b1 + 1);
        // The kind must be exactly one character before the first bar; the name is everything
        // after the second bar, so it may itself contain bars.
        if (b1 != 1 || b2 < 0)
            continue;
        bool ok = false;
        const int depth = value.mid(b1 + 1, b2 - b1 - 1).toInt(&ok);
        if (!ok || depth < 0)
            continue;
        // The kind letter is matched ignoring case.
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
    // A depth beyond the open groups clamps to the deepest one: with root, A and B open (_open 3),
    // a line at depth 5 gets parent level 2, which is B.
    return std::min<size_t>(size_t(_item.Depth), _open - 1);
}

void CheckDepth(const std::vector<HierarchyItem>& _items)
{
    size_t open = 1; // the root
    for (const HierarchyItem& item : _items) {
        if (item.Kind != QLatin1Char('G'))
            continue;
        // After this group, levels 0 to parent plus the new group are open, so open - 1 is the new
        // group's nesting depth, checked against MaxDepth.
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
    // Checking before Clear means a too-deep text raises while the current hierarchy is left
    // untouched.
    CheckDepth(items);
    Clear();
    // open[d] is the group whose members are written at depth d.
    std::vector<TGIS_HierarchyGroup*> open{&FRoot};
    for (const HierarchyItem& item : items) {
        const size_t parent = ParentLevel(item, open.size());
        if (item.Kind == QLatin1Char('G')) {
            TGIS_HierarchyGroup* g = open[parent]->CreateGroup(item.Name);
            // Dropping the deeper open groups makes later lines of greater depth nest under this
            // group.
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
