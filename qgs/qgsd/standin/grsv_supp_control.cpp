// Stand-in of the client registry: the clients a test adds and the client groups the
// joins made; what would reach clients is kept.
#include <grsv_supp_control.h>

#include <stdio.h>
#include <string.h>

#include <dae.h>

#include <grsv_catalog.h>
#include <grsv_group.h>
#include <grsv_group_host_mbr.h>
#include <grsv_group_names.h>
#include <grsv_meta_group.h>
#include <grsv_provider.h>
#include <grsv_standin_calls.h>
#include <grsv_supp_conn_socket.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>
#include <grsv_vote.h>

// Holds the daemon's connected clients and its groups, and writes the status displays about them.
// Clients sit in a vector whose emptied slots are reused; groups have slots too, with one index by
// pointer and one by name that must change together with the slots. The group displays do not read
// those slots but walk the MGGroup iteration and pick the groups that have a protocol manager.
// InitSSuppControl creates the single instance behind this pointer, which stays null until then.
SSuppControl *SSuppControl::gSSuppControl = nullptr;

// A second call returns -1 and changes nothing, so the serial counter is seeded and the
// host-membership group made only once here.
int SSuppControl::InitSSuppControl()
{
    if (gSSuppControl != nullptr)
        return -1;
    gSSuppControl = new SSuppControl;
    // Before any provider exists.
    SeedProviderIdSerialCounter(gMyNodeId);
    // The one host-membership group: it registers itself and lives as long as the daemon.
    new SGroupHostMbr;
    return 0;
}

// Can be called again: the static pointer keeps the socket of the first success, and later calls
// only add to the call record.
void SSuppControl::PrepareForSupplicants()
{
    grsv_standin_calls().push_back("PrepareForSupplicants");
    static SSuppConnSocket *suppConnSocket = nullptr;
    if (suppConnSocket != nullptr)
        return;
    _traceStream << TRACE_FYI << GRSV_HERE << "Now begin to accept the client connections." << endl;
    if ((suppConnSocket = SSuppConnSocket::InitSuppConnSocket()) == nullptr)
        ha_assert("InitSuppConnSocket() cannot create client socket.", __FILE__, __LINE__, __DATE__);
}

namespace {

// "%d(%s) " for every client in slot order, the reply flushed after every sixth; the
// line break after each sixth only where asked.
void list_clients(SSupplicant *const *clients, int slots, bool breakLines)
{
    int listed = 0;
    for (int i = 0; i < slots; ++i) {
        if (clients[i] == nullptr)
            continue;
        dae_inform_printf("%d(%s) ", static_cast<int>(clients[i]->GetPid()), clients[i]->GetSuppProgName());
        // Counts the clients printed, not the slots, so empty slots do not shorten a row. With 13
        // clients the flush comes after the 6th and the 12th.
        if (++listed % 6 == 0) {
            if (breakLines)
                dae_inform_puts("\n");
            dae_inform_flush();
        }
    }
    dae_inform_puts("\n");
}

// The client groups: those a join gave a protocol manager (the name server's own meta
// groups have none). fn gets each; the iteration is always ended.
template <typename Fn> void each_client_group(Fn fn)
{
    // The iteration takes no iterator object, so its position belongs to MGGroup. The callers here
    // finish HasGroup or client_group_count before they start a walk of their own.
    for (MGGroup *g = MGGroup::initIteration(); g != nullptr; g = MGGroup::iterateNext()) {
        const SGroup *s = g->supData;
        if (s != nullptr && s->protocolManager != nullptr)
            fn(*s);
    }
    MGGroup::endIteration();
}

} // namespace

// The vector's size is no substitute, since a client that left keeps its slot as a null.
int SSuppControl::ConnectedCount() const
{
    int n = 0;
    for (const SSupplicant *c : clients)
        n += c != nullptr ? 1 : 0;
    return n;
}

void SSuppControl::LongStatus()
{
    const int connected = ConnectedCount();
    if (connected <= 0) {
        dae_inform_puts(getmsg_gr_sv_grsvd(11));
        return;
    }
    // The catalog text serves as the format, so message 12 must take exactly one int.
    dae_inform_printf(getmsg_gr_sv_grsvd(12), connected);
    list_clients(clients.data(), static_cast<int>(clients.size()), true);
}

