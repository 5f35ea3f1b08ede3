#pragma once

// The application-wide services of the client: the one message box, the one
// handler of exceptions that leave an event handler, the application's
// terminate flag and the busy cursor. Tests replace the message box and the
// exception handler so that nothing blocks on a modal box.

#include <QApplication>
#include <QString>
#include <exception>
#include <functional>
#include <utility>

/// Shows a text in a synchronous message box (or what a test put in its place).
void ShowMessage(const QString& text);

namespace app {

using MessageHandler = std::function<void(const QString& text)>;
using ExceptionHandler = std::function<void(std::exception_ptr error)>;

/// Replaces the message box; returns the one before. An empty handler restores the box.
MessageHandler SetMessageHandler(MessageHandler handler);
/// Replaces the handler of exceptions that leave event handlers; returns the
/// one before. An empty handler restores the default, which shows the
/// exception's message with ShowMessage (a silent abort shows nothing).
ExceptionHandler SetExceptionHandler(ExceptionHandler handler);

/// The message of an exception as the user should see it.
QString ExceptionMessage(std::exception_ptr error);
/// Hands the exception being handled to the exception handler.
void HandleCurrentException();

/// Runs an event handler; an exception that leaves it goes to the exception handler.
template <class F>
void Guarded(F&& handler)
{
    try {
        handler();
    } catch (...) {
        HandleCurrentException();
    }
}

/// The application object's own state beside Qt's.
class TApplication
{
public:
    /// Reads the installation's settings.
    void Initialize();
    /// Ends the application: the message loop stops, or does not start.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    /// Starts a new run (tests run several start-ups in one process).
    void Reset() { FTerminated = false; }

private:
    bool FTerminated = false;
};

TApplication& Application();

/// A QApplication that hands exceptions escaping any event to the exception handler.
class TClientApplication : public QApplication
{
public:
    TClientApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

/// Shows the hourglass cursor for its life.
class BusyCursor
{
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

} // namespace app
