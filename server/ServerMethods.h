#pragma once

// The application server's remote class: the methods the client calls by
// name, their parameter signatures, and their work on the database, the image
// folder and the local photo folder.

#include "Database.h"
#include "DatabasePool.h"
#include "ImageStore.h"
#include "core/Exceptions.h"
#include "remote/ServerMethodCommand.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace server {

// Who is calling: the user the connection's session belongs to, if any.
struct CallContext
{
    std::optional<int> userId;
    // Set by Login: the user who logged in, or nullopt after a refused login.
    std::optional<std::optional<int>> loggedIn;
    // Set by a method whose result is too large for a JSON value: the
    // result's JSON text (see ResultFrame.h), the method returning null.
    std::optional<QByteArray> resultJson;
    // The size of the request: no inline text of it is larger.
    qint64 requestBytes = 0;
};

// A refusal with a JSON-RPC error code and a message for the user.
class EMethodError : public core::Exception
{
public:
    EMethodError(int code, QString message) : core::Exception(std::move(message)), FCode(code) {}
    int Code() const { return FCode; }

private:
    int FCode;
};

struct ServerPaths
{
    QString images;      // uploaded cut images
    QString localPhotos; // 360-degree photos named by path (projects 3 and above)
};

class TServerMethods2
{
public:
    // The database must be open; the schema is created when missing and what
    // interrupted uploads and removals left in the image folder is finished.
    TServerMethods2(DatabasePool& pool, ServerPaths paths);

    // Largest PNG an upload may store (so that every image can be read back
    // within the frame limit).
    void SetMaxImageBytes(qint64 bytes) { FMaxImageBytes = bytes; }
    static constexpr qint64 DefaultMaxImageBytes = 32ll << 20;
    // The largest PNG whose answer (Base64 in lines of 76 characters and CR LF,
    // in a JSON frame) still fits the frame limit.
    static qint64 LargestReadableImage();

    // The signature of a full method name ("TServerMethods2.Login"), or nullptr.
    static const remote::MethodSignature* Signature(const QString& method);
    static QStringList MethodNames();

    // Runs a method: checks login, parameter count and kinds and the caller's
    // UserID, then does the work. Raises EMethodError.
    // `attached` and `inlined` hold long texts kept out of `params` (see MethodArgs).
    QJsonValue Invoke(const QString& method, const QJsonArray& params, CallContext& context,
                      const QMap<int, QByteArray>& attached = {},
                      const QMap<int, QByteArray>& inlined = {});

    DatabasePool& Pool() const { return FPool; }

    // Creates the schema (idempotent).
    static void CreateSchema(Database& db);

private:
    void RecoverImages(Database& db);

    DatabasePool& FPool;
    ServerPaths FPaths;
    ImageStore FImages;
    qint64 FMaxImageBytes = DefaultMaxImageBytes;
};

} // namespace server
