// The session and command-group handle tables: sequence bytes counted per table from the
// first handle of the process (so those cases run in a fresh child), stale and disabled
// handles, iteration over the live sessions, threads that make, look up and withdraw
// handles at once, and lookups that wait for a session's or a group's lock.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "mc_cmdgrp_hndl.h"
#include "mc_hndl_table.h"
#include "mc_objects_util.h"
#include "mc_sess_hndl.h"
#include "mc_test_util.h"

using namespace mctest;

namespace {

zt_uint8_t sequence(zt_uint32_t h) { return zt_uint8_t(h & 0xFF); }

// A session with a handle, unlocked.
imc_sess_t *session_with_handle(mc_sess_hndl_t *h)
{
    imc_sess_t *s = new_session();
    EXPECT_EQ(imc_create_sess_hndl(h, s), 0);
    EXPECT_EQ(s->ses_sess_hndl, *h);
    EXPECT_EQ(s->ses_refcnt, 1) << "the handle's reference";
    return s;
}

// Withdraws the handle and destroys the session, as the session's end does.
void end_session(mc_sess_hndl_t h)
{
    imc_sess_t *s = nullptr;
    ASSERT_EQ(imc_disable_sess_hndl(h, &s), 0);
    EXPECT_EQ(s->ses_refcnt, 0);
    unlock(&s->ses_mutex);
    imc_destroy_sess(s);
}

bool locked_by_caller(pthread_mutex_t *m) { return pthread_mutex_trylock(m) == EBUSY; }

#define CHECK(cond, code)                                                                     \
    do {                                                                                      \
        if (!(cond))                                                                          \
            return (code);                                                                    \
    } while (0)

TEST(Sequence, TheFirstHandlesOfAProcessHaveByte1AndThe256thHas0)
{
    // Each table counts for itself, from the process's first handle: a fresh child.
    EXPECT_EQ(in_child([] {
                  mc_sess_hndl_t h = 0;
                  imc_sess_t *s = nullptr;
                  if (imc_create_sess(&s) != 0 || imc_create_sess_hndl(&h, s) != 0)
                      return 1;
                  CHECK(h == 0x00000001, 2); // index 0, byte 1
                  imc_cmdgrp_t *g = nullptr;
                  mc_cmdgrp_hndl_t gh = 0;
                  if (imc_create_cmdgrp(&g) != 0 || imc_create_cmdgrp_hndl(&gh, g) != 0)
                      return 3;
                  CHECK(gh == 0x00000001, 4);
                  CHECK(g->cgp_refcnt == 1 && g->cgp_cmdgrp_hndl == gh, 5);
                  // Handles 2 to 256 of each table; the slot is reused, the byte moves on.
                  for (int n = 2; n <= 256; ++n) {
                      imc_sess_t *found = nullptr;
                      CHECK(imc_disable_sess_hndl(h, &found) == 0 && found == s, 6);
                      pthread_mutex_unlock(&s->ses_mutex);
                      imc_destroy_sess_hndl(h);
                      s->ses_sess_hndl = IMC_NO_HANDLE;
                      CHECK(imc_create_sess_hndl(&h, s) == 0, 7);
                      CHECK(h == zt_uint32_t(n % 256), 8);
                      imc_cmdgrp_t *locked = nullptr;
                      CHECK(imc_destroy_cmdgrp_hndl(gh, &locked) == 0 && locked == g, 9);
                      pthread_mutex_unlock(&g->cgp_mutex);
                      CHECK(imc_create_cmdgrp_hndl(&gh, g) == 0, 10);
                      CHECK(gh == zt_uint32_t(n % 256), 11);
                  }
                  CHECK(sequence(h) == 0 && sequence(gh) == 0, 12);
                  return 0;
              }),
              0);
}

TEST(Sessions, DisabledGives4AndGoneGives5)
{
    mc_sess_hndl_t h = 0;
    imc_sess_t *s = session_with_handle(&h);
    imc_sess_t *found = nullptr;
    ASSERT_EQ(imc_access_sess_by_hndl(h, &found), 0);
    EXPECT_EQ(found, s);
    EXPECT_TRUE(locked_by_caller(&s->ses_mutex)) << "returned locked";
    unlock(&s->ses_mutex);

    imc_destroy_sess_hndl(h); // a live handle is left alone
    ASSERT_EQ(imc_access_sess_by_hndl(h, &found), 0);
    unlock(&s->ses_mutex);

    ASSERT_EQ(imc_disable_sess_hndl(h, &found), 0);
    EXPECT_EQ(s->ses_refcnt, 0) << "the handle's reference dropped";
    unlock(&s->ses_mutex);
    cu_set_no_error_1();
    EXPECT_EQ(imc_access_sess_by_hndl(h, &found), 4);
    EXPECT_EQ(current_error().number, 4);
    EXPECT_EQ(imc_disable_sess_hndl(h, &found), 4);
    imc_destroy_sess(s);
    EXPECT_EQ(imc_access_sess_by_hndl(h, &found), 5);
    EXPECT_EQ(current_error().number, 5);
}

// Handles that are not the object's: its byte changed, no handle, an index never used.
std::vector<zt_uint32_t> stale_forms(zt_uint32_t h)
{
    return {h ^ 0x01, h ^ 0x80, (h & ~0xFFu) | zt_uint8_t(h + 1), 0xFFFFFF00, 0xFFFFFE00 | (h & 0xFF)};
}

TEST(Handles, AValidIndexWithAnotherSequenceByteIsStale)
{
    mc_sess_hndl_t h = 0;
    imc_sess_t *s = session_with_handle(&h);
    imc_cmdgrp_t *g = new_group(nullptr);
    mc_cmdgrp_hndl_t gh = 0;
    ASSERT_EQ(imc_create_cmdgrp_hndl(&gh, g), 0);
    imc_sess_t *found = nullptr;
    imc_cmdgrp_t *fg = nullptr;
    for (zt_uint32_t bad : stale_forms(h)) {
        EXPECT_EQ(imc_access_sess_by_hndl(bad, &found), 5) << std::hex << bad;
        EXPECT_EQ(imc_disable_sess_hndl(bad, &found), 5) << std::hex << bad;
    }
    for (zt_uint32_t bad : stale_forms(gh)) {
        EXPECT_EQ(imc_access_cmdgrp_by_hndl(bad, &fg), 8) << std::hex << bad;
        EXPECT_EQ(imc_destroy_cmdgrp_hndl(bad, &fg), 8) << std::hex << bad;
    }
    EXPECT_EQ(s->ses_refcnt, 1) << "no stale handle withdrew the session's";
    EXPECT_EQ(g->cgp_cmdgrp_hndl, gh) << "no stale handle removed the group's";
    ASSERT_EQ(imc_destroy_cmdgrp_hndl(gh, &fg), 0);
    EXPECT_TRUE(locked_by_caller(&g->cgp_mutex));
    EXPECT_EQ(g->cgp_cmdgrp_hndl, IMC_NO_HANDLE);
    EXPECT_EQ(g->cgp_refcnt, 0);
    unlock(&g->cgp_mutex);
    EXPECT_EQ(imc_access_cmdgrp_by_hndl(gh, &fg), 8);
    imc_destroy_cmdgrp(g);
    end_session(h);
}

TEST(Sessions, IterationVisitsTheLiveSessionsInIndexOrder)
{
    std::vector<mc_sess_hndl_t> hs(4);
    std::vector<imc_sess_t *> ss;
    for (mc_sess_hndl_t &h : hs)
        ss.push_back(session_with_handle(&h));
    // The second is disabled (still in the table), the third gone.
    imc_sess_t *found = nullptr;
    ASSERT_EQ(imc_disable_sess_hndl(hs[1], &found), 0);
    unlock(&found->ses_mutex);
    end_session(hs[2]);

    // Every other test of this process ends its sessions: these are the live ones.
    std::vector<mc_sess_hndl_t> seen;
    mc_sess_hndl_t h = 0;
    for (int more = imc_first_sess_hndl(&h); more; more = imc_next_sess_hndl(&h))
        seen.push_back(h);
    EXPECT_EQ(seen, (std::vector<mc_sess_hndl_t>{hs[0], hs[3]}));
    mc_sess_hndl_t last = hs[3];
    EXPECT_EQ(imc_next_sess_hndl(&last), 0) << "nothing after the last live session";
    EXPECT_EQ(last, hs[3]);
    mc_sess_hndl_t beyond = 0xFFFFFE01;
    EXPECT_EQ(imc_next_sess_hndl(&beyond), 0);
    imc_destroy_sess(ss[1]);
    end_session(hs[0]);
    end_session(hs[3]);
}

TEST(Sessions, NextAfterTheLastLiveSessionIs0)
{
    EXPECT_EQ(in_child([] {
                  mc_sess_hndl_t none = 0;
                  CHECK(imc_first_sess_hndl(&none) == 0, 1); // an empty table
                  mc_sess_hndl_t a = 0, b = 0;
                  imc_sess_t *sa = nullptr, *sb = nullptr;
                  imc_create_sess(&sa);
                  imc_create_sess(&sb);
                  imc_create_sess_hndl(&a, sa);
                  imc_create_sess_hndl(&b, sb);
                  mc_sess_hndl_t h = 0;
                  CHECK(imc_first_sess_hndl(&h) == 1 && h == a, 2);
                  CHECK(imc_next_sess_hndl(&h) == 1 && h == b, 3);
                  CHECK(imc_next_sess_hndl(&h) == 0 && h == b, 4);
                  return 0;
              }),
              0);
}

TEST(Threads, HandlesMadeLookedUpAndWithdrawnAtOnce)
{
    constexpr int threads = 8, rounds = 400;
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                imc_sess_t *s = nullptr;
                mc_sess_hndl_t h = 0;
                imc_cmdgrp_t *g = nullptr;
                mc_cmdgrp_hndl_t gh = 0;
                if (imc_create_sess(&s) || imc_create_sess_hndl(&h, s) || imc_create_cmdgrp(&g) ||
                    imc_create_cmdgrp_hndl(&gh, g)) {
                    ++failures;
                    return;
                }
                imc_sess_t *found = nullptr;
                imc_cmdgrp_t *fg = nullptr;
                if (imc_access_sess_by_hndl(h, &found) != 0 || found != s)
                    ++failures;
                else
                    pthread_mutex_unlock(&s->ses_mutex);
                if (imc_access_cmdgrp_by_hndl(gh, &fg) != 0 || fg != g)
                    ++failures;
                else
                    pthread_mutex_unlock(&g->cgp_mutex);
                if (imc_disable_sess_hndl(h, &found) != 0)
                    ++failures;
                else
                    pthread_mutex_unlock(&s->ses_mutex);
                if (imc_destroy_cmdgrp_hndl(gh, &fg) != 0)
                    ++failures;
                else
                    pthread_mutex_unlock(&g->cgp_mutex);
                imc_destroy_sess(s);
                imc_destroy_cmdgrp(g);
            }
        });
    for (std::thread &t : pool)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

