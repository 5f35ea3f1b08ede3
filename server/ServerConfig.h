#pragma once

// Settings of the reference server. Each comes, in this order of precedence,
// from the command line, the environment, the settings file and the default.

#include <QString>
#include <QStringList>

namespace server {

struct ServerConfig
{
    QString host = QStringLiteral("127.0.0.1");
    int port = 59045;     // application server (0: any free port)
    int photoPort = 5000; // photo server (0: any free port)
    QString database;     // SQLite file, created with its schema when missing
    QString photos;       // folder the photo server answers from
    QString images;       // folder of uploaded cut images
    QString localPhotos;  // folder of the photos named by path (projects 3 and above)
    int maxConnections = 64;
    int sessionIdleMinutes = 720;
    QString seed; // seed file (seed command only)
};

// Parses arguments after the program name (and after "seed" for that command).
// Raises std::invalid_argument with a message for a bad option or value.
ServerConfig LoadConfig(const QStringList& arguments);

QString UsageText();

} // namespace server
