// Versioned-update objects on a real rm_init for RMFTest (in the harness: the class
// database assembled, the cluster tree and the version files at their system paths):
// construction over files, server tables and the class Test.Widget and its undo, the
// recording operations, local cycles with their notification order, what one cycle
// takes and what a failed apply leaves, the versions.
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cu_locale.h>
#include <cu_rsrc_hndl.h>
#include <rmf.h>
#include <sr_api.h>
#include <tr_trace.h>
#include <zt_trace_records.h>

#include "rmf_test_node.h"
#include "rmf_test_tables.h"
#include "rmf_test_widget.h"

using namespace kestiv_rmf;

namespace {

// Every path the tests check lies below these constants. The file path is the format with the
// cluster name IW in place of %s, so 45 must be changed together with 44 and with the cluster name
// that make() passes.
const std::string kRegistry = "/var/zt/IW/registry";
const std::string kVersionFile = kRegistry + "/RMFTest.vu";
const char kFileFormat[] = "/var/zt/%s/vu/widgets.cfg";
const std::string kFile = "/var/zt/IW/vu/widgets.cfg";
const char kTablePath[] = "/VU/Settings";
const std::string kTrace = "/tmp/rmf_verupd_test.trace";

// The ids of the "_RMF" records written so far.
std::vector<unsigned int> traceIds()
{
    // The flush has to come before the traceview run, which reads the trace file from outside this
    // process and could otherwise miss the newest records.
    tr_flush_1();
    std::vector<unsigned int> ids;
    for (const zt::TraceRecord &r : zt::trace_records(
             rmftest::run("/usr/sbin/kestiv/bin/traceview '" + kTrace + "' 2>/dev/null"), "_RMF"))
        ids.push_back(r.id);
    return ids;
}

class Cp final : public RMRmcp {
public:
    // The name given here is also the stem of the version file name in kVersionFile and of the
    // pattern that SetUp removes. Changing it in one place alone would let versions from one test
    // reach the next.
    Cp() : RMRmcp("RMFTest", 2, nullptr, 0, 1) {}
};

// Both columns are ZT_INT32, which the helpers rely on: Row and Recorder fill and read val_int32.
// Key is the primary key, and setFieldsByKey finds its row by that value.
RMColumn *settingsColumns()
{
    // The array is static because RMTableDef and createServerTable receive the bare pointer, which
    // has to stay valid after this function returns.
    static RMColumn cols[] = {
        {const_cast<char *>("Key"), ZT_INT32, SR_PRIMARY_KEY, nullptr, 0, nullptr},
        {const_cast<char *>("Value"), ZT_INT32, SR_STANDARD, nullptr, 0, nullptr},
    };
    return cols;
}

// A versioned-update object that logs every notification it gets ("addRowApplied
// /Server/VU/Settings Key=1 Value=1"), and may throw from one apply notification or
// run a hook inside one.
class Recorder : public RMVerUpd {
public:
    using RMVerUpd::RMVerUpd;
    // Entries stand in the order the notifications arrive, so comparing the whole vector checks
    // order and number as well as content. Tests clear it between cycles to look at one cycle
    // alone.
    std::vector<std::string> log;
    // This runs on across cycles and is never reset here. A test that wants throwOnApply to count
    // within one cycle sets it back to 0 first.
    int applies = 0;
    int throwOnApply = 0; // the number of the apply notification that throws (1 is the first)
    // A hook runs once, inside the next apply notification, and is then dropped. It must refer to
    // objects that are still alive when doUpdates runs.
    std::function<void()> onApply;
    // Filled by apply notifications alone, one entry each, with 0 for a null pointer. Commit and
    // abort notifications leave it unchanged.
    std::vector<zt_uint32_t> sdCounts; // element counts of the structured data received
    bool throwOnOutcome = false;       // every commit and abort notification throws

    // Shared end of the commit and abort notifications. The entry is logged before the throw, so a
    // notification that throws still shows in the log.
    void outcome(const std::string &what)
    {
        log.push_back(what);
        if (throwOnOutcome)
            throw RMOperError("Recorder", __LINE__, "test", "outcome notification", 98);
    }

