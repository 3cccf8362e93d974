// libsysstat's readers: each data group read from its source into the caller's buffer,
// and the device records from /proc/net/dev through the library's one NetDevState. The
// streams of /proc/stat and /proc/vmstat stay open and are rewound, /proc/net/dev is read
// at most about once a second; one mutex guards them, the sysinfo call and the device
// state. utmp and /proc/loadavg are read into buffers of the call's own, without it.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include "mt_parse.h"
#include "sysstat.h"

namespace {

// Fills the caller's buffers one group at a time and answers the accessors from those buffers,
// without going back to the kernel. A caller sizes each buffer with mt_get_datagroup_size, has
// mt_get_datagroup fill it, and then passes the same array to the accessors. mt_init must come
// first for the page figures, which are 0 without a page size. Device records take a separate
// path: mt_get_nddstats fills an array, and a handle from it lets mt_get_nddstat refresh a single
// record. mt_term drops the streams, the buffers and the device list.
static_assert(sizeof(struct sysinfo) == 112, "group 0 is the whole struct sysinfo of x86_64");

constexpr const char kUtmp[] = "/var/run/utmp";

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
// 0 until mt_init and again after mt_term. pages() then answers 0, while readGroup1 asks sysconf
// itself.
long g_pageSize = 0;
// Opened by the first read that needs it and kept until mt_term.
FILE *g_stat = nullptr;
FILE *g_vmstat = nullptr;

// Holds g_mutex for a scope.
struct Locked {
    // The mutex is not recursive: code that holds a Locked must not call a function that makes
    // another, or it would block itself.
    Locked() { pthread_mutex_lock(&g_mutex); }
    ~Locked() { pthread_mutex_unlock(&g_mutex); }
};

int openRetrying(const char *path)
{
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A growing text buffer of the library's (malloc'd; never shrinks).
struct Text {
    char *data;
    size_t length;
    size_t size;
    // Room for at least n more bytes: false when no memory.
    bool room(size_t n)
    {
        // length never exceeds size, so the subtraction cannot wrap.
        if (size - length >= n)
            return true;
        size_t want = size ? size : 1024;
        // An empty buffer asked for 4096 bytes goes 1024, 2048, 4096. With 3000 bytes in it, the
        // next request for 4096 takes it to 8192, leaving 5192 free.
        while (want - length < n)
            want *= 2;
        // Kept apart from data until it is known to be good: a failed realloc leaves the old block
        // allocated, and data must still point to it.
        char *p = static_cast<char *>(realloc(data, want));
        if (!p)
            return false;
        data = p;
        size = want;
        return true;
    }
};

// Shared by /proc/stat and /proc/vmstat, so the text of one must be parsed before the other is
// read. Guarded by g_mutex.
Text g_statText = {nullptr, 0, 0};

// The whole of a kept stream, from its start, into text: 0 or -1.
int readStream(FILE **stream, const char *path, Text *text)
{
    if (!*stream) {
        *stream = fopen(path, "re");
        if (!*stream)
            return -1;
    } else {
        // Besides going back to the start, this clears the end-of-file mark left by the previous
        // read.
        rewind(*stream);
    }
    // Only the length is reset; the memory is used again by later reads.
    text->length = 0;
    for (;;) {
        if (!text->room(4096)) {
            errno = ENOMEM;
            return -1;
        }
        const size_t n = fread(text->data + text->length, 1, text->size - text->length, *stream);
        text->length += n;
        // fread gives 0 both at the end and on an error; ferror below tells them apart.
        if (n == 0)
            break;
    }
    if (ferror(*stream)) {
        // Keeps the read's own error for the caller.
        const int e = errno;
        clearerr(*stream);
        errno = e;
        return -1;
    }
    return 0;
}

// The whole of /proc/net/dev: the buffer starts at 1024 bytes and doubles while a read
// fills it.
int readNetDev(void *, char **textOut, size_t *lengthOut)
{
    const int fd = openRetrying("/proc/net/dev");
    if (fd < 0)
        return -1;
    Text text = {nullptr, 0, 0};
    for (;;) {
        // Asks for as much free room as the whole buffer has, so each pass doubles it once data is
        // in: with 500 bytes in 1024 it grows to 2048.
        if (!text.room(text.size ? text.size : 1024)) {
            free(text.data);
            close(fd);
            errno = ENOMEM;
            return -1;
        }
        const ssize_t n = read(fd, text.data + text.length, text.size - text.length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // free and close may change errno, so the read's error is put back after them.
            const int e = errno;
            free(text.data);
            close(fd);
            errno = e;
            return -1;
        }
        if (n == 0)
            break;
        text.length += static_cast<size_t>(n);
    }
    // The buffer now passes to NetDevState, which frees it. Even an empty file hands over an
    // allocated one, since room() ran before the first read.
    close(fd);
    *textOut = text.data;
    *lengthOut = text.length;
    return 0;
}

int64_t monotonicNs(void *)
{
    timespec t;
    // Not moved by changes to the wall clock, so the age of the text can be measured with it. 5 s
    // and 250 ns give 5000000250.
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Both callbacks ignore their context, hence the null.
mtparse::NetDevState g_netDev(readNetDev, monotonicNs, nullptr);

mtparse::NetDevState &netDev()
{
    return g_netDev;
}

// The users and the boot time of the utmp file, read in chunks of 16 records; -1 when
// it cannot be opened or read.
int scanUtmp(mtparse::UtmpScan *scan)
{
    const int fd = openRetrying(kUtmp);
    if (fd < 0)
        return -1;
    unsigned char buf[6144];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        if (n == 0)
            break;
        // A read may end in the middle of a record; feed keeps the piece for the next chunk.
        scan->feed(buf, static_cast<size_t>(n));
    }
    close(fd);
    return 0;
}

int readGroup1(mt_procstat *out)
{
    // Held over both reads and both parses, because they share g_statText. The caller must not
    // hold the mutex already.
    Locked hold;
    if (readStream(&g_stat, "/proc/stat", &g_statText) != 0)
        return -1;
    const unsigned found = mtparse::parseStat(g_statText.data, g_statText.length, out);
    const unsigned paging = mtparse::kFoundPage | mtparse::kFoundSwap;
    // Current kernels keep the paging counters in /proc/vmstat only.
    if ((found & paging) != paging && readStream(&g_vmstat, "/proc/vmstat", &g_statText) == 0) {
        // Parsed into a copy, so that a counter pair already found in /proc/stat is not
        // overwritten. A pair found in neither text keeps what the caller's buffer held. If
        // /proc/vmstat cannot be read, the call still succeeds.
        mt_procstat fromVm = *out;
        mtparse::parseVmstat(g_statText.data, g_statText.length, g_pageSize > 0 ? g_pageSize : sysconf(_SC_PAGESIZE),
                             &fromVm);
        if (!(found & mtparse::kFoundPage)) {
            out->pagein = fromVm.pagein;
            out->pageout = fromVm.pageout;
        }
        if (!(found & mtparse::kFoundSwap)) {
            out->swapin = fromVm.swapin;
            out->swapout = fromVm.swapout;
        }
    }
    return 0;
}

int readGroup3(double *avg)
{
    const int fd = openRetrying("/proc/loadavg");
    if (fd < 0)
        return -1;
    char buf[128];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    const int e = errno;
    close(fd);
    errno = e;
    if (n <= 0)
        return -1;
    // Parsed aside and copied at the end, so the caller's averages change only when all three were
    // read.
    double v[3] = {};
    if (mtparse::parseLoadavg(buf, static_cast<size_t>(n), v) != 3)
        return -1;
    memcpy(avg, v, sizeof v);
    // Success is 3, the number of averages, and not 0 as for the other groups.
    return 3;
}

const struct sysinfo *info(void **buffers)
{
    // The array is indexed by group number. Nothing is checked here, so the group's buffer must be
    // there and already filled.
    return static_cast<const struct sysinfo *>(buffers[MT_GROUP_SYSINFO]);
}

const mt_procstat *procstat(void **buffers)
{
    return static_cast<const mt_procstat *>(buffers[MT_GROUP_PROCSTAT]);
}

zt_uint64_t pages(zt_uint64_t units, const struct sysinfo *s)
{
    // A mem_unit of 0 counts as one byte.
    const zt_uint64_t unit = s->mem_unit ? s->mem_unit : 1;
    // Multiplies before dividing, as a unit can be smaller than a page: 8388608 units of 1 byte
    // are 2048 pages of 4096.
    return g_pageSize > 0 ? units * unit / static_cast<zt_uint64_t>(g_pageSize) : 0;
}

double loadAt(void **buffers, int i)
{
    double v;
    // Copied bytewise, so the caller's buffer needs no particular alignment.
    memcpy(&v, static_cast<const unsigned char *>(buffers[MT_GROUP_LOADAVG]) + 8 * i, sizeof v);
    return v;
}

mt_nddstat *record(void *records, int index)
{
    return static_cast<mt_nddstat *>(records) + index;
}

} // namespace

