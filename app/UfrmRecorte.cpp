/*
 * Builds a separate top-level window, filled edge to edge by one image viewer that shows the data
 * module's cut image.
 */
#include "UfrmRecorte.h"

#include "ImageViewer.h"
#include "UDM.h"

#include <QVBoxLayout>

TfrmRecorte* frmRecorte = nullptr;

TfrmRecorte::TfrmRecorte(TDM& dm, QWidget* AOwner) : QWidget(AOwner, Qt::Window)
{
    setObjectName(QStringLiteral("frmRecorte"));
    setWindowTitle(QStringLiteral("Imagem Cortada"));
    resize(640, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    imgvRecorte = new TImageViewer(this);
    imgvRecorte->setObjectName(QStringLiteral("imgvRecorte"));
    layout->addWidget(imgvRecorte);

    // Each value the binding delivers for "ImagemCortada" is read as a QImage and replaces the
    // viewer's picture.
    dm.AdapterBindSource1->Bind(
        QStringLiteral("ImagemCortada"), imgvRecorte,
        [this](const QVariant& v) { imgvRecorte->SetBitmap(v.value<QImage>()); });
}
