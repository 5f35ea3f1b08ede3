/*
 * Registers a gtest environment that, before the first test, makes the test application and
 * installs an animation driver whose clock never moves, so Qt animations advance only when
 * AdvanceAnimations sets their current time by hand. ShowAt and AdvanceAnimations drive widgets
 * under that frozen clock. CodedPhoto writes the column fraction into red and the row fraction
 * into green, and CodedU and CodedV read them back, so a test can tell where a drawn texel came
 * from.
 */
#include "PanoTestSupport.h"

#include "support/TestApplication.h"

#include <QAbstractAnimation>
#include <QCoreApplication>

namespace panotest {

namespace {
// Runs during static initialisation, so the environment is in place before gtest starts any test;
// gtest takes ownership of the object.
[[maybe_unused]] auto* const gEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
} // namespace

void QtEnvironment::SetUp()
{
    support::TestApplication();
    FrozenAnimationDriver::Install();
}

void FrozenAnimationDriver::Install()
{
    // Static, so it is made on the first call only and never deleted; later calls reach the same
    // driver and install it only if it is not already running.
    static auto* driver = new FrozenAnimationDriver; // stays installed until the process ends
    if (!driver->isRunning())
        driver->install();
}

void AdvanceAnimations(QObject& root, qint64 ms, qint64 step)
{
    // Flushes posted events four times, so events posted while earlier ones are handled (queued
    // starts, stops, deferred deletions) also run, up to four levels deep.
    auto settle = [] {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::sendPostedEvents();
    };
    settle();
    while (ms > 0) {
        // The time is cut into slices of at most step ms: ms 100 with step 16 gives six slices of
        // 16 and one of 4.
        const qint64 d = std::min(ms, step);
        ms -= d;
        const auto anims = root.findChildren<QAbstractAnimation*>();
        // Only top-level running animations are stepped; an animation inside a group is left to
        // its group, which sets its children's time itself.
        for (QAbstractAnimation* a : anims)
            if (a->state() == QAbstractAnimation::Running && !a->group())
                a->setCurrentTime(int(a->currentTime() + d));
        settle();
    }
}

void ShowAt(QWidget& widget, int width, int height)
{
    widget.resize(width, height);
    widget.show();
}

QImage CodedPhoto(int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        // Rounds y*255/(height-1) to the nearest level, so the first row is 0 and the last 255;
        // with height 64, row 63 gives 255.
        const int g = (y * 255 + (height - 1) / 2) / (height - 1);
        for (int x = 0; x < width; ++x) {
            // Same rounding by column: width 128 and x 64 give (16320 + 63) / 127 = 129.
            const int r = (x * 255 + (width - 1) / 2) / (width - 1);
            line[x] = qRgb(r, g, 64);
        }
    }
    return img;
}

double CodedU(QRgb c)
{
    // Gives x/(width-1) only to within half a colour level, because CodedPhoto rounded it to
    // 0..255.
    return qRed(c) / 255.0;
}

double CodedV(QRgb c)
{
    return qGreen(c) / 255.0;
}

} // namespace panotest
