// "QOR.FileSystem" in process over a real rm_init, in a harnessed node, each answer kept
// whole: the class's own answers, which the DIZ daemon does not pass on as they are (it
// drops an attribute of another variety from a query without a word): a get of attributes
// that no resource of this platform has, a set, and the identifier checks of notification
// and monitoring; the usage figures beside df. Over an ext2 image made by mkfs.ext2 on a
// loop device, with a node /etc/fstab line (root only). And the class description beside
// the class's tables, attribute by attribute.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "FSrmMessages.h"
#include "FSrmRmcp.h"
#include "FileSystemRccp.h"
#include "er_daemon_node.h"
#include "fsrm_loop.h"
#include "hostrm_inproc.h"

using namespace hostrmtest;
using namespace kestiv_rmf;

namespace {

const std::string kTrace = "/tmp/fsrm_class_test.trace";
// These texts are compared whole, code and message number included. The code matters: an
// identifier of another variety and an unknown one share the number 2610-806 and the wording, and
// differ only in 0x10015 against 0x10006.
const std::string kNotOfVariety = "0x10015 2610-806 The specified attribute identifier is not a valid value.";
const std::string kReadOnly = "0x10005 2610-805 The value of the specified attribute is read-only, and cannot be set.";
const std::string kBadId = "0x18000 2637-000 Attribute identifier is not valid.";

// The command's output, its line ends, blanks and "%" around it taken off.
std::string sh(const std::string &command)
{
    // The exit status is not looked at. Callers that need success end the command with "&& echo
    // ok" and compare the output with "ok".
    std::string out = ertest::run({"sh", "-c", command}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '%'))
        out.pop_back();
    // For empty output find_first_not_of gives npos, which would make substr throw; min brings it
    // down to the size. A df answer such as "  34%" comes out as "34".
    return out.substr(std::min(out.size(), out.find_first_not_of(' ')));
}

// The value only points at s, so the string must outlive the call it is passed to; the literals
// used here do.
rm_attribute_value_t text(int id, const char *s)
{
    rm_attribute_value_t v{};
    v.rm_attribute_id = id;
    v.rm_data_type = ZT_CHAR_PTR;
    v.rm_value.ptr_char = const_cast<char *>(s);
    return v;
}

// One loop device, one mount and one class object serve all tests of the suite, so a test sees
// what those before it left on the file system. UsageBesideDf leaves its 4 MiB file there.
class FileSystemClass : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A plain return here, as SetUp does the skipping; without root neither the node nor the
        // loop device is touched.
        if (getuid() != 0)
            return;
        ASSERT_EQ(node_setup(kTrace), 0);
        rmsk::startTrace("_FSD");
        fsrm::bindErrors();
        ASSERT_EQ(fresh_tree(), 0);
        ASSERT_TRUE(fsrmtest::makeLoopControl()) << strerror(errno);
        loop.image = "/tmp/fsrm_class_test.img";
        // mkfs.ext2 needs -F to work on a plain file without asking, and -q keeps its own output
        // from mixing with the "ok".
        ASSERT_EQ(sh("truncate -s 16M " + loop.image + " && mkfs.ext2 -q -F " + loop.image + " && echo ok"), "ok");
        ASSERT_TRUE(fsrmtest::attach(&loop)) << loop.dev << ": " << strerror(errno);
        // The temporary stream is closed at the end of this statement, so the line is in the file
        // before the class object is created. Its 0 and 2 are the values that the tests later
        // expect of attributes 28 and 29.
        std::ofstream("/etc/fstab") << loop.dev << " /mnt/c2 ext2 nosuid,nodev 0 2\n";
        ASSERT_EQ(sh("mkdir -p /mnt/c2 && mount " + loop.dev + " /mnt/c2 && echo ok"), "ok");
        rmcp = new fsrm::FSrmRmcp("QOR.FileSysRM", 1);
        cu_error_t *err = nullptr;
        RMRccp *c = rmcp->createRCCP(const_cast<char *>("QOR.FileSystem"), &err);
        ASSERT_NE(c, nullptr) << errorText(err);
        // The machine may have partitions of its own, so the resource is picked by its Dev value.
        // The lambda captures nothing, as it is passed beside a separate context argument; it
        // reaches loop and resource because they are static members.
        c->enumerateRcps(
            [](void *, RMRcp *r, int) {
                Answers a;
                int dev = fsrm::FS_DEV;
                r->getAttributeValues(new Values(&a), &dev, 1);
                if (a.of(fsrm::FS_DEV) == loop.dev)
                    resource = r;
                return 1;
            },
            nullptr);
        ASSERT_NE(resource, nullptr) << "no resource of " << loop.dev;
    }
    static void TearDownTestSuite()
    {
        // The class object goes before the mount it reports on. Without root rmcp is still null,
        // and deleting null does nothing.
        delete rmcp;
        rmcp = nullptr;
        resource = nullptr;
        if (getuid() != 0)
            return;
        // Unmounted first, since a loop device cannot be let go while a file system on it is
        // mounted.
        sh("umount /mnt/c2");
        if (loop.fd >= 0)
            close(loop.fd);
    }
    // Runs before each test of the fixture, and a skip here keeps the test's body from running.
    // FileSystemDescription is not built on the fixture, so it runs for any user.
    void SetUp() override
    {
        if (getuid() != 0)
            GTEST_SKIP() << "fsrm_class_test mounts a loop device: it runs only as root";
    }
    static inline fsrmtest::Loop loop;
    static inline fsrm::FSrmRmcp *rmcp = nullptr;
    static inline RMRcp *resource = nullptr;
};

