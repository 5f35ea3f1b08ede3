/*
 * Calls one server method by name with typed, positional parameters and converts its result.
 * Prepare asks the connection for the method's signature and builds one Parameter per input, in
 * order, plus a last output parameter named ReturnValue when the signature has a result. The
 * caller fills the inputs through setters that refuse the wrong type, and ExecuteUpdate then sends
 * them and stores the answer in that output parameter. Changing the command text drops the
 * parameters, and ExecuteUpdate prepares by itself when nothing is prepared.
 */
#include "remote/ServerMethodCommand.h"

#include "core/Base64.h"
#include "core/Exceptions.h"
#include "core/Messages.h"
#include "remote/Connection.h"
#include "remote/RemoteError.h"
#include "remote/Wire.h"

#include <QJsonArray>
#include <limits>

namespace remote {

namespace {

struct TypeName
{
    ParamType type;
    const char* name;
};

constexpr TypeName kParamTypes[] = {
    {ParamType::Text, "text"},     {ParamType::Int32, "int32"}, {ParamType::Int64, "int64"},
    {ParamType::Stream, "stream"}, {ParamType::Json, "json"},   {ParamType::DataSets, "datasets"},
};

} // namespace

QString ParamTypeName(ParamType type)
{
    for (const auto& t : kParamTypes)
        if (t.type == type)
            return QString::fromLatin1(t.name);
    return QString();
}

ParamType ParamTypeFromName(const QString& name)
{
    for (const auto& t : kParamTypes)
        if (name == QLatin1String(t.name))
            return t.type;
    throw EProtocolError(QStringLiteral("Unknown parameter type \"%1\"").arg(name));
}

Parameter::Parameter(ParamInfo info, bool output, QString owner, int ordinal)
    : FInfo(std::move(info)), FOutput(output), FOwner(std::move(owner)), FOrdinal(ordinal)
{
}

// Every typed accessor checks the type first. Reading an int32 parameter as text raises
// ERemoteError with InvalidParams, e.g. "Parameter 0 (Code) of GetItem is int32, not text", and
// the ordinal counts from 0.
void Parameter::Expect(ParamType type) const
{
    if (FInfo.type != type)
        throw ERemoteError(
            QStringLiteral("Parameter %1 (%2) of %3 is %4, not %5")
                .arg(FOrdinal)
                .arg(FInfo.name, FOwner, ParamTypeName(FInfo.type), ParamTypeName(type)),
            ErrorCode::InvalidParams);
}

// The setters clear the null flag, and SetNull is the only way to set it again.
void Parameter::SetWideString(const QString& value)
{
    Expect(ParamType::Text);
    FText = value;
    FNull = false;
}

QString Parameter::GetWideString() const
{
    Expect(ParamType::Text);
    return FText;
}

void Parameter::SetInt32(qint32 value)
{
    Expect(ParamType::Int32);
    FInteger = value;
    FNull = false;
}

qint32 Parameter::GetInt32() const
{
    Expect(ParamType::Int32);
    // The type check means FInteger was stored through SetInt32, so the narrowing cast keeps the
    // value exact.
    return static_cast<qint32>(FInteger);
}

void Parameter::SetInt64(qint64 value)
{
    Expect(ParamType::Int64);
    FInteger = value;
    FNull = false;
}

qint64 Parameter::GetInt64() const
{
    Expect(ParamType::Int64);
    return FInteger;
}

void Parameter::SetStream(const QByteArray& bytes)
{
    Expect(ParamType::Stream);
    FBytes = bytes;
    FNull = false;
}

QByteArray Parameter::GetStream() const
{
    Expect(ParamType::Stream);
    return FBytes;
}

void Parameter::SetJSONValue(const QJsonObject& value)
{
    Expect(ParamType::Json);
    FJson = value;
    FNull = false;
}

QJsonObject Parameter::GetJSONValue() const
{
    Expect(ParamType::Json);
    return FJson;
}

// Clears every kind of storage, including an owned data-set list. It checks no type, so it works
// on any parameter.
void Parameter::SetNull()
{
    FNull = true;
    FText.clear();
    FInteger = 0;
    FBytes.clear();
    FJson = QJsonObject();
    FDataSets.reset();
}

// The parameter keeps ownership of the list. The pointer is null while no list is held and dangles
// after SetNull or the next ExecuteUpdate.
const TFDJSONDataSets* Parameter::GetDataSets() const
{
    Expect(ParamType::DataSets);
    return FDataSets.get();
}

ServerMethodCommand::ServerMethodCommand(Connection& connection) : FConnection(connection) {}

ServerMethodCommand::~ServerMethodCommand() = default;

// Setting the same text keeps the preparation and any values already set. Any other text destroys
// every Parameter, so references taken from Parameters() must not be used afterwards.
void ServerMethodCommand::SetText(const QString& text)
{
    if (text == FText)
        return;
    FText = text;
    FPrepared = false;
    FParameters.clear();
}

void ServerMethodCommand::Prepare()
{
    MethodSignature sig;
    try {
        sig = FConnection.Describe(FText);
    } catch (const EConnectionError& e) {
        // Only the description was asked for: the method itself never left.
        throw e.BeforeSending();
    }
    // The parameters are built in a local list and moved in at the end, so a failing Describe
    // leaves the previous parameters and preparation unchanged. Preparing again replaces all
    // parameters and loses the values already set.
    std::vector<std::unique_ptr<Parameter>> params;
    int ordinal = 0;
    for (const ParamInfo& info : sig.inputs) {
        params.push_back(std::unique_ptr<Parameter>(new Parameter(info, false, FText, ordinal)));
        ++ordinal;
    }
    // The result always comes last, at the ordinal after the inputs: a method with two inputs
    // gives ReturnValue ordinal 2.
    if (sig.result)
        params.push_back(std::unique_ptr<Parameter>(new Parameter(
            ParamInfo{QStringLiteral("ReturnValue"), *sig.result}, true, FText, ordinal)));
    FParameters = std::move(params);
    FPrepared = true;
}

// Valid ordinals run from 0 to ParameterCount() - 1, the result included.
Parameter& ServerMethodCommand::Parameters(int ordinal)
{
    if (ordinal < 0 || ordinal >= ParameterCount())
        throw core::EArgumentOutOfRange(core::MsgArgumentOutOfRange);
    return *FParameters[static_cast<size_t>(ordinal)];
}

namespace {

QJsonValue InputToJson(const Parameter& p)
{
    if (p.IsNull())
        return QJsonValue(QJsonValue::Null);
    switch (p.DataType()) {
    case ParamType::Text:
        return p.GetWideString();
    case ParamType::Int32:
        return p.GetInt32();
    case ParamType::Int64:
        return QJsonValue(p.GetInt64());
    case ParamType::Stream:
        return core::EncodeBase64SingleLine(p.GetStream());
    case ParamType::Json:
        return p.GetJSONValue();
    case ParamType::DataSets:
        // A data-set parameter that holds no list is sent as JSON null, the same as a null
        // parameter.
        return p.GetDataSets() ? QJsonValue(p.GetDataSets()->ToJson())
                               : QJsonValue(QJsonValue::Null);
    }
    return QJsonValue(QJsonValue::Null);
}

} // namespace

void ServerMethodCommand::ExecuteUpdate()
{
    if (!FPrepared)
        Prepare();
    Parameter* result = nullptr;
    QJsonArray inputs;
    QMap<int, QString> texts; // long texts, kept out of the JSON values
    for (auto& p : FParameters) {
        if (p->IsOutput()) {
            result = p.get();
        } else if (p->DataType() == ParamType::Text && !p->IsNull() &&
                   p->GetWideString().size() >= wire::MinAttachedText) {
            texts.insert(int(inputs.size()), p->GetWideString());
            inputs.append(QJsonValue(QJsonValue::Null));
        } else {
            inputs.append(InputToJson(*p));
        }
    }
    // The previous list dies before the call, whether or not the call succeeds.
    if (result)
        result->SetNull();

    const QJsonValue answer = FConnection.Call(FText, inputs, texts);
    // A null answer leaves the result null, whatever its declared type.
    if (!result || answer.isNull())
        return;

    const auto bad = [&]() {
        return EProtocolError(QStringLiteral("The result of %1 is not %2")
                                  .arg(FText, ParamTypeName(result->DataType())));
    };
    switch (result->DataType()) {
    case ParamType::Text:
        if (!answer.isString())
            throw bad();
        result->SetWideString(answer.toString());
        break;
    case ParamType::Int32: {
        // toInteger returns the qint64 minimum for a fraction or for a number beyond qint64, and
        // that value lies below the qint32 range, so it is refused. For example, 7 is kept, while
        // 2.5 and 3e9 raise the error.
        const qint64 v = answer.toInteger(std::numeric_limits<qint64>::min());
        if (!answer.isDouble() || v < std::numeric_limits<qint32>::min() ||
            v > std::numeric_limits<qint32>::max())
            throw bad();
        result->SetInt32(static_cast<qint32>(v));
        break;
    }
    case ParamType::Int64: {
        const qint64 v = answer.toInteger(std::numeric_limits<qint64>::min());
        // The sentinel is refused here outright, so the qint64 minimum itself can never be
        // returned as a result.
        if (!answer.isDouble() || v == std::numeric_limits<qint64>::min())
            throw bad();
        result->SetInt64(v);
        break;
    }
    case ParamType::Stream: {
        const auto bytes =
            answer.isString() ? core::TryDecodeBase64(answer.toString(), core::Base64Blanks::Refuse)
                              : std::nullopt;
        if (!bytes)
            throw bad();
        result->SetStream(*bytes);
        break;
    }
    case ParamType::Json:
        if (!answer.isObject())
            throw bad();
        result->SetJSONValue(answer.toObject());
        break;
    case ParamType::DataSets:
        if (!answer.isObject())
            throw bad();
        // FromJson raises its own EProtocolError on a malformed list, and the result then stays
        // null. There is no setter for the list, so its storage and the null flag are set here
        // directly.
        result->FDataSets =
            std::make_unique<TFDJSONDataSets>(TFDJSONDataSets::FromJson(answer.toObject()));
        result->FNull = false;
        break;
    }
}

} // namespace remote
