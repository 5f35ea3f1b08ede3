/*
 * Keeps a table's rows in memory as vectors of variants, indexed like the field list, with a
 * 0-based current-row index that TField reads through. A closed table reports no rows, yet
 * AppendData can load rows into it; the next Open shows them and Close drops them. Structure
 * changes are allowed only while the table is closed. Every move of the current row goes through
 * SetCurrent, which emits CurrentRowChanged with the 1-based number, and only when the row really
 * changes.
 */
#include "data/MemTable.h"

namespace data {

EDatabaseError::EDatabaseError(QString message) : core::Exception(std::move(message)) {}

} // namespace data

TField::TField(TFDMemTable& table, int index, QString name, remote::FieldType type, int size)
    : FTable(table), FIndex(index), FFieldName(std::move(name)), FDataType(type), FSize(size)
{
}

core::Variant TField::Value() const
{
    // Reading a closed table raises before the row index is used; an open table with no rows has
    // FCurrent -1 and reads Null.
    FTable.CheckActive();
    if (FTable.FCurrent < 0)
        return core::Variant::MakeNull();
    return FTable.FRows[FTable.FCurrent][FIndex];
}

TFDMemTable::TFDMemTable(QObject* parent) : QObject(parent) {}

TFDMemTable::~TFDMemTable() = default;

TField& TFDMemTable::AddField(const QString& name, remote::FieldType type, int size)
{
    if (FActive)
        throw data::EDatabaseError(
            QStringLiteral("%1: Cannot perform this operation on an open dataset")
                .arg(objectName()));
    // FindField ignores case, so adding "ID" after "id" is refused as a duplicate.
    if (FindField(name) != nullptr)
        throw data::EDatabaseError(QStringLiteral("Duplicate field name '%1'").arg(name));
    // The new field's index is the count before the push, so indexes stay 0..FieldCount()-1 in the
    // order the fields were added.
    FFields.push_back(std::make_unique<TField>(*this, FieldCount(), name, type, size));
    // Rows loaded by AppendData while the table is closed get a Null cell. This keeps every row as
    // wide as the field list, so TField::Value can index it.
    for (auto& row : FRows)
        row.append(core::Variant::MakeNull());
    return *FFields.back();
}

TField& TFDMemTable::Fields(int index) const
{
    if (index < 0 || index >= FieldCount())
        throw core::EArgumentOutOfRange();
    return *FFields[static_cast<size_t>(index)];
}

TField* TFDMemTable::FindField(const QString& name) const
{
    for (const auto& f : FFields) {
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    }
    return nullptr;
}

TField& TFDMemTable::FieldByName(const QString& name) const
{
    TField* f = FindField(name);
    if (f == nullptr)
        throw data::EDatabaseError(
            QStringLiteral("%1: Field '%2' not found").arg(objectName(), name));
    return *f;
}

void TFDMemTable::SetActive(bool value)
{
    if (value)
        Open();
    else
        Close();
}

void TFDMemTable::Open()
{
    // Opening twice does nothing and emits no signal. Otherwise the first row, if any, becomes
    // current, so RecNo sends 1, or 0 when there are no rows.
    if (FActive)
        return;
    FActive = true;
    FCurrent = FRows.isEmpty() ? -1 : 0;
    FEof = FRows.isEmpty();
    emit DataChanged();
    emit CurrentRowChanged(RecNo());
}

void TFDMemTable::Close()
{
    // When the table is already closed and holds no rows, there is nothing to drop and no signal
    // is sent.
    if (!FActive && FRows.isEmpty())
        return;
    FActive = false;
    FRows.clear();
    FCurrent = -1;
    FEof = true;
    emit DataChanged();
    emit CurrentRowChanged(0);
}

int TFDMemTable::RecordCount() const
{
    // Rows that a closed table holds from AppendData are not counted until Open.
    return FActive ? static_cast<int>(FRows.size()) : 0;
}

int TFDMemTable::RecNo() const
{
    return FActive ? FCurrent + 1 : 0;
}

