// The group protocols' shared trace line and notification parts.
#include <grsv_protocol_common.h>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_meta_group.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

void TraceGroupChange(const SGroup *group, const char *verb, int count,
                      const std::function<const SProviderId *(int)> &idAt)
{
    if (!TRACEABLE(TRACE_FYI | TRACE_LONGLOG))
        return;
    MGNodeInfo *leader = group->metaGroup != nullptr ? group->metaGroup->groupGL() : nullptr;
    _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE << "Group[" << group->Name().c_str() << ",GL=";
    if (leader != nullptr)
        _traceStream << int(leader->getNodeNum());
    else
        _traceStream << "none";
    _traceStream << "] #" << verb << "=" << count << ", " << verb << ":";
    for (int i = 0; i < count; ++i)
        _traceStream << " " << *idAt(i);
    _traceStream << endl;
}

void NoticeValueParts(bool nPhase, Boolean havePBM, Boolean newStateValue, Boolean haveStateValue, uint32_t *fields,
                      uint32_t *changed)
{
    if (nPhase && havePBM) {
        *fields |= kSuppNoticeProviderMessageField;
        *changed |= GR_SV_UPDATED_PROVIDER_MESSAGE;
    }
    if (nPhase && newStateValue) {
        *fields |= kSuppNoticeProposedGroupStateField;
        *changed |= GR_SV_PROPOSED_STATE_VALUE;
    } else if (nPhase && haveStateValue) {
        *changed |= GR_SV_ONGOING_STATE_VALUE;
    }
}

void NoticeSourceStateParts(Boolean haveSourceStateValue, uint32_t *fields, uint32_t *changed)
{
    if (haveSourceStateValue) {
        *fields |= kSuppNoticeSourceGroupStateField;
        *changed |= GR_SV_REFLECTED_SOURCE_STATE_VALUE;
    }
}

void NoticeApprovedParts(Boolean haveStateValue, uint32_t *fields, uint32_t *changed)
{
    *fields |= kSuppNoticeCurrentProvidersField;
    *changed = (*changed & ~uint32_t(GR_SV_PROPOSED_MEMBERSHIP)) | GR_SV_UPDATED_MEMBERSHIP;
    if (*fields & kSuppNoticeProposedGroupStateField) {
        *changed |= GR_SV_UPDATED_STATE_VALUE;
        *fields |= kSuppNoticeCurrentGroupStateField;
    } else if (haveStateValue) {
        *changed = (*changed & ~uint32_t(GR_SV_ONGOING_STATE_VALUE)) | GR_SV_UPDATED_STATE_VALUE;
        *fields |= kSuppNoticeCurrentGroupStateField;
    }
}
