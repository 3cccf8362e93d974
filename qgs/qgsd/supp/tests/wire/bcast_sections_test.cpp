// The readers of a protocol broadcast's sections over broadcasts gswire/supp.py laid out
// (bcast_section_cases.h): what each reader yields from a well-formed one, which section
// refuses each hostile one, every section refused off its 4-byte place, and the other
// daemon dropping and counting each hostile broadcast with nothing left running. Each
// payload is read from a buffer of exactly its size, so a read past its end shows under
// the sanitizers.
#include <gtest/gtest.h>

#include <stddef.h>

#include <string>
#include <tuple>
#include <vector>

#include <bcast_section_cases.h>
#include <grsv_bcast_sections.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_group.h>
#include <grsv_protocol_mgr.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using bcastcases::kRows;

std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += std::string{digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

std::string hex(const SWireValue &v)
{
    return hex(v.bytes, v.length);
}

std::string idsText(const std::vector<SProviderId> &ids)
{
    std::string s;
    for (const SProviderId &i : ids)
        s += (s.empty() ? "" : ",") + std::to_string(i.node) + "." + std::to_string(i.instance) + "." +
             std::to_string(i.serial) + "." + std::to_string(i.clientLevel) + "." + std::to_string(i.suppLevel);
    return s;
}

std::string entriesText(const std::vector<SWireFailure> &entries)
{
    std::string s;
    for (const SWireFailure &f : entries)
        s += (s.empty() ? "" : ",") + std::to_string(f.reason) + ":" + std::to_string(f.code) + ":" + idsText({f.id});
    return s;
}

// What the readers yielded, in make_bcast_section_cases.py's form.
std::string yielded(const SWireBcast &b)
{
    const size_t attrBytes = WireOldLayout(b.header.version) ? sizeof(InternalAttributes1) : sizeof(InternalAttributes2);
    std::vector<std::string> parts;
    if (b.contents & kBcastHasMembership)
        parts.push_back("membership=" + hex(b.attributes.data(), attrBytes) + "/" + idsText(b.current) + "/" +
                        idsText(b.changing) + "/" + hex(b.currentState));
    const struct {
        uint32_t bit;
        const char *name;
        const SWireValue &v;
    } values[] = {{kBcastHasStateValue, "state=", b.proposedState},
                  {kBcastHasPBM, "pbm=", b.pbm},
                  {kBcastHasSourceState, "source=", b.sourceState}};
    for (const auto &v : values)
        if (b.contents & v.bit)
            parts.push_back(v.name + hex(v.v));
    if (b.contents & kBcastHasExpelInfo)
        parts.push_back("expel=" + std::to_string(b.expelPhase) + "/" + idsText(b.expelled) + "/" + hex(b.expelFlag));
    for (const auto &[bit, name, entries] : {std::tuple{kBcastHasLeaveInfo, "leave=", &b.leaves},
                                             std::tuple{kBcastHasFailureInfo, "failures=", &b.failures}})
        if (b.contents & bit)
            parts.push_back(name + entriesText(*entries));
    if (b.contents & kBcastHasAnnouncementInfo)
        parts.push_back("announced=" + idsText(b.announced));
    if (b.contents & kBcastHasChangeAttrInfo)
        parts.push_back("attributes=" + hex(b.changeAttributes.data(), attrBytes));
    std::string s;
    for (const std::string &p : parts)
        s += (s.empty() ? "" : " ") + p;
    return s;
}

uint32_t contentsOf(const std::vector<uint8_t> &bytes)
{
    return grsvtest::u32(bytes, offsetof(supp_protocol_bcast2, bcastContents));
}

uint16_t versionOf(const std::vector<uint8_t> &bytes)
{
    return grsvtest::u16(bytes, 2);
}

class BcastSections : public grsvtest::OnThePbsDouble {};

TEST_F(BcastSections, EachRowYieldsItsSectionsOrIsRefusedByTheSectionAtFault)
{
    for (const auto &r : kRows) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> exact(r.bytes); // no slack past the payload
        SWireBcast b;
        EXPECT_EQ(r.failing == 0, ReadWireBcast(exact.data(), exact.size(), &b));
        SWireBcast sections;
        EXPECT_EQ(r.failing,
                  ReadWireBcastSections(exact.data(), exact.size(), versionOf(exact), contentsOf(exact), &sections));
        if (r.failing == 0) {
            EXPECT_EQ(r.yields, yielded(b));
            EXPECT_EQ(nullptr, WireBcastFault(exact.data(), exact.size()));
        } else {
            const char *fault = WireBcastFault(exact.data(), exact.size());
            ASSERT_NE(nullptr, fault);
            EXPECT_STREQ(WireBcastSectionName(r.failing), fault);
        }
    }
}

