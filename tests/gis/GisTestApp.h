#pragma once

// A QApplication for tests that paint or show widgets (offscreen platform).

#include "support/TestApplication.h"

namespace gistest {

inline QApplication& App()
{
    return support::TestApplication();
}

} // namespace gistest
