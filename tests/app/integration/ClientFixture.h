#pragma once

// A running reference server with this folder's seed, and the client's
// settings pointed at it.
//
// The seed gives every kind of id its own range, so that a call that swaps
// two of its arguments fails: projects 1 to 3 (the client picks its photo
// source by them), observations 1 to 7 (1 to 4 of Tessolin, then Quabeno's
// 5 and 6, Marvelo's 7), users 41 and 57, parcels 101 to 103, 201 and 301.
// The server numbers images itself from 1: SeedImages stores kSeedImages
// images of Tessolin's parcel 201 first, so the images a test stores get ids
// from kFirstImageId on, which no other id has.

#include "ClientClassesUnit1.h"
#include "ClientModuleUnit1.h"
#include "core/Base64.h"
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

constexpr int kSeedImages = 9;
constexpr int kFirstImageId = kSeedImages + 1;
constexpr int kTessolinId = 2;
constexpr int kTessolinParcel = 201;

/// Stores the seed's images (see above) as the logged-in user userId.
inline void SeedImages(TServerMethods2Client& proxy, int userId)
{
    const QString b64 = core::EncodeBase64(support::Png(1, 1, 0xFF808080));
    for (int i = 0; i < kSeedImages; ++i)
        proxy.SubirImagemCortada3(QStringLiteral("Tessolin"), 0, kTessolinParcel, userId,
                                  kTessolinId, b64.toUtf8().size(), b64);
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
