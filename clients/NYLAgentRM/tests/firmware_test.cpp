// The console records from firmware and the slot poller, in process on a harnessed node
// (its own /etc/hosts names the consoles): the record parse and its printable form, the
// slot names, the poller's events and confirmations over a scripted slot reader, the
// one-shot read, and this platform's firmware, which has none of it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tr_trace.h>

#include "ConsoleAnswer.h"
#include "ConsoleCheck.h"
#include "MgmtSvrInfo.h"
#include "NYL_COMMON.h"
#include "RTASSentry.h"
#include "agent_trace.h"

namespace fs = std::filesystem;

namespace {

// The 16 hexadecimal digits of the key make 8 bytes, and 8 is the value DIZKeyLength gives, so the
// record passes the length check in Parse.
const char kRecord[] = "VskHostName=c1;VskIPAddr=10.0.0.1;DIZKey=0123456789abcdef;DIZKeyLength=8;";
// Differs from kRecord in host, address and key, so that an event shows by its host name which of
// the two texts it came from.
const char kRecord2[] = "VskHostName=c2;VskIPAddr=10.0.0.2;DIZKey=a1b2c3d4;DIZKeyLength=4;";

// A slot reader the test scripts: per slot a result and a text; every read counted.
class ScriptedSlots final : public SlotReader {
public:
    // The defaults stand for a slot that is read without error and holds nothing.
    struct Slot {
        int result = 0;
        std::string text;
    };
    // Hands back the scripted result as it is. The buffer is written for result 0 alone; with any
    // other result the caller's buffer keeps what it had.
    int readSlot(const char *slot, char *buffer) override
    {
        // The same mutex guards set(), so a script change and a read cannot overlap.
        std::lock_guard<std::mutex> hold(mutex);
        // Counted before the result is looked at, so failed reads count too.
        ++reads;
        // A slot the test did not set is created here with the defaults, so it reads as result 0
        // and an empty text.
        const Slot &s = slots[slot];
        // The buffer must hold kSlotTextSize bytes; a longer text is cut to fit, with its
        // terminator.
        if (s.result == 0)
            snprintf(buffer, kSlotTextSize, "%s", s.text.c_str());
        return s.result;
    }
    // Replaces the whole slot. Leaving out the result puts it back to 0, which is how a later call
    // ends a scripted failure.
    void set(const char *slot, const std::string &text, int result = 0)
    {
        std::lock_guard<std::mutex> hold(mutex);
        slots[slot] = Slot{result, text};
    }
    std::mutex mutex;
    std::map<std::string, Slot> slots;
    int reads = 0;
};

// Host and slot names are copied, because the records they come from are deleted by the receiver.
// The two flags tell a record that was not given from one whose host name is empty.
struct Event {
    EventType type;
    std::string slot, oldHost, newHost;
    bool hasOld, hasNew;
};

// Shared by all the tests and filled by receiver(). Its address also serves as the argument given
// at registration.
std::vector<Event> events;

// Logs the event and takes ownership of both records. It does not confirm anything: a test calls
// operationStatus itself, so it decides whether the next poll repeats the event.
void receiver(MgmtSvrInfo *oldInfo, MgmtSvrInfo *newInfo, EventType type, void *arg)
{
    EXPECT_EQ(arg, &events);
    // An add has no old record and a delete no new one, so the slot name is taken from whichever
    // is there.
    const MgmtSvrInfo *any = newInfo ? newInfo : oldInfo;
    // The names must be copied before the deletes below, since they live inside the records.
    events.push_back(Event{type, any ? any->VSKSlotName : "", oldInfo ? oldInfo->VSKHostname : "",
                           newInfo ? newInfo->VSKHostname : "", oldInfo != nullptr, newInfo != nullptr});
    delete oldInfo;
    delete newInfo;
}

// Two lower-case digits for each byte, so a parsed key can be compared with the text it came from.
std::string hex(const sec_buffer_desc &b)
{
    std::string s;
    char two[3];
    for (int i = 0; i < b.length; ++i) {
        // The unsigned cast keeps a byte such as 0xab from being sign-extended and printed as
        // ffffffab, which would be cut to "ff".
        snprintf(two, sizeof two, "%02x", static_cast<unsigned char *>(b.value)[i]);
        s += two;
    }
    return s;
}

// Replaces /etc/hosts once for the suite, so the process needs a node of its own and the right to
// write there. The host name lookups depend on these two consoles.
class Firmware : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The harness's node: its /etc/hosts alone answers (no name server is reachable).
        std::ofstream("/etc/hosts") << "127.0.0.1 localhost\n10.0.0.1 c1.example.org c1\n"
                                       "10.0.0.2 c2.example.org c2\n";
    }
    // The vector outlives a test, and the tests count events from zero.
    void SetUp() override { events.clear(); }
};

