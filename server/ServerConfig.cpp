/*
 * Resolves the server's settings from four sources: the command line, the environment, an INI
 * settings file and the built-in defaults of ServerConfig. Each Option ties one setting to its
 * flag, its environment variable and its file key. LoadConfig first walks the arguments,
 * collecting flag values and the config file path. It then opens that file and resolves each
 * setting through one lookup lambda, in that order of precedence. Numeric settings are parsed and
 * range-checked by ToInt, and any bad input throws std::invalid_argument with a readable message.
 */
#include "ServerConfig.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <stdexcept>

namespace server {

namespace {

// The three names one setting is known by.
struct Option
{
    const char* flag; // command-line option
    const char* env;  // environment variable
    const char* key;  // key in the settings file
};

constexpr Option kHost{"--host", "FPC_SERVER_HOST", "Server/Host"};
constexpr Option kPort{"--port", "FPC_SERVER_PORT", "Server/Port"};
constexpr Option kPhotoPort{"--photo-port", "FPC_SERVER_PHOTO_PORT", "Server/PhotoPort"};
constexpr Option kDb{"--db", "FPC_SERVER_DB", "Server/Database"};
constexpr Option kPhotos{"--photos", "FPC_SERVER_PHOTOS", "Server/Photos"};
constexpr Option kImages{"--images", "FPC_SERVER_IMAGES", "Server/Images"};
constexpr Option kLocal{"--local-photos", "FPC_SERVER_LOCAL_PHOTOS", "Server/LocalPhotos"};
constexpr Option kMaxConn{"--max-connections", "FPC_SERVER_MAX_CONNECTIONS",
                          "Server/MaxConnections"};
constexpr Option kIdle{"--session-idle-minutes", "FPC_SERVER_SESSION_IDLE_MINUTES",
                       "Server/SessionIdleMinutes"};
constexpr Option kSeed{"--seed", "FPC_SERVER_SEED", "Server/Seed"};
constexpr Option kLoginTimeout{"--login-timeout-seconds", "FPC_SERVER_LOGIN_TIMEOUT_SECONDS",
                               "Server/LoginTimeoutSeconds"};
constexpr Option kIdleTimeout{"--idle-timeout-seconds", "FPC_SERVER_IDLE_TIMEOUT_SECONDS",
                              "Server/IdleTimeoutSeconds"};
constexpr Option kLoginDelay{"--login-delay-ms", "FPC_SERVER_LOGIN_DELAY_MS",
                             "Server/LoginDelayMs"};
constexpr Option kMaxImage{"--max-image-mib", "FPC_SERVER_MAX_IMAGE_MIB", "Server/MaxImageMiB"};
constexpr Option kPhotoMaxConn{"--photo-max-connections", "FPC_SERVER_PHOTO_MAX_CONNECTIONS",
                               "Server/PhotoMaxConnections"};
constexpr Option kPhotoPerAddress{"--photo-max-per-address", "FPC_SERVER_PHOTO_MAX_PER_ADDRESS",
                                  "Server/PhotoMaxPerAddress"};
constexpr Option kPhotoMinRate{"--photo-min-rate-kib", "FPC_SERVER_PHOTO_MIN_RATE_KIB",
                               "Server/PhotoMinRateKiB"};
constexpr Option kPhotoTimeout{"--photo-timeout-seconds", "FPC_SERVER_PHOTO_TIMEOUT_SECONDS",
                               "Server/PhotoTimeoutSeconds"};
constexpr Option kWorkers{"--workers", "FPC_SERVER_WORKERS", "Server/Workers"};
constexpr Option kCreateDb{"--create-db", "FPC_SERVER_CREATE_DB", "Server/CreateDatabase"};
// These are the flags that take a value. kCreateDb is left out because it is a bare switch,
// matched separately in LoadConfig and resolved on its own at the end.
constexpr Option kAll[] = {
    kHost,       kPort,     kPhotoPort,    kDb,           kPhotos,          kImages,
    kLocal,      kMaxConn,  kIdle,         kSeed,         kLoginTimeout,    kIdleTimeout,
    kLoginDelay, kMaxImage, kPhotoMaxConn, kPhotoTimeout, kPhotoPerAddress, kPhotoMinRate,
    kWorkers};

// Trimmed and case-insensitive, so " Yes " is true. An empty text is false, which is what a
// missing file key reads as. Any other word throws.
bool ToBool(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("yes"))
        return true;
    if (t.isEmpty() || t == QLatin1String("0") || t == QLatin1String("false") ||
        t == QLatin1String("no"))
        return false;
    throw std::invalid_argument(QStringLiteral("%1 is not a yes/no value").arg(text).toStdString());
}

// Parses a decimal int and checks it against [lo, hi]. For example, a port of "70000" fails
// against 0..65535 with: the port must be a number from 0 to 65535, not "70000".
int ToInt(const QString& text, const char* what, int lo, int hi)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < lo || v > hi)
        throw std::invalid_argument(QStringLiteral("%1 must be a number from %2 to %3, not \"%4\"")
                                        .arg(QLatin1String(what))
                                        .arg(lo)
                                        .arg(hi)
                                        .arg(text)
                                        .toStdString());
    return v;
}

} // namespace

