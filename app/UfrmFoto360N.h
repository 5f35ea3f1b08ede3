#pragma once

// The panorama window: shows the 360-degree photo of the photo point picked
// on the map, fetched from the photo server (or from a path the application
// server names), and cuts the current view into a facade image that it
// uploads.

#include "http/HttpClient.h"

#include <QString>
#include <QWidget>

class QProgressBar;
class TClientModule1;
class TDM;
class TPanorama3D;

class TfrmFoto360N : public QWidget
{
    Q_OBJECT

public:
    /// Size of the layout that is painted and uploaded, whatever the window's size.
    static constexpr int LayoutWidth = 1920;
    static constexpr int LayoutHeight = 1080;

    /// Binds the panorama control to dm's "Imagem360"; uploads go through
    /// clientModule's proxy. Both must outlive the window.
    TfrmFoto360N(TDM& dm, TClientModule1& clientModule, QWidget* AOwner = nullptr);
    ~TfrmFoto360N() override;

    /// Loads the photo of the frame into the data module and from there into the
    /// panorama. Never raises: any failure shows "Erro ao carregar imagem 360!"
    /// and leaves the previous photo in place.
    void CarregarImagem(const QString& Imagem);

    /// Paints the layout (the current view as on screen) into a 1920 x 1080
    /// bitmap and uploads it as PNG in Base64 as image ImgId (0: a new one) of
    /// the parcel LtId of the map's project, then shows the server's answer.
    /// Failures raise; nothing is sent while no photo is open or one is still
    /// loading, nor when painting or PNG encoding fails.
    void SalvarImagem(int ImgId, int LtId);

    /// Whether a photo is loading (its download may still run while the
    /// operator's input is taken).
    bool Carregando() const { return FLoads > 0; }
    /// Hides the window and drops its photo, also one still downloading.
    void LimparImagem();

    /// The photo server's address of a frame for a project id, as
    /// CarregarImagem fetches it.
    static QString PhotoUrl(const QString& Imagem, int projectId);

    // Work events of IdHTTP1.
    void IdHTTP1WorkBegin(http::HttpClient& ASender, http::WorkMode AWorkMode,
                          qint64 AWorkCountMax);
    void IdHTTP1Work(http::HttpClient& ASender, http::WorkMode AWorkMode, qint64 AWorkCount);
    void IdHTTP1WorkEnd(http::HttpClient& ASender, http::WorkMode AWorkMode);

    // Components (owned through Qt parenthood, except the HTTP client).
    QWidget* lytGeral;
    TPanorama3D* Panorama3D1;
    QProgressBar* pbFoto360;
    http::HttpClient IdHTTP1;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceComponents();

    TDM& FDM;
    TClientModule1& FClientModule;
    int FLoads = 0;        // loads running, nested ones included
    QString FLoadingFrame; // the frame of the innermost of them
};

/// The application's panorama window (made by the start-up; not owned here).
extern TfrmFoto360N* frmFoto360N;