// Parse answers 0 for a good record, 1 when a field is missing and 2 when a field is there but its
// value is refused. A missing field is therefore told apart from an empty one: no "VskHostName="
// gives 1, "VskHostName=;" gives 2.
TEST_F(Firmware, ParseRows)
{
    struct Row {
        const char *text;
        int result;
        const char *why;
    } rows[] = {
        {kRecord, 0, "the four fields, each ended by ';'"},
        {"DIZKeyLength=8;DIZKey=0123456789abcdef;VskIPAddr=10.0.0.1;VskHostName=c1;", 0, "another order"},
        {"slot=H0;VskHostName=c1;;owner=x;VskIPAddr=10.0.0.1;DIZKey=0123456789abcdef;note DIZKeyLength=8", 0,
         "other text between, the last value to the end"},
        {"VskHostName=c1;VskIPAddr=10.0.0.1;DIZKey=0123456789abcdef;", 1, "no DIZKeyLength="},
        {"VskIPAddr=10.0.0.1;DIZKey=0123456789abcdef;DIZKeyLength=8;", 1, "no VskHostName="},
        {"VskHostName=c1;VskIPAddr=10.0.0.1;DIZKey=;DIZKeyLength=8;", 2, "an empty key"},
        {"VskHostName=c1;VskIPAddr=10.0.0.1;DIZKey=0123456789abcdef;DIZKeyLength=9;", 2,
         "a length that is not the key's"},
        {"VskHostName=c1;VskIPAddr=10.0.0.1;DIZKey=0123456789abcdef;DIZKeyLength=16;", 2,
         "the key's character count is not its length"},
        {"VskHostName=c1;VskIPAddr=10.0.0.1;DIZKey=0123456789abcdef;DIZKeyLength=8x;", 2, "a length not decimal"},
        {"VskHostName=c1;VskIPAddr=10.0.0.1;DIZKey=abc;DIZKeyLength=2;", 0, "an odd last digit is one more byte"},
        {"VskHostName=c1;VskIPAddr=10.0.0.1;DIZKey=0123456789abcdeg;DIZKeyLength=8;", 2, "a key not hexadecimal"},
        {"VskHostName=c 1;VskIPAddr=10.0.0.1;DIZKey=0123456789abcdef;DIZKeyLength=8;", 2, "a host name with a space"},
        {"VskHostName=c1/../x;VskIPAddr=10.0.0.1;DIZKey=01;DIZKeyLength=1;", 2, "a host name with '/'"},
        {"VskHostName=;VskIPAddr=10.0.0.1;DIZKey=01;DIZKeyLength=1;", 2, "an empty host name"},
        {"VskHostName=c1;VskIPAddr=10.0.0.1.10.0.0.1.10.0.0.1;DIZKey=01;DIZKeyLength=1;", 2,
         "an address over 19 characters"},
        {"", 1, "an empty slot text"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // A new record for each row, so no field of an earlier row can make a later one pass.
        MgmtSvrInfo info("H0");
        EXPECT_EQ(info.Parse(row.text), row.result);
        if (row.result == 0) {
            EXPECT_STREQ(info.VSKHostname, "c1");
            EXPECT_STREQ(info.VSKIPAddr, "10.0.0.1");
            // Holds for the odd key as well: "abc" has three digits, is stated as 2 and gives 2
            // bytes.
            EXPECT_EQ(info.Key.length, info.SecretKeyLength);
        }
    }
    MgmtSvrInfo info("H0");
    ASSERT_EQ(info.Parse(kRecord), 0);
    // SecretKey keeps the digits as text, while Key holds the bytes they stand for: 16 characters
    // against 8 bytes.
    EXPECT_STREQ(info.SecretKey, "0123456789abcdef");
    EXPECT_EQ(info.SecretKeyLength, 8);
    EXPECT_EQ(hex(info.Key), "0123456789abcdef");
    MgmtSvrInfo odd("H1");
    ASSERT_EQ(odd.Parse("VskHostName=c1;VskIPAddr=10.0.0.1;DIZKey=abc;DIZKeyLength=2;"), 0);
    // The digits are paired from the left and the last one stands alone, so "abc" becomes ab and
    // 0c, not 0a and bc.
    EXPECT_EQ(hex(odd.Key), "ab0c");
    // A host name of 120 characters is kept whole; one of 121 would be cut, so refused.
    const std::string h120(120, 'h');
    MgmtSvrInfo longName("H2");
    // There is no ';' after the last field, so its value runs to the end of the text.
    EXPECT_EQ(longName.Parse(("VskHostName=" + h120 + ";VskIPAddr=10.0.0.1;DIZKey=01;DIZKeyLength=1").c_str()), 0);
    EXPECT_EQ(longName.VSKHostname, h120);
    // The same record is parsed a second time; having parsed well before does not soften the
    // refusal.
    EXPECT_EQ(longName.Parse(("VskHostName=" + h120 + "h;VskIPAddr=10.0.0.1;DIZKey=01;DIZKeyLength=1").c_str()), 2);
}

// A record holds its key through a pointer, so copy construction and assignment must each make a
// key of their own. Otherwise deleting one record would leave the other with freed memory.
TEST_F(Firmware, CopiesOwnTheirKey)
{
    auto *a = new MgmtSvrInfo("H4");
    ASSERT_EQ(a->Parse(kRecord), 0);
    MgmtSvrInfo b(*a);
    MgmtSvrInfo c("H9");
    // The target already has another slot name, which the assignment must replace as well as fill
    // in the key.
    c = *a;
    EXPECT_NE(b.Key.value, a->Key.value);
    // The original goes before the copies are read, so the comparisons below depend on the copies'
    // own bytes.
    delete a;
    EXPECT_EQ(hex(b.Key), "0123456789abcdef");
    EXPECT_EQ(hex(c.Key), "0123456789abcdef");
    EXPECT_STREQ(c.VSKSlotName, "H4");
}

TEST_F(Firmware, PrintableFormMasksEveryOccurrence)
{
    MgmtSvrInfo info("H0");
    ASSERT_EQ(info.Parse(kRecord), 0);
    // One x for each character of the key text, 16 here, and not one for each byte. The other
    // fields, DIZKeyLength among them, stay readable.
    EXPECT_STREQ(info.printableSlotString,
                 "VskHostName=c1;VskIPAddr=10.0.0.1;DIZKey=xxxxxxxxxxxxxxxx;DIZKeyLength=8;");
    // These rows go through printableRecord directly, without a parse. In the overlapping row the
    // key is "abab": masking the first four characters of "ababab" gives "xxxxab", and the
    // occurrence that began at the third character is gone with it. An empty key has nothing to
    // mask, so that text comes back unchanged.
    struct Row {
        const char *text, *shown;
    } rows[] = {
        // A second occurrence, in another case, before the field.
        {"copy=0123456789ABCDEF;VskHostName=c1;VskIPAddr=10.0.0.1;DIZKey=0123456789abcdef;DIZKeyLength=8;",
         "copy=xxxxxxxxxxxxxxxx;VskHostName=c1;VskIPAddr=10.0.0.1;DIZKey=xxxxxxxxxxxxxxxx;DIZKeyLength=8;"},
        // Overlapping occurrences: none is left (what stays is shorter than the key).
        {"DIZKey=abab;x=ababab", "DIZKey=xxxx;x=xxxxab"},
        // A key that does not parse is masked all the same.
        {"DIZKey=zz1;DIZKeyLength=2;", "DIZKey=xxx;DIZKeyLength=2;"},
        {"VskHostName=c1;DIZKey=;", "VskHostName=c1;DIZKey=;"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(printableRecord(row.text), row.shown);
    }
}

// A slot name is "H" and one upper-case hexadecimal digit. The rows take both ends of 0 to 9 and A
// to F, then a letter past the range, lower case in either place, and names too short or too long.
TEST_F(Firmware, SlotNames)
{
    for (const char *yes : {"H0", "H9", "HA", "HF"})
        EXPECT_TRUE(RTASSentry::isVSKSlotName(yes)) << yes;
    for (const char *no : {"H", "Hf", "HG", "H10", "h0", "", "H\x01"})
        EXPECT_FALSE(RTASSentry::isVSKSlotName(no)) << no;
    // A null name is answered with false, so a caller need not test for it first.
    EXPECT_FALSE(RTASSentry::isVSKSlotName(nullptr));
}

TEST_F(Firmware, PartitionIdentity)
{
    // Every record on this platform: no device tree.
    MgmtSvrInfo info("H0");
    // The identity is set when the record is built, and the parse below leaves it as it was.
    EXPECT_STREQ(info.LPARId, "000");
    EXPECT_STREQ(info.MTMS, "");
    ASSERT_EQ(info.Parse(kRecord), 0);
    EXPECT_STREQ(info.LPARId, "000");
    EXPECT_STREQ(info.MTMS, "");
    EXPECT_EQ(RTASSentry::diag_get_system_mt(), nullptr);
    EXPECT_EQ(RTASSentry::diag_get_system_sn(), nullptr);
    EXPECT_EQ(RTASSentry::diag_get_partition_name(), nullptr);
    EXPECT_EQ(RTASSentry::diag_get_partition_number(), nullptr);
    // The formats, where a firmware had the properties.
    const unsigned int five = 5, big = 1234;
    // The type and serial are joined by '*' when both are there; with either one missing the
    // result is empty. The number is padded to three digits, so 5 gives "005", but 1234 is not
    // cut, and no number gives "000".
    struct Row {
        const char *mt, *sn;
        const unsigned int *number;
        const char *mtms, *lpar;
    } rows[] = {
        {"9117-MMA", "10ABCDE", &five, "9117-MMA*10ABCDE", "005"},
        {"9117-MMA", nullptr, &big, "", "1234"},
        {nullptr, "10ABCDE", nullptr, "", "000"},
    };
    for (const Row &row : rows) {
        // Not initialised on purpose of the check: formatPartitionIdentity has to write both
        // buffers, even where the result is empty.
        char mtms[257], lpar[26];
        formatPartitionIdentity(row.mt, row.sn, row.number, mtms, sizeof mtms, lpar, sizeof lpar);
        EXPECT_STREQ(mtms, row.mtms);
        EXPECT_STREQ(lpar, row.lpar);
    }
}

TEST_F(Firmware, HostToFullName)
{
    struct Row {
        const char *host;
        size_t size;
        const char *out;
    } rows[] = {
        {"10.0.0.1", 121, "c1.example.org"}, // the reverse name
        {"c2", 121, "c2.example.org"},       // the official name
        {"10.0.0.9", 121, "10.0.0.9"},       // no reverse name: the address resolves as itself
        {"nosuch.invalid", 121, "untouched"},
        {"10.0.0.1", 4, "c1."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.host);
        // The preset text shows that a failed lookup leaves the caller's buffer alone.
        char out[121] = "untouched";
        // The size counts the terminator: with 4, "c1.example.org" is cut to the three characters
        // "c1.".
        _convertHostToFQDN(row.host, out, row.size);
        EXPECT_STREQ(out, row.out);
    }
}

TEST_F(Firmware, PollerEventsAndConfirmations)
{
    ScriptedSlots slots;
    RTASSentry sentry(0, slots);
    // A period of 0 selects the default of 300 seconds, held in milliseconds.
    EXPECT_EQ(sentry.pollingPeriod(), 300000u);
    slots.set("H3", kRecord);
    // Registering polls at once: one add, only the new record.
    sentry.RegisterForUpdates(receiver, &events);
    EXPECT_TRUE(sentry.pollScheduled());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, VSK_ADD_EVENT);
    EXPECT_EQ(events[0].slot, "H3");
    EXPECT_EQ(events[0].newHost, "c1");
    EXPECT_FALSE(events[0].hasOld);
    EXPECT_STREQ(sentry.vskhostname2vskslotname("c1"), "H3");
    // Unconfirmed, the add comes at every poll.
    sentry.QueryRTAS();
    sentry.QueryRTAS();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].type, VSK_ADD_EVENT);
    // Confirmed: the slot is quiet.
    sentry.operationStatus("H3", VSK_ADD_EVENT, 0);
    sentry.QueryRTAS();
    EXPECT_EQ(events.size(), 3u);
    // The record by host name and by slot, from the new and the old text.
    MgmtSvrInfo byHost("");
    EXPECT_EQ(sentry.getMgmtSvrInfo("c1", byHost, 1), 0);
    EXPECT_STREQ(byHost.VSKSlotName, "H3");
    EXPECT_EQ(hex(byHost.Key), "0123456789abcdef");
    MgmtSvrInfo none("");
    // A host name that no slot holds gives 1. A slot name is taken directly, so an empty slot gets
    // as far as the parse and gives 2.
    EXPECT_EQ(sentry.getMgmtSvrInfo("c9", none, 1), 1);
    EXPECT_EQ(sentry.getMgmtSvrInfo("H5", none, 1), 2); // an empty slot does not parse

    // Changed to another console: one change with both records.
    slots.set("H3", kRecord2);
    // The old text is still the confirmed kRecord, so the poll sees two different records and not
    // an add.
    sentry.QueryRTAS();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].type, VSK_CHANGE_EVENT);
    EXPECT_EQ(events[3].oldHost, "c1");
    EXPECT_EQ(events[3].newHost, "c2");
    // The host name lookup follows the text just read; it does not wait for the change to be
    // confirmed.
    EXPECT_EQ(sentry.vskhostname2vskslotname("c1"), nullptr);
    EXPECT_STREQ(sentry.vskhostname2vskslotname("c2"), "H3");
    // The receiver failed twice: counted, and the change comes again.
    sentry.operationStatus("H3", VSK_CHANGE_EVENT, 1);
    sentry.operationStatus("H3", VSK_CHANGE_EVENT, 7);
    // Each non-zero status adds one, whatever its value: 1 and 7 make 2, not 8.
    EXPECT_EQ(sentry.failureCount("H3"), 2);
    sentry.QueryRTAS();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[4].type, VSK_CHANGE_EVENT);
    // The change stays unconfirmed, which the sixth event after the next poll shows.
    sentry.operationStatus("H3", 3, 0); // not an event: nothing
    sentry.QueryRTAS();
    EXPECT_EQ(events.size(), 6u);
    sentry.operationStatus("H3", VSK_CHANGE_EVENT, 0);
    // One success clears the count of failures.
    EXPECT_EQ(sentry.failureCount("H3"), 0);

    // Emptied and confirmed: one delete, only the old record.
    slots.set("H3", "");
    // The old text is kRecord2, saved by the confirmation above, so the deleted record names c2.
    sentry.QueryRTAS();
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[6].type, VSK_DELETE_EVENT);
    EXPECT_EQ(events[6].oldHost, "c2");
    EXPECT_FALSE(events[6].hasNew);
    EXPECT_EQ(sentry.vskhostname2vskslotname("c2"), nullptr);
    sentry.operationStatus("H3", VSK_DELETE_EVENT, 0);
    sentry.QueryRTAS();
    EXPECT_EQ(events.size(), 7u);

    // A text that does not parse gives no event, and is tried again at each poll; a
    // failed read of one slot leaves it as it was and the next slot is read.
    slots.set("H1", "VskHostName=c1;DIZKey=01;");
    // A positive result is a failure of this slot alone. The result -1, used in the tests below,
    // ends the whole read.
    slots.set("H2", kRecord, 5);
    slots.set("HF", kRecord2);
    sentry.QueryRTAS();
    // One event from three set slots: H1 does not parse, H2 cannot be read, and HF is an add.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[7].slot, "HF");
    sentry.operationStatus("HF", VSK_ADD_EVENT, 0);
    MgmtSvrInfo bad("");
    EXPECT_EQ(sentry.getMgmtSvrInfo("H1", bad, 1), 2);
    slots.set("H1", kRecord);
    sentry.QueryRTAS();
    // HF is confirmed and H2 still fails, so the repaired H1 is the one new event.
    ASSERT_EQ(events.size(), 9u);
    EXPECT_EQ(events[8].slot, "H1");

    // clearInfo empties the old text: the confirmed HF is an add again.
    sentry.clearInfo("HF", 0);
    events.clear();
    sentry.QueryRTAS();
    // H1 was not confirmed and comes again too. Slots are read in order, so it stands before HF.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].slot, "H1");
    EXPECT_EQ(events[1].slot, "HF");
    EXPECT_EQ(events[1].type, VSK_ADD_EVENT);
}

