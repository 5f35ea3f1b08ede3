#pragma once

// Drawing parameters of layers: numbered sections (section 0 always exists,
// later ones start as copies of it), each with its drawing groups. Every setter
// bumps the change serial of its object and of the section it belongs to, so the
// viewer repaints a layer only when something it draws with changed.
//
// The configuration reads and writes (LoadFromConfig / SaveToConfig) belong to
// the configuration units, which define them; the pack only declares them.

#include "gis/GisBitmap.h"
#include "gis/GisTypes.h"

#include <QString>
#include <memory>
#include <vector>

class TGIS_ConfigAbstract;
class TGIS_SymbolAbstract;
class TGIS_ParamsSection;

/// Base of every parameter object: a change serial bumped by Touch.
class TGIS_ParamsAbstract
{
public:
    TGIS_ParamsAbstract() = default;
    TGIS_ParamsAbstract(const TGIS_ParamsAbstract&) = delete;
    TGIS_ParamsAbstract& operator=(const TGIS_ParamsAbstract&) = delete;
    virtual ~TGIS_ParamsAbstract() = default;

    /// Copies every value of source (an object of the same class).
    virtual void Assign(const TGIS_ParamsAbstract& _source);
    /// Marks a change.
    virtual void Touch();
    quint64 Serial() const { return FSerial; }

    /// Reads the keys of the section selected in _cfg.
    virtual void LoadFromConfig(TGIS_ConfigAbstract* _cfg) = 0;
    /// Writes them.
    virtual void SaveToConfig(TGIS_ConfigAbstract* _cfg) = 0;

private:
    quint64 FSerial = 0;
};

/// A field binding of one drawing property: the attribute that drives it.
class TGIS_ParamsField : public TGIS_Object
{
public:
    explicit TGIS_ParamsField(TGIS_ParamsAbstract* _owner = nullptr) : FOwner(_owner) {}

    QString Field() const { return FField; }
    void SetField(const QString& _value);
    double Factor() const { return FFactor; }
    void SetFactor(double _value);
    bool Scalable() const { return FScalable; }
    void SetScalable(bool _value);
    void Assign(const TGIS_ParamsField& _source);
    /// True when a field is bound.
    bool IsBound() const { return !FField.isEmpty(); }

private:
    void Changed();
    TGIS_ParamsAbstract* FOwner;
    QString FField;
    double FFactor = 1.0;
    bool FScalable = false;
};

/// A drawing group that belongs to a section.
class TGIS_ParamsSpecific : public TGIS_ParamsAbstract
{
public:
    explicit TGIS_ParamsSpecific(TGIS_ParamsSection* _parent) : FParent(_parent) {}
    TGIS_ParamsSection* Parent() const { return FParent; }
    void Touch() override;

private:
    TGIS_ParamsSection* FParent;
};

/// Base of the vector drawing groups.
class TGIS_ParamsVector : public TGIS_ParamsSpecific
{
public:
    using TGIS_ParamsSpecific::TGIS_ParamsSpecific;
    void LoadFromConfig(TGIS_ConfigAbstract*) override {}
    void SaveToConfig(TGIS_ConfigAbstract*) override {}
};

/// What markers, lines, areas, labels and charts share.
class TGIS_ParamsFeature : public TGIS_ParamsVector
{
public:
    using TGIS_ParamsVector::TGIS_ParamsVector;
    void Assign(const TGIS_ParamsAbstract& _source) override;

    TGIS_Color Color() const { return FColor; }
    void SetColor(TGIS_Color _value);
    /// The fill image; null when none.
    const TGIS_Bitmap* Bitmap() const { return FBitmap.get(); }
    /// Copies the image (null clears it).
    void SetBitmap(const TGIS_Bitmap* _value);
    TGIS_BrushStyle Pattern() const { return FPattern; }
    void SetPattern(TGIS_BrushStyle _value);
    TGIS_PenStyle OutlineStyle() const { return FOutlineStyle; }
    void SetOutlineStyle(TGIS_PenStyle _value);
    /// Integer size: twips (>= 0), -pixels (< 0), see GisSizeToPixels.
    int OutlineWidth() const { return FOutlineWidth; }
    void SetOutlineWidth(int _value);
    TGIS_Color OutlineColor() const { return FOutlineColor; }
    void SetOutlineColor(TGIS_Color _value);
    const TGIS_Bitmap* OutlineBitmap() const { return FOutlineBitmap.get(); }
    void SetOutlineBitmap(const TGIS_Bitmap* _value);
    TGIS_BrushStyle OutlinePattern() const { return FOutlinePattern; }
    void SetOutlinePattern(TGIS_BrushStyle _value);
    int SmartSize() const { return FSmartSize; }
    void SetSmartSize(int _value);
    bool ShowLegend() const { return FShowLegend; }
    void SetShowLegend(bool _value);

