// QOR.FileSysRMd end to end under the DIZ daemon on a harnessed node (rmnode, dizcall),
// beside e2fsprogs and util-linux: ext2, ext3 and ext4 images made by mkfs in the build
// tree, attached as loop devices that clear themselves when the test's descriptor goes
// (their nodes and /dev/loop-control made in the node's private /dev), a node /etc/fstab;
// the harvest's values beside dumpe2fs -h, online and offline beside findmnt, the usage
// beside df, a busy unmount, and a detached device undefined by a refresh. Root only.
#include <fcntl.h>
#include <linux/loop.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "er_daemon_node.h"
#include "fsrm_loop.h"

using ertest::dizcall;
using ertest::first;
using ertest::lines;
using fsrmtest::Loop;

namespace {

// Only the command's output comes back, not its exit status, so a caller that needs success
// appends "&& echo ok" and compares the text.
std::string sh(const std::string &command)
{
    return ertest::run({"sh", "-c", command}).out;
}

// Strips newlines, blanks and percent signs from the end but only blanks from the front: df's "
// 12%\n" becomes "12", which compares directly with the daemon's number.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '%'))
        s.pop_back();
    const size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a);
}

// The resources' values by Dev: each record of a query (handle= then its attr= lines).
std::map<std::string, std::map<std::string, std::string>> byDev(const std::string &out)
{
    std::map<std::string, std::map<std::string, std::string>> m;
    std::map<std::string, std::string> cur;
    // Files the record gathered so far. One without a Dev is dropped, and a second with the same
    // Dev replaces the first.
    auto flush = [&] {
        if (cur.count("Dev"))
            m[cur["Dev"]] = cur;
        cur.clear();
    };
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        if (line.rfind("handle=", 0) == 0) {
            flush();
            cur["handle"] = line.substr(7);
        } else if (line.rfind("attr=", 0) == 0) {
            // An attribute line has three fields split by colons. "attr=Dev:8:/dev/loop0" gives
            // the name "Dev" and the value "/dev/loop0"; only the first two colons split, so a
            // value may hold colons itself.
            const size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1);
            cur[line.substr(5, c1 - 5)] = line.substr(c2 + 1);
        }
        at = end + 1;
    }
    // A record is filed when the next handle= line arrives, so the last one has to be filed here.
    flush();
    return m;
}

// The value printed after a label in the superblock listing. The label goes into a sed pattern as
// it stands, and one that is not found gives "".
std::string dumpe2fs(const std::string &dev, const std::string &label)
{
    return trimmed(sh("dumpe2fs -h " + dev + " 2>/dev/null | sed -n 's/^" + label + ": *//p'"));
}

std::string traceText()
{
    return sh("/usr/sbin/kestiv/bin/traceview /var/zt/IW/log/mc/QOR.FileSysRM/trace* 2>/dev/null");
}

// The OpState values the daemon reported since the last trace line holding marker.
std::vector<std::string> reportedSince(const std::string &marker)
{
    const std::string t = traceText();
    // The last occurrence counts, so values reported for earlier requests stay out. Without the
    // marker the list is empty.
    const size_t from = t.rfind(marker);
    std::vector<std::string> v;
    if (from == std::string::npos)
        return v;
    const std::string head = "OpState ";
    for (size_t at = t.find(head, from); at != std::string::npos; at = t.find(head, at + 1)) {
        const size_t end = t.find(" reported", at);
        // The distance includes the eight characters of "OpState ", so a value of at most three
        // characters passes: "OpState 6 reported" measures 9. A longer distance means that the "
        // reported" found belongs to some later text.
        if (end != std::string::npos && end - at < 12)
            v.push_back(t.substr(at + head.size(), end - at - head.size()));
    }
    return v;
}

