#pragma once

// Pixel layers: TGIS_LayerPixel (an image georeferenced to its extent),
// TGIS_LayerSublayerPixel (a named part of a pixel layer such as a service
// layer), and the image layers that decode PNG, JPEG and GIF data from a stream
// or a file.

#include "gis/GisBitmap.h"
#include "gis/GisLayer.h"

#include <QImage>

class TGIS_LayerPixel : public TGIS_Layer
{
public:
    TGIS_LayerPixel();
    ~TGIS_LayerPixel() override;
    QString ClassName() const override { return QStringLiteral("TGIS_LayerPixel"); }

    TGIS_ParamsSectionPixel& Params() const
    {
        return static_cast<TGIS_ParamsSectionPixel&>(TGIS_Layer::Params());
    }

    double MinHeight() const { return FMinHeight; }
    void SetMinHeight(double _value) { FMinHeight = _value; }
    double MaxHeight() const { return FMaxHeight; }
    void SetMaxHeight(double _value) { FMaxHeight = _value; }
    TGIS_LayerPixelInterpretation Interpretation() const { return FInterpretation; }
    virtual void SetInterpretation(TGIS_LayerPixelInterpretation _value);
    /// A grid (elevation) layer rather than an image.
    bool IsGrid() const { return FInterpretation == TGIS_LayerPixelInterpretation::Grid; }

    /// Size of the image in pixels.
    int BitWidth() const { return FBitWidth; }
    int BitHeight() const { return FBitHeight; }
    int BandsCount() const { return FBandsCount; }
    /// The largest image asked or drawn at once (default 4096 by 4096).
    TGIS_IntPair MaxTileSize() const { return FMaxTileSize; }
    void SetMaxTileSize(const TGIS_IntPair& _value) { FMaxTileSize = _value; }

    /// The image the layer draws (null image when it has none).
    const QImage& Image() const { return FImage; }
    /// Sets the image; the extent becomes _extent (layer's system), or the pixel
    /// rectangle (0, 0, width, height) when _extent is empty.
    void SetImage(const QImage& _image, const TGIS_Extent& _extent = GisNoWorld());

    /// The part of the image within _extent (layer's system) scaled to _width x
    /// _height into _bitmap; false when the layer has no image or the extent misses it.
    virtual bool GetBitmap(const TGIS_Extent& _extent, TGIS_Bitmap& _bitmap, int _width,
                           int _height);
    bool DrawEx(const TGIS_Extent& _extent) override;
    /// One image a drawing: each pixel once.
    bool DrawsStraight() const override { return true; }

    // ---- configuration (defined by the configuration units) ----
    void ReadConfigProperties(TGIS_ConfigAbstract* _cfg) override;
    void WriteConfigProperties(TGIS_ConfigAbstract* _cfg) override;

protected:
    /// The pixel layer's own opening step: the size and bands of the image.
    void OpenInternal() override;

    double FMinHeight = 0;
    double FMaxHeight = 0;
    TGIS_LayerPixelInterpretation FInterpretation = TGIS_LayerPixelInterpretation::Default;
    int FBitWidth = 0;
    int FBitHeight = 0;
    int FBandsCount = 0;
    TGIS_IntPair FMaxTileSize{4096, 4096};
    QImage FImage;
};

/// A named part of a pixel layer (a service layer of a web map, ...). It is drawn
/// by its parent; it carries the name, caption, activity and parameters.
class TGIS_LayerSublayerPixel : public TGIS_Layer
{
public:
    TGIS_LayerSublayerPixel();
    QString ClassName() const override { return QStringLiteral("TGIS_LayerSublayerPixel"); }
    TGIS_ParamsSectionPixel& Params() const
    {
        return static_cast<TGIS_ParamsSectionPixel&>(TGIS_Layer::Params());
    }
    /// Draw with the parent's parameters instead of its own.
    bool UseParentParams() const { return FUseParentParams; }
    void SetUseParentParams(bool _value) { FUseParentParams = _value; }
    bool DrawEx(const TGIS_Extent&) override { return false; }

private:
    bool FUseParentParams = true;
};

/// A pixel layer decoded from image data: from Stream when one is set (read from
/// its position 0), else from the file at Path. The image is georeferenced by
/// setting Extent after opening. Undecodable data raises EGIS_Exception "0084 Layer
/// \"%s\" has wrong format or was corrupted".
class TGIS_LayerImage : public TGIS_LayerPixel
{
public:
    QString ClassName() const override { return QStringLiteral("TGIS_LayerImage"); }

protected:
    /// _format: the decoder ("png", "jpeg", "gif"), empty to detect by content.
    /// Image files belong in the projects that list them.
    explicit TGIS_LayerImage(QByteArray _format) : FFormat(std::move(_format))
    {
        SetSubType(SubType() + TGIS_LayerSubTypeSet{TGIS_LayerSubType::Persistent});
    }
    void OpenInternal() override;

private:
    QByteArray FFormat;
};

class TGIS_LayerPNG : public TGIS_LayerImage
{
public:
    TGIS_LayerPNG() : TGIS_LayerImage("png") {}
    QString ClassName() const override { return QStringLiteral("TGIS_LayerPNG"); }
};

class TGIS_LayerJPG : public TGIS_LayerImage
{
public:
    TGIS_LayerJPG() : TGIS_LayerImage("jpeg") {}
    QString ClassName() const override { return QStringLiteral("TGIS_LayerJPG"); }
};

class TGIS_LayerGIF : public TGIS_LayerImage
{
public:
    TGIS_LayerGIF() : TGIS_LayerImage("gif") {}
    QString ClassName() const override { return QStringLiteral("TGIS_LayerGIF"); }
};

/// The image layer for a MIME kind (GIF, JPEG, PNG); null for other kinds.
std::unique_ptr<TGIS_LayerPixel> GisCreateImageLayer(TGIS_MimeKind _kind);
