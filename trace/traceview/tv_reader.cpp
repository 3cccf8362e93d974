// Opening a trace file and its reading thread. The thread attaches as the file's one live
// reader (an exclusive record lock keeps other readers out), claims the record it is at
// through the header, copies records into the file's queue and steps on. When the writer
// takes its claim back (it gave up waiting, or started the ring afresh) the thread finds
// its place again by sequence number and marks the gap.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
constexpr size_t kResumeBelow = 399999;
thread_local ReportFile *t_file = nullptr; // the file of a reading thread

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

// A record position is sound when a whole record head fits there and its length keeps
// it inside the file.
bool sound(ReportFile &f, uint32_t pos, uint32_t *length)
{
    if (pos < f.first_record || pos % 4 != 0 || pos > f.length - trf::kMinFree)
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

void set_claim(ReportFile &f, uint32_t claim)
{
    f.claim = claim;
    trf::store<uint32_t>(&hdr(f)->reader_claim, claim, memory_order_release);
}

// The end test: true when the reader's position is past the newest record.
bool at_end(ReportFile &f)
{
    uint32_t wo = trf::load<uint32_t>(&hdr(f)->write_offset, memory_order_acquire);
    if (f.position == wo && sequence_at(f, f.position) != f.claim)
        return true;
    return type_at(f, f.position) == trf::kBeingWritten;
}

// Attaches: holds the writer, finds the oldest record after the write offset and claims
// it. False when the ring is damaged. The hold stays set; the caller releases it.
bool attach(ReportFile &f)
{
    trf::FileHeader *h = hdr(f);
    trf::store<uint32_t>(&h->reader_hold, trf::kHoldValue, memory_order_release);
    for (int look = 0; look < 5; ++look) {
        if (trf::load<uint16_t>(&h->writer_flags, memory_order_acquire) & trf::kWriterWaiting)
            break;
        struct timespec ts = {0, 10 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    const uint32_t wo = trf::load<uint32_t>(&h->write_offset, memory_order_acquire);
    uint32_t pos = wo, rl;
    if (!sound(f, pos, &rl))
        return false;
    set_claim(f, sequence_at(f, pos));
    for (;;) {
        int16_t t = type_at(f, pos);
        if (t != trf::kFree && t != trf::kBeingWritten)
            break;
        pos = step_from(f, pos, rl);
        if (!sound(f, pos, &rl))
            return false;
        set_claim(f, sequence_at(f, pos));
        if (pos == wo)
            break;
    }
    f.position = pos;
    f.attached = true;
    return true;
}

// The reader step: on to the next record, claiming the sequence it should carry (a
// split remainder takes no sequence of its own).
void step(ReportFile &f, int16_t type, uint32_t seq, uint32_t length)
{
    f.position = step_from(f, f.position, length);
    if (!(type == trf::kFree && seq == trf::kSplitSequence))
        set_claim(f, f.claim + 2);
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
// main thread has caught up).
void enqueue(ReportFile &f, const unsigned char *rec, uint32_t len)
{
    std::lock_guard<std::mutex> g(f.queue_lock);
    if (f.overflow)
        return;
    auto push = [&](Record r) {
        f.queued_bytes += r.size() + kEntryOverhead;
        f.queue.push_back(std::move(r));
    };
    if (f.gap_pending) {
        push(marker_for(rec, len));
        f.gap_pending = false;
    }
    push(Record(rec, rec + len));
    if (f.queued_bytes >= 2 * size_t{f.length}) {
        f.overflow = true;
        push(marker_for(rec, len));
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
    while (continued && !at_end(f) && sound(f, f.position, &rl)) {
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
    int poll_ms = 100;
    while (!f.stop.load(memory_order_relaxed)) {
        if (trf::load<uint32_t>(&hdr(f)->reader_claim, memory_order_acquire) != f.claim) {
            if (!resynchronise(f))
                break;
            continue;
        }
        if (at_end(f)) {
            if (!a.follow)
                break;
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
        if (!sound(f, f.position, &rl)) {
            msg_err(8, a.program.c_str(), f.path.c_str());
            break;
        }
        const unsigned char *rec = f.map + f.position;
        const int16_t type = type_at(f, f.position);
        const uint32_t seq = sequence_at(f, f.position);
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
                enqueue(f, rec, rl);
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
    t_file = &f;
    try {
        read_file(f);
    } catch (const std::bad_alloc &) {
        msg_sys(4, ENOMEM, anchor().program.c_str());
    }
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
    const trf::FileHeader *h = hdr(*f);
    const uint32_t first = h->first_record;
    if (h->platform != trf::kPlatformLinuxIntel || (h->flags & 0x3F) != 0 || h->version > 1 ||
        h->file_length != f->length || first < trf::kFirstRecord || first % 4 != 0 ||
        first > f->length - trf::kMinFree) {
        msg_err(8, prog, path.c_str());
        close_report_file(*f);
        return nullptr;
    }
    f->first_record = first;
    std::memcpy(f->basis, h->time_info, 16);
    f->is64 = (h->flags & trf::kFlag64Bit) != 0;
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
