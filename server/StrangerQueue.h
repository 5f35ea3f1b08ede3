#pragma once

// The calls of connections that have not logged in, waiting for one of the
// few workers that check passwords. Addresses take turns, one call each, so
// a flood from one address waits behind itself and not in front of others.
// A call is dropped when its connection goes. Not thread-safe: the socket
// thread owns it.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <deque>
#include <functional>
#include <optional>

namespace server {

class StrangerQueue
{
public:
    struct Entry
    {
        quint64 peer = 0;
        QByteArray payload;
    };

    void Push(const QString& address, quint64 peer, QByteArray payload);
    struct Taken
    {
        QString address;
        Entry entry;
    };
    // The next call in turn of an address `mayRun` lets run, or nullopt.
    std::optional<Taken> Take(const std::function<bool(const QString&)>& mayRun);
    // Forgets the call of a connection that has gone; false when it had none waiting.
    bool Drop(const QString& address, quint64 peer);

    qsizetype Size() const { return FSize; }

private:
    QHash<QString, std::deque<Entry>> FByAddress;
    std::deque<QString> FTurns; // addresses with calls waiting, in the order they are served
    qsizetype FSize = 0;
};

} // namespace server
