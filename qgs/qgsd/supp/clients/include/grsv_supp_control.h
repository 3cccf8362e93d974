// The daemon's one registry of its local clients and of the groups it knows: the clients
// indexed by their socket descriptor, the groups in slots found by name or by pointer,
// the counters the status displays show, the listening socket opened once the daemon is
// ready for clients, and the displays the controller's status requests ask for. Created
// once at start-up (InitSSuppControl), before any other part of the client layer; every
// operation runs on the daemon's one thread.
#ifndef GRSV_SUPP_CONTROL_H
#define GRSV_SUPP_CONTROL_H

#include <sys/types.h>

#include <ostream>
#include <string>
#include <unordered_map>

struct FFDCID;
class SGroup;
class SGroupName;
class SSuppConnSocket;
class SSupplicant;
class TraceStream;
struct TraceLevel;

// The lowest client interface levels that support deactivate on failure and attribute
// changes.
constexpr int ourSuppDeactOnFailureLevel = 3;
constexpr int ourSuppChangeAttrLevel = 4;

typedef int SSuppHash;
typedef int SGroupHash;

class SSuppControl {
public:
    // The registry; null until InitSSuppControl has run.
    static SSuppControl *gSSuppControl;
    static bool fgExists;
    static constexpr SSuppHash kSuppArrayBaseSlots = 64;
    static constexpr SGroupHash kGroupArrayBaseSlots = 64;

    // Creates the registry, its host-membership group (slot 0) and seeds the provider
    // serial counter from this node's identity: 0; -1 (logged) when one exists already,
    // which stays.
    static int InitSSuppControl();

    // A second registry ends the daemon (exit 255, the mark file written as died).
    SSuppControl();
    // Deletes the clients still held; with groups still registered it ends the daemon
    // instead (exit 255).
    virtual ~SSuppControl();
    SSuppControl(const SSuppControl &) = delete;
    SSuppControl &operator=(const SSuppControl &) = delete;

    // Opens the client listening socket the first time; later calls do nothing. 0.
    int PrepareForSupplicants();

    // ---- clients (their constructor and destructor call these)
    // Inserts the client under its socket descriptor: the new number connected, or -1
    // (logged, a conflict counted) when the slot is taken or the descriptor negative.
    int AddSupplicant(SSupplicant *client);
    // The client on that descriptor, or null (a descriptor outside the table is logged).
    SSupplicant *FindSupplicant(int descriptor);
    // Empties the descriptor's slot and returns its client (not deleted); null (logged)
    // for an empty slot or a descriptor outside the table.
    SSupplicant *RemoveSupplicant(int descriptor);
    SSupplicant *RemoveSupplicant(SSupplicant *client);
    // The client table (null slots free) and its size, valid until the next insertion.
    SSupplicant **getSuppArray() { return suppArray; }
    SSuppHash getSuppArraySlots() const { return suppArraySlots; }

    // Sends the identifier to every client in slot order; how many it went to.
    int send_ffdc_to_clients(FFDCID *id);

    // ---- groups (their initialisation and destructor call these)
    // Puts the group into the lowest free slot (the table grows by 64 when full): the
    // new number of groups.
    int AddGroup(SGroup *group);
    // The first group in slot order whose MatchName accepts the name, or null.
    SGroup *FindGroup(const SGroupName &name);
    // Takes this very group (or the first matching the name) out of its slot and
    // returns it; null when it is not registered.
    SGroup *RemoveGroup(SGroup *group);
    SGroup *RemoveGroup(const SGroupName &name);
    int NumberOfGroups() const { return numberGroups; }

    // The bounds of the groups clients make the daemon serve (a join to a group it does
    // not serve yet): a user other than root makes at most kMaxGroupsOfUser of those
    // served at a time, and such a join finds at most kMaxGroups served in all; root's
    // joins are not bounded. A group counts for the user until it is destroyed.
    static constexpr int kMaxGroupsOfUser = 256;
    static constexpr int kMaxGroups = 4096;
    // Whether a client of uid may make one more group: false past a bound, with a
    // TRACE_WARNING line (at most one a minute for each of the two bounds: refusals are
    // a user's to repeat).
    bool MayMakeGroup(uid_t uid);
    // The groups served now that the clients of uid made.
    int GroupsMadeBy(uid_t uid) const;
    // The registered groups for which counted answers true.
    int CountGroups(bool (*counted)(const SGroup *group)) const;

