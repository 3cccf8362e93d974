// The client and group registry: a client sits in the slot of its socket descriptor (the
// table grows past the highest descriptor seen), a group in the lowest free slot; group
// look-ups scan up to the highest slot ever used, which never drops, so a group in a high
// slot is found after lower ones went.
#include <grsv_supp_control.h>

#include <grsv_ns.h>
#include <grsv_reports.h>
#include <grsv_topology_client.h>

#include <stdlib.h>
#include <string.h>


#include <grsv_current_time.h>
#include <grsv_group.h>
#include <grsv_group_host_mbr.h>
#include <grsv_group_names.h>
#include <grsv_mark_file.h>
#include <grsv_provider.h>
#include <grsv_supp_conn_socket.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

SSuppControl *SSuppControl::gSSuppControl = nullptr;
bool SSuppControl::fgExists = false;

void SSuppControl::RegisterReports()
{
    GRSVReports &r = grsv_reports();
    r.clientsReady = [] { return gSSuppControl != nullptr; };
    r.clientsLongStatus = [] {
        if (gSSuppControl != nullptr)
            gSSuppControl->LongStatus();
    };
    r.clientsCanonicalLongStatus = [] {
        if (gSSuppControl != nullptr)
            gSSuppControl->CanonicalLongStatus();
    };
    r.clientsHoldGroup = [](const char *name, unsigned length) {
        return gSSuppControl != nullptr && gSSuppControl->FindGroup(SGroupName(name, length)) != nullptr;
    };
    r.displayClients = [](short form) {
        if (gSSuppControl != nullptr)
            gSSuppControl->DisplaySupplicantRequest(form);
    };
    r.displayGroups = [](short form, const char *text, int length) {
        if (gSSuppControl != nullptr)
            gSSuppControl->DisplayGroupsRequest(form, text, length);
    };
    r.displayVoting = [](short form, const char *text, int length) {
        if (gSSuppControl != nullptr)
            gSSuppControl->DisplayVotingRequest(form, text, length);
    };
    r.displayCanonicalVoting = [](short form, const char *text, int length) {
        if (gSSuppControl != nullptr)
            gSSuppControl->DisplayCanonicalVotingRequest(form, text, length);
    };
    r.displayObjectCounts = [] {
        if (gSSuppControl != nullptr)
            gSSuppControl->DisplayObjectCounts();
    };
    r.displayGroupMemberships = [] {
        if (gSSuppControl != nullptr)
            gSSuppControl->DisplayGroupMemberships();
    };
    r.ffdcToClients = [](FFDCID *id) {
        if (gSSuppControl != nullptr)
            gSSuppControl->send_ffdc_to_clients(id);
    };
    r.refreshUserCheck = cleanup_user_authentication_cache;
}

void SSuppControl::ListenToTopology()
{
    PMListener &l = pm_listener();
    l.deathSimulationOver = [] {
        if (gSSuppControl != nullptr)
            gSSuppControl->PrepareForSupplicants();
    };
    l.adapterTableChanged = sendAdapterInfoToClients;
}

void SSuppControl::ListenToDomain()
{
    ns_listener().domainEstablished = [] {
        if (gSSuppControl != nullptr)
            gSSuppControl->PrepareForSupplicants();
    };
}

int SSuppControl::InitSSuppControl()
{
    if (fgExists) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "ERROR: Creating additional SuppControl object!" << endl;
        return -1;
    }
    gSSuppControl = new SSuppControl;
    // The one host-membership group registers itself, so it takes slot 0; it lives as
    // long as the daemon.
    new SGroupHostMbr;
    // Before any provider exists.
    SeedProviderIdSerialCounter(gMyNodeId);
    return 0;
}

SSuppControl::SSuppControl()
{
    if (fgExists) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "ERROR: Creating additional SuppControl object!" << endl;
        Make_MarkFile_To_Die();
        exit(255);
    }
    fgExists = true;
    suppArraySlots = kSuppArrayBaseSlots;
    suppArray = new SSupplicant *[suppArraySlots]();
    groupArraySlots = kGroupArrayBaseSlots;
    groupArray = new SGroup *[groupArraySlots]();
}

