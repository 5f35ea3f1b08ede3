#pragma once

// A QApplication for tests that paint or show widgets (offscreen platform).

#include <QApplication>
#include <cstdlib>

namespace gistest {

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "gis-tests";
    static char* argv[] = {name, nullptr};
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace gistest