// A watch of one resource's OpState in a process of its own, its output in a file.
struct Watch {
    pid_t pid = -1;
    std::string file;
    Watch(const std::string &dev, const std::string &expr, const std::string &rearm, int events,
          const std::string &path)
        : file(path)
    {
        // Output left by an earlier run could already hold "error=" and make registered() return
        // before this watch has started.
        unlink(path.c_str());
        pid = fork();
        if (pid == 0) {
            // The descriptor itself closes at the exec; its copies on 1 and 2 stay open and carry
            // the watcher's output and errors to the file.
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            const std::string n = std::to_string(events);
            const std::string sel = "Dev==\"" + dev + "\"";
            execl(ertest::kDizcall, "dizcall", "watch", "QOR.FileSystem", sel.c_str(), expr.c_str(), "--rearm",
                  rearm.c_str(), "--events", n.c_str(), "--timeout", "20", static_cast<char *>(nullptr));
            // Reached only if the exec fails. _exit keeps the forked copy of the test program from
            // running its exit handlers or flushing buffers it shares with the parent.
            _exit(127);
        }
    }
    std::string out() const { return sh("cat " + file); }
    // True once the watcher's file holds an "error=" line, whatever its value. Tests wait for this
    // before they ask for a change, since a short-lived state could otherwise pass before the
    // watch is in place.
    bool registered() const
    {
        return ertest::eventually([&] { return out().find("error=") != std::string::npos; }, 30000);
    }
    // Waits for the watcher's end: its exit status.
    int wait()
    {
        int st = 0;
        waitpid(pid, &st, 0);
        // The process is reaped, so its number may be reused; -1 keeps the destructor from
        // signalling a stranger.
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    }
    // Matters when a failed ASSERT leaves the scope before wait(): the watcher is ended and reaped
    // rather than left running into the next step.
    ~Watch()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // The OpState values of the events, in order.
    std::vector<std::string> states() const
    {
        std::vector<std::string> v;
        for (const std::string &a : lines(out(), "attr"))
            if (a.rfind("OpState:", 0) == 0)
                v.push_back(a.substr(a.rfind(':') + 1));
        return v;
    }
};

