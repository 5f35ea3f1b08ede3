#pragma once

// The server's own files that a photo folder must never hold: the photo
// server hands out what lies below its folder to anyone, and the local photo
// folder's paths go to every operator.

#include <QString>
#include <QStringList>

namespace server {

struct ServerConfig;

// The files this process writes its output to, when they are files (an
// administrator's redirection of the log).
QStringList LogFilesOfThisProcess();

// A text naming the folder and what it holds when the photo folder or the
// local photo folder holds the database (and so its WAL beside it), the
// image folder's parent or one of the logs; empty when none does. The
// folders must exist.
QString PrivateFileInPhotoFolders(const ServerConfig& config, const QStringList& logs);

} // namespace server
