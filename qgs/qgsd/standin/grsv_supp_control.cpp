// Stand-in of the client registry: the clients a test adds and the client groups the
// joins made; what would reach clients is kept.
#include <grsv_supp_control.h>

#include <stdio.h>
#include <string.h>

#include <dae.h>

#include <grsv_catalog.h>
#include <grsv_group.h>
#include <grsv_meta_group.h>
#include <grsv_standin_calls.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

SSuppControl *SSuppControl::gSSuppControl = nullptr;

int SSuppControl::InitSSuppControl()
{
    if (gSSuppControl != nullptr)
        return -1;
    gSSuppControl = new SSuppControl;
    return 0;
}

void SSuppControl::PrepareForSupplicants()
{
    grsv_standin_calls().push_back("PrepareForSupplicants");
}

void SSuppControl::LongStatus()
{
    dae_inform_puts(getmsg_gr_sv_grsvd(11));
}

void SSuppControl::CanonicalLongStatus()
{
    dae_inform_printf("Number of local clients: %d\n", 0);
}

void SSuppControl::DisplaySupplicantRequest(short form)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Supplicant display (form " << form << "): no clients." << endl;
}

void SSuppControl::DisplayGroupsRequest(short form, const char *data, int length)
{
    if (data != nullptr && length >= 2) {
        const std::string name(data, strnlen(data, static_cast<size_t>(length)));
        char line[512];
        snprintf(line, sizeof line, getmsg_gr_sv_grsvd(15), name.c_str());
        _traceStream << TRACE_FYI << GRSV_HERE << line << endl;
        return;
    }
    // The client groups: those a join gave a protocol manager (the name server's own
    // meta groups have none).
    int shown = 0;
    for (MGGroup *g = MGGroup::initIteration(); g != nullptr; g = MGGroup::iterateNext()) {
        const SGroup *s = g->supData;
        if (s == nullptr || s->protocolManager == nullptr)
            continue;
        ++shown;
        _traceStream << TRACE_FYI << GRSV_HERE << "Group Name: " << s->Name().c_str() << "\n"
                     << "      Number of providers: " << s->NumProviders() << "\n"
                     << "      Number of local providers: " << s->NumLocalProviders() << endl;
        if (const char *protocol = s->CurrentProtocolName())
            _traceStream << TRACE_FYI << GRSV_HERE << "      Current executing protocol: " << protocol << endl;
    }
    MGGroup::endIteration();
    if (shown == 0)
        _traceStream << TRACE_FYI << GRSV_HERE << "Groups display (form " << form << "): " << getmsg_gr_sv_grsvd(55)
                     << endl;
}

void SSuppControl::DisplayVotingRequest(short form, const char *, int)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Voting display (form " << form << "): " << getmsg_gr_sv_grsvd(55)
                 << endl;
}

void SSuppControl::DisplayCanonicalVotingRequest(short form, const char *, int)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Voting display (form " << form << "): No groups are known." << endl;
}

void SSuppControl::DisplayObjectCounts()
{
    _traceStream << TRACE_FYI << GRSV_HERE << "PB Containers (PBContainer) ......... [0]/[0]" << endl;
}

void SSuppControl::DisplayGroupMemberships()
{
    _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE << "Group memberships: none." << endl;
}

int SSuppControl::send_ffdc_to_clients(FFDCID *id)
{
    if (id != nullptr)
        sentFfdcIds.emplace_back(id->id);
    return 0;
}

int SSuppControl::AddGroup(SGroup *group)
{
    bool placed = false;
    for (SGroup *&slot : groups)
        if (slot == nullptr) {
            slot = group;
            placed = true;
            break;
        }
    if (!placed)
        groups.push_back(group);
    return ++numberOfGroups;
}

void SSuppControl::RemoveGroup(SGroup *group)
{
    for (SGroup *&slot : groups)
        if (slot == group) {
            slot = nullptr;
            --numberOfGroups;
            return;
        }
    _traceStream << TRACE_ERROR << GRSV_HERE << "RemoveGroup: group " << group->Name().c_str() << " is not held."
                 << endl;
}

SGroup *SSuppControl::FindGroup(const SGroupName &name) const
{
    for (SGroup *g : groups)
        if (g != nullptr && g->MatchName(name))
            return g;
    return nullptr;
}

int SSuppControl::AddSupplicant(SSupplicant *client)
{
    for (size_t i = 0; i < clients.size(); ++i)
        if (clients[i] == nullptr) {
            clients[i] = client;
            return static_cast<int>(i);
        }
    clients.push_back(client);
    return static_cast<int>(clients.size()) - 1;
}

void SSuppControl::RemoveSupplicants()
{
    for (SSupplicant *&c : clients) {
        delete c;
        c = nullptr;
    }
    clients.clear();
}

void cleanup_user_authentication_cache()
{
    grsv_standin_calls().push_back("cleanup_user_authentication_cache");
}

std::vector<std::string> &grsv_standin_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

std::string (*grsv_standin_suffix)() = nullptr;
