#pragma once

// Settings of the reference server. Each comes, in this order of precedence,
// from the command line, the environment, the settings file and the default.

#include <QString>
#include <QStringList>

namespace server {

// The largest image size setting whose images can all be read back within the frame limit.
constexpr int MaxImageMiBReadable = 45;

struct ServerConfig
{
    QString host = QStringLiteral("127.0.0.1");
    int port = 59045;             // application server (0: any free port)
    int photoPort = 5000;         // photo server (0: any free port)
    QString database;             // SQLite file, created with its schema when missing
    QString photos;               // folder the photo server answers from
    QString images;               // folder of uploaded cut images
    QString localPhotos;          // folder of the photos named by path (projects 3 and above)
    int maxConnections = 64;      // application server connections
    int sessionIdleMinutes = 720; // a session unused this long cannot be resumed
    int loginTimeoutSeconds = 10; // a connection must log in within this time
    int idleTimeoutSeconds = 900; // a logged-in connection silent this long is closed
    int loginDelayMs = 500; // delay of a failed login after the free ones; doubles per failure
    int maxImageMiB = 32;   // largest PNG an upload may store
    int photoMaxConnections = 256;
    int photoMaxPerAddress = 32;  // photo server connections from one address
    int photoMinRateKiB = 16;     // KiB/s below which a photo's reader is dropped (0: none)
    int photoTimeoutSeconds = 10; // for a request head, and for each step of an answer
    int workers = 0;              // threads that run calls (0: one per core)
    bool createDatabase = false;  // create the database file when it does not exist
    QString seed;                 // seed file (seed command only)
};

// Parses arguments after the program name (and after "seed" for that command).
// Raises std::invalid_argument with a message for a bad option or value.
ServerConfig LoadConfig(const QStringList& arguments);

QString UsageText();

} // namespace server
