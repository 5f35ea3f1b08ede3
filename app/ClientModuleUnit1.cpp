/*
 * Builds the connection from the current settings when the module is made, and makes the proxy
 * lazily. The first read of ServerMethods2Client opens the connection and only then makes the
 * proxy, handing it the InstanceOwner value current at that moment, so SetInstanceOwner only
 * affects a proxy made later. The late-answer hook emits LateChangeAnswered only for answered
 * methods that app::ChangesData accepts.
 */
#include "ClientModuleUnit1.h"

#include "RemoteCallFailure.h"
#include "core/Settings.h"

TClientModule1* ClientModule1 = nullptr;

TClientModule1::TClientModule1(QObject* AOwner)
    : QObject(AOwner), FSQLConnection1(std::make_unique<remote::Connection>())
{
    setObjectName(QStringLiteral("ClientModule1"));
    const core::Settings& settings = core::CurrentSettings();
    FSQLConnection1->SetCommunicationProtocol(QStringLiteral("tcp/ip"));
    FSQLConnection1->SetHostName(settings.AppServerHost());
    FSQLConnection1->SetPort(settings.AppServerPort());
    // Kept as the installation's settings; the transport has no use for them.
    FSQLConnection1->SetDatasnapContext(QStringLiteral("datasnap/"));
    FSQLConnection1->SetFilters(QStringLiteral("{}"));
    // Only read when the proxy is made, so a later change does not reach a proxy that already
    // exists.
    FInstanceOwner = true;
    FSQLConnection1->OnLateAnswer = [this](const QString& method, bool answered) {
        if (answered && app::ChangesData(method))
            emit LateChangeAnswered();
    };
}

TClientModule1::~TClientModule1()
{
    // The proxy goes first because it holds a raw pointer to the connection.
    FServerMethods2Client.reset();
}

TServerMethods2Client* TClientModule1::ServerMethods2Client()
{
    if (!FServerMethods2Client) {
        try {
            FSQLConnection1->Open();
        } catch (const remote::EConnectionError& e) {
            // Only a connection error is translated; the proxy is not made, so it stays null.
            throw app::ERemoteCallFailed(e.BeforeSending(), QString());
        }
        FServerMethods2Client =
            std::make_unique<TServerMethods2Client>(FSQLConnection1.get(), FInstanceOwner);
    }
    return FServerMethods2Client.get();
}

void TClientModule1::SetServerMethods2Client(std::unique_ptr<TServerMethods2Client> value)
{
    FServerMethods2Client = std::move(value);
}
