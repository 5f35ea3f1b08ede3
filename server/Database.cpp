/*
 * Wraps one SQLite connection and its prepared statements so that every failure becomes an
 * EDatabaseError carrying SQLite's message. Statements bind by index, step through rows and reset
 * for reuse. Transaction takes the pool's writer mutex, when one is set, before BEGIN IMMEDIATE
 * and holds it until COMMIT or ROLLBACK.
 */
#include "Database.h"

#include <sqlite3.h>

namespace server {

Statement::Statement(Database& db, const char* sql) : FDb(db)
{
    if (sqlite3_prepare_v2(db.Handle(), sql, -1, &FStmt, nullptr) != SQLITE_OK)
        db.Fail(QStringLiteral("prepare"));
}

Statement::~Statement()
{
    sqlite3_finalize(FStmt);
}

Statement& Statement::Bind(int index, const QVariant& value)
{
    // An invalid or null QVariant binds NULL. Integral types and Bool go through the int64
    // overload, Double binds natively, and any other type is bound as its text.
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_null(FStmt, index);
        return *this;
    }
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Bool:
        return Bind(index, value.toLongLong());
    case QMetaType::Double:
        sqlite3_bind_double(FStmt, index, value.toDouble());
        return *this;
    default:
        return Bind(index, value.toString());
    }
}

Statement& Statement::Bind(int index, qint64 value)
{
    if (sqlite3_bind_int64(FStmt, index, value) != SQLITE_OK)
        FDb.Fail(QStringLiteral("bind"));
    return *this;
}

Statement& Statement::Bind(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is required because utf8 is freed when
    // this method returns.
    if (sqlite3_bind_text(FStmt, index, utf8.constData(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        FDb.Fail(QStringLiteral("bind"));
    return *this;
}

bool Statement::Step()
{
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Fail is noreturn and throws, so nothing needs returning after it.
    FDb.Fail(QStringLiteral("step"));
}

void Statement::Exec()
{
    while (Step()) {
    }
    // Resetting after the last row also clears the bindings, so the same Statement can run again
    // with fresh parameters.
    Reset();
}

void Statement::Reset()
{
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
}

qint64 Statement::Int(int column) const
{
    return sqlite3_column_int64(FStmt, column);
}

QString Statement::Text(int column) const
{
    // A NULL column gives a null pointer and so a null QString. The byte count is read after the
    // text so that it measures the UTF-8 form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, column));
    const int n = sqlite3_column_bytes(FStmt, column);
    return text ? QString::fromUtf8(text, n) : QString();
}

double Statement::Real(int column) const
{
    return sqlite3_column_double(FStmt, column);
}

bool Statement::IsNull(int column) const
{
    return sqlite3_column_type(FStmt, column) == SQLITE_NULL;
}

Database::~Database()
{
    Close();
}

void Database::Open(const QString& path, int busyMs)
{
    Close();
    const QByteArray p = path.toUtf8();
    if (sqlite3_open_v2(p.constData(), &FDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite may hand back a handle even on failure, and that handle must still be closed; no
        // handle at all means it could not allocate one.
        const QString msg =
            FDb ? QString::fromUtf8(sqlite3_errmsg(FDb)) : QStringLiteral("out of memory");
        Close();
        throw EDatabaseError(QStringLiteral("Cannot open the database %1: %2").arg(path, msg));
    }
    FPath = path;
    sqlite3_busy_timeout(FDb, busyMs);
    // WAL lets readers work beside one writer, synchronous=FULL syncs on each commit, and foreign
    // keys stay off in SQLite unless each connection enables them.
    ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
}

void Database::Close()
{
    if (FDb) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
    }
}

void Database::ExecScript(const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const QString msg = QString::fromUtf8(err ? err : "unknown error");
        sqlite3_free(err);
        throw EDatabaseError(QStringLiteral("Database error: %1").arg(msg));
    }
}

qint64 Database::LastInsertId() const
{
    return sqlite3_last_insert_rowid(FDb);
}

int Database::Changes() const
{
    return sqlite3_changes(FDb);
}

void Database::Fail(const QString& what) const
{
    throw EDatabaseError(QStringLiteral("Database error (%1): %2")
                             .arg(what, QString::fromUtf8(sqlite3_errmsg(FDb))));
}

Transaction::Transaction(Database& db) : FDb(db)
{
    // The mutex is taken before BEGIN IMMEDIATE, so writers of one pool queue here instead of
    // using up their busy time-out on SQLite's lock. If BEGIN throws, the member lock is released
    // as the object unwinds.
    if (std::mutex* lock = FDb.WriteLock())
        FWriter = std::unique_lock(*lock);
    FDb.ExecScript("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (!FDone) {
        try {
            // No exception may leave a destructor, which can itself run during unwinding.
            FDb.ExecScript("ROLLBACK");
        } catch (...) {
            // nothing to do: the connection rolls back by itself when it closes
        }
    }
}

void Transaction::Commit()
{
    FDb.ExecScript("COMMIT");
    // FDone is set only after COMMIT succeeds, so a failed COMMIT leaves it false and the
    // destructor still rolls back.
    FDone = true;
}

} // namespace server