TEST_F(Firmware, OneShotReadAndPeriod)
{
    ScriptedSlots slots;
    RTASSentry sentry(7, slots);
    EXPECT_EQ(sentry.pollingPeriod(), 7000u);
    // Four seconds is refused, and the period in force stays.
    sentry.SetPollingPeriod(4);
    EXPECT_EQ(sentry.pollingPeriod(), 7000u);
    sentry.SetPollingPeriod(60);
    EXPECT_EQ(sentry.pollingPeriod(), 60000u);
    // 5000000 seconds are 5000000000 milliseconds, over the 32-bit limit of 4294967295. The period
    // becomes the greatest number of whole seconds that fits, 4294967.
    sentry.SetPollingPeriod(5000000); // would pass 32 bits of milliseconds
    EXPECT_EQ(sentry.pollingPeriod(), 4294967000u);
    EXPECT_FALSE(sentry.pollScheduled()); // no receiver, no poll
    slots.set("HA", kRecord2);
    slots.set("H2", kRecord);
    slots.set("H5", "x", 9);
    std::list<std::string> texts;
    // The failed H5 is passed over and the result is still 0. The texts come in slot order, H2
    // before HA, and not in the order they were set.
    EXPECT_EQ(sentry.QueryRTAS(texts), 0);
    EXPECT_EQ(texts, (std::list<std::string>{kRecord, kRecord2}));
    // The one-shot read left the poller's maps alone.
    MgmtSvrInfo info("");
    EXPECT_EQ(sentry.getMgmtSvrInfo("H2", info, 1), 2);
    slots.set("H7", "", -1);
    texts.clear();
    // The read ends at H7 with result 1. H2 was already gathered and stays in the list, while HA
    // lies after H7 and is not reached.
    EXPECT_EQ(sentry.QueryRTAS(texts), 1);
    EXPECT_EQ(texts, (std::list<std::string>{kRecord}));
}

