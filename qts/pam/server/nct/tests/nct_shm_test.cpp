// The route segments as local clients see them, in the harness's private IPC namespace:
// what ipcs lists, what the Python reading of the layout (tpsvwire.shm, attached
// read-only) finds after an update, a publication delayed by a process that holds the
// semaphores, nothing left after the table goes, and objects that another user or
// program made first under the keys.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <random>
#include <string>

#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_nct.h>

#include "nct_test_net.h"
#include "tpsv_test_util.h"

using nct_test::addr;

namespace {

std::string run(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The rows of "ipcs -m" or "ipcs -s" as {perms, bytes or nsems}.
std::vector<std::pair<std::string, std::string>> ipcs(const char *kind)
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::string &l : tpsvtest::lines_of(run(std::string("ipcs ") + kind))) {
        if (l.rfind("0x", 0) != 0)
            continue;
        std::istringstream s(l);
        std::string key, id, owner, perms, size;
        s >> key >> id >> owner >> perms >> size;
        rows.emplace_back(perms, size);
    }
    return rows;
}

key_t key(int proj)
{
    return ftok(SERVER_SOCK_FNAME, proj);
}

uint32_t published_sequence()
{
    const int id = shmget(key(HB_SHM_PROJ_CONFIG), 0, 0);
    void *p = shmat(id, nullptr, SHM_RDONLY);
    const uint32_t s = static_cast<const memory_configuration_data *>(p)->sequence_number;
    shmdt(p);
    return s;
}

class Segments : public ::testing::Test {
protected:
    void SetUp() override
    {
        nct_test::make_socket_file();
        my_node_number = 1;
        tpsv_assert_pause_seconds = 0;
        tpsv_assert_sync = false;
    }
    // Nodes 1, 2, 3 and 5: 1 and 2 share offset 0, 2 and 3 offset 1, 5 is in no group.
    void fill(Hb_nct &t) { nct_test::fill(t, {{0, 1, {1, 2}}, {1, 2, {2, 3}}}); }
    nct_test::Networks nets{{1, 2, 3, 5}, {0, 1}};
};

const char kReader[] = R"PY(
import os, sys
sys.path.insert(0, os.path.join(os.environ["ZT_SOURCE_DIR"], "qts/pam/tests"))
from tpsvwire import shm
from tpsvwire.packet import word_ip
cfg, routes = shm.read_routes(sys.argv[1])
print(cfg.sequence_number, cfg.number_of_nodes, cfg.number_of_adapters)
for n in (1, 2, 3, 5):
    r = routes[n]
    print(n, r.sequence_number == cfg.sequence_number, r.sequence_number, r.length, r.nonip, r.text())
print("route 3", shm.read_route(sys.argv[1], 3).text())
print("sem", *shm.semaphore_values(shm.ipc_key(sys.argv[1], shm.PROJ_SEMAPHORES)))
)PY";

