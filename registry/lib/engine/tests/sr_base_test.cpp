// Strings, counted references, caches and scope guards. Expected texts come from the
// formats the file names rely on (printf of the signed value), hashes are byte sums
// worked out by hand, and the guards are driven through a resource that records calls.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <SRBase.h>

#include "sr_test_util.h"

namespace {

TEST(SRString, FormatsNumbersAsFileNamesNeedThem)
{
    struct Case {
        SRString s;
        const char *text;
        const char *why;
    } cases[] = {
        {SRString(0), "0", "int"},
        {SRString(-17), "-17", "negative int"},
        {SRString(4294967295u), "-1", "unsigned printed signed: file names rely on it"},
        {SRString(2147483648u), "-2147483648", "top bit of an id word"},
        {SRString(18446744073709551615ull), "-1", "unsigned 64-bit printed signed"},
        {SRString(1234567890123ll), "1234567890123", "long long"},
        {SRString(1.5f), "1.5", "%g"},
        {SRString(0.25), "0.25", "%lg"},
        {SRString("abc"), "abc", "copy of a text"},
        {SRString(static_cast<const char *>(nullptr)), "", "null text is empty"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(static_cast<char *>(c.s), c.text) << c.why;
}

TEST(SRString, ScansNumbersAndGivesZeroForText)
{
    EXPECT_EQ(SRString("42xyz").asInt(), 42);
    EXPECT_EQ(SRString("x42").asInt(), 0);
    EXPECT_EQ(SRString("-1").asUint(), 4294967295u);
    EXPECT_EQ(SRString("-1").asUint64(), 18446744073709551615ull);
    EXPECT_EQ(SRString("9000000000").asInt64(), 9000000000ll);
    EXPECT_FLOAT_EQ(SRString("2.5").asFloat(), 2.5f);
    EXPECT_DOUBLE_EQ(SRString("1e3").asDouble(), 1000.0);
    EXPECT_EQ(SRString("").asDouble(), 0.0);
}

TEST(SRString, HashIndexConcatenationAndComparison)
{
    EXPECT_EQ(SRString("abc").hashValue(), 294u); // 97 + 98 + 99
    EXPECT_EQ(SRString("").hashValue(), 0u);
    EXPECT_EQ(SRString("\xff\xff").hashValue(), 510u); // bytes count as 0..255
    SRString s("ab");
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s[1], 'b');
    EXPECT_EQ(s[2], 0u);
    EXPECT_EQ(s[100], 0u);
    EXPECT_STREQ(s + "cd", "abcd");
    EXPECT_STREQ("x" + s, "xab");
    s += s; // appending to itself reads the old text first
    EXPECT_STREQ(s, "abab");
    EXPECT_EQ(s.length(), 4u);
    EXPECT_EQ(s == "abab", 1);
    EXPECT_EQ("abab" == s, 1);
    EXPECT_NE(s != SRString("abab"), 1);
    EXPECT_NE(s != "abac", 0);
    s = "new";
    EXPECT_STREQ(s, "new");
    char *texts[] = {const_cast<char *>("one"), const_cast<char *>("two")};
    SRString *list = SRString::List(texts, 2);
    EXPECT_STREQ(list[1], "two");
    delete[] list;
}

// A resource that counts how often each operation ran and fails where told.
struct Probe : SRResource {
    explicit Probe(const char *name = "probe", std::atomic<int> *deaths = nullptr)
        : SRResource(name), deaths(deaths)
    {
    }
    ~Probe() override
    {
        if (deaths)
            ++*deaths;
    }
    int lockRead() override { return ++calls.lockRead, fail.lockRead; }
    int lockWrite(unsigned char) override { return ++calls.lockWrite, fail.lockWrite; }
    int unlockRead() override { return ++calls.unlockRead, fail.unlockRead; }
    int unlockWrite() override { return ++calls.unlockWrite, fail.unlockWrite; }
    int checkpoint() override { return ++calls.checkpoint, fail.checkpoint; }
    int synchronize() override { return ++calls.synchronize, fail.synchronize; }
    int recover() override { return ++calls.recover, fail.recover; }
    struct Ops {
        int lockRead = 0, lockWrite = 0, unlockRead = 0, unlockWrite = 0, checkpoint = 0, synchronize = 0,
            recover = 0;
    } calls, fail;
    std::atomic<int> *deaths;
};

int thrownCode(const std::function<void()> &f) { return srtest::thrownCodeOf<SRException>(f); }

TEST(SRResourceGuards, CommitRollBackAndFailuresInEveryPosition)
{
    {
        Probe p;
        int rc = 0;
        { SRResource::WriteOperationRC g(&p, rc); }
        EXPECT_EQ(p.calls.synchronize, 1);
        EXPECT_EQ(p.calls.recover, 0);
        EXPECT_EQ(p.calls.unlockWrite, 1);
    }
    {
        Probe p; // a failed operation is rolled back, not committed
        int rc = 0;
        {
            SRResource::WriteOperationRC g(&p, rc);
            rc = 410;
        }
        EXPECT_EQ(p.calls.synchronize, 0);
        EXPECT_EQ(p.calls.recover, 1);
        EXPECT_EQ(p.calls.unlockWrite, 1);
    }
    {
        Probe p; // checkpoint fails: the lock goes, the code is thrown
        p.fail.checkpoint = 22;
        int rc = 0;
        EXPECT_EQ(thrownCode([&] { SRResource::WriteOperationRC g(&p, rc); }), 22);
        EXPECT_EQ(p.calls.unlockWrite, 1);
        EXPECT_EQ(p.calls.synchronize + p.calls.recover, 0);
    }
    {
        Probe p; // lock fails: nothing else happens
        p.fail.lockWrite = 400;
        EXPECT_EQ(thrownCode([&] { SRResource::WriteOperation g(&p); }), 400);
        EXPECT_EQ(p.calls.checkpoint + p.calls.unlockWrite, 0);
    }
    {
        Probe p; // a failed commit is thrown after the unlock
        p.fail.synchronize = -1;
        EXPECT_EQ(thrownCode([&] { SRResource::WriteOperation g(&p); }), -1);
        EXPECT_EQ(p.calls.unlockWrite, 1);
    }
    {
        Probe p; // cancel rolls back; a failed unlock is thrown
        p.fail.unlockWrite = 1076;
        EXPECT_EQ(thrownCode([&] {
                      SRResource::WriteOperation g(&p);
                      g.cancel();
                  }),
                  1076);
        EXPECT_EQ(p.calls.recover, 1);
    }
    {
        Probe p;
        p.fail.lockRead = 400;
        EXPECT_EQ(thrownCode([&] { SRResource::ReadOperation g(&p); }), 400);
        EXPECT_EQ(p.calls.unlockRead, 0);
        p.fail.lockRead = 0;
        p.fail.unlockRead = 1067;
        EXPECT_EQ(thrownCode([&] { SRResource::ReadOperation g(&p); }), 1067);
    }
    {
        Probe p; // WriteLock neither checkpoints nor commits and ignores failures
        p.fail.lockWrite = 70;
        { SRResource::WriteLock g(&p); }
        EXPECT_EQ(p.calls.lockWrite, 1);
        EXPECT_EQ(p.calls.unlockWrite, 1);
        EXPECT_EQ(p.calls.checkpoint + p.calls.synchronize + p.calls.recover, 0);
    }
}

TEST(SRResourceGuards, AnExceptionLeavingTheScopeRollsBackAndStaysTheOnlyOne)
{
    Probe p;
    p.fail.recover = 603;    // would be thrown in normal exit
    p.fail.unlockRead = 1069;
    int rc = 0;
    try {
        SRResource::ReadOperation r(&p);
        SRResource::WriteOperationRC w(&p, rc); // rc stays 0: still rolled back
        throw std::runtime_error("inner");
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "inner");
    }
    EXPECT_EQ(p.calls.synchronize, 0);
    EXPECT_EQ(p.calls.recover, 1);
    EXPECT_EQ(p.calls.unlockWrite, 1);
    EXPECT_EQ(p.calls.unlockRead, 1);
}

TEST(SRReference, CountsAcrossThreadsAndDeletesWithTheLast)
{
    std::atomic<int> deaths{0};
    {
        SRReference<Probe> first(new Probe("shared", &deaths));
        EXPECT_EQ(first.count(), 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([first] {
                for (int i = 0; i < 2000; ++i) {
                    SRReference<Probe> copy(first);
                    SRReference<Probe> other;
                    other = copy;
                }
            });
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(first.count(), 1);
        EXPECT_EQ(deaths.load(), 0);
        SRReference<Probe> second = first;
        second = second; // self-assignment keeps the count
        EXPECT_EQ(first.count(), 2);
    }
    EXPECT_EQ(deaths.load(), 1);
}

TEST(SRResourceCache, FindInsertRemoveAndDeletedEntries)
{
    std::atomic<int> deaths{0};
    {
        SRResourceCache<Probe> cache;
        EXPECT_THROW(cache.find("none"), SRResourceCache<Probe>::ResourceNotFound);
        try {
            cache.find("none");
        } catch (const SRException &e) {
            EXPECT_EQ(e.code(), 0); // ResourceNotFound is code 0
        }
        SRReference<Probe> a = cache.insert(new Probe("abc", &deaths));
        EXPECT_EQ(a.count(), 2); // the cache's and ours
        // "bca" and "cab" share bucket 294 with "abc": the chain keeps them apart.
        SRReference<Probe> b = cache.insert(new Probe("bca", &deaths));
        SRReference<Probe> found = cache.find("abc");
        EXPECT_EQ(found.object(), a.object());
        EXPECT_EQ(cache.find("bca").object(), b.object());
        EXPECT_EQ(a.count(), 3);

        auto *dup = new Probe("abc", &deaths);
        EXPECT_EQ(thrownCode([&] { cache.insert(dup); }), -1);
        delete dup; // stays the caller's on failure
        EXPECT_EQ(deaths.load(), 1);

        a->markDeleted(); // a deleted entry is not found and still blocks its name
        EXPECT_THROW(cache.find("abc"), SRResourceCache<Probe>::ResourceNotFound);
        auto *again = new Probe("abc", &deaths);
        EXPECT_EQ(thrownCode([&] { cache.insert(again); }), -1);
        delete again;

        cache.remove("abc");
        EXPECT_EQ(a.count(), 2); // found and a remain
        SRReference<Probe> fresh = cache.insert(new Probe("abc", &deaths));
        EXPECT_NE(fresh.object(), a.object());
        EXPECT_EQ(deaths.load(), 2);
    }
    // The cache's entries went with it, then our references: every object is gone.
    EXPECT_EQ(deaths.load(), 5);
}

} // namespace
