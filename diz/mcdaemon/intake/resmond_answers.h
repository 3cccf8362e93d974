// The two answer families of the command table (see resmond_answers.cpp).
#ifndef RESMOND_ANSWERS_H
#define RESMOND_ANSWERS_H

#include "resmond_intake.h"

// Declares two sets of functions, each with one uniform signature. The first set completes a
// record from the command that was refused and returns nothing; the second builds a record for one
// target of a block and returns it. The uniform signatures mean that an implementation keeps a
// parameter it has no use for.
void mcpge_enumerate(const rsm_cmd &, unsigned char *);
void mcpge_register(const rsm_cmd &, unsigned char *);
void mcpge_query_attrs(const rsm_cmd &, unsigned char *);
void mcpge_qdef_class(const rsm_cmd &, unsigned char *);
void mcpge_qdef_pattr(const rsm_cmd &, unsigned char *);
void mcpge_qdef_dattr(const rsm_cmd &, unsigned char *);
void mcpge_qdef_sd(const rsm_cmd &, unsigned char *);
void mcpge_qdef_vv(const rsm_cmd &, unsigned char *);
void mcpge_qdef_action(const rsm_cmd &, unsigned char *);
void mcpge_define_rsrc(const rsm_cmd &, unsigned char *);
void mcpge_undefine_rsrc(const rsm_cmd &, unsigned char *);
void mcpge_set_attrs(const rsm_cmd &, unsigned char *);
void mcpge_invoke_action(const rsm_cmd &, unsigned char *);
void mcpge_online(const rsm_cmd &, unsigned char *); // online, offline and reset
void mcpge_never(const rsm_cmd &, unsigned char *);  // unregister, query event, validate handles

// The arguments are the block, target index, count, handle, error, message text, error data,
// peer-last flag and peer entry. A change here must be repeated in each definition.
#define RSM_GCE(name)                                                                                               \
    unsigned char *name(rsm_ctb *, int, uint32_t, const zt_resource_handle_t *, uint32_t, const char *,            \
                        const rsm_ced *, int, uint32_t)
RSM_GCE(mcpgce_query_attrs);
RSM_GCE(mcpgce_enumerate);
RSM_GCE(mcpgce_define_rsrc);
RSM_GCE(mcpgce_undefine_rsrc);
RSM_GCE(mcpgce_refresh_cfg);
RSM_GCE(mcpgce_set_attrs);
RSM_GCE(mcpgce_invoke_action);
RSM_GCE(mcpgce_online);
RSM_GCE(mcpgce_offline);
RSM_GCE(mcpgce_reset);
RSM_GCE(mcpgce_val_rsrc_handles);
RSM_GCE(mcpgce_qevent);
#undef RSM_GCE

#endif
