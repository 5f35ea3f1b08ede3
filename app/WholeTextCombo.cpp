#include "WholeTextCombo.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>

namespace app {

namespace {

// Below this the text would be whole but hard to read.
constexpr double kSmallestPoints = 6.5;
constexpr double kStepPoints = 0.5;

class Fitter : public QObject
{
public:
    explicit Fitter(QComboBox& combo) : QObject(&combo), FCombo(combo), FFont(combo.font())
    {
        QAbstractItemModel* model = combo.model();
        for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(model, signal, this, &Fitter::Fit);
        connect(model, &QAbstractItemModel::modelReset, this, &Fitter::Fit);
        connect(model, &QAbstractItemModel::dataChanged, this, &Fitter::Fit);
        combo.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            Fit();
        else if (event->type() == QEvent::FontChange && !FFitting) {
            FFont = FCombo.font(); // the font asked for, which fitting starts from
            Fit();
        }
        return false;
    }

private:
    int Widest(const QFont& font) const
    {
        const QFontMetrics metrics(font);
        int widest = 0;
        for (int i = 0; i < FCombo.count(); ++i)
            widest = std::max(widest, metrics.horizontalAdvance(FCombo.itemText(i)));
        return widest;
    }

    // The width the face draws its text in.
    int Room() const
    {
        QStyleOptionComboBox option;
        option.initFrom(&FCombo);
        option.editable = FCombo.isEditable();
        option.frame = FCombo.hasFrame();
        const QRect field = FCombo.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, &FCombo);
        // Styles keep a few pixels of the field free beside the text.
        return field.width() - 2 * FCombo.style()->pixelMetric(QStyle::PM_FocusFrameHMargin) - 4;
    }

    void Fit()
    {
        QFont font = FFont;
        const int room = Room();
        while (Widest(font) > room && font.pointSizeF() - kStepPoints >= kSmallestPoints)
            font.setPointSizeF(font.pointSizeF() - kStepPoints);
        if (font != FCombo.font()) {
            FFitting = true;
            FCombo.setFont(font);
            FFitting = false;
        }
        // The list keeps the font asked for and opens wide enough for it.
        FCombo.view()->setFont(FFont);
        FCombo.view()->setMinimumWidth(Widest(FFont) + 2 * FCombo.view()->frameWidth() +
                                       FCombo.style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                                       2 * QFontMetrics(FFont).averageCharWidth());
    }

    QComboBox& FCombo;
    QFont FFont;
    bool FFitting = false;
};

} // namespace

void ShowWholeTexts(QComboBox& combo)
{
    new Fitter(combo);
}

} // namespace app