QString UsageText()
{
    return QStringLiteral(
        "usage: fpcserver [seed] [--config <file>] [--db <file>] [--host <address>]\n"
        "                 [--port <n>] [--photo-port <n>] [--photos <dir>] [--images <dir>]\n"
        "                 [--local-photos <dir>] [--max-connections <n>]\n"
        "                 [--session-idle-minutes <n>] [--login-timeout-seconds <n>]\n"
        "                 [--idle-timeout-seconds <n>] [--login-delay-ms <n>]\n"
        "                 [--max-image-mib <n>] [--photo-max-connections <n>]\n"
        "                 [--photo-timeout-seconds <n>] [--photo-max-per-address <n>]\n"
        "                 [--photo-min-rate-kib <n>] [--workers <n>] [--create-db]\n"
        "                 [--seed <file>] [--watch-stdin]\n"
        "Each option is also a key of the settings file and an environment variable\n"
        "(FPC_SERVER_DB, FPC_SERVER_HOST, FPC_SERVER_PORT, FPC_SERVER_PHOTO_PORT,\n"
        "FPC_SERVER_PHOTOS, FPC_SERVER_IMAGES, FPC_SERVER_LOCAL_PHOTOS, ...).\n"
        "A database file that does not exist is refused unless --seed, the seed\n"
        "command or --create-db asks for a new one.\n"
        "--watch-stdin: end when standard input closes (for a supervising parent).\n");
}

