// fpcserver: the reference application server and photo server.
//   fpcserver [options]        serve (seeding first when --seed is given)
//   fpcserver seed [options]   seed the database and exit

#include "AppServer.h"
#include "PhotoServer.h"
#include "PrivateFiles.h"
#include "Seed.h"
#include "ServerConfig.h"
#include "ServerMethods.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalPipe[2] = {-1, -1};

// The handler only writes one byte to the socket pair. The notifier on the other end turns that
// byte into a quit of the event loop outside signal context.
void OnSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(gSignalPipe[1], &c, 1);
}

// Returns exit code 1, so callers can write return Fail(...).
int Fail(const QString& message)
{
    std::fprintf(stderr, "fpcserver: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // "seed" is recognised only as the first argument. It is removed so LoadConfig does not see
    // it.
    const bool seedOnly = !args.isEmpty() && args.first() == QLatin1String("seed");
    if (seedOnly)
        args.removeFirst();
    // A supervising parent (the test harness) hands over a pipe as standard
    // input: when the parent goes away, however it ends, the server ends too.
    const bool watchStdin = args.removeAll(QStringLiteral("--watch-stdin")) > 0;
    if (args.contains(QLatin1String("--help"))) {
        std::fputs(qPrintable(server::UsageText()), stdout);
        return 0;
    }

    try {
        const server::ServerConfig config = server::LoadConfig(args);
        // Any folder that cannot be created ends the run with exit code 1, before the database is
        // touched.
        for (const QString& dir : {config.photos, config.images, config.localPhotos})
            if (!QDir().mkpath(dir))
                return Fail(QStringLiteral("cannot create the folder %1").arg(dir));
        // A mistyped path must not become a new, empty database beside the
        // real one: only an explicit request creates the file.
        const bool mayCreate = seedOnly || !config.seed.isEmpty() || config.createDatabase;
        if (!QFileInfo::exists(config.database)) {
            if (!mayCreate)
                return Fail(QStringLiteral("the database %1 does not exist (to create a new one, "
                                           "seed it or start with --create-db)")
                                .arg(config.database));
            // Only the parent folder is made here. The file itself is created by Database::Open in
            // the seeding or --create-db branch below.
            QDir().mkpath(QFileInfo(config.database).absolutePath());
        }
        // A non-empty answer is the message naming the exposed file. Seed-only runs serve nothing,
        // so they skip the check.
        if (!seedOnly) {
            const QString exposed =
                server::PrivateFileInPhotoFolders(config, server::LogFilesOfThisProcess());
            if (!exposed.isEmpty())
                return Fail(exposed);
        }

        // Seeding runs on its own connection before the pool opens, and then prints one line of
        // counts.
        if (seedOnly || !config.seed.isEmpty()) {
            server::Database db;
            db.Open(config.database);
            const auto n = server::SeedDatabase(db, config.seed);
            std::printf(
                "fpcserver seeded users=%d projects=%d observations=%d parcels=%d photos=%d\n",
                n.users, n.projects, n.observations, n.parcels, n.photos);
            std::fflush(stdout);
            if (seedOnly)
                return 0;
        } else if (!QFileInfo::exists(config.database)) {
            server::Database db;
            db.Open(config.database); // --create-db: a new file
        }

        server::DatabasePool pool(config.database);
        pool.SetBusyTimeout(config.databaseBusyMs);
        server::TServerMethods2 methods(pool,
                                        server::ServerPaths{config.images, config.localPhotos});
        // The qint64 cast comes before the shift, so a large MiB count does not overflow int; for
        // example, 8 becomes 8388608 bytes.
        methods.SetMaxImageBytes(qint64(config.maxImageMiB) << 20);
        server::SessionStore sessions(pool);
        // Minutes to seconds, for example 30 to 1800.
        sessions.SetIdleLimit(qint64(config.sessionIdleMinutes) * 60);
        // Sessions left over from an earlier run are purged before anything is served.
        sessions.PurgeExpired();
        server::AppServer appServer(methods, sessions);
        server::AppServer::Limits limits;
        limits.maxConnections = config.maxConnections;
        limits.maxPreLoginPerAddress = config.maxPreLoginPerAddress;
        limits.loginTimeoutMs = config.loginTimeoutSeconds * 1000;
        limits.idleTimeoutMs = config.idleTimeoutSeconds * 1000;
        limits.workers = config.workers;
        appServer.SetLimits(limits);
        appServer.SetLoginDelay(std::chrono::milliseconds(config.loginDelayMs));
        server::PhotoServer photoServer(config.photos);
        server::PhotoServer::Limits photoLimits;
        photoLimits.maxConnections = config.photoMaxConnections;
        photoLimits.maxPerAddress = config.photoMaxPerAddress;
        photoLimits.timeoutMs = config.photoTimeoutSeconds * 1000;
        // KiB to bytes, for example 16 to 16384.
        photoLimits.minBytesPerSecond = qint64(config.photoMinRateKiB) * 1024;
        photoServer.SetLimits(photoLimits);
        const QHostAddress address(config.host);
        // QHostAddress does not resolve names, so a host name gives a null address and is refused.
        if (address.isNull())
            return Fail(QStringLiteral("%1 is not an IP address").arg(config.host));
        appServer.Listen(address, static_cast<quint16>(config.port));
        photoServer.Listen(address, static_cast<quint16>(config.photoPort));

        // The signal handlers are installed only when the pair was created.
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) == 0) {
            std::signal(SIGTERM, OnSignal);
            std::signal(SIGINT, OnSignal);
        }
        QSocketNotifier notifier(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        // With SIGPIPE ignored, a write to a peer that has closed fails with an error instead of
        // ending the process.
        std::signal(SIGPIPE, SIG_IGN);
        std::unique_ptr<QSocketNotifier> stdinWatch;
        if (watchStdin) {
            // Each read discards what arrives; end of file or a read error quits the server.
            stdinWatch = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
            QObject::connect(stdinWatch.get(), &QSocketNotifier::activated, &app, [&app] {
                char buf[256];
                if (::read(0, buf, sizeof buf) <= 0)
                    app.quit();
            });
        }

        // The line is flushed at once so that a parent reading standard output sees the listening
        // ports without waiting.
        std::printf("fpcserver listening app=%d photo=%d\n", appServer.Port(), photoServer.Port());
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception& e) {
        return Fail(QString::fromUtf8(e.what()));
    }
}
