// The library's reading of mc.cdb over databases that dizcdb writes from the file layout
// alone (the daemon's test.json, edited per case): what TestRM gets, the class key
// against the map ranges, and a table of damaged databases, each refused with nothing
// kept. Images are loaded from exactly-sized buffers, so a read past one is an ASan
// report. Then the file itself and the version file, in the harness's /var/zt.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "rm_test_util.h"
#include "rmi_cdb.h"
#include "rmi_state.h"

namespace {


// Loads the test database after `edit` for a manager and key: the result, *out when 0.
int load(const std::string &edit, const char *name, uint16_t key, rmi_cdb **out)
{
    const std::string image = rmtest::test_cdb_image(edit);
    // The copy drops the terminator that std::string keeps after its last byte; a read one byte
    // past the image would otherwise land on that terminator and go unnoticed.
    std::vector<uint8_t> exact(image.begin(), image.end());
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    *out = nullptr;
    // The buffer dies when this returns, while the callers go on to read names, the version and
    // the class table through *out. Whatever the loader keeps must therefore be its own copy and
    // not a pointer into the image.
    return rmi_load_cdb_image(out, exact.data(), exact.size(), name, key, &ctx);
}

// Python statements that set a word of section `index`'s table entry (its offset at
// +4, its length at +8) from a first build.
std::string entry_edit(int index, int field, const std::string &expr)
{
    // The section table starts after the 80-byte header and has 16 bytes per entry. The length
    // word of section 1 is thus at 80 + 16 + 8 = 104, and that of section 4 at 80 + 64 + 8 = 152.
    const int at = 80 + 16 * index + field;
    // The first build is there to learn the word's present value, v, so that expr can be relative,
    // as in "v - 1". It uses d as it stands at that point, so edits that change the layout (bare,
    // for one) must come before this text. setdefault keeps the overrides that the header already
    // has.
    return "import struct\nb0 = cdb.build(d)\nv = struct.unpack_from('<I', b0, " + std::to_string(at) +
           ")[0]\nd['header'].setdefault('override', {})['u32@" + std::to_string(at) + "'] = " + expr;
}

TEST(RmCdb, TestManagersPart)
{
    rmi_init_once();
    rmi_cdb *cdb = nullptr;
    ASSERT_EQ(load("", "TestRM", 1, &cdb), 0);
    EXPECT_EQ(cdb->magic, 0x63646220u);
    EXPECT_EQ(cdb->rm->id, 1);
    EXPECT_STREQ(cdb->rm->name, "TestRM");
    // The class table is indexed by class identifier, so its size is the highest identifier plus
    // one: TestClass has identifier 1, which gives two slots with slot 0 empty.
    EXPECT_EQ(cdb->table_size, 2u);
    EXPECT_EQ(cdb->classes[0], nullptr);
    ASSERT_NE(cdb->classes[1], nullptr);
    EXPECT_STREQ(cdb->classes[1]->name, "TestClass");
    EXPECT_EQ(cdb->classes[1]->counts[RMI_RSRC_PATTRS], 3);
    EXPECT_EQ(cdb->classes[1]->counts[RMI_RSRC_DATTRS], 4);
    EXPECT_EQ(cdb->classes[1]->attrs[RMI_CLASS_PATTRS], nullptr) << "an absent array";
    EXPECT_EQ(rmi_cdb_attr_type(cdb->classes[1], RMI_RSRC_PATTRS, 1), uint32_t{ZT_UINT64_ARRAY});
    EXPECT_EQ(rmi_cdb_attr_var_type(cdb->classes[1], RMI_RSRC_DATTRS, 1), 0u) << "Count is a Counter";
    ASSERT_NE(cdb->maps[1], nullptr);
    // The range holds one key, 1, which is why load() above passes 1; key 2 finds no class, as
    // ClassKeysAndMaps shows.
    EXPECT_EQ(cdb->maps[1]->first_key, 1);
    EXPECT_EQ(cdb->maps[1]->last_key, 1);
    // The version as dizcdb tells it.
    const std::string path = std::string(getenv("ZT_BINARY_DIR")) + "/rmtest.version.cdb";
    // Written without an edit, so the file holds the same database as the image loaded above and
    // the two versions can be compared.
    ASSERT_EQ(rmtest::write_test_cdb(path), 0);
    // Python must not write bytecode, or the run would leave a cache directory in the source tree.
    FILE *p = popen(("PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=" + rmtest::source_dir() +
                     "/diz/mcdaemon/tests python3 -m dizcdb version " + path).c_str(), "r");
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    // pclose waits for Python to end, so the database is removed only when nobody reads it any
    // more.
    pclose(p);
    unlink(path.c_str());
    // fgets keeps the newline that ends the printed version, so one is added to the library's
    // string before the comparison.
    EXPECT_EQ(std::string(cdb->version) + "\n", line);
    rmi_free_cdb(&cdb);
    EXPECT_EQ(cdb, nullptr);
    // The first free has set the pointer to null. Freeing it again, or passing no pointer at all,
    // must do nothing, since callers free without checking whether the load succeeded.
    rmi_free_cdb(&cdb);
    rmi_free_cdb(nullptr);
}

TEST(RmCdb, ClassKeysAndMaps)
{
    rmi_init_once();
    const std::string wide = "d['maps'][0]['first_key'] = 3\nd['maps'][0]['last_key'] = 7\n";
    // OtherRM gets two classes over keys 0 to 9, one of them TestClass, which TestRM has too.
    // Loaded for TestRM, the table must stay at 2 slots with one class; loaded for OtherRM it has
    // 3 slots with classes 1 and 2.
    const std::string other = "d['managers'].append({'id': 2, 'name': 'OtherRM'})\n"
                              "d['maps'].append({'class': 'OrphanClass', 'manager': 'OtherRM', 'first_key': 0, "
                              "'last_key': 9})\nd['maps'].append({'class': 'TestClass', 'manager': 'OtherRM', "
                              "'first_key': 0, 'last_key': 9})\n";
    // The table column counts only for rows that load; a refused row leaves it 0 and it is not
    // compared.
    const struct {
        const char *why;
        std::string edit;
        const char *name;
        uint16_t key;
        int rc;
        uint32_t table;
    } rows[] = {
        {"the test database", "", "TestRM", 1, 0, 2},
        {"a key outside the map's range leaves no class", "", "TestRM", 2, RM_ERR_CDB, 0},
        {"the first key of a range", wide, "TestRM", 3, 0, 2},
        {"the last key of a range", wide, "TestRM", 7, 0, 2},
        {"one past it", wide, "TestRM", 8, RM_ERR_CDB, 0},
        {"another manager's maps are not ours", other, "TestRM", 1, 0, 2},
        {"and its classes are its own", other, "OtherRM", 1, 0, 3},
        {"gaps in the class identifiers", "d['classes'][0]['id'] = 5\n", "TestRM", 1, 0, 6},
        {"names are case-sensitive", "", "testrm", 1, RM_ERR_RM_NAME, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        rmi_cdb *cdb = nullptr;
        EXPECT_EQ(load(r.edit, r.name, r.key, &cdb), r.rc);
        if (r.rc == 0) {
            ASSERT_NE(cdb, nullptr);
            EXPECT_EQ(cdb->table_size, r.table);
            uint32_t classes = 0;
            for (uint32_t i = 0; i < cdb->table_size; ++i)
                classes += cdb->classes[i] != nullptr;
            // Counts the filled slots, not the size. With the class identifier set to 5 the table
            // has 6 slots but still one class, and the slots of the gap must be null so that a
            // lookup by identifier can tell them apart.
            EXPECT_EQ(classes, r.table == 3 ? 2u : 1u);
            rmi_free_cdb(&cdb);
        } else {
            // load() cleared the pointer first, so anything but null here would be a half-built
            // database handed out by a failed load.
            EXPECT_EQ(cdb, nullptr);
        }
    }
    // An unknown manager has its own error and message, distinct from RM_ERR_CDB, which a known
    // manager gets when its key selects no class.
    rmi_cdb *cdb = nullptr;
    EXPECT_EQ(load("", "NoSuchRM", 1, &cdb), RM_ERR_RM_NAME);
    EXPECT_EQ(rmtest::thread_message(), "2610-912 The resource manager name, NoSuchRM, was not found in the local \n"
                                "Configuration Database.\n");
}

TEST(RmCdb, DamagedDatabasesAreRefused)
{
    rmi_init_once();
    // TestClass alone in its string area ("TestClass\0" to the end of its section).
    const std::string bare = "d['classes'][0] = {'id': 1, 'name': 'TestClass'}\nd['var_classes'] = []\n";
    // In these rows bad bounds, missing NULs and a doubled manager name give RM_ERR_CDB, while an
    // unknown section type, a map to no class section and a doubled map give RM_ERR_INTERNAL. A
    // length of "v - 1" leaves the section's last byte outside it, and that byte is the name's NUL
    // only if the name comes last, hence bare for the class.
    const struct {
        const char *why;
        std::string edit;
        int rc;
    } rows[] = {
        {"a wrong checksum", "d['header']['checksum'] = 12345", RM_ERR_CDB},
        {"a size word beyond the file", "d['header'].update(checksum=0, override={'u32@0': 1 << 20})", RM_ERR_CDB},
        {"a size word below the header", "d['header']['override'] = {'u32@0': 40}", RM_ERR_CDB},
        {"a section table beyond the file", "d['header']['override'] = {'u32@24': 1 << 20}", RM_ERR_CDB},
        {"a section offset beyond the file", entry_edit(1, 4, "1 << 24"), RM_ERR_CDB},
        {"a section length beyond the file", entry_edit(1, 8, "v + 4096"), RM_ERR_CDB},
        {"a class name without its NUL", bare + entry_edit(1, 8, "v - 1"), RM_ERR_CDB},
        {"a class name offset beyond its area", "d['classes'][0]['override'] = {'u32@8': 99999}", RM_ERR_CDB},
        {"a string area beyond its section", "d['classes'][0]['override'] = {'u32@160': 99999}", RM_ERR_CDB},
        {"an attribute count past its section", "d['classes'][0]['override'] = {'u16@174': 5000}", RM_ERR_CDB},
        {"an attribute array past its section", "d['classes'][0]['override'] = {'u32@40': 99999}", RM_ERR_CDB},
        {"a count without an array", "d['classes'][0]['override'] = {'u16@168': 2}", RM_ERR_CDB},
        {"a class section shorter than its fixed part", entry_edit(1, 8, "200"), RM_ERR_CDB},
        {"a manager name without its NUL", entry_edit(0, 8, "v - 1"), RM_ERR_CDB},
        {"a map shorter than its keys", entry_edit(4, 8, "28"), RM_ERR_CDB},
        {"two sections of the manager's name", "d['managers'].append({'id': 3, 'name': 'TestRM'})", RM_ERR_CDB},
        {"a section type above 7", "d['extra_sections'] = [{'type': 9, 'hex': ''}]", RM_ERR_INTERNAL},
        {"a map naming a class without a section",
         "d['maps'].append({'class': 7, 'manager': 'TestRM', 'first_key': 1, 'last_key': 1})", RM_ERR_INTERNAL},
        {"two maps of one class", "d['maps'].append(dict(d['maps'][0]))", RM_ERR_INTERNAL},
        // Sections the library does not read may be anything.
        {"a damaged observation class", "d['var_classes'][0]['override'] = {'u32@24': 99999}", 0},
        {"a class hash section", "d['extra_sections'] = [{'type': 7, 'hex': '00'}]", 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        rmi_cdb *cdb = nullptr;
        // The unedited database loads for this name and key, so a refusal can only come from the
        // row's edit.
        EXPECT_EQ(load(r.edit, "TestRM", 1, &cdb), r.rc);
        EXPECT_EQ(cdb != nullptr, r.rc == 0) << "nothing kept";
        rmi_free_cdb(&cdb);
    }
}

// These tests use the real paths, so they share files with one another. SetUp removes the database
// and the version file first, and a test starts with neither whatever the last one left; unlink
// failing on a missing file is fine.
class CdbFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        rmi_init_once();
        rmtest::node_setup();
        unlink(rmtest::kCdb);
        unlink("/var/zt/IW/cfg/mc.cdb_vers");
    }
    static int load_file(rmi_cdb **cdb)
    {
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
        return rmi_load_cdb(cdb, "TestRM", 1, "IW", &ctx);
    }
    static int check_version(const rmi_cdb *cdb)
    {
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
        return rmi_validate_cdb_version(cdb, "IW", &ctx);
    }
};

TEST_F(CdbFiles, TheFileAndItsVersion)
{
    rmi_cdb *cdb = nullptr;
    // The number in the message is errno: 2 is ENOENT, for the database that SetUp removed.
    EXPECT_EQ(load_file(&cdb), RM_ERR_SYSCALL);
    EXPECT_EQ(rmtest::thread_message(), "2610-917 The system call, open, returned the error: (2) \n");
    // The link points to a file that normally exists, so following it would open and fail later
    // for its content. Error 40, ELOOP, is what open gives when it is told not to follow a link.
    symlink("/etc/hostname", rmtest::kCdb);
    EXPECT_EQ(load_file(&cdb), RM_ERR_SYSCALL) << "a link in the database's place is not followed";
    EXPECT_EQ(rmtest::thread_message(), "2610-917 The system call, open, returned the error: (40) \n");
    // The link must go before the next write, because ofstream follows links and would overwrite
    // /etc/hostname.
    unlink(rmtest::kCdb);
    std::ofstream(rmtest::kCdb) << "short";
    EXPECT_EQ(load_file(&cdb), RM_ERR_CDB) << "fewer than 80 bytes";

    ASSERT_EQ(rmtest::write_test_cdb(rmtest::kCdb), 0);
    ASSERT_EQ(load_file(&cdb), 0);
    // F_GETFD fails on a closed descriptor, so this counts the open ones below 1024. The count is
    // taken once the database is loaded, and the one at the end is compared with it after the
    // version checks and the free.
    const int fds_before = []() {
        int n = 0;
        for (int fd = 0; fd < 1024; ++fd)
            n += fcntl(fd, F_GETFD) != -1;
        return n;
    }();

    const std::string version = cdb->version;
    // The first line must be the whole version, ended by a newline; what follows it is ignored. In
    // the last row the newline is byte 65, one past the 64 bytes in which it must be found.
    const struct {
        const char *why;
        std::string content;
        int rc;
    } rows[] = {
        {"the version and its newline", version + "\n", 0},
        {"more lines after it", version + "\nrest\n", 0},
        {"another version", "1,2,3\n", RM_ERR_CDB_VERSION},
        {"no newline", version, RM_ERR_CDB_VERSION},
        {"no newline within 64 bytes", std::string(64, '9') + "\n", RM_ERR_CDB_VERSION},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        // The temporary stream truncates the file and is closed at the end of this statement, so
        // the check below reads the full new content.
        std::ofstream("/var/zt/IW/cfg/mc.cdb_vers") << r.content;
        EXPECT_EQ(check_version(cdb), r.rc);
    }
    unlink("/var/zt/IW/cfg/mc.cdb_vers");
    // A missing version file is reported as a failed system call, not as a version that differs.
    EXPECT_EQ(check_version(cdb), RM_ERR_SYSCALL);
    rmi_free_cdb(&cdb);
    int fds_after = 0;
    for (int fd = 0; fd < 1024; ++fd)
        fds_after += fcntl(fd, F_GETFD) != -1;
    EXPECT_EQ(fds_after, fds_before) << "no descriptor left behind";
}

} // namespace
