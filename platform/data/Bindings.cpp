/*
 * Connects data to controls. TLinkListControlToField copies one field of every table row into a
 * combo box or list and keeps the selection and the table's current row in step, using FUpdating
 * to ignore the control signals its own changes cause. TAdapterBindSource keeps named getters;
 * each binding runs once when made and again whenever Refresh emits Refreshed.
 */
#include "data/Bindings.h"

#include <QComboBox>
#include <QListWidget>

TLinkListControlToField::TLinkListControlToField(TFDMemTable& table, const QString& fieldName,
                                                 QComboBox* control, QObject* parent)
    : QObject(parent), FTable(table), FFieldName(fieldName), FCombo(control)
{
    // Connect fills the control before its selection signal is connected, so the first fill cannot
    // move the table.
    Connect();
    connect(control, &QComboBox::currentIndexChanged, this,
            &TLinkListControlToField::ControlSelected);
}

TLinkListControlToField::TLinkListControlToField(TFDMemTable& table, const QString& fieldName,
                                                 QListWidget* control, QObject* parent)
    : QObject(parent), FTable(table), FFieldName(fieldName), FList(control)
{
    Connect();
    connect(control, &QListWidget::currentRowChanged, this,
            &TLinkListControlToField::ControlSelected);
}

void TLinkListControlToField::Connect()
{
    connect(&FTable, &TFDMemTable::DataChanged, this, &TLinkListControlToField::FillList);
    // A data change refills the control; a row change only moves the selection.
    connect(&FTable, &TFDMemTable::CurrentRowChanged, this,
            &TLinkListControlToField::SelectCurrent);
    FillList();
}

void TLinkListControlToField::FillList()
{
    QStringList items;
    // A closed table leaves the control empty.
    if (FTable.Active()) {
        const TField& field = FTable.FieldByName(FFieldName);
        for (int row = 0; row < FTable.RecordCount(); ++row)
            items.append(FTable.CellValue(row, field.Index()).AsString());
    }
    // clear and addItems emit index changes; with FUpdating set ControlSelected ignores them
    // instead of moving the table.
    FUpdating = true;
    if (FCombo) {
        FCombo->clear();
        FCombo->addItems(items);
    }
    if (FList) {
        FList->clear();
        FList->addItems(items);
    }
    FUpdating = false;
    SelectCurrent();
}

void TLinkListControlToField::SelectCurrent()
{
    // RecNo counts from 1 and control indexes from 0; a RecNo of 0 gives -1, which leaves nothing
    // selected.
    const int index = FTable.RecNo() - 1;
    FUpdating = true;
    if (FCombo)
        FCombo->setCurrentIndex(index);
    if (FList)
        FList->setCurrentRow(index);
    FUpdating = false;
}

void TLinkListControlToField::ControlSelected(int index)
{
    // A cleared control reports -1; that and any index past the last row leave the table alone.
    if (FUpdating || index < 0 || index >= FTable.RecordCount())
        return;
    FTable.SetRecNo(index + 1);
}

TAdapterBindSource::TAdapterBindSource(QObject* parent) : QObject(parent) {}

void TAdapterBindSource::AddField(const QString& name, Getter getter)
{
    // Names are matched exactly, case included, so a repeated name replaces the getter and keeps
    // its place.
    for (auto& f : FFields) {
        if (f.name == name) {
            f.getter = std::move(getter);
            return;
        }
    }
    FFields.push_back({name, std::move(getter)});
}

bool TAdapterBindSource::HasField(const QString& name) const
{
    for (const auto& f : FFields) {
        if (f.name == name)
            return true;
    }
    return false;
}

QVariant TAdapterBindSource::Value(const QString& name) const
{
    for (const auto& f : FFields) {
        if (f.name == name && f.getter) {
            try {
                return f.getter();
            } catch (const core::Exception&) {
                // A property that cannot be read yet (its table is closed).
                return {};
            }
        }
    }
    return {};
}

void TAdapterBindSource::Bind(const QString& name, QObject* context, Apply apply)
{
    // FAutoActivate is read on each run, so turning it off suspends the updates without undoing
    // the bindings.
    auto run = [this, name, apply] {
        if (FAutoActivate)
            apply(Value(name));
    };
    // With context as the receiver, Qt drops the connection once context is destroyed.
    connect(this, &TAdapterBindSource::Refreshed, context, run);
    run();
}

void TAdapterBindSource::Refresh()
{
    emit Refreshed();
}
