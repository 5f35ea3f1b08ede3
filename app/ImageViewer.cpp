/*
 * Shows the bitmap through a label inside the scroll area. Whenever the bitmap or the scale
 * changes, the label gets a smoothly scaled copy, sized to FScale times the bitmap. The wheel
 * zooms in steps of 1.25 or 0.8 while a bitmap is set, and scrolls otherwise.
 */
#include "ImageViewer.h"

#include <QLabel>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

TImageViewer::TImageViewer(QWidget* parent) : QScrollArea(parent), FLabel(new QLabel)
{
    FLabel->setAlignment(Qt::AlignCenter);
    setWidget(FLabel);
    setAlignment(Qt::AlignCenter);
    // The label keeps the size UpdateView gives it, so scroll bars appear when the scaled image is
    // larger than the view.
    setWidgetResizable(false);
}

void TImageViewer::SetBitmap(const QImage& bitmap)
{
    FBitmap = bitmap;
    UpdateView();
}

void TImageViewer::SetBitmapScale(double scale)
{
    // Repeated zooming stops at these limits: 1.0 zoomed in 14 times would be 1.25^14 ≈ 22.7, held
    // at 20.
    FScale = std::clamp(scale, 0.05, 20.0);
    UpdateView();
}

void TImageViewer::wheelEvent(QWheelEvent* event)
{
    if (FBitmap.isNull()) {
        QScrollArea::wheelEvent(event);
        return;
    }
    // A zero or downward delta zooms out.
    const double factor = event->angleDelta().y() > 0 ? 1.25 : 0.8;
    SetBitmapScale(FScale * factor);
    event->accept();
}

void TImageViewer::UpdateView()
{
    if (FBitmap.isNull()) {
        FLabel->setPixmap(QPixmap());
        FLabel->resize(0, 0);
        return;
    }
    // Rounded half away from zero: a width of 1001 at scale 0.5 gives 501.
    const QSize size(static_cast<int>(std::lround(FBitmap.width() * FScale)),
                     static_cast<int>(std::lround(FBitmap.height() * FScale)));
    FLabel->setPixmap(
        QPixmap::fromImage(FBitmap.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    FLabel->resize(size);
}
