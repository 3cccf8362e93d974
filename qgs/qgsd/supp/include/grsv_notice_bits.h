// The fields and what-changed bits of a protocol notification that every membership
// protocol sets alike: the opening fields, an N-phase protocol's provider message and
// state value, and what an approval turns into updates.
#ifndef GRSV_NOTICE_BITS_H
#define GRSV_NOTICE_BITS_H

#include <stdint.h>

#include <grsv_client_values.h>
#include <grsv_supplicant.h>

struct SNoticeBits {
    uint32_t fields = kSuppNoticeProtocolTokenField | kSuppNoticePhaseInfoField | kSuppNoticeProposingProviderField |
                      kSuppNoticeWhatsChangedField;
    uint32_t changed = 0;

    // Only an N-phase protocol carries its provider message and proposed state value.
    void AddPhaseValues(bool nPhase, bool providerMessage, bool proposedState, bool stateHeld)
    {
        if (nPhase && providerMessage) {
            fields |= kSuppNoticeProviderMessageField;
            changed |= GR_SV_UPDATED_PROVIDER_MESSAGE;
        }
        if (nPhase && proposedState) {
            fields |= kSuppNoticeProposedGroupStateField;
            changed |= GR_SV_PROPOSED_STATE_VALUE;
        } else if (nPhase && stateHeld) {
            changed |= GR_SV_ONGOING_STATE_VALUE;
        }
    }
    // Approved: the membership is no longer proposed but updated, with the providers; a
    // proposed or held state value is updated too, with the current state.
    void Approve(bool stateHeld)
    {
        fields |= kSuppNoticeCurrentProvidersField;
        changed = (changed & ~uint32_t(GR_SV_PROPOSED_MEMBERSHIP)) | GR_SV_UPDATED_MEMBERSHIP;
        if (fields & kSuppNoticeProposedGroupStateField) {
            changed |= GR_SV_UPDATED_STATE_VALUE;
            fields |= kSuppNoticeCurrentGroupStateField;
        } else if (stateHeld) {
            changed = (changed & ~uint32_t(GR_SV_ONGOING_STATE_VALUE)) | GR_SV_UPDATED_STATE_VALUE;
            fields |= kSuppNoticeCurrentGroupStateField;
        }
    }
};

#endif
