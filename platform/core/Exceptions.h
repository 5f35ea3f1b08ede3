#pragma once

// Exception family of the class library and of the GIS units. Every failure in
// the project is an exception derived from core::Exception, which carries the
// user-facing message as QString.

#include <QString>
#include <exception>

namespace core {

/// Base of every exception of the project; holds the message shown to the user.
class Exception : public std::exception
{
public:
    explicit Exception(QString message);
    ~Exception() override;

    /// The message as given (or as formatted by a subclass).
    virtual QString Message() const;
    /// Replaces the message (used where a handler prefixes context).
    void SetMessage(const QString& message);
    /// UTF-8 form of Message(), kept alive by the exception object.
    const char* what() const noexcept override;

protected:
    QString FMessage;

private:
    mutable QByteArray FWhat;
};

/// Input/output failure (files, devices, streams); the message names the path.
class EInOutError : public Exception
{
public:
    explicit EInOutError(QString message, int errorCode = 0);
    /// The system's error code (errno) when known, else 0.
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

/// An index or argument outside its range; default text "Argument out of range".
class EArgumentOutOfRange : public Exception
{
public:
    EArgumentOutOfRange();
    explicit EArgumentOutOfRange(QString message);
};

/// List misuse: "Cannot read. List is nil", "Duplicates not allowed".
class EListError : public Exception
{
public:
    explicit EListError(QString message);
};

/// An argument the callee cannot take ("ArgumentInvalid").
class EArgumentException : public Exception
{
public:
    explicit EArgumentException(QString message);
};

/// An operation that the object's state does not allow.
class EInvalidOperation : public Exception
{
public:
    explicit EInvalidOperation(QString message);
};

/// A text that is not a valid number, a bad format string, a failed variant cast.
class EConvertError : public Exception
{
public:
    explicit EConvertError(QString message);
};

/// Short read or write on a stream ("Stream read error" / "Stream write error").
class EStreamError : public EInOutError
{
public:
    explicit EStreamError(QString message);
};

/// A broken precondition inside the program; raised by GIS_ASSERT in every build.
class EAssertionFailed : public Exception
{
public:
    /// Default text "Assertion failure".
    EAssertionFailed();
    explicit EAssertionFailed(QString message);
    EAssertionFailed(QString message, const char* file, int line);
    const char* File() const { return FFile; }
    int Line() const { return FLine; }

private:
    const char* FFile = "";
    int FLine = 0;
};

/// A silent abort: stops an operation without a message of its own. Handlers
/// that show messages skip it.
class EAbort : public Exception
{
public:
    EAbort();
};

/// Raises EAbort.
[[noreturn]] void Abort();

/// Raises EAssertionFailed(message) with the source location; used by the macros.
[[noreturn]] void AssertionFailed(const QString& message, const char* file, int line);

} // namespace core

/// Throws core::EAssertionFailed("Assertion failure") when cond is false, in every build.
#define GIS_ASSERT(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::core::AssertionFailed(QStringLiteral("Assertion failure"), __FILE__, __LINE__);      \
    } while (false)

/// As GIS_ASSERT with a message of its own (e.g. "_list must be assigned").
#define GIS_ASSERT_MSG(cond, msg)                                                                  \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::core::AssertionFailed((msg), __FILE__, __LINE__);                                    \
    } while (false)

/// The exception of the GIS units: a message template (usually a numbered text of
/// Messages.h), a reference text (a path, a name, a server message) and a reference
/// code. Message() is the template with the first "%s" replaced by the reference
/// text and the first "%d" by the code; a template without them is the message.
class EGIS_Exception : public core::Exception
{
public:
    EGIS_Exception(const QString& _message, const QString& _refstring, int _refcode);
    /// The unformatted template.
    QString Template() const { return FTemplate; }
    QString RefString() const { return FRefString; }
    int RefCode() const { return FRefCode; }
    QString Message() const override;

private:
    QString FTemplate;
    QString FRefString;
    int FRefCode;
};
