#pragma once

// The inputs of one remote call, checked against the method's signature
// before any work starts: count, kinds and integer ranges.

#include "remote/ServerMethodCommand.h"

#include <QByteArray>
#include <QJsonArray>
#include <QMap>
#include <QString>

namespace server {

class MethodArgs
{
public:
    // Raises EMethodError (invalid parameters) when the inputs do not fit.
    // `attached` holds the texts carried after the JSON part, by ordinal.
    // `inlined` holds long texts of the JSON part kept out of `params` (an
    // empty string there), as UTF-8.
    MethodArgs(const remote::MethodSignature& signature, const QJsonArray& params,
               const QMap<int, QByteArray>& attached = {},
               const QMap<int, QByteArray>& inlined = {});

    QString Text(int i) const;
    // A text input as UTF-8 bytes (an attached text without conversion).
    QByteArray Utf8(int i) const;
    qint32 Int(int i) const { return static_cast<qint32>(FParams.at(i).toInteger()); }
    qint64 Int64(int i) const { return FParams.at(i).toInteger(); }
    QByteArray Bytes(int i) const;
    // Whether the input travelled after the JSON part (taking it costs nothing).
    bool IsAttached(int i) const { return FAttached.contains(i); }

private:
    [[noreturn]] void Bad(int i, const char* what) const;
    void Check(int i) const;

    const remote::MethodSignature& FSignature;
    const QJsonArray& FParams;
    const QMap<int, QByteArray>& FAttached;
    const QMap<int, QByteArray>& FInlined;
};

} // namespace server
