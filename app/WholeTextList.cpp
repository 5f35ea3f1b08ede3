/*
 * Widens a combo box's drop-down popup each time it is shown. An event filter on the popup window
 * measures the longest item text in the list's font, adds room for margins, frame and scroll bar,
 * and stretches the popup only when it is narrower than that. The widened popup is then pushed
 * back inside the screen's available area.
 */
#include "WholeTextList.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QScreen>
#include <QStyle>
#include <algorithm>

namespace app {

namespace {

class Widener : public QObject
{
public:
    // Parenting to the combo makes Qt delete the filter together with the combo.
    Widener(QComboBox& combo) : QObject(&combo), FCombo(combo) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            Widen(*static_cast<QWidget*>(watched));
        return false;
    }

private:
    void Widen(QWidget& popup) const
    {
        const QAbstractItemView& list = *FCombo.view();
        const QFontMetrics metrics(list.font());
        int widest = 0;
        for (int i = 0; i < FCombo.count(); ++i)
            widest = std::max(widest, metrics.horizontalAdvance(FCombo.itemText(i)));
        // The item's own margins, the list's frame and a scroll bar beside it.
        const QStyle& style = *FCombo.style();
        // The last term is the part of the popup's width outside the list's viewport, so the text
        // room is reckoned inside the viewport.
        const int needed = widest + 2 * metrics.averageCharWidth() + 2 * list.frameWidth() +
                           2 * style.pixelMetric(QStyle::PM_FocusFrameHMargin) +
                           style.pixelMetric(QStyle::PM_ScrollBarExtent) +
                           (popup.width() - list.viewport()->width());
        // The popup is only ever widened; one already wide enough keeps its geometry.
        if (popup.width() >= needed)
            return;
        QRect r = popup.geometry();
        r.setWidth(needed);
        if (const QScreen* screen = FCombo.screen()) {
            const QRect room = screen->availableGeometry();
            // The right edge is pulled in first and the left edge second, so a popup wider than
            // the screen ends up aligned to the screen's left edge.
            if (r.right() > room.right())
                r.moveRight(room.right());
            if (r.left() < room.left())
                r.moveLeft(room.left());
        }
        popup.setGeometry(r);
    }

    QComboBox& FCombo;
};

} // namespace

void ShowWholeTexts(QComboBox& combo)
{
    // The popup frame holds the list; it is made once with the combo's view.
    combo.view()->window()->installEventFilter(new Widener(combo));
}

} // namespace app