ServerConfig LoadConfig(const QStringList& arguments)
{
    QHash<QString, QString> given;
    // The FPC_SERVER_CONFIG environment variable names the settings file, and a --config argument
    // overrides it.
    QString configFile = qEnvironmentVariable("FPC_SERVER_CONFIG");
    bool createDb = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // --create-db is matched before the value check because it takes no value and may be the
        // last argument.
        if (a == QLatin1String(kCreateDb.flag)) {
            createDb = true;
            continue;
        }
        // Every other argument needs a following value, so an unknown argument in the last place
        // is reported as needing a value, not as unknown.
        if (i + 1 >= arguments.size())
            throw std::invalid_argument(QStringLiteral("%1 needs a value").arg(a).toStdString());
        if (a == QLatin1String("--config")) {
            configFile = arguments[++i];
            continue;
        }
        bool known = false;
        for (const Option& o : kAll)
            if (a == QLatin1String(o.flag)) {
                // The index is advanced past the value. A flag given twice keeps its last value.
                given.insert(QLatin1String(o.flag), arguments[++i]);
                known = true;
            }
        if (!known)
            throw std::invalid_argument(QStringLiteral("unknown option %1").arg(a).toStdString());
    }
    // The default file is FacadePhoto/server.ini under the user's config location. A file that
    // does not exist gives no keys, so every setting then falls back to its default.
    if (configFile.isEmpty())
        configFile = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                         .filePath(QStringLiteral("FacadePhoto/server.ini"));
    const QSettings file(configFile, QSettings::IniFormat);
    // A flag wins over an environment variable, which wins over the file key, which wins over def.
    // Every source gives text, so numeric defaults are passed as text and parsed by the same
    // ToInt.
    const auto value = [&](const Option& o, const QString& def) {
        if (given.contains(QLatin1String(o.flag)))
            return given.value(QLatin1String(o.flag));
        if (qEnvironmentVariableIsSet(o.env))
            return qEnvironmentVariable(o.env);
        return file.value(QLatin1String(o.key), def).toString();
    };

    // Default folder for the database, photos and images when none is given.
    const QString dataRoot =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
            .filePath(QStringLiteral("FacadePhoto/server"));
    ServerConfig c;
    c.host = value(kHost, c.host);
    c.port = ToInt(value(kPort, QString::number(c.port)), "the port", 0, 65535);
    c.photoPort =
        ToInt(value(kPhotoPort, QString::number(c.photoPort)), "the photo port", 0, 65535);
    c.database = value(kDb, QDir(dataRoot).filePath(QStringLiteral("server.db")));
    c.photos = value(kPhotos, QDir(dataRoot).filePath(QStringLiteral("photos")));
    c.images = value(kImages, QDir(dataRoot).filePath(QStringLiteral("images")));
    // This must follow the photos line: the local photos folder defaults to the photos folder as
    // it was resolved, including a --photos value.
    c.localPhotos = value(kLocal, c.photos);
    c.maxConnections =
        ToInt(value(kMaxConn, QString::number(c.maxConnections)), "the connection limit", 1, 10000);
    c.sessionIdleMinutes = ToInt(value(kIdle, QString::number(c.sessionIdleMinutes)),
                                 "the session idle limit", 1, 525600);
    c.seed = value(kSeed, QString());
    c.loginTimeoutSeconds = ToInt(value(kLoginTimeout, QString::number(c.loginTimeoutSeconds)),
                                  "the login time-out", 1, 3600);
    c.idleTimeoutSeconds = ToInt(value(kIdleTimeout, QString::number(c.idleTimeoutSeconds)),
                                 "the idle time-out", 1, 86400);
    c.loginDelayMs = ToInt(value(kLoginDelay, QString::number(c.loginDelayMs)),
                           "the failed-login delay", 0, 60000);
    // The upper bound is MaxImageMiBReadable, so no accepted size allows an image too large to be
    // read back.
    c.maxImageMiB = ToInt(value(kMaxImage, QString::number(c.maxImageMiB)),
                          "the largest image (MiB)", 1, MaxImageMiBReadable);
    c.photoMaxConnections = ToInt(value(kPhotoMaxConn, QString::number(c.photoMaxConnections)),
                                  "the photo server's connection limit", 1, 100000);
    c.photoMaxPerAddress = ToInt(value(kPhotoPerAddress, QString::number(c.photoMaxPerAddress)),
                                 "the photo server's connection limit per address", 1, 100000);
    c.photoMinRateKiB = ToInt(value(kPhotoMinRate, QString::number(c.photoMinRateKiB)),
                              "the photo server's slowest reader (KiB/s)", 0, 1048576);
    c.photoTimeoutSeconds = ToInt(value(kPhotoTimeout, QString::number(c.photoTimeoutSeconds)),
                                  "the photo server's time-out", 1, 3600);
    // 0 is allowed here; ServerConfig's comment reads it as one worker per core.
    c.workers = ToInt(value(kWorkers, QString::number(c.workers)), "the worker count", 0, 256);
    // The flag, when given, always turns creation on. Otherwise an environment variable that is
    // set decides, even when it says no, before the file key does.
    c.createDatabase =
        createDb || (qEnvironmentVariableIsSet(kCreateDb.env)
                         ? ToBool(qEnvironmentVariable(kCreateDb.env))
                         : ToBool(file.value(QLatin1String(kCreateDb.key)).toString()));
    return c;
}

} // namespace server
