// Tables read from damaged files: the input becomes a table's file set (its key byte and
// its four areas), which is opened, read whole, searched by key, selected from with
// expressions over its columns (evaluated on the stored rows), merged into a copy,
// changed once; then opened as a topology table, listed, walked and changed; and as the
// topology table of a persistent tree, whose entries are listed, looked up as tables
// (their file names taken from the rows), copied into an in-memory tree and deleted. Any
// input must be refused or handled without a crash, a leak, a read outside the areas or
// a file touched outside the tree.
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
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <SRRegistry.h>
#include <SRTableDat.h>
#include <SRTopologyTable.h>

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

// Key searches for every row's key, selections over the columns whose names the
// expression language takes, deletions by the same expressions, a merge into a copy.
void searchAndSelect(SRTableDat &t)
{
    const unsigned int rows = t.getNumberOfRows(), columns = t.getNumberOfColumns();
    SRTableDat::TableState st = t.state();
    for (unsigned int r = 0; r < rows && st.keyColumnIsEstablished(); ++r) {
        try {
            SRTableDat::RowRecord row(&t, r * columns * 8);
            zt_value_t key = row.value(st.keyColumnIndex()).comparable();
            unsigned int index = 0;
            t.rowIndexForKey(key, index, 8);
            t.rowIndexForKey(key, index, 0);
        } catch (const SRException &) {
        }
    }
    std::vector<std::string> expressions = {"RowChangeCounter >= 0"};
    for (unsigned int c = 1; c < columns && expressions.size() < 4; ++c) {
        std::string name = SRTableDat::ColumnRecord(&t, c * 280).name();
        if (SRTableDat::IsValidColumnName(name.c_str()))
            expressions.push_back(name + " == " + name + " || " + name + "[1] == " + name + "[0]");
    }
    for (const std::string &e : expressions) {
        std::unique_ptr<SRTableDat> chosen;
        try {
            SRTableDat *result = nullptr;
            if (t.select(nullptr, 0, result, const_cast<char *>(e.c_str())) == 0)
                chosen.reset(result);
            if (chosen && chosen->checkpoint(1, 0) == 0) {
                chosen->deleteRows(const_cast<char *>(e.c_str()));
                t.mergeTable(chosen.get());
                chosen->recover();
            }
        } catch (const SRException &) {
        } catch (const SRTableDat::InvalidRowFieldIndexException &) {
        }
    }
    if (t.checkpoint(1, 0) == 0) {
        try {
            t.deleteRows(const_cast<char *>(expressions.back().c_str()));
        } catch (const SRException &) {
        }
        t.recover();
    }
}

// The same files as a tree's topology table.
void walkTopology(const std::string &base)
{
    try {
        SRTopologyTable t(base.c_str(), nullptr, nullptr);
        sr_directory_list_t list{0, nullptr};
        if (t.listDirectory("/", &list, SR_PERSISTENT, 1) == 0) {
            for (zt_uint32_t i = 0; i < list.length; ++i)
                std::free(list.list[i].name);
            std::free(list.list);
        }
        SRTopologyTable::Iterator it(&t, "/");
        if (it.first("")) {
            do {
                std::unique_ptr<SRTopologyTable::Entry> entry(it.getEntry());
                SRTopologyTable::PersistentNameFromResourceId(&entry->id());
            } while (it++);
        }
        SRTopologyTable::Entry found;
        t.locateEntry("/a", found);
        if (t.checkpoint(1, 0) == 0) {
            try {
                t.renameEntry("/a", "/z");
                t.addEntry(SRTopologyTable::Entry("/a/new", SR_TABLE, 0, "p"));
                t.deleteEntry("/", 1, 0, 1);
            } catch (const SRException &) {
            }
            t.recover();
        }
    } catch (const SRException &) {
    }
}

// The files as a persistent tree's topology table, in a tree made anew for each input.
void openAsTree(const std::string &root, const std::string &from)
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    std::filesystem::create_directories(root + "/Metadata", ignored);
    std::filesystem::create_directories(root + "/Data", ignored);
    // The same bytes also stand for the table that the seed's entry /a/t names.
    for (const char *suffix : {".key", ".lock", ".state.0", ".state.1", ".columns.0", ".columns.1", ".rows.0",
                               ".rows.1", ".variable.0", ".variable.1"}) {
        std::filesystem::copy_file(from + suffix, root + "/Metadata/TopologyTable" + suffix, ignored);
        std::filesystem::copy_file(from + suffix, root + "/Data/65536.0.1.2.3" + suffix, ignored);
    }
    SRRegistry registry("fuzz");
    try {
        SRReference<SRTree> tree = registry.persistentTreeReference(root.c_str(), 1);
        sr_directory_list_t list{0, nullptr};
        if (tree->listDirectory("/", &list, 1) == 0) {
            for (zt_uint32_t i = 0; i < list.length; ++i) {
                if (list.list[i].type != SR_TABLE)
                    continue;
                try {
                    tree->tableReference(list.list[i].name)->getTableMetadata(0, nullptr);
                } catch (const SRException &) {
                }
            }
            SRLocalTree::FreeDirectoryList(&list, 0);
        }
        sr_entry_list_t answer;
        tree->isInDirectory("/", "a", &answer);
        SRReference<SRTree> copy = registry.transientTreeReference("copy");
        copy->copyResources(tree, "/", "/", 0, 1);
        tree->createDirectory("/fuzz/dir", 1);
        tree->deleteDirectory("/", 1);
    } catch (const SRException &) {
    }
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
        searchAndSelect(t);
        changeOnce(t);
        readEverything(t);
    } catch (const SRException &) {
    } catch (const SRTableDat::InvalidRowFieldIndexException &) {
    }
    walkTopology(base);
    openAsTree(workDirectory() + "/tree", base);
    return 0;
}
