/*
 * Tests the in-memory table and its bindings. A fixture table with fields id, nome and os is
 * filled from datasets that Projects builds. The cases check how AppendData behaves when the table
 * is open or closed, how dataset fields are matched to table fields, cursor moves, and the errors
 * raised. The widget cases link a combo box or list to the "nome" field and check that the widget
 * and the table's current row follow each other. They call App() first so that a QApplication
 * exists.
 */
#include "data/Bindings.h"
#include "data/MemTable.h"
#include "support/TestApplication.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using remote::FieldType;

namespace {

// One QApplication for the widget cases of this binary.
QApplication& App()
{
    return support::TestApplication();
}

// Builds a dataset shaped like the fixture's table, with os left as an empty string. Each pair
// becomes one row in the given order, so Projects({}) gives the fields and no rows.
remote::DataSet Projects(std::initializer_list<std::pair<int, const char*>> rows)
{
    remote::DataSet ds;
    ds.name = QStringLiteral("projetos");
    ds.fields = {{QStringLiteral("id"), FieldType::Integer, 0},
                 {QStringLiteral("nome"), FieldType::Text, 100},
                 {QStringLiteral("os"), FieldType::Text, 100}};
    for (const auto& [id, nome] : rows)
        ds.rows.append({QVariant(id), QVariant(QString::fromUtf8(nome)), QVariant(QString())});
    return ds;
}

class MemTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        table.setObjectName(QStringLiteral("fdm_projetos"));
        table.AddField(QStringLiteral("id"), FieldType::Integer);
        table.AddField(QStringLiteral("nome"), FieldType::Text, 100);
        table.AddField(QStringLiteral("os"), FieldType::Text, 100);
    }
    // Reads column 1 (nome) of every record by index rather than by moving the cursor.
    QStringList Names()
    {
        QStringList out;
        for (int r = 0; r < table.RecordCount(); ++r)
            out << table.CellValue(r, 1).AsString();
        return out;
    }
    TFDMemTable table;
};

TEST_F(MemTableTest, AppendDataReplacesClosedAndAppendsToOpen)
{
    table.AppendData(Projects({{1, "quabeno"}, {2, "tessolin"}}));
    table.Open();
    EXPECT_EQ(Names(), (QStringList{"quabeno", "tessolin"}));

    // Open: the rows come after those already there.
    table.AppendData(Projects({{3, "marvelo"}}));
    EXPECT_EQ(Names(), (QStringList{"quabeno", "tessolin", "marvelo"}));
    // Appending the same row twice gives four records, so AppendData does not merge rows by id.
    table.AppendData(Projects({{3, "marvelo"}}));
    EXPECT_EQ(table.RecordCount(), 4);

    // Closed: the content is replaced.
    table.Close();
    // Close drops the rows, so the next AppendData on the closed table loads the table afresh.
    EXPECT_EQ(table.RecordCount(), 0);
    table.AppendData(Projects({{9, "novo"}}));
    table.Open();
    EXPECT_EQ(Names(), (QStringList{"novo"}));
    EXPECT_EQ(table.FieldByName(QStringLiteral("id")).AsInteger(), 9);
}

TEST_F(MemTableTest, AppendDataOnClosedTableWithRowsStillReplaces)
{
    table.AppendData(Projects({{1, "a"}, {2, "b"}}));
    // Both appends happen while the table is closed, so the second replaces the first even though
    // rows are already held.
    table.AppendData(Projects({{3, "c"}}));
    table.Open();
    EXPECT_EQ(Names(), (QStringList{"c"}));
}

