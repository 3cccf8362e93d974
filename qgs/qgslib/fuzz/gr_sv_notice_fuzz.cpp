// libFuzzer target over the client library's dispatch: the daemon's stream (whole
// messages, header and body, as many as it holds) is written into one end of a socketpair
// whose other end the library takes as its daemon connection; gr_sv_dispatch reads and
// decodes it for a provider and a subscriber, whose callbacks read every field they are
// given. The end of the stream is the daemon's close.
//
// The first byte says how the stream comes. Bit 0 clear: whole, before the first call.
// Set: in pieces, sizes taken in turn from a list the input gives (a count byte, then
// that many sizes), a call of gr_sv_dispatch (bit 1: blocking) after each piece, and a
// signal without SA_RESTART meeting every read that would wait: the wrapped read fails
// as the kernel then fails it, with EINTR and nothing taken (link with --wrap=read). The
// stream in pieces must reach the callbacks exactly as the stream whole does: every
// notice once, in order, none read from the middle of another.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "gr_sv_int.h"

using namespace grsv;

namespace {

// What the reads add up to, kept so that they are not optimised away; and what each
// callback was given (its kind and the sum of what it read), in the order they ran.
volatile uint64_t sink;
void add(uint64_t v) { sink = sink + v; }
std::vector<uint64_t> delivered;
struct Delivery {
    explicit Delivery(uint64_t kind) : kind(kind), before(sink) {}
    ~Delivery() { delivered.push_back((kind << 56) ^ (sink - before)); }
    uint64_t kind, before;
};

void read_bytes(const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        add(b[i]);
}
void read_list(const gr_sv_membership_t *m)
{
    if (m)
        read_bytes(m->gs_providers, sizeof(gr_sv_provider_t) * m->gs_count);
}
void read_state(const gr_sv_state_value_t *s)
{
    if (s)
        read_bytes(s->gs_state, size_t(s->gs_length));
}
void read_attrs(const gr_sv_group_attributes_t *a)
{
    if (!a)
        return;
    // The enumerations hold whatever word the daemon sent: read as the bytes they are.
    read_bytes(a, sizeof *a - 2 * sizeof(char *));
    if (a->gs_group_name)
        read_bytes(a->gs_group_name, strlen(a->gs_group_name));
    if (a->gs_source_group_name)
        read_bytes(a->gs_source_group_name, strlen(a->gs_source_group_name));
}
void read_proposal(const gr_sv_proposal_t *p)
{
    if (!p)
        return;
    read_bytes(&p->gs_phase_info, sizeof p->gs_phase_info);
    read_bytes(&p->gs_proposed_by, sizeof p->gs_proposed_by);
    read_bytes(&p->gs_whats_changed, sizeof p->gs_whats_changed);
    read_list(p->gs_current_providers);
    read_list(p->gs_changing_providers);
    if (p->gs_leave_info)
        read_bytes(p->gs_leave_info->gs_leave_codes, sizeof(gr_sv_leave_info_t) * p->gs_leave_info->gs_count);
    if (p->gs_expel_info && p->gs_expel_info->gs_expel_flag)
        read_bytes(p->gs_expel_info->gs_expel_flag, size_t(p->gs_expel_info->gs_expel_flag_length) + 1);
    read_state(p->gs_current_state_value);
    read_state(p->gs_proposed_state_value);
    read_state(p->gs_source_state_value);
    if (p->gs_provider_message)
        read_bytes(p->gs_provider_message->gs_message, size_t(p->gs_provider_message->gs_length));
    read_attrs(p->gs_new_group_attributes);
}

// The n-phase (1), approved (2) and rejected (3) notifications: a proposal each.
template <uint64_t Kind, class Notification> void proposal(Notification *n)
{
    Delivery delivery(Kind);
    read_proposal(n->gs_proposal);
}
void announcement(gr_sv_announcement_notification_t *n)
{
    Delivery delivery(4);
    read_list(n->gs_announcement);
}
void subscription(gr_sv_subscription_notification_t *n)
{
    Delivery delivery(5);
    read_state(n->gs_state_value);
    read_list(n->gs_full_membership);
    read_list(n->gs_changing_membership);
    size_t deaths = 0;
    if (const gr_sv_special_data_t *d = n->gs_subscription_special_data) {
        add(uint64_t(uint32_t(d->gs_length)) + d->gs_flag);
        for (const gr_sv_special_block_t *b = d->gs_special_data; b; b = b->gs_next_special_block) {
            read_bytes(b->gs_special, size_t(b->gs_special_num_entries) * size_t(b->gs_special_length));
            if (b->gs_special_flag == GR_SV_ADAPTER_DEATH_ARRAY)
                deaths = size_t(b->gs_special_num_entries);
        }
    }
    for (const gr_sv_adapter_ip_membership_t *m : {n->gs_full_ip_membership, n->gs_changing_ip_membership})
        if (m)
            read_bytes(m->gs_ip_members, sizeof(gr_sv_ip_addr) * m->gs_count);
    if (n->gs_reason_flags)
        read_bytes(n->gs_reason_flags, sizeof(gr_sv_adapter_death_t) * deaths);
}
void delayed(gr_sv_delayed_error_notification_t *n)
{
    Delivery delivery(6);
    const gr_sv_proposal_info_t *r = n->gs_failing_request;
    if (!r)
        return;
    switch (n->gs_protocol_type) {
    case GR_SV_JOIN:
        read_attrs(r->_gs_protocol_info._gs_join_request.gs_group_attributes);
        read_bytes(r->_gs_protocol_info._gs_join_request.gs_provider_local_name,
                   strlen(r->_gs_protocol_info._gs_join_request.gs_provider_local_name));
        break;
    case GR_SV_EXPEL: {
        const auto &e = r->_gs_protocol_info._gs_expel_request;
        read_list(&e.gs_expel_list);
        if (e.gs_deactivate_flag)
            read_bytes(e.gs_deactivate_flag, strlen(e.gs_deactivate_flag));
        break;
    }
    case GR_SV_STATE_VALUE_CHANGE: read_state(&r->_gs_protocol_info._gs_state_change_request.gs_new_state); break;
    case GR_SV_PROVIDER_MESSAGE: {
        const auto &m = r->_gs_protocol_info._gs_message_request.gs_message;
        read_bytes(m.gs_message, size_t(m.gs_length));
        break;
    }
    case GR_SV_SUBSCRIPTION: {
        const char *g = r->_gs_protocol_info._gs_subscribe_request.gs_subscription_group;
        read_bytes(g, strlen(g));
        break;
    }
    case GR_SV_GROUP_ATTRIBUTE_CHANGE:
        read_attrs(r->_gs_protocol_info._gs_attribute_change_request.gs_group_attributes);
        break;
    default: break;
    }
}
gr_sv_callback_rc_t responsive(gr_sv_responsiveness_notification_t *n)
{
    Delivery delivery(7);
    add(n->gs_responsiveness_information.gs_responsiveness_interval);
    return GR_SV_CALLBACK_OK;
}

// The library's end while the stream comes in pieces, -1 otherwise.
int interrupted_fd = -1;

// The library as setup leaves it on the socket fd: connected, initialised, reports
// received; token 0 a provider in its group, token 1 a subscriber to the adapter group.
void connect_library(int fd)
{
    gr_sv_compiled_version = gr_sv_runtime_version = 10;
    {
        MutexHold h(locks.supp_lock);
        supplicant.sock_fd = fd;
        supplicant.supp_version = 10;
        supplicant.callbacks.delayed_error = delayed;
        supplicant.callbacks.responsiveness = responsive;
    }
    gr_sv_initialize();
    process_nodenum_and_limits_notification(1, qgs_wire::limits());
    const gr_sv_token_t p = alloc_grp_info("g1", 0);
    grp_callbacks cb;
    cb.n_phase = proposal<1, gr_sv_n_phase_notification_t>;
    cb.approved = proposal<2, gr_sv_approved_notification_t>;
    cb.rejected = proposal<3, gr_sv_rejected_notification_t>;
    cb.announcement = announcement;
    store_join_callbacks(p, cb);
    set_flags(p, grp_Inserted, grp_InsertPending | grp_RequestSubmitted);
    const gr_sv_token_t s = alloc_grp_info("allAdapterMembership", 1);
    store_subscribe_callback(s, subscription);
    set_flags(s, grp_AdapterInfo | grp_SpecialData, 0);
}

void write_all(int fd, const uint8_t *data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
}

// The stream through the library, whole or in pieces (sizes in turn, a call with flag
// after each); what the callbacks were given.
std::vector<uint64_t> run(const uint8_t *data, size_t size, const std::vector<size_t> &pieces,
                          gr_sv_dispatch_flag_t flag)
{
    delivered.clear();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        abort();
    const int big = 1 << 20;
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    connect_library(sv[0]);
    if (pieces.empty()) {
        write_all(sv[1], data, size);
    } else {
        interrupted_fd = sv[0];
        for (size_t done = 0, i = 0; done < size && gr_sv_initialized(); ++i) {
            const size_t n = std::min(pieces[i % pieces.size()], size - done);
            write_all(sv[1], data + done, n);
            done += n;
            gr_sv_dispatch(flag);
        }
        interrupted_fd = -1;
    }
    close(sv[1]);
    // Each call ends at the close (the library then deinitialises itself) or early, at a
    // notice for an unknown token; the next call goes on from there.
    for (int i = 0; i < 100000 && gr_sv_initialized(); ++i)
        gr_sv_dispatch(GR_SV_NON_BLOCKING);
    close(sv[0]);
    if (gr_sv_initialized()) {
        free_all_groups();
        gr_sv_deinitialize();
    }
    return delivered;
}

} // namespace

