// The group's insertion into its meta group, and its attributes: fixed by the first join
// and the same for every later joiner until an approved change replaces them. A group
// without attributes (made by a subscription, or whose last provider left) takes those of
// the first join or broadcast that brings them; a group drops them when its last provider
// leaves, unless a join is still to bring a provider under them.
#include <grsv_group.h>

#include <memory>

#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <grsv_protocol_mgr.h>
#include <grsv_trace.h>

namespace {

void traceAttributes(const char *what, const SGroupAttributes *a)
{
    if (!TRACEABLE(TRACE_DEBUG3))
        return;
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << what << endl;
    a->WriteDataLevel(_traceStream, TRACE_DEBUG3);
}

} // namespace

void SGroup::EstablishMetaGroup()
{
    char *name = groupName->GetBytes();
    if (!groupName->IsNameLengthLegal()) {
        groupState = kGroupNotInserted;
        EstablishDelayedProtocol(0);
    } else if (!SourceGroupOK()) {
        // A source group this daemon lacks: the group waits, not inserted, until a join or
        // subscription asks again.
        groupState |= kGroupNotInserted;
        EstablishDelayedProtocol(0);
    } else {
        groupState &= ~static_cast<uint32_t>(kGroupNotInserted);
        groupState |= kGroupInsertPending | kGroupNeedsPriming;
        _traceStream << TRACE_DEBUG << GRSV_HERE << "\nReady to call MGInsertSelf for group name [" << name
                     << "] and insertion type [" << creationType << "]" << endl;
        metaGroup = MGInsertSelf(name, creationType, this);
        if (metaGroup == nullptr) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "Called MGInsertSelf, but got NULL metagroup back!\n";
            WriteData(_traceStream);
            _traceStream << endl;
            ha_assert("NULL != metaGroup", __FILE__, __LINE__, __DATE__);
        }
    }
    delete[] name;
}

Boolean SGroup::CompareAttributes(const SGroupAttributes *other, String &reason)
{
    if (other == nullptr)
        return gkFALSE;
    if (attributes == nullptr) {
        attributes = new SGroupAttributes(*other);
        traceAttributes("Latching attributes in CompareAttributes(*_sGA).\n", attributes);
        SetupSourceGroup();
        return gkTRUE;
    }
    // Interim: the client layer still records a joiner's client level as its attributes'
    // supplicant version, so joiners of mixed client levels would differ there alone;
    // until it records the daemon's, that field is not compared.
    SGroupAttributes offered(*other);
    offered.supplicantVersion = attributes->supplicantVersion;
    return attributes->CompareAttributes(offered, reason);
}

Boolean SGroup::CompareAttributes(const void *gAddr, String &reason, unsigned short attrLevel)
{
    if (gAddr == nullptr)
        return gkFALSE;
    if (attributes == nullptr) {
        attributes = new SGroupAttributes(gAddr, attrLevel);
        traceAttributes("Latching attributes in CompareAttributes(*_gAddr, level).\n", attributes);
        SetupSourceGroup();
        return gkTRUE;
    }
    const std::unique_ptr<SGroupAttributes> offered(new SGroupAttributes(gAddr, attrLevel));
    return attributes->CompareAttributes(*offered, reason);
}

Boolean SGroup::AssignAttributesIfNeeded(const void *gAddr, unsigned short attrLevel)
{
    if (gAddr == nullptr || (attributes != nullptr && numberProviders != 0))
        return gkFALSE;
    delete attributes;
    attributes = new SGroupAttributes(gAddr, attrLevel);
    traceAttributes("Latching attributes in AssignAttributesIfNeeded(*_gAddr, level).\n", attributes);
    SetupSourceGroup();
    return gkTRUE;
}

void SGroup::ReplaceGroupAttributes(SGroupAttributes *newAttributes)
{
    if (newAttributes == nullptr || newAttributes == attributes)
        return;
    _traceStream << TRACE_FYI << GRSV_HERE << "Replacing attributes upon request of the providers." << endl;
    // A change a peer built may name another group or source group: the group keeps its
    // own names (its source link stays as it is) rather than end the daemon.
    if (attributes != nullptr &&
        (!newAttributes->MatchGroupName(*attributes) || !newAttributes->MatchSourceGroupName(*attributes))) {
        _traceStream << TRACE_WARNING << GRSV_HERE << Name().c_str()
                     << ": new attributes name another group or source group; the group's own names kept." << endl;
        newAttributes->groupName = attributes->groupName;
        newAttributes->sourceGroupName = attributes->sourceGroupName;
        newAttributes->sourceNameGiven = attributes->sourceNameGiven;
    }
    delete attributes;
    attributes = newAttributes;
    if (TRACEABLE(TRACE_FYI))
        attributes->WriteDataLevel(_traceStream, TRACE_FYI);
}

void SGroup::DiscardOldAttributes(Boolean useRunningJoin)
{
    if (protocolManager != nullptr && useRunningJoin && protocolManager->ExecutingProtocolIsThisType(kProtJoin)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Called to discard attributes, have running join, keep attributes."
                     << endl;
        return;
    }
    const int pending = protocolManager != nullptr ? protocolManager->NumberOfPendingJoins(groupLeader) : 0;
    if (!groupLeader && pending >= 1) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Not GL, but have [" << pending
                     << "] pending joins, keep attributes for now." << endl;
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << (groupLeader ? "GL, discard current attributes."
                                                           : "Not GL, discard current attributes.")
                 << endl;
    sourceGroupSpecified = gkFALSE;
    if (sourceGroupExists) {
        if (sourceGroup != nullptr)
            sourceGroup->RemoveTargetGroup(this);
        sourceGroupExists = gkFALSE;
        sourceGroup = nullptr;
    }
    delete attributes;
    attributes = nullptr;
}
