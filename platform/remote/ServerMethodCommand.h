#pragma once

// A server-method command: made for one method name, prepared once (the
// server describes the method's parameters) and executed as often as needed.
// Inputs are set by ordinal 0..n-1; the result is the parameter at ordinal n.

#include "remote/DataSets.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVector>
#include <memory>
#include <optional>

namespace remote {

class Connection;

// Kinds of parameter a remote method takes or returns.
enum class ParamType
{
    Text,     // wide string
    Int32,    // 32-bit integer
    Int64,    // 64-bit integer
    Stream,   // bytes
    Json,     // JSON object (or null)
    DataSets, // data-set list (or null)
};

// Wire name of a parameter kind ("text", "int32", "int64", "stream", "json", "datasets").
QString ParamTypeName(ParamType type);
// Raises EProtocolError for an unknown name.
ParamType ParamTypeFromName(const QString& name);

struct ParamInfo
{
    QString name;
    ParamType type = ParamType::Text;
};

// Inputs in ordinal order and, when the method has one, the result's kind.
struct MethodSignature
{
    QString method;
    QVector<ParamInfo> inputs;
    std::optional<ParamType> result;
};

// One parameter of a prepared command. Setters raise ERemoteError when the
// value's kind is not the parameter's; getters raise it likewise and read the
// value the last execution left (inputs keep what was set).
class Parameter
{
public:
    QString Name() const { return FInfo.name; }
    ParamType DataType() const { return FInfo.type; }
    bool IsOutput() const { return FOutput; }

    void SetWideString(const QString& value);
    QString GetWideString() const;
    void SetInt32(qint32 value);
    qint32 GetInt32() const;
    void SetInt64(qint64 value);
    qint64 GetInt64() const;
    void SetStream(const QByteArray& bytes);
    QByteArray GetStream() const;
    void SetJSONValue(const QJsonObject& value);
    QJsonObject GetJSONValue() const;
    void SetNull();
    bool IsNull() const { return FNull; }
    // The data-set list a data-set result holds, or nullptr when the server
    // answered null. The list belongs to the command: it is freed when the
    // command executes again or is destroyed.
    const TFDJSONDataSets* GetDataSets() const;

private:
    friend class ServerMethodCommand;
    Parameter(ParamInfo info, bool output, QString owner, int ordinal);
    void Expect(ParamType type) const;

    ParamInfo FInfo;
    bool FOutput;
    QString FOwner;
    int FOrdinal;
    bool FNull = true;
    QString FText;
    qint64 FInteger = 0;
    QByteArray FBytes;
    QJsonObject FJson;
    std::unique_ptr<TFDJSONDataSets> FDataSets;
};

class ServerMethodCommand
{
public:
    // The command does not own the connection, which must outlive it.
    explicit ServerMethodCommand(Connection& connection);
    ~ServerMethodCommand();
    ServerMethodCommand(const ServerMethodCommand&) = delete;
    ServerMethodCommand& operator=(const ServerMethodCommand&) = delete;

    // Kept for the caller ("ServerMethod" by default); it changes nothing.
    QString CommandType() const { return FCommandType; }
    void SetCommandType(const QString& type) { FCommandType = type; }
    // The method's full name, e.g. "TServerMethods2.Login". Changing it unprepares.
    QString Text() const { return FText; }
    void SetText(const QString& text);

    // Asks the server for the method's parameters; an unknown method raises
    // ERemoteError and leaves the command unprepared (a later Prepare retries).
    void Prepare();
    bool Prepared() const { return FPrepared; }

    // Number of parameters: inputs plus the result.
    int ParameterCount() const { return static_cast<int>(FParameters.size()); }
    // Raises core::EArgumentOutOfRange for an ordinal outside the method's parameters.
    Parameter& Parameters(int ordinal);

    // Runs the method with the inputs set so far (inputs never set are sent as
    // null) and stores the result in the output parameter. Prepares first when
    // needed. Frees the data-set list of the previous execution before it runs.
    void ExecuteUpdate();

private:
    Connection& FConnection;
    QString FCommandType = QStringLiteral("ServerMethod");
    QString FText;
    bool FPrepared = false;
    std::vector<std::unique_ptr<Parameter>> FParameters;
};

} // namespace remote
