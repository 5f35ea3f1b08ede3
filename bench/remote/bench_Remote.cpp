// Remote calls on loopback against the real fpcserver: a small round trip, a
// data-set list, and the upload of a 10 MB Base64 image.

#include "core/Base64.h"
#include "remote/Connection.h"
#include "remote/ServerMethodCommand.h"
#include "support/ServerProcess.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

struct Fixture
{
    support::ServerProcess server;
    remote::Connection connection;
    int user = 0;

    Fixture()
    {
        support::EnsureCoreApplication();
        server.Start();
        connection.SetHostName(server.Host());
        connection.SetPort(server.Port());
        connection.SetTimeout(120000);
        connection.Open();
        remote::ServerMethodCommand login(connection);
        login.SetText(QStringLiteral("TServerMethods2.Login"));
        login.Prepare();
        login.Parameters(0).SetWideString(server.User(0).name);
        login.Parameters(1).SetWideString(server.User(0).password);
        login.ExecuteUpdate();
        user = login.Parameters(2).GetDataSets()->Item(0).rows[0][0].toInt();
    }
};

Fixture& Shared()
{
    static Fixture f;
    return f;
}

// An image whose PNG does not compress much: random pixels.
QByteArray NoisyPng(int targetBytes)
{
    const int side = static_cast<int>(std::sqrt(targetBytes / 3.0));
    QImage image(side, side, QImage::Format_RGB32);
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = rng->generate() | 0xFF000000u;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return bytes;
}

void BM_RoundTripProjectList(benchmark::State& state)
{
    Fixture& f = Shared();
    remote::ServerMethodCommand cmd(f.connection);
    cmd.SetText(QStringLiteral("TServerMethods2.RetornarProjetos"));
    cmd.Prepare();
    for (auto _ : state) {
        cmd.ExecuteUpdate();
        benchmark::DoNotOptimize(cmd.Parameters(0).GetDataSets());
    }
}
BENCHMARK(BM_RoundTripProjectList);

void BM_RoundTripStatusChange(benchmark::State& state)
{
    Fixture& f = Shared();
    remote::ServerMethodCommand cmd(f.connection);
    cmd.SetText(QStringLiteral("TServerMethods2.AlterarStatusLote"));
    cmd.Prepare();
    cmd.Parameters(0).SetWideString(QStringLiteral("Quabeno"));
    cmd.Parameters(1).SetInt32(1);
    cmd.Parameters(2).SetInt32(101);
    cmd.Parameters(3).SetInt32(0);
    cmd.Parameters(4).SetInt32(1);
    for (auto _ : state)
        cmd.ExecuteUpdate();
}
BENCHMARK(BM_RoundTripStatusChange);

void BM_Upload10MBBase64(benchmark::State& state)
{
    Fixture& f = Shared();
    const QByteArray png = NoisyPng(7'500'000);
    const QString b64 = core::EncodeBase64(png); // about 10 MB of text
    remote::ServerMethodCommand cmd(f.connection);
    cmd.SetText(QStringLiteral("TServerMethods2.SubirImagemCortada2"));
    cmd.Prepare();
    cmd.Parameters(0).SetWideString(QStringLiteral("Quabeno"));
    cmd.Parameters(1).SetInt32(0);
    cmd.Parameters(2).SetInt32(101);
    cmd.Parameters(3).SetInt32(f.user);
    cmd.Parameters(4).SetInt32(1);
    cmd.Parameters(5).SetInt64(b64.size());
    cmd.Parameters(6).SetWideString(b64);
    for (auto _ : state)
        cmd.ExecuteUpdate();
    state.SetBytesProcessed(state.iterations() * b64.size());
    state.counters["base64_bytes"] = static_cast<double>(b64.size());
}
BENCHMARK(BM_Upload10MBBase64)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
