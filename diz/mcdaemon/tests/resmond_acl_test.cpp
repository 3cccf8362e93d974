// The access control lists in process over the class database of tests/cdb/test.json:
// the file's rows (each error with its message and line, the lists kept on failure), the
// search order, the owner and mode a file must have, the built-in lists, and a table of
// access checks over one file. The node's identifier is 0x0123456789abcdef.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <ffdc.h>

#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_intake.h"
#include "resmond_intake_util.h"

namespace {

const char *const kAdmin = "/tmp/rsmtest_acl/admin.acls";
const char *const kSystem = "/tmp/rsmtest_acl/system.acls";
const std::string kNode = "0x0123456789abcdef";

void write_file(const char *path, const std::string &text, mode_t mode = 0644)
{
    unlink(path);
    std::ofstream(path) << text;
    chmod(path, mode);
}

// acl_refresh's result, and what it wrote to the log (standard error).
struct Refresh {
    int rc;
    std::string log;
};

Refresh refresh(int defaults = 0)
{
    fflush(stderr);
    const int saved = dup(2);
    const char *capture = "/tmp/rsmtest_acl/stderr";
    const int fd = open(capture, O_RDWR | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    Refresh r{acl_refresh(defaults), ""};
    dup2(saved, 2);
    close(saved);
    close(fd);
    r.log = rsmtest::read_all(capture);
    return r;
}

std::string line_message(const char *text, int line)
{
    char buf[256];
    snprintf(buf, sizeof buf, text, "/var/zt/cfg/ztdiz.acls", line);
    return buf;
}

// A client block of one command (number) on a class, with the identity (mapped after a
// '|', "" for none).
struct Block {
    rsm_ctb *b = nullptr;
    Block(const std::string &who, uint32_t number, uint16_t class_id, bool class_level, uint32_t flags = TRK_CLIENT,
          int action = -1)
    {
        std::vector<unsigned char> id;
        if (!who.empty()) {
            const size_t bar = who.find('|');
            const std::string net = who.substr(0, bar);
            const std::string mapped = bar == std::string::npos ? "" : who.substr(bar + 1);
            const size_t size = (sizeof(rsm_identity) + net.size() + 1 + mapped.size() + 1 + 7) & ~size_t{7};
            id.assign(size, 0);
            auto *r = reinterpret_cast<rsm_identity *>(id.data());
            r->size = static_cast<uint32_t>(size);
            r->kind = 1;
            const size_t at = net.find('@');
            r->host_offset = at == std::string::npos ? 0 : static_cast<uint32_t>(at + 1);
            memcpy(r->area, net.c_str(), net.size() + 1);
            if (!mapped.empty()) {
                r->mapped_offset = static_cast<uint32_t>(net.size() + 1);
                memcpy(r->area + net.size() + 1, mapped.c_str(), mapped.size() + 1);
            }
        }
        const std::vector<char> loc = rsmtest::locale_block();
        b = alloc_ctb(number == 0 ? 0 : 1, loc.data(), static_cast<uint32_t>(loc.size()),
                      id.empty() ? nullptr : id.data(), flags);
        b->trk_class_id = class_id;
        if (class_level)
            b->trk_flags |= TRK_CLASS_TARGET;
        if (number != 0) {
            b->trk_targets[0].cmd_index = static_cast<uint16_t>(number);
            b->trk_targets[0].action_id = action;
        }
    }
    ~Block() { free_ctb_check(b); }
};

class Acl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fc_init_1(FC_LOG);
        snprintf(str_node_ID, sizeof str_node_ID, "%s", kNode.c_str());
        mkdir("/tmp/rsmtest_acl", 0755);
        acl_file_paths[0] = kAdmin;
        acl_file_paths[1] = kSystem;
    }
    void SetUp() override
    {
        ASSERT_EQ(rsmtest::load_test_cdb("d['classes'][0]['actions'][0]['permissions'] = 0x100\n"), 0);
        unlink(kAdmin);
        unlink(kSystem);
    }
    void TearDown() override
    {
        acl_free_all();
        rsm_cdb_unload();
    }
    int check(const std::string &who, uint32_t number, uint16_t class_id = 1, bool class_level = false,
              uint32_t flags = TRK_CLIENT, int action = -1)
    {
        Block b(who, number, class_id, class_level, flags, action);
        return acl_check(b.b, 0);
    }
};

