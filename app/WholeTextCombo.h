#pragma once

// A combo box in a narrow column that still shows its texts whole: a cut
// observation text reads as another one. Its face takes a font small enough
// for the longest text, down to a legible size; its list opens as wide as
// the longest text.

class QComboBox;

namespace app {

/// From now on, whatever texts `combo` holds and whatever its size.
void ShowWholeTexts(QComboBox& combo);

} // namespace app