    /// Field bindings of the bindable properties.
    TGIS_ParamsField& ColorEx() { return FColorEx; }
    TGIS_ParamsField& OutlineWidthEx() { return FOutlineWidthEx; }
    TGIS_ParamsField& OutlineColorEx() { return FOutlineColorEx; }
    TGIS_ParamsField& SmartSizeEx() { return FSmartSizeEx; }

protected:
    TGIS_Color FColor = TGIS_Color::Black;
    std::unique_ptr<TGIS_Bitmap> FBitmap;
    TGIS_BrushStyle FPattern = TGIS_BrushStyle::Solid;
    TGIS_PenStyle FOutlineStyle = TGIS_PenStyle::Solid;
    int FOutlineWidth = 0;
    TGIS_Color FOutlineColor = TGIS_Color::Gray;
    std::unique_ptr<TGIS_Bitmap> FOutlineBitmap;
    TGIS_BrushStyle FOutlinePattern = TGIS_BrushStyle::Solid;
    int FSmartSize = -1;
    bool FShowLegend = false;
    TGIS_ParamsField FColorEx{this};
    TGIS_ParamsField FOutlineWidthEx{this};
    TGIS_ParamsField FOutlineColorEx{this};
    TGIS_ParamsField FSmartSizeEx{this};
};

/// How points are drawn.
class TGIS_ParamsMarker : public TGIS_ParamsFeature
{
public:
    explicit TGIS_ParamsMarker(TGIS_ParamsSection* _parent);
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;

    TGIS_MarkerStyle Style() const { return FStyle; }
    void SetStyle(TGIS_MarkerStyle _value);
    /// Integer size (twips >= 0, -pixels < 0); default 100 twips.
    int Size() const { return FSize; }
    void SetSize(int _value);
    /// Non-owning: symbols live in TGIS_SymbolList.
    TGIS_SymbolAbstract* Symbol() const { return FSymbol; }
    void SetSymbol(TGIS_SymbolAbstract* _value);
    double SymbolRotate() const { return FSymbolRotate; }
    void SetSymbolRotate(double _value);
    TGIS_ParamsField& SizeEx() { return FSizeEx; }

private:
    TGIS_MarkerStyle FStyle = TGIS_MarkerStyle::Box;
    int FSize = 100;
    TGIS_SymbolAbstract* FSymbol = nullptr;
    double FSymbolRotate = 0;
    TGIS_ParamsField FSizeEx{this};
};

/// How lines are drawn.
class TGIS_ParamsLine : public TGIS_ParamsFeature
{
public:
    explicit TGIS_ParamsLine(TGIS_ParamsSection* _parent);
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;

    TGIS_PenStyle Style() const { return FStyle; }
    void SetStyle(TGIS_PenStyle _value);
    /// Integer size; default 1 twip (a hairline).
    int Width() const { return FWidth; }
    void SetWidth(int _value);
    TGIS_SymbolAbstract* Symbol() const { return FSymbol; }
    void SetSymbol(TGIS_SymbolAbstract* _value);
    int SymbolGap() const { return FSymbolGap; }
    void SetSymbolGap(int _value);
    double SymbolRotate() const { return FSymbolRotate; }
    void SetSymbolRotate(double _value);
    TGIS_ParamsField& WidthEx() { return FWidthEx; }

private:
    TGIS_PenStyle FStyle = TGIS_PenStyle::Solid;
    int FWidth = 1;
    TGIS_SymbolAbstract* FSymbol = nullptr;
    int FSymbolGap = 0;
    double FSymbolRotate = 0;
    TGIS_ParamsField FWidthEx{this};
};

/// How polygons are drawn.
class TGIS_ParamsArea : public TGIS_ParamsFeature
{
public:
    explicit TGIS_ParamsArea(TGIS_ParamsSection* _parent);
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;

