// The validators and release functions of the command table, and the one validation
// record they keep (each command uses the fields its row needs).
#ifndef RESMOND_VALIDATE_H
#define RESMOND_VALIDATE_H

#include "resmond_intake.h"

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
