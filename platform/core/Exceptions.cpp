/*
 * Implements the exception family, the throwing helpers and the message formatting of
 * EGIS_Exception. Each subclass constructor passes its text, or a default from Messages.h, down to
 * core::Exception, which stores it in FMessage. Abort and AssertionFailed only throw, so the
 * GIS_ASSERT macros need no throw expression of their own. EGIS_Exception formats its template
 * once, while it is being constructed, and also keeps the template, the reference text and the
 * code as given.
 */
#include "core/Exceptions.h"

#include "core/Messages.h"

namespace core {

Exception::Exception(QString message) : FMessage(std::move(message)) {}

Exception::~Exception() = default;

QString Exception::Message() const
{
    return FMessage;
}

void Exception::SetMessage(const QString& message)
{
    FMessage = message;
}

const char* Exception::what() const noexcept
{
    try {
        // Message() is virtual, so a subclass's text is what gets converted. The bytes live in
        // FWhat, so the pointer stays valid until the next what() call or the exception's
        // destruction. Any exception from the conversion is caught, because what() is noexcept,
        // and a fixed literal is returned instead.
        FWhat = Message().toUtf8();
        return FWhat.constData();
    } catch (...) {
        return "core::Exception";
    }
}

EInOutError::EInOutError(QString message, int errorCode)
    : Exception(std::move(message)), FErrorCode(errorCode)
{
}

EArgumentOutOfRange::EArgumentOutOfRange() : Exception(MsgArgumentOutOfRange) {}

EArgumentOutOfRange::EArgumentOutOfRange(QString message) : Exception(std::move(message)) {}

EListError::EListError(QString message) : Exception(std::move(message)) {}

EConvertError::EConvertError(QString message) : Exception(std::move(message)) {}

EArgumentException::EArgumentException(QString message) : Exception(std::move(message)) {}

EInvalidOperation::EInvalidOperation(QString message) : Exception(std::move(message)) {}

EStreamError::EStreamError(QString message) : EInOutError(std::move(message)) {}

EAssertionFailed::EAssertionFailed() : Exception(MsgAssertionFailure) {}

EAssertionFailed::EAssertionFailed(QString message) : Exception(std::move(message)) {}

EAssertionFailed::EAssertionFailed(QString message, const char* file, int line)
    : Exception(std::move(message)), FFile(file), FLine(line)
{
}

EAbort::EAbort() : Exception(MsgOperationAborted) {}

void Abort()
{
    throw EAbort();
}

void AssertionFailed(const QString& message, const char* file, int line)
{
    throw EAssertionFailed(message, file, line);
}

} // namespace core

namespace {

// Only the first "%s" and the first "%d" are filled; inserted text is not rescanned,
// so a reference text holding "%d" stays as it is.
QString FormatGisTemplate(const QString& tmpl, const QString& ref, int code)
{
    QString out;
    // The extra 12 is room for the decimal code; an int needs at most 11 characters with its sign.
    // This is only a capacity hint, so a longer result still grows.
    out.reserve(tmpl.size() + ref.size() + 12);
    bool textDone = false;
    bool codeDone = false;
    for (qsizetype i = 0; i < tmpl.size(); ++i) {
        const QChar c = tmpl.at(i);
        // A trailing '%', a '%' before any other character, or a second "%s" or "%d" after the
        // first was filled is copied as is. "%%" always becomes a single '%'. For example, "Parse
        // error %s at %d" with reference "near %d" and code 12 gives "Parse error near %d at 12",
        // because inserted text is not scanned again.
        if (c == QLatin1Char('%') && i + 1 < tmpl.size()) {
            const QChar n = tmpl.at(i + 1);
            if (n == QLatin1Char('s') && !textDone) {
                out += ref;
                textDone = true;
                ++i;
                continue;
            }
            if (n == QLatin1Char('d') && !codeDone) {
                out += QString::number(code);
                codeDone = true;
                ++i;
                continue;
            }
            if (n == QLatin1Char('%')) {
                out += QLatin1Char('%');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

// The base is built before any member, so the message is formatted from the parameters rather than
// from FTemplate and the others.
EGIS_Exception::EGIS_Exception(const QString& _message, const QString& _refstring, int _refcode)
    : core::Exception(FormatGisTemplate(_message, _refstring, _refcode)), FTemplate(_message),
      FRefString(_refstring), FRefCode(_refcode)
{
}

// This is the text formatted at construction, or what SetMessage put there later; Template() still
// returns the unformatted text.
QString EGIS_Exception::Message() const
{
    return FMessage;
}
