// Fork safety: four threads add rows without pause while the main thread forks 200
// children, each of which opens the table (through the inherited tree handle and
// through a tree of its own), reads its metadata and exits. A fork that split a change
// would leave a child stuck on a lock (ended by its alarm) or reading a half-made row.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "sr_api_util.h"

// The leak checker's end-of-process scan cannot stop the threads a forked child no
// longer has and waits for them; children leave it to their parent.
bool forkedChild = false;
extern "C" ZT_EXPORT int __lsan_is_turned_off() { return forkedChild; }

namespace {

// What a child checks; its exit code names the first step that failed.
int ChildChecks(sr_opaque_handle_t tree, const std::string &dir)
{
    alarm(30); // a deadlocked child ends instead of hanging the test
    sr_opaque_handle_t table = 0;
    if (sr_open_table(tree, "/p/t", 0, &table) != SR_SUCCESS)
        return 10;
    if (srapi::rowCount(table) < 0)
        return 11;
    sr_opaque_handle_t own = 0, again = 0;
    if (sr_open_tree(&own, 0, 0) != SR_SUCCESS)
        return 12;
    if (sr_mount_persistent(own, "/q", dir.c_str()) != SR_SUCCESS)
        return 13;
    if (sr_open_table(own, "/q/t", 0, &again) != SR_SUCCESS)
        return 14;
    if (srapi::rowCount(again) < 0)
        return 15;
    return 0;
}

TEST(Fork, ChildrenForkedAmidAddsOpenTheTableAndReadItsMetadata)
{
    constexpr int kThreads = 4, kChildren = 200;
    srtest::TempDir dir(true);
    srapi::Tree tree;
    sr_opaque_handle_t table = 0;
    ASSERT_EQ(sr_mount_persistent(*tree, "/p", dir.path().c_str()), SR_SUCCESS);
    ASSERT_EQ(srapi::createPeople(*tree, "/p/t", &table), SR_SUCCESS);

    std::atomic<bool> stop{false};
    std::atomic<long> adds{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (zt_uint64_t i = 0; !stop.load(); ++i) {
                if (srapi::addPerson(table, (zt_uint64_t(t) << 32) | i, "someone", int(i)) == SR_SUCCESS)
                    ++adds;
                else
                    ++failures;
            }
        });
    }

    std::fflush(nullptr); // children exit through exit(), which flushes
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            forkedChild = true;
            exit(ChildChecks(*tree, dir.path()));
        }
        children.push_back(pid);
    }
    stop = true;
    for (std::thread &t : threads)
        t.join();

    // Every child ends within the time-out, with 0.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::vector<int> codes;
    for (pid_t pid : children) {
        int status = 0;
        pid_t got;
        while ((got = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (got != pid) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "child " << pid << " did not end in time";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child " << pid << " status " << status << (WIFSIGNALED(status) ? " (signal)" : "");
    }

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(adds.load(), 0);
    EXPECT_EQ(srapi::rowCount(table), adds.load());
}

} // namespace
