// The versioned-update messages as a peer could send them: the input is a sequence of
// notifications of a group, each of them
//   kind (1 byte: n-phase, approved, rejected, delayed error, announcement, a proposal
//         of this node), protocol (1), phase (1), flags (1), length (2, little-endian),
//         then length bytes: a current group state (12 bytes, flag 1), a proposed one
//         (12 bytes, flag 2), a membership (a count byte and that many node numbers,
//         flag 4), and the rest as the provider message (flag 8)
// fed to the protocol engine of a scripted member whose apply fails on request (flag
// 16). Each provider message also goes straight through the reassembly and, when it
// says it is an error message, the error conversion.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>
#include <vector>

#include <RMExceptions.h>
#include <cu_error.h>

#include "rmfg_proto.h"
#include "rmfg_vumsg.h"

namespace {

class Scripted final : public rmfg::VuMember {
public:
    bool failApply = false;
    uint64_t version = 0;
    rmfg::Sender me() override { return {1, 0x11}; }
    uint64_t peerNodeId(uint32_t number) override { return number < 8 ? 0x10 + number : 0; }
    gr_sv_provider_t providerId() override
    {
        gr_sv_provider_t p{};
        p._gs_provider_info._gs_instance_number = 1;
        p._gs_provider_info._gs_node_number = 1;
        return p;
    }
    int providerState() override { return 2; }
    uint64_t committedVersion() override { return version; }
    uint64_t appliedVersion() override { return version + 1; }
    void buildJoinChanges(void **buffer, uint32_t *length) override
    {
        *length = 100;
        *buffer = calloc(1, *length);
        if (!*buffer)
            throw std::bad_alloc();
    }
    void apply(void *) override
    {
        if (failApply)
            throw kestiv_rmf::RMOperError("Scripted::apply", __LINE__, __FILE__, "apply", 5);
    }
    void commit(void *) override { ++version; }
    void abort() override {}
    void clearProposed() override {}
    void vote(gr_sv_vote_value_t, const rmfg::GroupState *, const uint8_t *, uint32_t) override {}
    void applyMessage(unsigned, int, void *, unsigned) override {}
    void commitMessage(unsigned, int, void *, unsigned) override {}
    void abortMessage(unsigned, int, void *, unsigned) override {}
    void groupLeaderChanged(int, uint64_t, int, uint64_t) override {}
    void membershipChanged(unsigned *, unsigned, unsigned *, unsigned) override {}
    void groupDied() override {}
    void trace(const char *) override {}
};

// The message alone through the readers a peer's bytes reach.
void readers(const uint8_t *bytes, uint32_t length)
{
    rmfg::Message m;
    if (!rmfg::readMessage(bytes, length, &m))
        return;
    rmfg::Reassembly r;
    try {
        r.accumulateMsg(m);
        r.accumulateMsg(m);
    } catch (const std::exception &) {
    }
    try {
        if (cu_error_t *e = rmfg::convertMsgToError(m))
            cu_rel_error_1(e);
    } catch (const std::exception &) {
    }
    (void)rmfg::failedNodeOf(m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Scripted member;
    rmfg::VuProtocol engine(member, 2, 0);
    size_t at = 0;
    while (at + 6 <= size) {
        const uint8_t kind = data[at], protocol = data[at + 1], phase = data[at + 2], flags = data[at + 3];
        size_t length = data[at + 4] | (size_t(data[at + 5]) << 8);
        at += 6;
        if (length > size - at)
            length = size - at;
        const uint8_t *p = data + at;
        const uint8_t *end = p + length;
        at += length;
        member.failApply = flags & 16;

        std::vector<char> current, proposed, message;
        std::vector<gr_sv_provider_t> providers;
        if ((flags & 1) && end - p >= 12) {
            current.assign(p, p + 12);
            p += 12;
        }
        if ((flags & 2) && end - p >= 12) {
            proposed.assign(p, p + 12);
            p += 12;
        }
        if ((flags & 4) && p < end) {
            size_t n = *p++;
            for (; n > 0 && p < end; --n, ++p) {
                gr_sv_provider_t v{};
                v._gs_provider_info._gs_instance_number = 1;
                v._gs_provider_info._gs_node_number = static_cast<int16_t>(*p * 9); // up to 2295
                providers.push_back(v);
            }
        }
        if (flags & 8)
            message.assign(p, end);
        readers(reinterpret_cast<const uint8_t *>(message.data()), static_cast<uint32_t>(message.size()));

        gr_sv_state_value_t cur{static_cast<int32_t>(current.size()), current.data()};
        gr_sv_state_value_t pro{static_cast<int32_t>(proposed.size()), proposed.data()};
        gr_sv_provider_message_t msg{static_cast<int32_t>(message.size()), message.data()};
        gr_sv_membership_t members{static_cast<uint32_t>(providers.size()), providers.data()};
        gr_sv_proposal_t prop{};
        prop.gs_phase_info.gs_num_phases = 0xFFFF;
        prop.gs_phase_info.gs_phase_number = phase;
        prop.gs_proposed_by = member.providerId();
        if (flags & 32)
            prop.gs_proposed_by._gs_provider_info._gs_node_number = 2;
        prop.gs_whats_changed = static_cast<gr_sv_updates_t>((proposed.empty() ? 0 : GR_SV_PROPOSED_STATE_VALUE) |
                                                             (message.empty() ? 0 : GR_SV_UPDATED_PROVIDER_MESSAGE) |
                                                             (flags & 64 ? GR_SV_UPDATED_MEMBERSHIP : 0));
        prop.gs_current_providers = &members;
        prop.gs_changing_providers = (flags & 128) ? &members : nullptr;
        prop.gs_current_state_value = current.empty() ? nullptr : &cur;
        prop.gs_proposed_state_value = proposed.empty() ? nullptr : &pro;
        prop.gs_provider_message = message.empty() ? nullptr : &msg;
        const auto type = static_cast<gr_sv_request_t>(protocol % 12);
        const auto summary = static_cast<gr_sv_summary_code_t>(1u << (phase % 13));

        switch (kind % 6) {
        case 0: {
            gr_sv_n_phase_notification_t n{GR_SV_N_PHASE_NOTIFICATION, 0, type, summary, {}, &prop};
            engine.nPhase(&n);
            break;
        }
        case 1: {
            gr_sv_approved_notification_t n{GR_SV_APPROVED_NOTIFICATION, 0, type, summary, &prop};
            engine.approved(&n);
            break;
        }
        case 2: {
            gr_sv_rejected_notification_t n{GR_SV_REJECTED_NOTIFICATION, 0, type, summary, &prop};
            engine.rejected(&n);
            break;
        }
        case 3: {
            gr_sv_delayed_error_notification_t n{GR_SV_DELAYED_ERROR_NOTIFICATION, 0, type,
                                                 static_cast<gr_sv_rc_t>(phase % 7), nullptr};
            engine.delayedError(&n);
            break;
        }
        case 4: {
            gr_sv_announcement_notification_t n{GR_SV_ANNOUNCEMENT_NOTIFICATION, 0, summary, &members};
            engine.announcement(&n);
            break;
        }
        case 5:
            // A proposal of this node: a send of the message's bytes (or a join).
            if (engine.begin(flags & 1 ? GR_SV_JOIN : GR_SV_PROVIDER_MESSAGE) && !(flags & 1))
                engine.firstChunk(phase, message.data(), static_cast<uint32_t>(message.size()));
            break;
        }
        gr_sv_notification_type_t t{};
        gr_sv_summary_code_t s{};
        int local = 0;
        cu_error_t *err = nullptr;
        if (engine.results(&t, &s, &local, &err) == 0)
            cu_rel_error_1(err);
        (void)engine.isMember(phase * 9u);
    }
    return 0;
}
