// Record space from the ring. The cursor walks forward over the oldest records until
// their lengths add up to the request; what is left over is split off as a free record.
// A live reader is respected through the header's hold and claim words: the writer
// never consumes the record a reader claims, and gives up on a reader that stalls.
// Record heads are written type -1 first and final type last, with release ordering,
// so a reader that sees a final type also sees the whole record.
#include <time.h>

#include <cerrno>
#include <cstring>

#include "../tr_clutil.h"
#include "../tr_file.h"
#include "tr_internal.h"

namespace tr {

namespace {

using std::memory_order_acquire;
using std::memory_order_release;

void sleep_ms(long ms)
{
    struct timespec ts = {0, ms * 1000000L};
    nanosleep(&ts, nullptr);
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

// A reader is attaching: wait up to half a second for it, then take the ring back.
void hold_wait(trf::FileHeader *h)
{
    WaitingFlag flag(h);
    for (int look = 0; look < 20; ++look) {
        sleep_ms(25);
        if (trf::load<uint32_t>(&h->reader_hold, memory_order_acquire) == 0)
            return;
    }
    trf::store<uint32_t>(&h->reader_hold, 0, memory_order_release);
    trf::store<uint32_t>(&h->reader_claim, 1, memory_order_release);
}

// The reader is at the record with sequence `seq`: wait up to 2 s for it to move on.
void claim_wait(trf::FileHeader *h, uint32_t seq)
{
    for (int look = 0; look < 400; ++look) {
        sleep_ms(5);
        if (trf::load<uint32_t>(&h->reader_claim, memory_order_acquire) != seq)
            return;
    }
    trf::store<uint32_t>(&h->reader_claim, 1, memory_order_release);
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

// One walk from the cursor. Null when the ring turns out damaged (by another writer of
// the same file, say); then nothing has been written outside the mapping.
unsigned char *walk(State &s, uint32_t size, uint32_t *got)
{
    unsigned char *map = s.map;
    trf::FileHeader *h = trf::header(map);
    const uint32_t length = s.mapped_length;
    if (s.cursor < trf::kFirstRecord || s.cursor >= length || s.cursor % 4 != 0)
        return nullptr;
    uint32_t start = s.cursor, pos = start, sum = 0;
    int wraps = 0;
    StartSeen consumed;
    for (;;) {
        trf::RecordHead *rh = trf::head_at(map, pos);
        const uint32_t rl = trf::load<uint32_t>(&rh->length);
        if (rl < trf::kMinFree || rl % 4 != 0 || rl > length - pos)
            return nullptr;
        const uint32_t seq = trf::load<uint32_t>(&rh->sequence);
        if (seq == trf::load<uint32_t>(&h->reader_claim, memory_order_acquire))
            claim_wait(h, seq);
        if (trf::load<int16_t>(&rh->type) == trf::kProcessStart && rl >= trf::kStartLength) {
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
                return nullptr;
            // Too little room before the end: the span becomes one filler.
            open_head(map, start);
            trf::RecordHead *fh = trf::head_at(map, start);
            s.last_sequence += 2;
            trf::store<uint32_t>(&fh->length, sum);
            trf::store<uint32_t>(&fh->sequence, s.last_sequence);
            trf::store<uint32_t>(&h->write_offset, trf::kFirstRecord, memory_order_release);
            trf::store<int16_t>(&fh->type, trf::kFree, memory_order_release);
            start = pos = s.cursor = trf::kFirstRecord;
            sum = 0;
        }
    }

    open_head(map, start);
    trf::RecordHead *nh = trf::head_at(map, start);
    s.last_sequence += 2;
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
    trf::store<uint32_t>(&nh->sequence, s.last_sequence);
    s.cursor = cursor;
    trf::store<uint32_t>(&h->write_offset, cursor, memory_order_release);
    nh->thread = thread_id();
    uint32_t stamp[2];
    trc::counter(stamp);
    nh->stamp_high = stamp[0];
    nh->stamp_low = stamp[1];
    if (consumed.seen) {
        std::memcpy(h->time_info, consumed.time_info, 16);
        h->pid = consumed.pid;
    }
    *got = record_length;
    return map + start;
}

} // namespace

void ring_reset(State &s)
{
    unsigned char *map = s.map;
    trf::FileHeader *h = trf::header(map);
    open_head(map, trf::kFirstRecord);
    trf::RecordHead *rh = trf::head_at(map, trf::kFirstRecord);
    trf::store<uint32_t>(&rh->length, s.mapped_length - trf::kFirstRecord);
    trf::store<uint32_t>(&rh->sequence, 0);
    s.cursor = trf::kFirstRecord;
    trf::store<uint32_t>(&h->write_offset, trf::kFirstRecord, memory_order_release);
    trf::store<int16_t>(&rh->type, trf::kFree, memory_order_release);
    // A live reader's position means nothing in the new ring.
    trf::store<uint32_t>(&h->reader_claim, 1, memory_order_release);
}

unsigned char *ring_alloc(State &s, uint32_t size, uint32_t *got)
{
    const uint32_t max = s.max_record.load(std::memory_order_relaxed);
    if (size > max)
        return nullptr;
    trf::FileHeader *h = trf::header(s.map);
    uint32_t hold = trf::load<uint32_t>(&h->reader_hold, memory_order_acquire);
    if (hold != 0 && uint64_t{hold} + size > max)
        hold_wait(h);
    if (unsigned char *r = walk(s, size, got))
        return r;
    ring_reset(s);
    return walk(s, size, got);
}

void ring_commit(unsigned char *record, const char *component, uint32_t trace_id, int16_t type)
{
    char name[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && component[i]; ++i)
        name[i] = component[i];
    std::memcpy(record + 12, name, 4);
    trf::put32(record + 28, trace_id);
    trf::store<int16_t>(record + 4, type, memory_order_release);
}

} // namespace tr