class FileSysRM : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without root nothing is set up here, and SetUp() then skips each test.
        if (getuid() != 0)
            return;
        const char *dir = getenv("FSRM_IMAGES");
        ASSERT_NE(dir, nullptr);
        // The directory is emptied first, so FSRM_IMAGES has to name one that holds nothing else
        // of value.
        sh(std::string("rm -rf ") + dir + " && mkdir -p " + dir);
        ASSERT_TRUE(fsrmtest::makeLoopControl()) << strerror(errno);
        const char *mkfs[3] = {"mkfs.ext2", "mkfs.ext3", "mkfs.ext4"};
        for (int i = 0; i < 3; ++i) {
            // Indexing the literal names the images a.img, b.img and c.img, for ext2, ext3 and
            // ext4 in that order.
            loops[i].image = std::string(dir) + "/" + "abc"[i] + ".img";
            ASSERT_EQ(sh("truncate -s 16M " + loops[i].image + " && " + mkfs[i] + " -q -F " + loops[i].image +
                         " && echo ok"),
                      "ok\n");
            ASSERT_TRUE(fsrmtest::attach(&loops[i])) << loops[i].dev << ": " << strerror(errno);
        }
        // The temporary stream closes at the end of the statement, so the table is complete before
        // the node comes up. The ext4 device is left out of it on purpose: the harvest test
        // expects two resources.
        std::ofstream("/etc/fstab") << "# the test's table\n"
                                    << loops[0].dev << " /mnt/e2 ext2 nosuid,nodev 0 2\n"
                                    << loops[1].dev << " /mnt/e3 ext3 defaults 0 0\n";
        sh("mkdir -p /mnt/e2 /mnt/e3");
        const ertest::Run up = ertest::run({ertest::kRmnode, "up", "QOR.FileSystem"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite()
    {
        if (getuid() != 0)
            return;
        // The node goes down before its file systems are unmounted, and the descriptors close
        // last: a device still mounted would not clear itself on that close.
        ertest::run({ertest::kRmnode, "down"});
        sh("umount /mnt/e2 /mnt/e3 2>/dev/null");
        for (Loop &l : loops)
            if (l.fd >= 0)
                close(l.fd);
    }
    void SetUp() override
    {
        if (getuid() != 0)
            GTEST_SKIP() << "fsrm_test mounts loop devices: it runs only as root";
    }
    static std::map<std::string, std::map<std::string, std::string>> resources()
    {
        return byDev(dizcall({"query", "QOR.FileSystem", "",
                              "Dev,Vfs,Name,MountPoint,ReservedBlock,MountCount,MaxMntCount,DumpInterval,FsckPass"})
                         .out);
    }
    static std::string opState(const std::string &handle)
    {
        const std::string a = first(dizcall({"query-d", "QOR.FileSystem", "h:" + handle, "OpState"}).out, "attr");
        // With no colon in the text, rfind gives npos, and npos + 1 wraps to 0, so an empty answer
        // comes back as "".
        return a.substr(a.rfind(':') + 1);
    }
    // PercentTotUsed and PercentINodeUsed through the DIZ daemon ("" for one not answered).
    static std::map<std::string, std::string> usage(const std::string &handle)
    {
        std::map<std::string, std::string> m = {{"PercentTotUsed", ""}, {"PercentINodeUsed", ""}};
        // The time limit turns a query that hangs into empty values, which fail the comparison
        // with df instead of stalling the test.
        const ertest::Run q =
            ertest::run({"timeout", "30", ertest::kDizcall, "query-d", "QOR.FileSystem", "h:" + handle,
                         "PercentTotUsed,PercentINodeUsed"});
        for (const std::string &a : lines(q.out, "attr"))
            m[a.substr(0, a.find(':'))] = a.substr(a.rfind(':') + 1);
        return m;
    }
    static inline Loop loops[3];
};

TEST_F(FileSysRM, HarvestBesideDumpe2fs)
{
    ASSERT_EQ(dizcall({"refresh", "QOR.FileSystem"}).status, 0);
    auto r = resources();
    ASSERT_EQ(r.size(), 2u) << "ext2 and ext3, not ext4";
    const std::string a = loops[0].dev, b = loops[1].dev;
    ASSERT_TRUE(r.count(a) && r.count(b));
    EXPECT_EQ(r[a]["Vfs"], "ext2");
    EXPECT_EQ(r[b]["Vfs"], "ext3");
    EXPECT_EQ(r[a]["Name"], "/mnt/e2");
    EXPECT_EQ(r[b]["MountPoint"], "/mnt/e3");
    for (const std::string &d : {a, b}) {
        EXPECT_EQ(r[d]["ReservedBlock"], dumpe2fs(d, "Reserved block count")) << d;
        EXPECT_EQ(r[d]["MountCount"], dumpe2fs(d, "Mount count")) << d;
        EXPECT_EQ(r[d]["MaxMntCount"], dumpe2fs(d, "Maximum mount count")) << d;
    }
    // The last two fields of the fstab lines: "0 2" for ext2, "0 0" for ext3.
    EXPECT_EQ(r[a]["DumpInterval"], "0");
    EXPECT_EQ(r[a]["FsckPass"], "2");
    EXPECT_EQ(r[b]["FsckPass"], "0");

    // A get of an attribute of no variety of this platform, and any set.
    // (The DIZ daemon drops an attribute of another variety from the answer: fsrm_class_test
    // sees the manager's 0x10015.)
    const ertest::Run log = dizcall({"query", "QOR.FileSystem", "h:" + r[a]["handle"], "Log,Frag,Dev"});
    EXPECT_EQ(lines(log.out, "attr"), std::vector<std::string>{"Dev:8:" + a}) << log.out;
    const ertest::Run set = dizcall({"set", "h:" + r[a]["handle"], "Dev=str:/dev/null"});
    EXPECT_EQ(lines(set.out, "failed"), std::vector<std::string>{"Dev"}) << set.out;
    // The error is printed in decimal, so 0x10005 is compared as "65541".
    EXPECT_EQ(lines(set.out, "error").back(), std::to_string(0x10005)) << set.out;
    EXPECT_EQ(first(set.out, "message"), "2610-805 The value of the specified attribute is read-only, and cannot be set.")
        << set.out;
    // Read again to show that the refused set left the value alone.
    EXPECT_EQ(resources()[a]["Dev"], a);
}

TEST_F(FileSysRM, OnlineAndOfflineBesideFindmntAndDf)
{
    auto r = resources();
    const std::string a = loops[0].dev;
    ASSERT_TRUE(r.count(a));
    const std::string h = r[a]["handle"];
    EXPECT_EQ(opState(h), "2");

    {
        Watch w(a, "OpState == 5", "OpState == 1", 2, "/tmp/fsrm.watch1");
        ASSERT_TRUE(w.registered()) << w.out();
        const ertest::Run op = dizcall({"online", h});
        EXPECT_EQ(op.status, 0) << op.out;
        EXPECT_EQ(w.wait(), 0) << w.out();
        EXPECT_EQ(w.states(), (std::vector<std::string>{"5", "1"})) << w.out();
    }
    EXPECT_EQ(opState(h), "1");
    const std::string options = sh("findmnt -n -o OPTIONS /mnt/e2");
    // These options stand only in the fstab line, so finding them shows that the mount took its
    // options from there.
    EXPECT_NE(options.find("nosuid"), std::string::npos) << options;
    EXPECT_NE(options.find("nodev"), std::string::npos) << options;
    // The usage beside df's, then again after 4 MiB written.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // The sync settles the allocation of the new blocks before the daemon and df are each
            // asked for the figures.
            ASSERT_EQ(sh("dd if=/dev/zero of=/mnt/e2/fill bs=1M count=4 status=none && sync && echo ok"), "ok\n");
        }
        const auto u = usage(h);
        EXPECT_EQ(u.at("PercentTotUsed"), trimmed(sh("df --output=pcent /mnt/e2 | tail -1"))) << round;
        EXPECT_EQ(u.at("PercentINodeUsed"), trimmed(sh("df --output=ipcent /mnt/e2 | tail -1"))) << round;
    }
    // Mounted already: answered, 5 then 1, and the busy mount traced.
    {
        Watch w(a, "OpState == 5", "OpState == 1", 2, "/tmp/fsrm.watch2");
        ASSERT_TRUE(w.registered()) << w.out();
        const ertest::Run op = dizcall({"online", h});
        EXPECT_EQ(op.status, 0) << op.out;
        EXPECT_EQ(w.wait(), 0) << w.out();
        EXPECT_EQ(w.states(), (std::vector<std::string>{"5", "1"})) << w.out();
    }
    EXPECT_NE(traceText().find("2637-018 Resource busy."), std::string::npos);

    // Busy: 6, 4, then back to 1.
    pid_t holder = fork();
    // The child's working directory inside the mount is what keeps it busy; it stays there until
    // killed.
    if (holder == 0) {
        if (chdir("/mnt/e2") != 0)
            _exit(1);
        pause();
        _exit(0);
    }
    // Gives the child time to change directory before the unmount is requested.
    usleep(100000);
    {
        Watch w(a, "OpState == 6", "OpState == 1", 2, "/tmp/fsrm.watch3");
        ASSERT_TRUE(w.registered()) << w.out();
        const ertest::Run op = dizcall({"offline", h});
        EXPECT_EQ(op.status, 0) << op.out;
        EXPECT_EQ(w.wait(), 0) << w.out();
        // State 4 is missing here because neither watch expression matches it; the trace below
        // shows all three.
        EXPECT_EQ(w.states(), (std::vector<std::string>{"6", "1"})) << w.out();
    }
    EXPECT_EQ(reportedSince("is requested to be unmounted."), (std::vector<std::string>{"6", "4", "1"}));
    EXPECT_NE(traceText().find("Device \"" + a + "\" offline failed. It may be offline already."), std::string::npos);
    EXPECT_NE(traceText().find("2637-018 Resource busy."), std::string::npos);
    kill(holder, SIGKILL);
    // Once the child is reaped its working directory no longer holds the mount, so the next
    // offline can succeed.
    waitpid(holder, nullptr, 0);
    {
        Watch w(a, "OpState == 6", "OpState == 2", 2, "/tmp/fsrm.watch4");
        ASSERT_TRUE(w.registered()) << w.out();
        const ertest::Run op = dizcall({"offline", h});
        EXPECT_EQ(op.status, 0) << op.out;
        EXPECT_EQ(w.wait(), 0) << w.out();
        EXPECT_EQ(w.states(), (std::vector<std::string>{"6", "2"})) << w.out();
    }
    EXPECT_EQ(sh("findmnt /mnt/e2"), "");
}

