#pragma once

// The one QApplication of a test binary, for tests that paint, show widgets or
// run an event loop.

#include <QApplication>

namespace support {

/// Made on first use, on the offscreen platform unless QT_QPA_PLATFORM names
/// another; an application the binary made already is reused. Never destroyed:
/// tearing Qt down after main returns crashes.
QApplication& TestApplication();

} // namespace support
