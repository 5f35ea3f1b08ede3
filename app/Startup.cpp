/*
 * Builds the client's long-lived components in dependency order and publishes each through its
 * global pointer as soon as it exists. It tears them down in reverse, clearing each global before
 * its object goes. RunClient chains initialisation, creation, the first show and the message loop
 * under one catch that turns any escaping exception into exit code 1.
 */
#include "Startup.h"

#include "Application.h"
#include "ClientModuleUnit1.h"
#include "UDM.h"
#include "UfrmFoto360N.h"
#include "UfrmPrincipal.h"
#include "UfrmRecorte.h"

namespace app {

Components::~Components()
{
    // Windows first, newest first: they hold bindings into the data module.
    ::frmFoto360N = nullptr;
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
    // The main window's creation may end the application. The later windows then stay null, and
    // RunClient returns 0 without showing anything.
    if (Application().Terminated())
        return c;
    c->frmRecorte = std::make_unique<TfrmRecorte>(*c->DM);
    ::frmRecorte = c->frmRecorte.get();
    c->frmFoto360N = std::make_unique<TfrmFoto360N>(*c->DM, *c->ClientModule1);
    ::frmFoto360N = c->frmFoto360N.get();
    return c;
}

int RunClient()
{
    try {
        // Initialize runs before any component exists, because the constructors below rely on the
        // application.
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