constexpr const char *kPermission = "2610-226 In the ACL file %1$s an invalid permission is specified on line %2$d.\n";

TEST_F(Acl, FileRows)
{
    const struct {
        const char *why;
        const char *file;
        const char *message;
        int line;
    } rows[] = {
        {"rr on line 3", "DEFAULT\n root@LOCALHOST * rw\n LOCALHOST * rr\n", kPermission, 3},
        {"a letter twice by its group (qr)", "DEFAULT\n x * qr\n", kPermission, 2},
        {"a letter outside the table", "DEFAULT\n x * rz\n", kPermission, 2},
        {"carriage returns: the first entry with permissions",
         "DEFAULT\r\n root@LOCALHOST * rw\r\n LOCALHOST * r\r\n", kPermission, 2},
        {"an entry before any stanza", "# c\n root * r\nDEFAULT\n", "2610-220 In the ACL file %1$s the entry on line "
                                                                   "%2$d is not within a stanza.\n", 2},
        {"one word", "DEFAULT\n root\n", "2610-221 In the ACL file %1$s the entry on line %2$d must have at least a "
                                          "user identifier and object type specifier.\n", 2},
        {"a duplicate stanza on the last line", "TestClass\n x * r\nDEFAULT\nTestClass\n",
         "2610-223 In the ACL file %1$s a duplicate class name was detected on line %2$d.\n", 4},
        {"a second OTHER", "OTHER\nOTHER\n", "2610-223 In the ACL file %1$s a duplicate class name was detected on "
                                            "line %2$d.\n", 2},
        {"object type X", "DEFAULT\n x X r\n", "2610-225 In the ACL file %1$s an invalid object type is specified on "
                                               "line %2$d.\n", 2},
        {"user type bad", "DEFAULT\n bad:x * r\n", "2610-228 In the ACL file %1$s an invalid user type is specified on "
                                                   "line %2$d.\n", 2},
        {"an unknown class as the only stanza", "NoSuchClass\n x * r\n", "2610-227 The ACL file %1$s contains no "
                                                                        "ACLs.\n", 0},
        {"nothing at all", "# only a comment\n\n", "2610-227 The ACL file %1$s contains no ACLs.\n", 0},
    };
    write_file(kAdmin, "DEFAULT\n root@LOCALHOST * rw\n");
    ASSERT_EQ(refresh().rc, 0);
    const rsm_aclc *before = default_aclc;
    for (const auto &r : rows) {
        write_file(kAdmin, r.file);
        const Refresh got = refresh();
        EXPECT_EQ(got.rc, 1) << r.why;
        const std::string want = r.line != 0 ? line_message(r.message, r.line) : line_message(r.message, 0);
        EXPECT_NE(got.log.find(want), std::string::npos) << r.why << ": " << got.log;
        EXPECT_EQ(default_aclc, before) << r.why << ": the previous lists stay";
    }
    EXPECT_EQ(check("root@" + kNode, 31), 0) << "still root's rw";
}

