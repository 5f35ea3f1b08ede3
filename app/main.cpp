#include "Application.h"
#include "Startup.h"

#ifdef FPC_HAVE_PANORAMA_WINDOW
#include "UfrmFoto360N.h"
#endif

int main(int argc, char** argv)
{
    app::TClientApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vestrila de Voridiz"));
#ifdef FPC_HAVE_PANORAMA_WINDOW
    app::SetPanoramaWindowFactory([](TDM& dm, TClientModule1& client) -> std::unique_ptr<QWidget> {
        auto window = std::make_unique<TfrmFoto360N>(dm, client);
        frmFoto360N = window.get();
        return window;
    });
#endif
    const int code = app::RunClient();
#ifdef FPC_HAVE_PANORAMA_WINDOW
    frmFoto360N = nullptr;
#endif
    return code;
}
