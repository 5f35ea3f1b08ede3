/*
 * Creates a file holding a HeapCounterLayout, maps it shared, and passes its name and the counter
 * library (as LD_PRELOAD) to a server process, whose allocations then update the mapped counts.
 * ResetPeak must come before PeakAboveReset or SettledPeak, which report the peak above the live
 * count at that reset. If opening, sizing or mapping the file fails, every reading returns 0.
 */
#include "support/HeapCounter.h"

#include <chrono>
#include <new>
#include <sys/mman.h>
#include <thread>

namespace support {

HeapCounter::HeapCounter()
{
    if (!FFile.open() || !FFile.resize(sizeof(HeapCounterLayout)))
        return;
    void* map = ::mmap(nullptr, sizeof(HeapCounterLayout), PROT_READ | PROT_WRITE, MAP_SHARED,
                       FFile.handle(), 0);
    if (map != MAP_FAILED)
        FCounter = new (map) HeapCounterLayout();
}

HeapCounter::~HeapCounter()
{
    if (FCounter != nullptr)
        ::munmap(FCounter, sizeof(HeapCounterLayout));
}

void HeapCounter::Attach(ServerProcess& server) const
{
    server.SetEnvironment(QStringLiteral("LD_PRELOAD"), Library());
    server.SetEnvironment(QStringLiteral("FPC_HEAP_COUNTER_FILE"), FFile.fileName());
}

long long HeapCounter::Live() const
{
    return FCounter != nullptr ? FCounter->live.load() : 0;
}

void HeapCounter::ResetPeak()
{
    if (FCounter == nullptr)
        return;
    FAtReset = FCounter->live.load();
    // The peak is lowered to the current live count so that only later growth counts: live 5000 at
    // reset and a later peak of 8000 give PeakAboveReset 3000.
    FCounter->peak.store(FAtReset);
}

long long HeapCounter::PeakAboveReset() const
{
    return FCounter != nullptr ? FCounter->peak.load() - FAtReset : 0;
}

long long HeapCounter::SettledPeak(int quietMs, int mostMs) const
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(mostMs);
    long long last = Live();
    auto changed = Clock::now();
    // Polls every 20 ms and stops once the live count has held still for quietMs, or at mostMs in
    // any case.
    while (Clock::now() < end && Clock::now() - changed < std::chrono::milliseconds(quietMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long long now = Live();
        if (now != last) {
            last = now;
            changed = Clock::now();
        }
    }
    return PeakAboveReset();
}

QString HeapCounter::Library()
{
    return QStringLiteral(FPC_HEAP_COUNTER_LIBRARY);
}

} // namespace support
