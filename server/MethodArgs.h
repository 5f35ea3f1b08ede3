#pragma once

// The inputs of one remote call, checked against the method's signature
// before any work starts: count, kinds and integer ranges.

#include "remote/ServerMethodCommand.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>

namespace server {

class MethodArgs
{
public:
    // Raises EMethodError (invalid parameters) when the inputs do not fit.
    MethodArgs(const remote::MethodSignature& signature, const QJsonArray& params);

    QString Text(int i) const { return FParams.at(i).toString(); }
    qint32 Int(int i) const { return static_cast<qint32>(FParams.at(i).toInteger()); }
    qint64 Int64(int i) const { return FParams.at(i).toInteger(); }
    QByteArray Bytes(int i) const;

private:
    [[noreturn]] void Bad(int i, const char* what) const;
    void Check(int i) const;

    const remote::MethodSignature& FSignature;
    const QJsonArray& FParams;
};

} // namespace server
