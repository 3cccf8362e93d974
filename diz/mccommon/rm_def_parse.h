// The parser behind diz_get_rm_info, over any stream: the tests and the fuzz target feed
// it text without a file of their own in the definitions folder.
#ifndef RM_DEF_PARSE_H
#define RM_DEF_PARSE_H

#include <stdio.h>

#include "rm_def.h"

// Parses the definition text of manager `name` from `in` (left open): the result code
// of diz_get_rm_info, *result set only with RMDEF_OK.
int diz_parse_rm_info(FILE *in, const char *name, rsrc_manager_t **result, diz_rminfo_err_t *error);

// 1 when `name` may name a definition file (and the daemon's paths built from it).
int diz_rm_name_ok(const char *name);

#endif