TEST_F(Acl, LinesAndEntries)
{
    // Comments, "//" outside quotes, quotes kept in the word, trailing blanks, a stanza
    // without entries, and an ignored stanza whose entries are checked and dropped.
    write_file(kAdmin, "# header\nDEFAULT // the default\n \"root@LOCALHOST\" * rw # quoted\n"
                       " unix:root@LOCALHOST\t*\trw   \n host:n1 C q\nOrphanClass\nElsewhere\n x R l\n");
    ASSERT_EQ(refresh().rc, 0);
    ASSERT_NE(default_aclc, nullptr);
    ASSERT_EQ(default_aclc->count, 3);
    EXPECT_STREQ(default_aclc->entry[0]->user, "\"root@LOCALHOST\"") << "the quote is part of the host";
    EXPECT_STREQ(default_aclc->entry[1]->user, ("root@" + kNode).c_str());
    EXPECT_EQ(default_aclc->entry[1]->perms, 0xFFu);
    EXPECT_EQ(default_aclc->entry[1]->flags, 0);
    EXPECT_EQ(default_aclc->entry[2]->flags, 1) << "a host entry";
    EXPECT_EQ(default_aclc->entry[2]->otype, 1);
    auto *orphan = static_cast<rsm_aclc *>(rsm_class(2)->acl);
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(orphan->count, 0);
    EXPECT_EQ(rsm_class(1)->acl, nullptr) << "no stanza and no OTHER";
}

TEST_F(Acl, OtherIsSharedAndFreedWhenUnused)
{
    write_file(kAdmin, "OTHER\n * * r\nDEFAULT\n");
    ASSERT_EQ(refresh().rc, 0);
    auto *other = static_cast<rsm_aclc *>(rsm_class(1)->acl);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(rsm_class(2)->acl, other);
    EXPECT_EQ(other->refs, 2);
    const uint32_t freed = daemon_cntrs[79];
    write_file(kAdmin, "OTHER\n * * r\nTestClass\nOrphanClass\n");
    ASSERT_EQ(refresh().rc, 0);
    EXPECT_EQ(daemon_cntrs[79], freed + 3) << "the old OTHER and DEFAULT lists, and the new unused OTHER";
    EXPECT_EQ(default_aclc, nullptr);
}

TEST_F(Acl, SearchOrderOwnerAndMode)
{
    write_file(kSystem, "DEFAULT\n sys@x * r\n");
    ASSERT_EQ(refresh().rc, 0);
    EXPECT_STREQ(default_aclc->entry[0]->user, "sys@x") << "the system's file when the administrator has none";
    write_file(kAdmin, "DEFAULT\n admin@x * r\n");
    ASSERT_EQ(refresh().rc, 0);
    EXPECT_STREQ(default_aclc->entry[0]->user, "admin@x");

    const std::string eperm = "2610-219 Cannot open the ACL file /var/zt/cfg/ztdiz.acls, error number returned by "
                              "fopen() is 1.\n";
    write_file(kAdmin, "DEFAULT\n anyone * rw\n", 0666);
    Refresh r = refresh();
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.log.find(eperm), std::string::npos) << r.log;
    write_file(kAdmin, "DEFAULT\n anyone * rw\n", 0620);
    EXPECT_EQ(refresh().rc, 1) << "group-writable";
    write_file(kAdmin, "DEFAULT\n anyone * rw\n");
    ASSERT_EQ(chown(kAdmin, 1, 1), 0);
    EXPECT_EQ(refresh().rc, 1) << "not root's";
    unlink(kAdmin);
    ASSERT_EQ(symlink(kSystem, kAdmin), 0);
    r = refresh();
    EXPECT_EQ(r.rc, 1) << "a symbolic link is not followed";
    EXPECT_NE(r.log.find("2610-219"), std::string::npos);
    unlink(kAdmin);
    mkdir(kAdmin, 0755);
    EXPECT_EQ(refresh().rc, 1) << "a directory";
    rmdir(kAdmin);
    EXPECT_STREQ(default_aclc->entry[0]->user, "admin@x") << "the lists read last stay";
}