    // Shared end of the apply notifications. It logs first, then throws or runs the hook, so the
    // change that fails a cycle is the last Applied entry in the log.
    void apply(const std::string &what, zt_structured_data_t *sd)
    {
        log.push_back(what);
        sdCounts.push_back(sd ? sd->element_count : 0);
        // The count is raised before the comparison, so the first notification is number 1 and the
        // default 0 of throwOnApply never matches.
        if (++applies == throwOnApply)
            throw RMOperError("Recorder", __LINE__, "test", "apply notification", 99);
        if (onApply) {
            // The hook is moved to a local and the member emptied before the call. A moved-from
            // std::function has no specified content, so the explicit nullptr is what guarantees
            // that the hook does not run again in a later notification.
            auto hook = std::move(onApply);
            onApply = nullptr;
            hook();
        }
    }
    // Each column is put out with a space in front, so the result can be appended straight to a
    // table path: Key 1 and Value 10 give " Key=1 Value=10". A type other than ZT_INT32 shows as
    // "?", since the other members of the value are not read.
    static std::string columns(char **names, zt_value_t **values, zt_data_type_t *types, zt_uint32_t n)
    {
        std::string s;
        for (zt_uint32_t i = 0; i < n; ++i)
            s += std::string(" ") + names[i] + "=" +
                 (types[i] == ZT_INT32 ? std::to_string(values[i]->val_int32) : std::string("?"));
        return s;
    }
    // The number logged is the length of the new contents in bytes; a file replaced by "after\n"
    // ends its entry with 6.
    void repFileApplied(const char *p, const void *, zt_uint32_t n, zt_structured_data_t *sd) override
    {
        apply(std::string("repFileApplied ") + p + " " + std::to_string(n), sd);
    }
    void repFileCommitted(const char *p, const void *, zt_uint32_t n, zt_structured_data_t *) override
    {
        outcome(std::string("repFileCommitted ") + p + " " + std::to_string(n));
    }
    void repFileAborted(const char *p, const void *, zt_uint32_t n, zt_structured_data_t *) override
    {
        outcome(std::string("repFileAborted ") + p + " " + std::to_string(n));
    }
    void addRowApplied(const char *t, char **n, zt_value_t **v, zt_data_type_t *ty, zt_uint32_t c,
                       zt_structured_data_t *sd) override
    {
        apply(std::string("addRowApplied ") + t + columns(n, v, ty, c), sd);
    }
    void addRowCommitted(const char *t, char **n, zt_value_t **v, zt_data_type_t *ty, zt_uint32_t c,
                         zt_structured_data_t *) override
    {
        outcome(std::string("addRowCommitted ") + t + columns(n, v, ty, c));
    }
    void addRowAborted(const char *t, char **n, zt_value_t **v, zt_data_type_t *ty, zt_uint32_t c,
                       zt_structured_data_t *) override
    {
        outcome(std::string("addRowAborted ") + t + columns(n, v, ty, c));
    }
    // A null selection string is logged as "(all)", because building a std::string from a null
    // pointer is undefined.
    void delRowApplied(const char *t, const char *s, zt_structured_data_t *sd) override
    {
        apply(std::string("delRowApplied ") + t + " " + (s ? s : "(all)"), sd);
    }
    void delRowCommitted(const char *t, const char *s, zt_structured_data_t *) override
    {
        outcome(std::string("delRowCommitted ") + t + " " + (s ? s : "(all)"));
    }
    void delRowAborted(const char *t, const char *s, zt_structured_data_t *) override
    {
        outcome(std::string("delRowAborted ") + t + " " + (s ? s : "(all)"));
    }
    void chgRowByKeyApplied(const char *t, zt_value_t k, zt_data_type_t, char **n, zt_value_t **v,
                            zt_data_type_t *ty, zt_uint32_t c, zt_structured_data_t *sd) override
    {
        // The key is read as val_int32 without a look at its type, so this log suits tables whose
        // key column is ZT_INT32.
        apply(std::string("chgRowByKeyApplied ") + t + " " + std::to_string(k.val_int32) + columns(n, v, ty, c), sd);
    }
    void chgRowByKeyCommitted(const char *t, zt_value_t k, zt_data_type_t, char **n, zt_value_t **v,
                              zt_data_type_t *ty, zt_uint32_t c, zt_structured_data_t *) override
    {
        outcome(std::string("chgRowByKeyCommitted ") + t + " " + std::to_string(k.val_int32) +
                      columns(n, v, ty, c));
    }
    void chgRowByKeyAborted(const char *t, zt_value_t k, zt_data_type_t, char **n, zt_value_t **v,
                            zt_data_type_t *ty, zt_uint32_t c, zt_structured_data_t *) override
    {
        outcome(std::string("chgRowByKeyAborted ") + t + " " + std::to_string(k.val_int32) +
                      columns(n, v, ty, c));
    }
    void chgRowByIndexApplied(const char *t, zt_uint32_t i, char **n, zt_value_t **v, zt_data_type_t *ty,
                              zt_uint32_t c, zt_structured_data_t *sd) override
    {
        // The row index stands where the by-key form has the key. With index 0 and Value 5 the
        // entry ends in "0 Value=5", which names a position and not the row whose Key is 0.
        apply(std::string("chgRowByIndexApplied ") + t + " " + std::to_string(i) + columns(n, v, ty, c), sd);
    }
    void chgRowByIndexCommitted(const char *t, zt_uint32_t i, char **n, zt_value_t **v, zt_data_type_t *ty,
                                zt_uint32_t c, zt_structured_data_t *) override
    {
        outcome(std::string("chgRowByIndexCommitted ") + t + " " + std::to_string(i) + columns(n, v, ty, c));
    }
    void chgRowByIndexAborted(const char *t, zt_uint32_t i, char **n, zt_value_t **v, zt_data_type_t *ty,
                              zt_uint32_t c, zt_structured_data_t *) override
    {
        outcome(std::string("chgRowByIndexAborted ") + t + " " + std::to_string(i) + columns(n, v, ty, c));
    }
};

// The rows of a server table of the cluster tree, read through the registry interface
// alone: "Key=Value" for the Key and Value columns, or every column's text for others.
std::vector<std::string> rowsOf(const std::string &table, const std::vector<std::string> &columns = {"Key", "Value"})
{
    // A tree handle of its own is opened and the cluster's tree file mounted at /Server, so the
    // result comes from the registry and not from anything the RMF objects hold in memory.
    sr_opaque_handle_t tree = 0, t = 0;
    EXPECT_EQ(sr_open_tree(&tree, 0, 0), 0);
    EXPECT_EQ(sr_mount_local_tree(tree, "/Server", (kRegistry + "/local_tree").c_str(), 1), 0);
    std::vector<std::string> rows;
    if (sr_open_table(tree, ("/Server" + table).c_str(), 1, &t) == 0) {
        sr_table_metadata_t *m = nullptr;
        EXPECT_EQ(sr_get_table_metadata(t, 1, &m), 0);
        // For each column asked for, the metadata gives the name pointer and the type needed to
        // read the value. The output follows the order of the request, and a name the table does
        // not have is left out without an error.
        std::vector<char *> names;
        std::vector<zt_data_type_t> types;
        for (const std::string &c : columns)
            for (zt_uint32_t i = 0; i < m->number_of_columns; ++i)
                if (c == m->column_definitions[i].name) {
                    names.push_back(m->column_definitions[i].name);
                    types.push_back(m->column_definitions[i].type);
                }
        // The vector gets its full size before the addresses of its elements are taken. Growing it
        // later would move the elements and leave the pointers in places dangling.
        std::vector<zt_value_t> values(names.size());
        std::vector<zt_value_t *> places;
        for (auto &v : values)
            places.push_back(&v);
        for (zt_uint32_t r = 0; r < m->number_of_rows; ++r) {
            EXPECT_EQ(sr_get_fields_by_index(t, static_cast<int>(r), names.data(), places.data(),
                                             static_cast<zt_uint32_t>(names.size())),
                      0);
            std::string row;
            for (size_t i = 0; i < names.size(); ++i) {
                std::string text;
                switch (types[i]) {
                case ZT_INT32:
                    text = std::to_string(values[i].val_int32);
                    break;
                case ZT_UINT32:
                    text = std::to_string(values[i].val_uint32);
                    break;
                // The string read for this row is freed as soon as it is copied into text, since
                // the next row overwrites the pointer. A null pointer reads as an empty text.
                case ZT_CHAR_PTR:
                    text = values[i].ptr_char ? values[i].ptr_char : "";
                    free(values[i].ptr_char);
                    break;
                // Only the id4 part of the handle is shown, and "-" stands for a null handle. The
                // handle is freed for each row, as the strings are.
                case ZT_RSRC_HANDLE_PTR:
                    text = values[i].ptr_rsrc_handle ? std::to_string(values[i].ptr_rsrc_handle->id.id4) : "-";
                    free(values[i].ptr_rsrc_handle);
                    break;
                default:
                    text = "?";
                }
                row += (i ? " " : "") + std::string(names[i]) + "=" + text;
            }
            rows.push_back(row);
        }
        // The metadata is freed after the row loop because names holds pointers into its column
        // definitions.
        sr_free_table_metadata(m);
        sr_close_table(t);
    } else {
        rows.push_back("(no table)");
    }
    sr_unmount_directory(tree, "/Server");
    sr_close_tree(tree);
    return rows;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file. Code that runs after the call therefore finds the complete text.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

// One add-row or field write of the Settings table, as the tests record them.
struct Row {
    // The pointer arrays refer to the key and value of this same object, so a copied Row would
    // still point into the original. Passing names, values and types with a count of 2 gives a
    // whole row; passing &names[1], &values[1] and &types[1] with a count of 1 gives the Value
    // column alone.
    zt_value_t key{}, value{};
    char *names[2] = {const_cast<char *>("Key"), const_cast<char *>("Value")};
    zt_value_t *values[2] = {&key, &value};
    zt_data_type_t types[2] = {ZT_INT32, ZT_INT32};
    Row(int k, int v)
    {
        key.val_int32 = k;
        value.val_int32 = v;
    }
};

// The node is initialised once for the suite, while each test gets a fresh control point and an
// empty set of files and tables.
class VerUpd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(rmftest::rm_init_node(kTrace), 0);
    }
    void SetUp() override
    {
        // The tree, the version files of any suffix and the cluster's vu directory go, so each
        // test starts with no tables and with version 0. The directory is made again because the
        // tests write their own files there. This comes before the control point is created, so
        // that it starts on the clean state.
        ASSERT_EQ(rmftest::shell("rm -rf /var/zt/IW/vu " + kRegistry + "/local_tree " + kRegistry +
                                 "/RMFTest* && mkdir -p /var/zt/IW/vu"),
                  0);
        rmcp = new Cp;
    }
    // Versioned-update objects made by a test refer to this control point, so a test deletes its
    // own before returning unless it leaves one for the control point to end.
    void TearDown() override { delete rmcp; }

