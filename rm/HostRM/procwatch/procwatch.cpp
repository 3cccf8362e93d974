// The process watch table (procwatch.h). The entries are kept behind slot pointers, as
// the controller's service keeps them: a forgotten entry leaves a hole that the next
// watch fills, so the reap order is the slot order and not the order of watching.
#include "procwatch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <cu_sys_info.h>
#include <rm_skeleton.h>

namespace hostrm {

int isInited = 0;
// Counts slots, holes included, not watched processes. It is 0 whenever pWatchPidTable is null, so
// the loops that run up to it need no null check of their own.
int itsNumWatch = 0;
const char SVCkePath[] = "/usr/lib/drivers/SVC_kex.ext";
const char pSVCModName[] = "/usr/sbin/kestiv/bin/QOR.SysResRMke";

namespace {

enum : unsigned int {
    kTraceEntry = 320,
    kTraceResult = 321,
};

enum : int { kAlive = 1, kEnded = 2 };

// One watched process. The state is what the last LSVC_checkproc wrote, so a process that ends
// between two checks still reads kAlive, the value a new entry starts with.
struct WatchEntry {
    pid_t pid;
    int state;
};

constexpr int kFirstSlots = 20;
WatchEntry **pWatchPidTable = nullptr;

// True when the process has ended for the watch: unreadable, a zombie, or no state.
bool ended(pid_t pid, bool *readable)
{
    cu_proc_info_t info;
    memset(&info, 0, sizeof info);
    // Only a return of 1 counts as a read. Otherwise the process is reported ended with readable
    // false, which lets LSVC_watchproc tell it from a zombie.
    int rc = cu_get_proc_info_1(&info, pid);
    *readable = rc == 1;
    return rc != 1 || info.pi_state == ' ' || info.pi_state == 'Z';
}

// Frees the entry of slot i.
void clearSlot(int i)
{
    free(pWatchPidTable[i]);
    pWatchPidTable[i] = nullptr;
}

// Filled by position, so the order must follow the members of SVC_ke_if. LSVC_watchproc and
// LSVC_forgetproc have the same signature: swapped, they would still compile.
const SVC_ke_if theTable = {
    LSVC_rmassume, LSVC_rmabdicate, LSVC_pollprocs, LSVC_watchproc, LSVC_forgetproc, LSVC_reapaproc,
};

} // namespace

const SVC_ke_if *loadSVCke()
{
    return &theTable;
}

int LSVC_rmassume(int, int)
{
    rmsk::traceText(kTraceEntry, "LSVC_rmassume: inited %d", isInited);
    if (!isInited) {
        auto *table = static_cast<WatchEntry **>(calloc(kFirstSlots, sizeof(WatchEntry *)));
        if (!table) {
            rmsk::traceText(kTraceResult, "LSVC_rmassume: -1, no table");
            return -1;
        }
        // Set only after the allocation succeeded, so a failed call leaves the module unassumed
        // and can be repeated.
        pWatchPidTable = table;
        itsNumWatch = kFirstSlots;
        isInited = 1;
    }
    rmsk::traceText(kTraceResult, "LSVC_rmassume: 0, %d slots", itsNumWatch);
    return 0;
}

int LSVC_rmabdicate(int)
{
    rmsk::traceText(kTraceEntry, "LSVC_rmabdicate: %d slots", itsNumWatch);
    if (pWatchPidTable) {
        for (int i = 0; i < itsNumWatch; ++i)
            free(pWatchPidTable[i]);
        free(pWatchPidTable);
    }
    pWatchPidTable = nullptr;
    itsNumWatch = 0;
    isInited = 0;
    rmsk::traceText(kTraceResult, "LSVC_rmabdicate: 0");
    return 0;
}

int LSVC_pollprocs(int, unsigned long, int)
{
    rmsk::traceText(kTraceEntry, "LSVC_pollprocs");
    rmsk::traceText(kTraceResult, "LSVC_pollprocs: 0");
    return 0;
}

int LSVC_watchproc(int, pid_t pid)
{
    rmsk::traceText(kTraceEntry, "LSVC_watchproc: pid %d", static_cast<int>(pid));
    bool readable = false;
    if (ended(pid, &readable) && readable) {
        rmsk::traceText(kTraceResult, "LSVC_watchproc: pid %d -1, a zombie", static_cast<int>(pid));
        errno = ESRCH;
        return -1;
    }
    // Must precede the slot search: with 0 slots the table would look full, doubling 0 would give
    // 0, and slot 0 would lie outside the new table.
    if (!pWatchPidTable) {
        // Not assumed: there is no table to put it in.
        rmsk::traceText(kTraceResult, "LSVC_watchproc: pid %d -1, no table", static_cast<int>(pid));
        errno = ENOMEM;
        return -1;
    }
    int slot = 0;
    // The first hole wins: with slots 0 to 2 taken and slot 1 forgotten, the next pid goes to slot
    // 1. Ending at itsNumWatch means that no slot is free.
    while (slot < itsNumWatch && pWatchPidTable[slot])
        ++slot;
    if (slot == itsNumWatch) {
        // Doubling 20 full slots gives 40; calloc leaves 20 to 39 null and the new entry takes
        // slot 20. The old table is freed only after the copy, so a failed allocation loses no
        // watch.
        auto *grown = static_cast<WatchEntry **>(calloc(2 * static_cast<size_t>(itsNumWatch), sizeof(WatchEntry *)));
        if (!grown) {
            rmsk::traceText(kTraceResult, "LSVC_watchproc: pid %d -1, no room to grow", static_cast<int>(pid));
            return -1;
        }
        memcpy(grown, pWatchPidTable, itsNumWatch * sizeof(WatchEntry *));
        free(pWatchPidTable);
        pWatchPidTable = grown;
        itsNumWatch *= 2;
    }
    auto *entry = static_cast<WatchEntry *>(malloc(sizeof(WatchEntry)));
    if (!entry) {
        rmsk::traceText(kTraceResult, "LSVC_watchproc: pid %d -1, no entry", static_cast<int>(pid));
        return -1;
    }
    entry->pid = pid;
    entry->state = kAlive;
    pWatchPidTable[slot] = entry;
    rmsk::traceText(kTraceResult, "LSVC_watchproc: pid %d 0, slot %d of %d", static_cast<int>(pid), slot,
                    itsNumWatch);
    return 0;
}

int LSVC_forgetproc(int, pid_t pid)
{
    rmsk::traceText(kTraceEntry, "LSVC_forgetproc: pid %d", static_cast<int>(pid));
    for (int i = 0; i < itsNumWatch; ++i) {
        if (pWatchPidTable[i] && pWatchPidTable[i]->pid == pid) {
            clearSlot(i);
            rmsk::traceText(kTraceResult, "LSVC_forgetproc: pid %d 0, slot %d", static_cast<int>(pid), i);
            return 0;
        }
    }
    rmsk::traceText(kTraceResult, "LSVC_forgetproc: pid %d -1, not watched", static_cast<int>(pid));
    return -1;
}

pid_t LSVC_reapaproc(int)
{
    rmsk::traceText(kTraceEntry, "LSVC_reapaproc");
    // One pid a call: with slots 0 and 3 marked ended, successive calls return the pid of slot 0,
    // that of slot 3, then 0. Only marks are read here, so LSVC_checkproc has to run first.
    for (int i = 0; i < itsNumWatch; ++i) {
        if (pWatchPidTable[i] && pWatchPidTable[i]->state == kEnded) {
            // Copied first, because clearSlot frees the entry that holds it.
            pid_t pid = pWatchPidTable[i]->pid;
            clearSlot(i);
            rmsk::traceText(kTraceResult, "LSVC_reapaproc: pid %d, slot %d", static_cast<int>(pid), i);
            return pid;
        }
    }
    rmsk::traceText(kTraceResult, "LSVC_reapaproc: 0");
    return 0;
}

int LSVC_checkproc()
{
    rmsk::traceText(kTraceEntry, "LSVC_checkproc: %d slots", itsNumWatch);
    int count = 0;
    for (int i = 0; i < itsNumWatch; ++i) {
        WatchEntry *entry = pWatchPidTable[i];
        if (!entry)
            continue;
        bool readable = false;
        if (ended(entry->pid, &readable)) {
            entry->state = kEnded;
            // Ended entries not yet reaped count again: two left from an earlier check and one
            // newly ended give 3.
            ++count;
        } else {
            entry->state = kAlive;
        }
    }
    rmsk::traceText(kTraceResult, "LSVC_checkproc: %d ended", count);
    return count;
}

} // namespace hostrm
