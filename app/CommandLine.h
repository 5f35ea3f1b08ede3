#pragma once

// The client's command line: it takes no arguments but "--help" (or "-h"),
// which prints where the client reads its settings from and ends.

#include <QString>

namespace app {

/// What the client reads: its settings file (and the variable that names
/// another), each setting's key, environment variable and default.
QString HelpText();

/// True when the arguments ask for the help text.
bool AsksForHelp(int argc, const char* const* argv);

} // namespace app