TEST_F(MemTableTest, FieldsMatchByNameIgnoringCaseAndMissingReadNull)
{
    remote::DataSet ds;
    // The dataset's order differs from the table's and its names are upper-case. "extra" has no
    // table column and is dropped, and os has no dataset column, so it reads null. The second
    // row's ID is an invalid QVariant, which reads as null and gives 0 from AsInteger.
    ds.fields = {{QStringLiteral("NOME"), FieldType::Text, 100},
                 {QStringLiteral("extra"), FieldType::Integer, 0},
                 {QStringLiteral("ID"), FieldType::Integer, 0}};
    ds.rows.append({QVariant(QStringLiteral("x")), QVariant(5), QVariant(7)});
    ds.rows.append({QVariant(QStringLiteral("y")), QVariant(6), QVariant()});
    table.AppendData(ds);
    table.Open();
    EXPECT_EQ(table.FieldByName(QStringLiteral("id")).AsInteger(), 7);
    EXPECT_EQ(table.FieldByName(QStringLiteral("nome")).AsString(), QStringLiteral("x"));
    EXPECT_TRUE(table.FieldByName(QStringLiteral("os")).IsNull());
    EXPECT_EQ(table.FindField(QStringLiteral("extra")), nullptr);
    table.Next();
    EXPECT_TRUE(table.FieldByName(QStringLiteral("id")).IsNull());
    EXPECT_EQ(table.FieldByName(QStringLiteral("id")).AsInteger(), 0);
}

TEST(MemTable, StructureComesFromTheFirstDataSetWhenNoneIsDefined)
{
    // This table has no AddField calls, so the first dataset supplies its fields, including their
    // sizes.
    TFDMemTable t;
    t.AppendData(Projects({{4, "d"}}));
    ASSERT_EQ(t.FieldCount(), 3);
    EXPECT_EQ(t.Fields(1).FieldName(), QStringLiteral("nome"));
    EXPECT_EQ(t.Fields(1).Size(), 100);
    t.Open();
    EXPECT_EQ(t.FieldByName(QStringLiteral("nome")).AsString(), QStringLiteral("d"));
}

TEST_F(MemTableTest, EmptyOpenTableReadsNullAndClosedTableRaises)
{
    // Before Open, reading a known field's value throws, and an unknown name throws at lookup.
    EXPECT_THROW(table.FieldByName(QStringLiteral("id")).Value(), data::EDatabaseError);
    EXPECT_THROW(table.FieldByName(QStringLiteral("nada")), data::EDatabaseError);
    table.AppendData(Projects({}));
    table.Open();
    EXPECT_TRUE(table.IsEmpty());
    // An open table with no rows has RecNo 0 and Eof true. Its fields read null, which gives 0 and
    // an empty string.
    EXPECT_EQ(table.RecNo(), 0);
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.FieldByName(QStringLiteral("id")).AsInteger(), 0);
    EXPECT_EQ(table.FieldByName(QStringLiteral("nome")).AsString(), QString());
}

TEST_F(MemTableTest, CurrentRowMovesAndReports)
{
    table.AppendData(Projects({{1, "a"}, {2, "b"}, {3, "c"}}));
    // The spy is attached before Open so that Open's move to row 1 is counted. SetRecNo(3) is the
    // second signal, and the two out-of-range calls throw without moving, so the count is 2 and
    // the last row reported is 3.
    QSignalSpy moved(&table, &TFDMemTable::CurrentRowChanged);
    table.Open();
    EXPECT_EQ(table.RecNo(), 1);
    table.SetRecNo(3);
    EXPECT_EQ(table.FieldByName(QStringLiteral("id")).AsInteger(), 3);
    EXPECT_THROW(table.SetRecNo(4), core::EArgumentOutOfRange);
    EXPECT_THROW(table.SetRecNo(0), core::EArgumentOutOfRange);
    EXPECT_EQ(table.RecNo(), 3);
    ASSERT_EQ(moved.count(), 2);
    EXPECT_EQ(moved.at(1).at(0).toInt(), 3);

    QList<int> ids;
    for (table.First(); !table.Eof(); table.Next())
        ids << table.FieldByName(QStringLiteral("id")).AsInteger();
    EXPECT_EQ(ids, (QList<int>{1, 2, 3}));
}

TEST_F(MemTableTest, AppendingToAnEmptyOpenTableMakesTheFirstRowCurrent)
{
    table.Open();
    EXPECT_EQ(table.RecNo(), 0);
    table.AppendData(Projects({{5, "e"}}));
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(table.FieldByName(QStringLiteral("id")).AsInteger(), 5);
}

TEST_F(MemTableTest, StructureIsFixedWhileOpen)
{
    table.Open();
    EXPECT_THROW(table.AddField(QStringLiteral("more"), FieldType::Integer), data::EDatabaseError);
}

