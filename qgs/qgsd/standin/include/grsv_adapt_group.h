// The built-in adapter membership groups of grsvd as the topology client calls them (a
// stand-in: the group layer replaces it). The tables of the twelve groups are the real
// ones; the group itself only records what it is told (Calls(), and a TRACE_FYI line
// "Adapter group stand-in ..." each) and keeps the alias of each adapter it was told
// joined, as a provider would. EstablishBuiltInGroups makes all twelve at start-up, as
// if a client had subscribed to each.
#ifndef GRSV_ADAPT_GROUP_H
#define GRSV_ADAPT_GROUP_H

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_trace.h>

class PMAdaptMbr;
class PMIPAddr;

enum ESpecialDataTypes : int { SpecialDataDeath = 1, SpecialDataAliases = 2 };

class SGroupAdaptMbr : public SGroup {
public:
    static constexpr int numberOfGroups = 12;
    // By adapter group number: the name, the topology network type followed (a
    // substring of the network's type), the interface-name prefixes (";" between them),
    // the special data wanted (1 death, 2 alias) and whether only adapters of the
    // prefixes count.
    static const char *const amGroupName[numberOfGroups];
    static const char *const amGroupTypes[numberOfGroups];
    static const char *const amAdaptTypes[numberOfGroups];
    static const int amNeedSpecial[numberOfGroups];
    static const int amAdapterSpecific[numberOfGroups];

    explicit SGroupAdaptMbr(const char *name);
    virtual ~SGroupAdaptMbr();
    SGroupAdaptMbr(const SGroupAdaptMbr &) = delete;
    SGroupAdaptMbr &operator=(const SGroupAdaptMbr &) = delete;

    // The index of the name in amGroupName, -1 for none. With the out arguments:
    // globalise false and have-network true, except group 1 on node 0.
    static short FindNetworkNumber(SGroupName *name, int *globalise, int *haveNetwork);
    // True for the name of a built-in adapter-membership group.
    static Boolean AdapterGroup(const SGroupName *name);
    // Makes the group's PMAdaptMbr (none for a name of no built-in group).
    void EstablishMetaGroup() override;
    void SelfInsertedCallback(Boolean inserted, Boolean) override;
    // Nobody joins an adapter group: the join is queued in error (kProtErrInvalidGroup),
    // and the next pass refuses it to its client.
    void JoinTheGroup(SJoinProtocol *join) override;
    virtual void EstablishDelayedInsertCB(int valid);
    // The meta group's news of a node stays the base's.
    using SGroup::MetaGroupInsertDone;
    // One adapter is a member (the address, when given, becomes the group's).
    virtual void MetaGroupInsertDone(uint16_t node, uint16_t instance);
    virtual void MetaGroupInsertDone(uint16_t node, uint16_t instance, PMIPAddr *address);
    // The initial membership was empty.
    virtual void MetaGroupInsertDone();
    // count adapters failed; the arrays stay the caller's, the addresses become the group's.
    virtual void AdaptersFailed(int count, uint16_t *nodes, uint16_t *instances, int *reasons, PMIPAddr **addresses);
    void WriteName(TraceStream &ts, const TraceLevel &level) override;
    // Whether group number wants the kind of special data; QGSD_ENET_USE_SPECIAL_DATA,
    // read at the first call, sets (non-zero) or clears (0) the alias bit of group 0.
    static Boolean GroupWantsSpecialData(int number, ESpecialDataTypes kind);

    const SGroupName &GetName() const { return *groupName; }
    PMAdaptMbr *GetPMAdaptMbr() const { return pmAdaptMbr; }

    // Stand-in only.
    // What the groups were told, in order ("MetaGroupInsertDone(enMembership 2/1
    // (10.0.1.2))", "AdaptersFailed(enMembership 2/1 reason 128 (10.0.1.2))",
    // "EstablishDelayedInsertCB(enMembership 1)", "MetaGroupInsertDone(enMembership)").
    static std::vector<std::string> &Calls();
    // The environment is read again at the next GroupWantsSpecialData.
    static void ResetSpecialData();
    // All twelve built-in groups, established (kept until exit).
    static void EstablishBuiltInGroups();
    // The (node, instance) members the group was told of.
    std::vector<std::pair<uint16_t, uint16_t>> Members() const;

private:
    void record(const std::string &what);

    PMAdaptMbr *pmAdaptMbr;
    Boolean needsPriming;
    std::map<std::pair<uint16_t, uint16_t>, std::unique_ptr<PMIPAddr>> aliases;
};

#endif
