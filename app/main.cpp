#include "Application.h"
#include "CommandLine.h"
#include "Startup.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Answered before any window system is touched, so it works without a display.
    if (app::AsksForHelp(argc, argv)) {
        std::fputs(app::HelpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    app::TClientApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vestrila de Voridiz"));
    return app::RunClient();
}
