#include "data/FDConnection.h"

#include <QFileInfo>
#include <sqlite3.h>

namespace {

// Integers become Int64 through the long long constructor; text and blob values become Strings
// read as UTF-8 of the reported byte length.
core::Variant FromSqlite(sqlite3_value* v)
{
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return core::Variant(static_cast<long long>(sqlite3_value_int64(v)));
    case SQLITE_FLOAT:
        return core::Variant(sqlite3_value_double(v));
    case SQLITE_TEXT:
    case SQLITE_BLOB:
        // A geometry blob reaches the functions only as an opaque value.
        return core::Variant(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                               sqlite3_value_bytes(v)));
    default:
        return core::Variant::MakeNull();
    }
}

// The user data is the TFDSQLiteFunction address given at registration in Open. A std::exception
// thrown by OnCalculate is reported to SQLite as the function's error instead of escaping into the
// C caller.
void FunctionTrampoline(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    auto* fn = static_cast<TFDSQLiteFunction*>(sqlite3_user_data(ctx));
    try {
        QVector<core::Variant> args;
        for (int i = 0; i < argc; ++i)
            args.append(FromSqlite(argv[i]));
        // A function without OnCalculate returns SQL NULL.
        const core::Variant r = fn->OnCalculate ? fn->OnCalculate(args) : core::Variant();
        switch (r.Type()) {
        case core::VariantType::Unassigned:
        case core::VariantType::Null:
            sqlite3_result_null(ctx);
            break;
        case core::VariantType::Boolean:
            sqlite3_result_int(ctx, r.AsBoolean() ? 1 : 0);
            break;
        case core::VariantType::Integer:
        case core::VariantType::Int64:
            sqlite3_result_int64(ctx, r.AsInt64());
            break;
        case core::VariantType::Double:
            sqlite3_result_double(ctx, r.AsDouble());
            break;
        // Strings and DateTimes go as text; DateTime uses its AsString form. SQLITE_TRANSIENT
        // makes SQLite copy the bytes, since text is local.
        default: {
            const QByteArray text = r.AsString().toUtf8();
            sqlite3_result_text(ctx, text.constData(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT);
        }
        }
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

} // namespace

TFDConnection::TFDConnection() = default;

TFDConnection::~TFDConnection()
{
    Close();
}

void TFDConnection::AddFunction(TFDSQLiteFunction function)
{
    // Held by unique_ptr so each function keeps its address while the vector grows; that address
    // is the user data SQLite passes back.
    FFunctions.push_back(std::make_unique<TFDSQLiteFunction>(std::move(function)));
}

void TFDConnection::Check(int rc, const QString& what) const
{
    // SQLITE_DONE and SQLITE_ROW count as success, so step results can be checked too.
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW)
        return;
    // With an open handle its last error message is more specific than the generic text for the
    // code.
    const QString reason = FDb != nullptr ? QString::fromUtf8(sqlite3_errmsg(FDb))
                                          : QString::fromUtf8(sqlite3_errstr(rc));
    throw data::EDatabaseError(QStringLiteral("%1: %2").arg(what, reason));
}

void TFDConnection::Open()
{
    // Opening an open connection does nothing.
    if (FDb != nullptr)
        return;
    const QString database = FParams.value(QStringLiteral("Database"));
    const QString mode = FParams.value(QStringLiteral("OpenMode"), QStringLiteral("CreateUTF8"));
    int flags = SQLITE_OPEN_READWRITE;
    // "ReadOnly" opens read-only and "ReadWrite" read-write without creating; any other mode, the
    // default CreateUTF8 included, may also create the file. Case is ignored.
    if (mode.compare(QStringLiteral("ReadOnly"), Qt::CaseInsensitive) == 0)
        flags = SQLITE_OPEN_READONLY;
    else if (mode.compare(QStringLiteral("ReadWrite"), Qt::CaseInsensitive) != 0)
        flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(database.toUtf8().constData(), &db, flags, nullptr);
    // SQLite can return a handle even when opening fails, so it is closed here before throwing.
    if (rc != SQLITE_OK) {
        const QString reason = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        throw data::EDatabaseError(QStringLiteral("Cannot open database \"%1\": %2")
                                       .arg(QFileInfo(database).absoluteFilePath(), reason));
    }
    // FDb is set before the setup below, because ExecSQL calls EnsureConnected and would otherwise
    // try to open again.
    FDb = db;
    try {
        FVendorLibLoaded = false;
        if (FParams.value(QStringLiteral("Extensions"))
                    .compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0 &&
            !FVendorLib.isEmpty()) {
            // Loading is enabled for this call of the C interface only: SQL in
            // the file (a trigger, a view) can never load a library itself.
            sqlite3_db_config(FDb, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
            char* error = nullptr;
            // A failed load is not an error; FVendorLibLoaded records the outcome and the error
            // text is freed.
            FVendorLibLoaded = sqlite3_load_extension(FDb, FVendorLib.toUtf8().constData(), nullptr,
                                                      &error) == SQLITE_OK;
            sqlite3_free(error);
            sqlite3_db_config(FDb, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
        }
        for (const auto& fn : FFunctions) {
            if (!fn->Active)
                continue;
            // Each function is registered for UTF-8 and as deterministic; a failure aborts the
            // whole Open.
            Check(sqlite3_create_function_v2(FDb, fn->FunctionName.toUtf8().constData(),
                                             fn->ArgumentsCount, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                             fn.get(), &FunctionTrampoline, nullptr, nullptr,
                                             nullptr),
                  QStringLiteral("Cannot register function %1").arg(fn->FunctionName));
        }
        const QString locking = FParams.value(QStringLiteral("LockingMode"));
        // "Exclusive" (case ignored) selects EXCLUSIVE; any other non-empty value selects NORMAL.
        if (!locking.isEmpty())
            ExecSQL(QStringLiteral("PRAGMA locking_mode=%1")
                        .arg(locking.compare(QStringLiteral("Exclusive"), Qt::CaseInsensitive) == 0
                                 ? QStringLiteral("EXCLUSIVE")
                                 : QStringLiteral("NORMAL")));
        const QString journal = FParams.value(QStringLiteral("JournalMode"));
        static const QStringList kJournal = {QStringLiteral("DELETE"),  QStringLiteral("TRUNCATE"),
                                             QStringLiteral("PERSIST"), QStringLiteral("MEMORY"),
                                             QStringLiteral("WAL"),     QStringLiteral("OFF")};
        if (!journal.isEmpty()) {
            if (!kJournal.contains(journal.toUpper()))
                throw data::EDatabaseError(
                    QStringLiteral("Invalid JournalMode \"%1\"").arg(journal));
            ExecSQL(QStringLiteral("PRAGMA journal_mode=%1").arg(journal.toUpper()));
        }
    } catch (...) {
        sqlite3_close_v2(FDb);
        FDb = nullptr;
        throw;
    }
}

void TFDConnection::Close()
{
    if (FDb == nullptr)
        return;
    // sqlite3_close_v2 lets SQLite finish closing once statements still prepared by queries are
    // finalized.
    sqlite3_close_v2(FDb);
    FDb = nullptr;
}

void TFDConnection::EnsureConnected()
{
    if (FDb == nullptr)
        Open();
}

void TFDConnection::ExecSQL(const QString& sql)
{
    // Opens the connection on demand. sqlite3_exec runs every statement in the text.
    EnsureConnected();
    char* error = nullptr;
    const int rc = sqlite3_exec(FDb, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString reason = QString::fromUtf8(error ? error : sqlite3_errstr(rc));
        sqlite3_free(error);
        throw data::EDatabaseError(reason);
    }
}

// BEGIN also opens a closed connection through ExecSQL.
void TFDConnection::StartTransaction()
{
    ExecSQL(QStringLiteral("BEGIN"));
}

void TFDConnection::Commit()
{
    // Unlike StartTransaction, Commit and Rollback refuse to open a closed connection.
    if (FDb == nullptr)
        throw data::EDatabaseError(QStringLiteral("Commit: the connection is not open"));
    ExecSQL(QStringLiteral("COMMIT"));
}

void TFDConnection::Rollback()
{
    if (FDb == nullptr)
        throw data::EDatabaseError(QStringLiteral("Rollback: the connection is not open"));
    ExecSQL(QStringLiteral("ROLLBACK"));
}

bool TFDConnection::InTransaction() const
{
    // SQLite leaves autocommit mode (0) while a transaction is open.
    return FDb != nullptr && sqlite3_get_autocommit(FDb) == 0;
}

TFDQuery::TFDQuery(TFDConnection& connection) : FConnection(connection) {}

TFDQuery::~TFDQuery()
{
    sqlite3_finalize(FStmt);
}

void TFDQuery::SetSQL(const QString& sql)
{
    // Finalizing a null statement does nothing, so this is fine before the first Prepare.
    // Parameter values set earlier are lost with FParams.
    sqlite3_finalize(FStmt);
    FStmt = nullptr;
    FParams.clear();
    FSQL = sql;
}

void TFDQuery::Prepare()
{
    // Preparing happens once per SQL text; SetSQL clears FStmt to force a new one.
    if (FStmt != nullptr)
        return;
    FConnection.EnsureConnected();
    const QByteArray sql = FSQL.toUtf8();
    FConnection.Check(sqlite3_prepare_v2(FConnection.FDb, sql.constData(),
                                         static_cast<int>(sql.size()), &FStmt, nullptr),
                      QStringLiteral("Cannot prepare \"%1\"").arg(FSQL));
    FParams.clear();
    const int count = sqlite3_bind_parameter_count(FStmt);
    // SQLite numbers parameters from 1, so FParams[i] binds at index i + 1. The prefix is dropped,
    // so ":id" is found as "id"; a plain "?" gives an empty name.
    for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(FStmt, i);
        QString n = name ? QString::fromUtf8(name) : QString();
        if (!n.isEmpty() && (n[0] == ':' || n[0] == '@' || n[0] == '$'))
            n.remove(0, 1);
        FParams.push_back(std::make_unique<TFDParam>(n));
    }
}

TFDParam& TFDQuery::ParamByName(const QString& name)
{
    // Prepares first so the parameter list exists; names match with case ignored.
    Prepare();
    for (auto& p : FParams) {
        if (p->Name().compare(name, Qt::CaseInsensitive) == 0)
            return *p;
    }
    throw data::EDatabaseError(QStringLiteral("Parameter '%1' not found").arg(name));
}

void TFDQuery::ExecSQL()
{
    Prepare();
    // Reset and cleared bindings let a statement that already ran be bound and run again.
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
    for (size_t i = 0; i < FParams.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        const core::Variant& v = FParams[i]->Value();
        switch (v.Type()) {
        case core::VariantType::Unassigned:
        case core::VariantType::Null:
            sqlite3_bind_null(FStmt, index);
            break;
        case core::VariantType::Boolean:
        // Booleans are bound as 1 or 0 through AsInt64.
        case core::VariantType::Integer:
        case core::VariantType::Int64:
            sqlite3_bind_int64(FStmt, index, v.AsInt64());
            break;
        case core::VariantType::Double:
            sqlite3_bind_double(FStmt, index, v.AsDouble());
            break;
        default: {
            const QString text = v.AsString();
            // Size counts UTF-16 characters and 0 means no limit: with Size 5, "abcdef" throws
            // before binding.
            if (FParams[i]->Size() > 0 && text.size() > FParams[i]->Size())
                throw data::EDatabaseError(
                    QStringLiteral("Data too large for parameter '%1' (size %2)")
                        .arg(FParams[i]->Name())
                        .arg(FParams[i]->Size()));
            const QByteArray bytes = text.toUtf8();
            sqlite3_bind_text(FStmt, index, bytes.constData(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
        }
        }
    }
    int rc;
    // Result rows are stepped through and dropped; the loop stops at SQLITE_DONE or an error.
    do {
        rc = sqlite3_step(FStmt);
    } while (rc == SQLITE_ROW);
    // Reset comes before Check so the statement is no longer active even when Check throws.
    sqlite3_reset(FStmt);
    FConnection.Check(rc, QStringLiteral("Cannot execute \"%1\"").arg(FSQL));
    // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
    FRowsAffected = sqlite3_changes(FConnection.FDb);
}
