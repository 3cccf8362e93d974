// The system files the host and file system resource managers read, as libsysstat's
// parsers, the release-file readers, the split of a command line and the file system
// harvest's readers take them: the first byte picks the file (below 0x40, mod 7:
// /proc/stat, /proc/vmstat, /proc/net/dev, /proc/loadavg, utmp, a release file, a
// process's command line; from 0x40, mod 5: /proc/partitions, a superblock, a file system
// table, /etc/mtab with /proc/mounts, one partition's values from a superblock and the
// three tables; from 0xC0: a sensor command's output), the rest is its content.
// /proc/net/dev goes through the library's state as a read would give it: counted, listed
// into too few and enough records, each handle refreshed, twice.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "HostDistro.h"
#include "ProgramScan.h"
#include "fs_parse.h"
#include "mt_parse.h"
#include "sensor_output_feed.h"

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

fsrm::FsStat statOf(const std::string &dir, void *)
{
    fsrm::FsStat s;
    s.ok = !dir.empty();
    s.blocks = dir.size() * 1000003ull;
    s.bfree = dir.size();
    s.bavail = dir.size() / 2;
    s.files = dir.size() % 3;
    s.ffree = dir.size() % 5;
    s.bsize = 4096;
    return s;
}

// Text: split at NUL bytes into up to four parts.
std::vector<std::string_view> parts(std::string_view text)
{
    std::vector<std::string_view> v;
    size_t at = 0;
    while (v.size() < 3) {
        const size_t z = text.find('\0', at);
        if (z == std::string_view::npos)
            break;
        v.push_back(text.substr(at, z - at));
        at = z + 1;
    }
    v.push_back(text.substr(at));
    while (v.size() < 4)
        v.push_back(std::string_view());
    return v;
}

void fileSystem(unsigned which, std::string_view text)
{
    switch (which) {
    case 0:
        for (const std::string &name : fsrm::partitionNames(text))
            if (name.empty() || name.find('/') != std::string::npos || name.back() < '0' || name.back() > '9')
                abort();
        break;
    case 1: {
        fsrm::Superblock sb;
        if (fsrm::parseSuperblock(reinterpret_cast<const unsigned char *>(text.data()), text.size(), &sb) &&
            fsrm::checkSuperblock(sb) == fsrm::kExtOk && strcmp(fsrm::extType(sb), "ext2") != 0 &&
            strcmp(fsrm::extType(sb), "ext3") != 0)
            abort();
        break;
    }
    case 2: {
        fsrm::TableLine t;
        for (std::string_view line : fsrm::linesOf(text)) {
            if (line.size() > fsrm::kMaxLine)
                abort();
            if (fsrm::parseTableLine(line, &t)) {
                if (t.type != "ext2" && t.type != "ext3")
                    abort();
                fsrm::mountFlags(&t.options);
            }
        }
        break;
    }
    case 3: {
        const std::vector<std::string_view> p = parts(text);
        fsrm::mountDirOf(std::string(p[0]), p[1], p[2]);
        break;
    }
    default: {
        // A superblock of 1024 bytes, then device, fstab, mtab and mounts apart by NULs.
        if (text.size() < fsrm::kSuperblockSize)
            return;
        fsrm::Superblock sb;
        fsrm::parseSuperblock(reinterpret_cast<const unsigned char *>(text.data()), fsrm::kSuperblockSize, &sb);
        const std::vector<std::string_view> p = parts(text.substr(fsrm::kSuperblockSize));
        const fsrm::PartitionValues v = fsrm::partitionValues(std::string(p[0]), sb, p[1], p[2], p[3], statOf, nullptr);
        if (v.usage.pctTotUsed < 0 || v.usage.pctTotUsed > 100 || v.usage.pctINodeUsed < 0 ||
            v.usage.pctINodeUsed > 100 || (!v.mounted && (!v.mountDir.empty() || !v.permissions.empty())))
            abort();
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    if (data[0] >= 0xC0) {
        sensorrm::feedSensorOutput(text, n); // a sensor command's output
        return 0;
    }
    if (data[0] >= 0x40) {
        fileSystem((data[0] - 0x40) % 5, std::string_view(text, n));
        return 0;
    }
    const unsigned which = data[0] % 7;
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