// Unlike LongStatus, this prints the count even when it is zero and uses fixed text instead of the
// catalog.
void SSuppControl::CanonicalLongStatus()
{
    const int connected = ConnectedCount();
    dae_inform_printf("Number of local clients: %d\n", connected);
    if (connected <= 0)
        return;
    dae_inform_puts("PIDs: ");
    list_clients(clients.data(), static_cast<int>(clients.size()), false);
}

void SSuppControl::DisplaySupplicantRequest(short form)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Client Control layer summary:\n"
                 << "  Number of clients connected: " << ConnectedCount() << "\n"
                 << "  Cumulative number of clients connected: " << cumulativeTotal << "\n"
                 << "  Total number of client requests: " << totalRequests << "\n"
                 << "  Number of client hash table conflicts: 0\n"
                 << endl;
    for (const SSupplicant *c : clients) {
        if (c == nullptr)
            continue;
        if (form == 1)
            _traceStream << TRACE_FYI << GRSV_HERE << "--------------------------------------------------\n";
        _traceStream << TRACE_FYI << GRSV_HERE << "Client: socketFd[" << c->GetSocketFd() << "] pid["
                     << static_cast<int>(c->GetPid()) << "] progname[" << c->GetSuppProgName() << "]";
        // Form 1 adds a separator and the ids; other forms write just the client line.
        if (form == 1)
            _traceStream << "  uid/gid: [" << static_cast<int>(c->GetUid()) << "/" << static_cast<int>(c->GetGid())
                         << "]";
        _traceStream << endl;
    }
}

bool SSuppControl::HasGroup(const std::string &name) const
{
    bool found = false;
    // The callback cannot end the walk, so a match is kept in the flag and the remaining groups
    // skip the comparison.
    each_client_group([&](const SGroup &s) { found = found || s.Name() == name; });
    return found;
}

void SSuppControl::DisplayGroupsRequest(short form, const char *data, int length)
{
    // A length below 2 means no name, which selects all client groups. The name ends at the first
    // zero byte or at the length, so the data needs no terminator: 'a', 'b', 0 with length 3 gives
    // "ab".
    const std::string name =
        data != nullptr && length >= 2 ? std::string(data, strnlen(data, static_cast<size_t>(length))) : "";
    if (!name.empty() && !HasGroup(name)) {
        char line[512];
        snprintf(line, sizeof line, getmsg_gr_sv_grsvd(15), name.c_str());
        _traceStream << TRACE_FYI << GRSV_HERE << line << endl;
        return;
    }
    int shown = 0;
    each_client_group([&](const SGroup &group) {
        const SGroup *s = &group;
        if (!name.empty() && s->Name() != name)
            return;
        ++shown;
        _traceStream << TRACE_FYI << GRSV_HERE;
        const_cast<SGroup *>(s)->WriteData(_traceStream);
        _traceStream << endl;
    });
    // Only reached with zero when no name was asked for, because an unknown name has already
    // returned above.
    if (shown == 0)
        _traceStream << TRACE_FYI << GRSV_HERE << "Groups display (form " << form << "): " << getmsg_gr_sv_grsvd(55)
                     << endl;
}

namespace {

// The requested group's name, when one is given.
std::string requested_name(const char *data, int length)
{
    return data != nullptr && length >= 2 ? std::string(data, strnlen(data, static_cast<size_t>(length))) : "";
}

int client_group_count()
{
    int n = 0;
    each_client_group([&](const SGroup &) { ++n; });
    return n;
}

// One catalog text with one argument, written whole.
template <typename Arg> void write_message(TraceStream &ts, int number, Arg arg)
{
    char line[512];
    // The text is cut to 511 characters, and the catalog entry must take exactly one argument of
    // the type passed.
    snprintf(line, sizeof line, getmsg_gr_sv_grsvd(number), arg);
    ts << line;
}

void write_leader(TraceStream &ts, const SGroup &s)
{
    const int gl = s.GetGLNodeNumber();
    // A negative node number means that the leader is not known.
    if (gl < 0)
        ts << getmsg_gr_sv_grsvd(21);
    else
        write_message(ts, 20, gl);
}

void write_canonical_leader(TraceStream &ts, const SGroup &s)
{
    const int gl = s.GetGLNodeNumber();
    if (gl < 0)
        ts << " GL Node: unknown";
    else
        ts << " GL Node: " << gl << " (I am " << (s.AmIGroupLeader() ? "GL" : "not GL") << ")";
    ts << endl;
}

} // namespace

