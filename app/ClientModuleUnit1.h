#pragma once

// The client module: holds the connection to the application server and
// makes the proxy of its remote methods on first use.

#include "ClientClassesUnit1.h"
#include "remote/Connection.h"

#include <QObject>
#include <memory>

class TClientModule1 : public QObject
{
    Q_OBJECT

public:
    /// Configures the connection from the installation's settings (host,
    /// port); it stays closed until the first remote call.
    explicit TClientModule1(QObject* AOwner = nullptr);
    ~TClientModule1() override;

    /// The connection to the application server ("DataSnap" over tcp/ip).
    remote::Connection& SQLConnection1() { return *FSQLConnection1; }
    QString DriverName() const { return QStringLiteral("DataSnap"); }
    bool LoginPrompt() const { return false; }

    bool InstanceOwner() const { return FInstanceOwner; }
    void SetInstanceOwner(bool value) { FInstanceOwner = value; }

    /// The proxy, made on first read: opens the connection, then makes it. When
    /// the connection cannot be opened the error (an app::ERemoteCallFailed
    /// saying that nothing was sent) goes to the caller and the proxy stays
    /// nil, so the next read tries again.
    TServerMethods2Client* ServerMethods2Client();
    void SetServerMethods2Client(std::unique_ptr<TServerMethods2Client> value);
    /// The proxy if made, without making it.
    TServerMethods2Client* ServerMethods2ClientIfMade() const
    {
        return FServerMethods2Client.get();
    }

signals:
    /// A call that changes data timed out after its request left, and the
    /// server has answered it now: what it stored can be read again.
    void LateChangeAnswered();

private:
    // Declared first so that it is destroyed last, after the proxy.
    std::unique_ptr<remote::Connection> FSQLConnection1;
    bool FInstanceOwner = false;
    std::unique_ptr<TServerMethods2Client> FServerMethods2Client;
};

/// The application's client module (made by the start-up; not owned here).
extern TClientModule1* ClientModule1;
