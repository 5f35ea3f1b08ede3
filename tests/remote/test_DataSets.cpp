/*
 * Checks the JSON form of remote data sets and the reader helpers. A list built in memory is
 * turned into JSON text, read back and compared field by field and value by value, including a row
 * of nulls and a set with no rows. Malformed objects must raise the protocol error. Lookups by
 * index or name raise list and range errors with fixed messages, and value lookup by field name is
 * case sensitive.
 */
#include "core/Exceptions.h"
#include "remote/DataSets.h"
#include "remote/RemoteError.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

using remote::DataSet;
using remote::Field;
using remote::FieldType;

namespace {

// One field per FieldType with a one-letter name. The row values are chosen to probe each
// conversion: 2^40 exceeds 32 bits, 0.25 is exact in binary so equality holds, the text is
// non-ASCII, the memo has CR LF, the timestamp carries milliseconds in UTC, and the blob holds a
// zero byte and 0xff.
DataSet EveryKind()
{
    DataSet ds;
    ds.name = QStringLiteral("todos");
    ds.fields = {{QStringLiteral("i"), FieldType::Integer, 0},
                 {QStringLiteral("l"), FieldType::LargeInt, 0},
                 {QStringLiteral("f"), FieldType::Float, 0},
                 {QStringLiteral("b"), FieldType::Boolean, 0},
                 {QStringLiteral("t"), FieldType::Text, 100},
                 {QStringLiteral("m"), FieldType::Memo, 0},
                 {QStringLiteral("d"), FieldType::TimeStamp, 0},
                 {QStringLiteral("x"), FieldType::Blob, 0}};
    const QDateTime stamp(QDate(2026, 12, 16), QTime(6, 30, 1, 250), QTimeZone::utc());
    ds.rows.append({QVariant(qint32(-7)), QVariant(qint64(1) << 40), QVariant(0.25), QVariant(true),
                    QStringLiteral("Ação"), QStringLiteral("linha 1\r\nlinha 2"), QVariant(stamp),
                    QVariant(QByteArray("\x00\xff", 2))});
    // Default QVariants are invalid, which is how a null is expressed.
    ds.rows.append(QVector<QVariant>(8)); // all null
    return ds;
}

QJsonObject Parse(const char* json)
{
    // Text that is not valid JSON gives an empty object.
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(DataSets, EveryFieldKindAndNullSurvivesTheJsonForm)
{
    TFDJSONDataSets list;
    list.Add(EveryKind());
    list.Add(DataSet{QStringLiteral("vazio"), {{QStringLiteral("id"), FieldType::Integer, 0}}, {}});
    // The list goes through JSON text, not just the object, so number and string formatting are
    // round-tripped too.
    const QByteArray text = QJsonDocument(list.ToJson()).toJson();
    const TFDJSONDataSets back = TFDJSONDataSets::FromJson(QJsonDocument::fromJson(text).object());
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Item(0).fields, list.Item(0).fields);
    ASSERT_EQ(back.Item(0).rows.size(), 2);
    const auto& row = back.Item(0).rows[0];
    EXPECT_EQ(row[0].toInt(), -7);
    EXPECT_EQ(row[1].toLongLong(), qint64(1) << 40);
    EXPECT_EQ(row[2].toDouble(), 0.25);
    EXPECT_EQ(row[3].toBool(), true);
    EXPECT_EQ(row[4].toString(), QStringLiteral("Ação"));
    EXPECT_EQ(row[5].toString(), QStringLiteral("linha 1\r\nlinha 2"));
    // The timestamp is compared with the value put in, not with a literal, so only what the round
    // trip changes is tested.
    EXPECT_EQ(row[6].toDateTime(), list.Item(0).rows[0][6].toDateTime());
    EXPECT_EQ(row[7].toByteArray(), QByteArray("\x00\xff", 2));
    for (const QVariant& v : back.Item(0).rows[1])
        EXPECT_FALSE(v.isValid());
    EXPECT_EQ(back.Item(1).name, QStringLiteral("vazio"));
    EXPECT_TRUE(back.Item(1).rows.isEmpty());
}

TEST(DataSets, MalformedListsAreRefused)
{
    // In order: no "datasets" key, datasets not an array, an element not an object, an unknown
    // type, a row longer than the fields, a fraction, 2^32, and a string for an integer. Then a
    // number for text, an unreadable timestamp, a blob value that does not decode, and a set with
    // no name.
    const char* cases[] = {
        R"({})",
        R"({"datasets": {}})",
        R"({"datasets": [1]})",
        R"({"datasets": [{"name": "a", "fields": [{"name": "x", "type": "mystery"}], "rows": []}]})",
        R"({"datasets": [{"name": "a", "fields": [{"name": "x", "type": "integer"}], "rows": [[1, 2]]}]})",
        R"({"datasets": [{"name": "a", "fields": [{"name": "x", "type": "integer"}], "rows": [[1.5]]}]})",
        R"({"datasets": [{"name": "a", "fields": [{"name": "x", "type": "integer"}], "rows": [[4294967296]]}]})",
        R"({"datasets": [{"name": "a", "fields": [{"name": "x", "type": "integer"}], "rows": [["1"]]}]})",
        R"({"datasets": [{"name": "a", "fields": [{"name": "x", "type": "text"}], "rows": [[1]]}]})",
        R"({"datasets": [{"name": "a", "fields": [{"name": "x", "type": "timestamp"}], "rows": [["yesterday"]]}]})",
        R"({"datasets": [{"name": "a", "fields": [{"name": "x", "type": "blob"}], "rows": [["***"]]}]})",
        R"({"datasets": [{"fields": [], "rows": []}]})",
    };
    for (const char* c : cases)
        EXPECT_THROW(TFDJSONDataSets::FromJson(Parse(c)), remote::EProtocolError) << c;
}

TEST(DataSetsReader, NilListAndMissingIndexRaiseTheClassLibraryErrors)
{
    try {
        // A null list pointer must raise EListError with this exact message.
        TFDJSONDataSetsReader::GetListValue(nullptr, 0);
        FAIL() << "no exception";
    } catch (const core::EListError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot read. List is nil"));
    }
    TFDJSONDataSets list;
    list.Add(EveryKind());
    EXPECT_EQ(TFDJSONDataSetsReader::GetListValue(&list, 0).name, QStringLiteral("todos"));
    // With one set, 1 is past the end and -1 is below it; both raise EArgumentOutOfRange.
    for (int bad : {1, -1}) {
        try {
            TFDJSONDataSetsReader::GetListValue(&list, bad);
            FAIL() << "no exception for " << bad;
        } catch (const core::EArgumentOutOfRange& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Argument out of range"));
        }
    }
    EXPECT_EQ(TFDJSONDataSetsReader::GetListValueByName(&list, QStringLiteral("todos")).rows.size(),
              2);
    EXPECT_THROW(TFDJSONDataSetsReader::GetListValueByName(&list, QStringLiteral("outro")),
                 core::EArgumentOutOfRange);
}

TEST(DataSets, ValueLooksUpByFieldName)
{
    const DataSet ds = EveryKind();
    // "T" is not "t", so field lookup is case sensitive.
    EXPECT_EQ(ds.FieldIndex(QStringLiteral("t")), 4);
    EXPECT_EQ(ds.FieldIndex(QStringLiteral("T")), -1);
    EXPECT_EQ(ds.Value(0, QStringLiteral("t")).toString(), QStringLiteral("Ação"));
    // Row 2 does not exist (rows are 0 and 1), and an unknown field name throws instead of giving
    // an invalid value.
    EXPECT_THROW(ds.Value(2, QStringLiteral("t")), core::EArgumentOutOfRange);
    EXPECT_THROW(ds.Value(0, QStringLiteral("nada")), core::EArgumentOutOfRange);
}