void SSuppControl::DisplayVotingRequest(short form, const char *data, int length)
{
    const std::string name = requested_name(data, length);
    // The count covers all client groups, even when a single one is asked for.
    write_message(_traceStream << TRACE_FYI << GRSV_HERE, 16, client_group_count());
    _traceStream << endl;
    if (!name.empty() && !HasGroup(name)) {
        write_message(_traceStream << TRACE_FYI << GRSV_HERE, 15, name.c_str());
        _traceStream << endl;
        return;
    }
    int slot = 0;
    each_client_group([&](const SGroup &group) {
        auto *s = const_cast<SGroup *>(&group);
        // This is the position in the walk over client groups, not the slot that AddGroup chose,
        // and it is printed only when no name was given.
        const int at = slot++;
        if (!name.empty() && s->Name() != name)
            return;
        _traceStream << TRACE_FYI << GRSV_HERE;
        if (name.empty())
            write_message(_traceStream, 18, at);
        write_message(_traceStream, 19, s->Name().c_str());
        write_leader(_traceStream, *s);
        _traceStream << getmsg_gr_sv_grsvd(17) << endl;
        s->WriteVotingData(form, _traceStream);
        if (name.empty())
            _traceStream << "--------------------------------------------------\n";
        _traceStream << endl;
    });
}

// Follows the same steps as DisplayVotingRequest, but with fixed labels in place of catalog
// messages.
void SSuppControl::DisplayCanonicalVotingRequest(short form, const char *data, int length)
{
    const std::string name = requested_name(data, length);
    _traceStream << TRACE_FYI << GRSV_HERE << "Number of groups: " << client_group_count() << endl;
    if (!name.empty() && !HasGroup(name)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "No data found for group: " << name.c_str() << endl;
        return;
    }
    int slot = 0;
    each_client_group([&](const SGroup &group) {
        auto *s = const_cast<SGroup *>(&group);
        const int at = slot++;
        if (!name.empty() && s->Name() != name)
            return;
        _traceStream << TRACE_FYI << GRSV_HERE;
        if (name.empty())
            _traceStream << "Group Slot #: " << at << endl;
        _traceStream << "Group Name: " << s->Name().c_str() << endl;
        write_canonical_leader(_traceStream, *s);
        s->WriteCanonicalVotingData(form, _traceStream);
        if (name.empty())
            _traceStream << "--------------------------------------------------\n";
        _traceStream << endl;
    });
}

void SSuppControl::DisplayObjectCounts()
{
    _traceStream << TRACE_FYI << GRSV_HERE << "PB Containers (PBContainer) ......... [0]/[0]" << endl;
    // Constructed comes first and destructed second, so [12]/[9] means that three protocols still
    // exist.
    _traceStream << TRACE_FYI << GRSV_HERE << "Virtual protocols (SVProtocol) ...... ["
                 << SVProtocol::numberOfSVProtocolsConstructed << "]/[" << SVProtocol::numberOfSVProtocolsDestructed
                 << "]" << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "Client votes (SVote) ................ [" << SVote::numberOfSVotesConstructed
                 << "]/[" << SVote::numberOfSVotesDestructed << "]" << endl;
}

void SSuppControl::DisplayGroupMemberships()
{
    _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE << "Group memberships: none." << endl;
}

int SSuppControl::send_ffdc_to_clients(FFDCID *id)
{
    // The id is recorded here and not sent; a null id adds nothing and still returns 0.
    if (id != nullptr)
        sentFfdcIds.emplace_back(id->id);
    return 0;
}

namespace {

// A name's key: its bytes over its length (a name may hold any byte).
std::string name_key(const STSuppNames &name)
{
    return std::string(name.GetText(), static_cast<size_t>(name.GetSize()));
}

} // namespace

// Takes a freed slot before growing the vector and returns the new number of groups, not the slot.
// Add a group only once: slotOf keeps one slot for each pointer.
int SSuppControl::AddGroup(SGroup *group)
{
    size_t slot = groups.size();
    if (!freeSlots.empty()) {
        slot = freeSlots.top();
        freeSlots.pop();
        groups[slot] = group;
    } else {
        groups.push_back(group);
    }
    slotOf[group] = slot;
    // A group without a name is held and counted, but FindGroup cannot find it.
    if (group->groupName != nullptr)
        slotsByName[name_key(*group->groupName)].push_back(slot);
    return ++numberOfGroups;
}

