// Opening a trace file and its reading thread. The thread attaches as the file's one live
// reader (an exclusive record lock keeps other readers out), claims the record it is at
// through the header, copies records into the file's queue and steps on. When the writer
// takes its claim back (it gave up waiting, or started the ring afresh) the thread finds
// its place again by sequence number and marks the gap. Nothing in the file is trusted:
// every record must carry the sequence the reader expects and no more than the format
// allows, the reader never steps round the ring over records that take no sequence,
// and pages cut off by a truncation read as zeros instead of raising SIGBUS.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "tv.h"

namespace tv {

namespace {

using std::memory_order_acquire;
using std::memory_order_relaxed;
using std::memory_order_release;

constexpr size_t kEntryOverhead = 12;
constexpr size_t kQueueBudget = size_t{64} << 20; // per file, whatever its length
thread_local ReportFile *t_file = nullptr; // the file of a reading thread

// The mappings of the files being read, for the SIGBUS handler: a list that only grows,
// read without a lock.
struct Mapped {
    const unsigned char *start;
    size_t length;
    Mapped *next;
};
std::atomic<Mapped *> g_mapped{nullptr};

void watch(const unsigned char *start, size_t length)
{
    auto *m = new Mapped{start, length, g_mapped.load()};
    while (!g_mapped.compare_exchange_weak(m->next, m)) {
    }
}

void unwatch(const unsigned char *start)
{
    for (Mapped *m = g_mapped.load(); m; m = m->next)
        if (m->start == start)
            m->length = 0;
}

trf::FileHeader *hdr(ReportFile &f)
{
    return trf::header(f.map);
}

void notify_main()
{
    anchor().wake.notify_all();
}

// Sleeps up to ms, or less when the file is told to stop.
void nap(ReportFile &f, int ms)
{
    std::unique_lock<std::mutex> lk(anchor().wake_lock);
    anchor().wake.wait_for(lk, std::chrono::milliseconds(ms), [&] { return f.stop.load(); });
}

// Whether a record head (as far as a free record has one) fits at pos.
bool head_fits(const ReportFile &f, uint32_t pos)
{
    return pos >= f.first_record && pos % 4 == 0 && pos <= f.length - trf::kMinFree;
}

// A record position is sound when a whole record head fits there and its length keeps
// it inside the file.
bool sound(ReportFile &f, uint32_t pos, uint32_t *length)
{
    if (!head_fits(f, pos))
        return false;
    uint32_t rl = trf::load<uint32_t>(&trf::head_at(f.map, pos)->length);
    if (rl < trf::kMinFree || rl % 4 != 0 || rl > f.length - pos)
        return false;
    *length = rl;
    return true;
}

uint32_t step_from(ReportFile &f, uint32_t pos, uint32_t length)
{
    pos += length;
    return pos == f.length ? f.first_record : pos;
}

int16_t type_at(ReportFile &f, uint32_t pos)
{
    return trf::load<int16_t>(&trf::head_at(f.map, pos)->type, memory_order_acquire);
}
uint32_t sequence_at(ReportFile &f, uint32_t pos)
{
    uint32_t s = trf::load<uint32_t>(&trf::head_at(f.map, pos)->sequence);
    std::atomic_thread_fence(memory_order_acquire);
    return s;
}

// The claim is set before the record's type is read again: a writer marks a record taken
// before it reads the claim, so one of the two always sees the other.
void set_claim(ReportFile &f, uint32_t claim)
{
    f.claim = claim;
    trf::store<uint32_t>(&hdr(f)->reader_claim, claim, memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// The end test: true when the reader's position is past the newest record.
bool at_end(ReportFile &f)
{
    uint32_t wo = trf::load<uint32_t>(&hdr(f)->write_offset, memory_order_acquire);
    if (f.position == wo && sequence_at(f, f.position) != f.claim)
        return true;
    return type_at(f, f.position) == trf::kBeingWritten;
}

uint64_t monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Whether the record being written at the reader's position is one that will never be
// finished, so that the records after it are read: it carries the sequence the reader
// expects, the record after it the next one (so it is not the newest), and it has stayed
// unfinished for longer than its writer would take. Writers fill records side by side
// after claiming them, and a process that dies while one of its threads fills a record
// leaves it unfinished in front of the records its other threads had written: a reader
// that stopped there would not show them.
bool left_unfinished(ReportFile &f, bool follow)
{
    uint32_t rl, next_rl;
    if (type_at(f, f.position) != trf::kBeingWritten || !sound(f, f.position, &rl) ||
        sequence_at(f, f.position) != f.claim)
        return false;
    const uint32_t next = step_from(f, f.position, rl);
    if (!sound(f, next, &next_rl) || sequence_at(f, next) != f.claim + 2)
        return false;
    // A live writer finishes in microseconds, one that was descheduled in a few
    // seconds at most (its own kind waits 2 s for it). A file read once is waited for
    // once: a dead writer leaves one such record for each thread that was writing, a
    // hostile file as many as it likes.
    if (!follow && f.unfinished_waited)
        return true;
    const uint64_t now = monotonic_ns(), patience = follow ? 2'000'000'000ull : 50'000'000ull;
    if (f.unfinished_at != f.position || f.unfinished_since == 0) {
        f.unfinished_at = f.position;
        f.unfinished_since = now;
        return false;
    }
    if (now - f.unfinished_since < patience)
        return false;
    f.unfinished_waited = true;
    return true;
}

// Attaches: holds the writer, finds the oldest record after the write offset and claims
// it. False when the ring is damaged. The hold stays set; the caller releases it.
bool attach(ReportFile &f)
{
    trf::FileHeader *h = hdr(f);
    trf::store<uint32_t>(&h->reader_hold, trf::kHoldValue, memory_order_release);
    for (int look = 0; look < 5 && anchor().wait_for_writer; ++look) {
        if (trf::load<uint16_t>(&h->writer_flags, memory_order_acquire) & trf::kWriterWaiting)
            break;
        struct timespec ts = {0, 10 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    // A writer that no longer waits for readers may be consuming the oldest records as
    // the reader claims one: a claimed record that no longer carries the sequence claimed
    // was written over before the claim was seen, and the reader starts again.
    for (int attempt = 0;; ++attempt) {
        if (attempt == 1000)
            return false;
        const uint32_t wo = trf::load<uint32_t>(&h->write_offset, memory_order_acquire);
        uint32_t pos = wo, rl;
        if (!sound(f, pos, &rl))
            return false;
        set_claim(f, sequence_at(f, pos));
        uint64_t walked = 0; // a chain that never comes back is walked round once
        bool overrun = false;
        for (;;) {
            int16_t t = type_at(f, pos);
            if (sequence_at(f, pos) != f.claim) {
                overrun = true;
                break;
            }
            if (t != trf::kFree && t != trf::kBeingWritten)
                break;
            walked += rl;
            if (walked > f.length - f.first_record)
                return false;
            pos = step_from(f, pos, rl);
            if (!sound(f, pos, &rl))
                return false;
            set_claim(f, sequence_at(f, pos));
            if (pos == wo)
                break;
        }
        if (overrun)
            continue;
        f.position = pos;
        f.attached = true;
        return true;
    }
}

// The reader step: on to the next record, claiming the sequence it should carry (a
// split remainder takes no sequence of its own).
// The claim moves on only while it is still the reader's: one the writer took back
// meanwhile stays taken, and the reader finds its place again.
void step(ReportFile &f, int16_t type, uint32_t seq, uint32_t length)
{
    f.position = step_from(f, f.position, length);
    if (type == trf::kFree && seq == trf::kSplitSequence) {
        f.stepped += length; // only these take no sequence: a run of them may be a loop
        return;
    }
    f.stepped = 0;
    uint32_t mine = f.claim;
    std::atomic_ref<uint32_t>(hdr(f)->reader_claim)
        .compare_exchange_strong(mine, f.claim + 2, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    f.claim += 2;
}

bool newer(uint32_t seq, uint32_t than)
{
    return static_cast<int32_t>(seq - than) > 0;
}

// Walks the records from the reader's position to the write offset, calling
// visit(position, length) for each; false when the chain breaks on the way.
template <class Visit> bool walk_to_write_offset(ReportFile &f, Visit &&visit)
{
    const uint32_t wo = trf::load<uint32_t>(&hdr(f)->write_offset, memory_order_acquire);
    uint32_t pos = f.position, rl;
    bool wrapped = false;
    while (pos != wo) {
        if (!sound(f, pos, &rl))
            return false;
        visit(pos, rl);
        uint32_t next = step_from(f, pos, rl);
        if (next <= pos) {
            if (wrapped)
                return false;
            wrapped = true;
        }
        pos = next;
    }
    return true;
}

struct Skip {
    int mode = 0; // 0 none, 1 until a time, 2 until a count
    Time target;
    uint32_t target_count = 0;
    uint32_t counted = 0;
};

// A record's time, converted with the basis in force where it stands; a process start
// record makes its own basis the one for the records after it.
Time timed(ReportFile &f, uint32_t pos, unsigned char basis[16])
{
    const unsigned char *rec = f.map + pos;
    Time t = record_time(rec, basis);
    uint32_t rl = trf::load<uint32_t>(&trf::head_at(f.map, pos)->length);
    if (type_at(f, pos) == trf::kProcessStart && rl >= trf::kStartLength)
        std::memcpy(basis, rec + trf::kStartTimeInfo, 16);
    return t;
}

// The skip rule of the start option, from the header's time basis on.
Skip skip_rule(ReportFile &f, const StartRule &rule)
{
    Skip s;
    unsigned char basis[16];
    std::memcpy(basis, f.reader_basis, 16);
    switch (rule.mode) {
    case Start::All:
        break;
    case Start::FromCount:
        s.mode = 2;
        s.target_count = rule.count;
        break;
    case Start::AfterOldest:
        s.mode = 1;
        if (!at_end(f)) {
            s.target = timed(f, f.position, basis);
            s.target.sec += rule.count;
        }
        break;
    case Start::BeforeNewestCount: {
        uint32_t total = 0;
        walk_to_write_offset(f, [&](uint32_t pos, uint32_t) {
            if (type_at(f, pos) != trf::kFree)
                ++total;
        });
        s.mode = 2;
        s.target_count = total > rule.count ? total - rule.count : total;
        break;
    }
    case Start::BeforeNewestTime: {
        Time newest;
        walk_to_write_offset(f, [&](uint32_t pos, uint32_t) {
            if (type_at(f, pos) != trf::kFree)
                newest = timed(f, pos, basis);
        });
        s.mode = 1;
        s.target.sec = newest.sec > rule.count ? newest.sec - rule.count : 0;
        s.target.nsec = newest.sec > rule.count ? newest.nsec : 0;
        break;
    }
    case Start::AtTime:
        s.mode = 1;
        s.target = rule.time;
        break;
    }
    return s;
}

// A marker entry: the head of the record it stands beside, length 28 and type -2.
Record marker_for(const unsigned char *rec, uint32_t len)
{
    Record m(trf::kHeadSize, 0);
    std::memcpy(m.data(), rec, std::min<size_t>(len, trf::kHeadSize));
    trf::put32(m.data(), 28);
    const int16_t t = trf::kMarker;
    std::memcpy(m.data() + 4, &t, 2);
    return m;
}

// Appends a copy of a record: after a marker when records were lost just before it, and
// followed by one when the queue has grown too long (then records are dropped until the
// main thread has caught up). The copy is made before the queue is locked: a page that
// a truncation took away must not fault while the lock is held.
void enqueue(ReportFile &f, const unsigned char *rec, uint32_t len, int16_t type)
{
    {
        std::lock_guard<std::mutex> g(f.queue_lock);
        if (f.overflow)
            return;
    }
    if (len > f.queue_budget) {
        // Longer than the whole queue may hold: a marker stands in its place.
        Record gap = marker_for(rec, len);
        std::lock_guard<std::mutex> g(f.queue_lock);
        f.queued_bytes += gap.size() + kEntryOverhead;
        f.queue.push_back(std::move(gap));
        f.gap_pending = false;
        return;
    }
    Record copy(rec, rec + len), gap;
    // A writer that took the claim back meanwhile may have written over the record: the
    // copy is dropped, and the reader finds its place again. One that saw the claim may
    // have marked the record taken for a moment: the copy keeps the type read before.
    std::atomic_thread_fence(memory_order_acquire);
    if (trf::load<uint32_t>(&hdr(f)->reader_claim, memory_order_relaxed) != f.claim)
        return;
    std::memcpy(copy.data() + 4, &type, 2);
    if (f.gap_pending)
        gap = marker_for(rec, len);
    std::lock_guard<std::mutex> g(f.queue_lock);
    auto push = [&](Record r) {
        f.queued_bytes += r.size() + kEntryOverhead;
        f.queue.push_back(std::move(r));
    };
    if (f.gap_pending) {
        push(std::move(gap));
        f.gap_pending = false;
    }
    push(std::move(copy));
    if (f.queued_bytes >= f.queue_budget) {
        f.overflow = true;
        push(marker_for(f.queue.back().data(), len));
    }
}

// The writer took the claim back: attach again and skip what was already queued, unless
// the ring was started afresh (nothing in it is newer than what was queued).
bool resynchronise(ReportFile &f)
{
    if (!attach(f))
        return false;
    bool continued = false;
    if (f.any_queued) {
        walk_to_write_offset(f, [&](uint32_t pos, uint32_t) {
            if (type_at(f, pos) != trf::kFree && newer(sequence_at(f, pos), f.last_sequence))
                continued = true;
        });
    }
    uint32_t rl;
    while (continued && sound(f, f.position, &rl) && !at_end(f)) {
        const int16_t type = type_at(f, f.position);
        const uint32_t seq = sequence_at(f, f.position);
        if (type != trf::kFree && newer(seq, f.last_sequence))
            break;
        step(f, type, seq, rl);
    }
    trf::store<uint32_t>(&hdr(f)->reader_hold, 0, memory_order_release);
    f.gap_pending = true;
    return true;
}

// Whether the record at the reader's position may be read: it carries the sequence the
// reader expects (a split remainder carries its own mark) and is no longer than its
// writer can make it. Anything else is a damaged chain, one that would show records
// twice or walk the ring for ever.
bool expected(const ReportFile &f, int16_t type, uint32_t seq, uint32_t length)
{
    if (type == trf::kFree)
        return seq == f.claim || seq == trf::kSplitSequence;
    return seq == f.claim && length <= f.max_record;
}

void read_file(ReportFile &f)
{
    Anchor &a = anchor();
    std::memcpy(f.reader_basis, hdr(f)->time_info, 16);
    if (!attach(f)) {
        msg_err(8, a.program.c_str(), f.path.c_str());
        return;
    }
    Skip skip = skip_rule(f, a.start);
    trf::store<uint32_t>(&hdr(f)->reader_hold, 0, memory_order_release);
    skip.counted = 0;
    f.stepped = 0;
    int poll_ms = 100;
    while (!f.stop.load(memory_order_relaxed)) {
        if (trf::load<uint32_t>(&hdr(f)->reader_claim, memory_order_acquire) != f.claim) {
            if (!resynchronise(f)) {
                msg_err(8, a.program.c_str(), f.path.c_str());
                break;
            }
            f.stepped = 0;
            continue;
        }
        if (!head_fits(f, f.position)) {
            msg_err(8, a.program.c_str(), f.path.c_str());
            break;
        }
        if (at_end(f) && left_unfinished(f, a.follow)) {
            // Passed over as records the writer took back are: a mark stands for it.
            f.gap_pending = true;
            f.unfinished_since = 0;
            uint32_t rl = 0;
            sound(f, f.position, &rl);
            step(f, trf::kBeingWritten, f.claim, rl);
            continue;
        }
        if (at_end(f)) {
            f.stepped = 0;
            if (!a.follow) {
                // Unfinished, with newer records after it: looked at again shortly.
                if (f.unfinished_since != 0 && f.unfinished_at == f.position) {
                    nap(f, 10);
                    continue;
                }
                break;
            }
            if (!f.idle.exchange(true))
                notify_main();
            // Polls every 100 ms while the file is quiet, sooner while records keep
            // coming, so that a busy writer seldom waits for the reader's claim.
            nap(f, poll_ms);
            poll_ms = std::min(poll_ms * 2, 100);
            continue;
        }
        poll_ms = 1;
        f.idle.store(false);
        uint32_t rl;
        const int16_t type = type_at(f, f.position);
        // A writer about to consume the claimed record marks it taken for a moment, then
        // sees the claim and gives it back: read it again rather than step over it.
        if (type == trf::kBeingWritten)
            continue;
        const uint32_t seq = sequence_at(f, f.position);
        if (!sound(f, f.position, &rl) || !expected(f, type, seq, rl) ||
            f.stepped > f.length - f.first_record) {
            // Unless the writer took the record back under the reader (it gave up waiting
            // for it), the chain is damaged.
            if (trf::load<uint32_t>(&hdr(f)->reader_claim, memory_order_acquire) != f.claim)
                continue;
            msg_err(8, a.program.c_str(), f.path.c_str());
            break;
        }
        const unsigned char *rec = f.map + f.position;
        if (type >= trf::kIdOnly && type <= trf::kProcessStart) {
            const Time when = timed(f, f.position, f.reader_basis);
            bool show = true;
            if (skip.mode == 2) {
                if (++skip.counted >= skip.target_count)
                    skip.mode = 0;
                else
                    show = false;
            } else if (skip.mode == 1) {
                if (when > skip.target)
                    skip.mode = 0;
                else
                    show = false;
            }
            if (show) {
                enqueue(f, rec, rl, type);
                f.any_queued = true;
                f.last_sequence = seq;
                notify_main();
            }
        }
        step(f, type, seq, rl);
    }
}

void *reader_main(void *arg)
{
    ReportFile &f = *static_cast<ReportFile *>(arg);
    read_records(f);
    f.done.store(true, memory_order_release);
    notify_main();
    return nullptr;
}

// The signals that must reach the main thread, not a reading thread.
void block_for_readers(sigset_t *set)
{
    sigemptyset(set);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGCHLD, SIGCONT})
        sigaddset(set, s);
    for (int s = 20; s <= 30; ++s)
        sigaddset(set, s);
}

void describe(ReportFile &f)
{
    const trf::FileHeader *h = hdr(f);
    char name[32];
    std::memcpy(name, h->program_name, sizeof name);
    name[31] = '\0';
    msg_out(9, f.path.c_str(), name);
    msg_out((h->flags & trf::kFlagLittleEndian) ? 11 : 10);
    msg_out((h->flags & trf::kFlag64Bit) ? 13 : 12);
    msg_out(14);
    static const int platform_msgs[] = {63, 64, 66, 65, 67, 68};
    msg_out(h->platform <= 5 ? platform_msgs[h->platform] : 63);
    msg_out(35);
    msg_out(15, static_cast<int>(h->version));
    msg_out(16, static_cast<int>(h->node_number));
    msg_out(17, static_cast<int>(h->pid));
    msg_out(18, h->machine_id);
}

} // namespace

Anchor &anchor()
{
    static Anchor *a = new Anchor; // never destroyed: signal handlers may still look at it
    return *a;
}

bool check_header(ReportFile &f)
{
    const trf::FileHeader *h = hdr(f);
    const uint32_t first = h->first_record;
    if (h->platform != trf::kPlatformLinuxIntel || (h->flags & 0x3F) != 0 || h->version > 1 ||
        h->file_length != f.length || first < trf::kFirstRecord || first % 4 != 0 ||
        first > f.length - trf::kMinFree)
        return false;
    f.first_record = first;
    // The writer's largest request, and the 27 bytes it may leave in a record rather than
    // split them off.
    f.max_record = trf::max_record(f.length) + trf::kMinFree - 1;
    f.queue_budget = std::min(2 * size_t{f.length}, kQueueBudget);
    std::memcpy(f.basis, h->time_info, 16);
    f.is64 = (h->flags & trf::kFlag64Bit) != 0;
    return true;
}

void read_records(ReportFile &f)
{
    t_file = &f;
    try {
        read_file(f);
    } catch (const std::bad_alloc &) {
        msg_sys(4, ENOMEM, anchor().program.c_str());
    }
}

bool survive_truncation(void *addr)
{
    const auto *p = static_cast<const unsigned char *>(addr);
    for (Mapped *m = g_mapped.load(); m; m = m->next) {
        if (p < m->start || p >= m->start + m->length)
            continue;
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        void *at = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(p) & ~(page - 1));
        return mmap(at, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
               MAP_FAILED;
    }
    return false;
}

std::unique_ptr<ReportFile> open_report_file(const std::string &path, int index)
{
    Anchor &a = anchor();
    const char *prog = a.program.c_str();
    auto f = std::make_unique<ReportFile>();
    f->path = path;
    f->index = index;
    do {
        f->fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    } while (f->fd < 0 && errno == EINTR);
    if (f->fd < 0) {
        msg_sys(3, errno, prog, path.c_str());
        return nullptr;
    }
    struct flock lk;
    std::memset(&lk, 0, sizeof lk);
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    if (fcntl(f->fd, F_SETLK, &lk) != 0) {
        if (errno == EACCES || errno == EAGAIN)
            msg_out(60, prog, path.c_str());
        else
            msg_sys(61, errno, prog);
        close_report_file(*f);
        return nullptr;
    }
    struct stat st;
    if (fstat(f->fd, &st) != 0) {
        msg_sys(5, errno, prog, path.c_str());
        close_report_file(*f);
        return nullptr;
    }
    if (st.st_size <= 83) {
        msg_err(6, prog, path.c_str());
        close_report_file(*f);
        return nullptr;
    }
    if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
        msg_err(8, prog, path.c_str());
        close_report_file(*f);
        return nullptr;
    }
    void *m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                   f->fd, 0);
    if (m == MAP_FAILED) {
        msg_sys(7, errno, prog, path.c_str());
        close_report_file(*f);
        return nullptr;
    }
    f->map = static_cast<unsigned char *>(m);
    f->length = static_cast<uint32_t>(st.st_size);
    watch(f->map, f->length);
    if (!check_header(*f)) {
        msg_err(8, prog, path.c_str());
        close_report_file(*f);
        return nullptr;
    }
    describe(*f);

    sigset_t block, old;
    block_for_readers(&block);
    if (pthread_sigmask(SIG_BLOCK, &block, &old) != 0) {
        msg_sys(49, errno, prog);
        close_report_file(*f);
        return nullptr;
    }
    int rc = pthread_create(&f->thread, nullptr, reader_main, f.get());
    if (rc != 0) {
        msg_sys(50, rc, prog, path.c_str());
        f->done = true; // kept without a thread
    } else {
        f->has_thread = true;
    }
    if (int e = pthread_sigmask(SIG_SETMASK, &old, nullptr); e != 0)
        msg_sys(49, e, prog);
    return f;
}

void close_report_file(ReportFile &f)
{
    if (f.has_thread) {
        f.stop = true;
        notify_main();
        pthread_join(f.thread, nullptr);
        f.has_thread = false;
    }
    {
        std::lock_guard<std::mutex> g(f.queue_lock);
        f.queue.clear();
        f.queued_bytes = 0;
    }
    if (f.map) {
        if (f.attached) {
            trf::store<uint32_t>(&hdr(f)->reader_hold, 0, memory_order_release);
            trf::store<uint32_t>(&hdr(f)->reader_claim, trf::kNoClaim, memory_order_release);
        }
        unwatch(f.map);
        munmap(f.map, f.length);
        f.map = nullptr;
    }
    if (f.fd >= 0) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_NOW;
        if (f.printed_any) {
            times[1].tv_sec = f.newest_printed.sec;
            times[1].tv_nsec = f.newest_printed.nsec;
        } else {
            times[1].tv_sec = 0;
            times[1].tv_nsec = UTIME_OMIT;
        }
        futimens(f.fd, times);
        close(f.fd);
        f.fd = -1;
    }
}

void fault_detach()
{
    for (auto &f : anchor().files) {
        if (f->map && f->attached) {
            trf::store<uint32_t>(&hdr(*f)->reader_hold, 0, memory_order_release);
            trf::store<uint32_t>(&hdr(*f)->reader_claim, trf::kNoClaim, memory_order_release);
        }
        if (f->fd >= 0)
            close(f->fd);
    }
}

ReportFile *current_reading_file()
{
    return t_file;
}

} // namespace tv
