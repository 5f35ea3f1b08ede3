#pragma once

// Drawing parameters of layers: numbered sections (section 0 always exists,
// later ones start as copies of it), each with its drawing groups. Every setter
// bumps the change serial of its object and of the section it belongs to, so the
// viewer repaints a layer only when something it draws with changed.
//
// The configuration reads and writes (LoadFromConfig / SaveToConfig) and the
// text twins of the properties ("...AsText", the stored texts of sizes, colours,
// angles, offsets, styles, patterns and positions) belong to the configuration
// units, which define them on top of the value codec; the pack only declares
// them.

#include "gis/GisBitmap.h"
#include "gis/GisTypes.h"

#include <QString>
#include <memory>
#include <vector>

namespace core {
class TStringList;
}
class TGIS_ConfigAbstract;
class TGIS_SymbolAbstract;
class TGIS_ParamsSection;
class TGIS_ParamsList;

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

    /// Reads the keys of the section selected in _cfg (a TGIS_Config; anything
    /// else reads nothing).
    virtual void LoadFromConfig(TGIS_ConfigAbstract* _cfg) = 0;
    /// Writes them.
    virtual void SaveToConfig(TGIS_ConfigAbstract* _cfg) = 0;

private:
    quint64 FSerial = 0;
};

/// A field binding of one drawing property: the attribute that drives it. A
/// binding with an empty field is no binding.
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
    /// Binds _field with a factor and flag at once.
    void Bind(const QString& _field, double _factor, bool _scalable);
    /// Back to no binding (empty field, factor 1, not scalable).
    void Clear();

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
    /// Section 0 of the list the parent section belongs to (the parent itself
    /// when it is in no list); null without a parent.
    TGIS_ParamsSection* RootSection() const;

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
    TGIS_ParamsField& OutlineStyleEx() { return FOutlineStyleEx; }
    TGIS_ParamsField& OutlineWidthEx() { return FOutlineWidthEx; }
    TGIS_ParamsField& OutlineColorEx() { return FOutlineColorEx; }
    TGIS_ParamsField& SmartSizeEx() { return FSmartSizeEx; }
    const TGIS_ParamsField& ColorEx() const { return FColorEx; }
    const TGIS_ParamsField& OutlineStyleEx() const { return FOutlineStyleEx; }
    const TGIS_ParamsField& OutlineWidthEx() const { return FOutlineWidthEx; }
    const TGIS_ParamsField& OutlineColorEx() const { return FOutlineColorEx; }
    const TGIS_ParamsField& SmartSizeEx() const { return FSmartSizeEx; }

    // Text twins. A text that cannot be read changes nothing and logs
    // "Bad <name>"; size and pen-style twins give back the last good text set on
    // them until the value is set directly.
    QString ColorAsText() const;
    void SetColorAsText(const QString& _value);
    virtual QString PatternAsText() const;
    virtual void SetPatternAsText(const QString& _value);
    virtual QString OutlineStyleAsText() const;
    virtual void SetOutlineStyleAsText(const QString& _value);
    QString OutlineWidthAsText() const;
    void SetOutlineWidthAsText(const QString& _value);
    QString OutlineColorAsText() const;
    void SetOutlineColorAsText(const QString& _value);
    virtual QString OutlinePatternAsText() const;
    virtual void SetOutlinePatternAsText(const QString& _value);
    QString SmartSizeAsText() const;
    void SetSmartSizeAsText(const QString& _value);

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
    TGIS_ParamsField FOutlineStyleEx{this};
    TGIS_ParamsField FOutlineWidthEx{this};
    TGIS_ParamsField FOutlineColorEx{this};
    TGIS_ParamsField FSmartSizeEx{this};
    // Remembered texts of the twins (empty: built from the value).
    QString FOutlineStyleText;
    QString FOutlineWidthText;
    QString FSmartSizeText;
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
    /// Radians.
    double SymbolRotate() const { return FSymbolRotate; }
    void SetSymbolRotate(double _value);
    TGIS_ParamsField& SizeEx() { return FSizeEx; }
    const TGIS_ParamsField& SizeEx() const { return FSizeEx; }
    TGIS_ParamsField& SymbolRotateEx() { return FSymbolRotateEx; }
    const TGIS_ParamsField& SymbolRotateEx() const { return FSymbolRotateEx; }

    QString StyleAsText() const;
    void SetStyleAsText(const QString& _value);
    QString SizeAsText() const;
    void SetSizeAsText(const QString& _value);
    QString SymbolRotateAsText() const;
    void SetSymbolRotateAsText(const QString& _value);