// Every section of every well-formed row reads at its place, ends at a multiple of 4,
// and is refused 1, 2 or 3 bytes off it and at the payload's end.
TEST_F(BcastSections, ASectionOffItsFourBytePlaceIsRefused)
{
    for (const auto &r : kRows) {
        if (r.failing != 0)
            continue;
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> exact(r.bytes);
        const uint16_t version = versionOf(exact);
        const uint32_t contents = contentsOf(exact);
        size_t at = kWireBcastSectionsAt;
        for (uint32_t bit = 1; bit <= kBcastHasChangeAttrInfo; bit <<= 1) {
            if ((contents & bit) == 0)
                continue;
            SCOPED_TRACE(WireBcastSectionName(bit));
            SWireBcast b;
            for (size_t off = 1; off < 4; ++off)
                EXPECT_EQ(0u, ReadWireBcastSection(bit, exact.data(), exact.size(), at + off, version, &b));
            EXPECT_EQ(0u, ReadWireBcastSection(bit, exact.data(), exact.size(), exact.size(), version, &b));
            at = ReadWireBcastSection(bit, exact.data(), exact.size(), at, version, &b);
            ASSERT_NE(0u, at);
            EXPECT_EQ(0u, at % 4);
            EXPECT_LE(at, exact.size());
        }
    }
}

// The group g1 at a daemon that node 2 leads, knowing every provider the rows name.
struct OtherDaemon {
    OtherDaemon() : made("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"), {2, grsvtest::kMe, 3, 4095}), group(*made) {}
    void knowRowsProviders()
    {
        made.member(2, 3);
        made.member(3, 1);
        made.member(4095, 6);
    }
    // Handles the bytes as a broadcast from the leader; the trace written.
    std::string handle(const std::vector<uint8_t> &bytes)
    {
        auto m = grsvtest::received(&group, bytes);
        if (m == nullptr)
            return "not a message";
        return grsvtest::traced([&] { m->HandleProtocolBroadcasts(); });
    }
    grsvtest::TestGroup made;
    SGroup &group;
};

TEST_F(BcastSections, TheOtherDaemonDropsAndCountsEachHostileBroadcast)
{
    for (const auto &r : kRows) {
        if (r.failing == 0)
            continue;
        SCOPED_TRACE(r.name);
        OtherDaemon d;
        d.knowRowsProviders();
        const std::string traced = d.handle(r.bytes);
        EXPECT_EQ(1, d.group.numberSDaemonMsgDropped);
        EXPECT_EQ(nullptr, d.group.protocolManager->GetExecutingProtocol());
        EXPECT_NE(std::string::npos, traced.find(std::string("Protocol broadcast (") +
                                                 WireBcastSectionName(r.failing) + ") does not read: dropped."))
            << traced;
    }
}

// A broadcast that reads but names an expellee or a failed member the group does not
// know is not one this daemon can run: dropped and counted, its copy gone.
TEST_F(BcastSections, AnUnknownExpelleeOrFailedMemberDropsTheBroadcast)
{
    struct Row {
        const char *row;
        uint16_t request;
        const char *traced;
    } rows[] = {{"expel with a 5-byte flag", 4, "Cannot find expellee provider matching id"},
                {"failures", 2, "Received failure protocol, could not find provider, pId["}};
    for (const Row &c : rows) {
        SCOPED_TRACE(c.row);
        std::vector<uint8_t> bytes;
        for (const auto &r : kRows)
            if (std::string(r.name) == c.row)
                bytes = r.bytes;
        ASSERT_FALSE(bytes.empty());
        bytes[8] = static_cast<uint8_t>(c.request);
        bytes[9] = 0;
        OtherDaemon d;
        d.made.member(2, 3); // the proposer alone
        const std::string traced = d.handle(bytes);
        EXPECT_EQ(1, d.group.numberSDaemonMsgDropped);
        EXPECT_EQ(nullptr, d.group.protocolManager->GetExecutingProtocol());
        EXPECT_NE(std::string::npos, traced.find(c.traced)) << traced;
    }
}

} // namespace
