// A traced program for the tests: registers component "TEST" with two categories and
// writes the records the command line asks for, so scripts can drive real processes.
//
//   trace_writer count N             N string records "record <i>" (i from 0)
//   trace_writer random N SEED       N records of random types and sizes, each carrying
//                                    its index i as the first 32-bit value / text
//   trace_writer sample              one record of every kind, for formatting tests
//   trace_writer nested              entry/exit records of two threads
//   trace_writer ticks N MS          N records "tick <i>", MS milliseconds apart
//   trace_writer threads T N FILE    T threads of N records each, trace id (t << 24) | i;
//                                    after each record a thread writes how many it has
//                                    written (u32 at 4t in FILE, which the caller made)
//
// The file and levels come from ZT_TR_FILENAME and ZT_TR_TRACE_LEVELS as in any traced
// program. Exit status 0, or 1 when a library call fails.
#include <tr_trace.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

tr_detail_level_t levels[2];
tr_category_description_t categories[] = {
    {0, const_cast<char *>("alpha"), 1, 0},
    {1, const_cast<char *>("beta"), 2, 0},
};

int check(int rc, const char *what)
{
    if (rc != 0) {
        std::fprintf(stderr, "trace_writer: %s returned %d\n", what, rc);
        std::exit(1);
    }
    return rc;
}

void random_records(long n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> kind(0, 3), len(0, 300);
    std::string pad(400, 'x');
    for (long i = 0; i < n; ++i) {
        const uint32_t id = static_cast<uint32_t>(i);
        switch (kind(gen)) {
        case 0:
            check(tr_record_fmt_string_1("TEST", id, "%ld %.*s", i, len(gen), pad.c_str()), "fmt");
            break;
        case 1: {
            uint32_t v[64] = {static_cast<uint32_t>(i)};
            unsigned count = 1 + static_cast<unsigned>(len(gen)) % 64;
            std::string buf(reinterpret_cast<char *>(v), count * 4);
            check(tr_record_data_1("TEST", id, 1, buf.data(), static_cast<int>(buf.size())), "data");
            break;
        }
        case 2:
            check(tr_record_values_32_1("TEST", id, 3, static_cast<uint32_t>(i), 7u, 8u), "values");
            break;
        default:
            check(tr_record_id_1("TEST", id), "id");
        }
    }
}

// Entry, body and exit records of one thread; a template gives ids 1 and 3 the ">>"
// and "<<" markers.
void *nested_thread(void *arg)
{
    const char *who = static_cast<const char *>(arg);
    for (uint32_t id = 1; id <= 3; ++id)
        tr_record_fmt_string_1("TEST", id, "%s", who);
    return nullptr;
}

// Threads that say after each record how many they have written, so that whoever kills
// the process knows which records were reported written.
void threaded_records(unsigned threads, long n, const char *counts_path)
{
    const int fd = open(counts_path, O_RDWR);
    void *p = fd < 0 ? MAP_FAILED : mmap(nullptr, threads * 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        std::fprintf(stderr, "trace_writer: cannot map %s\n", counts_path);
        std::exit(1);
    }
    auto *counts = static_cast<uint32_t *>(p);
    std::vector<std::thread> all;
    for (unsigned t = 0; t < threads; ++t)
        all.emplace_back([=] {
            for (long i = 0; i < n; ++i) {
                check(tr_record_values_32_1("TEST", (t << 24) | static_cast<uint32_t>(i), 2,
                                            static_cast<uint32_t>(i), t),
                      "values");
                std::atomic_ref<uint32_t>(counts[t]).store(static_cast<uint32_t>(i + 1),
                                                           std::memory_order_release);
            }
        });
    for (std::thread &th : all)
        th.join();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: trace_writer count|random|sample|nested|ticks|threads ...\n");
        return 2;
    }
    check(tr_register_component_1("TEST", levels, categories, 2), "register");
    const std::string cmd = argv[1];
    if (cmd == "count" && argc == 3) {
        long n = std::atol(argv[2]);
        for (long i = 0; i < n; ++i)
            check(tr_record_fmt_string_1("TEST", static_cast<uint32_t>(i), "record %ld", i), "fmt");
    } else if (cmd == "random" && argc == 4) {
        random_records(std::atol(argv[2]), static_cast<unsigned>(std::atol(argv[3])));
    } else if (cmd == "ticks" && argc == 4) {
        long n = std::atol(argv[2]), ms = std::atol(argv[3]);
        for (long i = 0; i < n; ++i) {
            check(tr_record_fmt_string_1("TEST", static_cast<uint32_t>(i), "tick %ld", i), "fmt");
            usleep(static_cast<useconds_t>(ms * 1000));
        }
    } else if (cmd == "threads" && argc == 5) {
        threaded_records(static_cast<unsigned>(std::atol(argv[2])), std::atol(argv[3]), argv[4]);
    } else if (cmd == "sample") {
        check(tr_record_id_1("TEST", 0x10), "id");
        check(tr_record_values_32_1("TEST", 0x20, 2, 7u, 0xdeadbeefu), "values32");
        check(tr_record_values_64_1("TEST", 0x21, 1, 0x0000000100000002ull), "values64");
        check(tr_record_strings_1("TEST", 0x30, 2, "first", "second"), "strings");
        check(tr_record_string_1("TEST", "just one\n"), "string");
        const char block0[] = "block zero";
        const unsigned char block1[] = {1, 2, 3, 4, 5};
        check(tr_record_data_1("TEST", 0x40, 2, block0, static_cast<int>(sizeof block0), block1,
                               static_cast<int>(sizeof block1)),
              "data");
        cu_set_error_1(17, "FFDCID-EXAMPLE", "zt_tr.cat", 1, 17,
                       "2625-016 Trace filename \"%s\" is invalid.\n", "no/such/name");
        check(tr_record_error_1("TEST", 0x50, "open_thing", 42, "thing.c", nullptr), "error");
        cu_set_no_error_1();
        check(tr_record_values_32_1("TEST", 0x22, 2, 5u, 6u), "values32");
        unsigned char packed[12] = {7, 0, 0, 0, 's', 'e', 'v', 'e', 'n', 0};
        check(tr_record_data_1("TEST", 0x60, 1, packed, 10), "packed");
    } else if (cmd == "nested") {
        tr_record_fmt_string_1("TEST", 3, "%s", "early"); // an exit at depth 0
        pthread_t t;
        pthread_create(&t, nullptr, nested_thread, const_cast<char *>("one"));
        pthread_join(t, nullptr);
        pthread_create(&t, nullptr, nested_thread, const_cast<char *>("two"));
        pthread_join(t, nullptr);
    } else {
        std::fprintf(stderr, "trace_writer: bad command\n");
        return 2;
    }
    return 0;
}