// Takes the ext2 device away for good, so it has to come after the tests that use it.
TEST_F(FileSysRM, ADetachedDeviceIsUndefinedByARefresh)
{
    auto r = resources();
    const std::string a = loops[0].dev;
    ASSERT_TRUE(r.count(a));
    sh("umount /mnt/e2 2>/dev/null");
    ASSERT_EQ(ioctl(loops[0].fd, LOOP_CLR_FD, 0), 0) << strerror(errno);
    // The kernel may put off the clear until the last descriptor closes, hence the close here and
    // the polling below. The -1 keeps the teardown from closing the number again.
    close(loops[0].fd);
    loops[0].fd = -1;
    // substr(5) drops "/dev/". The size is in sectors without leading zeros, so a text starting
    // with "0" means an empty device; the attached 16 MiB image reads 32768.
    ASSERT_TRUE(ertest::eventually([&] { return sh("cat /sys/block/" + a.substr(5) + "/size").rfind("0", 0) == 0; }))
        << "detached";
    ASSERT_EQ(dizcall({"refresh", "QOR.FileSystem"}).status, 0);
    r = resources();
    EXPECT_EQ(r.count(a), 0u);
    EXPECT_EQ(r.count(loops[1].dev), 1u);
    EXPECT_NE(traceText().find("Resource \"" + a + "\" to be deleted."), std::string::npos);
}

} // namespace