TEST_F(Firmware, UnsupportedFirmwareEndsPolling)
{
    // The scripted reader says "not supported" at slot H4: polling stops for good.
    ScriptedSlots slots;
    slots.set("H2", kRecord);
    slots.set("H4", "", -1);
    RTASSentry scripted(0, slots);
    scripted.RegisterForUpdates(receiver, &events);
    EXPECT_EQ(events.size(), 1u); // H2 came before the end
    EXPECT_FALSE(scripted.machineSupportsRTAS());
    EXPECT_FALSE(scripted.pollScheduled());
    const int reads = slots.reads;
    // H0 to H4, one read each; the slots after H4 were not tried.
    EXPECT_EQ(reads, 5);
    // The slot would answer normally now, but the sentry remembers that the firmware lacks
    // support, so neither call below reads it.
    slots.set("H4", "");
    scripted.QueryRTAS();
    // An event here would also fail the argument check in receiver(), since the argument is null.
    scripted.RegisterForUpdates(receiver, nullptr);
    EXPECT_EQ(slots.reads, reads);
    EXPECT_FALSE(scripted.pollScheduled());

    // This platform's own reader.
    RTASSentry platform(300, platformSlotReader());
    std::list<std::string> texts;
    EXPECT_EQ(platform.QueryRTAS(texts), 1);
    EXPECT_TRUE(texts.empty());
    platform.RegisterForUpdates(receiver, &events);
    EXPECT_FALSE(platform.machineSupportsRTAS());
    EXPECT_FALSE(platform.pollScheduled());
}

