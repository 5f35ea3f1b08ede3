/*
 * Converts data sets between their in-memory form and the JSON objects that remote methods
 * exchange, and keeps several of them in a list where they can be looked up. Outgoing values are
 * written by field kind without checks. Incoming objects are checked field by field and value by
 * value against the declared kinds, and the first mismatch raises EProtocolError, so no partial
 * data set or list is returned. The list's JSON form wraps its data sets in a "datasets" array,
 * and each entry is parsed with DataSetFromJson.
 */
#include "remote/DataSets.h"

#include "core/Base64.h"
#include "core/Exceptions.h"
#include "core/Messages.h"
#include "remote/RemoteError.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>
#include <cmath>
#include <limits>

namespace remote {

namespace {

struct TypeName
{
    FieldType type;
    const char* name;
};

// Both name lookups scan this table, and FieldTypeFromName matches names exactly and
// case-sensitively.
constexpr TypeName kTypeNames[] = {
    {FieldType::Integer, "integer"},     {FieldType::LargeInt, "largeint"},
    {FieldType::Float, "float"},         {FieldType::Boolean, "boolean"},
    {FieldType::Text, "text"},           {FieldType::Memo, "memo"},
    {FieldType::TimeStamp, "timestamp"}, {FieldType::Blob, "blob"},
};

// Every check in data-set parsing ends here, and the detail follows a fixed prefix, e.g.
// "Malformed data set: size of Code is out of range".
[[noreturn]] void Malformed(const QString& what)
{
    throw EProtocolError(QStringLiteral("Malformed data set: %1").arg(what));
}

// Integers travel as JSON numbers; a number with a fraction or out of range is refused.
qint64 IntegerOf(const QJsonValue& v, qint64 lo, qint64 hi, const QString& where)
{
    if (!v.isDouble())
        Malformed(QStringLiteral("%1 is not a number").arg(where));
    // toInteger returns the given default, the qint64 minimum, when the number has a fraction or
    // does not fit qint64. That minimum is therefore a sentinel, and a number equal to it is also
    // reported as out of range.
    const qint64 i = v.toInteger(std::numeric_limits<qint64>::min());
    if (i == std::numeric_limits<qint64>::min()) {
        const double d = v.toDouble();
        // This tells the two sentinel cases apart: 1.5 has floor 1 and is "not an integer", while
        // 1e20 is whole and is "out of range".
        if (std::floor(d) != d)
            Malformed(QStringLiteral("%1 is not an integer").arg(where));
        Malformed(QStringLiteral("%1 is out of range").arg(where));
    }
    // lo and hi are both inclusive, e.g. [0, 2147483647] for a field size.
    if (i < lo || i > hi)
        Malformed(QStringLiteral("%1 is out of range").arg(where));
    return i;
}

QJsonValue ValueToJson(const QVariant& value, FieldType type)
{
    // An invalid or null QVariant becomes JSON null, whatever the field kind.
    if (!value.isValid() || value.isNull())
        return QJsonValue(QJsonValue::Null);
    switch (type) {
    case FieldType::Integer:
    case FieldType::LargeInt:
        return QJsonValue(value.toLongLong());
    case FieldType::Float:
        return QJsonValue(value.toDouble());
    case FieldType::Boolean:
        return QJsonValue(value.toBool());
    case FieldType::Text:
    case FieldType::Memo:
        return QJsonValue(value.toString());
    case FieldType::TimeStamp:
        // The time stamp is written in ISO form with milliseconds, the same format ValueFromJson
        // parses.
        return QJsonValue(value.toDateTime().toString(Qt::ISODateWithMs));
    case FieldType::Blob:
        return QJsonValue(core::EncodeBase64SingleLine(value.toByteArray()));
    }
    // This is reached only for a value outside the enumeration.
    return QJsonValue(QJsonValue::Null);
}

QVariant ValueFromJson(const QJsonValue& v, FieldType type, const QString& where)
{
    // JSON null reads back as an invalid QVariant for every kind, which matches what ValueToJson
    // writes for a null value.
    if (v.isNull())
        return QVariant();
    switch (type) {
    case FieldType::Integer:
        return QVariant(static_cast<qint32>(IntegerOf(v, std::numeric_limits<qint32>::min(),
                                                      std::numeric_limits<qint32>::max(), where)));
    case FieldType::LargeInt:
        // The lower bound is one above the qint64 minimum, because IntegerOf uses that minimum as
        // its sentinel and refuses it anyway.
        return QVariant(IntegerOf(v, std::numeric_limits<qint64>::min() + 1,
                                  std::numeric_limits<qint64>::max(), where));
    case FieldType::Float:
        if (!v.isDouble())
            Malformed(QStringLiteral("%1 is not a number").arg(where));
        return QVariant(v.toDouble());
    case FieldType::Boolean:
        if (!v.isBool())
            Malformed(QStringLiteral("%1 is not a boolean").arg(where));
        return QVariant(v.toBool());
    case FieldType::Text:
    case FieldType::Memo:
        if (!v.isString())
            Malformed(QStringLiteral("%1 is not a text").arg(where));
        return QVariant(v.toString());
    case FieldType::TimeStamp: {
        if (!v.isString())
            Malformed(QStringLiteral("%1 is not a time stamp").arg(where));
        const QDateTime dt = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        // An unparsable string gives an invalid QDateTime and is refused.
        if (!dt.isValid())
            Malformed(QStringLiteral("%1 is not a time stamp").arg(where));
        return QVariant(dt);
    }
    case FieldType::Blob: {
        // A value that is not a string skips decoding and fails the same check as bad Base64.
        const auto bytes = v.isString()
                               ? core::TryDecodeBase64(v.toString(), core::Base64Blanks::Refuse)
                               : std::nullopt;
        if (!bytes)
            Malformed(QStringLiteral("%1 is not Base64").arg(where));
        return QVariant(*bytes);
    }
    }
    return QVariant();
}

} // namespace

// Returns an empty string for a value that is absent from kTypeNames.
QString FieldTypeName(FieldType type)
{
    for (const auto& t : kTypeNames)
        if (t.type == type)
            return QString::fromLatin1(t.name);
    return QString();
}

// The match is exact and case-sensitive: "Integer" is unknown and raises EProtocolError.
FieldType FieldTypeFromName(const QString& name)
{
    for (const auto& t : kTypeNames)
        if (name == QLatin1String(t.name))
            return t.type;
    throw EProtocolError(QStringLiteral("Unknown field type \"%1\"").arg(name));
}

int DataSet::FieldIndex(const QString& fieldName) const
{
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].name == fieldName)
            return i;
    return -1;
}