    TGIS_SymbolAbstract* Symbol() const { return FSymbol; }
    void SetSymbol(TGIS_SymbolAbstract* _value);
    int SymbolSize() const { return FSymbolSize; }
    void SetSymbolSize(int _value);
    int SymbolGap() const { return FSymbolGap; }
    void SetSymbolGap(int _value);
    double SymbolRotate() const { return FSymbolRotate; }
    void SetSymbolRotate(double _value);
    TGIS_SymbolAbstract* OutlineSymbol() const { return FOutlineSymbol; }
    void SetOutlineSymbol(TGIS_SymbolAbstract* _value);
    int OutlineSymbolGap() const { return FOutlineSymbolGap; }
    void SetOutlineSymbolGap(int _value);
    double OutlineSymbolRotate() const { return FOutlineSymbolRotate; }
    void SetOutlineSymbolRotate(double _value);

private:
    TGIS_SymbolAbstract* FSymbol = nullptr;
    int FSymbolSize = 120;
    int FSymbolGap = 120;
    double FSymbolRotate = 0;
    TGIS_SymbolAbstract* FOutlineSymbol = nullptr;
    int FOutlineSymbolGap = 0;
    double FOutlineSymbolRotate = 0;
};

/// How labels are drawn (the properties painting uses; more come with the label
/// keys).
class TGIS_ParamsLabel : public TGIS_ParamsFeature
{
public:
    explicit TGIS_ParamsLabel(TGIS_ParamsSection* _parent);
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;

    bool Visible() const { return FVisible; }
    void SetVisible(bool _value);
    /// The attribute whose value is the label text.
    QString Field() const { return FField; }
    void SetField(const QString& _value);
    /// A label text template (overrides Field when not empty); "{name}" in it stands
    /// for the value of field name.
    QString Value() const { return FValue; }
    void SetValue(const QString& _value);
    QString FontName() const { return FFontName; }
    void SetFontName(const QString& _value);
    /// Integer size; default 160 twips (8 pt).
    int FontSize() const { return FFontSize; }
    void SetFontSize(int _value);
    TGIS_Color FontColor() const { return FFontColor; }
    void SetFontColor(TGIS_Color _value);
    TGIS_FontStyles FontStyle() const { return FFontStyle; }
    void SetFontStyle(TGIS_FontStyles _value);
    TGIS_LabelPositions Position() const { return FPosition; }
    void SetPosition(TGIS_LabelPositions _value);
    TGIS_LabelAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TGIS_LabelAlignment _value);

private:
    bool FVisible = true;
    QString FField;
    QString FValue;
    QString FFontName = QStringLiteral("Arial");
    int FFontSize = 160;
    TGIS_Color FFontColor = TGIS_Color::Black;
    TGIS_FontStyles FFontStyle;
    TGIS_LabelPositions FPosition{TGIS_LabelPosition::UpRight};
    TGIS_LabelAlignment FAlignment = TGIS_LabelAlignment::LeftJustify;
};

/// Charts drawn over shapes.
class TGIS_ParamsChart : public TGIS_ParamsFeature
{
public:
    explicit TGIS_ParamsChart(TGIS_ParamsSection* _parent);
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;

    TGIS_ChartStyle Style() const { return FStyle; }
    void SetStyle(TGIS_ChartStyle _value);
    int Size() const { return FSize; }
    void SetSize(int _value);
    QString Values() const { return FValues; }
    void SetValues(const QString& _value);

private:
    TGIS_ChartStyle FStyle = TGIS_ChartStyle::Pie;
    int FSize = 250;
    QString FValues;
};

/// Value-driven rendering of a vector section.
class TGIS_ParamsRender : public TGIS_ParamsVector
{
public:
    explicit TGIS_ParamsRender(TGIS_ParamsSection* _parent) : TGIS_ParamsVector(_parent) {}
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;

    QString Expression() const { return FExpression; }
    void SetExpression(const QString& _value);
    int Zones() const { return FZones; }
    void SetZones(int _value);
    double MinVal() const { return FMinVal; }
    void SetMinVal(double _value);
    double MaxVal() const { return FMaxVal; }
    void SetMaxVal(double _value);
    TGIS_Color StartColor() const { return FStartColor; }
    void SetStartColor(TGIS_Color _value);
    TGIS_Color EndColor() const { return FEndColor; }
    void SetEndColor(TGIS_Color _value);

private:
    QString FExpression;
    int FZones = 0;
    double FMinVal = 0;
    double FMaxVal = 0;
    TGIS_Color FStartColor = TGIS_Color::White;
    TGIS_Color FEndColor = TGIS_Color::Black;
};