private:
    TGIS_MarkerStyle FStyle = TGIS_MarkerStyle::Box;
    int FSize = 100;
    TGIS_SymbolAbstract* FSymbol = nullptr;
    double FSymbolRotate = 0;
    TGIS_ParamsField FSizeEx{this};
    TGIS_ParamsField FSymbolRotateEx{this};
    QString FSizeText;
    QString FSymbolRotateText;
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
    TGIS_ParamsField& StyleEx() { return FStyleEx; }
    const TGIS_ParamsField& StyleEx() const { return FStyleEx; }
    TGIS_ParamsField& WidthEx() { return FWidthEx; }
    const TGIS_ParamsField& WidthEx() const { return FWidthEx; }
    TGIS_ParamsField& SymbolRotateEx() { return FSymbolRotateEx; }
    const TGIS_ParamsField& SymbolRotateEx() const { return FSymbolRotateEx; }

    QString StyleAsText() const;
    void SetStyleAsText(const QString& _value);
    QString WidthAsText() const;
    void SetWidthAsText(const QString& _value);
    QString SymbolGapAsText() const;
    void SetSymbolGapAsText(const QString& _value);
    QString SymbolRotateAsText() const;
    void SetSymbolRotateAsText(const QString& _value);

private:
    TGIS_PenStyle FStyle = TGIS_PenStyle::Solid;
    int FWidth = 1;
    TGIS_SymbolAbstract* FSymbol = nullptr;
    int FSymbolGap = 0;
    double FSymbolRotate = 0;
    TGIS_ParamsField FStyleEx{this};
    TGIS_ParamsField FWidthEx{this};
    TGIS_ParamsField FSymbolRotateEx{this};
    QString FStyleText;
    QString FWidthText;
    QString FSymbolGapText;
    QString FSymbolRotateText;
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
    TGIS_ParamsField& SymbolRotateEx() { return FSymbolRotateEx; }
    const TGIS_ParamsField& SymbolRotateEx() const { return FSymbolRotateEx; }

    /// The area's pattern text also carries its symbol; its outline style text
    /// its outline symbol.
    QString PatternAsText() const override;
    void SetPatternAsText(const QString& _value) override;
    QString OutlineStyleAsText() const override;
    void SetOutlineStyleAsText(const QString& _value) override;
    QString OutlinePatternAsText() const override;
    void SetOutlinePatternAsText(const QString& _value) override;
    QString SymbolSizeAsText() const;
    void SetSymbolSizeAsText(const QString& _value);
    QString SymbolGapAsText() const;
    void SetSymbolGapAsText(const QString& _value);
    QString SymbolRotateAsText() const;
    void SetSymbolRotateAsText(const QString& _value);
    QString OutlineSymbolGapAsText() const;
    void SetOutlineSymbolGapAsText(const QString& _value);
    QString OutlineSymbolRotateAsText() const;
    void SetOutlineSymbolRotateAsText(const QString& _value);

private:
    TGIS_SymbolAbstract* FSymbol = nullptr;
    int FSymbolSize = 120;
    int FSymbolGap = 120;
    double FSymbolRotate = 0;
    TGIS_SymbolAbstract* FOutlineSymbol = nullptr;
    int FOutlineSymbolGap = 0;
    double FOutlineSymbolRotate = 0;
    TGIS_ParamsField FSymbolRotateEx{this};
    QString FSymbolSizeText;
    QString FSymbolGapText;
    QString FSymbolRotateText;
    QString FOutlineSymbolGapText;
    QString FOutlineSymbolRotateText;
};

/// The font of a label: name, integer size (twips for positive values), style
/// and colour; and the conversion between points and that size.
class TGIS_ParamsLabelFont
{
public:
    /// Points to font size: points x 20 (clamped to the integer range); the
    /// renderer marker stays.
    static int PtToFontSize(int _pt);
    /// Font size to whole points, at most 250; 0 for the renderer marker and for
    /// sizes that are not twips.
    static int FontSizeToPt(int _size);

