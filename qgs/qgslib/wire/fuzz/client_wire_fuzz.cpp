// libFuzzer target over the readers of the group services client protocol: the first
// byte says which side reads (0 the daemon, a request; 1 the client, a notification),
// the rest is one whole message, header and body, copied into a buffer of exactly its
// size so that a read past it is caught. The header's type picks the record.
//
// A body that reads must also write back: the record written again is exactly
// body_size bytes, reads again in full, and written once more gives the same bytes (a
// reader that accepts what no writer could lay out, or a writer that cannot lay out
// what was read, is a fault). The writer may refuse only a body past 65535 bytes (the
// padding of a subscription's fields can add some): every other limit binds both.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <gs_client_wire.h>

using namespace qgs_wire;

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

template <class Record>
void round(Bytes body)
{
    Record first;
    size_t left = 0;
    if (!decode(body, first, &left))
        return;
    check(left <= body.size());
    const auto written = encode(first);
    if (!written) {
        check(body_size(first) > kMaxBody);
        return;
    }
    check(written->size() == body_size(first));
    Record again;
    check(decode(Bytes(*written), again, &left) && left == 0);
    const auto twice = encode(again);
    check(twice && *twice == *written);
}

// The failing request a delayed error carries, read as the kind of request it names.
void failed_request(Bytes body)
{
    delayed_error_hdr e;
    if (!decode(body, e))
        return;
    switch (e.protocol_type) {
    case GR_SV_JOIN: round<join_msg>(e.request); break;
    case GR_SV_LEAVE: round<leave_msg>(e.request); break;
    case GR_SV_EXPEL: round<expel_msg>(e.request); break;
    case GR_SV_STATE_VALUE_CHANGE: round<state_msg>(e.request); break;
    case GR_SV_PROVIDER_MESSAGE: round<message_msg>(e.request); break;
    case GR_SV_SUBSCRIPTION: round<subscribe_msg>(e.request); break;
    case GR_SV_GROUP_ATTRIBUTE_CHANGE: round<change_attributes_msg>(e.request); break;
    default: break;
    }
}

void request(uint16_t type, Bytes body)
{
    switch (type) {
    case QGS_INIT_MSG: round<init_msg>(body); break;
    case QGS_JOIN_MSG: round<join_msg>(body); break;
    case QGS_CHANGE_STATE_MSG: round<state_msg>(body); break;
    case QGS_PROVIDER_MSG_MSG: round<message_msg>(body); break;
    case QGS_LEAVE_MSG: round<leave_msg>(body); break;
    case QGS_EXPEL_MSG: round<expel_msg>(body); break;
    case QGS_SUBSCRIBE_MSG: round<subscribe_msg>(body); break;
    case QGS_UNSUBSCRIBE_MSG: round<unsubscribe_msg>(body); break;
    case QGS_VOTE_MSG: round<vote_msg>(body); break;
    case QGS_RESPONSIVENESS_MSG: round<responsiveness_msg>(body); break;
    case QGS_CHANGE_ATTRIBUTES_MSG: round<change_attributes_msg>(body); break;
    case QGS_GOODBYE_MSG: round<goodbye_msg>(body); break;
    default: break; // a merge has no body defined
    }
}

void notification(uint16_t type, Bytes body)
{
    switch (type) {
    case GR_SV_RESPONSIVENESS_NOTIFICATION: round<responsiveness_request>(body); break;
    case GR_SV_DELAYED_ERROR_NOTIFICATION:
        round<delayed_error_hdr>(body);
        failed_request(body);
        break;
    case GR_SV_N_PHASE_NOTIFICATION:
    case GR_SV_APPROVED_NOTIFICATION:
    case GR_SV_REJECTED_NOTIFICATION:
        round<proposal_msg_hdr>(body);
        round<proposal_notification>(body);
        break;
    case GR_SV_ANNOUNCEMENT_NOTIFICATION: round<announcement_hdr>(body); break;
    case GR_SV_SUBSCRIPTION_NOTIFICATION: round<subscription_notification>(body); break;
    case GR_SV_NOTIFICATION_RESERVED_1: round<ffdc_notification_hdr>(body); break;
    case GR_SV_NOTIFICATION_RESERVED_2: round<nodenum_and_limits_notification_hdr>(body); break;
    case GR_SV_NOTIFICATION_RESERVED_3: round<adapter_info_notification_hdr>(body); break;
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 + msg_hdr::kSize)
        return 0;
    msg_hdr head;
    Reader r(data + 1, size - 1);
    check(take(r, head));
    // The header counts the body exactly; a message that does not is not one.
    if (r.left() != head.length)
        return 0;
    std::vector<uint8_t> body(data + 1 + msg_hdr::kSize, data + size);
    if (data[0] % 2 == 0)
        request(head.type, Bytes(body));
    else
        notification(head.type, Bytes(body));
    return 0;
}
