/*
 * Implements the owning layer list and the base layer's behaviour. TGIS_LayerList holds the layers
 * in unique pointers and mirrors them in a raw pointer vector for iteration. It builds a
 * case-folded name map lazily, which Sync, NameChanged and Clear mark stale, and it stamps each
 * held layer's FOwnerList so that a rename reaches the list. TGIS_Layer counts changes through
 * Touch, which bumps a serial and asks the viewer to repaint. The projected extent is recomputed
 * whenever the layer's system, extent or viewer changes. Open runs Prepare (path, configuration,
 * coordinate system) and then the subclass's OpenInternal, once.
 */
#include "gis/GisLayer.h"

#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/Text.h"
#include "gis/GisViewerInterface.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// TGIS_LayerList

TGIS_LayerList::~TGIS_LayerList()
{
    // The destructor goes through Clear, so the layers die with the list, last added first.
    Clear();
}

void TGIS_LayerList::Sync()
{
    // Sync rebuilds the raw mirror from FItems in full and marks the name map stale; Insert,
    // Extract and Move call it after changing FItems, so begin/end iteration and Find follow the
    // new order.
    FRaw.clear();
    FRaw.reserve(FItems.size());
    for (const auto& l : FItems) {
        FRaw.push_back(l.get());
        l->FOwnerList = this;
    }
    FByNameValid = false;
}

TGIS_Layer* TGIS_LayerList::Items(int _index) const
{
    if (_index < 0 || _index >= Count())
        throw core::EArgumentOutOfRange();
    return FItems[size_t(_index)].get();
}

TGIS_Layer* TGIS_LayerList::Find(const QString& _name) const
{
    // The map is rebuilt only at the first lookup after it went stale, so a run of renames or
    // moves costs a single rebuild.
    if (!FByNameValid) {
        FByName.clear();
        // From the last to the first, so that the first of a name wins.
        for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
            FByName.insert(core::AnsiFoldedText((*it)->Name()), it->get());
        FByNameValid = true;
    }
    // The key is folded the same way as the stored names, so "Roads" and "ROADS" give the same
    // layer; a miss gives null.
    return FByName.value(core::AnsiFoldedText(_name), nullptr);
}

int TGIS_LayerList::IndexOf(const TGIS_Layer* _layer) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == _layer)
            return int(i);
    return -1;
}

TGIS_Layer* TGIS_LayerList::Add(std::unique_ptr<TGIS_Layer> _layer)
{
    GIS_ASSERT(_layer != nullptr);
    TGIS_Layer* raw = _layer.get();
    // Add keeps the map in step rather than marking it stale, but only when it is already valid; a
    // stale map stays stale until the next Find.
    const bool lookup = FByNameValid;
    FItems.push_back(std::move(_layer));
    FRaw.push_back(raw);
    raw->FOwnerList = this;
    // An appended layer changes the lookup only when its name is new.
    if (lookup) {
        const QString key = core::AnsiFoldedText(raw->Name());
        if (!FByName.contains(key))
            FByName.insert(key, raw);
    }
    return raw;
}

TGIS_Layer* TGIS_LayerList::Insert(int _index, std::unique_ptr<TGIS_Layer> _layer)
{
    GIS_ASSERT(_layer != nullptr);
    // _index may equal Count, which appends.
    if (_index < 0 || _index > Count())
        throw core::EArgumentOutOfRange();
    TGIS_Layer* raw = _layer.get();
    FItems.insert(FItems.begin() + _index, std::move(_layer));
    Sync();
    return raw;
}

std::unique_ptr<TGIS_Layer> TGIS_LayerList::Extract(int _index)
{
    if (_index < 0 || _index >= Count())
        throw core::EArgumentOutOfRange();
    std::unique_ptr<TGIS_Layer> l = std::move(FItems[size_t(_index)]);
    FItems.erase(FItems.begin() + _index);
    Sync();
    // Sync visits only the layers still held, so the extracted layer's back-pointer is cleared
    // here; a later rename of it then no longer touches this list.
    l->FOwnerList = nullptr;
    return l;
}

void TGIS_LayerList::Delete(int _index)
{
    // The layer returned by Extract is destroyed here, after it has left the list and the lookup.
    Extract(_index).reset();
}

void TGIS_LayerList::Move(int _from, int _to)
{
    // _to is applied after the erase, so moving index 0 to index 2 in [A,B,C,D] gives [B,C,A,D].
    if (_from < 0 || _from >= Count() || _to < 0 || _to >= Count())
        throw core::EArgumentOutOfRange();
    auto l = std::move(FItems[size_t(_from)]);
    FItems.erase(FItems.begin() + _from);
    FItems.insert(FItems.begin() + _to, std::move(l));
    Sync();
}

void TGIS_LayerList::Clear()
{
    // Free from the top down, the reverse of the order they were added.
    while (!FItems.empty())
        FItems.pop_back();
    FRaw.clear();
    FByName.clear();
    FByNameValid = false;
}