    QString Name = QStringLiteral("Arial");
    int Size = 160;
    TGIS_FontStyles Style;
    TGIS_Color Color = TGIS_Color::Black;

    bool operator==(const TGIS_ParamsLabelFont&) const = default;
};

/// How labels are drawn.
class TGIS_ParamsLabel : public TGIS_ParamsFeature
{
public:
    explicit TGIS_ParamsLabel(TGIS_ParamsSection* _parent);
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;

    bool Visible() const { return FVisible; }
    void SetVisible(bool _value);
    /// Labels may be moved to avoid each other.
    bool Allocator() const { return FAllocator; }
    void SetAllocator(bool _value);
    /// Equal texts may be drawn more than once.
    bool Duplicates() const { return FDuplicates; }
    void SetDuplicates(bool _value);
    /// The attribute whose value is the label text.
    QString Field() const { return FField; }
    void SetField(const QString& _value);
    /// A label text template (overrides Field when not empty); "{name}" in it stands
    /// for the value of field name.
    QString Value() const { return FValue; }
    void SetValue(const QString& _value);
    const TGIS_ParamsLabelFont& Font() const { return FFont; }
    QString FontName() const { return FFont.Name; }
    void SetFontName(const QString& _value);
    /// Integer size; default 160 twips (8 pt).
    int FontSize() const { return FFont.Size; }
    void SetFontSize(int _value);
    TGIS_Color FontColor() const { return FFont.Color; }
    void SetFontColor(TGIS_Color _value);
    TGIS_FontStyles FontStyle() const { return FFont.Style; }
    void SetFontStyle(TGIS_FontStyles _value);
    int Width() const { return FWidth; }
    void SetWidth(int _value);
    int Height() const { return FHeight; }
    void SetHeight(int _value);
    TGIS_LabelPositions Position() const { return FPosition; }
    void SetPosition(TGIS_LabelPositions _value);
    TGIS_LabelAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TGIS_LabelAlignment _value);
    /// Radians.
    double Rotate() const { return FRotate; }
    void SetRotate(double _value);
    TGIS_ParamsField& FontSizeEx() { return FFontSizeEx; }
    const TGIS_ParamsField& FontSizeEx() const { return FFontSizeEx; }
    TGIS_ParamsField& FontColorEx() { return FFontColorEx; }
    const TGIS_ParamsField& FontColorEx() const { return FFontColorEx; }
    TGIS_ParamsField& PositionEx() { return FPositionEx; }
    const TGIS_ParamsField& PositionEx() const { return FPositionEx; }
    TGIS_ParamsField& RotateEx() { return FRotateEx; }
    const TGIS_ParamsField& RotateEx() const { return FRotateEx; }

    QString FontSizeAsText() const;
    void SetFontSizeAsText(const QString& _value);
    QString FontColorAsText() const;
    void SetFontColorAsText(const QString& _value);
    QString WidthAsText() const;
    void SetWidthAsText(const QString& _value);
    QString HeightAsText() const;
    void SetHeightAsText(const QString& _value);
    QString PositionAsText() const;
    void SetPositionAsText(const QString& _value);
    QString RotateAsText() const;
    void SetRotateAsText(const QString& _value);

private:
    bool FVisible = true;
    bool FAllocator = true;
    bool FDuplicates = true;
    QString FField;
    QString FValue;
    TGIS_ParamsLabelFont FFont;
    int FWidth = 2500;
    int FHeight = 2500;
    TGIS_LabelPositions FPosition{TGIS_LabelPosition::UpRight};
    TGIS_LabelAlignment FAlignment = TGIS_LabelAlignment::LeftJustify;
    double FRotate = 0;
    TGIS_ParamsField FFontSizeEx{this};
    TGIS_ParamsField FFontColorEx{this};
    TGIS_ParamsField FPositionEx{this};
    TGIS_ParamsField FRotateEx{this};
    QString FFontSizeText;
    QString FWidthText;
    QString FHeightText;
    QString FRotateText;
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
    /// Decimal numbers ("." separator) joined by ":".
    QString Values() const { return FValues; }
    void SetValues(const QString& _value);
    /// Colour texts joined by ",".
    QString Colors() const { return FColors; }
    void SetColors(const QString& _value);
    QString Legend() const { return FLegend; }
    void SetLegend(const QString& _value);

    QString SizeAsText() const;
    void SetSizeAsText(const QString& _value);

