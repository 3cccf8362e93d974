// The validators and release functions of the command table, and the one validation
// record they keep (each command uses the fields its row needs).
#ifndef RESMOND_VALIDATE_H
#define RESMOND_VALIDATE_H

#include "resmond_intake.h"

struct rsm_vdata {
    uint16_t class_id;
    char level;            // the attribute level, or the definition query's kind letter
    uint8_t node_names;    // NodeNameList asked for: the answer carries names
    rsm_selection sel;     // selection buffer and string, node list
    uint32_t total;        // attributes of the class at the level
    uint32_t count;        // requested attributes, values or actions
    int32_t *ids;
    rsm_expr_ctx expr;     // register: the expressions
    uint32_t nid_len;      // node identifier array {u32 count, u32 0, u64 ids}
    void *nids;
    uint16_t locator_node; // define: 0xFFFF unknown
    int32_t action_id;     // invoke action
};

uint32_t mcpval_register(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_none(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_enumerate(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_query_attrs(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_qdef_class(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_qdef_pattr(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_qdef_dattr(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_qdef_sd(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_qdef_vv(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_qdef_action(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_define_rsrc(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_undefine_rsrc(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_refresh_cfg(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_set_attrs(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_invoke_action(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_online_0(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_online(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
uint32_t mcpval_offline(rsm_lccb *, const rsm_cmd &, void **, rsm_target *);
// A command that keeps no data (data must be null), and a command's record.
void mcpfvd_none(void *data);
void mcpfvd_record(void *data);

#endif
