// Stand-in of the adapter membership groups: the real tables, and a group that records
// what its PMAdaptMbr tells it and keeps the aliases of its members.
#include <grsv_adapt_group.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include <grsv_group_attributes.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr.h>
#include <pm_adapt_mbr.h>
#include <pm_ip_addr.h>

// The arrays here are parallel: one index, the network number, picks a group's name, its network
// type, its adapter prefixes and its special-data bits. Index 1, for example, is dpnRawMembership,
// type zvk, prefixes "dpn;zq". An entry inserted or moved in one array must be inserted or moved
// in all of them.
const char *const SGroupAdaptMbr::amGroupName[numberOfGroups] = {
    "enMembership",   "dpnRawMembership", "trMembership",   "fddiMembership", "atmMembership",  "rs232Membership",
    "tmscsiMembership", "tmssaMembership", "slipMembership", "vj0Membership",  "myriMembership", "allAdapterMembership"};
const char *const SGroupAdaptMbr::amGroupTypes[numberOfGroups] = {
    "ether", "zvk", "token", "fddi", "atm", "rs232", "tmscsi", "tmssa", "slip", "vjlan", "myrinet", "all_adapter"};
const char *const SGroupAdaptMbr::amAdaptTypes[numberOfGroups] = {
    "eth", "dpn;zq", "tr", "fi", "at", "tty", "scsi", "ssa", "tty", "eth", "myri", "all_adapter"};
// Bit masks, tested against an ESpecialDataTypes value in GroupWantsSpecialData; for index 0 the
// alias bit given here is only a default that the environment can override.
const int SGroupAdaptMbr::amNeedSpecial[numberOfGroups] = {3, 3, 1, 1, 1, 1, 1, 1, 1, 3, 1, 3};
const int SGroupAdaptMbr::amAdapterSpecific[numberOfGroups] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

// Group 0's alias bit as the environment left it: -1 not read yet.
int enetAliases = -1;

std::string address_text(const PMIPAddr *a)
{
    // No address gives empty text, so callers can append the result unconditionally.
    if (a == nullptr)
        return "";
    char text[INET_ADDRSTRLEN] = "";
    const uint32_t w = a->Word(0);
    inet_ntop(AF_INET, &w, text, sizeof text);
    return std::string(" (") + text + ")";
}

} // namespace

namespace {

// What every adapter group is made with: batching both, one phase, approve by default,
// no time limits, no source group, made by no client.
SGroupAttributes adapterAttributes(const char *name)
{
    return SGroupAttributes(GR_SV_BATCH_BOTH, 1, 1, 1, 3, 0, 0, name, nullptr, 1, 0, 0);
}

} // namespace

// Each daemon leads its own adapter groups: their members are its topology's news.
SGroupAdaptMbr::SGroupAdaptMbr(const char *name)
    : SGroup(std::make_unique<SGroupAttributes>(adapterAttributes(name)).get(), std::make_unique<SGroupName>(name).get(),
             gkTRUE),
      pmAdaptMbr(nullptr), needsPriming(gkFALSE)
{
}

SGroupAdaptMbr::~SGroupAdaptMbr()
{
    delete pmAdaptMbr;
}

std::vector<std::string> &SGroupAdaptMbr::Calls()
{
    // Built on first use and shared by all groups, so calls to different groups stand in one list
    // in the order they were made.
    static std::vector<std::string> calls;
    return calls;
}

void SGroupAdaptMbr::record(const std::string &what)
{
    Calls().push_back(what);
    _traceStream << TRACE_FYI << GRSV_HERE << "Adapter group stand-in: " << what.c_str() << endl;
}

Boolean SGroupAdaptMbr::AdapterGroup(const SGroupName *name)
{
    if (name == nullptr)
        return gkFALSE;
    for (short i = 0; i < numberOfGroups; ++i)
        if (*name == amGroupName[i])
            return gkTRUE;
    return gkFALSE;
}

short SGroupAdaptMbr::FindNetworkNumber(SGroupName *name, int *globalise, int *haveNetwork)
{
    // Stays -1 when no name matches, which EstablishMetaGroup relies on; the name itself must not
    // be null.
    short found = -1;
    for (short i = 0; i < numberOfGroups; ++i)
        if (*name == amGroupName[i]) {
            found = i;
            break;
        }
    // The two flags are written only when both pointers are given; passing just one leaves it
    // untouched.
    if (globalise != nullptr && haveNetwork != nullptr) {
        *globalise = gkFALSE;
        *haveNetwork = gkTRUE;
        // Only network 1 on node 0 is reported as having no network of its own and needing to be
        // globalised.
        if (found == 1 && gMyNodeId.nodeNum == 0) {
            *globalise = gkTRUE;
            *haveNetwork = gkFALSE;
        }
    }
    return found;
}