// A binary value of the given bytes, kept by the caller's vector.
zt_binary_t *binary(std::vector<uint8_t> &store, const std::string &bytes)
{
    // The returned pointer points into the store, so the vector must outlive it and must not be
    // resized while the value is in use.
    store.assign(sizeof(zt_binary_t) + bytes.size(), 0);
    auto *b = reinterpret_cast<zt_binary_t *>(store.data());
    b->length = static_cast<zt_uint32_t>(bytes.size());
    memcpy(b->data, bytes.data(), bytes.size());
    return b;
}

// The signature of one binary element under a hexadecimal key text.
std::string signature(const std::string &keyText, zt_binary_t *value)
{
    NYL_COMMON::SecBufferConvert conv;
    unsigned char *k = conv.convertASCIIToKey(keyText.c_str());
    // The length rounds an odd digit up to one more byte, the same rule Parse follows.
    sec_buffer_desc key = {static_cast<zt_int32_t>((keyText.size() + 1) / 2), k};
    zt_structured_data_element_t e{};
    e.data_type = ZT_BINARY_PTR;
    e.value.ptr_binary = value;
    sec_buffer_desc sig = {0, nullptr};
    EXPECT_EQ(NYL_COMMON::signSD(&e, 1, &key, &sig), 0);
    // The bytes are copied out before the signature buffer is released. The length is passed
    // because a signature may contain zero bytes.
    std::string out(static_cast<char *>(sig.value), static_cast<size_t>(sig.length));
    sec_release_buffer(&sig);
    free(k);
    return out;
}

