/*
 * Queues calls per address and serves addresses round-robin, one call per turn. FTurns lists each
 * address exactly once while it has calls waiting; FSize counts calls over all addresses.
 */
#include "StrangerQueue.h"

#include <algorithm>

namespace server {

void StrangerQueue::Push(const QString& address, quint64 peer, QByteArray payload)
{
    std::deque<Entry>& calls = FByAddress[address];
    // An empty deque means the address was not waiting yet, so it joins the end of the turns.
    if (calls.empty())
        FTurns.push_back(address);
    calls.push_back(Entry{peer, std::move(payload)});
    ++FSize;
}

std::optional<StrangerQueue::Taken>
StrangerQueue::Take(const std::function<bool(const QString&)>& mayRun)
{
    // Addresses mayRun refuses keep their place in the turns.
    const auto turn = std::find_if(FTurns.begin(), FTurns.end(), mayRun);
    if (turn == FTurns.end())
        return std::nullopt;
    QString address = std::move(*turn);
    FTurns.erase(turn);
    const auto it = FByAddress.find(address);
    Entry entry = std::move(it->front());
    it->pop_front();
    --FSize;
    if (it->empty())
        FByAddress.erase(it);
    else
        FTurns.push_back(address);
    return Taken{std::move(address), std::move(entry)};
}

bool StrangerQueue::Drop(const QString& address, quint64 peer)
{
    const auto it = FByAddress.find(address);
    if (it == FByAddress.end())
        return false;
    const auto call =
        std::find_if(it->begin(), it->end(), [peer](const Entry& e) { return e.peer == peer; });
    if (call == it->end())
        return false;
    it->erase(call);
    --FSize;
    if (it->empty()) {
        FByAddress.erase(it);
        // The address leaves the turns with its last call, keeping each address there once.
        FTurns.erase(std::find(FTurns.begin(), FTurns.end(), address));
    }
    return true;
}

} // namespace server
