#pragma once

// A connection to a local SQLite database (a GeoPackage file) with SQL
// functions of the application's own, and prepared statements with named
// parameters. Connection settings are name=value parameters.

#include "core/Variant.h"
#include "data/MemTable.h"

#include <QMap>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

/// An SQL function that the connection registers on every open. Registered
/// after the extension library is loaded, so it answers in place of a
/// function of the same name and argument count that the library brings.
struct TFDSQLiteFunction
{
    QString FunctionName;
    int ArgumentsCount = 1;
    bool Active = true;
    std::function<core::Variant(const QVector<core::Variant>& args)> OnCalculate;
};

class TFDConnection
{
public:
    TFDConnection();
    ~TFDConnection();
    TFDConnection(const TFDConnection&) = delete;
    TFDConnection& operator=(const TFDConnection&) = delete;

    /// "Database" (path, relative to the working folder), "OpenMode"
    /// ("ReadWrite": the file must exist; "CreateUTF8": made when missing),
    /// "Extensions" ("True": load VendorLib), "LockingMode" ("Normal" or
    /// "Exclusive"), "JournalMode" ("WAL", "Delete", ...). Others are kept.
    QMap<QString, QString>& Params() { return FParams; }
    const QMap<QString, QString>& Params() const { return FParams; }
    bool LoginPrompt() const { return false; }

    /// The extension library (SpatiaLite) loaded when "Extensions" is True; a
    /// library that is not installed is skipped.
    QString VendorLib() const { return FVendorLib; }
    void SetVendorLib(const QString& name) { FVendorLib = name; }
    /// True when the last open loaded the vendor library.
    bool VendorLibLoaded() const { return FVendorLibLoaded; }

    void AddFunction(TFDSQLiteFunction function);

    void Open();
    /// Closes; a transaction still open is rolled back by the engine.
    void Close();
    bool Connected() const { return FDb != nullptr; }
    void SetConnected(bool value) { value ? Open() : Close(); }

    /// Begins a transaction, connecting first when needed.
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    /// Runs statements without parameters (connects first when needed).
    void ExecSQL(const QString& sql);

    sqlite3* Handle() const { return FDb; }

private:
    friend class TFDQuery;
    void Check(int rc, const QString& what) const;
    void EnsureConnected();

    QMap<QString, QString> FParams;
    QString FVendorLib;
    bool FVendorLibLoaded = false;
    std::vector<std::unique_ptr<TFDSQLiteFunction>> FFunctions;
    sqlite3* FDb = nullptr;
};

/// A parameter of a statement, by name.
class TFDParam
{
public:
    explicit TFDParam(QString name) : FName(std::move(name)) {}
    QString Name() const { return FName; }
    void SetSize(int size) { FSize = size; }
    int Size() const { return FSize; }
    void SetAsString(const QString& value) { FValue = value; }
    void SetAsInteger(int value) { FValue = value; }
    void SetValue(const core::Variant& value) { FValue = value; }
    const core::Variant& Value() const { return FValue; }

private:
    QString FName;
    int FSize = 0;
    core::Variant FValue = core::Variant::MakeNull();
};

/// A statement with named parameters (":name"), prepared once and executed
/// as often as needed.
class TFDQuery
{
public:
    explicit TFDQuery(TFDConnection& connection);
    ~TFDQuery();
    TFDQuery(const TFDQuery&) = delete;
    TFDQuery& operator=(const TFDQuery&) = delete;

    void SetSQL(const QString& sql);
    QString SQL() const { return FSQL; }
    /// Compiles the statement (connecting first when needed) and makes its parameters.
    void Prepare();
    bool Prepared() const { return FStmt != nullptr; }
    /// Raises data::EDatabaseError when the statement has no such parameter.
    TFDParam& ParamByName(const QString& name);
    /// Runs the statement with the parameters' values; a failure raises
    /// data::EDatabaseError with the engine's message.
    void ExecSQL();
    int RowsAffected() const { return FRowsAffected; }

private:
    TFDConnection& FConnection;
    QString FSQL;
    sqlite3_stmt* FStmt = nullptr;
    std::vector<std::unique_ptr<TFDParam>> FParams;
    int FRowsAffected = 0;
};