// A type name as the class description writes it.
std::string typeName(int t)
{
    // The variable types are entered 1000 higher, so that their numbers cannot be mistaken for
    // those of the data types in the same list. The dyn lambda below adds the same 1000 before it
    // asks.
    static const std::pair<int, const char *> names[] = {
        {ZT_NONE, "ZT_NONE"},         {ZT_INT32, "ZT_INT32"},       {ZT_UINT32, "ZT_UINT32"},
        {ZT_UINT64, "ZT_UINT64"},     {ZT_CHAR_PTR, "ZT_CHAR_PTR"}, {ZT_RSRC_HANDLE_PTR, "ZT_RSRC_HANDLE_PTR"},
        {ZT_UINT64_ARRAY, "ZT_UINT64_ARRAY"}, {DIZ_STATE + 1000, "DIZ_STATE"}, {DIZ_QUANTITY + 1000, "DIZ_QUANTITY"},
        {DIZ_QUANTUM + 1000, "DIZ_QUANTUM"},  {DIZ_COUNTER + 1000, "DIZ_COUNTER"}};
    for (const auto &n : names)
        if (n.first == t)
            return n.second;
    // A type missing from the list comes out as a number, which then shows up in the comparison as
    // a difference from the description's name.
    return std::to_string(t);
}

