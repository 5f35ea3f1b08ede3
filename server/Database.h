#pragma once

// A small RAII layer over the SQLite C API: one connection, statements with
// bound parameters only, and transactions that roll back unless committed.

#include "core/Exceptions.h"

#include <QString>
#include <QVariant>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

namespace server {

class Database;

class Statement
{
public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds by 1-based index; a null QVariant binds NULL.
    Statement& Bind(int index, const QVariant& value);
    Statement& Bind(int index, qint64 value);
    Statement& Bind(int index, const QString& value);

    // Advances to the next row; false when done. Raises on error.
    bool Step();
    // Runs to completion (for statements without rows).
    void Exec();
    void Reset();

    qint64 Int(int column) const;
    QString Text(int column) const;
    double Real(int column) const;
    bool IsNull(int column) const;

private:
    Database& FDb;
    sqlite3_stmt* FStmt = nullptr;
};

class Database
{
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens (creating the file when missing) in WAL mode with foreign keys on.
    // A database that another process holds locked is waited on for busyMs at most.
    void Open(const QString& path, int busyMs = DefaultBusyMs);
    void Close();
    bool IsOpen() const { return FDb != nullptr; }
    QString Path() const { return FPath; }

    // Runs statements without parameters (schema, pragmas).
    void ExecScript(const char* sql);
    qint64 LastInsertId() const;
    int Changes() const;

    sqlite3* Handle() const { return FDb; }
    [[noreturn]] void Fail(const QString& what) const;

    static constexpr int DefaultBusyMs = 5000;

    // Connections of one pool share a lock that lets one writer in at a time
    // (readers never wait for it: WAL lets them read beside the writer).
    void SetWriteLock(std::mutex* lock) { FWriteLock = lock; }
    std::mutex* WriteLock() const { return FWriteLock; }

private:
    sqlite3* FDb = nullptr;
    QString FPath;
    std::mutex* FWriteLock = nullptr;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless Commit ran.
class Transaction
{
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

private:
    Database& FDb;
    std::unique_lock<std::mutex> FWriter;
    bool FDone = false;
};

// Raised for failures of the database itself (not of the caller's input).
class EDatabaseError : public core::Exception
{
public:
    explicit EDatabaseError(QString message) : core::Exception(std::move(message)) {}
};

} // namespace server
