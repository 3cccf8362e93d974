// A writer double for the live reader: over a file at rest it does, again and again, what
// a writer that has come round the ring to the reader does at the record the reader
// claims: marks it taken (type -1), sees the claim, and gives the record back. A reader
// must take such a record as it is once given back, never step over it.
//
//   trace_flicker FILE    until SIGTERM; then prints how many times it gave a record back
//
// It touches nothing but the claimed record's type, so no other writer may use the file
// meanwhile.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "../tr_file.h"

namespace {

volatile sig_atomic_t stop = 0;

void on_term(int) { stop = 1; }

// A pause of n spin-wait hints (some tens of nanoseconds each), without a system call:
// the mark lasts about as long as a writer's look at the claim.
void spin(int n)
{
    for (int i = 0; i < n; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: trace_flicker FILE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < trf::kMinFileLength) {
        std::perror(argv[1]);
        return 1;
    }
    const uint32_t length = static_cast<uint32_t>(st.st_size);
    void *m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    auto *map = static_cast<unsigned char *>(m);
    trf::FileHeader *h = trf::header(map);
    const uint32_t first = trf::load<uint32_t>(&h->first_record);
    struct sigaction sa = {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);

    unsigned long given_back = 0;
    uint32_t pos = first;
    while (!stop) {
        const uint32_t claim = trf::load<uint32_t>(&h->reader_claim, std::memory_order_seq_cst);
        if (claim == trf::kNoClaim || claim % 2 != 0) {
            spin(32);
            continue;
        }
        // The claimed record, looked for from where the last one was (the reader moves on).
        bool found = false;
        uint64_t walked = 0;
        while (!stop && walked <= length) {
            trf::RecordHead *rh = trf::head_at(map, pos);
            const uint32_t rl = trf::load<uint32_t>(&rh->length);
            if (rl < trf::kMinFree || rl % 4 != 0 || rl > length - pos) {
                pos = first; // not a chain at rest: no other writer may use the file
                break;
            }
            if (trf::load<uint32_t>(&rh->sequence) == claim) {
                found = true;
                break;
            }
            walked += rl;
            pos = pos + rl == length ? first : pos + rl;
        }
        if (!found) {
            // The reader is past the newest record (or between claims): look again shortly.
            const timespec ts = {0, 1000000};
            nanosleep(&ts, nullptr);
            continue;
        }
        std::atomic_ref<int16_t> type(trf::head_at(map, pos)->type);
        const int16_t was = type.exchange(trf::kBeingWritten, std::memory_order_seq_cst);
        if (was == trf::kBeingWritten)
            continue; // not a record at rest
        spin(2);
        // The claim is seen: the record is given back as it was.
        type.store(was, std::memory_order_release);
        ++given_back;
        spin(6);
    }
    std::printf("%lu\n", given_back);
    return 0;
}
