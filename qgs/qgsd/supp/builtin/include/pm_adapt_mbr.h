// The link between one built-in adapter membership group and the topology daemon. It
// chooses the configured networks the group follows (by network type, and for mixed
// networks or adapter-specific groups by the interface-name prefixes of their
// adapters), keeps one topology subscription per followed network, and turns the
// adapter events of those subscriptions into the group's joins and failures, each
// adapter with an instance number: the digits of its interface name, or, for a group
// that wants alias data, 1, 2, 3 ... per node in the order its adapter incarnations are
// first seen (a death finds the number its incarnation joined with). Every topology
// configuration update re-evaluates the networks. One thread (the dispatcher's).
#ifndef PM_ADAPT_MBR_H
#define PM_ADAPT_MBR_H

#include <stdint.h>

#include <topoapi.h>

#include <grsv_group_names.h>
#include <grsv_trace.h>
#include <grsv_values.h>

#include <grsv_topology_client.h>
#include <pm_ip_addr.h>

class SGroupAdaptMbr;

typedef short SGroupAdaptNumber;

// One subscribed topology network.
struct PMAdaptSubEntry {
    Hb_Subscription_Group hbSubscriptionGroup; // the network's adapters, as subscribed
    short hbNetNum;                            // the topology network number
    Boolean needInitial;                       // its first new group is still to come
    STSuppNames subscriptionName;              // the name at the topology daemon
    STSuppNames hbNetName;                     // the network's name
    Boolean stillExists;                       // marked by the last re-evaluation
    Boolean isMixedNet;                        // type holds "Geo_" or "mixed"
};

class PMAdaptMbr : public GSTopObject, public PMAdaptLink {
public:
    static constexpr int nodeHashSlots = 128;
    static constexpr uint16_t kUnknownInstance = 0xFFFF;
    // The longest subscription name the topology daemon keeps (its field is 32 bytes).
    static constexpr int kMaxSubscriptionName = 31;

    // Takes a slot of the topology client's table, reads the networks and subscribes,
    // then tells the group whether it found any (EstablishDelayedInsertCB).
    PMAdaptMbr(SGroupAdaptMbr *group, SGroupAdaptNumber number, SGroupName *name);
    // Gives the slot back and unsubscribes every entry.
    ~PMAdaptMbr() override;
    PMAdaptMbr(const PMAdaptMbr &) = delete;
    PMAdaptMbr &operator=(const PMAdaptMbr &) = delete;

    // One event of subscription index (from MyEvent).
    void HandleEvent(Hb_Events event, Hb_Group *group, int index) override;
    // The lowest index whose subscription has that name, or -1.
    int MyEvent(const char *subscriptionName) override;
    // Subscribes networks right for the group and not yet followed, drops those gone;
    // the number of new subscriptions.
    int ReEvaluateConfiguration() override;
    // Whether an entry follows a network of that number's name (and marks it).
    virtual Boolean AlreadySubscribed(short network);
    virtual void CompressAndMarkAdaptSubEntries();
    virtual void RemoveDeadNetworks();
    virtual short GetNetworkNumber() const { return networkNum; }
    // 0xFFFF when unknown.
    virtual uint16_t GetInstanceNumber(uint16_t adapter, Boolean useAlias, uint16_t node,
                                       Hb_Adapter_Identifier *id, Boolean remove);
    virtual int CheckOrExpandAdapterArray(short network);
    virtual uint16_t HashInstanceNumber(Hb_Adapter_Identifier *id, uint16_t node, Boolean remove);
    virtual uint16_t InsertHashInstance(uint32_t incarnation, uint16_t node, int bucket);
    virtual uint16_t DeleteHashInstance(uint32_t incarnation, uint16_t node, int bucket);
    virtual TraceStream &WriteData(TraceStream &ts);
    virtual TraceStream &WriteDataLevel(TraceStream &ts, const TraceLevel &level);
    virtual TraceStream &WriteSubHeader(TraceStream &ts);
    virtual TraceStream &WriteSubEntry(TraceStream &ts, int index, PMAdaptSubEntry *entry);

    Boolean IsThisRightToSubscribe(short network, int *isMixed);
    static STSuppNames GetNetworkName(short network);

    Boolean IsAdapterSpecific() const override { return isAdapterSpecific; }
    Boolean IsValid() const { return valid; }
    int SubscriptionCount() const { return hbNetCount; }
    // The entry at index (null for a free slot or one out of range).
    const PMAdaptSubEntry *Entry(int index) const;
    int EntryHigh() const { return pmAdaptSubHigh; }

    // The subscription name of group, type, group number and counter, at most 31
    // characters: the type is cut first, then the group's name, so that the two numbers
    // that make it unique stay whole.
    static void SubscriptionName(char out[kMaxSubscriptionName + 1], const char *group, const char *type,
                                 unsigned number, unsigned counter);

private:
    struct PMAdaptIncarHash {
        uint32_t hbIncarnation;
        uint16_t adaptInstance;
        PMAdaptIncarHash *nextIncarnation;
    };
    struct PMAdaptNodeHash {
        uint16_t nodeNumber;
        uint16_t nodeInstance; // the last instance given on the node
        PMAdaptNodeHash *nextNode;
        PMAdaptIncarHash *nextIncarnation;
    };
    struct Collected;

    void collect(Hb_Group *group, PMAdaptSubEntry *entry, Boolean remove, Boolean aliases, Boolean initial,
                 Collected &out);
    void traceAdapters(const Collected &c, Boolean aliases);
    // The group hears of each collected adapter's join (the addresses become its own).
    void report_joins(Collected &c, Boolean aliases);
    void freeNodeHash();

    SGroupAdaptMbr *mySuppGroup;
    SGroupAdaptNumber networkNum;
    SGroupName networkName;
    int adaptArrayIndex;
    int adaptSubCounter;
    String networkGroupType;
    String networkAdaptTypeList[10];
    String networkAdaptTypeNames;
    Boolean isAdapterSpecific;
    short hbNetCount;
    int pmAdaptSubSlots;
    int pmAdaptSubHigh;
    PMAdaptSubEntry **pmAdaptSubEntries;
    int compressedSubArray;
    int compressMoved;
    Boolean valid;
    Boolean isAllAdaptGroup;
    PMAdaptNodeHash **nodeHash;
};

TraceStream &operator<<(TraceStream &ts, PMAdaptMbr &m);

// The decimal number from the first digit of an interface name ("eth1" 1, "en12" 12);
// 0 without a digit.
unsigned obtainInterfaceInstance(const char *name);
// Whether the name begins with one of the list's prefixes (up to the first empty one).
Boolean IsAdapterTypeMatching(const String *list, const char *name);
// The list's ten entries from text split at ";" (empty pieces skipped).
void buildAdapterTypeList(String *list, const char *text);

#endif
