/*
 * Keeps two process-wide handlers that callers can replace: one for messages and one for
 * exceptions that escape event handlers. Each lives in a function-local static and is created on
 * first use. ShowMessage and HandleCurrentException call the installed handler when one is set,
 * and otherwise fall back to a modal box. TClientApplication::notify sends every exception that
 * escapes an event into HandleCurrentException. TApplication holds a terminate flag.
 */
#include "Application.h"

#include "core/Exceptions.h"
#include "core/Settings.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace {

app::MessageHandler& CurrentMessageHandler()
{
    // Built on first call, so every setter and reader shares this one object.
    static app::MessageHandler handler;
    return handler;
}

app::ExceptionHandler& CurrentExceptionHandler()
{
    static app::ExceptionHandler handler;
    return handler;
}

} // namespace

void ShowMessage(const QString& text)
{
    if (CurrentMessageHandler()) {
        CurrentMessageHandler()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

namespace app {

MessageHandler SetMessageHandler(MessageHandler handler)
{
    // std::exchange hands back the previous handler, so a test can put it back afterwards.
    return std::exchange(CurrentMessageHandler(), std::move(handler));
}

ExceptionHandler SetExceptionHandler(ExceptionHandler handler)
{
    return std::exchange(CurrentExceptionHandler(), std::move(handler));
}

QString ExceptionMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const core::Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void HandleCurrentException()
{
    // Must run inside a catch handler; outside one, current_exception yields a null pointer, which
    // is then rethrown.
    const std::exception_ptr error = std::current_exception();
    if (CurrentExceptionHandler()) {
        CurrentExceptionHandler()(error);
        return;
    }
    // The rethrow only tests the type: EAbort ends silently, and every other type falls through to
    // the message.
    try {
        std::rethrow_exception(error);
    } catch (const core::EAbort&) {
        return;
    } catch (...) {
    }
    ShowMessage(ExceptionMessage(error));
}

void TApplication::Initialize()
{
    // Cleared so that a run starting after an earlier Terminate can enter its loop.
    FTerminated = false;
    core::SetCurrentSettings(core::Settings::Load());
}

void TApplication::Terminate()
{
    FTerminated = true;
    QCoreApplication::quit();
}

TApplication& Application()
{
    static TApplication application;
    return application;
}

TClientApplication::TClientApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TClientApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleCurrentException();
        // True reports the event as handled once the exception has been reported, so Qt's loop
        // carries on.
        return true;
    }
}

BusyCursor::BusyCursor()
{
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor()
{
    QGuiApplication::restoreOverrideCursor();
}

} // namespace app
