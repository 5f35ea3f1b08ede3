#include "InputHold.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace app {

namespace {

int gDepth = 0;
QWidget* gWheel = nullptr;

bool IsAction(QEvent::Type type)
{
    // Releases and moves pass: alone they start nothing, and a release ends a
    // drag that began before the hold.
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::Gesture:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

class Dropper : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (gDepth == 0 || !IsAction(event->type()))
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr)
            return false;
        if (event->type() == QEvent::Wheel && widget == gWheel)
            return false;
        // A message box opened by the busy work still takes its answer.
        const QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && widget->window() == modal)
            return false;
        return true;
    }
};

void EnsureDropper()
{
    static QPointer<QObject> dropper;
    if (dropper == nullptr && qApp != nullptr) {
        dropper = new Dropper(qApp);
        qApp->installEventFilter(dropper);
    }
}

} // namespace

InputHold::InputHold(QWidget* _wheel) : FPreviousWheel(gWheel)
{
    EnsureDropper();
    ++gDepth;
    if (_wheel != nullptr)
        gWheel = _wheel;
}

InputHold::~InputHold()
{
    if (gDepth == 1) {
        try {
            QCoreApplication::processEvents();
        } catch (...) {
            // Nothing may leave a destructor; the events that failed are gone.
        }
    }
    --gDepth;
    gWheel = FPreviousWheel;
}

bool InputHold::Active()
{
    return gDepth > 0;
}

} // namespace app