TEST_F(Acl, BuiltInLists)
{
    ASSERT_EQ(refresh().rc, 0);
    const std::string root = "root@" + kNode, user = "guest@" + kNode;
    const struct {
        std::string who;
        uint32_t number;
        bool class_level;
        int denied;
    } rows[] = {
        {root, 31, false, 0},  {root, 26, false, 0}, {root, 28, false, 0}, {root, 40, false, 0},
        {user, 12, false, 0},  {user, 9, false, 0},  {user, 3, false, 0},  {user, 25, false, 0},
        {user, 31, false, 1},  {user, 26, false, 1}, {user, 14, true, 0},  {"root@othernode", 12, false, 1},
    };
    for (const auto &r : rows)
        EXPECT_EQ(check(r.who, r.number, 1, r.class_level), r.denied) << r.who << " " << r.number;
    EXPECT_EQ(check(root, 51, 1, false, TRK_CLIENT, 0), 1) << "nobody has a";

    ASSERT_EQ(refresh(1).rc, 0) << "the error defaults";
    EXPECT_EQ(check(root, 31), 0);
    EXPECT_EQ(check(user, 12), 1) << "only root";
}

TEST_F(Acl, Checks)
{
    write_file(kAdmin, "TestClass\n"
                       " user1@host1 * r\n"
                       " act@host1 R a\n"
                       " * R q\n"
                       " none:bob C s\n"
                       "DEFAULT\n"
                       " user1@host1 * rw\n"
                       " host:host1 * l\n"
                       " UNAUTHENT * q\n"
                       " none:bob R s\n");
    ASSERT_EQ(refresh().rc, 0);
    const struct {
        const char *why;
        const char *who;
        uint32_t number;
        uint16_t class_id;
        bool class_level;
        uint32_t flags;
        int action;
        int denied;
    } rows[] = {
        {"the class stanza's r", "user1@host1", 12, 1, false, TRK_CLIENT, -1, 0},
        {"the class stanza decides before DEFAULT's rw", "user1@host1", 31, 1, false, TRK_CLIENT, -1, 1},
        {"DEFAULT's rw where no class stanza", "user1@host1", 31, 2, false, TRK_CLIENT, -1, 0},
        {"the wildcard on resources", "other@host2", 12, 1, false, TRK_CLIENT, -1, 0},
        {"the wildcard is not for the class", "other@host2", 14, 1, true, TRK_CLIENT, -1, 1},
        {"UNAUTHENT passed over by the wildcard, taken by its own entry", "UNAUTHENT", 12, 1, false, TRK_CLIENT,
         -1, 0},
        {"the UNAUTHENT entry grants only what it lists", "UNAUTHENT", 31, 1, false, TRK_CLIENT, -1, 1},
        {"the UNAUTHENT entry is no host entry", "x@UNAUTHENT", 12, 2, false, TRK_CLIENT, -1, 1},
        {"a host entry: any user of host1", "someone@host1", 9, 2, false, TRK_CLIENT, -1, 0},
        {"a host entry compares the host part", "host1@host2", 9, 2, false, TRK_CLIENT, -1, 1},
        {"a mapped identity after every network entry", "x@host9|bob", 32, 1, true, TRK_CLIENT, -1, 0},
        {"the network wildcard wins over the mapped entry", "x@host9|bob", 31, 1, false, TRK_CLIENT, -1, 1},
        {"mapped, in DEFAULT", "x@host9|bob", 31, 2, false, TRK_CLIENT, -1, 0},
        {"no mapped identity, no pass 2", "x@host9", 32, 1, true, TRK_CLIENT, -1, 1},
        {"case-sensitive", "User1@host1", 12, 2, false, TRK_CLIENT, -1, 1},
        {"an action's own permission", "act@host1", 51, 1, false, TRK_CLIENT, 0, 0},
        {"no identity: a client's block", "", 12, 1, false, TRK_CLIENT, -1, 1},
        {"no identity: the daemon's own", "", 12, 1, false, TRK_INTERNAL, -1, 0},
        {"no targets", "other@host2", 0, 1, false, TRK_CLIENT, -1, 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(check(r.who, r.number, r.class_id, r.class_level, r.flags, r.action), r.denied) << r.why;
}

} // namespace
