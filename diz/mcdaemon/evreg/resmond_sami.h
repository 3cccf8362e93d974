// Match sets: for each registration by selection that a manager of this node serves, the
// record (SAMI) whose index and sequence number form the match set identifier that the
// manager's answers and changes name. Main thread only.
#ifndef RESMOND_SAMI_H
#define RESMOND_SAMI_H

#include <stdint.h>

#include <zt.h>

#include "resmond_blocks.h"
#include "resmond_cdb.h"

constexpr uint32_t RSM_SAMI_EYE = 0x494D4153; // "SAMI" as bytes "IMAS"

// match_set_rec_t::flags
constexpr uint16_t SAMI_REPORT_REMOVALS = 0x01, SAMI_FIRST_IS_REFRESH = 0x02, SAMI_STARTED = 0x04,
                   SAMI_FAILED = 0x08, SAMI_ELSEWHERE = 0x10, SAMI_REMOVE_ON_ANSWER = 0x20;

struct match_set_rec_t {
    match_set_rec_t *next;         // the class's list
    match_set_rec_t *prev;
    uint32_t eye;                  // RSM_SAMI_EYE, cleared when freed
    uint32_t index;                // in idxctrl_sami_records
    uint32_t seq;
    rsrc_class_ctrl_t *klass;
    uint32_t reg_index;            // the registration's tracking index, at its node
    uint32_t reg_seq;
    uint16_t flags;
    uint16_t origin;               // 0xFFFF: a registration of this node
    uint32_t sel_len;
    char *selection;               // behind the record
    void *identity;                // behind the selection
    rsm_ctb *waiting;              // a later start or stop, parked
    const domain_info_t *domain;   // a peer's record: its domain's record
};

// Match kinds and error kinds of an answer or change.
enum rsm_match_kind { MATCH_FIRST = 1, MATCH_CHANGED = 2, MATCH_NEW = 3, MATCH_REFRESH = 4, MATCH_GONE = 5,
                      MATCH_ACK = 7, MATCH_UNLINK = 8 };
enum rsm_match_error { MATCH_OK = 0, MATCH_RM_GONE = 1, MATCH_RM_ERROR = 2, MATCH_DENIED = 3, MATCH_ELSEWHERE = 4 };

// What match-set answers do to registrations and their clients: the registrations' and
// the events' functions, registered with the area (resmond_register_events); a null one
// is skipped. The three areas are built side by side, and the tests record what is done.
struct rsm_sami_sinks {
    void (*add_refresh)(rsm_ctb *registration, const zt_resource_handle_t *handles, uint32_t count, int kind,
                        uint32_t options, uint64_t node_id);
    void (*remove)(rsm_ctb *registration, const zt_resource_handle_t *handles, uint32_t count, int reason);
    int (*err_event)(rsm_ctb *registration, const zt_resource_handle_t *handle, uint32_t error, int message,
                     const char *error_data, const char *ffdc_id, uint32_t event_flags, const char *node_name,
                     uint32_t node);
    // The registration's answer, held until its match set answers.
    void (*answer_held)(rsm_ctb *registration);
};
void sami_register_sinks(const rsm_sami_sinks &s);

// A match-set answer for a peer: at most this many handles a piece.
constexpr uint32_t SAMI_PIECE_HANDLES = 200;
constexpr uint32_t SAMI_FFDC_MAX = 4000; // a failure identifier's bytes with its NUL

match_set_rec_t *sami_make_record(rsm_ctb *b);
match_set_rec_t *sami_find_record(rsm_ctb *b);
void sami_remove_record(match_set_rec_t *r);
void sami_match_rsp(uint32_t id_low, uint32_t id_high, const zt_resource_handle_t *handles, uint32_t count, int kind,
                    int error, const char *ffdc_id, uint64_t node_id);
void sami_undefine_not(const zt_resource_handle_t *handles, uint32_t count);
rsm_ctb *common_match_rsp(match_set_rec_t *r, const zt_resource_handle_t *handles, uint32_t count, int kind,
                          int error, const char *ffdc_id, uint64_t node_id);
void sami_send_rsp(match_set_rec_t *r, const zt_resource_handle_t *handles, uint32_t count, int kind, int error,
                   const char *ffdc_id, uint64_t node_id);
void sami_re_enable_notification(rsrc_class_ctrl_t *k);
void sami_clean_up(const domain_info_t *domain, uint32_t node);
void sami_send_error(rsm_ctb *b, uint32_t node);
// The first record of the class (its list runs through next), or null.
match_set_rec_t *sami_class_records(uint16_t class_id);
// The record of a match set identifier, or null.
match_set_rec_t *sami_record_of(uint32_t id_low, uint32_t id_high);
// Drops every record and its parked command (the tests).
void sami_reset();

// ---- The engine's match-set commands (kinds 6 and 7) and the manager's start and stop.
// node: 0 the registration's own target, < 0 (or 0xFFFF) this node only, > 0 that node. A selection
// (selection_len bytes with its NUL) makes a start, none a stop. The block is on the
// routing queue; null when the selection does not fit the record.
rsm_ctb *cmdu_make_sami_cmd(rsm_ctb *registration, int keep, int node, int replace, const char *selection,
                            uint32_t selection_len);
void cmd_sami(rsm_ctb *b);
void cmd_unsami(rsm_ctb *b);
void cmdu_start_monitor_match_set(rsrc_class_ctrl_t *k, match_set_rec_t *r);
void cmdu_stop_monitor_match_set(rsrc_class_ctrl_t *k, match_set_rec_t *r);

#endif