private:
    TGIS_ChartStyle FStyle = TGIS_ChartStyle::Pie;
    int FSize = 250;
    QString FValues;
    QString FColors = QStringLiteral("RED,LIME,BLUE,FUCHSIA,AQUA,GREEN,WHITE,BLACK,0:0:0:0");
    QString FLegend;
    QString FSizeText;
};

/// Value-driven rendering of a vector section: sizes and colours of the other
/// groups follow an expression over each shape's attributes, in zones.
class TGIS_ParamsRender : public TGIS_ParamsVector
{
public:
    explicit TGIS_ParamsRender(TGIS_ParamsSection* _parent) : TGIS_ParamsVector(_parent) {}
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;

    QString Expression() const { return FExpression; }
    void SetExpression(const QString& _value);
    QString Chart() const { return FChart; }
    void SetChart(const QString& _value);
    double MinVal() const { return FMinVal; }
    void SetMinVal(double _value);
    double MaxVal() const { return FMaxVal; }
    void SetMaxVal(double _value);
    int Zones() const { return FZones; }
    void SetZones(int _value);
    double MinValEx() const { return FMinValEx; }
    void SetMinValEx(double _value);
    double MaxValEx() const { return FMaxValEx; }
    void SetMaxValEx(double _value);
    int ZonesEx() const { return FZonesEx; }
    void SetZonesEx(int _value);
    int SizeDefault() const { return FSizeDefault; }
    void SetSizeDefault(int _value);
    TGIS_Color ColorDefault() const { return FColorDefault; }
    void SetColorDefault(TGIS_Color _value);
    int StartSize() const { return FStartSize; }
    void SetStartSize(int _value);
    int EndSize() const { return FEndSize; }
    void SetEndSize(int _value);
    TGIS_Color StartColor() const { return FStartColor; }
    void SetStartColor(TGIS_Color _value);
    TGIS_Color EndColor() const { return FEndColor; }
    void SetEndColor(TGIS_Color _value);
    int StartSizeEx() const { return FStartSizeEx; }
    void SetStartSizeEx(int _value);
    int EndSizeEx() const { return FEndSizeEx; }
    void SetEndSizeEx(int _value);
    TGIS_Color StartColorEx() const { return FStartColorEx; }
    void SetStartColorEx(TGIS_Color _value);
    TGIS_Color EndColorEx() const { return FEndColorEx; }
    void SetEndColorEx(TGIS_Color _value);
    int Round() const { return FRound; }
    void SetRound(int _value);

    QString SizeDefaultAsText() const;
    void SetSizeDefaultAsText(const QString& _value);
    QString ColorDefaultAsText() const;
    void SetColorDefaultAsText(const QString& _value);
    QString StartSizeAsText() const;
    void SetStartSizeAsText(const QString& _value);
    QString EndSizeAsText() const;
    void SetEndSizeAsText(const QString& _value);
    QString StartColorAsText() const;
    void SetStartColorAsText(const QString& _value);
    QString EndColorAsText() const;
    void SetEndColorAsText(const QString& _value);
    QString StartSizeExAsText() const;
    void SetStartSizeExAsText(const QString& _value);
    QString EndSizeExAsText() const;
    void SetEndSizeExAsText(const QString& _value);
    QString StartColorExAsText() const;
    void SetStartColorExAsText(const QString& _value);
    QString EndColorExAsText() const;
    void SetEndColorExAsText(const QString& _value);

private:
    QString FExpression;
    QString FChart;
    double FMinVal = 0;
    double FMaxVal = 0;
    int FZones = 0;
    double FMinValEx = 0;
    double FMaxValEx = 0;
    int FZonesEx = 0;
    int FSizeDefault = 120;
    TGIS_Color FColorDefault = TGIS_Color::Navy;
    int FStartSize = 1;
    int FEndSize = 480;
    TGIS_Color FStartColor = TGIS_Color::White;
    TGIS_Color FEndColor = TGIS_Color::Green;
    int FStartSizeEx = 1;
    int FEndSizeEx = 480;
    TGIS_Color FStartColorEx = TGIS_Color::Red;
    TGIS_Color FEndColorEx = TGIS_Color::White;
    int FRound = 0;
    QString FSizeDefaultText;
    QString FStartSizeText;
    QString FEndSizeText;
    QString FStartSizeExText;
    QString FEndSizeExText;
};

