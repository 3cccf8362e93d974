// The client registry of grsvd as the runtime, the controller link, the topology client
// and the groups call it (a stand-in: the client layer replaces it). It holds the
// daemon's groups and the clients that were added (a test's, or those of the interim
// client socket of gsd_harness); its displays count and list them, with the daemon's
// catalog texts where the real ones use them. Null until InitSSuppControl has run.
#ifndef GRSV_SUPP_CONTROL_H
#define GRSV_SUPP_CONTROL_H

#include <functional>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

struct FFDCID;
class SGroup;
class SGroupName;
class SSupplicant;

// The lowest client interface levels that support deactivate on failure and attribute
// changes.
constexpr int ourSuppDeactOnFailureLevel = 3;
constexpr int ourSuppChangeAttrLevel = 4;

class SSuppControl {
public:
    static SSuppControl *gSSuppControl;

    // Creates the registry and the host-membership group in it: 0; a second call is
    // refused with -1.
    static int InitSSuppControl();

    // Opens the client socket (the stand-in records the call).
    void PrepareForSupplicants();

    // The number of local clients and their process ids, into the controller's reply
    // (dae_inform_printf): with catalog texts, or in fixed English.
    void LongStatus();
    void CanonicalLongStatus();

    // Trace-stream displays (the controller's requests read them from there): the
    // clients, the groups (or the group named by data when it is 2 bytes or more), the
    // voting state, the object counts and the memberships.
    void DisplaySupplicantRequest(short form);
    virtual void DisplayGroupsRequest(short form, const char *data, int length);
    void DisplayVotingRequest(short form, const char *data, int length);
    void DisplayCanonicalVotingRequest(short form, const char *data, int length);
    virtual void DisplayObjectCounts();
    virtual void DisplayGroupMemberships();

    // Sends the identifier to every connected client as an FFDC notification; returns how
    // many clients it went to. The stand-in has no clients: it keeps the identifier
    // (sentFfdcIds) and returns 0.
    int send_ffdc_to_clients(FFDCID *id);

    // The client slots (null for a free one) and their number.
    SSupplicant **getSuppArray() { return clients.data(); }
    int getSuppArraySlots() const { return static_cast<int>(clients.size()); }

    // The daemon's groups: every group object is added at its set-up (into the first free
    // slot; the number of groups held afterwards) and removed when it is destroyed.
    int AddGroup(SGroup *group);
    void RemoveGroup(SGroup *group);
    // The group of that name, or null.
    SGroup *FindGroup(const SGroupName &name) const;
    int NumberOfGroups() const { return numberOfGroups; }
    // The groups held for which counted answers true.
    int CountGroups(bool (*counted)(const SGroup *group)) const;

    virtual ~SSuppControl() = default;

    std::vector<std::string> sentFfdcIds;

    // Whether a client group of that name exists (a join made it).
    bool HasGroup(const std::string &name) const;

    // Stand-in only: a client (owned from then on) in the first free slot; its slot.
    int AddSupplicant(SSupplicant *client);
    // Frees the client's slot (a client leaving as it is deleted).
    void RemoveSupplicant(SSupplicant *client);
    // Frees the client's slot and deletes it (a client the registry does not hold is
    // only deleted).
    void DeleteSupplicant(SSupplicant *client);
    // Removes and deletes every client.
    void RemoveSupplicants();
    // One request of a client served (the summary's count).
    void CountRequest() { ++totalRequests; }
    // The clients connected now.
    int ConnectedCount() const;

private:
    std::vector<SSupplicant *> clients;
    std::vector<SGroup *> groups; // null slots are free
    // Each held group's slot, the free slots lowest first and the slots by name: a join's
    // look-up and a group's set-up and end take the same time with thousands of groups
    // held as with a few.
    std::unordered_map<const SGroup *, size_t> slotOf;
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> freeSlots;
    std::unordered_map<std::string, std::vector<size_t>> slotsByName;
    int numberOfGroups = 0;
    long cumulativeTotal = 0;
    long totalRequests = 0;
};

// Frees the cached group and password lists of the client user check (the controller's
// refresh calls it).
void cleanup_user_authentication_cache();

#endif