QVariant DataSet::Value(int row, const QString& fieldName) const
{
    const int f = FieldIndex(fieldName);
    // The width check covers rows built in memory with fewer values than fields; rows read by
    // DataSetFromJson always hold one value per field.
    if (row < 0 || row >= rows.size() || f < 0 || f >= rows[row].size())
        throw core::EArgumentOutOfRange();
    return rows[row][f];
}

QJsonObject DataSetToJson(const DataSet& dataSet)
{
    QJsonArray fields;
    // The size is written for every field, as 0 for kinds that do not use it.
    for (const Field& f : dataSet.fields)
        fields.append(QJsonObject{{QStringLiteral("name"), f.name},
                                  {QStringLiteral("type"), FieldTypeName(f.type)},
                                  {QStringLiteral("size"), f.size}});
    QJsonArray rows;
    for (const auto& row : dataSet.rows) {
        QJsonArray r;
        for (int i = 0; i < dataSet.fields.size(); ++i)
            r.append(ValueToJson(i < row.size() ? row[i] : QVariant(), dataSet.fields[i].type));
        rows.append(r);
    }
    return QJsonObject{{QStringLiteral("name"), dataSet.name},
                       {QStringLiteral("fields"), fields},
                       {QStringLiteral("rows"), rows}};
}

