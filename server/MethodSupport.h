#pragma once

// What the method handlers share: the context of one call, refusals, the
// project a call names, stored images, and data-set building blocks.

#include "Database.h"
#include "ImageStore.h"
#include "MethodArgs.h"
#include "ServerMethods.h"
#include "remote/DataSets.h"

#include <QJsonValue>
#include <QString>
#include <optional>

namespace server {

// One call as a handler sees it.
struct MethodCall
{
    Database& db;
    const ServerPaths& paths;
    const ImageStore& images;
    const MethodArgs& args;
    CallContext& context;
    const QString& name; // without the class prefix
    qint64 maxImageBytes;
};

using MethodHandler = QJsonValue (*)(MethodCall&);

// A refusal whose message is for the user.
[[noreturn]] void Refuse(const QString& message);

QString NowStamp();
QVariant StampValue(const QString& text);
remote::Field F(const char* name, remote::FieldType type, int size = 0);
QJsonValue ListOf(const remote::DataSet& ds);

struct Project
{
    int id;
    QString nome;
};

// The project of that name; refuses an unknown name.
Project ProjectNamed(Database& db, const QString& nome);
// Where both the name and the id of the project come, they must agree.
Project ProjectChecked(Database& db, const QString& nome, int projId);

struct StoredImage
{
    int id;
    int loteId;
    QString arquivo;
};

std::optional<StoredImage> ImageOf(Database& db, const Project& p, int id);

// Records, inside the caller's transaction, that a stored file is to go.
void ScheduleRemoval(Database& db, const QString& fileName);
// After the commit: removes the file and its record (start-up finishes what a crash left).
void CompleteRemoval(Database& db, const ImageStore& images, const QString& fileName);

} // namespace server
