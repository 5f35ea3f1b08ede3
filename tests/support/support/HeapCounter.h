#pragma once

// The heap of a server under test, counted exactly: the bytes of its heap
// blocks held now and their peak, kept by a library preloaded into it.
//
//   support::HeapCounter heap;
//   heap.Attach(server);       // before server.Start()
//   heap.ResetPeak(); ...; heap.SettledPeak()

#include "support/HeapCounterLayout.h"
#include "support/ServerProcess.h"

#include <QTemporaryFile>

namespace support {

class HeapCounter
{
public:
    HeapCounter();
    ~HeapCounter();
    HeapCounter(const HeapCounter&) = delete;
    HeapCounter& operator=(const HeapCounter&) = delete;

    /// Makes the server's next start count into this counter.
    void Attach(ServerProcess& server) const;
    /// False when the counter's file could not be made.
    bool Ready() const { return FCounter != nullptr; }

    /// Bytes of blocks the process holds now (0 until it is started).
    long long Live() const;
    /// A new peak from what the process holds now.
    void ResetPeak();
    /// The most it held since ResetPeak, above what it held then.
    long long PeakAboveReset() const;
    /// PeakAboveReset once what it holds has not changed for `quiet` (or
    /// after `most`): the peak of work that has come to rest.
    long long SettledPeak(int quietMs = 1500, int mostMs = 30000) const;

    static QString Library();

private:
    QTemporaryFile FFile;
    HeapCounterLayout* FCounter = nullptr;
    long long FAtReset = 0;
};

} // namespace support