    // One file, one table, the class: ids 1, 2 and 3.
    std::vector<RMVuObject> objects()
    {
        return {{1, 1, const_cast<char *>(kFileFormat)}, {2, 2, &settings}, {255, 3, rmftest::widgetClass()}};
    }
    // The caller owns the result and deletes it. The object list lives only for the length of the
    // constructor call, whereas the table definition is a fixture member and outlasts the object.
    // Without a suffix the version file is the one at kVersionFile.
    Recorder *make(const char *suffix = nullptr)
    {
        auto o = objects();
        return new Recorder(o.data(), static_cast<unsigned int>(o.size()), rmcp, "IW", suffix);
    }

    Cp *rmcp = nullptr;
    // Held in the fixture, not in objects(), because the object list carries its address and the
    // object is used after that list is gone.
    RMTableDef settings{const_cast<char *>(kTablePath), settingsColumns(), 2};
};

TEST_F(VerUpd, ConstructionCreatesWhatIsMissingAndKeepsWhatExists)
{
    Recorder *vu = make();
    zt_uint32_t n = 0;
    vu->getNumObjects(&n);
    EXPECT_EQ(n, 4u); // the file, the table, Test.Widget's class and resource tables
    struct stat st{};
    ASSERT_EQ(stat(kFile.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode, leaving the permission bits and the set-id and
    // sticky bits. A file that construction creates is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(rowsOf(kTablePath), std::vector<std::string>{});
    // A new class table already holds one row, with Variety 1, while the resource table starts
    // empty.
    EXPECT_EQ(rowsOf("/Test/Widget/Class", {"Variety"}), std::vector<std::string>{"Variety=1"});
    EXPECT_EQ(rowsOf("/Test/Widget/Resources", {"Name"}), std::vector<std::string>{});
    // The lookup needs both the class name and the cluster name to match. Construction registers
    // the object with the control point, and deleting it takes the registration back.
    EXPECT_EQ(rmcp->findVerObjByClass("Test.Widget", "IW"), vu);
    EXPECT_EQ(rmcp->findVerObjByClass("Test.Widget", "Other"), nullptr);

    // Each row is asked both ways: isObjectPresent gives 1 or 0, and getObjectId gives the id from
    // the object list or 0 when there is no match.
    struct Case {
        zt_uint32_t type;
        std::string name;
        int present;
        zt_uint32_t id;
    } cases[] = {
        {1, kFile, 1, 1},           // a file by its expanded path
        {1, kFileFormat, 0, 0},     // not by its format
        {2, kTablePath, 1, 2},      // a table by its path below the mount point
        {2, "/Server/VU/Settings", 0, 0},
        {255, "Test.Widget", 1, 3}, // a class by its name
        {2, "Test.Widget", 0, 0},   // the type must match
    };
    for (const Case &c : cases) {
        EXPECT_EQ(vu->isObjectPresent(c.type, c.name.c_str()), c.present) << c.name;
        EXPECT_EQ(vu->getObjectId(c.type, c.name.c_str()), c.id) << c.name;
    }
    EXPECT_EQ(vu->getClassDef("Test.Widget"), rmftest::widgetClass());
    EXPECT_EQ(vu->getClassDef("Test.Gadget"), nullptr);
    EXPECT_TRUE(vu->isCurrentCluster());
    EXPECT_STREQ(vu->getClusterName(), "IW");
    delete vu;
    EXPECT_EQ(rmcp->findVerObjByClass("Test.Widget", "IW"), nullptr);

    // A second set over what exists changes none of it.
    writeFile(kFile, "keep\n");
    // The mode differs from the 0600 that a created file gets, so finding 0644 afterwards shows
    // that an existing file keeps its mode as well as its contents.
    chmod(kFile.c_str(), 0644);
    vu = make();
    EXPECT_EQ(rmftest::contents(kFile), "keep\n");
    ASSERT_EQ(stat(kFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    delete vu;
    // One left to the control point: its end deletes it (the sanitizers' build finds a
    // leak otherwise) before the cluster tree goes.
    make();
}

TEST_F(VerUpd, ACycleWritesTheRowAndAVersionThatANewObjectReads)
{
    Recorder *vu = make();
    // Key 1 and Value 10 go through three stages here: recorded in memory, written by doUpdates,
    // then announced as committed.
    Row r(1, 10);
    vu->addRow(2, r.names, r.values, r.types, 2, nullptr);
    EXPECT_EQ(rowsOf(kTablePath), std::vector<std::string>{}); // recording writes nothing
    vu->doUpdates();
    EXPECT_EQ(rowsOf(kTablePath), std::vector<std::string>{"Key=1 Value=10"});
    EXPECT_EQ(vu->log, (std::vector<std::string>{"addRowApplied /Server/VU/Settings Key=1 Value=10",
                                                 "addRowCommitted /Server/VU/Settings Key=1 Value=10"}));
    struct stat st{};
    EXPECT_EQ(stat(kVersionFile.c_str(), &st), 0);
    zt_uint64_t committed = 0, table = 0, file = 0;
    vu->getCommittedVersion(&committed);
    vu->getObjectVersion(2, &table);
    vu->getObjectVersion(1, &file);
    // The upper half of a version counts the cycles that succeeded and the lower half holds the
    // time in seconds. After the first cycle the count is 1.
    EXPECT_EQ(committed >> 32, 1u);
    // Both sides are made signed before the subtraction; unsigned values would wrap to a huge
    // number if the version's second lay before the one read here. Two seconds of difference are
    // allowed for the time between the cycle and this check.
    EXPECT_LE(llabs(static_cast<long long>(committed & 0xffffffffu) - static_cast<long long>(time(nullptr))), 2);
    EXPECT_EQ(table, committed); // the changed object takes the set's version
    EXPECT_EQ(file, 0u);         // an untouched one keeps its own
    delete vu;

    // The first object is gone, so these versions can only come from what the cycle left on disk:
    // both the set's version and the table's must survive.
    vu = make();
    zt_uint64_t again = 0;
    vu->getCommittedVersion(&again);
    EXPECT_EQ(again, committed);
    vu->getObjectVersion(2, &table);
    EXPECT_EQ(table, committed);
    delete vu;
}

TEST_F(VerUpd, ConstructionRefusesBadArguments)
{
    RMVuObject bad[] = {{7, 1, nullptr}};
    // The definitions are copies of the valid class with nothing but the name changed, so the name
    // alone can be the cause of the refusal.
    static RMClassDef noDot = *rmftest::widgetClass();
    noDot.pClassName = const_cast<char *>("Widget");
    static RMClassDef unknown = *rmftest::widgetClass();
    unknown.pClassName = const_cast<char *>("Test.Gadget");
    RMVuObject noDotObj[] = {{255, 1, &noDot}};
    RMVuObject unknownObj[] = {{255, 1, &unknown}};
    // The format takes the cluster name, which is a string, so a %d in place of %s has to be
    // refused before it reaches a formatting call.
    RMVuObject badFormat[] = {{1, 1, const_cast<char *>("/var/zt/%d/vu/x")}};
    auto o = objects();
    // Each case spoils one argument and leaves the others valid. In the last, a suffix of 5000
    // characters exceeds the 4096 of PATH_MAX on Linux, and the 36 in the expected text is
    // ENAMETOOLONG there.
    struct Case {
        const char *why;
        std::function<void()> make;
        std::string text;
    } cases[] = {
        {"null control point", [&] { RMVerUpd(o.data(), 3, nullptr, "IW", nullptr); },
         "2645-031 Non-null pointer for RMRmcp parameter must be provided."},
        {"null cluster name", [&] { RMVerUpd(o.data(), 3, rmcp, nullptr, nullptr); },
         "2645-033 Cluster name must be specified."},
        {"null object list", [&] { RMVerUpd(nullptr, 3, rmcp, "IW", nullptr); },
         "2645-034 Object list must be specified with at least one entry."},
        {"no objects", [&] { RMVerUpd(o.data(), 0, rmcp, "IW", nullptr); },
         "2645-034 Object list must be specified with at least one entry."},
        {"unknown type", [&] { RMVerUpd(bad, 1, rmcp, "IW", nullptr); },
         "2645-035 Object passed to RMVerUpd::RMVerUpd is not valid."},
        {"class name without a dot", [&] { RMVerUpd(noDotObj, 1, rmcp, "IW", nullptr); },
         "2645-035 Object passed to RMVerUpd::RMVerUpd is not valid."},
        {"class the control point does not know", [&] { RMVerUpd(unknownObj, 1, rmcp, "IW", nullptr); },
         "2645-035 Object passed to RMVerUpd::RMVerUpd is not valid."},
        {"file format with another conversion", [&] { RMVerUpd(badFormat, 1, rmcp, "IW", nullptr); },
         "2645-035 Object passed to RMVerUpd::RMVerUpd is not valid."},
        {"version file name beyond PATH_MAX",
         [&] { RMVerUpd(o.data(), 3, rmcp, "IW", std::string(5000, 'x').c_str()); },
         "2645-000 Operation failed due to error 36 returned from snprintf()."},
    };
    // A refused construction must leave no trace: the class is not registered, and neither the
    // file nor the table exists. The checks run after each case, so something left by one case is
    // reported under its own name.
    for (const Case &c : cases) {
        EXPECT_EQ(rmftest::thrown(c.make), c.text) << c.why;
        EXPECT_EQ(rmcp->findVerObjByClass("Test.Widget", "IW"), nullptr) << c.why;
        EXPECT_NE(access(kFile.c_str(), F_OK), 0) << c.why;
        EXPECT_EQ(rowsOf(kTablePath), std::vector<std::string>{"(no table)"}) << c.why;
    }
}

TEST_F(VerUpd, AFailedConstructionRemovesWhatItCreatedOnly)
{
    ASSERT_EQ(mkdir(kVersionFile.c_str(), 0755), 0); // vu_init cannot open it
    // The class tables exist before; the file and the Settings table do not.
    RMVuObject widget[] = {{255, 3, rmftest::widgetClass()}};
    // This object is made and deleted just to leave the class tables behind. Its suffix gives it
    // another version file, so the directory that now stands at kVersionFile does not stop it.
    delete new RMVerUpd(widget, 1, rmcp, "IW", "-first");
    // The failure comes at the version file, after the file and the tables have been created, so
    // the constructor has to undo its own work. The delete matters only if no exception comes,
    // when it keeps the object from leaking.
    EXPECT_EQ(rmftest::thrown([&] { delete make(); }),
              "2645-000 Operation failed due to error 6 returned from vu_init().");
    EXPECT_NE(access(kFile.c_str(), F_OK), 0) << "the file it created is gone";
    EXPECT_EQ(rowsOf(kTablePath), std::vector<std::string>{"(no table)"});
    EXPECT_EQ(rowsOf("/Test/Widget/Class", {"Variety"}), std::vector<std::string>{"Variety=1"})
        << "a table it did not create stays";
    // The registration with the control point is taken back too; otherwise a lookup would return
    // an object that was never completed.
    EXPECT_EQ(rmcp->findVerObjByClass("Test.Widget", "IW"), nullptr);
}

TEST_F(VerUpd, ACycleWithNothingRecordedFailsAndLeavesNothing)
{
    Recorder *vu = make();
    // Error 10 is how a cycle with nothing recorded ends. Callers that run cycles without knowing
    // whether there is work, such as the thread test below, have to expect this exception.
    EXPECT_EQ(rmftest::thrown([&] { vu->doUpdates(); }),
              "2645-000 Operation failed due to error 10 returned from vu_apply_udpates().");
    void *buffer = nullptr;
    // The start value 7 shows that getUpdates writes the length itself: it must come back as 0
    // together with a null buffer.
    zt_uint32_t length = 7;
    vu->getUpdates(&buffer, &length);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);
    // Resource changes without a handle record nothing either.
    vu->delResource(3, nullptr, nullptr);
    vu->chgResource(3, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(rmftest::thrown([&] { vu->doUpdates(); }),
              "2645-000 Operation failed due to error 10 returned from vu_apply_udpates().");
    // Started at 1 so that the 0 read back must have been written by the call. The two failed
    // cycles have not raised the version.
    zt_uint64_t v = 1;
    vu->getCommittedVersion(&v);
    EXPECT_EQ(v, 0u);
    delete vu;
}

TEST_F(VerUpd, AChangeRecordedDuringACycleWaitsForTheNext)
{
    Recorder *vu = make();
    Row first(1, 1), second(2, 2);
    // The second row is recorded from inside the first row's apply notification, while the cycle
    // runs. The cycle works on what it took at its start, so the row stays recorded and is written
    // by the next doUpdates. Recorder drops the hook after one run, so that second cycle records
    // nothing more.
    vu->onApply = [&] { vu->addRow(2, second.names, second.values, second.types, 2, nullptr); };
    vu->addRow(2, first.names, first.values, first.types, 2, nullptr);
    vu->doUpdates();
    EXPECT_EQ(rowsOf(kTablePath), std::vector<std::string>{"Key=1 Value=1"});
    vu->log.clear();
    vu->doUpdates();
    EXPECT_EQ(rowsOf(kTablePath), (std::vector<std::string>{"Key=1 Value=1", "Key=2 Value=2"}));
    EXPECT_EQ(vu->log, (std::vector<std::string>{"addRowApplied /Server/VU/Settings Key=2 Value=2",
                                                 "addRowCommitted /Server/VU/Settings Key=2 Value=2"}));
    zt_uint64_t v = 0;
    vu->getCommittedVersion(&v);
    // Two cycles wrote one row each, so the count in the upper half is 2; the row recorded during
    // the first did not get a version of its own there.
    EXPECT_EQ(v >> 32, 2u);
    delete vu;
}

TEST_F(VerUpd, RecordingsOfTwoThreadsBesideRunningCyclesAreAllApplied)
{
    Recorder *vu = make();
    constexpr int kEach = 1000;
    // Counts the recording threads still at work. Each lowers it after its last addRow, so a 0
    // means that no further row can come.
    std::atomic<int> recorders{2};
    auto record = [&](int base) {
        for (int i = 0; i < kEach; ++i) {
            // The row is destroyed at the end of each pass, often before a cycle has applied it,
            // so addRow must have taken the values over by the time it returns.
            Row r(base + i, i);
            vu->addRow(2, r.names, r.values, r.types, 2, nullptr);
        }
        --recorders;
    };
    int cycles = 0;
    std::thread cycler([&] {
        for (;;) {
            // The flag is read before the cycle, not after it. If it is already true, all rows
            // were recorded before this doUpdates begins and the cycle takes whatever is left.
            // Read afterwards, it could turn true for rows recorded too late for the cycle just
            // run, and the thread would stop without them.
            const bool last = recorders == 0;
            try {
                vu->doUpdates();
                // Counted after doUpdates returns, so a cycle that threw is left out. The number
                // can then be compared with the version's count, which an empty cycle does not
                // raise either.
                ++cycles;
            } catch (const RMOperError &) {
                // nothing recorded since the last cycle
            }
            if (last)
                return;
        }
    });
    // The key ranges 0 to 999 and 100000 to 100999 do not overlap, so the two threads never record
    // the same primary key.
    std::thread a(record, 0), b(record, 100000);
    a.join();
    b.join();
    // The counter cycles is a plain int written by this thread; joining first makes it correct to
    // read below.
    cycler.join();
    std::vector<std::string> rows = rowsOf(kTablePath);
    // The order of the rows depends on how the threads interleave, so the contents are compared as
    // sets. The size of the vector is checked as well, because a set would hide a row written
    // twice.
    std::set<std::string> got(rows.begin(), rows.end()), want;
    for (int i = 0; i < kEach; ++i) {
        want.insert("Key=" + std::to_string(i) + " Value=" + std::to_string(i));
        want.insert("Key=" + std::to_string(100000 + i) + " Value=" + std::to_string(i));
    }
    EXPECT_EQ(rows.size(), want.size());
    EXPECT_TRUE(got == want);
    zt_uint64_t v = 0;
    vu->getCommittedVersion(&v);
    EXPECT_EQ(v >> 32, static_cast<zt_uint64_t>(cycles));
    delete vu;
}

TEST_F(VerUpd, AFailedApplyGivesTheEarlierChangesTheirAbortsAndChangesNothing)
{
    writeFile(kFile, "before\n");
    Recorder *vu = make();
    Row r1(1, 1), r2(2, 2);
    vu->addRow(2, r1.names, r1.values, r1.types, 2, nullptr);
    vu->doUpdates();
    zt_uint64_t before = 0;
    vu->getCommittedVersion(&before);
    vu->log.clear();

    const std::string next = "/var/zt/IW/vu/next";
    writeFile(next, "after\n");
    // Five changes are recorded: add row 2, replace the file, change key 1, delete key 1, change
    // index 0. For the last three objects' worth of data, row 1 is the target each time, so any
    // partial write would show in the rows read at the end.
    Row add(2, 20), change(1, 11), byIndex(1, 12);
    vu->addRow(2, add.names, add.values, add.types, 2, nullptr);
    vu->replaceFile(1, next.c_str(), nullptr);
    vu->setFieldsByKey(2, change.key, ZT_INT32, &change.names[1], &change.values[1], &change.types[1], 1, nullptr);
    vu->deleteRows(2, "Key == 1", nullptr);
    vu->setFieldsByIndex(2, 0, &byIndex.names[1], &byIndex.values[1], &byIndex.types[1], 1, nullptr);
    // The third apply notification, that of the change by key, throws. The two changes recorded
    // after it are never announced.
    vu->throwOnApply = 3;
    // The first cycle already raised the count to 1; without the reset the throw would come one
    // notification early, at the replaced file.
    vu->applies = 0;
    EXPECT_EQ(rmftest::thrown([&] { vu->doUpdates(); }),
              "2645-000 Operation failed due to error 15 returned from vu_apply_udpates().");
    // Aborts go to the two changes whose apply notification returned, in the order they were
    // recorded and not in reverse. The change that threw gets none, so a manager has to clean up
    // after itself before throwing from an apply notification.
    EXPECT_EQ(vu->log, (std::vector<std::string>{
                           "addRowApplied /Server/VU/Settings Key=2 Value=20",
                           "repFileApplied " + kFile + " 6",
                           "chgRowByKeyApplied /Server/VU/Settings 1 Value=11",
                           "addRowAborted /Server/VU/Settings Key=2 Value=20",
                           "repFileAborted " + kFile + " 6",
                       }));
    // Neither the row nor the file keeps anything of the failed cycle, although the add and the
    // file replacement had already been announced as applied.
    EXPECT_EQ(rowsOf(kTablePath), std::vector<std::string>{"Key=1 Value=1"});
    EXPECT_EQ(rmftest::contents(kFile), "before\n");
    zt_uint64_t after = 0;
    vu->getCommittedVersion(&after);
    EXPECT_EQ(after, before);
    void *buffer = nullptr;
    zt_uint32_t length = 0;
    // A failed cycle does not leave its changes for another attempt. A caller that wants to try
    // again has to record them again.
    vu->getUpdates(&buffer, &length);
    EXPECT_EQ(buffer, nullptr) << "the failed cycle's changes are cleared";
    delete vu;
}

TEST_F(VerUpd, NotificationsTakeEachKindInBufferOrder)
{
    writeFile(kFile, "old\n");
    Recorder *vu = make();
    Row r1(1, 1), r2(2, 2), change(2, 22), byIndex(0, 5);
    vu->addRow(2, r1.names, r1.values, r1.types, 2, nullptr);
    vu->addRow(2, r2.names, r2.values, r2.types, 2, nullptr);
    vu->doUpdates();
    vu->log.clear();
    const std::string next = "/var/zt/IW/vu/next";
    writeFile(next, "new contents\n");
    // Traced through the table: the rows start as 1=1 and 2=2, the change by key makes the second
    // 2=22, the change by index 0 makes the first 1=5, and the delete removes key 2. One row,
    // Key=1 Value=5, is left.
    vu->setFieldsByKey(2, change.key, ZT_INT32, &change.names[1], &change.values[1], &change.types[1], 1, nullptr);
    vu->setFieldsByIndex(2, 0, &byIndex.names[1], &byIndex.values[1], &byIndex.types[1], 1, nullptr);
    vu->replaceFile(1, next.c_str(), nullptr);
    vu->deleteRows(2, "Key == 2", nullptr);
    vu->doUpdates();
    // The cycle announces each change as applied before it announces the first commit, and both
    // passes follow the order of recording whatever the kind of change. The 13 is the length of
    // "new contents\n".
    EXPECT_EQ(vu->log, (std::vector<std::string>{
                           "chgRowByKeyApplied /Server/VU/Settings 2 Value=22",
                           "chgRowByIndexApplied /Server/VU/Settings 0 Value=5",
                           "repFileApplied " + kFile + " 13",
                           "delRowApplied /Server/VU/Settings Key == 2",
                           "chgRowByKeyCommitted /Server/VU/Settings 2 Value=22",
                           "chgRowByIndexCommitted /Server/VU/Settings 0 Value=5",
                           "repFileCommitted " + kFile + " 13",
                           "delRowCommitted /Server/VU/Settings Key == 2",
                       }));
    EXPECT_EQ(rowsOf(kTablePath), std::vector<std::string>{"Key=1 Value=5"});
    EXPECT_EQ(rmftest::contents(kFile), "new contents\n");
    delete vu;
}

// A commit or abort notification that throws fails neither phase: the others still run.
TEST_F(VerUpd, OutcomeNotificationsNeverFailTheirPhase)
{
    Recorder *vu = make();
    vu->throwOnOutcome = true;
    Row r1(1, 1), r2(2, 2), r3(3, 3);
    vu->addRow(2, r1.names, r1.values, r1.types, 2, nullptr);
    vu->addRow(2, r2.names, r2.values, r2.types, 2, nullptr);
    // Both commit notifications throw, yet the call returns normally: the changes are in place by
    // then and a manager's exception cannot take them back.
    vu->doUpdates();
    EXPECT_EQ(rowsOf(kTablePath), (std::vector<std::string>{"Key=1 Value=1", "Key=2 Value=2"}));
    EXPECT_EQ(vu->log, (std::vector<std::string>{"addRowApplied /Server/VU/Settings Key=1 Value=1",
                                                 "addRowApplied /Server/VU/Settings Key=2 Value=2",
                                                 "addRowCommitted /Server/VU/Settings Key=1 Value=1",
                                                 "addRowCommitted /Server/VU/Settings Key=2 Value=2"}));
    // The aborts after a failed apply, all of them, each throwing.
    vu->log.clear();
    // Two apply notifications have run by now. Starting again from 0 makes number 3 the second
    // delete of this cycle.
    vu->applies = 0;
    vu->throwOnApply = 3;
    vu->addRow(2, r3.names, r3.values, r3.types, 2, nullptr);
    vu->deleteRows(2, "Key == 1", nullptr);
    vu->deleteRows(2, "Key == 2", nullptr);
    // The error is still the 15 of the failed apply, although both abort notifications throw
    // afterwards; their exceptions do not replace it.
    EXPECT_EQ(rmftest::thrown([&] { vu->doUpdates(); }),
              "2645-000 Operation failed due to error 15 returned from vu_apply_udpates().");
    EXPECT_EQ(vu->log, (std::vector<std::string>{"addRowApplied /Server/VU/Settings Key=3 Value=3",
                                                 "delRowApplied /Server/VU/Settings Key == 1",
                                                 "delRowApplied /Server/VU/Settings Key == 2",
                                                 "addRowAborted /Server/VU/Settings Key=3 Value=3",
                                                 "delRowAborted /Server/VU/Settings Key == 1"}));
    EXPECT_EQ(rowsOf(kTablePath), (std::vector<std::string>{"Key=1 Value=1", "Key=2 Value=2"}));
    delete vu;
}

// The framework's marker decides between its own handling and the manager's
// notifications, except for replaced files, which are always the manager's.
TEST_F(VerUpd, TheFrameworkRecordSelectsTheHandling)
{
    Recorder *vu = make();
    const std::string next = "/var/zt/IW/vu/next";
    writeFile(next, "x\n");
    // Two things make a framework record here: a first element of type ZT_UINT32 with this value,
    // and at least one more element after it. The next two records each break one of these
    // conditions.
    zt_structured_data_t *marker = RMMakeSdImm(2, ZT_UINT32, 0x80808080u, ZT_CHAR_PTR, "Test.Widget");
    zt_structured_data_t *markerOnly = RMMakeSdImm(1, ZT_UINT32, 0x80808080u);
    zt_structured_data_t *otherFirst = RMMakeSdImm(2, ZT_INT32, 0x80808080u, ZT_CHAR_PTR, "x");
    // The counts expected in sdCounts show that the structured data reaches the manager with its
    // elements: 2 for the marked file, 1 for the marker alone, 2 for the other type. The
    // framework's own row leaves no entry.
    struct Case {
        const char *why;
        std::function<void()> record;
        std::vector<std::string> log;
        std::vector<zt_uint32_t> sdCounts;
    } cases[] = {
        {"a replaced file with the marker is the manager's",
         [&] { vu->replaceFile(1, next.c_str(), marker); },
         {"repFileApplied " + kFile + " 2", "repFileCommitted " + kFile + " 2"}, {2}},
        {"a row with the marker is the framework's: applied without notifications",
         [&] {
             Row r(7, 7);
             vu->addRow(2, r.names, r.values, r.types, 2, marker);
         },
         {}, {}},
        {"the marker alone is too short for a framework record",
         [&] {
             Row r(8, 8);
             vu->addRow(2, r.names, r.values, r.types, 2, markerOnly);
         },
         {"addRowApplied /Server/VU/Settings Key=8 Value=8", "addRowCommitted /Server/VU/Settings Key=8 Value=8"},
         {1}},
        {"the marker's value in another type is not the marker",
         [&] { vu->deleteRows(2, "Key == 99", otherFirst); },
         {"delRowApplied /Server/VU/Settings Key == 99", "delRowCommitted /Server/VU/Settings Key == 99"}, {2}},
    };
    // Each case is recorded and applied in a cycle of its own, so its log cannot mix with that of
    // the case before. The cases share one object, and their rows add up in the table.
    for (const Case &c : cases) {
        vu->log.clear();
        vu->sdCounts.clear();
        c.record();
        vu->doUpdates();
        EXPECT_EQ(vu->log, c.log) << c.why;
        EXPECT_EQ(vu->sdCounts, c.sdCounts) << c.why;
    }
    // Row 7 is here although no notification told of it, so the framework's handling does write
    // the change. The delete for key 99 matched no row but was announced all the same.
    EXPECT_EQ(rowsOf(kTablePath), (std::vector<std::string>{"Key=7 Value=7", "Key=8 Value=8"}));
    free(marker);
    free(markerOnly);
    free(otherFirst);
    delete vu;
}

TEST_F(VerUpd, ResourceAndClassChangesReachTheClassTables)
{
    Recorder *vu = make();
    zt_resource_handle_t h[2];
    RMRmcp::makeResourceHandles(3, 0, 0, 2, h);
    // Builds one attribute from its id, type and value. The value is copied, so name, handle and
    // size can be set anew for the next list without changing the one already built.
    auto attr = [](int id, zt_data_type_t type, zt_value_t v) { return rm_attribute_value_t{id, type, v}; };
    zt_value_t name{}, handle{}, size{};
    name.ptr_char = const_cast<char *>("w1");
    handle.ptr_rsrc_handle = &h[0];
    size.val_int32 = 5;
    // The ids belong to the resource attributes of the class: 0 is the name, 1 the handle and 6
    // the size. An attribute left out, as the size is for w2, reads as 0 in the table.
    rm_attribute_value_t define[] = {attr(0, ZT_CHAR_PTR, name), attr(1, ZT_RSRC_HANDLE_PTR, handle),
                                     attr(6, ZT_INT32, size)};
    vu->addResource(3, &h[0], define, 3, nullptr);
    name.ptr_char = const_cast<char *>("w2");
    handle.ptr_rsrc_handle = &h[1];
    rm_attribute_value_t define2[] = {attr(0, ZT_CHAR_PTR, name), attr(1, ZT_RSRC_HANDLE_PTR, handle)};
    vu->addResource(3, &h[1], define2, 2, nullptr);
    vu->doUpdates();
    EXPECT_EQ(rowsOf("/Test/Widget/Resources", {"Name", "Size"}),
              (std::vector<std::string>{"Name=w1 Size=5", "Name=w2 Size=0"}));
    size.val_int32 = 50;
    rm_attribute_value_t grow[] = {attr(6, ZT_INT32, size)};
    // A change or delete of a resource is addressed by its handle, so the attribute list carries
    // just what changes: w1 goes from 5 to 50 and w2 goes away.
    vu->chgResource(3, &h[0], grow, 1, nullptr);
    vu->delResource(3, &h[1], nullptr);
    zt_value_t owner{};
    owner.ptr_char = const_cast<char *>("ops");
    // Class attributes have their own numbering. Id 1 is the Owner here, while id 1 in the lists
    // above is the resource handle.
    rm_attribute_value_t own[] = {attr(1, ZT_CHAR_PTR, owner)};
    vu->chgClass(3, own, 1, nullptr);
    vu->doUpdates();
    EXPECT_EQ(rowsOf("/Test/Widget/Resources", {"Name", "Size"}), std::vector<std::string>{"Name=w1 Size=50"});
    EXPECT_EQ(rowsOf("/Test/Widget/Class", {"Owner"}), std::vector<std::string>{"Owner=ops"});
    EXPECT_TRUE(vu->log.empty()) << "framework changes reach no manager notification";
    zt_uint64_t classVersion = 0, resVersion = 0, committed = 0;
    // One class object stands for two tables with a version each. The plain id 3 gives the
    // resource table, and the same id with 0x10000 set gives the class table.
    vu->getObjectVersion(3 | 0x10000, &classVersion);
    vu->getObjectVersion(3, &resVersion);
    vu->getCommittedVersion(&committed);
    // Each object counts its own updates: the class table's first, the resources' second.
    EXPECT_EQ(classVersion, (1ull << 32) | (committed & 0xffffffffu));
    EXPECT_EQ(resVersion, committed);

    // An id that names no class object, or an attribute the class does not have.
    rm_attribute_value_t noSuch[] = {attr(40, ZT_INT32, size)};
    // Id 2 is a table, 1 a file and 9 is not in the list, so none of them can take a resource or
    // class change. In the last case a row is added to the file's id, which ends in error 2 and
    // not 22.
    struct Case {
        std::function<void()> record;
        std::string text;
    } refused[] = {
        {[&] { vu->addResource(2, &h[0], define, 3, nullptr); },
         "2645-000 Operation failed due to error 22 returned from vu_add_row()."},
        {[&] { vu->delResource(9, &h[0], nullptr); },
         "2645-000 Operation failed due to error 22 returned from vu_delete_rows()."},
        {[&] { vu->chgResource(1, &h[0], grow, 1, nullptr); },
         "2645-000 Operation failed due to error 22 returned from vu_set_fields_by_key()."},
        {[&] { vu->chgClass(2, own, 1, nullptr); },
         "2645-000 Operation failed due to error 22 returned from vu_set_fields_by_index()."},
        {[&] { vu->chgResource(3, &h[0], noSuch, 1, nullptr); },
         "2645-000 Operation failed due to error 22 returned from vu_set_fields_by_key()."},
        {[&] { Row r(1, 1); vu->addRow(1, r.names, r.values, r.types, 2, nullptr); },
         "2645-000 Operation failed due to error 2 returned from vu_add_row()."},
    };
    // The exception comes from the recording call itself, without any doUpdates, so a wrong id or
    // attribute is reported where the caller made the mistake.
    for (const Case &c : refused)
        EXPECT_EQ(rmftest::thrown(c.record), c.text);
    delete vu;
}

TEST_F(VerUpd, AReplacedTableGetsItsContentsAndNoNotifications)
{
    Recorder *vu = make();
    RMTree *tree = rmcp->openClusterTree("IW");
    // The source is created by its path within the cluster tree, whereas replaceTable below takes
    // it with the /Server mount point in front.
    RMTable *source = tree->createServerTable("/VU/Source", settingsColumns(), 2);
    zt_value_t k{}, v{};
    k.val_int32 = 4;
    v.val_int32 = 44;
    source->addRowV(2, "Key", &k, static_cast<int>(ZT_INT32), "Value", &v, static_cast<int>(ZT_INT32));
    // The handle is closed before the replacement reads the table; the tree stays open until the
    // cycle is done.
    tree->closeTable(source);
    vu->replaceTable(2, "/Server/VU/Source", nullptr);
    vu->doUpdates();
    // Settings now holds the source's row. As the log is empty, a manager that mirrors the table
    // in memory cannot rely on row notifications to learn of a replacement.
    EXPECT_EQ(rowsOf(kTablePath), std::vector<std::string>{"Key=4 Value=44"});
    EXPECT_TRUE(vu->log.empty());
    rmcp->closeClusterTree(tree);
    delete vu;
}

// A manager that overrides nothing: each notification records its entry and exit.
TEST_F(VerUpd, TheDefaultNotificationsTraceEntryAndExit)
{
    auto o = objects();
    // A plain RMVerUpd on the stack, so the base class notifications run. It is destroyed when the
    // test body ends, before TearDown deletes the control point it uses.
    RMVerUpd vu(o.data(), 3, rmcp, "IW", nullptr);
    Row r(1, 1);
    vu.addRow(2, r.names, r.values, r.types, 2, nullptr);
    vu.deleteRows(2, "Key == 5", nullptr);
    vu.doUpdates();
    // The newest notification records: the trace is a ring whose oldest records go as
    // the suite writes, so no position read before the cycle still holds after it.
    std::vector<unsigned int> notifications;
    // The notification records fill the ids from 1000 up to 1029; records of other calls fall
    // outside and are dropped.
    for (unsigned int id : traceIds())
        if (id >= 1000 && id < 1030)
            notifications.push_back(id);
    // Two changes, each with an apply and a commit notification, each with an entry and an exit
    // record, make 8. The check has to end the test on failure, since end() - 8 on a shorter
    // vector is undefined.
    ASSERT_GE(notifications.size(), 8u);
    notifications.erase(notifications.begin(), notifications.end() - 8);
    // addRowApplied, delRowApplied, then addRowCommitted, delRowCommitted.
    EXPECT_EQ(notifications, (std::vector<unsigned int>{1006, 1007, 1012, 1013, 1008, 1009, 1014, 1015}));
}

TEST_F(VerUpd, VersionsAndChangesForAPeer)
{
    Recorder *vu = make();
    // One cycle for each row brings the count in the set's version to 3.
    for (int k = 1; k <= 3; ++k) {
        Row r(k, k);
        vu->addRow(2, r.names, r.values, r.types, 2, nullptr);
        vu->doUpdates();
    }
    void *versions = nullptr;
    zt_uint32_t length = 0;
    vu->getVersions(&versions, &length);
    // The fixed part takes 20 bytes and each object 12. The four are the file, the table and the
    // class's two tables, which makes 68 bytes.
    EXPECT_EQ(length, 20u + 12u * 4u);
    // A copy to stand in for a peer's versions, which can be altered below without touching the
    // buffer that getVersions returned.
    std::vector<unsigned char> mine(static_cast<unsigned char *>(versions),
                                    static_cast<unsigned char *>(versions) + length);
    // Set to a value that is not null, so that the null found afterwards proves that bldChanges
    // wrote the pointer.
    void *changes = reinterpret_cast<void *>(1);
    vu->bldChanges(mine.data(), &changes, &length);
    EXPECT_EQ(changes, nullptr) << "a peer as new as this set needs nothing";
    free(changes);
    // A peer that claims a newer set version is refused.
    zt_uint64_t newer = 0;
    // The set's version is the 8 bytes at offset 8. It goes through memcpy because a byte buffer
    // promises no alignment for a 64-bit read.
    memcpy(&newer, mine.data() + 8, 8);
    // Adding one to the upper half raises the count from 3 to 4 and leaves the time as it was, so
    // the count alone makes the peer newer.
    newer += 1ull << 32;
    memcpy(mine.data() + 8, &newer, 8);
    EXPECT_EQ(rmftest::thrown([&] { vu->bldChanges(mine.data(), &changes, &length); }),
              "2645-000 Operation failed due to error 4 returned from vu_bld_changes().");
    delete vu;
}

} // namespace
