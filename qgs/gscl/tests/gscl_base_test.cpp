// The object library's first layer: values, locks, threads, queues, names and tracing.
// One table of behaviours (each row says why it matters), run by real threads; the
// environment-driven trace cases run in fresh child processes, since the level is read
// once per process. Expected values are worked out by hand from the documented rules.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gscl.h"

// The free functions live in both namespaces (the second forwards): take them from the
// first, the classes from the second.
using namespace kestiv_gscl;
using kestiv_gscl_V1::GSBitSet;
using kestiv_gscl_V1::GSGroupAttributes;
using kestiv_gscl_V1::GSIntegerEventQueue;
using kestiv_gscl_V1::GSMarket;
using kestiv_gscl_V1::GSMembershipList;
using kestiv_gscl_V1::GSMutexLock;
using kestiv_gscl_V1::GSObject;
using kestiv_gscl_V1::GSQueue;
using kestiv_gscl_V1::GSRWLock;
using kestiv_gscl_V1::GSStateValue;
using kestiv_gscl_V1::GSString;
using kestiv_gscl_V1::GSThread;
using kestiv_gscl_V1::newCopyString;

namespace {

// Capacities are internal; these views read them as the growth rules state them.
struct ListView : GSMembershipList {
    // n_alloc is not open to the tests directly; deriving from the list gives access without
    // changing the class.
    int capacity() const { return n_alloc; }
};
template <class T> struct QueueView : GSQueue<T> {
    // The base depends on T, so the member is found only through this->.
    int capacity() const { return this->_nalloc; }
};

// Builds a provider from its two 16-bit halves. Together they determine gs_provider_id, the word
// that the library compares, so prov(2, 5) and prov(5, 2) differ.
gr_sv_provider_t prov(int inst, int node)
{
    gr_sv_provider_t p;
    p._gs_provider_info._gs_instance_number = static_cast<int16_t>(inst);
    p._gs_provider_info._gs_node_number = static_cast<int16_t>(node);
    return p;
}

// An absolute CLOCK_REALTIME deadline ms from now, the form the timed lock and consume calls are
// given. It has to be made just before the wait, since time spent in between counts against it.
timespec in_ms(int ms)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (ms % 1000) * 1000000L;
    // One carry is enough, as both parts are below a second: 900 ms past the second plus 200 ms
    // gives 1100 ms, stored as one second more and 100 ms.
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// What reached the debug or trace routine.
std::vector<std::pair<int, std::string>> seen;
// Stands in for the debug or trace routine. It stores a copy of the text, because the buffer
// handed over lives on deliver's stack and is gone after the call. The vector has no lock, so only
// one thread may trace while this is installed.
void capture(int level, const char *text) { seen.emplace_back(level, text); }

// The market passes GSObject pointers; value lets a test tell which object came out after casting
// back.
struct Obj : GSObject {
    explicit Obj(int v) : value(v) {}
    int value;
};

// A thread object whose run blocks at a cancellation point until told to return.
struct Sleeper : GSThread {
    // Atomic because the test sets it while the running thread polls it.
    std::atomic<bool> finish{false};
    void *run(void *arg) override
    {
        while (!finish)
            usleep(1000);
        // Handing the argument back lets a test check that join delivers run's own result and not
        // some fixed value.
        return arg;
    }
};

// One row of the table. The body returns void, as gtest's ASSERT macros require of the function
// they stand in, and a failed ASSERT ends that body only.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // characters gtest accepts there, such as letters and digits.
    const char *name;
    const char *why;
    std::function<void()> body;
};