// ---------------------------------------------------------------------------
// TGIS_Layer

TGIS_Layer::TGIS_Layer() : TGIS_Layer(std::make_unique<TGIS_ParamsSectionVector>()) {}

TGIS_Layer::TGIS_Layer(std::unique_ptr<TGIS_ParamsSection> _section0)
    : FParamsList(std::make_unique<TGIS_ParamsList>(std::move(_section0)))
{
}

TGIS_Layer::~TGIS_Layer() = default;

void TGIS_Layer::SetName(const QString& _value)
{
    FName = _value;
    // Only a list that holds the layer is told; its name map is rebuilt at the next Find.
    if (FOwnerList)
        FOwnerList->NameChanged();
    Touch();
}

QString TGIS_Layer::Caption() const
{
    // An empty caption, not only an unset one, falls back to the name.
    return FCaption.isEmpty() ? FName : FCaption;
}

void TGIS_Layer::SetCaption(const QString& _value)
{
    FCaption = _value;
}

void TGIS_Layer::SetPath(const QString& _value)
{
    FPath = _value;
}

QString TGIS_Layer::PathWithDriver() const
{
    if (FDriverName.isEmpty())
        return FPath;
    // A path P with driver D gives "P?D".
    return FPath + QLatin1Char('?') + FDriverName;
}

void TGIS_Layer::SetActive(bool _value)
{
    // Setting the same value neither bumps the serial nor repaints.
    if (FActive == _value)
        return;
    FActive = _value;
    Touch();
}

void TGIS_Layer::SetCachedPaint(bool _value)
{
    FCachedPaint = _value;
}

void TGIS_Layer::SetTransparency(int _value)
{
    // The value is clamped before the comparison, so 150 on a layer already at 100 changes
    // nothing.
    _value = std::clamp(_value, 0, 100);
    if (FTransparency == _value)
        return;
    FTransparency = _value;
    Touch();
}

const TGIS_CSCoordinateSystem* TGIS_Layer::CS() const
{
    // A null FCS reads as the unknown system, so projections and callers never get null.
    return FCS ? FCS : TGIS_CSFactory::Unknown();
}

void TGIS_Layer::SetCS(const TGIS_CSCoordinateSystem* _value)
{
    // The projected extent depends on the layer's system, so it is recomputed before the change is
    // announced.
    FCS = _value;
    RecalcProjectedExtent();
    Touch();
}

void TGIS_Layer::SetCSByEPSG(int _code)
{
    SetCS(TGIS_CSFactory::ByEPSG(_code));
}

void TGIS_Layer::SetCSByWKT(const QString& _wkt)
{
    SetCS(TGIS_CSFactory::ByWKT(_wkt));
}

void TGIS_Layer::SetExtent(const TGIS_Extent& _value)
{
    TGIS_Extent3D e = FExtent3D;
    if (_value.IsEmpty()) {
        // An empty 2D extent empties the whole 3D extent, Z and M included.
        e = GisNoWorld3D();
    } else {
        // Z and M of an empty 3D extent are reset to 0 before the XY copy; a non-empty one keeps
        // its Z and M. Example: (0,0,10,10) on a fresh layer gives X 0..10, Y 0..10, Z and M 0..0.
        if (e.IsEmpty()) {
            e.ZMin = e.ZMax = e.MMin = e.MMax = 0;
        }
        e.XMin = _value.XMin;
        e.YMin = _value.YMin;
        e.XMax = _value.XMax;
        e.YMax = _value.YMax;
    }
    SetExtent3D(e);
}

void TGIS_Layer::SetExtent3D(const TGIS_Extent3D& _value)
{
    FExtent3D = _value;
    RecalcProjectedExtent();
    Touch();
}

void TGIS_Layer::RecalcProjectedExtent()
{
    FProjectedExtent = ProjectExtent(Extent());
}

TGIS_Extent TGIS_Layer::ProjectExtent(const TGIS_Extent& _extent) const
{
    // Without a viewer, or when the viewer has no system, each of the four conversions returns its
    // input unchanged.
    if (!FViewer || !FViewer->CS())
        return _extent;
    // ProjectExtent converts from the layer's system into the viewer's; UnprojectExtent swaps the
    // two roles.
    return FViewer->CS()->ExtentFromCS(CS(), _extent);
}

TGIS_Extent TGIS_Layer::UnprojectExtent(const TGIS_Extent& _extent) const
{
    if (!FViewer || !FViewer->CS())
        return _extent;
    return CS()->ExtentFromCS(FViewer->CS(), _extent);
}

TGIS_Point TGIS_Layer::Project(const TGIS_Point& _ptg) const
{
    if (!FViewer || !FViewer->CS())
        return _ptg;
    return CS()->ToCS(FViewer->CS(), _ptg);
}

