// Memory maps opened from damaged files: the input becomes the map file, which is opened,
// checked and used for a few allocations and releases. Any input must be refused, found
// corrupted or used without a crash, a leak or an access outside the mapping; a map
// found corrupted must allocate nothing.
//
// Input: u8 user header size, u8 seed of the operations, then the file's first bytes;
// the file is padded with the fill pattern (0..255 repeated) to whole pages, so short
// inputs describe one-page maps.
#include <CException.h>
#include <CMemMap.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace kestiv_base;

namespace {

const std::string &mapPath()
{
    static const std::string *path = [] {
        std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/memmap_fuzz.XXXXXX" : "/tmp/memmap_fuzz.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            abort();
        std::atexit([] { std::filesystem::remove_all(std::filesystem::path(*path).parent_path()); });
        return new std::string(tmpl + "/map");
    }();
    return *path;
}

void writeMap(const uint8_t *data, size_t size)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> file((size + page - 1) / page * page);
    if (file.empty())
        file.resize(page);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = i < size ? data[i] : static_cast<unsigned char>(i & 0xFF);
    int fd = open(mapPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()))
        abort();
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 3 * 4096)
        return 0;
    const int headerSize = data[0];
    uint32_t seed = data[1];
    writeMap(data + 2, size - 2);
    try {
        CMemMap m(mapPath().c_str(), headerSize, 0, nullptr);
        const bool corrupted = m.isCorrupted();
        std::vector<int> live; // offsets
        for (int op = 0; op < 12; ++op) {
            seed = seed * 1103515245u + 12345u;
            const unsigned pick = (seed >> 16) % 4;
            if (pick < 2) {
                void *a = m.alloc((seed >> 8) % 600, pick == 1 && op < 2);
                if (corrupted && a)
                    abort(); // a damaged map must allocate nothing
                if (a) {
                    memset(a, 0x5A, (seed >> 8) % 600);
                    live.push_back(m.offset(a));
                }
            } else if (pick == 2 && !live.empty()) {
                m.free(m.getPtr(live.back()));
                live.pop_back();
            } else {
                // Any word-aligned address inside the map: refused unless it is a block.
                const int at = static_cast<int>((seed >> 4) % static_cast<unsigned>(m.getTotalSize())) & ~3;
                bool ours = false;
                for (int o : live)
                    ours |= o == at;
                if (!ours)
                    m.free(m.getPtr(at));
            }
            m.check();
        }
        for (int o : live)
            m.free(m.getPtr(o));
    } catch (const CException &) {
    }
    return 0;
}