// The rows share one process and with it the trace level, the routines and the captured lines. A
// row that changes the level or a routine therefore puts it back at its end, and a row that
// captures clears the lines first.
const Case kCases[] = {
    {"MembershipGrowsInEights", "the 8th append must grow: capacity stays above the count",
     [] {
         ListView l;
         // The first append asks for room for 1: 1 / 8 * 8 + 8 = 8.
         l.append(prov(1, 1));
         EXPECT_EQ(l.capacity(), 8);
         for (int i = 2; i <= 7; ++i)
             l.append(prov(i, 1));
         EXPECT_EQ(l.capacity(), 8);
         // The count becomes 8, which is not below the capacity of 8, so _prepare goes to 8 / 8 *
         // 8 + 8 = 16.
         l.append(prov(8, 1));
         EXPECT_EQ(l.capacity(), 16);
         ASSERT_EQ(l.count(), 8);
         // The growth moved the providers to a new array; all eight must have come along in order.
         for (int i = 0; i < 8; ++i)
             EXPECT_EQ(l.at(i)._gs_provider_info._gs_instance_number, i + 1);
     }},
    {"MembershipPlusMinus", "providers compare as one word; a present one is traced, not added",
     [] {
         // The "already included" line is sent at this level and would be dropped without it.
         GSSetDebugLevel(GSCL_TRC_WAITING);
         GSTraceRtn old = GSSetDebugRtn(capture);
         seen.clear();
         GSMembershipList l;
         EXPECT_EQ(l.plus(prov(2, 5)), 1);
         EXPECT_EQ(l.plus(prov(5, 2)), 1); // halves swapped: another provider
         gr_sv_provider_t both[] = {prov(2, 5), prov(3, 3)};
         gr_sv_membership_t m{2, both};
         // The record holds one provider already in the list and one new one, so 1 is added and
         // one line is traced.
         EXPECT_EQ(l.plus(&m), 1);
         ASSERT_EQ(seen.size(), 1u);
         EXPECT_EQ(seen[0].second, "GSMbrship::plus() is already included\n");
         EXPECT_EQ(l.count(), 3);
         // Of the three providers held, (2,5) and (3,3) go. Only (5,2) is left, now at index 0,
         // and a second minus finds nothing to remove.
         EXPECT_EQ(l.minus(&m), 2);
         EXPECT_EQ(l.count(), 1);
         EXPECT_EQ(l.find(prov(5, 2)), 0);
         EXPECT_EQ(l.minus(&m), 0);
         GSSetDebugRtn(old);
         GSSetDebugLevel(0);
     }},
    {"MembershipCopyAndRemoveBounds", "a copy from none keeps the list; bad indexes change nothing",
     [] {
         gr_sv_provider_t three[] = {prov(1, 1), prov(2, 1), prov(3, 1)};
         gr_sv_membership_t m{3, three};
         GSMembershipList l(&m);
         l.copy(static_cast<const gr_sv_membership_t *>(nullptr));
         EXPECT_EQ(l.count(), 3);
         // One index below the range, the first one past it and one beyond that.
         for (int bad : {-1, 3, 4})
             EXPECT_EQ(l.remove(bad), 0) << bad;
         EXPECT_EQ(l.remove(0), 1);
         ASSERT_EQ(l.count(), 2);
         EXPECT_EQ(l.at(0).gs_provider_id, prov(2, 1).gs_provider_id);
         GSMembershipList copy(l);
         // The copy has an array of its own, so emptying the source must leave its two providers
         // alone.
         l.eraseall();
         EXPECT_EQ(copy.count(), 2);
         gr_sv_membership_t *clone = gscl_clone_membership(copy.getMembership());
         ASSERT_EQ(clone->gs_count, 2u);
         // After the removal at index 0 the list holds (2,1) and (3,1), so the clone has (3,1) at
         // index 1.
         EXPECT_EQ(gscl_find_membership(clone, prov(3, 1)), 1);
         gscl_delete_membership(clone);
         // Cloning null gives an empty record, not null, and it has to be deleted like any other.
         clone = gscl_clone_membership(nullptr);
         EXPECT_EQ(clone->gs_count, 0u);
         gscl_delete_membership(clone);
     }},
    {"BitSetWords", "33 bits take 2 words; set(100) grows to 4; extra zero words compare equal",
     [] {
         GSBitSet b(33, 0);
         EXPECT_EQ(b.size(), 64);
         // 64 / 32 is 2, one past the last of the two words, so the bit reads as 0 and the set
         // does not grow.
         EXPECT_EQ(b.get(64), 0);
         EXPECT_EQ(b.get(-1), 0);
         // Bit 100 lies in word 100 / 32 = 3, so four words are needed: 128 bits.
         b.set(100);
         EXPECT_EQ(b.size(), 128);
         EXPECT_EQ(b.get(100), 1);
         EXPECT_EQ(b.get(99), 0);
         // Clearing the bit leaves the four words in place; they are now all zero.
         b.set(100, 0);
         EXPECT_TRUE(b.AreAllZero());
         // One word against three. The comparison is made both ways round, so each length takes
         // its turn as the longer operand.
         GSBitSet one(32, 0), three(96, 0);
         one.set(7);
         three.set(7);
         EXPECT_TRUE(one.AreTheySame(three));
         EXPECT_TRUE(three.AreTheySame(one));
         // Bit 70 is in word 2, which the one-word set does not have, so the tail check has to
         // find it.
         three.set(70);
         EXPECT_FALSE(one.AreTheySame(three));
         GSBitSet full(40, 1);
         EXPECT_EQ(full.get(63), 1); // the whole last word is filled
         // The copy takes over the other set's size, going from one word to three.
         one.CopyFrom(three);
         EXPECT_EQ(one.size(), 96);
         EXPECT_EQ(one.get(70), 1);
     }},
    {"StringCutAndCompare", "n bounds the copy; no area differs from an empty text",
     [] {
         const std::string forty(40, 'x');
         GSString s;
         s.set_string(forty.c_str(), 32);
         EXPECT_EQ(s.length(), 32);
         EXPECT_EQ(s.size(), 41); // grown to the whole text, whatever n
         GSString none;
         EXPECT_FALSE(none == "");
         EXPECT_TRUE(none == nullptr);
         EXPECT_FALSE(s == nullptr);
         // The area is 3 bytes, then 5 for "abcd". Appending its own text needs 4 + 4 + 1 = 9, so
         // the string grows and must read the old area before freeing it.
         GSString a("ab");
         a += "cd";
         a += static_cast<const char *>(a); // its own text
         EXPECT_TRUE(a == "abcdabcd");
         // The left side has no area, so the sum starts without one and the append acts as an
         // assignment.
         GSString sum = none + "xy";
         EXPECT_TRUE(sum == "xy");
         EXPECT_TRUE((a + nullptr) == "abcdabcd");
         char *copy = newCopyString("q");
         EXPECT_STREQ(copy, "q");
         free(copy);
         EXPECT_EQ(newCopyString(nullptr), nullptr);
     }},
    {"StateValueReusesArea", "length 0 gives none; a shorter value keeps the longer area",
     [] {
         char five[] = "abcde", two[] = "xy";
         gr_sv_state_value_t v5{5, five}, v2{2, two};
         GSStateValue s(&v5);
         ASSERT_NE(s.getValue(), nullptr);
         // Kept to show below that the area is reused, not merely that its contents are right.
         const char *area = s.getValue()->gs_state;
         EXPECT_NE(area, five);
         // Length 0 makes getValue give null, while the five-byte area stays behind for the next
         // value.
         s = static_cast<const gr_sv_state_value_t *>(nullptr);
         EXPECT_EQ(s.getValue(), nullptr);
         s = &v2;
         ASSERT_NE(s.getValue(), nullptr);
         EXPECT_EQ(s.getValue()->gs_state, area);
         // The value carries a length and no terminator, hence the explicit 2. Bytes of the older,
         // longer value still follow in the area.
         EXPECT_EQ(std::string(s.getValue()->gs_state, 2), "xy");
         GSStateValue t(s);
         EXPECT_EQ(t.getValue()->gs_length, 2);
     }},
    {"GroupAttributesOwnTheirNames", "the record points at the object's copies; gs_version stays",
     [] {
         GSGroupAttributes d;
         EXPECT_EQ(d.getAttributes()->gs_sizeof_group_attributes, 40);
         EXPECT_EQ(d.getAttributes()->gs_num_phases, GR_SV_1_PHASE);
         EXPECT_EQ(d.getAttributes()->gs_group_default_vote, GR_SV_VOTE_APPROVE);
         EXPECT_EQ(d.getAttributes()->gs_group_name, nullptr);
         char name[] = "g3";
         // Zeroed, so gs_sizeof_group_attributes is 0 here and the 40 checked below can only have
         // been set by copy.
         gr_sv_group_attributes_t a{};
         a.gs_version = 7;
         a.gs_num_phases = GR_SV_N_PHASE;
         a.gs_time_limit = 30;
         a.gs_group_name = name;
         GSGroupAttributes c(&a);
         // copy leaves gs_version out, so the 7 does not arrive.
         EXPECT_EQ(c.getAttributes()->gs_version, 0);
         EXPECT_EQ(c.getAttributes()->gs_sizeof_group_attributes, 40);
         EXPECT_EQ(c.getAttributes()->gs_time_limit, 30);
         EXPECT_NE(c.getAttributes()->gs_group_name, name);
         // Changing the caller's buffer must not show through, since the record points at the
         // object's own text.
         name[0] = 'h';
         EXPECT_STREQ(c.getAttributes()->gs_group_name, "g3");
         GSGroupAttributes e;
         // Copying the record as a whole would leave both objects pointing at c's name; copy sets
         // e's own pointer instead.
         e = c;
         EXPECT_NE(e.getAttributes()->gs_group_name, c.getAttributes()->gs_group_name);
         EXPECT_STREQ(e.getAttributes()->gs_group_name, "g3");
     }},
    {"QueueGrowsKeepingOrder", "the 16th enqueue grows to 32, also with the head mid-array",
     [] {
         QueueView<int> q;
         for (int i = 1; i <= 15; ++i)
             q.enqueue(i);
         EXPECT_EQ(q.capacity(), 16);
         // enqueue returns the new count. The 16th element doubles the capacity and does not wait
         // for a 17th.
         EXPECT_EQ(q.enqueue(16), 16);
         EXPECT_EQ(q.capacity(), 32);
         for (int i = 1; i <= 16; ++i) {
             int v = 0;
             ASSERT_TRUE(q.dequeue(&v));
             EXPECT_EQ(v, i);
         }
         EXPECT_FALSE(q.dequeue(nullptr));
         // wrapped: head at 16 of 32, then a growth copies from the head round the end
         QueueView<int> w;
         int next_in = 0, next_out = 0;
         for (int i = 0; i < 10; ++i)
             w.enqueue(next_in++);
         for (int i = 0; i < 8; ++i) {
             int v;
             ASSERT_TRUE(w.dequeue(&v));
             EXPECT_EQ(v, next_out++);
         }
         // Two elements are left after ten in and eight out, and thirty more make 32. The values 8
         // to 39 must come out in order, so next_out ends at 40, level with next_in.
         for (int i = 0; i < 30; ++i)
             w.enqueue(next_in++);
         EXPECT_EQ(w.count(), 32);
         int v;
         while (w.dequeue(&v))
             EXPECT_EQ(v, next_out++);
         EXPECT_EQ(next_out, next_in);
     }},
    {"WriterNests", "a writer locking twice needs two unlocks before a reader gets in",
     [] {
         GSRWLock l;
         ASSERT_EQ(l.WriteLock(), 0);
         ASSERT_EQ(l.WriteLock(), 0);
         std::atomic<int> got{0};
         // Has to be another thread, since this one is the writer. It blocks in ReadLock until
         // both write locks are given up.
         std::thread reader([&] {
             ASSERT_EQ(l.ReadLock(), 0);
             got = 1;
             l.ReadUnlock();
         });
         // Takes back one of the two levels, so the lock is still held for writing.
         ASSERT_EQ(l.WriteUnlock(), 0);
         int rc = 0;
         // A timed read lock shows that the lock is still held, which the waiting reader alone
         // could not: it might just not have run yet.
         std::thread prober([&] {
             timespec t = in_ms(200);
             rc = l.ReadLock(&t);
         });
         // After the join rc can be read without being atomic.
         prober.join();
         EXPECT_EQ(rc, ETIMEDOUT);
         EXPECT_EQ(got, 0);
         ASSERT_EQ(l.WriteUnlock(), 0);
         reader.join();
         EXPECT_EQ(got, 1);
         ASSERT_EQ(l.WriteLock(), 0); // free again
         l.WriteUnlock();
     }},
    {"ReaderWaitsBehindWaitingWriter", "writers are preferred: a new reader queues behind one",
     [] {
         GSRWLock l;
         ASSERT_EQ(l.ReadLock(), 0);
         // order is raised while the lock is held, so the two positions record who was let in
         // first.
         std::atomic<int> order{0}, writer_at{0}, reader_at{0};
         std::thread writer([&] {
             l.WriteLock();
             writer_at = ++order;
             l.WriteUnlock();
         });
         // the writer is waiting once a timed read lock is refused
         for (;;) {
             // While the writer is not yet queued, the probe shares the lock with this thread's
             // read lock, gives it back and the loop tries again. ETIMEDOUT can then only come
             // from the waiting writer.
             int rc = 0;
             std::thread probe([&] {
                 timespec t = in_ms(50);
                 rc = l.ReadLock(&t);
                 if (rc == 0)
                     l.ReadUnlock();
             });
             probe.join();
             if (rc == ETIMEDOUT)
                 break;
         }
         std::thread reader([&] {
             l.ReadLock();
             reader_at = ++order;
             l.ReadUnlock();
         });
         // Gives the new reader time to get in if it wrongly could. order must stay 0: this
         // thread's read lock holds back the writer, and the writer holds back the reader.
         usleep(50000);
         EXPECT_EQ(order, 0);
         // Releases the last read lock; the writer goes first and the reader after it.
         l.ReadUnlock();
         writer.join();
         reader.join();
         EXPECT_EQ(writer_at, 1);
         EXPECT_EQ(reader_at, 2);
     }},
    {"MutexLockNests", "three locks need three unlocks; another thread times out meanwhile",
     [] {
         GSMutexLock m;
         for (int i = 0; i < 3; ++i)
             ASSERT_EQ(m.lock(), 0);
         // Tries the lock from a second thread, because the holder itself would simply nest. It
         // gives back what it gets and returns the lock's code.
         auto other_gets_it = [&](int ms) {
             int rc = -1;
             std::thread t([&] {
                 timespec ts = in_ms(ms);
                 rc = m.lock(&ts);
                 if (rc == 0)
                     m.unlock();
             });
             t.join();
             return rc;
         };
         m.unlock();
         m.unlock();
         // Two of the three levels are undone, so the lock is still held.
         EXPECT_EQ(other_gets_it(100), ETIMEDOUT);
         m.unlock();
         // The minute is an upper bound for a slow machine, not a delay: the lock is free and is
         // granted at once.
         EXPECT_EQ(other_gets_it(60000), 0);
     }},
    {"MutexLockExtraUnlockIgnored", "an unlock too many must not let two threads hold it",
     [] {
         GSMutexLock m;
         m.lock();
         m.unlock();
         // Nobody holds the lock at this point. Were this unlock to leave a trace in the nesting
         // count, the lock taken next might not keep others out.
         m.unlock();
         ASSERT_EQ(m.lock(), 0);
         int rc = -1;
         std::thread t([&] {
             timespec ts = in_ms(100);
             rc = m.lock(&ts);
         });
         t.join();
         EXPECT_EQ(rc, ETIMEDOUT);
         m.unlock();
     }},
    {"MutexLockForeignUnlockEndsProcess", "a nested lock unlocked by another thread is a broken program",
     [] {
         // This style runs the binary again for the dying statement instead of only forking, which
         // suits a statement that starts a thread.
         GTEST_FLAG_SET(death_test_style, "threadsafe");
         // The pattern is matched against what the dying child writes to stderr: the line naming
         // holder and caller first, the assertion after it.
         EXPECT_DEATH(
             {
                 GSMutexLock m;
                 m.lock();
                 m.lock();
                 std::thread t([&] { m.unlock(); });
                 t.join();
             },
             " GSMutexLock::unlock holder\\([0-9]+\\) <> self\\([0-9]+\\).*"
             "asserted: rc=-1 in gscl_threads.cpp");
     }},
    {"CancelledWaitersLeaveLocksUsable", "a waiter cancelled inside a lock's wait must undo its count and unlock",
     [] {
         GSMutexLock m;
         GSRWLock rw;
         GSMarket market;
         // With the mutex and the write lock held here and the market empty, each of the four
         // threads below has something to block on.
         ASSERT_EQ(m.lock(), 0);
         ASSERT_EQ(rw.WriteLock(), 0);
         // A thread whose work is one blocking call. waiting is set just before that call, so it
         // shows that the thread runs, not that it is blocked yet.
         struct Waiter : GSThread {
             std::function<void()> body;
             std::atomic<bool> waiting{false};
             void *run(void *) override
             {
                 waiting = true;
                 body();
                 // Reached only if the wait ends normally; the null result then differs from
                 // PTHREAD_CANCELED and the check after join fails.
                 return nullptr;
             }
         };
         Waiter on_mutex, on_read, on_write, on_market;
         on_mutex.body = [&] { m.lock(); };
         on_read.body = [&] { rw.ReadLock(); };
         on_write.body = [&] { rw.WriteLock(); };
         on_market.body = [&] { market.consume(); };
         for (Waiter *w : {&on_mutex, &on_read, &on_write, &on_market}) {
             w->start(nullptr);
             while (!w->waiting)
                 usleep(1000);
         }
         usleep(50000); // into their waits
         // join returns PTHREAD_CANCELED only for a thread that ended through cancellation, here
         // inside its wait.
         for (Waiter *w : {&on_mutex, &on_read, &on_write, &on_market}) {
             ASSERT_EQ(w->stop(), 0);
             void *res = nullptr;
             ASSERT_EQ(w->join(&res), 0);
             EXPECT_EQ(res, PTHREAD_CANCELED);
         }
         m.unlock();
         rw.WriteUnlock();
         int mrc = -1, rrc = -1;
         // Another thread must ask, since this one could nest on a mutex it still held. Both calls
         // share one absolute deadline, so the pair takes at most about a minute.
         std::thread other([&] {
             timespec t = in_ms(60000);
             mrc = m.lock(&t);
             if (mrc == 0)
                 m.unlock();
             rrc = rw.ReadLock(&t); // a cancelled writer no longer counts as waiting
             if (rrc == 0)
                 rw.ReadUnlock();
         });
         other.join();
         EXPECT_EQ(mrc, 0);
         EXPECT_EQ(rrc, 0);
         Obj o(1);
         // The object must reach this consumer. A cancelled consumer that left the market locked
         // would make produce or consume hang.
         market.produce(&o);
         EXPECT_EQ(market.consume(), &o);
     }},
    {"StoppedMarketEmpty", "a stopped market hands out what is queued, then none at once",
     [] {
         GSMarket market;
         Obj a(1), b(2);
         market.produce(&a);
         market.produce(&b);
         // Stopping with two objects queued must not drop them.
         market.stopMarket();
         EXPECT_EQ(market.IsRunning(), 0);
         EXPECT_EQ(market.consume(), &a);
         EXPECT_EQ(market.consume(), &b);
         EXPECT_EQ(market.consume(), nullptr); // without a time-out: must not block
         market.resumeMarket();
         timespec t = in_ms(50);
         EXPECT_EQ(market.consume(&t), nullptr); // running again: it waits, then times out
         Obj *got = nullptr;
         // Works whichever side comes first: the consumer either waits for the object or finds it
         // queued.
         std::thread consumer([&] { got = static_cast<Obj *>(market.consume()); });
         market.produce(&a);
         consumer.join();
         EXPECT_EQ(got, &a);
     }},
    {"MarketHandsEachObjectOnce", "four producers, four consumers: nothing lost, nothing twice",
     [] {
         GSMarket market;
         // Object values run from 0 to 7999 and producer p owns p * 2000 onward, so value / kPer
         // gives the producer: 4001 / 2000 = 2.
         constexpr int kPer = 2000, kThreads = 4;
         std::vector<Obj> objs;
         objs.reserve(kPer * kThreads);
         for (int i = 0; i < kPer * kThreads; ++i)
             objs.emplace_back(i);
         // One vector per consumer, so the threads write their results without a lock.
         std::vector<std::vector<int>> got(kThreads);
         std::vector<std::thread> ts;
         for (int c = 0; c < kThreads; ++c)
             ts.emplace_back([&, c] {
                 // The consumers wait without a time-out; null, which a stopped market gives once
                 // it is empty, is what ends the loop.
                 while (GSObject *o = market.consume())
                     got[c].push_back(static_cast<Obj *>(o)->value);
             });
         std::vector<std::thread> ps;
         for (int p = 0; p < kThreads; ++p)
             ps.emplace_back([&, p] {
                 for (int i = 0; i < kPer; ++i)
                     market.produce(&objs[p * kPer + i]);
             });
         // The producers are joined before the market stops. In the other order a consumer could
         // find it stopped and empty and leave while objects were still to come.
         for (auto &t : ps)
             t.join();
         market.stopMarket();
         for (auto &t : ts)
             t.join();
         std::set<int> all;
         size_t n = 0;
         for (auto &g : got) {
             n += g.size();
             all.insert(g.begin(), g.end());
             // one producer's objects reach one consumer in the order produced
             for (int p = 0; p < kThreads; ++p) {
                 // Starts below every value, so that producer 0's first object, with value 0,
                 // passes as well.
                 int last = -1;
                 for (int v : g)
                     if (v / kPer == p) {
                         EXPECT_GT(v, last);
                         last = v;
                     }
             }
         }
         // Both checks are needed: one object lost and another delivered twice would leave n
         // right, but the set one short.
         EXPECT_EQ(n, objs.size());
         EXPECT_EQ(all.size(), objs.size());
     }},
    {"EventQueueWaits", "0 seconds returns the time-out at once; a post wakes a waiter",
     [] {
         GSIntegerEventQueue q;
         int v = 0;
         EXPECT_EQ(q.wait_event(&v, 0), ETIMEDOUT);
         // Two events are queued, to be taken in the order posted.
         q.post_event(7);
         q.post_event(8);
         EXPECT_EQ(q.wait_event(&v, 0), 0);
         EXPECT_EQ(v, 7);
         // -1 waits without limit, but returns at once here because 8 is already queued.
         EXPECT_EQ(q.wait_event(&v, -1), 0);
         EXPECT_EQ(v, 8);
         std::thread waiter([&] { EXPECT_EQ(q.wait_event(&v, -1), 0); });
         // Lets the waiter block first, so that the post has to wake it. Were the post to come
         // first, the event would stay queued and the test would still pass.
         usleep(20000);
         q.post_event(9);
         waiter.join();
         EXPECT_EQ(v, 9);
     }},
    {"StopRightAfterStartCancels", "start's id is set before it returns, so stop reaches the thread",
     [] {
         // Repeated because the outcome depends on how far the new thread has got when stop is
         // called.
         for (int round = 0; round < 20; ++round) {
             Sleeper t;
             const gscl_thread_t id = t.start(nullptr);
             ASSERT_NE(id, static_cast<gscl_thread_t>(-1));
             EXPECT_TRUE(pthread_equal(t.getThreadId(), id));
             EXPECT_EQ(t.getThreadState(), GS_THREAD_RUNNING);
             // stop puts the object back to idle with id -1 at once, yet join can still reap the
             // cancelled thread. finish stays false, so cancellation is the only way out of run.
             ASSERT_EQ(t.stop(), 0);
             EXPECT_EQ(t.getThreadState(), GS_THREAD_IDLE);
             EXPECT_EQ(t.getThreadId(), static_cast<gscl_thread_t>(-1));
             void *res = nullptr;
             ASSERT_EQ(t.join(&res), 0);
             EXPECT_EQ(res, PTHREAD_CANCELED);
             EXPECT_EQ(t.stop(), -1); // not running any more
         }
     }},
    {"ThreadRunsAndJoins", "run's result comes back through join; a second join has no thread",
     [] {
         Sleeper t;
         int arg = 5;
         t.start(&arg);
         // Refused while the first thread is unjoined; a new id would take the place of the one
         // join needs.
         EXPECT_EQ(t.start(&arg), static_cast<gscl_thread_t>(-1)); // first one not joined
         t.finish = true;
         void *res = nullptr;
         ASSERT_EQ(t.join(&res), 0);
         EXPECT_EQ(res, &arg);
         EXPECT_EQ(t.getThreadState(), GS_THREAD_IDLE);
         EXPECT_EQ(t.join(nullptr), ESRCH);
         // Events belong to the object and not to a running thread, so they can be posted and read
         // after the join.
         t.postSyncEvent(4);
         int ev = 0;
         EXPECT_EQ(t.waitSyncEvent(&ev, 0), 0);
         EXPECT_EQ(ev, 4);
         auto *running = new Sleeper; // deleted while it runs: cancelled and reaped
         running->start(nullptr);
         delete running;
     }},
    {"ThreadBuffers", "each thread has its own buffers; an index at the count is refused",
     [] {
         // Static, so the set-up is done once per process even when gtest repeats the row. Two
         // buffers make 0 and 1 the valid indexes, and 2 the first one refused.
         static bool made = gscl_thr_specific_init_buffer(2);
         ASSERT_TRUE(made);
         EXPECT_EQ(gscl_thr_specific_free_buffer(2), -1);
         EXPECT_EQ(gscl_thr_specific_realloc_buffer(2, 10), nullptr);
         char *b = static_cast<char *>(gscl_thr_specific_realloc_buffer(0, 4));
         ASSERT_NE(b, nullptr);
         // Four bytes, so the terminator goes along and the text can be compared after the buffer
         // has grown.
         memcpy(b, "abc", 4);
         b = static_cast<char *>(gscl_thr_specific_realloc_buffer(0, 4000));
         EXPECT_STREQ(b, "abc");
         void *other = nullptr;
         std::thread t([&] { other = gscl_thr_specific_realloc_buffer(0, 8); });
         t.join();
         // Only the addresses are compared. The other thread has ended, so its buffer must not be
         // read here.
         EXPECT_NE(other, b);
         EXPECT_EQ(gscl_thr_specific_free_buffer(0), 0);
         EXPECT_EQ(gscl_thr_specific_realloc_buffer(0, 0), nullptr);
     }},
    {"AbsTime", "-1 seconds means no limit",
     [] {
         // Starts from values other than those expected, so the call must have written the -1 and
         // the 0 itself.
         timespec ts{1, 1};
         EXPECT_EQ(GSGetAbsTime(&ts, -1), nullptr);
         EXPECT_EQ(ts.tv_sec, -1);
         EXPECT_EQ(ts.tv_nsec, 0);
         EXPECT_EQ(GSGetAbsTime(&ts, 3), &ts);
         EXPECT_LT(ts.tv_nsec, 1000000000L);
     }},
    {"Names", "codes without a name are formatted; the tables' own spellings are kept",
     [] {
         // Each row pairs a call with its exact text. Combined codes are split into bits: 56 is 32
         // + 16 + 8 and gives three names, and 73 is 64 + 8 + 1, where the names after the first
         // drop the common prefix. Codes without a name show their number in decimal or
         // hexadecimal, depending on the function.
         const struct {
             std::string got, want;
         } names[] = {
             {gscl_rc_name(static_cast<gr_sv_rc_t>(23)), "Unknown rc_code[23]"},
             {gscl_rc_name(GR_SV_INVALID_SOURCE_GROUP), "GR_SV_INVALID_SOURCE_GROUP"},
             {kestiv_gscl_V1::gscl_rc_name(GR_SV_COLLIDE), "GR_SV_COLLIDE"},
             {gscl_request_type_name(static_cast<gr_sv_request_t>(12)), "unknown notification type[12]"},
             {gscl_notification_type_name(static_cast<gr_sv_notification_type_t>(9)),
              "Unknown notification type[9]"},
             {gscl_vote_value_name(static_cast<gr_sv_vote_value_t>(4)), "UNKNWON_VOTE"},
             {gscl_summary_code_name(static_cast<gr_sv_summary_code_t>(56)),
              "GR_SV_DEFAULT_REJECT|GR_SV_TIME_LIMIT_EXCEEDED|GR_SV_PROVIDER_FAILED"},
             {gscl_summary_a_code_name(static_cast<gr_sv_summary_code_t>(3)), "Summary code[0x3]"},
             {gscl_subscription_ctrl_name(static_cast<gr_sv_subscription_ctrl_t>(8)), "subscribe_ctrl[0x8]"},
             {gscl_subscription_type_names(static_cast<gr_sv_subscription_type_t>(73)),
              "GR_SV_SUBSCRIPTION_MEMBERSHIP|_STATE|_SPECIAL_DATA"},
             {gscl_GSWaitForRCName(GS_WAITFOR_ERROR), "GS_WAITFOR_ERROR"},
             {gscl_GSWaitForRCName(GS_WAITFOR_NOT_SUPPORTED), "GS_WAITFOR_ERROR"},
             {gscl_GSWaitForRCName(GS_WAITFOR_RECEIVED), "GS_NOTIFICATION_RECEIVED"},
             {gscl_GSClientStateName(static_cast<GSClientState>(5)), "Unknown client state"},
         };
         for (const auto &n : names)
             EXPECT_EQ(n.got, n.want);
     }},
    {"TraceCutAndRoutines", "2047 characters reach the routine; no trace routine silences traces only",
     [] {
         GSSetDebugLevel(GSCL_TRC_OBJECTS);
         GSTraceRtn old_debug = GSSetDebugRtn(capture);
         GSTraceRtn old_trace = GSSetTraceRtn(capture);
         seen.clear();
         const std::string long_text(3000, 'y');
         GStracef(GSCL_TRC_OBJECTS, "%s", long_text.c_str());
         ASSERT_EQ(seen.size(), 1u);
         // deliver formats into 2048 bytes and the terminator takes one, so 2047 of the 3000
         // characters arrive.
         EXPECT_EQ(seen[0].second, long_text.substr(0, 2047));
         EXPECT_EQ(GSSetTraceRtn(nullptr), capture);
         seen.clear();
         // Dropped, as the trace routine is now null. The debug line after it still arrives, and
         // the third is dropped because its level is not set.
         GStracef(GSCL_TRC_OBJECTS, "t\n");
         GSdebugf(GSCL_TRC_OBJECTS, "d\n");
         GSdebugf(GSCL_TRC_WAITING, "not at this level\n");
         ASSERT_EQ(seen.size(), 1u);
         EXPECT_EQ(seen[0].second, "d\n");
         // Level 0 passes whatever is set.
         EXPECT_EQ(GSDebugging(0), 1);
         EXPECT_EQ(GSDebugging(GSCL_TRC_WARNING), 0);
         {
             // Each scope saves the name it replaces, so leaving the inner one brings back "outer"
             // and leaving the outer one brings back null.
             GSTraceFn outer("outer");
             GSTraceFn inner("inner");
             EXPECT_STREQ(GSTraceDebugName(), "inner");
         }
         EXPECT_EQ(GSTraceDebugName(), nullptr);
         char hex[24];
         EXPECT_STREQ(LongToHexStr(0x1234567890L, hex), "0x1234567890");
         char now[16];
         // Month, day and time make 3 + 1 + 2 + 1 + 8 = 15 characters, which with the terminator
         // fill the 16-byte buffer.
         EXPECT_EQ(strlen(getNowTimeStr(now)), 15u);
         Sleeper t;
         // A thread that was not started has id -1, which prints as the largest 64-bit unsigned
         // value.
         EXPECT_TRUE(kestiv_gscl::getTraceIdStr(t) == "Thread[T=18446744073709551615]");
         GSSetDebugRtn(old_debug);
         GSSetTraceRtn(old_trace);
         GSSetDebugLevel(0);
     }},
};