TEST_F(Segments, WhatClientsSee)
{
    Hb_nct t(nct_test::bitmap_of({1, 2, 3, 5}), 2);
    fill(t);
    t.end_update();
    uint32_t seq = 0;
    t.get_sequence_number(seq);

    const auto segments = ipcs("-m");
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0], std::make_pair(std::string("644"), std::string("12")));
    EXPECT_EQ(segments[1], std::make_pair(std::string("644"), std::string("106548")));
    const auto sets = ipcs("-s");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], std::make_pair(std::string("644"), std::string("2")));

    tpsvtest::TempDir d;
    tpsvtest::write_file(d.path + "/reader.py", kReader);
    const std::string out = run("/usr/bin/python3 " + d.path + "/reader.py " + SERVER_SOCK_FNAME + " 2>&1");
    const std::string s = std::to_string(seq);
    EXPECT_EQ(out, s + " 2049 2\n"
                       "1 True " + s + " 1 0 127.0.0.1\n"
                       "2 True " + s + " 1 0 10.0.0.2\n"
                       "3 True " + s + " 2 0 10.0.0.2,10.1.0.3\n"
                       "5 False 0 0 0 \n"
                       "route 3 10.0.0.2,10.1.0.3\n"
                       "sem 1 0\n");
    // keep_warm only tests the set: semaphore 0 is 1 while nobody publishes.
    errno = 0;
    EXPECT_EQ(t.keep_warm(), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// A process of root's that holds the semaphore set (a reader that stays inside, or one
// that took the lock itself) delays one publication by the bound, no more: the next
// cycle after it lets go publishes it, with no change of the table needed. Another
// user cannot take the set at all.
TEST_F(Segments, AHeldSemaphoreDelaysOnePublication)
{
    const struct {
        const char *what;
        short op;
    } holders[] = {{"a reader that stays", 1}, {"a process holding the lock", -1}};
    for (const auto &h : holders) {
        SCOPED_TRACE(h.what);
        Hb_nct t(nct_test::bitmap_of({1, 2, 3, 5}), 2);
        fill(t);
        t.end_update();
        const uint32_t before = published_sequence();
        int ready[2], release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        const pid_t child = fork();
        if (child == 0) {
            sembuf op = {0, h.op, SEM_UNDO};
            const int id = semget(key(HB_SHM_PROJ_SEMAPHORES), 0, 0);
            const char c = semop(id, &op, 1) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            char x;
            (void)!read(release[0], &x, 1);
            _exit(0); // the undo gives the semaphore back
        }
        char c = 0;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
        ASSERT_TRUE(t.end_update()); // returns after the bound
        EXPECT_EQ(t.skipped_publications(), 1u);
        EXPECT_EQ(published_sequence(), before);
        uint32_t seq = 0;
        t.get_sequence_number(seq);
        EXPECT_FALSE(t.publish_pending()) << "still held";
        EXPECT_EQ(t.skipped_publications(), 2u);
        (void)!write(release[1], "x", 1);
        waitpid(child, nullptr, 0);
        EXPECT_TRUE(t.publish_pending());
        EXPECT_EQ(t.skipped_publications(), 2u);
        EXPECT_EQ(published_sequence(), seq);
        EXPECT_TRUE(t.publish_pending()) << "nothing left to publish";
        for (int fd : {ready[0], ready[1], release[0], release[1]})
            close(fd);
    }
}

TEST_F(Segments, AnotherUserCannotHoldPublication)
{
    Hb_nct t(nct_test::bitmap_of({1, 2, 3, 5}), 2);
    fill(t);
    t.end_update();
    const pid_t child = fork();
    if (child == 0) {
        if (setuid(65534) != 0)
            _exit(2);
        const int id = semget(key(HB_SHM_PROJ_SEMAPHORES), 0, 0);
        sembuf reader = {0, 1, static_cast<short>(SEM_UNDO | IPC_NOWAIT)};
        sembuf lock = {0, -1, static_cast<short>(SEM_UNDO | IPC_NOWAIT)};
        _exit(id >= 0 && semop(id, &reader, 1) != 0 && errno == EACCES && semop(id, &lock, 1) != 0 &&
                      errno == EACCES
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "uid 65534 altered the route semaphores";
    t.end_update();
    EXPECT_EQ(t.skipped_publications(), 0u);
}

// A daemon killed at any moment of its publications leaves the semaphores free (their
// undo) and no entry that a reader takes for the published sequence while it holds
// another publication's route: killed while it rewrote, the header says 0 (no routes).
// The next daemon replaces the objects it left.
TEST_F(Segments, KilledWhilePublishing)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            print_info_level = -1; // no log line per publication
            Hb_nct t(nct_test::bitmap_of({1, 2, 3, 5}), 2);
            // Odd sequence numbers: one AMG of 1, 2, 3 on offset 0; even: 3 behind 2.
            for (uint32_t seq = 1;; ++seq) {
                t.start_update();
                t.modify_node(3, seq % 2 ? nct_test::amg(1, 0) : nct_test::amg(2, 1), seq % 2 ? 0 : 1);
                t.modify_node(3, Hb_aid(), seq % 2 ? 1 : 0);
                t.modify_node(1, nct_test::amg(1, 0), 0);
                t.modify_node(2, nct_test::amg(1, 0), 0);
                t.modify_node(2, nct_test::amg(2, 1), 1);
                t.end_update();
                if (seq == 1)
                    (void)!write(ready[1], "r", 1);
            }
        }
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        usleep(static_cast<useconds_t>(rng() % 20000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        close(ready[0]);
        close(ready[1]);

        const int sem = semget(key(HB_SHM_PROJ_SEMAPHORES), 0, 0);
        ASSERT_GE(sem, 0);
        EXPECT_EQ(semctl(sem, 0, GETVAL), 1);
        EXPECT_EQ(semctl(sem, 1, GETVAL), 0);
        const int id = shmget(key(HB_SHM_PROJ_ROUTES), 0, 0);
        const auto *routes = static_cast<const route_sequence *>(shmat(id, nullptr, SHM_RDONLY));
        const uint32_t seq = published_sequence();
        const route_sequence &r = routes[3];
        if (seq != 0 && r.sequence_number == seq) {
            if (seq % 2) {
                EXPECT_EQ(r.length, 1);
                EXPECT_EQ(r.ip_option.address[0], addr(3, 0));
            } else {
                EXPECT_EQ(r.length, 2);
                EXPECT_EQ(r.ip_option.address[0], addr(2, 0));
                EXPECT_EQ(r.ip_option.address[1], addr(3, 1));
            }
        }
        shmdt(routes);
    }
    // What the last one left is replaced by the next table (root's, of the right sizes).
    Hb_nct t(nct_test::bitmap_of({1, 2}), 1);
    EXPECT_EQ(ipcs("-m").size(), 2u);
}

TEST_F(Segments, DeletingTheTableLeavesNothing)
{
    {
        Hb_nct t(nct_test::bitmap_of({1, 2}), 1);
        t.end_update();
        ASSERT_EQ(ipcs("-m").size(), 2u);
    }
    EXPECT_TRUE(ipcs("-m").empty());
    EXPECT_TRUE(ipcs("-s").empty());
    EXPECT_EQ(shmget(key(HB_SHM_PROJ_ROUTES), 0, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

// An object under a key is replaced only when root made it and it has the expected
// size; anything else is left alone and start-up ends with status 8.
TEST_F(Segments, ObjectsFoundUnderTheKeys)
{
    const bool can_switch_user = run("setpriv --reuid=65534 --regid=65534 --clear-groups true && echo ok") == "ok\n";
    const char *maker = "import ctypes, os, sys; l = ctypes.CDLL(None); k = l.ftok(sys.argv[1].encode(), int(sys.argv[2])); "
                        "n = int(sys.argv[3]); i = l.shmget(k, n, 0o1644 | 0o2000) if sys.argv[4] == 'm' "
                        "else l.semget(k, n, 0o1666 | 0o2000); print(i)";
    const struct {
        const char *what;
        bool foreign_user;
        int proj;
        int size;
        char kind;
        bool replaced;
        const char *message;
    } cases[] = {
        {"another user's segment under the configuration key", true, HB_SHM_PROJ_CONFIG, 12, 'm', false, "2523-020"},
        {"another user's semaphore set", true, HB_SHM_PROJ_SEMAPHORES, 2, 's', false, "2523-022"},
        {"root's segment of another size under the route key", false, HB_SHM_PROJ_ROUTES, 100, 'm', false, "2523-020"},
        {"root's set of three semaphores", false, HB_SHM_PROJ_SEMAPHORES, 3, 's', false, "2523-022"},
        {"root's 12-byte configuration segment", false, HB_SHM_PROJ_CONFIG, 12, 'm', true, nullptr},
        {"root's route segment of the right size", false, HB_SHM_PROJ_ROUTES, 106548, 'm', true, nullptr},
    };
    tpsvtest::TempDir d;
    tpsvtest::write_file(d.path + "/maker.py", maker);
    chmod(d.path.c_str(), 0755); // the other user runs it too
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.foreign_user && !can_switch_user) {
            // A user namespace that maps root alone (the harness run without root).
            std::cerr << "skipped: setpriv cannot switch to uid 65534 here\n";
            continue;
        }
        const std::string cmd = std::string(c.foreign_user ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") +
                                "/usr/bin/python3 " + d.path + "/maker.py " + SERVER_SOCK_FNAME + " " + std::to_string(c.proj) +
                                " " + std::to_string(c.size) + " " + c.kind;
        const int old = std::stoi(run(cmd));
        ASSERT_GE(old, 0);
        const std::string err = d.path + "/stderr";
        const int status = tpsvtest::in_child([&] {
            freopen(err.c_str(), "w", stderr);
            Hb_nct t(nct_test::bitmap_of({1, 2}), 1);
            return 0;
        });
        const std::string text = tpsvtest::read_file(err);
        if (c.replaced) {
            EXPECT_EQ(status, 0) << text;
            shmid_ds ds;
            EXPECT_EQ(shmctl(old, IPC_STAT, &ds), -1); // gone
        } else {
            EXPECT_EQ(status, 8);
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
            // Still there, untouched.
            if (c.kind == 'm') {
                shmid_ds ds;
                ASSERT_EQ(shmctl(old, IPC_STAT, &ds), 0);
                EXPECT_EQ(ds.shm_segsz, static_cast<size_t>(c.size));
                shmctl(old, IPC_RMID, nullptr);
            } else {
                semid_ds ds;
                ASSERT_EQ(semctl(old, 0, IPC_STAT, &ds), 0);
                EXPECT_EQ(ds.sem_nsems, static_cast<unsigned long>(c.size));
                semctl(old, 0, IPC_RMID);
            }
        }
        // Whatever the child left behind (it exits without its destructor).
        for (int p : {HB_SHM_PROJ_CONFIG, HB_SHM_PROJ_ROUTES})
            if (int id = shmget(key(p), 0, 0); id >= 0)
                shmctl(id, IPC_RMID, nullptr);
        if (int id = semget(key(HB_SHM_PROJ_SEMAPHORES), 0, 0); id >= 0)
            semctl(id, 0, IPC_RMID);
    }
}

} // namespace