// The class description (the DIZ daemon's and the library's idea of each attribute) and
// the class's tables name the same attributes with the same types: a value of another
// type than the description's is refused by the library.
TEST(FileSystemDescription, AgreesWithTheClassTables)
{
    const char *src = getenv("ZT_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    // Prints one line for each attribute: the group, the name, the type and, for dynamic ones, the
    // variable type. The lambdas below must build the same format to the blank, as the two texts
    // are compared as one string.
    const std::string described = ertest::run(
        {"python3", "-c",
         "import json, sys\n"
         "c = json.load(open(sys.argv[1]))['classes'][0]\n"
         "for k in ('class_pattrs', 'pattrs'):\n"
         "    for a in c[k]: print(k, a['name'], a['type'])\n"
         "for k in ('class_dattrs', 'dattrs'):\n"
         "    for a in c[k]: print(k, a['name'], a['type'], a['var_type'])\n",
         std::string(src) + "/rm/FS/cdb/FileSystem.json"}).out;
    const rmsk::ClassValues &v = fsrm::fileSystemValues();
    std::string tables;
    auto pers = [&](const char *k, const RMPersAttrDef *d, unsigned int n) {
        for (unsigned int i = 0; i < n; ++i)
            tables += std::string(k) + " " + d[i].pName + " " + typeName(d[i].dataType) + "\n";
    };
    auto dyn = [&](const char *k, const RMDynAttrDef *d, unsigned int n) {
        for (unsigned int i = 0; i < n; ++i)
            tables += std::string(k) + " " + d[i].pName + " " + typeName(d[i].dataType) + " " +
                      typeName(d[i].varType + 1000) + "\n";
    };
    // The groups must come in the order of the script's two loops. Within a group the order of the
    // attributes counts too, so a table entry that is merely moved fails the test.
    pers("class_pattrs", v.persClassAttrs, v.persClassCount);
    pers("pattrs", v.persResAttrs, v.persResCount);
    dyn("class_dattrs", v.dynClassAttrs, v.dynClassCount);
    dyn("dattrs", v.dynResAttrs, v.dynResCount);
    EXPECT_EQ(described, tables);
}

TEST_F(FileSystemClass, AttributesOfAnotherVarietyAreAnsweredOneByOne)
{
    struct Case {
        std::vector<int> ids;
        std::string answers, why;
    };
    // In the mixed request the two refused identifiers do not spoil the third: each gets its own
    // error and Dev still gets its value.
    const Case cases[] = {
        {{9, 7, 15}, "error 9 " + kNotOfVariety + "\nerror 15 " + kNotOfVariety + "\nvalue 7 " + loop.dev + "\n",
         "Log and Frag exist for no resource of variety 6, Dev does"},
        {{10, 12, 13, 16, 17, 18, 19, 20},
         "error 10 " + kNotOfVariety + "\nerror 12 " + kNotOfVariety + "\nerror 13 " + kNotOfVariety + "\nerror 16 " +
             kNotOfVariety + "\nerror 17 " + kNotOfVariety + "\nerror 18 " + kNotOfVariety + "\nerror 19 " +
             kNotOfVariety + "\nerror 20 " + kNotOfVariety + "\n",
         "every other attribute of another variety"},
        {{8, 28, 29}, "value 8 ext2\nvalue 28 0\nvalue 29 2\n", "of variety 6: the table line's values"},
    };
    for (const Case &c : cases) {
        Answers a;
        // The call takes a pointer to int that is not const, and the cases are const, so it is
        // given a copy.
        std::vector<int> ids = c.ids;
        resource->getAttributeValues(new Values(&a), ids.data(), static_cast<unsigned int>(ids.size()));
        EXPECT_EQ(a.text(), c.answers + "complete\n") << c.why;
    }
}

TEST_F(FileSystemClass, EverySetIsRefusedWithItsFirstFault)
{
    // Four faults in one request: a read-only attribute, one of another variety, the first one
    // again, and an identifier that does not exist. The second Dev is answered as a duplicate and
    // not as read-only, so the check for repeats comes before the one for read-only.
    rm_attribute_value_t values[] = {text(fsrm::FS_DEV, "/dev/null"), text(9, "x"), text(fsrm::FS_DEV, "/dev/zero"),
                                     text(40, "x")};
    Answers a;
    resource->setAttributeValues(new Ids(&a), values, 4);
    EXPECT_EQ(a.text(), "id 7 " + kReadOnly + "\nid 9 " + kNotOfVariety +
                            "\nid 7 0x18004 2637-006 Attribute \"Dev\" appears in request more than once.\n"
                            "id 40 0x10006 2610-806 The specified attribute identifier is not a valid value.\n"
                            "complete\n");
    // Dev is read again to show that the refused set left neither /dev/null nor /dev/zero behind.
    Answers after;
    int dev = fsrm::FS_DEV;
    resource->getAttributeValues(new Values(&after), &dev, 1);
    EXPECT_EQ(after.of(fsrm::FS_DEV), loop.dev);
}

TEST_F(FileSystemClass, UsageBesideDf)
{
    Answers bad;
    auto four = monitored({4});
    // Attribute 4 cannot be monitored, and the refusal uses the message of 2637-000, not the one a
    // get gives for another variety.
    resource->startMonitoringResourceAttrs(new Values(&bad), four.data(), 1);
    EXPECT_EQ(bad.text(), "error 4 " + kBadId + "\ncomplete\n");
    // The first round measures the nearly empty file system, the second the same one with 4 of its
    // 16 MiB filled, so a figure that is constant or kept from the first round fails.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // Synced before measuring, so that the blocks of the new file are allocated and both
            // sides count the same usage.
            ASSERT_EQ(sh("dd if=/dev/zero of=/mnt/c2/fill bs=1M count=4 status=none && sync && echo ok"), "ok");
        }
        Answers a;
        auto m = monitored({fsrm::FS_PCT_TOT_USED, fsrm::FS_PCT_INODE_USED, fsrm::FS_OPSTATE}, 30);
        resource->startMonitoringResourceAttrs(new Values(&a), m.data(), static_cast<unsigned int>(m.size()));
        ASSERT_TRUE(a.complete) << a.text();
        // df also rounds up and divides by used plus available, so the figures must agree exactly
        // and need no tolerance. Nothing may write to the mount between the two readings.
        EXPECT_EQ(a.of(fsrm::FS_PCT_TOT_USED), sh("df --output=pcent /mnt/c2 | tail -1")) << round << a.text();
        EXPECT_EQ(a.of(fsrm::FS_PCT_INODE_USED), sh("df --output=ipcent /mnt/c2 | tail -1")) << round << a.text();
        EXPECT_EQ(a.of(fsrm::FS_OPSTATE), "1") << a.text();
        Answers s;
        std::vector<int> ids = {fsrm::FS_PCT_TOT_USED, fsrm::FS_PCT_INODE_USED, fsrm::FS_OPSTATE};
        // Stops the same three attributes that were started, so the next round starts its
        // monitoring afresh.
        resource->stopMonitoringResourceAttrs(new Ids(&s), ids.data(), 3);
        EXPECT_TRUE(s.complete);
    }
}

} // namespace
