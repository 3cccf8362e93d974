// Tables read from damaged files: the input becomes a table's file set (its key byte and
// its four areas), which is opened, read whole and changed once. Any input must be
// refused or handled without a crash, a leak or a read outside the areas.
//
// Input: u8 key byte, four u16 (little-endian) area sizes, then the areas' bytes in the
// order state, columns, rows, variable (cut to what the input holds). Both generation
// files of an area get the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <SRTableDat.h>

namespace {

// The directory of the file set, made once and removed when the process exits. It
// stays allocated to the end, so that the exit handler can still read its name.
const std::string &workDirectory()
{
    static const std::string *dir = [] {
        // In memory where possible: every input is written and synced as a file set.
        std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/sr_fuzz.XXXXXX" : "/tmp/sr_fuzz.XXXXXX";
        if (!mkdtemp(tmpl.data()))
            abort();
        return new std::string(tmpl);
    }();
    static const bool removed = [] { return std::atexit([] { std::filesystem::remove_all(*dir); }) == 0; }();
    (void)removed;
    return *dir;
}

void writeFile(const std::string &path, const uint8_t *data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
}

void readEverything(SRTableDat &t)
{
    sr_table_metadata_t *meta = nullptr;
    if (t.getTableMetadata(1, &meta) == 0)
        SRTableDat::FreeTableMetadata(meta);
    std::ostringstream dump;
    t.dump(dump);
    std::vector<char> flat(SRTableDat::Sizeof(&t));
    SRTableDat::Flatten(&t, flat.data());
    unsigned columns = t.getNumberOfColumns(), rows = t.getNumberOfRows();
    for (unsigned r = 0; r < rows; ++r) {
        SRTableDat::RowRecord row(&t, r * columns * 8);
        for (unsigned c = 0; c < columns; ++c) {
            SRTableDat::FieldRecord field = row.value(c);
            try {
                zt_value_t v;
                field.field(v, nullptr);
                SRTableDat::FreeField(field.type(), v);
            } catch (const SRException &) {
                // ZT_SBS_PTR has no client form; a value that does not convert
            }
            field.comparable();
        }
    }
    if (t.obtainCurrentMaps() == 0)
        t.releaseCurrentMaps();
}

// One change over the table as it was found: a column added, compaction, a column
// deleted, the commit.
void changeOnce(SRTableDat &t)
{
    if (t.checkpoint(1, 0) != 0)
        return;
    sr_column_struct_t d;
    std::memset(&d, 0, sizeof d);
    d.name = const_cast<char *>("fuzzAdded");
    d.type = ZT_CHAR_PTR;
    d.qualifier = SR_STANDARD;
    d.default_value.ptr_char = const_cast<char *>("default");
    try {
        if (t.addColumns(&d, 1, 0) == 0) {
            t.reorganize();
            char *names[] = {d.name};
            t.deleteColumns(names, 1);
        }
    } catch (const SRException &) {
        t.recover();
        return;
    }
    t.synchronize();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9 || size > 65536)
        return 0;
    const std::string base = workDirectory() + "/T";
    writeFile(base + ".key", data, 1);
    writeFile(base + ".lock", data, 0);
    size_t at = 9;
    const char *areas[] = {".state", ".columns", ".rows", ".variable"};
    for (int a = 0; a < 4; ++a) {
        size_t want = static_cast<size_t>(data[1 + 2 * a] | data[2 + 2 * a] << 8);
        size_t n = std::min(want, size - at);
        writeFile(base + areas[a] + ".0", data + at, n);
        writeFile(base + areas[a] + ".1", data + at, n);
        at += n;
    }
    try {
        SRTableDat t(base.c_str(), nullptr, nullptr);
        readEverything(t);
        changeOnce(t);
        readEverything(t);
    } catch (const SRException &) {
    } catch (const SRTableDat::InvalidRowFieldIndexException &) {
    }
    return 0;
}
