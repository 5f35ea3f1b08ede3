#pragma once

// Room whose end touches a page that may not be read or written: a kernel
// that reads or writes one byte past what it was given faults at once.

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

class GuardedPage
{
public:
    GuardedPage()
        : iPage(std::size_t(sysconf(_SC_PAGESIZE))),
          pBase(static_cast<unsigned char*>(
              mmap(nullptr, 2 * iPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
    {
        if (pBase == MAP_FAILED || mprotect(pBase + iPage, iPage, PROT_NONE) != 0)
            throw std::runtime_error("no guarded page");
    }
    ~GuardedPage() { munmap(pBase, 2 * iPage); }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    /// _bytes bytes (at most a page) that end where the guard begins.
    template <typename T = unsigned char>
    T* End(std::size_t _count)
    {
        return reinterpret_cast<T*>(pBase + iPage - _count * sizeof(T));
    }
    /// A copy of _count units ending where the guard begins.
    template <typename T>
    const T* Place(const T* _data, std::size_t _count)
    {
        T* at = End<T>(_count);
        std::memcpy(at, _data, _count * sizeof(T));
        return at;
    }

private:
    std::size_t iPage;
    unsigned char* pBase;
};
