// Building and reading the commit protocol's bodies. Everything goes through memcpy at
// byte offsets: a body sits wherever its packet puts it, and a reader never trusts a
// count before it has checked that the bytes the count names were received.
#include <tpsv_bodies.h>
#include <tpsv_client.h>
#include <tpsv_death.h>
#include <tpsv_grace.h>
#include <tpsv_heartbeat.h>
#include <tpsv_join.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_proclaim.h>

#include <string.h>

namespace {

int32_t word_at(const char *p)
{
    int32_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

// A time value a peer may hand us: whole, microseconds in range, not negative.
bool sane_interval(int32_t sec, int32_t usec)
{
    return sec >= 0 && usec >= 0 && usec < 1000000;
}

} // namespace

size_t build_ptc_body(char *out, const config_array &config, bool in_prev_stable)
{
    const size_t used = config_array_used_size(config);
    memcpy(out, &config, used);
    aux_ptc_in_prev_stable s = {};
    s.head = {PTC_IN_PREV_STABLE, sizeof s};
    s.in_prev_stable = in_prev_stable ? 1 : 0;
    memcpy(out + used, &s, sizeof s);
    return used + sizeof s;
}

void set_ptc_prev_stable(char *body, const config_array &config, bool in_prev_stable)
{
    body[config_array_used_size(config) + offsetof(aux_ptc_in_prev_stable, in_prev_stable)] =
        in_prev_stable ? 1 : 0;
}

size_t build_grace_section(char *out, const timeval &grace)
{
    grace_interval_aux g;
    g.head = {GRACE_INTERVAL, sizeof g};
    g.remaining = to_wire_time(grace);
    memcpy(out, &g, sizeof g);
    return sizeof g;
}

size_t build_commit_body(char *out, const GSid_array &group, const timeval *grace)
{
    const size_t used = GSid_array_used_size(group);
    memcpy(out, &group, used);
    return grace != nullptr ? used + build_grace_section(out + used, *grace) : used;
}

namespace {

// The used part of an array that leads a body: its index word in -1..capacity-1 and
// that many elements after it, all inside len. end: the first byte after it.
bool used_part_fits(const char *body, int len, int element, int capacity, int &end)
{
    if (body == nullptr || len < 4)
        return false;
    const int32_t last = word_at(body);
    if (last < -1 || last >= capacity)
        return false;
    const int size = 4 + element * (last + 1);
    if (size > len)
        return false;
    end = size;
    return true;
}

} // namespace

bool id_array_fits(const char *body, int len, int &end)
{
    return used_part_fits(body, len, static_cast<int>(sizeof(GSid_t)), TPSV_MAX_GROUP, end);
}

bool read_id_array(const char *body, int len, GSid_array &out, int &end)
{
    if (!id_array_fits(body, len, end))
        return false;
    memcpy(&out, body, static_cast<size_t>(end));
    return true;
}

bool find_aux_sections(const char *body, int len, int start, aux_search &found)
{
    found.grace_found = false;
    found.grace = {0, 0};
    // Positions are kept in 64 bits: a section's len is a peer's 32-bit word.
    int64_t at = start;
    while (at < len) {
        if (at + static_cast<int64_t>(sizeof(aux_msg_head)) > len)
            return false;
        aux_msg_head h;
        memcpy(&h, body + at, sizeof h);
        if (h.len < sizeof(aux_msg_head))
            return true;
        if (h.type == GRACE_INTERVAL) {
            if (h.len < sizeof(grace_interval_aux) || at + static_cast<int64_t>(sizeof(grace_interval_aux)) > len)
                return false;
            grace_interval_aux g;
            memcpy(&g, body + at, sizeof g);
            if (!sane_interval(g.remaining.tv_sec, g.remaining.tv_usec))
                return false;
            found.grace_found = true;
            found.grace = from_wire_time(g.remaining);
            return true;
        }
        at += h.len;
    }
    return true;
}

bool read_ptc_body(const char *body, int len, config_array &out, int &in_prev_stable)
{
    int entries_end = 0;
    if (!used_part_fits(body, len, static_cast<int>(sizeof(config_entry)), TPSV_MAX_CONFIG, entries_end))
        return false;
    memcpy(&out, body, static_cast<size_t>(entries_end));
    in_prev_stable = -1;
    if (len >= entries_end + static_cast<int>(sizeof(aux_ptc_in_prev_stable))) {
        aux_ptc_in_prev_stable s;
        memcpy(&s, body + entries_end, sizeof s);
        if (s.head.type == PTC_IN_PREV_STABLE)
            in_prev_stable = s.in_prev_stable;
    }
    return true;
}

bool read_ping_ids(const char *body, int len, GSid_t &from_id, GSid_t &from_group)
{
    if (body == nullptr || len < TPSV_PING_BODY_SIZE)
        return false;
    memcpy(&from_id, body + 4, sizeof from_id);
    memcpy(&from_group, body + 12, sizeof from_group);
    return true;
}

bool read_group_connectivity_length(const char *body, int len, int &msg_len)
{
    if (body == nullptr || len < 8)
        return false;
    msg_len = word_at(body + 4);
    return msg_len >= 0 && msg_len <= len;
}