/// How a pixel layer is drawn: bands, grid colouring and shading, colour
/// corrections, height thresholds, zone lists and a legend image.
class TGIS_ParamsPixel : public TGIS_ParamsSpecific
{
public:
    explicit TGIS_ParamsPixel(TGIS_ParamsSection* _parent);
    ~TGIS_ParamsPixel() override;
    void Assign(const TGIS_ParamsAbstract& _source) override;
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg) override;
    void SaveToConfig(TGIS_ConfigAbstract* _cfg) override;

    int Page() const { return FPage; }
    void SetPage(int _value);
    bool ShowLegend() const { return FShowLegend; }
    void SetShowLegend(bool _value);
    int RedBand() const { return FRedBand; }
    void SetRedBand(int _value);
    int GreenBand() const { return FGreenBand; }
    void SetGreenBand(int _value);
    int BlueBand() const { return FBlueBand; }
    void SetBlueBand(int _value);
    int AlphaBand() const { return FAlphaBand; }
    void SetAlphaBand(int _value);
    int GridBand() const { return FGridBand; }
    void SetGridBand(int _value);
    double GridNoValue() const { return FGridNoValue; }
    void SetGridNoValue(double _value);
    bool GridShadow() const { return FGridShadow; }
    void SetGridShadow(bool _value);
    double GridShadowAngle() const { return FGridShadowAngle; }
    void SetGridShadowAngle(double _value);
    bool GridSmoothColors() const { return FGridSmoothColors; }
    void SetGridSmoothColors(bool _value);
    /// Percent changes applied when drawing (-100..100).
    int Red() const { return FRed; }
    void SetRed(int _value);
    int Green() const { return FGreen; }
    void SetGreen(int _value);
    int Blue() const { return FBlue; }
    void SetBlue(int _value);
    int Brightness() const { return FBrightness; }
    void SetBrightness(int _value);
    int Contrast() const { return FContrast; }
    void SetContrast(int _value);
    bool ContrastEnhanced() const { return FContrastEnhanced; }
    void SetContrastEnhanced(bool _value);
    float MinHeightThreshold() const { return FMinHeightThreshold; }
    void SetMinHeightThreshold(float _value);
    float MaxHeightThreshold() const { return FMaxHeightThreshold; }
    void SetMaxHeightThreshold(float _value);
    bool Antialias() const { return FAntialias; }
    void SetAntialias(bool _value);
    bool Inversion() const { return FInversion; }
    void SetInversion(bool _value);
    bool GrayScale() const { return FGrayScale; }
    void SetGrayScale(bool _value);
    bool Histogram() const { return FHistogram; }
    void SetHistogram(bool _value);
    QString HistogramPath() const { return FHistogramPath; }
    void SetHistogramPath(const QString& _value);

    /// The zone lists (owned by the group); changing them through these
    /// references does not bump the serial: call Touch afterwards.
    core::TStringList& TransparentZones() { return *FTransparentZones; }
    core::TStringList& GrayMapZones() { return *FGrayMapZones; }
    core::TStringList& RedMapZones() { return *FRedMapZones; }
    core::TStringList& GreenMapZones() { return *FGreenMapZones; }
    core::TStringList& BlueMapZones() { return *FBlueMapZones; }
    core::TStringList& FullRGBMapZones() { return *FFullRGBMapZones; }
    core::TStringList& AltitudeMapZones() { return *FAltitudeMapZones; }
    const core::TStringList& TransparentZones() const { return *FTransparentZones; }
    const core::TStringList& GrayMapZones() const { return *FGrayMapZones; }
    const core::TStringList& RedMapZones() const { return *FRedMapZones; }
    const core::TStringList& GreenMapZones() const { return *FGreenMapZones; }
    const core::TStringList& BlueMapZones() const { return *FBlueMapZones; }
    const core::TStringList& FullRGBMapZones() const { return *FFullRGBMapZones; }
    const core::TStringList& AltitudeMapZones() const { return *FAltitudeMapZones; }

    /// The legend image (owned); null when none.
    const TGIS_Bitmap* LegendImage() const { return FLegendImage.get(); }
    /// Takes the image over (null clears it).
    void SetLegendImage(std::unique_ptr<TGIS_Bitmap> _value);
    /// Copies the image (null clears it).
    void SetLegendImage(const TGIS_Bitmap* _value);