TGIS_Point TGIS_Layer::Unproject(const TGIS_Point& _ptg) const
{
    if (!FViewer || !FViewer->CS())
        return _ptg;
    return FViewer->CS()->ToCS(CS(), _ptg);
}

void TGIS_Layer::SetViewer(IGIS_Viewer* _viewer)
{
    FViewer = _viewer;
    RecalcProjectedExtent();
    // Sublayers get the field set directly, without their own SetViewer and without recomputing
    // their extents.
    if (FSubLayers)
        for (TGIS_Layer* s : *FSubLayers)
            s->FViewer = _viewer;
}

bool TGIS_Layer::IsVisible(const TGIS_Extent& _extent) const
{
    // An inactive layer fails first, then one outside the zoom and scale range of its selected
    // parameter section (checked only with a viewer), then the extent test.
    if (!FActive)
        return false;
    if (FViewer && !Params().IsVisibleAt(FViewer->Zoom(), FViewer->ScaleAsFloat()))
        return false;
    // A layer without an extent (nothing read yet) still draws what it holds.
    if (FProjectedExtent.IsEmpty())
        return true;
    return FProjectedExtent.Intersects(_extent);
}

bool TGIS_Layer::DrawEx(const TGIS_Extent&)
{
    return false;
}

bool TGIS_Layer::Draw()
{
    // Without a viewer there is no visible extent, so nothing is drawn.
    if (!FViewer)
        return false;
    return DrawEx(FViewer->VisibleExtent());
}

quint64 TGIS_Layer::ChangeSerial() const
{
    // Adding the parameter list's serial makes a change counted there alter the result just as a
    // Touch does.
    return FSerial + FParamsList->Serial();
}

void TGIS_Layer::Touch()
{
    ++FSerial;
    // A change of what the layer shows (a selection, a shape added) must reach
    // the screen without waiting for something else to repaint the map.
    if (FViewer)
        FViewer->Invalidate();
}

TGIS_LayerList& TGIS_Layer::CreateSubLayers()
{
    // Repeated calls return the same list; ClearSubLayers destroys it with its layers.
    if (!FSubLayers)
        FSubLayers = std::make_unique<TGIS_LayerList>();
    return *FSubLayers;
}

void TGIS_Layer::Open()
{
    if (FIsOpened)
        return;
    Prepare();
    OpenInternal();
    // FIsOpened is set only after OpenInternal returns, so a throwing OpenInternal leaves the
    // layer unopened and a later Open runs Prepare again.
    FIsOpened = true;
    // OpenInternal may have set a new extent (the image layers do through SetImage), so the
    // projection is recomputed before announcing the change.
    RecalcProjectedExtent();
    Touch();
}

void TGIS_Layer::Prepare()
{
    // Web addresses, connector texts and JSON given as the path stay as they are.
    if (!FPath.isEmpty() && !core::IsServerPath(FPath) && !FPath.contains(QLatin1Char('{')))
        FPath = core::MakeAbsolutePath(FPath, QString());
    // The configuration name defaults to the now absolute path; the own configuration is opened
    // only when FUseConfig is set, while ReadConfig and the coordinate system read run either way.
    if (FConfigName.isEmpty())
        FConfigName = FPath;
    if (FUseConfig)
        SetConfigName(FConfigName);
    ReadConfig();
    PrepareReadConfigCS();
    // The forced code page is applied last, so it overrides any code page set earlier in Prepare.
    if (FForcedCodePage != 0)
        FCodePage = FForcedCodePage;
}

bool TGIS_Layer::PreRecognize(const QString&, QString& _new_path) const
{
    // The base accepts any path and rewrites none.
    _new_path.clear();
    return true;
}

void TGIS_Layer::Unlock()
{
    // The count never goes below 0; Touch runs whenever it is 0 after the call, including after an
    // Unlock without a matching Lock.
    if (FLockCount > 0)
        --FLockCount;
    if (FLockCount == 0)
        Touch();
}

void TGIS_Layer::RaiseBusyPrepare(void* _sender, const QString& _text)
{
    if (FViewer)
        FViewer->BusyPrepare(_sender, _text);
}

bool TGIS_Layer::RaiseBusyShake(void* _sender, qint64 _pos, qint64 _end)
{
    // With no viewer nothing can ask to stop, so the answer is false.
    bool abort = false;
    if (FViewer)
        FViewer->BusyShake(_sender, _pos, _end, abort);
    return abort;
}

void TGIS_Layer::RaiseBusyRelease(void* _sender)
{
    if (FViewer)
        FViewer->BusyRelease(_sender);
}

bool TGIS_Layer::HourglassShake()
{
    return RaiseBusyShake(this, -1, -1);
}

void TGIS_Layer::SetConfigFile(std::unique_ptr<TGIS_ConfigAbstract> _value)
{
    // Replacing the configuration destroys the one held before.
    FConfigFile = std::move(_value);
}

// ---------------------------------------------------------------------------

TGIS_LayerGroup::TGIS_LayerGroup() = default;
