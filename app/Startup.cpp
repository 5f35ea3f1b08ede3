#include "Startup.h"

#include "Application.h"
#include "ClientModuleUnit1.h"
#include "UDM.h"
#include "UfrmPrincipal.h"
#include "UfrmRecorte.h"

namespace app {

namespace {

WindowFactory& PanoramaWindowFactory()
{
    static WindowFactory factory;
    return factory;
}

} // namespace

void SetPanoramaWindowFactory(WindowFactory factory)
{
    PanoramaWindowFactory() = std::move(factory);
}

Components::~Components()
{
    // Windows first, newest first: they hold bindings into the data module.
    frmFoto360N.reset();
    ::frmRecorte = nullptr;
    frmRecorte.reset();
    ::frmPrincipal = nullptr;
    frmPrincipal.reset();
    ::DM = nullptr;
    DM.reset();
    ::ClientModule1 = nullptr;
    ClientModule1.reset();
}

std::unique_ptr<Components> CreateComponents()
{
    auto c = std::make_unique<Components>();
    c->ClientModule1 = std::make_unique<TClientModule1>();
    ::ClientModule1 = c->ClientModule1.get();
    c->DM = std::make_unique<TDM>(*c->ClientModule1);
    ::DM = c->DM.get();
    c->frmPrincipal = std::make_unique<TfrmPrincipal>(*c->DM);
    ::frmPrincipal = c->frmPrincipal.get();
    if (Application().Terminated())
        return c;
    c->frmRecorte = std::make_unique<TfrmRecorte>(*c->DM);
    ::frmRecorte = c->frmRecorte.get();
    if (PanoramaWindowFactory())
        c->frmFoto360N = PanoramaWindowFactory()(*c->DM, *c->ClientModule1);
    return c;
}

int RunClient()
{
    try {
        Application().Initialize();
        std::unique_ptr<Components> components = CreateComponents();
        if (Application().Terminated())
            return 0;
        components->frmPrincipal->showMaximized();
        return QApplication::exec();
    } catch (...) {
        HandleCurrentException();
        return 1;
    }
}

} // namespace app
