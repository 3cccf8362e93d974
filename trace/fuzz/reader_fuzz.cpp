// Trace files from outside, read as traceview reads a file at rest: the header test, the
// attach, the walk round the ring into the queue, then every queued record formatted
// through the templates of component TEST and in raw form. The header's length field
// is made to agree with the input, so that mutations reach the ring. Any input must be
// read or refused without a crash, a leak, an overlong loop or a read outside the file.
//
// The seeds are files of the library's own, made in the harness with the tests' writer:
//   ZT_TR_FILENAME=<file> ZT_TR_SIZE=4096 ZT_TR_TRACE_LEVELS='TEST:.*=1' trace_writer sample
// (and "count 300", "random 400 7" with 8192 bytes, "nested").
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../traceview/tv.h"

namespace {

// Templates of every kind of conversion, positional ones, data blocks and markers.
const char kTemplate[] = R"(
0x10 ">>entered %s"
0x20 "values %d and %x %hd %c"
0x21 "wide %llx %lu %e %Lg %hf"
0x30 "first=%s " "second=%s %z"
0x40 "block zero is %s %r"
0x40:1 "bytes %c%c %*.*d"
0x50 "%2$s failed at %4$s:%3$d with %1$d: %5$s [%6$s]"
0x22 "<<only %d %p %#o %+i"
0x60:0 "%2$s is %1$d"
1 "%s %d %u"
2 "%3$*1$.*2$s"
)";

bool g_ready = false;
std::string g_dir;

void set_up()
{
    tv::Anchor &a = tv::anchor();
    a.program = "traceview";
    a.err = std::fopen("/dev/null", "w");
    a.out.set_fd(-1);
    a.wait_for_writer = false;
    char tmpl[] = "/tmp/tv-fuzz-XXXXXX";
    if (mkdtemp(tmpl)) {
        g_dir = tmpl;
        if (FILE *f = std::fopen((g_dir + "/TEST.tpl").c_str(), "w")) {
            std::fputs(kTemplate, f);
            std::fclose(f);
        }
        a.templates.path = g_dir;
    }
    std::atexit([] {
        std::remove((g_dir + "/TEST.tpl").c_str());
        rmdir(g_dir.c_str());
    });
    g_ready = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!g_ready)
        set_up();
    if (size < trf::kHeaderSize + trf::kMinFree || size > (1u << 20))
        return 0;
    // A private mapping of the bytes, as the file's would be; the reader writes its
    // words into the header.
    void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        return 0;
    std::memcpy(m, data, size);
    tv::Anchor &a = tv::anchor();
    for (bool raw : {false, true}) {
        tv::ReportFile f;
        f.path = "fuzz.trc";
        f.map = static_cast<unsigned char *>(m);
        f.length = static_cast<uint32_t>(size);
        trf::store<uint32_t>(&trf::header(f.map)->file_length, f.length);
        if (!tv::check_header(f))
            break;
        a.templates.raw = raw;
        tv::read_records(f);
        while (!f.queue.empty()) {
            tv::Record r = std::move(f.queue.front());
            f.queue.pop_front();
            tv::format_record(f, r);
        }
        a.out.flush();
        std::memcpy(m, data, size);
    }
    munmap(m, size);
    return 0;
}
