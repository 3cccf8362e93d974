// The readers of the files this subsystem takes from outside. The first byte chooses:
// 0 an input class database of the assembler (validated, its class looked up, its
// sections processed and assembled, all on a private copy), 1 a class id map, 2-5 a
// table file of kind 1-4 through the library's current-table reader (and its dump).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "classdbgen.h"
#include "di_internal.h"

namespace {

void class_database(const uint8_t *data, size_t size)
{
    MCMmap cdb(size);
    if (size)
        memcpy(cdb.base, data, size);
    // The classes fuzzed most often are named by the seeds' map lines.
    std::istringstream map_text("TestClass 1\nSecondClass 70\nC 3\n");
    ClassId *map = parseClassIdMap(map_text);
    uint16_t max_class_id = 0, rm_count = 0;
    RsrcMgrDsect *managers = nullptr;
    ClassDsect *classes = nullptr;
    FILE *null = fopen("/dev/null", "w");
    FILE *saved = stderr;
    stderr = null; // the skip and exit messages
    if (cdbIsValid(cdb, static_cast<long>(size), "fuzz") && !cdbClassIsTaken(cdb, map, classes, "fuzz") &&
        cdbWithClassDsectHasClassNameInClassIdMap(cdb, map, max_class_id, "fuzz") &&
        processCdbMap(cdb, managers, classes, rm_count) == 0) {
        uint32_t entries;
        const uint64_t out_size = assembledSize(managers, classes, &entries);
        std::vector<uint8_t> out(out_size);
        writeAssembly(out.data(), cdb.locate(0), managers, classes, rm_count, max_class_id);
    }
    stderr = saved;
    fclose(null);
    freeAssembly(managers, classes);
    delete map;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t choice = data[0] % 6;
    ++data, --size;
    if (choice == 0) {
        class_database(data, size);
    } else if (choice == 1) {
        std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
        delete parseClassIdMap(in);
    } else {
        dil::log_enabled = false;
        FILE *null = fopen("/dev/null", "w");
        dil::read_table_image(choice - 1u, data, size, null);
        fclose(null);
    }
    return 0;
}