    // ---- counters: add n (may be negative); the new value
    int IncrProviders(int n) { return numberProviders += n; }
    int IncrLocalProviders(int n) { return numberLocalProviders += n; }
    int IncrLocalSubscribers(int n) { return numberLocalSubscribers += n; }

    // ---- displays (grsv_supp_displays.cpp). Group names come as the controller's data
    // and its length, never read past it; a name counts from 2 bytes on.
    // The clients into the controller's reply (dae_inform_*): catalog texts, or fixed
    // English.
    // Fills the runtime's report slots of the client registry (grsv_reports.h): each
    // works on gSSuppControl, and does nothing while there is none.
    static void RegisterReports();
    // Fills the topology client's slots the registry hears (pm_listener): the end of a
    // simulated death opens the clients' socket, a changed adapter table goes to the
    // clients that asked for it.
    static void ListenToTopology();
    // Fills the name server's slot the registry hears (ns_listener): an established
    // cluster domain opens the clients' socket.
    static void ListenToDomain();
    void LongStatus();
    void CanonicalLongStatus();
    // Trace-stream displays at level 16 (the stream's level restored after).
    virtual void DisplayGroupsRequest(short _long, const void *name, int length);
    // Every group with providers, at level 0x810.
    virtual void DisplayGroupMemberships();
    virtual void DisplaySupplicantRequest(short _long);
    virtual void DisplayCanonicalVotingRequest(short _long, const void *name, int length);
    virtual void DisplayVotingRequest(short _long, const void *name, int length);
    // The 26 lines of object construction and destruction counts.
    virtual void DisplayObjectCounts();

    // ---- trace writers; none ends the trace line.
    virtual TraceStream &WriteData(TraceStream &ts);
    virtual TraceStream &WriteClData(TraceStream &ts);
    virtual TraceStream &WriteGrData(TraceStream &ts);
    virtual TraceStream &WriteDataLevel(TraceStream &ts, const TraceLevel &level);

private:
    int InitSuppConnSocket();
    int InsertSupplicant(SSupplicant *client, SSuppHash slot);
    SSuppHash ExpandSuppArray(SSuppHash slot);
    SGroupHash FindGroupSlot();
    void ExpandGroupArray();
    SGroup *FindGroup(const SGroupName &name, SGroupHash *slot);
    SGroup *FindGroup(const SGroup *group, SGroupHash *slot);
    SGroup *ReclaimGroupSlot(SGroupHash slot);
    // The group named by the controller's data, or null with *named false when the data
    // names none (under 2 bytes).
    SGroup *RequestedGroup(const void *name, int length, bool *named);
    // The number of groups as a line, then RequestedGroup.
    SGroup *HeadedLookup(const void *name, int length, bool *named);

    SSuppConnSocket *suppConnSocket = nullptr;
    SSuppHash suppArraySlots = 0;
    SSupplicant **suppArray = nullptr;
    SGroupHash groupArraySlots = 0;
    SGroupHash highestGroupSlot = 0;
    // Every slot below it holds a group: the search for the lowest free slot starts here,
    // not at 0 (from 0 it read every group's slot for each one added).
    SGroupHash lowestFreeGroupSlot = 0;
    SGroup **groupArray = nullptr;
    // The slots of the groups by name (a name is fixed when its group is made): a look-up
    // by name reads the few slots of that name, not every group's.
    std::unordered_multimap<std::string, SGroupHash> slotsByName;
    // The groups each user's clients made (SGroup::creatorUid), and the dispatcher's second
    // of the last refusal line by a user's bound and by the bound of all.
    std::unordered_map<long, int> groupsMadeBy;
    long lastGroupRefusalLine[2] = {-1, -1};
    int connectedCount = 0;
    int cumulativeTotal = 0;
    int totalRequests = 0;
    int hashConflicts = 0;
    int numberGroups = 0;
    int numberProviders = 0;
    int numberLocalProviders = 0;
    int numberLocalSubscribers = 0;
};

TraceStream &operator<<(TraceStream &ts, SSuppControl &control);
// Writes the registry to the daemon's trace stream; the ostream is returned unchanged.
std::ostream &operator<<(std::ostream &os, SSuppControl &control);

// Frees the cached group and password lists of the client user check (the controller's
// refresh calls it).
void cleanup_user_authentication_cache();

#endif