extern "C" ssize_t __real_read(int fd, void *buffer, size_t size);

// A read of the library's end that would wait while the stream comes in pieces meets the
// signal: EINTR, nothing taken. Every other read is the real one.
extern "C" ssize_t __wrap_read(int fd, void *buffer, size_t size)
{
    if (fd == interrupted_fd && size > 0 && (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 0) {
            errno = EINTR;
            return -1;
        }
    }
    return __real_read(fd, buffer, size);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Refusals write their messages to standard error; the fuzz run reads none of them.
    gr_sv_set_debug_level(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // What one socket buffer holds: the daemon's write would wait for our reads past it.
    if (size < 1 || size > 60000)
        return 0;
    const uint8_t how = data[0];
    ++data;
    --size;
    if ((how & 1) == 0) {
        run(data, size, {}, GR_SV_NON_BLOCKING);
        return 0;
    }
    if (size < 1 || size < 1u + data[0])
        return 0;
    std::vector<size_t> pieces(data + 1, data + 1 + data[0]);
    for (size_t &n : pieces)
        n = n == 0 ? 1 : n;
    if (pieces.empty())
        pieces.push_back(1);
    const size_t skip = 1u + data[0];
    const std::vector<uint64_t> whole = run(data + skip, size - skip, {}, GR_SV_NON_BLOCKING);
    const std::vector<uint64_t> cut =
        run(data + skip, size - skip, pieces, (how & 2) != 0 ? GR_SV_BLOCKING : GR_SV_NON_BLOCKING);
    if (cut != whole) {
        fprintf(stderr, "gr_sv_notice_fuzz: %zu deliveries in pieces, %zu whole\n", cut.size(), whole.size());
        abort();
    }
    return 0;
}