extern "C" {

int mt_init(void)
{
    // Opens nothing; the streams and the device text are loaded on first use.
    g_pageSize = sysconf(_SC_PAGESIZE);
    return 0;
}

int mt_term(void)
{
    Locked hold;
    netDev().reset();
    if (g_stat)
        fclose(g_stat);
    if (g_vmstat)
        fclose(g_vmstat);
    // Null streams make the next read open the files again, so the readers still work after this
    // call.
    g_stat = g_vmstat = nullptr;
    free(g_statText.data);
    g_statText = {nullptr, 0, 0};
    g_pageSize = 0;
    return 0;
}

int mt_get_datagroup_size(int group)
{
    switch (group) {
    case MT_GROUP_SYSINFO: return static_cast<int>(sizeof(struct sysinfo));
    case MT_GROUP_PROCSTAT: return static_cast<int>(sizeof(mt_procstat));
    // A 4-byte user count followed directly by the 8-byte boot time.
    case MT_GROUP_UTMP: return 12;
    // Three doubles of 8 bytes.
    case MT_GROUP_LOADAVG: return 24;
    default: return 0;
    }
}

int mt_get_datagroup(int group, void **buffers)
{
    // The range is tested before the group is used as an index into buffers.
    if (group < 0 || group > 3 || !buffers || !buffers[group])
        return -1;
    switch (group) {
    case MT_GROUP_SYSINFO: {
        Locked hold;
        return sysinfo(static_cast<struct sysinfo *>(buffers[group])) == 0 ? 0 : -1;
    }
    case MT_GROUP_PROCSTAT:
        // Takes the mutex itself, which is why none is held here.
        return readGroup1(static_cast<mt_procstat *>(buffers[group]));
    case MT_GROUP_UTMP: {
        mtparse::UtmpScan scan;
        if (scanUtmp(&scan) != 0)
            return -1;
        unsigned char *b = static_cast<unsigned char *>(buffers[group]);
        memcpy(b, &scan.users, 4);
        // Offset 4 is not aligned for a 64-bit value, so it is copied and not assigned through a
        // pointer.
        memcpy(b + 4, &scan.boot, 8);
        return 0;
    }
    default:
        return readGroup3(static_cast<double *>(buffers[group]));
    }
}

zt_uint64_t mt_get_total_ram(void **buffers)
{
    const struct sysinfo *s = info(buffers);
    // In bytes, and so independent of mt_init, unlike the page figures below.
    return static_cast<zt_uint64_t>(s->totalram) * (s->mem_unit ? s->mem_unit : 1);
}

zt_uint64_t mt_get_total_pages(void **buffers)
{
    return pages(info(buffers)->totalram, info(buffers));
}

zt_uint64_t mt_get_free_pages(void **buffers)
{
    return pages(info(buffers)->freeram, info(buffers));
}

zt_uint64_t mt_get_total_swap(void **buffers)
{
    return pages(info(buffers)->totalswap, info(buffers));
}

zt_uint64_t mt_get_free_swap(void **buffers)
{
    return pages(info(buffers)->freeswap, info(buffers));
}

int mt_get_total_cputimes(void **buffers, mt_cpu_times *out)
{
    *out = procstat(buffers)->cpu;
    return 0;
}

zt_uint64_t mt_get_pagein_count(void **buffers)
{
    return procstat(buffers)->pagein;
}

zt_uint64_t mt_get_pageout_count(void **buffers)
{
    return procstat(buffers)->pageout;
}

zt_uint64_t mt_get_pgsp_pagein_count(void **buffers)
{
    // The paging-space counters are the swap pair, from the "swap" line of /proc/stat or else from
    // pswpin and pswpout.
    return procstat(buffers)->swapin;
}

zt_uint64_t mt_get_pgsp_pageout_count(void **buffers)
{
    return procstat(buffers)->swapout;
}

int mt_get_num_users(void **buffers)
{
    zt_uint32_t n;
    // The count is the first 4 bytes that mt_get_datagroup wrote for this group.
    memcpy(&n, buffers[MT_GROUP_UTMP], 4);
    return static_cast<int>(n);
}

zt_int64_t mt_get_boottime(void)
{
    // Scans utmp anew on each call and needs no buffers. A file without a boot record gives 0, an
    // unreadable one -1.
    mtparse::UtmpScan scan;
    if (scanUtmp(&scan) != 0)
        return -1;
    return scan.boot;
}

double mt_get_load_avg_1(void **buffers)
{
    return loadAt(buffers, 0);
}

double mt_get_load_avg_5(void **buffers)
{
    return loadAt(buffers, 1);
}

double mt_get_load_avg_15(void **buffers)
{
    return loadAt(buffers, 2);
}

int mt_get_nddstat_size(void)
{
    // Also the distance between two records in the array, as record() steps by whole mt_nddstat.
    return static_cast<int>(sizeof(mt_nddstat));
}

int mt_get_num_nddstats(int *count)
{
    Locked hold;
    int n = 0;
    // On failure *count is left alone, whereas mt_get_nddstats sets it in either case.
    if (netDev().count(&n) != 0)
        return -1;
    *count = n;
    return 0;
}

int mt_get_nddstats(void *records, int maxRecords, int *count)
{
    Locked hold;
    int n = 0;
    const int rc = netDev().list(static_cast<mt_nddstat *>(records), maxRecords, &n);
    *count = n;
    return rc;
}

int mt_get_nddstat(void *rec, zt_uint64_t handle)
{
    Locked hold;
    // 0 does not prove that the record was updated: an unknown handle or a vanished device also
    // gives 0 and leaves it as it was.
    return netDev().refresh(static_cast<mt_nddstat *>(rec), handle);
}

char *mt_get_nddstat_name(void *records, int index)
{
    // Points into the caller's own record, so it lasts as long as that array and changes when the
    // record is filled again.
    return record(records, index)->name;
}

zt_uint64_t mt_get_nddstat_handle(void *records, int index)
{
    return record(records, index)->handle;
}

zt_int64_t mt_get_nddstat_ierrors(void *r)
{
    // Takes a pointer to one record, not an array and an index. The counters are signed, so a
    // figure above 2^63 - 1 reads as negative.
    return static_cast<mt_nddstat *>(r)->ierrors;
}

zt_int64_t mt_get_nddstat_oerrors(void *r)
{
    return static_cast<mt_nddstat *>(r)->oerrors;
}

zt_int64_t mt_get_nddstat_ipackets_drop(void *r)
{
    return static_cast<mt_nddstat *>(r)->ipackets_drop;
}

zt_int64_t mt_get_nddstat_opackets_drop(void *r)
{
    return static_cast<mt_nddstat *>(r)->opackets_drop;
}

zt_int64_t mt_get_nddstat_ibytes(void *r)
{
    return static_cast<mt_nddstat *>(r)->ibytes;
}

zt_int64_t mt_get_nddstat_obytes(void *r)
{
    return static_cast<mt_nddstat *>(r)->obytes;
}

zt_int64_t mt_get_nddstat_ipackets(void *r)
{
    return static_cast<mt_nddstat *>(r)->ipackets;
}

zt_int64_t mt_get_nddstat_opackets(void *r)
{
    return static_cast<mt_nddstat *>(r)->opackets;
}

zt_int64_t mt_get_nddstat_xmitque_ovf(void *)
{
    return 0;
}

} // extern "C"