SSuppControl::~SSuppControl()
{
    if (numberGroups > 0) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "ERROR: In SSuppControl destructor, but groups exist" << endl;
        Make_MarkFile_To_Die();
        exit(255);
    }
    // Each client's destructor empties its own slot.
    for (SSuppHash i = 0; i < suppArraySlots; ++i)
        delete suppArray[i];
    delete[] suppArray;
    suppArray = nullptr;
    delete[] groupArray;
    groupArray = nullptr;
    fgExists = false;
    if (gSSuppControl == this)
        gSSuppControl = nullptr;
}

int SSuppControl::PrepareForSupplicants()
{
    if (suppConnSocket == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Now begin to accept the client connections." << endl;
        InitSuppConnSocket();
    }
    return 0;
}

int SSuppControl::InitSuppConnSocket()
{
    suppConnSocket = SSuppConnSocket::InitSuppConnSocket();
    if (suppConnSocket == nullptr)
        ha_assert("InitSuppConnSocket() cannot create client socket.", __FILE__, __LINE__, __DATE__);
    return 0;
}

void cleanup_user_authentication_cache()
{
    SSuppConnSocket::cleanup_user_authentication_cache();
}

// ---- clients

int SSuppControl::AddSupplicant(SSupplicant *client)
{
    const int descriptor = client->GetSocketFd();
    if (descriptor < 0) {
        // No accepted connection has one: nothing to index.
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "\nERROR: Given descriptor out of range trying to insert supplicant: " << descriptor << endl;
        return -1;
    }
    return InsertSupplicant(client, descriptor);
}

int SSuppControl::InsertSupplicant(SSupplicant *client, SSuppHash slot)
{
    if (slot >= suppArraySlots)
        ExpandSuppArray(slot);
    SSupplicant *held = suppArray[slot];
    if (held == client) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "\nERROR: Trying to insert supplicant that's already here!";
        client->WriteData(_traceStream);
        _traceStream << endl;
        ++hashConflicts;
        return -1;
    }
    if (held != nullptr) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "\nERROR: Trying to insert supplicant over another! New:";
        client->WriteData(_traceStream);
        held->WriteData(_traceStream);
        _traceStream << endl;
        ++hashConflicts;
        return -1;
    }
    suppArray[slot] = client;
    ++connectedCount;
    ++cumulativeTotal;
    ++totalRequests;
    return connectedCount;
}

SSuppHash SSuppControl::ExpandSuppArray(SSuppHash slot)
{
    SSuppHash size = suppArraySlots + kSuppArrayBaseSlots;
    if (slot >= size)
        size = slot + kSuppArrayBaseSlots;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "\nExpanding suppArray from " << suppArraySlots << " slots to "
                 << size << "slots." << endl;
    auto *grown = new SSupplicant *[size]();
    for (SSuppHash i = 0; i < suppArraySlots; ++i)
        grown[i] = suppArray[i];
    delete[] suppArray;
    suppArray = grown;
    suppArraySlots = size;
    return size;
}

SSupplicant *SSuppControl::FindSupplicant(int descriptor)
{
    if (descriptor < 0 || descriptor >= suppArraySlots) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "\nERROR: Given descriptor out of range trying to find supplicant: " << descriptor
                     << " >= " << suppArraySlots << endl;
        return nullptr;
    }
    return suppArray[descriptor];
}

SSupplicant *SSuppControl::RemoveSupplicant(int descriptor)
{
    if (descriptor < 0 || descriptor >= suppArraySlots) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "\nERROR: Given descriptor out of range trying to remove supplicant: " << descriptor
                     << " >= " << suppArraySlots << endl;
        return nullptr;
    }
    SSupplicant *client = suppArray[descriptor];
    if (client == nullptr) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "\nERROR: Given descriptor points to null entry removing supplicant: " << descriptor << endl;
        return nullptr;
    }
    suppArray[descriptor] = nullptr;
    --connectedCount;
    ++totalRequests;
    return client;
}

