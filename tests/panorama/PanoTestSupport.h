#pragma once

// Shared set-up of the panorama tests: one QApplication on the offscreen platform,
// a hand-driven clock for Qt's animations, and photos whose colours encode where
// each texel lies.

#include <QAnimationDriver>
#include <QApplication>
#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

namespace panotest {

/// Makes the QApplication before the first test.
class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override;
};

/// Freezes Qt's animation clock for the whole run: animations move only when a
/// test steps them with AdvanceAnimations.
class FrozenAnimationDriver : public QAnimationDriver
{
public:
    static void Install();
    qint64 elapsed() const override { return 0; }
};

/// Steps every running animation owned by root by ms, in steps of step ms, and
/// lets queued starts, stops and deletions happen.
void AdvanceAnimations(QObject& root, qint64 ms, qint64 step = 16);

/// Sizes and shows a widget (offscreen), so that resizes reach it at once.
void ShowAt(QWidget& widget, int width, int height);

/// An equirectangular photo: red grows with the column (longitude), green with the
/// row (latitude), blue 64; opaque.
QImage CodedPhoto(int width, int height);

/// The column fraction (0..1) and row fraction a CodedPhoto pixel encodes.
double CodedU(QRgb c);
double CodedV(QRgb c);

} // namespace panotest
