// The system files the host resource manager reads, as libsysstat's parsers and the
// release-file readers take them: the first byte picks the file (mod 7: /proc/stat,
// /proc/vmstat, /proc/net/dev, /proc/loadavg, utmp, a release file, a process's command
// line), the rest is its content. /proc/net/dev goes through the library's state as a read would give it:
// counted, listed into too few and enough records, each handle refreshed, twice.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "HostDistro.h"
#include "ProgramScan.h"
#include "mt_parse.h"

namespace {

struct File {
    const uint8_t *data;
    size_t size;
    int64_t now = 0;
};

int readFile(void *ctx, char **text, size_t *length)
{
    const File *f = static_cast<const File *>(ctx);
    *text = static_cast<char *>(malloc(f->size ? f->size : 1));
    if (!*text)
        return -1;
    memcpy(*text, f->data, f->size);
    *length = f->size;
    return 0;
}

int64_t clock(void *ctx)
{
    return static_cast<File *>(ctx)->now;
}

void netDev(const uint8_t *data, size_t size)
{
    File f{data, size};
    mtparse::NetDevState state(readFile, clock, &f);
    for (int round = 0; round < 2; ++round) {
        int count = 0;
        state.count(&count);
        std::vector<mt_nddstat> records(8);
        int seen = 0;
        state.list(records.data(), 2, &seen);
        state.list(records.data(), 8, &seen);
        for (int i = 0; i < seen && i < 8; ++i) {
            mt_nddstat r;
            memset(&r, 0, sizeof r);
            state.refresh(&r, records[static_cast<size_t>(i)].handle);
        }
        f.now += 2000000000LL; // read again
        if (round == 0)
            state.reset();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned which = data[0] % 7;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    switch (which) {
    case 0: {
        mt_procstat p{};
        mtparse::parseStat(text, n, &p);
        mtparse::statBootTime(text, n);
        break;
    }
    case 1: {
        mt_procstat p{};
        mtparse::parseVmstat(text, n, 4096, &p);
        break;
    }
    case 2:
        netDev(data + 1, n);
        break;
    case 3: {
        double avg[3];
        mtparse::parseLoadavg(text, n, avg);
        break;
    }
    case 4: {
        // Fed whole and in pieces of 100 bytes: the same records either way.
        mtparse::UtmpScan whole, pieces;
        whole.feed(text, n);
        for (size_t at = 0; at < n; at += 100)
            pieces.feed(text + at, n - at < 100 ? n - at : 100);
        if (whole.users != pieces.users || whole.boot != pieces.boot)
            abort();
        break;
    }
    case 5:
        for (int id : {1, 2, 5}) {
            const std::string v = hostrm::distroVersion(id, text, n, 63);
            if (v.size() > 63)
                abort();
        }
        break;
    default: {
        // The arguments joined by NULs again are the command line (but a last NUL).
        zt_array_t *args = hostrm::splitProcArgs(text, n);
        if (!args)
            abort();
        std::string joined;
        for (zt_uint32_t i = 0; i < args->element_count; ++i) {
            if (i)
                joined += '\0';
            joined += args->elements[i].ptr_char;
        }
        if (n && text[n - 1] == '\0')
            joined += '\0';
        if (joined != std::string(text, n))
            abort();
        free(args);
    }
    }
    return 0;
}