// A thread of this process that has gone to sleep on a futex (a lock held elsewhere):
// the kernel's record of the system call it is blocked in.
void wait_until_blocked_on_futex(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    for (;;) {
        std::ifstream in(path);
        std::string call;
        if (in >> call && call == "202") // futex, on x86_64
            return;
        sched_yield();
    }
}

enum class Table { SESSIONS, GROUPS };

// A record of either table with a new handle, unlocked: its mutex.
pthread_mutex_t *record_with_handle(Table t, zt_uint32_t *h)
{
    if (t == Table::SESSIONS)
        return &session_with_handle(h)->ses_mutex;
    imc_cmdgrp_t *g = new_group(nullptr);
    EXPECT_EQ(imc_create_cmdgrp_hndl(h, g), 0);
    return &g->cgp_mutex;
}

void destroy(imc_sess_t *s) { imc_destroy_sess(s); }
void destroy(imc_cmdgrp_t *g) { imc_destroy_cmdgrp(g); }

// After a lookup's result rc: the record found is unlocked again and, withdrawn,
// destroyed when the lookup left it no reference.
template <class Rec> int let_go(int rc, Rec *const *found, bool withdraw, bool *destroyed)
{
    if (rc != 0)
        return rc;
    const imc_hndl_hold_t hold = imc_hndl_hold(*found);
    *destroyed = withdraw && *hold.refcnt == 0;
    unlock(hold.mutex);
    if (*destroyed)
        destroy(*found);
    return 0;
}

