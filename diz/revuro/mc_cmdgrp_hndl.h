// The process-wide command-group handle table: the groups themselves under their index,
// with the sequence byte of the session table's handles (256 values, so a handle kept
// past 255 further handles of its slot names the new group). A handle lives from the
// group's start until it is sent or cancelled.
#pragma once

#include "mc_objects.h"

// Makes the group's handle (in *out and cgp_cmdgrp_hndl); the table holds a reference.
// The caller holds the group's lock, or nobody else knows the group yet. 1 on failure.
int imc_create_cmdgrp_hndl(mc_cmdgrp_hndl_t *out, imc_cmdgrp_t *grp);
// The group, locked; 8 for any handle that does not name it (also one removed while the
// lookup waited for the group's lock, which it takes with the table released).
int imc_access_cmdgrp_by_hndl(mc_cmdgrp_hndl_t hndl, imc_cmdgrp_t **out);
// The same, and the handle is removed: cgp_cmdgrp_hndl becomes 0xFFFFFF00 and the
// table's reference is dropped (or, while other lookups still wait for the group, by the
// last of them); the group is returned locked.
int imc_destroy_cmdgrp_hndl(mc_cmdgrp_hndl_t hndl, imc_cmdgrp_t **out);
