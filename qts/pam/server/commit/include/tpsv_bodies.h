// The bodies of the three-phase commit (PTC, COMMIT, COMMIT_BROADCAST), the auxiliary
// sections that follow a body's leading array, and the readers of every body the packet
// dispatch takes apart. Integers are 32-bit in the sender's byte order; an array travels
// as its index word and its used elements only.
//
// Readers take the body and its length as received and never look past that length:
// each answers false for a body that does not hold what it claims (an index out of
// range, an array, entry or section cut off), and the dispatch then drops the packet.
//
//   PTC                 0: last_node L   4: L+1 config_entry (20 bytes)
//                       24+20L: section PTC_IN_PREV_STABLE {2, 12, flag byte, 3 zero}
//                       length 36 + 20L
//   COMMIT, COMMIT_BROADCAST
//                       0: last_id N     4: N+1 ids (8 bytes)
//                       8N+12: optional section GRACE_INTERVAL {1, 16, tv_sec, tv_usec}
//                       length 8N + 12, or 8N + 28 with the grace
//   GRACE_REQUEST       a GRACE_INTERVAL section, 16 bytes
//   PING                last_id 1, the sender's id, its group id: 20 bytes
#ifndef TPSV_BODIES_H
#define TPSV_BODIES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include <tpsv_ids.h>
#include <tpsv_packet.h>

// The PTC_IN_PREV_STABLE section (the GRACE_INTERVAL one is grace_interval_aux of
// tpsv_packet.h).
struct aux_ptc_in_prev_stable {
    aux_msg_head head; // {PTC_IN_PREV_STABLE, 12}
    uint8_t in_prev_stable;
    uint8_t unused[3];
};
static_assert(sizeof(aux_ptc_in_prev_stable) == 12 && offsetof(aux_ptc_in_prev_stable, in_prev_stable) == 8);

constexpr int TPSV_PING_BODY_SIZE = 20;

// Largest bodies built here: a PTC of 64 entries, a commit of 1025 ids and the grace.
constexpr size_t TPSV_PTC_BODY_MAX = 36 + 20 * (TPSV_MAX_CONFIG - 1);
constexpr size_t TPSV_COMMIT_BODY_MAX = 8 * (TPSV_MAX_GROUP - 1) + 12 + sizeof(grace_interval_aux);
static_assert(TPSV_PTC_BODY_MAX == 1296 && TPSV_COMMIT_BODY_MAX == 8220);

// ---- builders (out must hold the maximum above; each returns the body's length) ----

// The configuration's used part and the PTC_IN_PREV_STABLE section with the flag.
size_t build_ptc_body(char *out, const config_array &config, bool in_prev_stable);
// Rewrites only the flag byte of a body build_ptc_body made from config.
void set_ptc_prev_stable(char *body, const config_array &config, bool in_prev_stable);
// The group's used part, and a GRACE_INTERVAL section when grace is not null.
size_t build_commit_body(char *out, const GSid_array &group, const timeval *grace);
// A GRACE_INTERVAL section alone (GRACE_REQUEST); 16.
size_t build_grace_section(char *out, const timeval &grace);

// ---- readers --------------------------------------------------------------------

// The leading GSid_array of a body: last_id in -1..1024 and all its ids inside len.
// Fills out (its used part) and end (the first byte after the array).
bool read_id_array(const char *body, int len, GSid_array &out, int &end);
// The same test without a copy.
bool id_array_fits(const char *body, int len, int &end);

// What a search of the auxiliary sections from start found.
struct aux_search {
    bool grace_found;
    timeval grace; // the first GRACE_INTERVAL's value
};
// Walks the sections from start while the position lies inside len: the first
// GRACE_INTERVAL is taken, any other section skipped by its len, a len below 8 ends the
// walk. False when a section head or a GRACE_INTERVAL is cut off by the end of the body.
bool find_aux_sections(const char *body, int len, int start, aux_search &found);

// A PTC body: the configuration (last_node in -1..63, its entries inside len) into out,
// and the PTC_IN_PREV_STABLE flag: -1 when the body holds no such section (fewer than
// 12 bytes after the entries, or a section of another type), else 0 or 1.
bool read_ptc_body(const char *body, int len, config_array &out, int &in_prev_stable);

// The sender's id and group id at offsets 4 and 12 of a PING body (20 bytes at least).
bool read_ping_ids(const char *body, int len, GSid_t &from_id, GSid_t &from_group);

// The second 32-bit word of a GROUP_CONNECTIVITY body (its msg_len), when it lies in
// 0..len; false otherwise or when the body is shorter than 8 bytes.
bool read_group_connectivity_length(const char *body, int len, int &msg_len);

#endif
