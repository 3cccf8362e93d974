// Stand-in of a provider: its deactivate script (the fork, the record, the exit code) and
// the flat forms of its id.
#include <grsv_provider.h>

#include <string.h>
#include <unistd.h>

#include <vector>

#include <grsv_adapt_group.h>
#include <grsv_children.h>
#include <grsv_group.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {
// The clients' providers of this daemon, for the broadcasts that name them.
std::vector<SProvider *> localProviders;
} // namespace

SProvider::SProvider(SSupplicant *c, const SProviderId &id, SGroup *g)
    : node(id.node), instance(id.instance), client(c), group(g), conditional(1)
{
    memberId = id;
    localMember = 1;
    if (client != nullptr)
        client->AddProvider(this);
    localProviders.push_back(this);
}

SProvider::~SProvider()
{
    if (client != nullptr)
        client->RemoveProvider(this);
    std::erase(localProviders, this);
}

SProvider *SProvider::FindLocalJoiner(const SGroup *g, const SProviderId &id)
{
    for (SProvider *p : localProviders)
        if (p->group == g && p->memberId == id)
            return p;
    return nullptr;
}

// ---- the member base

Boolean SVSuppMember::IsLocalMember() const
{
    return localMember;
}

Boolean SVSuppMember::IsMemberFailed() const
{
    return memberFailed;
}

void SVSuppMember::ClearLastProtocol(SVProtocol *protocol)
{
    if (lastProtocol == protocol)
        lastProtocol = nullptr;
}

Boolean SVSuppMember::MatchNodeAndInst(const SVSuppMember *other) const
{
    return other != nullptr && memberId.SameNodeAndInstance(other->memberId) ? gkTRUE : gkFALSE;
}

const SProviderId *SVSuppMember::GetProviderId() const
{
    return &memberId;
}

// ---- state values

SStateValue::SStateValue(const uint8_t *bytes, int length)
    : GSTopObject("SStateValue"), value(bytes, bytes + (bytes != nullptr && length > 0 ? length : 0))
{
}

SStateValue::SStateValue(const SStateValue &o) : GSTopObject("SStateValue"), value(o.value) {}

SStateValue::~SStateValue() = default;

int SStateValue::GetSize() const
{
    return static_cast<int>(value.size());
}

const uint8_t *SStateValue::GetBytes() const
{
    return value.data();
}

// ---- what the join protocol calls

uint8_t SProvider::GetClientLevel() const
{
    return memberId.clientLevel;
}

uint8_t SProvider::GetSuppLevel() const
{
    return memberId.suppLevel;
}

Boolean SProvider::IsItAnAMHMProvider() const
{
    if (group == nullptr)
        return gkFALSE;
    const SGroupName name(group->Name().c_str());
    return SGroupAdaptMbr::AdapterGroup(&name);
}

void SProvider::FillAliasInfo(uint8_t *position, int length) const
{
    // The stand-in's providers carry no adapter alias.
    if (position != nullptr && length > 0)
        memset(position, 0, static_cast<size_t>(length));
}

void SProvider::SetVotingProtocol(SVProtocol *protocol)
{
    votingProtocol = protocol;
}

void SProvider::SetGroupConditionalListPosition(int index)
{
    conditionalPosition = index;
}

void SProvider::SendMessage(SSuppNotice *notice)
{
    if (client == nullptr || memberFailed || notice == nullptr)
        return;
    // The interim clients' member token is the instance number they joined with.
    notice->StoreMemberToken(memberId.instance);
    client->SendMessage(notice);
}

void SProvider::JoinRejected()
{
    // A refused joiner never became a provider: nothing else holds its record.
    votingProtocol = nullptr;
    lastProtocol = nullptr;
    if (conditional)
        delete this;
}

void SProvider::NodeFailed(Boolean, Boolean)
{
    memberFailed = 1;
    votingProtocol = nullptr;
}

void SProvider::SourceProvidersGone()
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Source providers gone for provider " << memberId << "." << endl;
}

void (*SProvider::clientGoneHook)(SProvider *provider, SGroup *group) = nullptr;

void SProvider::ClientGone()
{
    memberFailed = 1;
    client = nullptr;
    // A joiner still queued leaves its join, a provider fails (the protocols' part, when
    // they are linked).
    if (group != nullptr && clientGoneHook != nullptr)
        clientGoneHook(this, group);
}

int SProvider::RunTheDeactivateScript(const char *script)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", script, static_cast<char *>(nullptr));
        _exit(50);
    }
    deactivateChild = new SigDeactChild(pid, this);
    deactivateScriptResult = -1;
    deactivateScriptExitCode = 0;
    return 0;
}

void SProvider::DeactivateScriptDone(int status, void *)
{
    deactivateChild = nullptr;
    deactivateScriptStatus = status;
    if (deactivateScriptResult != -1) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate script of provider ";
        WriteProviderId(_traceStream);
        _traceStream << " ended after its result was decided." << endl;
        return;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "DeactivateScript finished." << endl;
    deactivateScriptExitCode = (status >> 8) & 0xFF;
    deactivateScriptResult = deactivateScriptExitCode == 0 ? 0 : 1;
}

void SProvider::WriteProviderId(TraceStream &ts)
{
    ts << "(" << node << "/" << instance << ")";
}
