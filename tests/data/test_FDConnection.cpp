/*
 * Tests TFDConnection and TFDQuery against a real SQLite file. SetUp builds a fresh database for
 * each test through a separate sqlite3 handle, then fills in the connection parameters. It also
 * registers five ST_ functions that return true for any argument. The tests check that these
 * functions answer the table's trigger even with the vendor library loaded, and that SQL cannot
 * call load_extension. They also check that a missing library is skipped, that read-write mode
 * never creates a file, and that bad statements, parameters and journal modes raise
 * EDatabaseError.
 */
#include "data/FDConnection.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// Runs SQL on a database of its own, outside the connection under test.
void Exec(const QString& path, const char* sql)
{
    // ASSERT_EQ in a void helper only returns from the helper, so a failed open ends Exec without
    // running the SQL.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// Returns the first column of the first row as text, or "<error: ...>" when a statement fails, so
// tests can compare strings instead of catching errors. A NULL column gives an empty string.
QString Scalar(sqlite3* db, const char* sql)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return QStringLiteral("<error: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    QString out;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    else if (rc != SQLITE_DONE)
        out = QStringLiteral("<error: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    sqlite3_finalize(st);
    return out;
}

class FDConnectionTest : public ::testing::Test
{
protected:
    // The trigger fires only when NOT ST_IsEmpty(...) holds. The registered ST_IsEmpty always
    // returns true, so the trigger never inserts into idx.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("teste.gpkg"));
        // A trigger as a GeoPackage spatial index has: it acts only on a
        // geometry the engine does not see as empty.
        Exec(path, "CREATE TABLE lote_cadastro (id INTEGER PRIMARY KEY, revisar_fo TEXT(10),"
                   " geom BLOB);"
                   "CREATE TABLE idx (id INTEGER, minx REAL);"
                   "CREATE TRIGGER lote_geom_update AFTER UPDATE ON lote_cadastro"
                   " WHEN NOT ST_IsEmpty(NEW.geom)"
                   " BEGIN INSERT INTO idx VALUES (NEW.id, ST_MinX(NEW.geom)); END;"
                   "INSERT INTO lote_cadastro VALUES (1, NULL, x'47500003'), (2, NULL, NULL);");
        // Parameters are only set here, so they are read later, when the connection opens.
        conn.Params()[QStringLiteral("Database")] = path;
        conn.Params()[QStringLiteral("OpenMode")] = QStringLiteral("ReadWrite");
        conn.Params()[QStringLiteral("Extensions")] = QStringLiteral("True");
        conn.Params()[QStringLiteral("LockingMode")] = QStringLiteral("Normal");
        conn.Params()[QStringLiteral("JournalMode")] = QStringLiteral("WAL");
        conn.SetVendorLib(QStringLiteral("mod_spatialite"));
        for (const char* name : {"ST_IsEmpty", "ST_MinX", "ST_MinY", "ST_MaxX", "ST_MaxY"})
            conn.AddFunction({QString::fromLatin1(name), 1, true,
                              [](const QVector<core::Variant>&) { return core::Variant(true); }});
    }

    QTemporaryDir dir;
    QString path;
    TFDConnection conn;
};

// The update of row 1 runs through the trigger. With the registered functions answering, nothing
// reaches idx, so its count stays 0, and the journal mode comes from the WAL parameter.
TEST_F(FDConnectionTest, OwnFunctionsAnswerTheTriggers)
{
    conn.StartTransaction(); // connects
    ASSERT_TRUE(conn.Connected());
    // SpatiaLite is installed with the build's packages; ours must win over its functions.
    EXPECT_TRUE(conn.VendorLibLoaded());
    TFDQuery q(conn);
    q.SetSQL(QStringLiteral("UPDATE lote_cadastro SET revisar_fo = :rev WHERE id = :id"));
    q.Prepare();
    // The declared size of 10 holds the one-character value "1", so the update succeeds.
    q.ParamByName(QStringLiteral("rev")).SetSize(10);
    q.ParamByName(QStringLiteral("rev")).SetAsString(QStringLiteral("1"));
    q.ParamByName(QStringLiteral("id")).SetAsInteger(1);
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), 1);
    conn.Commit();

    for (const char* fn : {"ST_IsEmpty", "ST_MinX", "ST_MinY", "ST_MaxX", "ST_MaxY"}) {
        const QByteArray sql = QByteArray("SELECT ") + fn + "(x'0102')";
        EXPECT_EQ(Scalar(conn.Handle(), sql.constData()), QStringLiteral("1")) << fn;
    }
    EXPECT_EQ(Scalar(conn.Handle(), "SELECT count(*) FROM idx"), QStringLiteral("0"));
    EXPECT_EQ(Scalar(conn.Handle(), "SELECT revisar_fo FROM lote_cadastro WHERE id = 1"),
              QStringLiteral("1"));
    EXPECT_EQ(Scalar(conn.Handle(), "PRAGMA journal_mode"), QStringLiteral("wal"));
}

