// The version-file and intent-record readers: the input is a version file, parsed by
// the bounded reader and, when it holds a set, written back and read again to the same
// image; it is also read as a commit's intent record, which must write back to the same
// bytes; then vu_init_1 opens it as both the version file and the intent record of a
// set of two file objects (rolling forward, rebuilding or keeping it). Any input must
// be read or counted as absent without a crash or a leak.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "vu_internal.h"

namespace {

const std::string &workDirectory()
{
    static const std::string *dir = [] {
        std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/vu_fuzz.XXXXXX" : "/tmp/vu_fuzz.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            abort();
        return new std::string(tmpl);
    }();
    static const bool removed = [] { return std::atexit([] { std::filesystem::remove_all(*dir); }) == 0; }();
    (void)removed;
    return *dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zt::vu::Image image;
    if (zt::vu::parse_image(data, size, image)) {
        std::vector<uint8_t> again = image.serialise();
        zt::vu::Image twice;
        // Offsets past 16 bits cannot be written back; such an image is only read.
        // Below 29 bytes (a set of no objects) a file counts as absent.
        if (again.size() >= 29 && again.size() <= 0xFFFF && (!zt::vu::parse_image(again.data(), again.size(), twice) ||
                                       twice.entries.size() != image.entries.size()))
            abort();
    }
    zt::vu::Intent intent;
    if (zt::vu::parse_intent(data, size, intent) &&
        zt::vu::serialise_intent(intent) != std::vector<uint8_t>(data, data + size))
        abort();
    const std::string &dir = workDirectory();
    for (const char *name : {"/versions", "/versions.intent"}) {
        std::ofstream out(dir + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    vu_object_t objects[] = {{VU_OBJ_FILE, 1, "%s/one"}, {VU_OBJ_FILE, 2, "%s/two"}};
    vu_handle_t h = nullptr;
    if (vu_init_1(objects, 2, "%s/versions", 0, &h, dir.c_str()) == 0)
        vu_term_1(h);
    return 0;
}