void SSuppControl::RemoveGroup(SGroup *group)
{
    const auto held = slotOf.find(group);
    if (held == slotOf.end()) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "RemoveGroup: group " << group->Name().c_str()
                     << " is not held." << endl;
        return;
    }
    const size_t slot = held->second;
    slotOf.erase(held);
    // The slot is emptied, not erased, because both indexes store slot numbers that a shift would
    // make wrong.
    groups[slot] = nullptr;
    freeSlots.push(slot);
    --numberOfGroups;
    if (group->groupName == nullptr)
        return;
    // The key is built from the name the group has now, so a name must not change while the group
    // is held, or its slot stays listed under the old key.
    const auto named = slotsByName.find(name_key(*group->groupName));
    if (named == slotsByName.end())
        return;
    std::vector<size_t> &slots = named->second;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i] == slot) {
            // Order in this list does not matter, since FindGroup looks for the lowest slot, so
            // the last entry fills the gap: removing 2 from {2, 5, 7} leaves {7, 5}.
            slots[i] = slots.back();
            slots.pop_back();
            break;
        }
    if (slots.empty())
        slotsByName.erase(named);
}

SGroup *SSuppControl::FindGroup(const SGroupName &name) const
{
    const auto named = slotsByName.find(name_key(name));
    if (named == slotsByName.end())
        return nullptr;
    // Two groups of one name (an old one not yet gone): the first in slot order.
    size_t first = groups.size();
    // Starting at groups.size() stands for "none found". With slots {7, 5} both matching, first
    // becomes 7 and then 5, so the group in slot 5 is returned.
    for (size_t slot : named->second)
        if (slot < first && groups[slot] != nullptr && groups[slot]->MatchName(name))
            first = slot;
    return first < groups.size() ? groups[first] : nullptr;
}

int SSuppControl::CountGroups(bool (*counted)(const SGroup *group)) const
{
    int n = 0;
    // The callback is never given a null group.
    for (const SGroup *g : groups)
        n += g != nullptr && counted(g) ? 1 : 0;
    return n;
}

// Returns the client's slot, the lowest empty one if there is any. Slots do not shift when others
// leave. The cumulative total counts additions and is not lowered on removal.
int SSuppControl::AddSupplicant(SSupplicant *client)
{
    ++cumulativeTotal;
    for (size_t i = 0; i < clients.size(); ++i)
        if (clients[i] == nullptr) {
            clients[i] = client;
            return static_cast<int>(i);
        }
    clients.push_back(client);
    return static_cast<int>(clients.size()) - 1;
}

// Only forgets the client; deleting it remains the caller's business, unlike with
// DeleteSupplicant.
void SSuppControl::RemoveSupplicant(SSupplicant *client)
{
    for (SSupplicant *&c : clients)
        if (c == client)
            c = nullptr;
}

void SSuppControl::DeleteSupplicant(SSupplicant *client)
{
    // The slots are cleared before the delete, so nothing that runs during destruction finds the
    // dying client in the list.
    for (SSupplicant *&c : clients)
        if (c == client)
            c = nullptr;
    delete client;
}

void SSuppControl::RemoveSupplicants()
{
    // Each client leaves the list as it goes.
    for (size_t i = 0; i < clients.size(); ++i)
        if (SSupplicant *c = clients[i]) {
            // Emptied first for the same reason as in DeleteSupplicant. The loop goes by index and
            // rereads the size, so it holds no iterator while destructors run.
            clients[i] = nullptr;
            delete c;
        }
    clients.clear();
}

void cleanup_user_authentication_cache()
{
    SSuppConnSocket::cleanup_user_authentication_cache();
}

std::vector<std::string> &grsv_standin_calls()
{
    // Built on the first call, so code that runs during static initialisation can already use it.
    static std::vector<std::string> calls;
    return calls;
}

// Both hooks are null until a program sets them, so test them before a call.
std::string (*grsv_standin_suffix)() = nullptr;
void (*grsv_standin_news_hook)(const std::string &) = nullptr;