DataSet DataSetFromJson(const QJsonObject& json)
{
    DataSet ds;
    const QJsonValue name = json.value(QStringLiteral("name"));
    if (!name.isString())
        Malformed(QStringLiteral("no name"));
    ds.name = name.toString();
    const QJsonValue fields = json.value(QStringLiteral("fields"));
    const QJsonValue rows = json.value(QStringLiteral("rows"));
    // Both arrays must be present, though either may be empty.
    if (!fields.isArray() || !rows.isArray())
        Malformed(QStringLiteral("\"%1\" lacks fields or rows").arg(ds.name));
    // Fields are read before rows because each row value is checked against the kind of the field
    // at its position.
    for (const QJsonValue& fv : fields.toArray()) {
        const QJsonObject fo = fv.toObject();
        if (!fv.isObject() || !fo.value(QStringLiteral("name")).isString() ||
            !fo.value(QStringLiteral("type")).isString())
            Malformed(QStringLiteral("a field of \"%1\" is not a field").arg(ds.name));
        Field f;
        f.name = fo.value(QStringLiteral("name")).toString();
        f.type = FieldTypeFromName(fo.value(QStringLiteral("type")).toString());
        const QJsonValue size = fo.value(QStringLiteral("size"));
        // A missing or null size keeps the default 0; a present size must be a whole number in [0,
        // int32 max].
        if (!size.isUndefined() && !size.isNull())
            f.size = static_cast<int>(IntegerOf(size, 0, std::numeric_limits<qint32>::max(),
                                                QStringLiteral("size of %1").arg(f.name)));
        ds.fields.append(f);
    }
    const QJsonArray rowArray = rows.toArray();
    ds.rows.reserve(rowArray.size());
    for (int r = 0; r < rowArray.size(); ++r) {
        const QJsonValue rv = rowArray.at(r);
        const QJsonArray ra = rv.toArray();
        // Each row must have exactly as many values as there are fields: with 3 fields, a row of 2
        // or 4 values is refused rather than padded.
        if (!rv.isArray() || ra.size() != ds.fields.size())
            Malformed(
                QStringLiteral("row %1 of \"%2\" does not match its fields").arg(r).arg(ds.name));
        QVector<QVariant> row;
        row.reserve(ra.size());
        // The location text names the field and the row for the error message, e.g. "Price" of row
        // 2 is not a number.
        for (int i = 0; i < ra.size(); ++i)
            row.append(
                ValueFromJson(ra.at(i), ds.fields[i].type,
                              QStringLiteral("\"%1\" of row %2").arg(ds.fields[i].name).arg(r)));
        ds.rows.append(std::move(row));
    }
    return ds;
}

} // namespace remote

// Appends a copy; names are not checked for uniqueness.
void TFDJSONDataSets::Add(const remote::DataSet& dataSet)
{
    FItems.append(dataSet);
}

const remote::DataSet& TFDJSONDataSets::Item(int index) const
{
    if (index < 0 || index >= FItems.size())
        throw core::EArgumentOutOfRange(core::MsgArgumentOutOfRange);
    return FItems[index];
}

QJsonObject TFDJSONDataSets::ToJson() const
{
    QJsonArray list;
    for (const auto& ds : FItems)
        list.append(remote::DataSetToJson(ds));
    return QJsonObject{{QStringLiteral("datasets"), list}};
}

// The first malformed item stops the whole list, and nothing read before it is returned.
TFDJSONDataSets TFDJSONDataSets::FromJson(const QJsonObject& json)
{
    const QJsonValue list = json.value(QStringLiteral("datasets"));
    if (!list.isArray())
        throw remote::EProtocolError(
            QStringLiteral("Malformed data-set list: no \"datasets\" array"));
    TFDJSONDataSets result;
    for (const QJsonValue& v : list.toArray()) {
        if (!v.isObject())
            throw remote::EProtocolError(
                QStringLiteral("Malformed data-set list: an item is not an object"));
        result.Add(remote::DataSetFromJson(v.toObject()));
    }
    return result;
}

const remote::DataSet& TFDJSONDataSetsReader::GetListValue(const TFDJSONDataSets* list, int index)
{
    if (!list)
        throw core::EListError(core::MsgListIsNil);
    return list->Item(index);
}

const remote::DataSet& TFDJSONDataSetsReader::GetListValueByName(const TFDJSONDataSets* list,
                                                                 const QString& name)
{
    if (!list)
        throw core::EListError(core::MsgListIsNil);
    // The list is scanned in order and the first match is returned, so later data sets with the
    // same name are never reached. The reference points into the list and is usable only while the
    // list lives unchanged.
    for (const auto& ds : list->Items())
        if (ds.name == name)
            return ds;
    throw core::EArgumentOutOfRange(core::MsgArgumentOutOfRange);
}
