// The commands that name an existing registration by its id and nothing else: the
// 32-byte header alone, the id in word 4 as given (checked when the command is added or
// run). Unregister (mc_unreg_event.cpp) and query event (mc_query_event.cpp) share them.
#pragma once

#include "mc_cmd_func.h"

// The command of `code` for `id`; 18 when it cannot be allocated.
int imc_reg_id_cmd_create(zt_uint32_t code, mc_registration_id_t id, zt_uint8_t **out);
// A command function of such a family: entry trace (the handle, the delivery arguments,
// the id), the command built and traced, handed over, exit trace.
int imc_reg_id_cmd_function(const imc_family_t &f, zt_uint32_t code, int variant, zt_uint32_t hndl, void *arg2,
                            void *arg3, mc_registration_id_t id);