SSupplicant *SSuppControl::RemoveSupplicant(SSupplicant *client)
{
    const int descriptor = client->GetSocketFd();
    // A client that never got a slot (no descriptor) has none to give back; one whose
    // slot holds another client must not empty it.
    if (descriptor < 0)
        return nullptr;
    if (descriptor < suppArraySlots && suppArray[descriptor] != nullptr && suppArray[descriptor] != client)
        return nullptr;
    return RemoveSupplicant(descriptor);
}

int SSuppControl::send_ffdc_to_clients(FFDCID *id)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Start to send FFDC [" << (id != nullptr ? id->id : "")
                 << "] to clients" << endl;
    int sent = 0;
    for (SSuppHash i = 0; i < suppArraySlots; ++i) {
        SSupplicant *client = suppArray[i];
        if (client == nullptr)
            continue;
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Send to: ";
        client->WriteId(_traceStream);
        _traceStream << endl;
        client->send_ffdc_id(id);
        ++sent;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Finished sending FFDC" << endl;
    return sent;
}

// ---- groups

namespace {

std::string nameKey(const SGroupName &name)
{
    return std::string(name.GetText(), static_cast<size_t>(name.GetSize()));
}

} // namespace

int SSuppControl::AddGroup(SGroup *group)
{
    // The slot first: choosing it may move the table.
    const SGroupHash slot = FindGroupSlot();
    groupArray[slot] = group;
    lowestFreeGroupSlot = slot + 1;
    // A group without a name matches no name: it is not indexed.
    if (group != nullptr && group->groupName != nullptr)
        slotsByName.emplace(nameKey(*group->groupName), slot);
    if (group != nullptr && group->creatorUid >= 0)
        ++groupsMadeBy[group->creatorUid];
    return ++numberGroups;
}

int SSuppControl::GroupsMadeBy(uid_t uid) const
{
    const auto it = groupsMadeBy.find(static_cast<long>(uid));
    return it != groupsMadeBy.end() ? it->second : 0;
}

bool SSuppControl::MayMakeGroup(uid_t uid)
{
    if (uid == 0)
        return true;
    const int made = GroupsMadeBy(uid);
    const bool overUser = made >= kMaxGroupsOfUser;
    if (!overUser && numberGroups < kMaxGroups)
        return true;
    // The dispatcher's time, as the user check's cache reads it.
    const long now = static_cast<long>(grsv_current_time().sec);
    long &last = lastGroupRefusalLine[overUser ? 0 : 1];
    if (last < 0 || now - last >= 60) {
        last = now;
        _traceStream << TRACE_WARNING << GRSV_HERE << "Refused a join of uid " << static_cast<unsigned long>(uid)
                     << " to a group not served here: "
                     << (overUser ? made : numberGroups)
                     << (overUser ? " groups made by that user are served" : " groups are served")
                     << " (lines of further refusals wait a minute)" << endl;
    }
    return false;
}

SGroupHash SSuppControl::FindGroupSlot()
{
    SGroupHash slot = lowestFreeGroupSlot;
    if (numberGroups == groupArraySlots) {
        slot = groupArraySlots;
        ExpandGroupArray();
    } else {
        // Not full, so a free slot exists, and none below the remembered one.
        while (groupArray[slot] != nullptr)
            ++slot;
    }
    if (slot > highestGroupSlot)
        highestGroupSlot = slot;
    return slot;
}

void SSuppControl::ExpandGroupArray()
{
    const SGroupHash size = groupArraySlots + kGroupArrayBaseSlots;
    auto *grown = new SGroup *[size]();
    for (SGroupHash i = 0; i < groupArraySlots; ++i)
        grown[i] = groupArray[i];
    delete[] groupArray;
    groupArray = grown;
    groupArraySlots = size;
}

SGroup *SSuppControl::FindGroup(const SGroupName &name, SGroupHash *slot)
{
    // The first match in slot order, as a walk of the slots would find it.
    SGroupHash first = -1;
    const auto [from, to] = slotsByName.equal_range(nameKey(name));
    for (auto it = from; it != to; ++it)
        if ((first < 0 || it->second < first) && groupArray[it->second] != nullptr &&
            groupArray[it->second]->MatchName(name))
            first = it->second;
    *slot = first;
    return first >= 0 ? groupArray[first] : nullptr;
}

SGroup *SSuppControl::FindGroup(const SGroup *group, SGroupHash *slot)
{
    for (SGroupHash i = 0; i <= highestGroupSlot; ++i)
        if (groupArray[i] != nullptr && groupArray[i] == group) {
            *slot = i;
            return groupArray[i];
        }
    *slot = -1;
    return nullptr;
}

SGroup *SSuppControl::FindGroup(const SGroupName &name)
{
    SGroupHash slot;
    return FindGroup(name, &slot);
}

SGroup *SSuppControl::ReclaimGroupSlot(SGroupHash slot)
{
    if (slot < 0)
        return nullptr;
    SGroup *group = groupArray[slot];
    groupArray[slot] = nullptr;
    if (group != nullptr && group->groupName != nullptr) {
        const auto [from, to] = slotsByName.equal_range(nameKey(*group->groupName));
        for (auto it = from; it != to; ++it)
            if (it->second == slot) {
                slotsByName.erase(it);
                break;
            }
    }
    if (slot < lowestFreeGroupSlot)
        lowestFreeGroupSlot = slot;
    if (group != nullptr && group->creatorUid >= 0) {
        const auto made = groupsMadeBy.find(group->creatorUid);
        if (made != groupsMadeBy.end() && --made->second <= 0)
            groupsMadeBy.erase(made);
    }
    if (group != nullptr)
        --numberGroups;
    else
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "\nERROR: Didn't find a group we wanted to remove at slot " << slot << endl;
    return group;
}

SGroup *SSuppControl::RemoveGroup(SGroup *group)
{
    SGroupHash slot;
    FindGroup(group, &slot);
    return ReclaimGroupSlot(slot);
}

SGroup *SSuppControl::RemoveGroup(const SGroupName &name)
{
    SGroupHash slot;
    FindGroup(name, &slot);
    return ReclaimGroupSlot(slot);
}

int SSuppControl::CountGroups(bool (*counted)(const SGroup *group)) const
{
    int n = 0;
    for (SGroupHash i = 0; i <= highestGroupSlot; ++i)
        n += groupArray[i] != nullptr && counted(groupArray[i]) ? 1 : 0;
    return n;
}

// ---- trace writers

TraceStream &SSuppControl::WriteClData(TraceStream &ts)
{
    ts << "Client Control layer summary:\n"
       << "  Number of clients connected: " << connectedCount << "\n"
       << "  Cumulative number of clients connected: " << cumulativeTotal << "\n"
       << "  Total number of client requests: " << totalRequests << "\n"
       << "  Number of client hash table conflicts: " << hashConflicts << "\n";
    return ts;
}

TraceStream &SSuppControl::WriteData(TraceStream &ts)
{
    WriteClData(ts);
    WriteGrData(ts);
    ts << " providers: " << numberProviders << "\n"
       << " local providers: " << numberLocalProviders << " local subscribers: " << numberLocalSubscribers << ")\n";
    return ts;
}

TraceStream &SSuppControl::WriteDataLevel(TraceStream &ts, const TraceLevel &level)
{
    TraceLevel saved;
    ts >> saved;
    ts << level;
    WriteData(ts);
    ts << saved;
    return ts;
}

TraceStream &operator<<(TraceStream &ts, SSuppControl &control)
{
    return control.WriteData(ts);
}

std::ostream &operator<<(std::ostream &os, SSuppControl &control)
{
    _traceStream << TRACE_FYI << GRSV_HERE;
    control.WriteData(_traceStream);
    _traceStream << endl;
    return os;
}