TEST_F(MemTableTest, ComboFollowsTheTableAndMovesIt)
{
    App();
    QComboBox combo;
    // The link is made before the table has data, so the combo starts empty.
    TLinkListControlToField link(table, QStringLiteral("nome"), &combo);
    EXPECT_EQ(combo.count(), 0);

    table.AppendData(Projects({{1, "a"}, {2, "b"}, {3, "c"}}));
    table.Open();
    ASSERT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.itemText(2), QStringLiteral("c"));
    EXPECT_EQ(combo.currentIndex(), 0);

    // Combo indexes start at 0 and RecNo starts at 1, so index 2 selects record 3.
    combo.setCurrentIndex(2); // the user's pick
    EXPECT_EQ(table.RecNo(), 3);
    EXPECT_EQ(table.FieldByName(QStringLiteral("id")).AsInteger(), 3);

    table.SetRecNo(2);
    EXPECT_EQ(combo.currentIndex(), 1);

    // Appending to the open table adds an item but keeps the current index at 1.
    table.AppendData(Projects({{4, "d"}}));
    EXPECT_EQ(combo.count(), 4);
    EXPECT_EQ(combo.currentIndex(), 1);

    table.Close();
    EXPECT_EQ(combo.count(), 0);
}

TEST_F(MemTableTest, ListFollowsTheTableAndMovesItOnClick)
{
    App();
    QListWidget list;
    // Gives both items an on-screen rectangle for the mouse click below.
    list.resize(200, 200);
    TLinkListControlToField link(table, QStringLiteral("nome"), &list);
    table.AppendData(Projects({{10, "x"}, {20, "y"}}));
    table.Open();
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.currentRow(), 0);

    list.show();
    const QRect second = list.visualItemRect(list.item(1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(table.RecNo(), 2);
    EXPECT_EQ(table.FieldByName(QStringLiteral("id")).AsInteger(), 20);

    // Replacing the content (closed, then appended, then opened) shows the new rows.
    table.Close();
    table.AppendData(Projects({{30, "z"}}));
    table.Open();
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.item(0)->text(), QStringLiteral("z"));
    EXPECT_EQ(list.currentRow(), 0);
}

TEST(AdapterBindSource, BoundControlsReadAgainOnRefresh)
{
    App();
    QString name = QStringLiteral("ana");
    bool failing = false;
    TAdapterBindSource source;
    // The getter reads name on each call and throws once failing is set.
    source.AddField(QStringLiteral("UsuarioNome"), [&]() -> QVariant {
        if (failing)
            throw data::EDatabaseError(QStringLiteral("closed"));
        return name;
    });

    QLabel label;
    int applied = 0;
    source.Bind(QStringLiteral("UsuarioNome"), &label, [&](const QVariant& v) {
        ++applied;
        label.setText(QStringLiteral("Usuario: ") + v.toString());
    });
    // Bind applies the current value at once, without waiting for a Refresh.
    EXPECT_EQ(label.text(), QStringLiteral("Usuario: ana")); // activates itself

    name = QStringLiteral("bia");
    // Changing name reaches the label only through Refresh.
    EXPECT_EQ(label.text(), QStringLiteral("Usuario: ana"));
    source.Refresh();
    EXPECT_EQ(label.text(), QStringLiteral("Usuario: bia"));

    failing = true;
    source.Refresh();
    // A getter that throws leaves the label with only its prefix, and the exception does not
    // escape Refresh.
    EXPECT_EQ(label.text(), QStringLiteral("Usuario: "));
    EXPECT_FALSE(source.Value(QStringLiteral("nada")).isValid());

    {
        QLabel gone;
        source.Bind(QStringLiteral("UsuarioNome"), &gone, [&](const QVariant&) { ++applied; });
    }
    // The destroyed label's callback ran once, at Bind. Afterwards each Refresh calls only the
    // live label's callback, so applied grows by exactly one.
    const int before = applied;
    source.Refresh(); // the destroyed control is no longer called
    EXPECT_EQ(applied, before + 1);
}

} // namespace
