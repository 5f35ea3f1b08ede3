#pragma once

// Named data sets as remote methods return them: plain values that a memory
// table can append, and the list type that carries several of them.

#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVector>

namespace remote {

// Field kinds a data set can carry. Values of each kind are held in a QVariant as:
// Integer qint32, LargeInt qint64, Float double, Boolean bool, Text/Memo QString,
// TimeStamp QDateTime, Blob QByteArray; a null value is an invalid QVariant.
enum class FieldType
{
    Integer,
    LargeInt,
    Float,
    Boolean,
    Text,
    Memo,
    TimeStamp,
    Blob
};

// The wire name of a field kind ("integer", "largeint", "float", "boolean",
// "text", "memo", "timestamp", "blob").
QString FieldTypeName(FieldType type);
// Raises remote::EProtocolError for an unknown name.
FieldType FieldTypeFromName(const QString& name);

struct Field
{
    QString name;
    FieldType type = FieldType::Integer;
    int size = 0; // characters for Text; 0 for the other kinds

    bool operator==(const Field&) const = default;
};

struct DataSet
{
    QString name;
    QVector<Field> fields;
    QVector<QVector<QVariant>> rows; // each row holds one value per field, in field order

    // Index of the field with this name (exact match), or -1.
    int FieldIndex(const QString& fieldName) const;
    // Value of a field in a row; raises core::EArgumentOutOfRange for a bad row or field.
    QVariant Value(int row, const QString& fieldName) const;

    bool operator==(const DataSet&) const = default;
};

// JSON form of one data set; FromJson raises remote::EProtocolError on a
// malformed object (unknown type, row of the wrong width, value of the wrong kind).
QJsonObject DataSetToJson(const DataSet& dataSet);
DataSet DataSetFromJson(const QJsonObject& json);

} // namespace remote

// A list of named data sets, as a data-set-list result of a remote method.
class TFDJSONDataSets
{
public:
    TFDJSONDataSets() = default;

    void Add(const remote::DataSet& dataSet);
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises core::EArgumentOutOfRange when index is outside [0, Count()).
    const remote::DataSet& Item(int index) const;
    const QVector<remote::DataSet>& Items() const { return FItems; }

    QJsonObject ToJson() const;
    // Raises remote::EProtocolError on a malformed object.
    static TFDJSONDataSets FromJson(const QJsonObject& json);

    bool operator==(const TFDJSONDataSets&) const = default;

private:
    QVector<remote::DataSet> FItems;
};

// Reads data sets out of a list that a command returned.
class TFDJSONDataSetsReader
{
public:
    // Data set `index` of the list. A null list raises core::EListError
    // ("Cannot read. List is nil"); a missing index raises core::EArgumentOutOfRange.
    static const remote::DataSet& GetListValue(const TFDJSONDataSets* list, int index);
    // The first data set named `name`; raises core::EArgumentOutOfRange when there is none.
    static const remote::DataSet& GetListValueByName(const TFDJSONDataSets* list,
                                                     const QString& name);
};
