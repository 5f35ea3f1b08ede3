#include "Application.h"
#include "Startup.h"

int main(int argc, char** argv)
{
    app::TClientApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vestrila de Voridiz"));
    return app::RunClient();
}