private:
    int FPage = 1;
    bool FShowLegend = false;
    int FRedBand = 0;
    int FGreenBand = 0;
    int FBlueBand = 0;
    int FAlphaBand = 0;
    int FGridBand = 0;
    double FGridNoValue = -99999;
    bool FGridShadow = true;
    double FGridShadowAngle = 90;
    bool FGridSmoothColors = false;
    int FRed = 0;
    int FGreen = 0;
    int FBlue = 0;
    int FBrightness = 0;
    int FContrast = 0;
    bool FContrastEnhanced = false;
    float FMinHeightThreshold = -3.4e38f;
    float FMaxHeightThreshold = 3.4e38f;
    bool FAntialias = true;
    bool FInversion = false;
    bool FGrayScale = false;
    bool FHistogram = false;
    QString FHistogramPath;
    std::unique_ptr<core::TStringList> FTransparentZones;
    std::unique_ptr<core::TStringList> FGrayMapZones;
    std::unique_ptr<core::TStringList> FRedMapZones;
    std::unique_ptr<core::TStringList> FGreenMapZones;
    std::unique_ptr<core::TStringList> FBlueMapZones;
    std::unique_ptr<core::TStringList> FFullRGBMapZones;
    std::unique_ptr<core::TStringList> FAltitudeMapZones;
    std::unique_ptr<TGIS_Bitmap> FLegendImage;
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
    /// Metres.
    double FalseZ() const { return FFalseZ; }
    virtual void SetFalseZ(double _value);
    TGIS_ParamsField& FalseZEx() { return FFalseZEx; }
    const TGIS_ParamsField& FalseZEx() const { return FFalseZEx; }
    QString FalseZAsText() const;
    virtual void SetFalseZAsText(const QString& _value);

    /// The list that holds the section (null for a section of its own).
    TGIS_ParamsList* ParentList() const { return FList; }

    /// True when the section applies at a zoom (pixels per map unit) and a scale.
    bool IsVisibleAt(double _zoom, double _scale) const;

private:
    friend class TGIS_ParamsList;
    TGIS_ParamsList* FList = nullptr;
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
    QString FFalseZText;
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
    const TGIS_ParamsField& FalseMEx() const { return FFalseMEx; }
    QString FalseMAsText() const;
    void SetFalseMAsText(const QString& _value);

    TGIS_ParamsRender& Render();
    TGIS_ParamsLine& Line();
    TGIS_ParamsArea& Area();
    TGIS_ParamsMarker& Marker();
    TGIS_ParamsLabel& Labels();
    TGIS_ParamsChart& Chart();
    const TGIS_ParamsRender& Render() const;
    const TGIS_ParamsLine& Line() const;
    const TGIS_ParamsArea& Area() const;
    const TGIS_ParamsMarker& Marker() const;
    const TGIS_ParamsLabel& Labels() const;
    const TGIS_ParamsChart& Chart() const;

private:
    QString FQuery;
    TGIS_3DGroundType FGround = TGIS_3DGroundType::OnDem;
    TGIS_3DBasementType FBasement = TGIS_3DBasementType::Off;
    TGIS_3DNormalizationType FNormalizedM = TGIS_3DNormalizationType::Off;
    double FScaleM = 1;
    double FFalseM = 0;
    TGIS_ParamsField FFalseMEx{this};
    QString FFalseMText;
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

    /// Reads the numbered sections of the layer (or sublayer, or group) that
    /// _cfg has selected: section 0 over its current values, then 1, 2, ...
    /// while the configuration holds them.
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg);
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg, bool _subLayer);
    void LoadFromConfig(TGIS_ConfigAbstract* _cfg, bool _subLayer, bool _groups);
    /// Rewrites them: the stored sections are cleared, then every section writes
    /// its keys against section 0 (section 0 against the defaults).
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
