#pragma once

// A test fixture whose tests share one reference server, started before
// the suite's first test and stopped after its last: a start costs more than
// most tests. Tests reach it as `server`.

#include "support/ServerProcess.h"

#include <gtest/gtest.h>
#include <memory>

namespace support {

class SharedServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        EnsureCoreApplication();
        server = std::make_unique<ServerProcess>();
        server->Start();
    }
    static void TearDownTestSuite() { server.reset(); }

    static inline std::unique_ptr<ServerProcess> server;
};

} // namespace support
