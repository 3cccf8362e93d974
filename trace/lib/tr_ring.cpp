// Record space from the ring. Claiming is the only part done under the library lock: the
// cursor walks forward over the oldest records until their lengths add up to the
// request, and what is left over is split off as a free record. The writer then fills
// its record without the lock, its offset announced in its thread's in-flight slots, so
// that whoever holds the lock never consumes, resets or unmaps a record still being
// filled. A live reader is respected through the header's hold and claim words: the
// writer never consumes the record a reader claims, and gives up on a reader that
// stalls (and then does not wait for it again for a while). Record heads are written
// type -1 first and final type last, with release ordering, so a reader that sees a
// final type also sees the whole record.
#include <time.h>

#include <cerrno>
#include <cstring>

#include "../tr_clutil.h"
#include "../tr_file.h"
#include "tr_internal.h"

namespace tr {

namespace {

using std::memory_order_acquire;
using std::memory_order_relaxed;
using std::memory_order_release;

constexpr uint64_t kReaderWindow = 10'000'000'000ull;  // ns
constexpr uint64_t kReaderBudget = 2'000'000'000ull;   // ns of waiting for a reader per window
constexpr long kFillPollNs = 50'000;                  // looks at a writer still filling
constexpr int kFillLooks = 40'000;                    // 2 s of them

// The list of all threads that ever claimed space, kept under the lock.
WriterSlots *g_writers = nullptr;
pthread_key_t g_writer_key;
pthread_once_t g_writer_once = PTHREAD_ONCE_INIT;

void writer_gone(void *p)
{
    auto *w = static_cast<WriterSlots *>(p);
    Lock lk;
    for (WriterSlots **q = &g_writers; *q; q = &(*q)->next)
        if (*q == w) {
            *q = w->next;
            break;
        }
    w->listed = false;
}

void make_writer_key()
{
    pthread_key_create(&g_writer_key, writer_gone);
}

} // namespace

[[gnu::tls_model("initial-exec")]] thread_local WriterSlots t_writer;

// The calling thread's slots listed on their first use; false when the thread's end could
// not be arranged to unlist them.
bool list_writer()
{
    WriterSlots &w = t_writer;
    pthread_once(&g_writer_once, make_writer_key);
    if (pthread_setspecific(g_writer_key, &w) != 0)
        return false;
    w.next = g_writers;
    g_writers = &w;
    w.listed = true;
    return true;
}

namespace {

void sleep_ns(long ns)
{
    struct timespec ts = {ns / 1000000000L, ns % 1000000000L};
    nanosleep(&ts, nullptr);
}

uint64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// What is left of this window's time for waiting for a reader, in ns.
uint64_t reader_budget(State &s)
{
    const uint64_t now = now_ns();
    if (now - s.reader_window_start >= kReaderWindow) {
        s.reader_window_start = now;
        s.reader_waited = 0;
    }
    return s.reader_waited < kReaderBudget ? kReaderBudget - s.reader_waited : 0;
}

// Looks every `step` ns, as many times as `looks` and the budget allow, until done();
// the time spent counts against the budget. False when done() never held.
template <class Done> bool wait_for_reader(State &s, long step, int looks, Done &&done)
{
    const uint64_t budget = reader_budget(s), start = now_ns();
    bool ok = false;
    for (int look = 0; look < looks && now_ns() - start + uint64_t(step) <= budget; ++look) {
        sleep_ns(step);
        if ((ok = done()))
            break;
    }
    s.reader_waited += now_ns() - start;
    return ok;
}

// Sets writer_flags while the writer waits, and clears it whichever way the wait ends.
struct WaitingFlag {
    explicit WaitingFlag(trf::FileHeader *h) : h(h)
    {
        trf::store<uint16_t>(&h->writer_flags, trf::kWriterWaiting, memory_order_release);
    }
    ~WaitingFlag() { trf::store<uint16_t>(&h->writer_flags, 0, memory_order_release); }
    trf::FileHeader *h;
};

// Takes the ring back from a reader that stalls: its hold ends and its claim is void.
void take_back(trf::FileHeader *h)
{
    trf::store<uint32_t>(&h->reader_hold, 0, memory_order_release);
    trf::store<uint32_t>(&h->reader_claim, 1, memory_order_release);
    // Seen before anything the writer puts over the claimed record: a reader that
    // copied any of it finds its claim gone when it looks again.
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// A reader is attaching: wait up to half a second for it, then take the ring back.
void hold_wait(State &s, trf::FileHeader *h)
{
    WaitingFlag flag(h);
    if (!wait_for_reader(s, 25'000'000, 20, [&] {
            return trf::load<uint32_t>(&h->reader_hold, memory_order_acquire) == 0;
        }))
        take_back(h);
}

// The reader is at the record with sequence `seq`: wait up to 2 s for it to move on.
void claim_wait(State &s, trf::FileHeader *h, uint32_t seq)
{
    if (!wait_for_reader(s, 5'000'000, 400, [&] {
            return trf::load<uint32_t>(&h->reader_claim, memory_order_acquire) != seq;
        }))
        take_back(h);
}

// Marks the record at `off` as being written before its length and sequence change, so
// a reader that sees the new length or sequence also sees type -1.
void open_head(unsigned char *map, uint32_t off)
{
    trf::store<int16_t>(&trf::head_at(map, off)->type, trf::kBeingWritten);
    std::atomic_thread_fence(memory_order_release);
}

struct StartSeen {
    bool seen = false;
    uint32_t pid = 0;
    unsigned char time_info[16];
};

enum class Walk { Done, Damaged, Busy };

// The records a walk has marked taken, with the types they had, so that a walk that gives
// up leaves them as they were. Past the last slot a record is only marked; given up, it
// is left free (the oldest records, which the next walk consumes anyway).
struct Taken {
    static constexpr int kSlots = 64;
    uint32_t pos[kSlots];
    int16_t type[kSlots];
    int count = 0;

    void put_back(unsigned char *map, uint32_t from, uint32_t to) const
    {
        int i = 0;
        for (uint32_t p = from; p < to; p += trf::load<uint32_t>(&trf::head_at(map, p)->length)) {
            const int16_t t = i < count && pos[i] == p ? type[i++] : int16_t(trf::kFree);
            trf::store<int16_t>(&trf::head_at(map, p)->type, t, memory_order_release);
        }
    }
};

// Marks a record the walk is about to consume as being written before it reads the
// reader's claim; the reader sets its claim before it reads the record's type. Either the
// writer sees the claim and waits (putting the type back meanwhile, so that the reader
// can read the record and move on), or the reader sees the record taken and leaves it:
// never does a reader copy a record while it is written over.
void take(State &s, trf::FileHeader *h, trf::RecordHead *rh, Taken &taken, uint32_t pos)
{
    const uint32_t seq = trf::load<uint32_t>(&rh->sequence);
    // One locked exchange orders the mark before the claim is read, as a fence would.
    std::atomic_ref<int16_t> type(rh->type);
    const int16_t was = type.exchange(trf::kBeingWritten, std::memory_order_seq_cst);
    if (taken.count < Taken::kSlots) {
        taken.pos[taken.count] = pos;
        taken.type[taken.count++] = was;
    }
    while (seq == std::atomic_ref<uint32_t>(h->reader_claim).load(std::memory_order_seq_cst)) {
        type.store(was, memory_order_release);
        claim_wait(s, h, seq);
        type.exchange(trf::kBeingWritten, std::memory_order_seq_cst);
    }
}

// A record of this process still being filled is waited for (bounded); Busy when its
// writer does not finish (the new record is then not written, nothing is lost).
bool wait_filled(unsigned char *map, uint32_t pos)
{
    for (int look = 0; look < kFillLooks; ++look) {
        if (trf::load<int16_t>(&trf::head_at(map, pos)->type, memory_order_acquire) !=
                trf::kBeingWritten ||
            !in_flight(pos))
            return true;
        sleep_ns(kFillPollNs);
    }
    return false;
}

// One walk from the cursor. Damaged when the ring turns out broken (by another writer of
// the same file, say); then nothing has been written outside the mapping.
Walk walk(State &s, uint32_t size, uint32_t *got, unsigned char **out)
{
    ClaimState &cl = claim_state();
    unsigned char *map = s.map;
    trf::FileHeader *h = trf::header(map);
    const uint32_t length = s.mapped_length;
    if (cl.cursor < trf::kFirstRecord || cl.cursor >= length || cl.cursor % 4 != 0)
        return Walk::Damaged;
    uint32_t start = cl.cursor, pos = start, sum = 0;
    int wraps = 0;
    StartSeen consumed;
    Taken taken;
    for (;;) {
        trf::RecordHead *rh = trf::head_at(map, pos);
        if (trf::load<int16_t>(&rh->type, memory_order_acquire) == trf::kBeingWritten &&
            !wait_filled(map, pos)) {
            taken.put_back(map, start, pos);
            return Walk::Busy;
        }
        const uint32_t rl = trf::load<uint32_t>(&rh->length);
        if (rl < trf::kMinFree || rl % 4 != 0 || rl > length - pos)
            return Walk::Damaged;
        const int16_t type = trf::load<int16_t>(&rh->type);
        take(s, h, rh, taken, pos);
        if (type == trf::kProcessStart && rl >= trf::kStartLength) {
            consumed.seen = true;
            consumed.pid = trf::get32(map + pos + trf::kStartPid);
            std::memcpy(consumed.time_info, map + pos + trf::kStartTimeInfo, 16);
        }
        sum += rl;
        if (sum >= size)
            break;
        pos += rl;
        if (pos == length) {
            if (++wraps > 1)
                return Walk::Damaged;
            // Too little room before the end: the span becomes one filler.
            open_head(map, start);
            trf::RecordHead *fh = trf::head_at(map, start);
            cl.last_sequence += 2;
            trf::store<uint32_t>(&fh->length, sum);
            trf::store<uint32_t>(&fh->sequence, cl.last_sequence);
            trf::store<uint32_t>(&h->write_offset, trf::kFirstRecord, memory_order_release);
            trf::store<int16_t>(&fh->type, trf::kFree, memory_order_release);
            start = pos = cl.cursor = trf::kFirstRecord;
            sum = 0;
            taken.count = 0;
        }
    }

    open_head(map, start);
    trf::RecordHead *nh = trf::head_at(map, start);
    const uint32_t sequence = cl.last_sequence + 2;
    uint32_t record_length = sum, cursor = start + sum;
    if (sum - size >= trf::kMinFree) {
        record_length = size;
        cursor = start + size;
        trf::RecordHead *fr = trf::head_at(map, cursor);
        trf::store<int16_t>(&fr->type, trf::kFree);
        trf::store<uint32_t>(&fr->length, sum - size);
        trf::store<uint32_t>(&fr->sequence, trf::kSplitSequence);
    } else if (cursor == length) {
        cursor = trf::kFirstRecord;
    }
    trf::store<uint32_t>(&nh->length, record_length);
    trf::store<uint32_t>(&nh->sequence, sequence);
    trf::store<uint32_t>(&h->write_offset, cursor, memory_order_release);
    nh->thread = thread_id();
    // Taken here, under the lock, the time stamps follow the sequence: a reader never
    // sees time go back from one record to the next.
    uint32_t stamp[2];
    trc::counter(stamp);
    nh->stamp_high = stamp[0];
    nh->stamp_low = stamp[1];
    if (consumed.seen) {
        std::memcpy(h->time_info, consumed.time_info, 16);
        h->pid = consumed.pid;
    }
    cl.last_sequence = sequence;
    cl.cursor = cursor;
    *got = record_length;
    *out = map + start;
    return Walk::Done;
}

} // namespace

bool in_flight(uint32_t off)
{
    for (const WriterSlots *w = g_writers; w; w = w->next)
        for (const auto &o : w->offset)
            if (o.load(memory_order_acquire) == off)
                return true;
    return false;
}

bool wait_for_writers()
{
    for (int look = 0; look < kFillLooks; ++look) {
        bool busy = false;
        for (const WriterSlots *w = g_writers; w && !busy; w = w->next)
            for (const auto &o : w->offset)
                busy = busy || o.load(memory_order_acquire) != 0;
        if (!busy)
            return true;
        sleep_ns(kFillPollNs);
    }
    return false;
}

void forget_writers()
{
    WriterSlots &me = t_writer;
    g_writers = me.listed ? &me : nullptr;
    me.next = nullptr;
}

void ring_reset(State &s)
{
    wait_for_writers();
    unsigned char *map = s.map;
    trf::FileHeader *h = trf::header(map);
    open_head(map, trf::kFirstRecord);
    trf::RecordHead *rh = trf::head_at(map, trf::kFirstRecord);
    trf::store<uint32_t>(&rh->length, s.mapped_length - trf::kFirstRecord);
    trf::store<uint32_t>(&rh->sequence, 0);
    claim_state().cursor = trf::kFirstRecord;
    trf::store<uint32_t>(&h->write_offset, trf::kFirstRecord, memory_order_release);
    trf::store<int16_t>(&rh->type, trf::kFree, memory_order_release);
    // A live reader's position means nothing in the new ring.
    trf::store<uint32_t>(&h->reader_claim, 1, memory_order_release);
}

unsigned char *ring_alloc(State &s, uint32_t size, uint32_t *got)
{
    const uint32_t max = s.max_record.load(memory_order_relaxed);
    if (size > max)
        return nullptr;
    trf::FileHeader *h = trf::header(s.map);
    uint32_t hold = trf::load<uint32_t>(&h->reader_hold, memory_order_acquire);
    if (hold != 0 && uint64_t{hold} + size > max)
        hold_wait(s, h);
    unsigned char *r = nullptr;
    switch (walk(s, size, got, &r)) {
    case Walk::Done:
        return r;
    case Walk::Busy:
        return nullptr;
    case Walk::Damaged:
        break;
    }
    ring_reset(s);
    return walk(s, size, got, &r) == Walk::Done ? r : nullptr;
}

} // namespace tr
