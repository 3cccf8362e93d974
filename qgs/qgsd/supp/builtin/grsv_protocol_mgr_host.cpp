// The host-membership group's queue: unsent protocols go to sent in runs of one type,
// each run batched into one protocol, and the group's driver runs them from there.
#include <grsv_protocol_mgr_host.h>

#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_walk.h>
#include <grsv_trace.h>

SProtocolMgrHostMbr::~SProtocolMgrHostMbr() = default;

SVProtocol *SProtocolMgrHostMbr::GetNextProtocol()
{
    return NextProtocol(sentProtocols, &sentPtr, &sentFree, &sentEntries, &sentSlots);
}

namespace {

// p joins the held protocol of its run: true when held took p's members (p is then
// deleted). A join that cannot take the other's joiners (one of them already in it, or
// a batch grown too large) leaves it to start a protocol of its own.
bool batched(SVProtocol *held, SVProtocol *p)
{
    if (p->GetType() == kProtJoin) {
        auto *into = dynamic_cast<SJoinProtocol *>(held);
        auto *from = dynamic_cast<SJoinProtocol *>(p);
        if (into == nullptr || from == nullptr || !into->BatchTogether(from))
            return false;
    } else {
        auto *into = dynamic_cast<SFailureProtocol *>(held);
        auto *from = dynamic_cast<SFailureProtocol *>(p);
        if (into == nullptr || from == nullptr)
            return false;
        into->BatchTogether(from);
    }
    p->DisownProtocol();
    delete p;
    return true;
}

} // namespace

int SProtocolMgrHostMbr::SendToGL()
{
    if (unsentEntries == 0) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "In ProtocolMgrHostMbr::SendToGL - no protocols to be sent."
                     << endl;
        return 0;
    }
    int shipped = 0;
    SVProtocol *held = nullptr; // the protocol the current run is batched into
    auto ship = [&] {
        if (held != nullptr) {
            SaveSentProtocol(held);
            ++shipped;
            held = nullptr;
        }
    };
    for (SProtIndex n = unsentEntries; n > 0; --n) {
        SVProtocol *p = NextProtocol(unsentProtocols, &unsentPtr, &unsentFree, &unsentEntries, &unsentSlots);
        if (p == nullptr)
            break;
        const uint32_t state = p->GetState();
        if ((state & kPrStatUnsubmitted) == 0) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Unsent protocol is not in unsent state!" << endl;
            if ((state & kPrStatSubmitted) == 0)
                inconsistent("Unsent protocol is neither unsent nor sent!", p, "SVProtocol::kPrStatSubmitted & _pState");
            if (TRACEABLE(TRACE_FYI)) {
                WriteDataLevel(_traceStream, TRACE_FYI.level);
                p->WriteDataLevel(_traceStream, TRACE_FYI.level);
            }
            // Not shipped, and held by no queue from here: it goes rather than leaks.
            p->DisownProtocol();
            delete p;
            continue;
        }
        if (!p->IsProtocolValid()) {
            p->ProtocolIsInvalid();
            delete p;
            continue;
        }
        const int type = p->GetType();
        if (type != kProtJoin && type != kProtFailureLeave) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Unsupported unsent protocol type for host membership group!"
                         << endl;
            inconsistent("Unsupported unsent protocol type.", p,
                         "(_pType == SVProtocol::kProtJoin) || (_pType == SVProtocol::kProtFailureLeave)");
        }
        if (held != nullptr && held->GetType() == type && batched(held, p))
            continue;
        ship(); // a new run (or a join that would not batch) begins
        held = p;
    }
    ship();
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Sent [" << shipped << "] protocols to the GL!" << endl;
    return shipped;
}

void SProtocolMgrHostMbr::RejectUnsentSubscriptions()
{
    WalkQueue(*this, kSubscribeQueue, [&](SVProtocol *p) {
        if (p->GetType() != kProtSubscribe) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Rejecting pending subscriptions, should be nothing but "
                         << "subscribe protocols here!" << endl;
            inconsistent("A protocol other than a subscription waits.", p,
                         "SVProtocol::kProtSubscribe == _protPtr->GetType()");
        }
        p->Execute(); // approves itself if still valid, else rejects itself: its subscriber hears
        p->DisownProtocol();
        delete p;
        return false;
    });
}

TraceStream &operator<<(TraceStream &ts, SProtocolMgrHostMbr &mgr)
{
    mgr.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, SProtocolMgrHostMbr &mgr)
{
    mgr.WriteData(_traceStream);
    return os;
}
