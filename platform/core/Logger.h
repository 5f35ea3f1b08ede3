#pragma once

// TGIS_Logger: warnings and errors of the GIS units ("Bad <key>" for unreadable
// drawing values, ...). Each message goes to Qt's message handler and to an
// in-memory log that tests read and clear. Thread-safe.

#include <QString>
#include <QStringList>
#include <vector>

class TGIS_Logger
{
public:
    enum class Level
    {
        Info,
        Warning,
        Error,
    };
    struct Entry
    {
        Level Kind;
        QString Title;
        QString Text;
    };

    /// Logs a warning (qWarning "<title>: <text>").
    static void AsWarning(const QString& _title, const QString& _text);
    static void AsError(const QString& _title, const QString& _text);
    static void AsInfo(const QString& _title, const QString& _text);

    /// Copy of the in-memory log, oldest first (kept to the last 10000 entries).
    static std::vector<Entry> Entries();
    /// Texts of the entries (of every level), oldest first.
    static QStringList Texts();
    static void Clear();
    /// False silences the Qt output (the in-memory log still records); default true.
    static void SetEchoToQt(bool echo);
};