// Extensions is set to True in the parameters, but calling load_extension from SQL must still
// fail.
TEST_F(FDConnectionTest, SqlCannotLoadLibraries)
{
    conn.Open();
    EXPECT_TRUE(Scalar(conn.Handle(), "SELECT load_extension('mod_spatialite')")
                    .startsWith(QStringLiteral("<error")));
}

// A library that cannot be found is skipped without an error, and the registered functions still
// answer: ST_IsEmpty(NULL) gives 1.
TEST_F(FDConnectionTest, AMissingLibraryIsSkipped)
{
    conn.SetVendorLib(QStringLiteral("no_such_extension_library"));
    conn.Open();
    EXPECT_FALSE(conn.VendorLibLoaded());
    EXPECT_EQ(Scalar(conn.Handle(), "SELECT ST_IsEmpty(NULL)"), QStringLiteral("1"));
}

// A missing database in ReadWrite mode must fail with its file name in the message, leave the
// connection closed, and not create the file.
TEST_F(FDConnectionTest, ReadWriteNeedsAnExistingFile)
{
    const QString missing = dir.filePath(QStringLiteral("missing.gpkg"));
    conn.Params()[QStringLiteral("Database")] = missing;
    try {
        conn.Open();
        FAIL() << "no exception";
    } catch (const data::EDatabaseError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("missing.gpkg"))) << e.what();
    }
    EXPECT_FALSE(conn.Connected());
    EXPECT_FALSE(QFile::exists(missing));
}

// An unknown table fails at Prepare, and an unknown parameter name fails at ParamByName.
TEST_F(FDConnectionTest, StatementErrorsRaise)
{
    TFDQuery bad(conn);
    bad.SetSQL(QStringLiteral("UPDATE no_table SET x = 1"));
    EXPECT_THROW(bad.Prepare(), data::EDatabaseError);

    TFDQuery q(conn);
    q.SetSQL(QStringLiteral("UPDATE lote_cadastro SET revisar_fo = :rev WHERE id = :id"));
    EXPECT_THROW(q.ParamByName(QStringLiteral("nope")), data::EDatabaseError);
    q.ParamByName(QStringLiteral("rev")).SetSize(10);
    // 11 characters exceed the size of 10, so ExecSQL raises and row 1 keeps its NULL.
    q.ParamByName(QStringLiteral("rev")).SetAsString(QStringLiteral("12345678901"));
    q.ParamByName(QStringLiteral("id")).SetAsInteger(1);
    EXPECT_THROW(q.ExecSQL(), data::EDatabaseError);
    EXPECT_EQ(Scalar(conn.Handle(), "SELECT revisar_fo IS NULL FROM lote_cadastro WHERE id = 1"),
              QStringLiteral("1"));
}

// A journal mode value that carries extra SQL is refused, and the connection stays closed.
TEST_F(FDConnectionTest, BadJournalModeIsRefused)
{
    conn.Params()[QStringLiteral("JournalMode")] = QStringLiteral("WAL; DROP TABLE lote_cadastro");
    EXPECT_THROW(conn.Open(), data::EDatabaseError);
    EXPECT_FALSE(conn.Connected());
}

} // namespace
