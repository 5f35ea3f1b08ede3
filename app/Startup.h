#pragma once

// The start-up of the client: the long-lived components made in their fixed
// order (client module, data module, main window, cut-image window, panorama
// window), the first show of the main window and the message loop.

#include <memory>

class TClientModule1;
class TDM;
class TfrmFoto360N;
class TfrmPrincipal;
class TfrmRecorte;

namespace app {

/// The components, owned in creation order and destroyed in reverse. While
/// they live, the application's single-instance names point at them.
struct Components
{
    Components() = default;
    ~Components();
    Components(const Components&) = delete;
    Components& operator=(const Components&) = delete;

    std::unique_ptr<TClientModule1> ClientModule1;
    std::unique_ptr<TDM> DM;
    std::unique_ptr<TfrmPrincipal> frmPrincipal;
    std::unique_ptr<TfrmRecorte> frmRecorte;
    std::unique_ptr<TfrmFoto360N> frmFoto360N;
};

/// Makes the components in order. The main window's creation runs the login;
/// when that ends the application, nothing after the main window is made.
std::unique_ptr<Components> CreateComponents();

/// The whole start-up: initialise, make the components, show the main window
/// (which loads the project list) and run the message loop. Returns the
/// program's exit code; an exception that escapes the start-up is reported
/// by the exception handler and ends the program with 1.
int RunClient();

} // namespace app
