// A provider leaving its group, refused its join or expelled: the failure (and, when
// leaving, responsiveness) protocols queued for it go from its group's queues, since the
// protocol that takes it out answers them.
#include <grsv_provider.h>

#include <grsv_group.h>
#include <grsv_protocol.h>
#include <grsv_trace.h>

namespace {

// How one of the three cases words its lines: "Leaving provider" and the end of its
// unsent line ("] removed." when leaving, "]  removed." otherwise).
struct Wording {
    const char *who;
    const char *unsentEnd;
};

const Wording kLeaving{"Leaving provider", "] removed."};
const Wording kRejected{"Join rejected provider", "]  removed."};
const Wording kExpelled{"Expelled provider", "]  removed."};

// The provider's own protocol of the type leaves the group's queues: the sent one, else
// the unsent one (handed over and destroyed here).
void removeQueued(SGroup *g, const SProviderId *id, int type, const char *what, const Wording &w)
{
    if (g->ClearSentProtocol(id, type) != nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << w.who << "'s (" << *id << ") sent " << what
                     << " protocol removed." << endl;
        return;
    }
    SVProtocol *unsent =
        g->FindAndClearUnsentProtocol(id, type, SGroup::kGroupRemoveProtocol | SGroup::kGroupReturnProtocol);
    if (unsent != nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << w.who << "'s (" << *id << ") unsent " << what << " protocol at ["
                     << static_cast<const void *>(unsent) << w.unsentEnd << endl;
        unsent->DisownProtocol();
        delete unsent;
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << w.who << " (" << *id << ") had no queued " << what << " protocol."
                 << endl;
}

} // namespace

void SProvider::removeOwnFailure(SGroup *g, int kind)
{
    if (g == nullptr)
        return;
    const Wording &w = kind == 0 ? kLeaving : kind == 1 ? kRejected : kExpelled;
    // The leader's own queues hold what any daemon reported of this provider.
    if (g->AmIGroupLeader() && (kind == 0 || !IsLocalMember())) {
        g->CancelFailureProtocol(&providerId, SGroup::kGroupDeleteProtocol, gkTRUE, kSuppFailureNone);
        _traceStream << TRACE_FYI << GRSV_HERE
                     << (kind == 0   ? "As GL, (maybe) deleted failure protocol of leaving remote joiner."
                         : kind == 1 ? "Deleted failure protocol of rejected and failed remote joiner."
                                     : "Deleted failure protocol of expelled and failed remote joiner.")
                     << endl;
        return;
    }
    if (kind == 0 || IsLocalMember()) {
        removeQueued(g, &providerId, kProtFailureLeave, "failure", w);
        return;
    }
    // Another daemon's provider, off the leader: only the failure this daemon saw itself.
    if (IsMemberNodeFailed() || IsMemberBeingCastOut()) {
        if (g->ClearSentProtocol(&providerId, kProtFailureLeave) == nullptr)
            g->FindAndClearUnsentProtocol(&providerId, kProtFailureLeave, SGroup::kGroupDeleteProtocol);
        _traceStream << TRACE_FYI << GRSV_HERE << "Deleted remote provider's failure protocol from unsent queue."
                     << endl;
    }
}

void SProvider::ProviderLeaving()
{
    SetMemberStatus(kMemberLeaving);
    if (sGroup == nullptr)
        return;
    removeOwnFailure(sGroup, 0);
    removeQueued(sGroup, &providerId, kProtResponsiveness, "responsiveness", kLeaving);
}

void SProvider::JoinRejected()
{
    SetMemberStatus(kMemberRejected);
    if (!conditional) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "Rejecting the join for a non-conditional provider!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        return;
    }
    if (IsMemberFailed() || IsMemberBeingCastOut()) {
        _traceStream << TRACE_FYI << GRSV_HERE << (IsLocalMember() ? "Local" : "Remote") << " provider ["
                     << providerId << "] failed during it's join protocol!" << endl;
        WriteDataLevel(_traceStream, TRACE_DEBUG3);
        removeOwnFailure(sGroup, 1);
    }
    // The join that held it is going: nothing is owed to it any more.
    lastRequest = nullptr;
    delete this;
}