// A lookup (or a withdrawal) as the library's callers make one.
int look_up_and_let_go(Table t, zt_uint32_t h, bool withdraw, bool *destroyed)
{
    *destroyed = false;
    if (t == Table::SESSIONS) {
        imc_sess_t *s = nullptr;
        return let_go(withdraw ? imc_disable_sess_hndl(h, &s) : imc_access_sess_by_hndl(h, &s), &s, withdraw,
                      destroyed);
    }
    imc_cmdgrp_t *g = nullptr;
    return let_go(withdraw ? imc_destroy_cmdgrp_hndl(h, &g) : imc_access_cmdgrp_by_hndl(h, &g), &g, withdraw,
                  destroyed);
}

// A thread that looks a handle up (or withdraws it) and lets the record go.
struct Looker {
    std::atomic<pid_t> tid{0};
    int rc = -1;
    bool destroyed = false;
    std::thread thread;

    Looker(zt_uint32_t h, bool withdraw, Table t = Table::SESSIONS)
        : thread([this, h, withdraw, t] {
              tid = pid_t(gettid());
              rc = look_up_and_let_go(t, h, withdraw, &destroyed);
          })
    {
    }
    // Once its lookup sleeps on the record's lock.
    void wait_blocked()
    {
        while (tid.load() == 0)
            sched_yield();
        wait_until_blocked_on_futex(tid.load());
    }
};

