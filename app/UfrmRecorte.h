#pragma once

// The cut-image window: a larger, zoomable view of the current cut facade
// image, which it follows through the data module's bindings.

#include <QWidget>

class TImageViewer;
class TDM;

class TfrmRecorte : public QWidget
{
    Q_OBJECT

public:
    /// Binds the viewer to dm's "ImagemCortada".
    explicit TfrmRecorte(TDM& dm, QWidget* AOwner = nullptr);

    TImageViewer* imgvRecorte;
};

/// The application's cut-image window (made by the start-up; not owned here).
extern TfrmRecorte* frmRecorte;
