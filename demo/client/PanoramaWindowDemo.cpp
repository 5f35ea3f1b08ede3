// Opens the panorama window on a demo photo point of a project, logged in
// as a demo user, with the two save actions of the main window beside it.
// It stands in for the map's photo click until the main window has its map:
//   fpc-panorama-demo <user> <password> <project id> <parcel id> <frame> [<screenshot.png>]
// With a screenshot file it saves the window's picture once the photo is
// shown, and ends.

#include "Application.h"
#include "ClientModuleUnit1.h"
#include "UDM.h"
#include "UfrmFoto360N.h"
#include "UfrmRecorte.h"

#include <QBoxLayout>
#include <QPushButton>

#include <cstdio>

namespace {

// Makes the project with the given id the current row, as the combo would.
bool PickProject(TDM& dm, int projectId)
{
    for (int row = 1; row <= dm.fdm_projetos->RecordCount(); ++row) {
        dm.fdm_projetos->SetRecNo(row);
        if (dm.ServidorId() == projectId)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    app::TClientApplication application(argc, argv);
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: %s <user> <password> <project id> <parcel id> <frame> "
                     "[<screenshot.png>]\n",
                     argv[0]);
        return 2;
    }
    const QStringList args = application.arguments();
    app::Application().Initialize();

    TClientModule1 clientModule;
    TDM dm(clientModule);
    DM = &dm;
    ClientModule1 = &clientModule;
    if (dm.FazerLogin(args[1], args[2]) != QStringLiteral("OK")) {
        std::fprintf(stderr, "login refused\n");
        return 1;
    }
    dm.CarregarProjetos();
    if (!PickProject(dm, args[3].toInt())) {
        std::fprintf(stderr, "no project %s\n", qPrintable(args[3]));
        return 1;
    }
    dm.SetLoteID(args[4].toInt());

    TfrmRecorte recorte(dm);
    TfrmFoto360N panorama(dm, clientModule);
    frmRecorte = &recorte;
    frmFoto360N = &panorama;

    // What the main window's "Salvar Nova" and "Substituir" do after a save.
    QWidget actions;
    actions.setWindowTitle(QStringLiteral("Lote %1").arg(dm.LoteID()));
    auto* layout = new QHBoxLayout(&actions);
    auto* salvarNova = new QPushButton(QStringLiteral("Salvar Nova"), &actions);
    auto* substituir = new QPushButton(QStringLiteral("Substituir"), &actions);
    layout->addWidget(salvarNova);
    layout->addWidget(substituir);
    const auto save = [&](bool replace) {
        app::Guarded([&] {
            panorama.SalvarImagem(replace ? dm.ImgID() : 0, dm.LoteID());
            dm.CarregarListaFotoFachada();
            dm.CarregarFotoFachada();
            recorte.show();
        });
    };
    QObject::connect(salvarNova, &QPushButton::clicked, [&] { save(false); });
    QObject::connect(substituir, &QPushButton::clicked, [&] { save(true); });

    actions.show();
    panorama.show();
    panorama.CarregarImagem(args[5]);
    if (argc == 7)
        return panorama.grab().save(args[6]) ? 0 : 1;
    const int code = QApplication::exec();
    frmFoto360N = nullptr;
    frmRecorte = nullptr;
    DM = nullptr;
    ClientModule1 = nullptr;
    return code;
}
