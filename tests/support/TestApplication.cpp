/*
 * Gives GUI tests one shared QApplication, made on first use and never destroyed.
 */
#include "support/TestApplication.h"

#include <cstdio>
#include <cstdlib>

namespace support {

namespace {

// Reuses an existing QApplication, and aborts if the existing application is only a
// QCoreApplication. The platform defaults to offscreen so that no display is needed.
QApplication* MakeApplication()
{
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        if (auto* app = qobject_cast<QApplication*>(existing))
            return app;
        std::fputs("a QCoreApplication exists where a QApplication is needed\n", stderr);
        std::abort();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fpc-test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

} // namespace

QApplication& TestApplication()
{
    static QApplication* const app = MakeApplication();
    return *app;
}

} // namespace support