void SGroupAdaptMbr::EstablishMetaGroup()
{
    const short number = FindNetworkNumber(groupName, nullptr, nullptr);
    if (number < 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Attempting subscription for non-existent adapter group ["
                     << static_cast<const STSuppNames &>(*groupName) << "]" << endl;
        return;
    }
    // Set before the PMAdaptMbr is made, because that object receives this group: a
    // MetaGroupInsertDone arriving during its construction clears the flag, and setting it
    // afterwards would undo that.
    needsPriming = gkTRUE;
    pmAdaptMbr = new PMAdaptMbr(this, number, groupName);
}

void SGroupAdaptMbr::JoinTheGroup(SJoinProtocol *join)
{
    // A client's join is never carried out here: it is marked with the invalid-group error and
    // handed to the protocol manager, which must be established before the join can be saved in
    // it.
    join->SetErrorCondition(kProtErrInvalidGroup);
    EstablishProtocolManager();
    protocolManager->SaveUnsentProtocol(join);
    EstablishDelayedProtocol(0);
}

void SGroupAdaptMbr::SelfInsertedCallback(Boolean inserted, Boolean)
{
    if (!inserted) {
        delete pmAdaptMbr;
        // Nulled so that the destructor does not delete the same object again.
        pmAdaptMbr = nullptr;
    }
}

void SGroupAdaptMbr::EstablishDelayedInsertCB(int valid)
{
    record("EstablishDelayedInsertCB(" + Name() + " " + std::to_string(valid) + ")");
}

void SGroupAdaptMbr::MetaGroupInsertDone(uint16_t node, uint16_t instance)
{
    MetaGroupInsertDone(node, instance, nullptr);
}

void SGroupAdaptMbr::MetaGroupInsertDone(uint16_t node, uint16_t instance, PMIPAddr *address)
{
    needsPriming = gkFALSE;
    record("MetaGroupInsertDone(" + Name() + " " + std::to_string(node) + "/" +
           std::to_string(instance) + address_text(address) + ")");
    // The group takes ownership of the address here. A repeated insert of the same node and
    // instance frees the earlier alias, and a null address still makes the pair a member.
    aliases[{node, instance}].reset(address);
}

void SGroupAdaptMbr::MetaGroupInsertDone()
{
    needsPriming = gkFALSE;
    record("MetaGroupInsertDone(" + Name() + ")");
}

void SGroupAdaptMbr::AdaptersFailed(int count, uint16_t *nodes, uint16_t *instances, int *reasons,
                                    PMIPAddr **addresses)
{
    std::string what = "AdaptersFailed(" + Name();
    for (int i = 0; i < count; ++i) {
        // The address is turned into text before it is deleted below. With node 3, instance 1 and
        // reason 2 and no addresses, this appends " 3/1 reason 2".
        what += " " + std::to_string(nodes[i]) + "/" + std::to_string(instances[i]) + " reason " +
                std::to_string(reasons[i]) + address_text(addresses != nullptr ? addresses[i] : nullptr);
        // Erasing frees the alias kept since the insert, while the caller's address is freed
        // separately, so the two must be distinct objects. The addresses array itself remains the
        // caller's.
        aliases.erase({nodes[i], instances[i]});
        if (addresses != nullptr)
            delete addresses[i];
    }
    record(what + ")");
}

void SGroupAdaptMbr::WriteName(TraceStream &ts, const TraceLevel &)
{
    ts << static_cast<const STSuppNames &>(*groupName);
}

Boolean SGroupAdaptMbr::GroupWantsSpecialData(int number, ESpecialDataTypes kind)
{
    // The environment is consulted once and the answer kept. Unset leaves the table's bit; "0" or
    // text that is not a number turns aliases off, and "1" turns them on.
    if (enetAliases < 0) {
        enetAliases = amNeedSpecial[0] & SpecialDataAliases;
        if (const char *v = getenv("QGSD_ENET_USE_SPECIAL_DATA"))
            enetAliases = atoi(v) == 0 ? 0 : SpecialDataAliases;
    }
    if (number < 0 || number >= numberOfGroups)
        return gkFALSE;
    int bits = amNeedSpecial[number];
    // Only the alias bit of group 0 is replaced; its other bits still come from the table.
    if (number == 0)
        bits = (bits & ~SpecialDataAliases) | enetAliases;
    return (bits & kind) != 0 ? gkTRUE : gkFALSE;
}

void SGroupAdaptMbr::ResetSpecialData()
{
    // Makes the next GroupWantsSpecialData read the environment again, so a changed setting takes
    // effect.
    enetAliases = -1;
}

void SGroupAdaptMbr::EstablishBuiltInGroups()
{
    // Kept for the process's life in a plain array, which no exit handler takes down:
    // a group gone at exit would unsubscribe from a topology daemon that may be gone.
    static SGroupAdaptMbr *builtIn[numberOfGroups];
    for (int i = 0; i < numberOfGroups; ++i) {
        builtIn[i] = new SGroupAdaptMbr(amGroupName[i]);
        // A separate step, since the constructor leaves pmAdaptMbr null and the group has no
        // source of members until this call.
        builtIn[i]->EstablishMetaGroup();
    }
}

std::vector<std::pair<uint16_t, uint16_t>> SGroupAdaptMbr::Members() const
{
    std::vector<std::pair<uint16_t, uint16_t>> out;
    // The keys alone decide membership, so members inserted without an address are listed too.
    for (const auto &m : aliases)
        out.push_back(m.first);
    return out;
}
