#pragma once

// A running reference server with this folder's seed, and the client's
// settings pointed at it.

#include "ClientModuleUnit1.h"
#include "core/Settings.h"
#include "support/Images.h"
#include "support/ServerProcess.h"
#include "support/TestApplication.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace itest {

inline void EnsureApplication()
{
    support::TestApplication();
}

inline QString SeedFile()
{
    return QStringLiteral(FPC_TEST_DATA_DIR "/seed.json");
}

/// Points the client's settings at a port and puts the old ones back.
class SettingsScope
{
public:
    explicit SettingsScope(int port) : FOld(core::CurrentSettings())
    {
        core::Settings s = FOld;
        s.SetAppServerHost(QStringLiteral("127.0.0.1"));
        s.SetAppServerPort(port);
        core::SetCurrentSettings(s);
    }
    ~SettingsScope() { core::SetCurrentSettings(FOld); }

private:
    core::Settings FOld;
};

class ServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override
    {
        server.Start(SeedFile());
        settings = std::make_unique<SettingsScope>(server.Port());
    }
    void TearDown() override { settings.reset(); }

    support::ServerProcess server;
    std::unique_ptr<SettingsScope> settings;
};

} // namespace itest
