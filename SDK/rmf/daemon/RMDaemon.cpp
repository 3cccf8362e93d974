// The daemon base of every resource manager: the toolkit's daemon in the manager's run
// and log directories (/var/zt/IW/... unless useCluster), an optional initialisation
// thread that handleSVC watches while it answers the controller, the long status report
// (the C library's allocation figures as 64-bit values, the memory-debug library's map)
// and the debug options that widen it.
#include <RMDaemon.h>

#include <locale.h>
#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string>

#include <CException.h>
#include <RMExceptions.h>
#include <RMRccp.h>
#include <RMRcp.h>
#include <RMRmcp.h>
#include <RMTrace.h>
#include <cu_cluster.h>
#include <cu_locale.h>
#include <zt_db.h>

#include "rmf_internal.h"

namespace kestiv_rmf {

// Runs a resource manager's daemon around one RMDaemonData record, attached only when construction
// has succeeded; the global pointer to the daemon is set after that. Start-up work may go to an
// RMInitThread: startInitThread launches it, and handleSVC later collects its end and throws its
// error in the service loop. Status output walks down from the manager to its classes and their
// resources through callbacks, holding the lock of each level being enumerated. debugControl and
// setStatusString only store settings, which getStatus reads when it prints.
RMDaemon *pRMDaemon = nullptr;

namespace {

constexpr size_t kPathMax = 4096;
constexpr size_t kStatusMax = 4096;
// Bits of debugFlags, combined by debugControl and tested in printMemory.
constexpr unsigned int kMemMap = 1, kAllocs = 2;
constexpr unsigned int kTrMade = 573, kTrMadeWith = 574, kTrReady = 575, kTrEnding = 576, kTrEnded = 577;

std::string directory(const char *format, const char *cluster, const char *rmName)
{
    char path[kPathMax];
    const int n = snprintf(path, sizeof path, format, cluster, rmName);
    // snprintf returns the length it needed, so a result of 4096 or more means the path was cut. A
    // cut path would name another directory, hence the exception.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        throw RMPathTooLong();
    return path;
}

struct Option {
    const char *name;
    unsigned int set;    // the bit set
    unsigned int clear;  // the bit cleared
    bool threshold;      // the value is the allocation threshold
};

// In strcmp order, for the binary search.
const Option kOptions[] = {
    {"ALLOCS", kAllocs, 0, true},      {"MEMMAP", kMemMap, 0, false}, {"NOALLOCS", 0, kAllocs, false},
    {"NOMEMMAP", 0, kMemMap, false},   {"allocs", kAllocs, 0, true},  {"memmap", kMemMap, 0, false},
    {"noallocs", 0, kAllocs, false},   {"nomemmap", 0, kMemMap, false},
};

// Callback for db_print_allocs_1: indents each line it is given and passes back printString's
// result.
int printAlloc(const char *line, void *)
{
    return kestiv_base::CDaemon::printString("   %s\n", line);
}

} // namespace

// The daemon's private state. It owns the init thread and the status text, both of which the
// destructor releases before the record itself.
struct RMDaemon::RMDaemonData {
    cu_cluster_info_t cluster{};
    RMInitThread *initThread = nullptr;
    char *status = nullptr;
    unsigned int useCluster = 0;
    timeval start{};
    unsigned int debugFlags = 0;
    unsigned int threshold = 0;
    std::string name;
};

RMDaemon::RMDaemon(const char *rmName, unsigned int traceFileSize, unsigned int workSpace, const char *traceLevels,
                   const char *traceOnLevels, unsigned int useCluster)
    : pItsData(nullptr)
{
    // The record stays in a local until everything has succeeded. A constructor that throws does
    // not run its own destructor, so each failure path below deletes it by hand.
    RMDaemonData *d = new (std::nothrow) RMDaemonData;
    if (!d)
        throw RMOperError("RMDaemon::RMDaemon", __LINE__, RMF_FILE, "malloc", 0);
    try {
        d->name = rmName ? rmName : "";
    } catch (const std::bad_alloc &) {
        delete d;
        throw RMOperError("RMDaemon::RMDaemon", __LINE__, RMF_FILE, "malloc", 0);
    }
    // Kept apart from the larger try block below because that one calls RMTraceTerm, which belongs
    // only after a successful RMTraceInit.
    try {
        RMTraceInit();
    } catch (...) {
        delete d;
        throw;
    }
    try {
        gettimeofday(&d->start, nullptr);
        d->useCluster = useCluster;

        cu_prepare_locale_1();
        setlocale(LC_ALL, "");
        cu_assume_utf8_1();
        cu_do_not_modify_utf8_1();

        if (int rc = cu_get_cluster_info_1(&d->cluster); rc != 0)
            throw RMOperError("RMDaemon::RMDaemon", __LINE__, RMF_FILE, "cu_get_cluster_info", rc);
        // Without useCluster the paths do not depend on the cluster: a manager named X logs in
        // /var/zt/IW/log/mc/X. With it, the cluster ID takes the place of IW.
        const char *dir = useCluster ? d->cluster.cu_cluster_ID : "IW";
        const std::string logDir = directory("/var/zt/%s/log/mc/%s", dir, d->name.c_str());
        const std::string runDir = directory("/var/zt/%s/run/mc/%s", dir, d->name.c_str());
        init(runDir, logDir, traceFileSize, static_cast<long>(workSpace), traceLevels ? traceLevels : "",
             traceOnLevels ? traceOnLevels : "");
    } catch (...) {
        RMTraceTerm();
        delete d;
        throw;
    }
    pItsData = d;
    // At level 2 the record carries the arguments as well. The two sizes are joined into one
    // string because recordString is given strings here.
    if (rmfi::infoAt(2)) {
        char sizes[64];
        snprintf(sizes, sizeof sizes, "%u %u", traceFileSize, workSpace);
        pRmfTrace->recordString(RM_TRACE_INFO, 2, kTrMadeWith, 4, d->name.c_str(), sizes,
                                traceLevels ? traceLevels : "", traceOnLevels ? traceOnLevels : "");
    } else {
        rmfi::info(1, kTrMade);
    }
    pRMDaemon = this;
    rmfi::info(1, kTrReady);
}

RMDaemon::~RMDaemon()
{
    RMDaemonData *d = pItsData;
    // Without a record there is no trace session of this object to end.
    if (!d)
        return;
    rmfi::info(1, kTrEnding);
    free(d->status);
    delete d->initThread; // its thread is waited for
    delete d;
    pItsData = nullptr;
    // Cleared only if it still points here, so that another daemon's registration is left alone.
    if (pRMDaemon == this)
        pRMDaemon = nullptr;
    rmfi::info(1, kTrEnded);
    // Comes last because the ending records above still need the trace.
    RMTraceTerm();
}

// Hands out the string of the stored cluster record, not a copy.
char *RMDaemon::getClusterId()
{
    return pItsData->cluster.cu_cluster_ID;
}

char *RMDaemon::getClusterName()
{
    return pItsData->cluster.cu_cluster_name;
}

int RMDaemon::getNodeNumber()
{
    return pItsData->cluster.cu_node_number;
}

void RMDaemon::refreshClusterInfo(const char *rmName)
{
    RMDaemonData *d = pItsData;
    // Read into a local first, so a failed query leaves the stored record as it was.
    cu_cluster_info_t info{};
    if (int rc = cu_get_cluster_info_1(&info); rc != 0)
        throw RMOperError("RMDaemon::refreshClusterInfo", __LINE__, RMF_FILE, "cu_get_cluster_info", rc);
    d->cluster = info;
    // The fixed IW directories do not change with the cluster, so only the record needed
    // refreshing.
    if (!d->useCluster)
        return;
    // A given name is used for this switch only; the stored name stays and serves when rmName is
    // null.
    const char *name = rmName ? rmName : d->name.c_str();
    const std::string logDir = directory("/var/zt/%s/log/mc/%s", info.cu_cluster_ID, name);
    const std::string runDir = directory("/var/zt/%s/run/mc/%s", info.cu_cluster_ID, name);
    switchDirectories(runDir, logDir);
}

// Does nothing by default. A manager overrides it with the start-up work that RMInitThread::run
// calls on the new thread.
void RMDaemon::mainInitThread(void *) {}

// Does nothing while a thread is still held. Once handleSVC has collected a finished one, a
// further call can start another.
void RMDaemon::startInitThread(void *userParm)
{
    RMDaemonData *d = pItsData;
    if (d->initThread)
        return;
    RMInitThread *t = new RMInitThread(0, 0, 1, 0);
    // Set before start, because run reads the parameter without any locking.
    t->setUserParm(userParm);
    try {
        t->start(this);
    } catch (...) {
        delete t;
        throw;
    }
    // Stored only after a successful start, so handleSVC never sees a thread that failed to start.
    d->initThread = t;
}

// While an init thread exists, a timeout of 0 is served in slices of 10000, so that the loop comes
// back to notice the thread's end. Once the thread is gone, the caller's timeout goes to the base
// unchanged.
int RMDaemon::handleSVC(int timeout)
{
    RMDaemonData *d = pItsData;
    for (;;) {
        if (d->initThread && !d->initThread->getRunning()) {
            // getError returns a copy. It has to be taken before the delete, whose destructor
            // releases the thread's own error.
            cu_error_t *err = d->initThread->getError();
            delete d->initThread; // waits for the thread, which has left run
            // Cleared before the throw, so the next call goes on to normal service and does not
            // report the same error again.
            d->initThread = nullptr;
            if (err)
                throw kestiv_base::CErrorException(err);
        }
        if (!d->initThread)
            return CDaemon::handleSVC(timeout);
        const int rc = CDaemon::handleSVC(timeout == 0 ? 10000 : timeout);
        if (rc >= 0)
            return rc;
        // The caller's own timeout was used in full, so the negative result is reported. With 0
        // the loop looks at the thread again.
        if (timeout != 0)
            return -1;
    }
}

// Replaces the text that getStatus shows as the daemon state; a null format removes it. The result
// is cut to 4095 characters. If strdup fails the status is null, and getStatus leaves the line
// out.
void RMDaemon::setStatusString(const char *format, ...)
{
    RMDaemonData *d = pItsData;
    free(d->status);
    d->status = nullptr;
    if (!format)
        return;
    char text[kStatusMax];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    d->status = strdup(text);
}

// bsearch passes the key first and the table entry second, so the two arguments have different
// types.
int compareOption(const void *key, const void *entry)
{
    return strcmp(static_cast<const char *>(key), static_cast<const Option *>(entry)->name);
}

// Takes a comma-separated list and applies it from left to right, so a later item overrides an
// earlier one. "ALLOCS=0x100,nomemmap" sets bit 2 with threshold 256 and clears bit 1. Unknown
// names, empty items and items over 79 characters are skipped, and the result is 0 in every case.
int RMDaemon::debugControl(const std::string &options)
{
    RMDaemonData *d = pItsData;
    size_t at = 0;
    while (at <= options.size()) {
        size_t end = options.find(',', at);
        if (end == std::string::npos)
            end = options.size();
        const size_t n = end - at;
        if (n >= 1 && n <= 79) {
            char item[80];
            memcpy(item, options.data() + at, n);
            item[n] = '\0';
            char *value = strchr(item, '=');
            // Cuts the item at the equals sign, so that the search sees only the name.
            if (value)
                *value++ = '\0';
            const auto *o = static_cast<const Option *>(
                bsearch(item, kOptions, sizeof kOptions / sizeof *kOptions, sizeof *kOptions, compareOption));
            if (o) {
                d->debugFlags = (d->debugFlags | o->set) & ~o->clear;
                // Only the allocs entries touch the threshold. Given without a value they reset it
                // to 0; base 0 in strtoul accepts decimal, octal and hexadecimal.
                if (o->threshold)
                    d->threshold = value ? static_cast<unsigned int>(strtoul(value, nullptr, 0)) : 0;
            }
        }
        // Steps past the comma. After the last item end equals the size, so at becomes size + 1
        // and the loop stops.
        at = end + 1;
    }
    return 0;
}

int RccpCallback(void *daemon, RMRccp *rccp, int)
{
    kestiv_base::CDaemon::printString("Class Name(Id)    : %s(0x%02x) %s\n", rccp->getResourceClassName(),
                                      rccp->getResourceClassId(), rccp->getLibraryToken() ? "Bound" : "Not Bound");
    // Held while the class's resources are enumerated, and released on both ways out.
    rccp->lock();
    try {
        rccp->enumerateRcps(RcpCallback, daemon);
    } catch (...) {
        rccp->unlock();
        throw;
    }
    rccp->unlock();
    return 1;
}

int RcpCallback(void *, RMRcp *rcp, int isLast)
{
    const zt_resource_handle_t *h = rcp->getResourceHandle();
    kestiv_base::CDaemon::printString("  Resource Handle : 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x %s\n", h->header,
                                      h->id.id1, h->id.id2, h->id.id3, h->id.id4,
                                      rcp->getLibraryToken() ? "Bound" : "NotBound");
    // An empty line closes the list of one class.
    if (isLast)
        kestiv_base::CDaemon::printString("\n");
    return 1;
}

namespace {

// The memory part of the status: the C library's figures, then the memory-debug
// library's statistics and map when it gives them.
void printMemory(unsigned int flags, unsigned int threshold)
{
    using kestiv_base::CDaemon;
    // mallinfo2 reports size_t figures, whereas the older mallinfo uses int and wraps on large
    // heaps.
    const struct mallinfo2 mi = mallinfo2();
    CDaemon::printString("Information from malloc about memory use:\n");
    CDaemon::printString("   Total Space    : 0x%08zx (%zu)\n", mi.arena, mi.arena);
    CDaemon::printString("   Allocated Space: 0x%08zx (%zu)\n", mi.uordblks, mi.uordblks);
    CDaemon::printString("   Unused Space   : 0x%08zx (%zu)\n", mi.fordblks, mi.fordblks);
    CDaemon::printString("   Freeable Space : 0x%08zx (%zu)\n\n", mi.keepcost, mi.keepcost);

    db_malloc_stats_t st;
    if (db_malloc_stats_1(&st) >= 0) {
        CDaemon::printString("Information from Mem Debug:\n");
        CDaemon::printString("   Total Bytes Allocated   : 0x%08zx (%zu)\n", st.db_total_bytes, st.db_total_bytes);
        CDaemon::printString("   Largest Block Allocated : 0x%08zx (%zu)\n", st.db_largest_block,
                             st.db_largest_block);
        CDaemon::printString("   Number of Blocks in Use : %zu\n", st.db_blocks_in_use);
        CDaemon::printString("   Total Number of Blocks  : %zu\n", st.db_total_blocks);
        CDaemon::printString("   Overhead Bytes          : 0x%08zx (%zu)\n\n", st.db_overhead_bytes,
                             st.db_overhead_bytes);
    }

    db_memmap_t *map = nullptr;
    // Without a map the function ends here, so the allocation list is not printed either, even if
    // its flag is set.
    if (db_get_memmap_1(getpid(), &map) != 0 || !map)
        return;
    CDaemon::printString("Total Address Space Used : 0x%08zx (%zu) \n", map->db_total, map->db_total);
    for (int t = 0; t < DB_REGION_TYPES; ++t)
        CDaemon::printString("   %-20s  : 0x%08zx (%zu)\n", db_region_type_name_1(t), map->db_type_total[t],
                             map->db_type_total[t]);
    if (flags & kMemMap) {
        CDaemon::printString("\n");
        for (int t = 0; t < DB_REGION_TYPES; ++t) {
            CDaemon::printString("%s Regions:\n", db_region_type_name_1(t));
            for (unsigned int i = 0; i < map->db_count[t]; ++i) {
                const db_region_t &r = map->db_regions[t][i];
                // The end address is exclusive: 0x1000 to 0x3000 gives 0x2000, or 8192 bytes. In
                // the line below, %4.4s prints at most four characters of the permissions.
                const size_t size = r.db_end - r.db_start;
                CDaemon::printString("   0x%08zx-0x%08zx 0x%08zx (%7zu) %4.4s %s\n", static_cast<size_t>(r.db_start),
                                     static_cast<size_t>(r.db_end), size, size, r.db_perms, r.db_path);
            }
        }
    }
    if (flags & kAllocs) {
        CDaemon::printString("Memory Allocations (size > %u)\n", threshold);
        db_print_allocs_1(threshold, printAlloc, nullptr);
    }
    db_free_memmap_1(map);
    CDaemon::printString("\n");
}

} // namespace

void RMDaemon::getStatus()
{
    RMDaemonData *d = pItsData;
    RMRmcp *rmcp = pRMRmcp;
    // Without a manager control point there are no classes to walk, so the short report is given.
    if (!rmcp) {
        printShortStatus();
        printString("\n");
        return;
    }
    // The manager's lock is taken first, and RccpCallback then takes each class's lock inside it.
    // Code that needs both should keep this order to avoid a deadlock.
    rmcp->lock();
    try {
        printString("Subsystem         : %s\n", d->name.c_str());
        printString("PID               : %d\n", static_cast<int>(getpid()));
        printString("Cluster Name      : %s\n", rmcp->getClusterName());
        printString("Node Number       : %d\n", rmcp->getNodeNumber());
        char when[80];
        struct tm tm;
        time_t secs = d->start.tv_sec;
        // The line is left out if the time cannot be converted or does not fit in 80 characters.
        if (localtime_r(&secs, &tm) && strftime(when, sizeof when, "%c", &tm) > 0)
            printString("Daemon start time : %s\n\n", when);
        if (d->status)
            printString("Daemon State: %s\n", d->status);
        printMemory(d->debugFlags, d->threshold);
        rmcp->enumerateRccps(RccpCallback, this);
    } catch (...) {
        rmcp->unlock();
        throw;
    }
    rmcp->unlock();
}

RMInitThread::RMInitThread(unsigned int stackSize, char privateStack, unsigned int guardSize, int blockSignals)
    : kestiv_base::CRunnable(stackSize, privateStack, guardSize, blockSignals), pItsError(nullptr),
      pItsUserParm(nullptr)
{
}

RMInitThread::~RMInitThread()
{
    // The thread's end is waited for (never cancelled: it runs the manager's start-up).
    if (getRunning()) {
        // join may throw, and an exception leaving a destructor would terminate the process.
        try {
            join(nullptr);
        } catch (const std::exception &) {
        }
    }
    // Released only after the join, since run may still store an error until the thread ends.
    if (pItsError)
        cu_rel_error_1(pItsError);
}

// Runs on the new thread. A std::exception cannot usefully travel further from here, so it is kept
// as an error for handleSVC to fetch on the service side.
void *RMInitThread::run(void *daemon)
{
    try {
        static_cast<RMDaemon *>(daemon)->mainInitThread(pItsUserParm);
    } catch (const std::exception &e) {
        pItsError = RMMapExceptionToError(e);
    }
    return nullptr;
}

// Returns null when start-up reported no error; otherwise the caller gets its own copy, which
// outlives this object.
cu_error_t *RMInitThread::getError()
{
    if (!pItsError)
        return nullptr;
    cu_error_t *copy = nullptr;
    cu_dup_error_1(pItsError, &copy);
    return copy;
}

void RMInitThread::setUserParm(void *userParm)
{
    pItsUserParm = userParm;
}

} // namespace kestiv_rmf
