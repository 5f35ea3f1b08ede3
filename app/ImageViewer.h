#pragma once

// A zoomable, scrollable view of one bitmap: the wheel zooms around the
// pointer, the scroll bars and a drag move the view.

#include <QImage>
#include <QScrollArea>

class QLabel;

class TImageViewer : public QScrollArea
{
    Q_OBJECT

public:
    explicit TImageViewer(QWidget* parent = nullptr);

    const QImage& Bitmap() const { return FBitmap; }
    void SetBitmap(const QImage& bitmap);
    /// Pixels on screen per bitmap pixel.
    double BitmapScale() const { return FScale; }
    void SetBitmapScale(double scale);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    void UpdateView();

    QLabel* FLabel;
    QImage FBitmap;
    double FScale = 1.0;
};
