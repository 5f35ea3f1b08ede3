#pragma once

// In-memory tables that the client fills from remote data sets: fields, rows,
// a current row, open and close, and the append-data rule (a closed table's
// content is replaced, an open table gets the rows added after its own).

#include "core/Exceptions.h"
#include "core/Variant.h"
#include "remote/DataSets.h"

#include <QObject>
#include <QString>
#include <QVector>
#include <memory>
#include <vector>

namespace data {

/// A table operation that the table's state does not allow (closed table,
/// unknown field, structure change while open).
class EDatabaseError : public core::Exception
{
public:
    explicit EDatabaseError(QString message);
};

} // namespace data

class TFDMemTable;

/// One column of a memory table; reads the table's current row.
class TField
{
public:
    TField(TFDMemTable& table, int index, QString name, remote::FieldType type, int size);

    QString FieldName() const { return FFieldName; }
    remote::FieldType DataType() const { return FDataType; }
    /// Characters for text fields, 0 for the others.
    int Size() const { return FSize; }
    int Index() const { return FIndex; }

    /// The current row's value; Null when the table has no rows. A closed table raises.
    core::Variant Value() const;
    bool IsNull() const { return Value().IsEmpty(); }
    /// Null reads as 0 / the empty text, as a field component does.
    int AsInteger() const { return Value().AsInteger(); }
    qint64 AsLargeInt() const { return Value().AsInt64(); }
    QString AsString() const { return Value().AsString(); }
    QDateTime AsDateTime() const { return Value().AsDateTime(); }

private:
    TFDMemTable& FTable;
    int FIndex;
    QString FFieldName;
    remote::FieldType FDataType;
    int FSize;
};

class TFDMemTable : public QObject
{
    Q_OBJECT

public:
    explicit TFDMemTable(QObject* parent = nullptr);
    ~TFDMemTable() override;

    /// Adds a field to the structure; only while the table is closed.
    TField& AddField(const QString& name, remote::FieldType type, int size = 0);
    int FieldCount() const { return static_cast<int>(FFields.size()); }
    TField& Fields(int index) const;
    /// Case-insensitive, as field names are; nullptr when there is none.
    TField* FindField(const QString& name) const;
    /// Raises EDatabaseError "Field '<name>' not found" when there is none.
    TField& FieldByName(const QString& name) const;

    bool Active() const { return FActive; }
    void SetActive(bool value);
    /// Opens the table with the rows it holds; the first row becomes current.
    void Open();
    /// Closes the table and drops its rows.
    void Close();

    /// Number of rows (0 while closed).
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    /// 1-based number of the current row, 0 when there is none.
    int RecNo() const;
    /// Makes row recNo (1-based) current; outside [1, RecordCount()] raises
    /// core::EArgumentOutOfRange. Raises on a closed table.
    void SetRecNo(int recNo);
    void First();
    void Next();
    /// True after Next moved past the last row, or when there are no rows.
    bool Eof() const;

    /// Takes the rows of a data set. On a closed table they replace its content
    /// (and, when the table has no fields yet, its structure comes from the
    /// data set); on an open table they are added after its rows. Fields are
    /// matched by name ignoring case; a field the data set lacks reads Null.
    void AppendData(const remote::DataSet& source);
    /// Adds one row (values in field order; missing ones are Null). Open tables only.
    void AppendRecord(const QVector<core::Variant>& values);

    /// A value by row (0-based) and field index, without moving the current row.
    core::Variant CellValue(int row, int field) const;

signals:
    /// Rows replaced or added, the table opened or closed.
    void DataChanged();
    /// The current row moved (0 when there is none).
    void CurrentRowChanged(int recNo);

private:
    friend class TField;
    void CheckActive() const;
    void SetCurrent(int row);

    std::vector<std::unique_ptr<TField>> FFields;
    QVector<QVector<core::Variant>> FRows;
    bool FActive = false;
    int FCurrent = -1; // 0-based; -1 when there is no current row
    bool FEof = true;
};