void TFDMemTable::CheckActive() const
{
    if (!FActive)
        throw data::EDatabaseError(
            QStringLiteral("%1: Cannot perform this operation on a closed dataset")
                .arg(objectName()));
}

void TFDMemTable::SetCurrent(int row)
{
    // The signal is sent only on a real move, so First on a table already at row 0 emits nothing.
    const bool moved = row != FCurrent;
    FCurrent = row;
    if (moved)
        emit CurrentRowChanged(RecNo());
}

void TFDMemTable::SetRecNo(int recNo)
{
    CheckActive();
    // Example: with 3 rows, SetRecNo(3) makes FCurrent 2 and clears Eof; 0 or 4 raise.
    if (recNo < 1 || recNo > RecordCount())
        throw core::EArgumentOutOfRange();
    FEof = false;
    SetCurrent(recNo - 1);
}

void TFDMemTable::First()
{
    CheckActive();
    FEof = FRows.isEmpty();
    SetCurrent(FRows.isEmpty() ? -1 : 0);
}

void TFDMemTable::Next()
{
    CheckActive();
    // At the last row the current row stays where it is and only Eof is set. With 3 rows and
    // FCurrent 2, the test 3 < 3 fails and Eof turns true.
    if (FCurrent + 1 < FRows.size())
        SetCurrent(FCurrent + 1);
    else
        FEof = true;
}

bool TFDMemTable::Eof() const
{
    return !FActive || FEof;
}

void TFDMemTable::AppendData(const remote::DataSet& source)
{
    // A closed table is reloaded from scratch. Its structure comes from the source only when it
    // has no fields; otherwise the existing fields keep their order and the source is matched to
    // them.
    if (!FActive) {
        FRows.clear();
        FCurrent = -1;
        if (FFields.empty()) {
            for (const auto& f : source.fields)
                AddField(f.name, f.type, f.size);
        }
    }
    // Where each of our fields is in the source, or -1.
    QVector<int> map;
    // Example: our fields ID, Name against source fields name, x, id give map 2, 0.
    for (const auto& f : FFields) {
        int found = -1;
        for (int i = 0; i < source.fields.size(); ++i) {
            if (source.fields[i].name.compare(f->FieldName(), Qt::CaseInsensitive) == 0) {
                found = i;
                break;
            }
        }
        map.append(found);
    }
    for (const auto& srcRow : source.rows) {
        QVector<core::Variant> row;
        row.reserve(map.size());
        for (int i : map) {
            // A field the source lacks, a source row that is too short, and an invalid or null
            // value all become Null.
            if (i < 0 || i >= srcRow.size() || !srcRow[i].isValid() || srcRow[i].isNull())
                row.append(core::Variant::MakeNull());
            else
                row.append(core::Variant::FromQVariant(srcRow[i]));
        }
        FRows.append(std::move(row));
    }
    // A closed table emits nothing and keeps FCurrent -1, and Open later picks the first row. An
    // open table that had no rows moves to its first new row.
    if (FActive) {
        if (FCurrent < 0 && !FRows.isEmpty()) {
            FEof = false;
            SetCurrent(0);
        }
        emit DataChanged();
    }
}

void TFDMemTable::AppendRecord(const QVector<core::Variant>& values)
{
    CheckActive();
    QVector<core::Variant> row;
    // Values beyond FieldCount() are ignored and missing ones become Null, so the row always
    // matches the field list.
    for (int i = 0; i < FieldCount(); ++i)
        row.append(i < values.size() ? values[i] : core::Variant::MakeNull());
    FRows.append(std::move(row));
    // Only the first row appended to an empty table becomes current; later appends leave the
    // current row where it is.
    if (FCurrent < 0) {
        FEof = false;
        SetCurrent(0);
    }
    emit DataChanged();
}

core::Variant TFDMemTable::CellValue(int row, int field) const
{
    CheckActive();
    // Bounds are checked against the rows held, which for an open table is the same as
    // RecordCount().
    if (row < 0 || row >= FRows.size() || field < 0 || field >= FieldCount())
        throw core::EArgumentOutOfRange();
    return FRows[row][field];
}