/// How a pixel layer is drawn.
class TGIS_ParamsPixel : public TGIS_ParamsSpecific
{
public:
    explicit TGIS_ParamsPixel(TGIS_ParamsSection* _parent) : TGIS_ParamsSpecific(_parent) {}
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;

    /// The legend image (owned); null when none.
    const TGIS_Bitmap* LegendImage() const { return FLegendImage.get(); }
    /// Takes the image over (null clears it).
    void SetLegendImage(std::unique_ptr<TGIS_Bitmap> _value);
    /// Copies the image (null clears it).
    void SetLegendImage(const TGIS_Bitmap* _value);
    /// Percent changes applied when drawing (-100..100).
    int Brightness() const { return FBrightness; }
    void SetBrightness(int _value);
    int Contrast() const { return FContrast; }
    void SetContrast(int _value);
    bool GrayScale() const { return FGrayScale; }
    void SetGrayScale(bool _value);
    bool Inversion() const { return FInversion; }
    void SetInversion(bool _value);
    bool ShowLegend() const { return FShowLegend; }
    void SetShowLegend(bool _value);

private:
    std::unique_ptr<TGIS_Bitmap> FLegendImage;
    int FBrightness = 0;
    int FContrast = 0;
    bool FGrayScale = false;
    bool FInversion = false;
    bool FShowLegend = true;
};

/// One numbered section of a layer's parameters.
class TGIS_ParamsSection : public TGIS_ParamsAbstract
{
public:
    TGIS_ParamsSection() = default;
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;
    /// A new section of the same class with the same values and groups.
    virtual std::unique_ptr<TGIS_ParamsSection> Clone() const = 0;
    /// A new section of the same class with the constructor's defaults.
    virtual std::unique_ptr<TGIS_ParamsSection> CreateDefault() const = 0;

    QString Style() const { return FStyle; }
    void SetStyle(const QString& _value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool _value);
    double MinZoom() const { return FMinZoom; }
    void SetMinZoom(double _value);
    double MaxZoom() const { return FMaxZoom; }
    void SetMaxZoom(double _value);
    double MinScale() const { return FMinScale; }
    void SetMinScale(double _value);
    double MaxScale() const { return FMaxScale; }
    void SetMaxScale(double _value);
    QString Legend() const { return FLegend; }
    void SetLegend(const QString& _value);
    TGIS_3DNormalizationType NormalizedZ() const { return FNormalizedZ; }
    virtual void SetNormalizedZ(TGIS_3DNormalizationType _value);
    double ScaleZ() const { return FScaleZ; }
    virtual void SetScaleZ(double _value);
    double FalseZ() const { return FFalseZ; }
    virtual void SetFalseZ(double _value);
    TGIS_ParamsField& FalseZEx() { return FFalseZEx; }

    /// True when the section applies at a zoom (pixels per map unit) and a scale.
    bool IsVisibleAt(double _zoom, double _scale) const;

private:
    QString FStyle;
    bool FVisible = true;
    double FMinZoom = 0;
    double FMaxZoom = 1.7e308;
    double FMinScale = 0;
    double FMaxScale = 1.7e308;
    QString FLegend;
    TGIS_3DNormalizationType FNormalizedZ = TGIS_3DNormalizationType::Off;
    double FScaleZ = 1;
    double FFalseZ = 0;
    TGIS_ParamsField FFalseZEx{this};
};

/// A section of a vector layer, with its groups (made on first use).
class TGIS_ParamsSectionVector : public TGIS_ParamsSection
{
public:
    TGIS_ParamsSectionVector();
    ~TGIS_ParamsSectionVector() override;
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;
    std::unique_ptr<TGIS_ParamsSection> Clone() const override;
    std::unique_ptr<TGIS_ParamsSection> CreateDefault() const override;

    QString Query() const { return FQuery; }
    void SetQuery(const QString& _value);
    TGIS_3DGroundType Ground() const { return FGround; }
    void SetGround(TGIS_3DGroundType _value);
    TGIS_3DBasementType Basement() const { return FBasement; }
    void SetBasement(TGIS_3DBasementType _value);
    TGIS_3DNormalizationType NormalizedM() const { return FNormalizedM; }
    void SetNormalizedM(TGIS_3DNormalizationType _value);
    double ScaleM() const { return FScaleM; }
    void SetScaleM(double _value);
    double FalseM() const { return FFalseM; }
    void SetFalseM(double _value);
    TGIS_ParamsField& FalseMEx() { return FFalseMEx; }

