#pragma once

// A combo box's drop-down list as wide as its longest text: the list opens
// from a narrow column, and a cut observation text reads as another one.

class QComboBox;

namespace app {

/// From now on the list of `combo` opens at least as wide as its longest
/// text, kept on the screen.
void ShowWholeTexts(QComboBox& combo);

} // namespace app