// gtest finds this by argument lookup and prints the row's name; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Behaviour : public ::testing::TestWithParam<Case> {};
TEST_P(Behaviour, Holds)
{
    // Adds the row's reason to each failure message from the body.
    SCOPED_TRACE(GetParam().why);
    GetParam().body();
}
INSTANTIATE_TEST_SUITE_P(Table, Behaviour, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The level and file from the environment (each row in a fresh process) ----------

struct EnvCase {
    const char *name;
    const char *level;
    // Levels that must reach the routine and levels that must not. dropped needs at least one
    // entry, as the test takes its first.
    std::vector<int> delivered, dropped;
};

// "010" read as decimal is 10 = 8 + 2, so level 2 passes; read as octal it would be 8 and level 2
// would be dropped. 268435456 is 0x10000000, a single bit.
const EnvCase kEnvCases[] = {
    // objects, requests and waiting, but not the warnings
    {"Hex30000000", "0x30000000", {GSCL_TRC_OBJECTS, GSCL_TRC_WAITING}, {GSCL_TRC_WARNING, GSCL_TRC_SCOPE}},
    // bit 31 survives the reading
    {"Bit31", "0x80000000", {GSCL_TRC_SCOPE}, {GSCL_TRC_OBJECTS}},
    // decimal without "0x", a leading zero is not octal
    {"Decimal", "010", {8, 2}, {1, GSCL_TRC_OBJECTS}},
    {"DecimalBig", "268435456", {GSCL_TRC_WAITING}, {GSCL_TRC_OBJECTS}},
};

void PrintTo(const EnvCase &c, std::ostream *os) { *os << c.name; }

class EnvLevel : public ::testing::TestWithParam<EnvCase> {};
TEST_P(EnvLevel, ReadOnce)
{
    // The child starts the binary afresh. A plain fork would inherit a level that an earlier test
    // had already set, and the environment would no longer be read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const EnvCase c = GetParam();
    // The first GStracef triggers the reading, so the variables are set before it. Failed
    // expectations in the child would not reach the parent, so the child reports through its exit
    // code: the right number of lines, each starting with "on ".
    EXPECT_EXIT(
        {
            setenv("GSCL_DBGLVL", c.level, 1);
            unsetenv("GSCL_DBGFILE");
            GSSetTraceRtn(capture);
            for (int l : c.delivered)
                GStracef(l, "on %x\n", l);
            for (int l : c.dropped)
                GStracef(l, "off %x\n", l);
            bool ok = seen.size() == c.delivered.size();
            for (size_t i = 0; ok && i < seen.size(); ++i)
                ok = seen[i].second.rfind("on ", 0) == 0;
            setenv("GSCL_DBGLVL", "0xffffffff", 1); // read once: no effect any more
            ok = ok && GSDebugging(c.dropped.front()) == 0;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
INSTANTIATE_TEST_SUITE_P(Table, EnvLevel, ::testing::ValuesIn(kEnvCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EnvLevel, SetLevelFirstIgnoresEnvironment)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // GSSetDebugLevel marks the level as initialised, so the reading that GSDebugLevel triggers
    // returns without looking at the variable.
    EXPECT_EXIT(
        {
            GSSetDebugLevel(GSCL_TRC_WARNING);
            setenv("GSCL_DBGLVL", "0x30000000", 1);
            _exit(GSDebugLevel() == GSCL_TRC_WARNING && !GSDebugging(GSCL_TRC_OBJECTS) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

std::string scratch(const char *leaf)
{
    const char *bin = getenv("ZT_BINARY_DIR");
    std::string dir = std::string(bin ? bin : ".") + "/qgs/gscl/tests/scratch";
    // Makes the last directory only; its parents must exist. An error is ignored because the
    // directory is usually there already.
    mkdir(dir.c_str(), 0700);
    return dir + "/" + leaf;
}

// A file that cannot be read gives an empty string, so the comparison that follows fails and shows
// it.
std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The default routines' lines in the debug file: appended after what was there, the
// file private to its owner, one line per call in the documented layout.
TEST(DebugFile, AppendsPrivateLines)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = scratch("append.log");
    // The library appends, so lines from an earlier run would spoil the match.
    unlink(path.c_str());
    {
        // The inner block closes the stream, so the text is in the file before the child starts.
        std::ofstream pre(path);
        pre << "kept\n";
    }
    // Set explicitly, since a file made by ofstream gets its mode from the umask.
    chmod(path.c_str(), 0600);
    // 0xa0000000 sets bits 31 and 29, for the scope lines and the object lines. _exit does not
    // flush stdio, so the lines are in the file only because the default routines flush after each
    // one.
    EXPECT_EXIT(
        {
            setenv("GSCL_DBGLVL", "0xa0000000", 1);
            setenv("GSCL_DBGFILE", path.c_str(), 1);
            GStracef(GSCL_TRC_OBJECTS, "traced %d\n", 1);
            {
                GSTraceFn scope("scope");
                GSdebugf(GSCL_TRC_OBJECTS, "inside\n");
            }
            GSdebugf(GSCL_TRC_OBJECTS, "outside\n");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string text = slurp(path);
    const std::string stamp = "[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} TID=0x[0-9a-f]+ ";
    // Two blanks come before "scope:": one for the indent of 1 and one from the format. Once the
    // scope has ended there is no name, and "outside" follows the thread id directly.
    const std::regex want("kept\n" + stamp + "TRC_GSCL traced 1\n" + stamp + "  scope:Entering....\n" +
                          stamp + "  scope:inside\n" + stamp + "  scope:Leaving...\n" + stamp +
                          "outside\n");
    // regex_match must cover the whole text, so an extra, missing or reordered line fails too.
    EXPECT_TRUE(std::regex_match(text, want)) << text;

    const std::string fresh = scratch("fresh.log");
    unlink(fresh.c_str());
    // With a umask of 0 nothing is masked out, so the 0600 checked below must come from the way
    // the library creates the file.
    EXPECT_EXIT(
        {
            umask(0);
            setenv("GSCL_DBGLVL", "0x20000000", 1);
            setenv("GSCL_DBGFILE", fresh.c_str(), 1);
            GStracef(GSCL_TRC_OBJECTS, "x\n");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file the application chose before the first trace stays; the environment's is not opened.
TEST(DebugFile, ChosenFileKept)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string chosen = scratch("chosen.log"), other = scratch("other.log");
    unlink(chosen.c_str());
    unlink(other.c_str());
    // Choosing a file does not count as setting the level: the environment still supplies the
    // level, and only its file is passed over.
    EXPECT_EXIT(
        {
            gscl_set_debug_file(chosen.c_str());
            setenv("GSCL_DBGLVL", "0x20000000", 1);
            setenv("GSCL_DBGFILE", other.c_str(), 1);
            GStracef(GSCL_TRC_OBJECTS, "mine\n");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(slurp(chosen).find("TRC_GSCL mine\n"), std::string::npos);
    // The file was removed above, so its absence shows that it was not even opened.
    EXPECT_NE(access(other.c_str(), F_OK), 0);
}

TEST(DebugFile, LinkNotFollowed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string target = scratch("target"), link = scratch("link.log");
    unlink(target.c_str());
    unlink(link.c_str());
    {
        std::ofstream t(target);
        t << "untouched\n";
    }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // When the file is refused there is no stream, and output falls back to stderr, where the
    // expected pattern looks for the line.
    EXPECT_EXIT(
        {
            setenv("GSCL_DBGLVL", "0x20000000", 1);
            setenv("GSCL_DBGFILE", link.c_str(), 1);
            GStracef(GSCL_TRC_OBJECTS, "to stderr instead\n");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "TRC_GSCL to stderr instead");
    // Nothing may have been written through the link.
    EXPECT_EQ(slurp(target), "untouched\n");
}

} // namespace
