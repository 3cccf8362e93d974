// Doubles of the packet transport: every send and broadcast request is captured whole
// (header words and body bytes) for the test to decode.
#include <tpsv_forward.h>

#include "doubles.h"

namespace {

// Both transport doubles pass through this one helper, which copies the request's ids, list and
// body into calls().sent under the record's lock, so the caller may reuse its buffers afterwards.
// Nothing is transmitted, and GSsend reports success whatever it was given.
void capture(const char *call, const GSid_t &from_id, const GSgid_t &from_group, const GSid_t &to_id,
             const GSgid_t &to_group, const GSid_array *list, int kind, const char *body, int len,
             Hb_Group_Status status, version_t vers)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    tpsv_doubles::Sent s{call, from_id, from_group, to_id, to_group, {}, kind, {}, status, vers,
                         tpsv_doubles::CurAdap_at_call()};
    // last_id is the index of the last entry, so last_id 2 copies three ids and -1 copies none.
    if (list != nullptr)
        s.list.assign(list->id, list->id + (list->last_id + 1 > 0 ? list->last_id + 1 : 0));
    if (body != nullptr && len > 0)
        s.body.assign(body, body + len);
    c.sent.push_back(std::move(s));
}

} // namespace

Hb_Rc GSsend(const GSid_t &from_id, const GSgid_t &from_group, const GSid_t &to_id, const GSgid_t &to_group,
             int kind, const char *body, int len, Hb_Group_Status status, version_t vers)
{
    capture("GSsend", from_id, from_group, to_id, to_group, nullptr, kind, body, len, status, vers);
    return Hb_Success;
}

void GSbroadcast(const GSid_t &from_id, const GSgid_t &group, const GSid_array &list, int kind, const char *body,
                 int len, Hb_Group_Status status)
{
    // A broadcast has one group, recorded as both sender's and destination's; the destination id
    // and version stay value-initialised.
    capture("GSbroadcast", from_id, group, {}, group, &list, kind, body, len, status, {});
}
