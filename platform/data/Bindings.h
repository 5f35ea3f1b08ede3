#pragma once

// Bindings between data and controls: a list or combo box that shows one
// field of a memory table, follows its current row and moves it when the user
// selects; and an adapter over an object's properties whose Refresh makes
// every bound control read its property again.

#include "data/MemTable.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

class QComboBox;
class QListWidget;

/// Shows the values of one field of a table as the items of a combo box or a
/// list; the selected item is the table's current row, both ways.
class TLinkListControlToField : public QObject
{
    Q_OBJECT

public:
    TLinkListControlToField(TFDMemTable& table, const QString& fieldName, QComboBox* control,
                            QObject* parent = nullptr);
    TLinkListControlToField(TFDMemTable& table, const QString& fieldName, QListWidget* control,
                            QObject* parent = nullptr);

    /// Fills the control again from the table.
    void FillList();

private:
    void Connect();
    void SelectCurrent();
    void ControlSelected(int index);

    TFDMemTable& FTable;
    QString FFieldName;
    QPointer<QComboBox> FCombo;
    QPointer<QListWidget> FList;
    bool FUpdating = false;
};

/// Publishes named values of an object (read through getters) to bound
/// controls. It activates itself: a binding reads its value when made, and
/// again on every Refresh.
class TAdapterBindSource : public QObject
{
    Q_OBJECT

public:
    using Getter = std::function<QVariant()>;
    using Apply = std::function<void(const QVariant&)>;

    explicit TAdapterBindSource(QObject* parent = nullptr);

    /// Declares a field and how to read it (replaces an earlier getter of that name).
    void AddField(const QString& name, Getter getter);
    bool HasField(const QString& name) const;
    /// The field's current value; invalid when it is unknown or its getter fails
    /// (a control then shows its empty state).
    QVariant Value(const QString& name) const;

    /// Binds a field to a control: apply runs now and after every Refresh, as
    /// long as context lives.
    void Bind(const QString& name, QObject* context, Apply apply);

    bool AutoActivate() const { return FAutoActivate; }
    void SetAutoActivate(bool value) { FAutoActivate = value; }
    bool Active() const { return FAutoActivate; }

    /// Makes every bound control read its field again.
    void Refresh();

signals:
    void Refreshed();

private:
    struct FieldEntry
    {
        QString name;
        Getter getter;
    };
    std::vector<FieldEntry> FFields;
    bool FAutoActivate = true;
};