    TGIS_ParamsRender& Render();
    TGIS_ParamsLine& Line();
    TGIS_ParamsArea& Area();
    TGIS_ParamsMarker& Marker();
    TGIS_ParamsLabel& Labels();
    TGIS_ParamsChart& Chart();
    const TGIS_ParamsLine& Line() const;
    const TGIS_ParamsArea& Area() const;
    const TGIS_ParamsMarker& Marker() const;

private:
    QString FQuery;
    TGIS_3DGroundType FGround = TGIS_3DGroundType::OnDem;
    TGIS_3DBasementType FBasement = TGIS_3DBasementType::Off;
    TGIS_3DNormalizationType FNormalizedM = TGIS_3DNormalizationType::Off;
    double FScaleM = 1;
    double FFalseM = 0;
    TGIS_ParamsField FFalseMEx{this};
    mutable std::unique_ptr<TGIS_ParamsRender> FRender;
    mutable std::unique_ptr<TGIS_ParamsLine> FLine;
    mutable std::unique_ptr<TGIS_ParamsArea> FArea;
    mutable std::unique_ptr<TGIS_ParamsMarker> FMarker;
    mutable std::unique_ptr<TGIS_ParamsLabel> FLabels;
    mutable std::unique_ptr<TGIS_ParamsChart> FChart;
};

/// A section of a pixel layer.
class TGIS_ParamsSectionPixel : public TGIS_ParamsSection
{
public:
    TGIS_ParamsSectionPixel();
    ~TGIS_ParamsSectionPixel() override;
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;
    std::unique_ptr<TGIS_ParamsSection> Clone() const override;
    std::unique_ptr<TGIS_ParamsSection> CreateDefault() const override;

    TGIS_ParamsPixel& Pixel();
    const TGIS_ParamsPixel& Pixel() const;

private:
    mutable std::unique_ptr<TGIS_ParamsPixel> FPixel;
};

/// The ordered sections of one layer, sublayer or group. Owns its sections and
/// always holds section 0.
class TGIS_ParamsList : public TGIS_Object
{
public:
    /// _section0 becomes section 0 and fixes the kind of every section.
    explicit TGIS_ParamsList(std::unique_ptr<TGIS_ParamsSection> _section0);
    ~TGIS_ParamsList() override;

    int Count() const { return int(FItems.size()); }
    /// EArgumentOutOfRange outside 0..Count()-1.
    TGIS_ParamsSection& Item(int _index) const;
    int Selected() const { return FSelected; }
    /// EArgumentOutOfRange outside 0..Count()-1.
    void SetSelected(int _index);
    TGIS_ParamsSection& SelectedObj() const { return *FItems[size_t(FSelected)]; }

    /// Frees every section but 0 and selects 0.
    void Clear();
    /// Appends a copy of section 0 and selects it; returns it.
    TGIS_ParamsSection& Add();
    /// Clear, and section 0 back to the constructor's defaults.
    void ClearAndSetDefaults();
    /// Copies another list (same section kind).
    void Assign(const TGIS_ParamsList& _source);
    /// Sum of the serials of every section (changes when any section changes).
    quint64 Serial() const;

    void LoadFromConfig(TGIS_ConfigAbstract* _cfg);
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg, bool _subLayer);
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg, bool _subLayer, bool _groups);
    void SaveToConfig(TGIS_ConfigAbstract* _cfg);
    void SaveToConfig(TGIS_ConfigAbstract* _cfg, bool _subLayer);
    void SaveToConfig(TGIS_ConfigAbstract* _cfg, bool _subLayer, bool _groups);

private:
    std::vector<std::unique_ptr<TGIS_ParamsSection>> FItems;
    int FSelected = 0;
    quint64 FGeneration = 0;
};

/// An integer size in pixels at a resolution (pixels per inch) and zoom (pixels
/// per map unit): 0..1000000000 twips; above, (v mod 1000000000) twips; -1 ..
/// -1000000000 pixels; -1000000001 .. -2000000000 millimetres; below, hundredths
/// of a map unit. The render marker gives 0.
double GisSizeToPixels(int _size, double _ppi, double _zoom);