// An operation on its own thread whose end is signalled, so that one stuck behind a held
// record cannot pass by chance.
struct Signalled {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int rc = -1;
    std::thread thread;

    explicit Signalled(std::function<int()> op)
        : thread([this, op] {
              const int r = op();
              std::lock_guard<std::mutex> g(m);
              rc = r;
              done = true;
              cv.notify_all();
          })
    {
    }
    bool ends_by(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_until(g, deadline, [&] { return done; });
    }
};

TEST(Threads, ALookupWaitingForOneSessionHoldsNoOtherLookupUp)
{
    mc_sess_hndl_t h1 = 0, h2 = 0;
    session_with_handle(&h1);
    session_with_handle(&h2);
    imc_sess_t *s1 = nullptr;
    ASSERT_EQ(imc_access_sess_by_hndl(h1, &s1), 0); // held, as by a long callback
    Looker waiting(h1, false);
    waiting.wait_blocked();

    // Another session's lookup completes while the first is still held: signalled, so a
    // lookup stuck behind the first session cannot pass by chance.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int rc = -1;
    std::thread other([&] {
        imc_sess_t *s2 = nullptr;
        const int r = imc_access_sess_by_hndl(h2, &s2);
        if (r == 0)
            unlock(&s2->ses_mutex);
        std::lock_guard<std::mutex> g(m);
        rc = r;
        done = true;
        cv.notify_all();
    });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait_for(g, std::chrono::seconds(60), [&] { return done; });
        EXPECT_TRUE(done) << "the lookup of another session waited for the held session";
    }
    unlock(&s1->ses_mutex);
    other.join();
    waiting.thread.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(waiting.rc, 0);
    end_session(h1);
    end_session(h2);
}

