// The daemon's records of client windows, in a chained hash table keyed by
// the handle, with the remembered INITs also on a queue, oldest first, so
// that the oldest memory is the one dropped at the bound.
#include "daemon/rtzwindows.h"

#include "znlib/mem/znmem.h"

namespace {

constexpr char kTagWindow[] = "Rtz Window";  // a window record and the table's buckets

struct WindowRec {
    WindowRec *hashNext;  // the next record of its bucket
    WindowRec *prev;      // the INIT memories' queue, towards the oldest
    WindowRec *next;      // and towards the newest
    PlatHwnd window;      // the window
    bool hasInit;         // its latest INIT is remembered (and it is on the queue)
    PlatHwnd appWindow;   // the AppWindow that INIT announced
    uint32_t process;     // appWindow's process then (0: not known)
    uint32_t contexts;    // contexts bound to it
    uint32_t reserved;    // queued CONTEXTs counted towards it
    uint32_t waiting;     // queued requests it sent
};

WindowRec **buckets;   // the table; a power of two of them
uint32_t bucketCount;  // 0 before the first record
uint32_t recordCount;  // records in the table
WindowRec *oldest;     // the INIT memories' queue
WindowRec *newest;
uint32_t rememberedCount;  // records on it

uint32_t bucketOf(PlatHwnd window) { return (window * 2654435761u) & (bucketCount - 1); }

WindowRec *find(PlatHwnd window) {
    if (bucketCount == 0) return nullptr;
    for (WindowRec *r = buckets[bucketOf(window)]; r != nullptr; r = r->hashNext)
        if (r->window == window) return r;
    return nullptr;
}

// Doubles the table (or makes it), keeping every record.
void grow() {
    uint32_t oldCount = bucketCount;
    WindowRec **old = buckets;
    bucketCount = oldCount == 0 ? 64 : oldCount * 2;
    buckets = static_cast<WindowRec **>(znCalloc(bucketCount, sizeof(WindowRec *), kTagWindow));
    for (uint32_t i = 0; i < oldCount; i++)
        for (WindowRec *r = old[i], *next; r != nullptr; r = next) {
            next = r->hashNext;
            uint32_t b = bucketOf(r->window);
            r->hashNext = buckets[b];
            buckets[b] = r;
        }
    if (old != nullptr) znFree(old);
}

WindowRec *findOrAdd(PlatHwnd window) {
    if (WindowRec *r = find(window)) return r;
    if (recordCount >= bucketCount) grow();
    WindowRec *r = static_cast<WindowRec *>(znCalloc(1, sizeof(WindowRec), kTagWindow));
    r->window = window;
    uint32_t b = bucketOf(window);
    r->hashNext = buckets[b];
    buckets[b] = r;
    recordCount++;
    return r;
}

void dropInit(WindowRec *r) {
    if (!r->hasInit) return;
    if (r->prev != nullptr)
        r->prev->next = r->next;
    else
        oldest = r->next;
    if (r->next != nullptr)
        r->next->prev = r->prev;
    else
        newest = r->prev;
    r->prev = r->next = nullptr;
    r->hasInit = false;
    rememberedCount--;
}

// Frees the record once nothing is known of its window.
void release(WindowRec *r) {
    if (r->hasInit || r->contexts > 0 || r->reserved > 0 || r->waiting > 0) return;
    for (WindowRec **p = &buckets[bucketOf(r->window)]; *p != nullptr; p = &(*p)->hashNext)
        if (*p == r) {
            *p = r->hashNext;
            break;
        }
    recordCount--;
    znFree(r);
}

}  // namespace

void RtzWindowsInitFrom(PlatHwnd sender, PlatHwnd appWindow, uint32_t process, uint32_t bound) {
    if (sender == 0 || bound == 0) return;
    WindowRec *r = findOrAdd(sender);
    dropInit(r);  // the latest INIT is the one remembered: to the newest end
    while (rememberedCount >= bound && oldest != nullptr) {
        WindowRec *o = oldest;
        dropInit(o);
        release(o);
    }
    r->hasInit = true;
    r->appWindow = appWindow;
    r->process = process;
    r->prev = newest;
    if (newest != nullptr)
        newest->next = r;
    else
        oldest = r;
    newest = r;
    rememberedCount++;
}

bool RtzWindowsInitOf(PlatHwnd sender, PlatHwnd *appWindow, uint32_t *process) {
    const WindowRec *r = sender != 0 ? find(sender) : nullptr;
    if (r == nullptr || !r->hasInit) return false;
    *appWindow = r->appWindow;
    *process = r->process;
    return true;
}

uint32_t RtzWindowsRemembered() { return rememberedCount; }

uint32_t RtzWindowsContexts(PlatHwnd window) {
    const WindowRec *r = find(window);
    return r != nullptr ? r->contexts + r->reserved : 0;
}

void RtzWindowsContextAdded(PlatHwnd window) { findOrAdd(window)->contexts++; }

void RtzWindowsContextRemoved(PlatHwnd window) {
    WindowRec *r = find(window);
    if (r == nullptr || r->contexts == 0) return;
    r->contexts--;
    release(r);
}

void RtzWindowsReserve(PlatHwnd window, bool take) {
    if (take) {
        findOrAdd(window)->reserved++;
        return;
    }
    WindowRec *r = find(window);
    if (r == nullptr || r->reserved == 0) return;
    r->reserved--;
    release(r);
}

uint32_t RtzWindowsWaiting(PlatHwnd sender) {
    const WindowRec *r = find(sender);
    return r != nullptr ? r->waiting : 0;
}

void RtzWindowsWait(PlatHwnd sender, bool take) {
    if (take) {
        findOrAdd(sender)->waiting++;
        return;
    }
    WindowRec *r = find(sender);
    if (r == nullptr || r->waiting == 0) return;
    r->waiting--;
    release(r);
}

void RtzWindowsForget(PlatHwnd window) {
    WindowRec *r = find(window);
    if (r == nullptr) return;
    dropInit(r);
    release(r);
}

void RtzWindowsReset() {
    for (uint32_t i = 0; i < bucketCount; i++)
        for (WindowRec *r = buckets[i], *next; r != nullptr; r = next) {
            next = r->hashNext;
            znFree(r);
        }
    if (buckets != nullptr) znFree(buckets);
    buckets = nullptr;
    bucketCount = recordCount = rememberedCount = 0;
    oldest = newest = nullptr;
}
