/*
 * Keeps one process-wide log of messages. Each AsInfo, AsWarning and AsError call appends an entry
 * under a mutex to a bounded deque. It then, unless echo is off, prints the line through Qt's
 * qInfo, qWarning or qCritical by level. Entries and Texts read copies taken under the same mutex,
 * and Clear empties the deque. The state is a function-local static, created on first use.
 */
#include "core/Logger.h"

#include <QMutex>
#include <QtGlobal>
#include <atomic>
#include <deque>

namespace {

constexpr size_t kMaxEntries = 10000;

struct LogState
{
    QMutex Mutex;
    std::deque<TGIS_Logger::Entry> Entries;
    std::atomic<bool> Echo{true};
};

LogState& State()
{
    static LogState state;
    return state;
}

void Log(TGIS_Logger::Level level, const QString& title, const QString& text)
{
    LogState& s = State();
    {
        QMutexLocker lock(&s.Mutex);
        s.Entries.push_back(TGIS_Logger::Entry{level, title, text});
        // Pushing entry 10001 drops the oldest, so at most 10000 remain.
        if (s.Entries.size() > kMaxEntries)
            s.Entries.pop_front();
    }
    // The entry is recorded whatever the echo setting. Qt's handler is called after the lock is
    // released, and the flag is atomic, so SetEchoToQt takes no lock.
    if (!s.Echo.load())
        return;
    // With an empty title, the text is printed alone, without ": ".
    const QString line = title.isEmpty() ? text : title + QStringLiteral(": ") + text;
    switch (level) {
    case TGIS_Logger::Level::Info:
        // The line goes in as a "%s" argument, so a '%' in a title or text is printed and not read
        // as a format.
        qInfo("%s", qUtf8Printable(line));
        break;
    case TGIS_Logger::Level::Warning:
        qWarning("%s", qUtf8Printable(line));
        break;
    case TGIS_Logger::Level::Error:
        qCritical("%s", qUtf8Printable(line));
        break;
    }
}

} // namespace

void TGIS_Logger::AsWarning(const QString& _title, const QString& _text)
{
    Log(Level::Warning, _title, _text);
}

void TGIS_Logger::AsError(const QString& _title, const QString& _text)
{
    Log(Level::Error, _title, _text);
}

void TGIS_Logger::AsInfo(const QString& _title, const QString& _text)
{
    Log(Level::Info, _title, _text);
}

std::vector<TGIS_Logger::Entry> TGIS_Logger::Entries()
{
    LogState& s = State();
    QMutexLocker lock(&s.Mutex);
    // This is a copy taken under the lock; Texts works on it without the mutex and drops titles
    // and levels.
    return std::vector<Entry>(s.Entries.begin(), s.Entries.end());
}

QStringList TGIS_Logger::Texts()
{
    QStringList out;
    for (const Entry& e : Entries())
        out.append(e.Text);
    return out;
}

void TGIS_Logger::Clear()
{
    LogState& s = State();
    QMutexLocker lock(&s.Mutex);
    s.Entries.clear();
}

void TGIS_Logger::SetEchoToQt(bool echo)
{
    State().Echo.store(echo);
}