TEST(Threads, ALookupWaitingForOneGroupHoldsNoOtherGroupUp)
{
    // What other threads do with other groups while one group is held and a lookup waits
    // for it: look one up, remove one's handle, and make one's handle with that group
    // locked, as a new group's start does.
    struct Case {
        const char *what;
        std::function<int(mc_cmdgrp_hndl_t)> op;
    };
    const std::vector<Case> cases = {
        {"a lookup", [](mc_cmdgrp_hndl_t h) { bool gone; return look_up_and_let_go(Table::GROUPS, h, false, &gone); }},
        {"a removal", [](mc_cmdgrp_hndl_t h) { bool gone; return look_up_and_let_go(Table::GROUPS, h, true, &gone); }},
        {"a new handle", [](mc_cmdgrp_hndl_t) {
             imc_cmdgrp_t *g = new_group(nullptr);
             lock(&g->cgp_mutex);
             mc_cmdgrp_hndl_t made = 0;
             const int rc = imc_create_cmdgrp_hndl(&made, g);
             unlock(&g->cgp_mutex);
             bool gone = false;
             return rc != 0 ? rc : look_up_and_let_go(Table::GROUPS, made, true, &gone);
         }},
    };
    std::vector<mc_cmdgrp_hndl_t> handles(cases.size() + 1); // the held group's last
    for (mc_cmdgrp_hndl_t &h : handles)
        record_with_handle(Table::GROUPS, &h);
    imc_cmdgrp_t *held = nullptr;
    ASSERT_EQ(imc_access_cmdgrp_by_hndl(handles.back(), &held), 0); // as by a wait for its converter
    Looker waiting(handles.back(), false, Table::GROUPS);
    waiting.wait_blocked();

    std::vector<std::unique_ptr<Signalled>> others;
    for (size_t i = 0; i < cases.size(); ++i)
        others.push_back(std::make_unique<Signalled>([&c = cases[i], h = handles[i]] { return c.op(h); }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(others[i]->ends_by(deadline)) << cases[i].what << " waited for the held group";
    unlock(&held->cgp_mutex);
    for (size_t i = 0; i < cases.size(); ++i) {
        others[i]->thread.join();
        EXPECT_EQ(others[i]->rc, 0) << cases[i].what;
    }
    waiting.thread.join();
    EXPECT_EQ(waiting.rc, 0);
    for (mc_cmdgrp_hndl_t h : handles) { // the groups whose handles are left go
        bool gone = false;
        look_up_and_let_go(Table::GROUPS, h, true, &gone);
    }
}

// Whichever of the two waiters takes the record's lock first: the withdrawal first leaves
// the handle's reference to the waiting lookup, which gives the table's "withdrawn"
// error and destroys the record; the lookup first finds the record and the withdrawal
// then destroys it. Either way the handle then names nothing.
void withdrawn_while_a_lookup_waits(Table t, int withdrawn, int gone)
{
    for (int round = 0; round < 20; ++round) {
        zt_uint32_t h = 0;
        pthread_mutex_t *m = record_with_handle(t, &h);
        lock(m);
        const bool withdraw_first = round % 2 == 0;
        Looker first(h, withdraw_first, t);
        first.wait_blocked();
        Looker second(h, !withdraw_first, t);
        second.wait_blocked();
        unlock(m);
        first.thread.join();
        second.thread.join();
        Looker &withdrawal = withdraw_first ? first : second, &lookup = withdraw_first ? second : first;
        EXPECT_EQ(withdrawal.rc, 0) << round;
        if (lookup.rc == 0)
            EXPECT_TRUE(withdrawal.destroyed) << round << ": the lookup's pin left the reference behind";
        else
            EXPECT_TRUE(lookup.rc == withdrawn && !withdrawal.destroyed) << round << ": " << lookup.rc;
        bool destroyed = false;
        EXPECT_EQ(look_up_and_let_go(t, h, false, &destroyed), gone) << round << ": the record and its entry gone";
    }
}

TEST(Threads, AHandleWithdrawnWhileALookupWaitsGives4AndTheLastOneOutLetsTheSessionGo)
{
    withdrawn_while_a_lookup_waits(Table::SESSIONS, 4, 5);
}

TEST(Threads, AGroupHandleRemovedWhileALookupWaitsGives8AndTheLastOneOutLetsTheGroupGo)
{
    withdrawn_while_a_lookup_waits(Table::GROUPS, 8, 8);
}

} // namespace