// The answer carries the console's public key in element 0 and its signature in element 1. It is
// accepted with 0 when signing element 0 with the record's key gives element 1, and refused with 1
// otherwise.
TEST_F(Firmware, SetACLAnswerProof)
{
    MgmtSvrInfo record("H0");
    ASSERT_EQ(record.Parse(kRecord), 0);
    MgmtSvrInfo noKey("H0");
    // One store for each value, because each pointer refers to the memory of its own vector.
    std::vector<uint8_t> pubStore, digestStore, otherStore;
    zt_binary_t *pub = binary(pubStore, "console public key bytes");
    zt_binary_t *digest = binary(digestStore, signature("0123456789abcdef", pub));
    zt_binary_t *other = binary(otherStore, signature("fedcba9876543210", pub));
    // Room for one element beyond the structure, as the rows fill elements[0] and elements[1].
    std::vector<uint8_t> sdStore(sizeof(zt_structured_data_t) + sizeof(zt_structured_data_element_t));
    auto *sd = reinterpret_cast<zt_structured_data_t *>(sdStore.data());
    struct Row {
        const char *why;
        zt_uint32_t count;
        zt_data_type_t type0, type1;
        zt_binary_t *sig;
        const MgmtSvrInfo *rec;
        int result;
    } rows[] = {
        {"signed with the record's key", 2, ZT_BINARY_PTR, ZT_BINARY_PTR, digest, &record, 0},
        {"signed with another key", 2, ZT_BINARY_PTR, ZT_BINARY_PTR, other, &record, 1},
        {"the key not a binary value", 2, ZT_CHAR_PTR, ZT_BINARY_PTR, digest, &record, 1},
        {"the digest not a binary value", 2, ZT_BINARY_PTR, ZT_UINT32, digest, &record, 1},
        {"no digest element", 1, ZT_BINARY_PTR, ZT_BINARY_PTR, digest, &record, 1},
        {"a record without a key", 2, ZT_BINARY_PTR, ZT_BINARY_PTR, digest, &noKey, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // Both elements are filled in whatever the count, so the row with count 1 is refused for
        // its count and not for a bad signature.
        sd->element_count = row.count;
        sd->elements[0].data_type = row.type0;
        sd->elements[0].value.ptr_binary = pub;
        sd->elements[1].data_type = row.type1;
        // The pointer is set even where the type says otherwise, so the two type rows can fail on
        // nothing but the type.
        sd->elements[1].value.ptr_binary = row.sig;
        EXPECT_EQ(validateSetACLAnswer(sd, *row.rec), row.result);
    }
    // A changed key under the right digest is refused.
    sd->element_count = 2;
    sd->elements[0].data_type = sd->elements[1].data_type = ZT_BINARY_PTR;
    sd->elements[1].value.ptr_binary = digest;
    // Flips one bit, turning the 's' of "console" into 'S'. The digest was made over the earlier
    // bytes and no longer matches.
    pub->data[3] ^= 0x20;
    EXPECT_EQ(validateSetACLAnswer(sd, record), 1);
    EXPECT_EQ(validateSetACLAnswer(nullptr, record), 1);
}

// Works out DIZKeyLength from the key so that the record parses: 8 digits give 4, and "ffff" gives
// 2.
std::string record(const std::string &host, const std::string &key = "a1b2c3d4")
{
    return "VskHostName=" + host + ";VskIPAddr=10.0.0.1;DIZKey=" + key + ";DIZKeyLength=" +
           std::to_string((key.size() + 1) / 2) + ";";
}

TEST_F(Firmware, CheckPlan)
{
    const std::list<std::string> texts = {
        record("c1"),
        record("c1", "ffff"), // the same console in a second slot
        record("LOCALHOST.site"),
        record("mylocalhost"), // "localhost" only further on: a console
        "VskHostName=c3;DIZKey=01;", // does not parse
        record("c2"),
    };
    // Of the three current resources c2 is also reported, so it is verified; c9 and a5 are not, so
    // they are undefined.
    const auto plan = planConsoleCheck(texts, {"c9", "c2", "a5"});
    using K = ConsoleStep;
    // One step for each text, in the order of the texts, then the resources to undefine in sorted
    // order, a5 before c9. The host name alone makes a duplicate: the second c1 has another key,
    // and the first one is kept.
    const std::vector<std::pair<K::Kind, std::string>> want = {
        {K::Define, "c1"},    {K::Duplicate, "c1"}, {K::LocalHost, "LOCALHOST.site"}, {K::Define, "mylocalhost"},
        {K::ParseError, ""},  {K::Verify, "c2"},    {K::Undefine, "a5"},              {K::Undefine, "c9"},
    };
    ASSERT_EQ(plan.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(plan[i].kind, want[i].first);
        EXPECT_EQ(plan[i].host, want[i].second);
    }
    // The step carries the whole text and not just the host, which shows that the first c1 record
    // is the one to define.
    EXPECT_EQ(plan[0].text, record("c1"));
    EXPECT_EQ(plan[5].text, record("c2"));
    // Nothing reported, nothing current: nothing to do; no slot text: every resource goes.
    EXPECT_TRUE(planConsoleCheck({}, {}).empty());
    EXPECT_EQ(planConsoleCheck({}, {"c1"}).size(), 1u);
    // The match is on the beginning of the name and ignores case, so "LOCALHOST2" is local and
    // "mylocalhost" is not.
    for (const char *local : {"localhost", "LocalHost", "LOCALHOST2"})
        EXPECT_TRUE(consoleHostIsLocal(local)) << local;
    for (const char *other : {"local", "mylocalhost", "c1"})
        EXPECT_FALSE(consoleHostIsLocal(other)) << other;
}

TEST_F(Firmware, ClassDecisions)
{
    // The comparison is exact: another case or a trailing space gives -1, as does null.
    EXPECT_EQ(managerTypeAsInt("DKT"), 0);
    EXPECT_EQ(managerTypeAsInt("NYL"), 1);
    for (const char *other : {"dkt", "NYL ", ""})
        EXPECT_EQ(managerTypeAsInt(other), -1) << other;
    EXPECT_EQ(managerTypeAsInt(nullptr), -1);

    // The type matters at level 0 alone, where 0 gives ChangeVSK and anything else an internal
    // error. At level 1 both types give DefineNode.
    struct UpdateRow {
        int level, type;
        ConsoleUpdate update;
    } updates[] = {
        {0, 0, ConsoleUpdate::ChangeVSK},  {0, 1, ConsoleUpdate::InternalError}, {0, -1, ConsoleUpdate::InternalError},
        {1, 0, ConsoleUpdate::DefineNode}, {1, 1, ConsoleUpdate::DefineNode},    {128, 0, ConsoleUpdate::Fail},
        {512, 0, ConsoleUpdate::Fail},
    };
    for (const UpdateRow &row : updates)
        EXPECT_EQ(consoleUpdateFor(row.level, row.type), row.update) << row.level << " " << row.type;

    const std::string a(3000, 'a');
    // The same first 2048 characters as the other text; the first difference is the character
    // after them.
    const std::string b = std::string(2048, 'a') + "b";
    EXPECT_TRUE(rtasRecordUnchanged(kRecord, kRecord));
    EXPECT_FALSE(rtasRecordUnchanged(kRecord, kRecord2));
    EXPECT_FALSE(rtasRecordUnchanged("", kRecord));
    // A null record counts as an empty one.
    EXPECT_TRUE(rtasRecordUnchanged(nullptr, ""));
    EXPECT_TRUE(rtasRecordUnchanged(a.c_str(), b.c_str())); // past 2048 characters nothing counts

    EXPECT_EQ(managerTypeSelection("DKT"), "ManagerType==\"DKT\"");
    EXPECT_EQ(msCountSelection("c1", 0), "Hostname==\"c1\" && ManagerType==\"DKT\"");
    EXPECT_EQ(msCountSelection("c1", 1), "Hostname==\"c1\" && ManagerType==\"NYL\"");
    EXPECT_EQ(msCountSelection("c1", 2), ""); // _getMSCount answers -1 without a query
    EXPECT_EQ(msCountSelection(nullptr, 0), "");
    // A quote in the name would close the quoted value and change the condition, so no selection
    // is built.
    EXPECT_EQ(msCountSelection("c1\" || ManagerType==\"NYL", 0), "");
    EXPECT_EQ(managedNodeSelection("node2"), "Hostname == \"node2\"");
    EXPECT_EQ(managedNodeSelection("a\"b"), "");

    // The code level is asked while unknown, kept once learned.
    std::mutex lock;
    // MS_LEVEL_UNKNOWN doubles as the mark that nothing has been learned yet, so an unknown answer
    // leads to another question.
    int level = MS_LEVEL_UNKNOWN, asked = 0, answer = MS_LEVEL_UNKNOWN;
    const auto determine = [&] {
        ++asked;
        return answer;
    };
    EXPECT_EQ(msCodeLevel(lock, level, determine), MS_LEVEL_UNKNOWN); // not reached
    answer = MS_LEVEL_NO_MANAGE_REQUEST;
    EXPECT_EQ(msCodeLevel(lock, level, determine), 0);
    answer = MS_LEVEL_MANAGE_REQUEST;
    // The answer has changed, but the level learned before is returned without asking. That is why
    // two calls are counted for three lookups.
    EXPECT_EQ(msCodeLevel(lock, level, determine), 0);
    EXPECT_EQ(asked, 2);
}

TEST_F(Firmware, TracesShowNoKey)
{
    const fs::path trc = startAgentTrace("FIRMWARE_WORK", "firmware_work", "poll.trc");
    {
        ScriptedSlots slots;
        // The key stands twice, in upper and in lower case, so masking just the exact spelling of
        // the field would show up in the trace.
        slots.set("H0", std::string("DIZKEY=0123456789ABCDEF;") + kRecord);
        slots.set("H1", "VskHostName=c1;DIZKey=0123456789abcdef;"); // does not parse
        RTASSentry sentry(0, slots);
        sentry.RegisterForUpdates(receiver, &events);
        sentry.operationStatus("H0", VSK_ADD_EVENT, 0);
        slots.set("H0", "");
        sentry.QueryRTAS();
        MgmtSvrInfo info("");
        sentry.getMgmtSvrInfo("H1", info, 1);
        // This platform's first poll.
        RTASSentry platform(300, platformSlotReader());
        platform.RegisterForUpdates(receiver, &events);
    }
    // The trace must be flushed before the file is read, or the last lines could be absent and the
    // search for the key would prove little.
    tr_flush_1();
    NYL_COMMON::TRACE_ENABLED = false;
    tr_unregister_component_1("_CSD");
    // The add and the delete of H0. H1 does not parse and the platform's reader has no records, so
    // neither adds an event.
    EXPECT_EQ(events.size(), 2u);
    std::ifstream in(trc, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    // Lower case lets one search find both spellings of the key; the expected lines below are
    // written in lower case for the same reason.
    for (char &c : text)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(text.find("0123456789abcdef"), std::string::npos);
    // The poll's lines are there, the key masked.
    EXPECT_NE(text.find("for h0, old info==[], new info==[dizkey=xxxxxxxxxxxxxxxx;vskhostname=c1;"), std::string::npos);
    EXPECT_NE(text.find("saving new info as old info"), std::string::npos);
    // The result is 1 because the text in H1 lacks fields; its key must be masked even so.
    EXPECT_NE(text.find("parse error occured, rtassentry::parse() returned 1"), std::string::npos);
    EXPECT_NE(text.find("rtas not supported on this machine, returning -1"), std::string::npos);
    EXPECT_NE(text.find("rtassentry::queryrtas() called, but rtas not supported on this machine - stopping all "
                        "polling of rtas info"),
              std::string::npos);
}

} // namespace
