// The parser behind diz_get_rm_info, over any stream (the tests and the fuzz target feed
// it text without a file of their own in the definitions folder), and the layout of a
// definition's strings, which the daemon's manager blocks share.
#ifndef RM_DEF_PARSE_H
#define RM_DEF_PARSE_H

#include <stddef.h>
#include <stdio.h>

#include "rm_def.h"

// Parses the definition text of manager `name` from `in` (left open): the result code
// of diz_get_rm_info, *result set only with RMDEF_OK.
int diz_parse_rm_info(FILE *in, const char *name, rsrc_manager_t **result, diz_rminfo_err_t *error);

// 1 when `name` may name a definition file (and the daemon's paths built from it).
int diz_rm_name_ok(const char *name);

// The five strings of a definition (name, start command, stop command, user name,
// condition) kept behind the block that begins with its rsrc_manager_t: their size with
// the NULs, and the copy to `at` that sets the five pointers.
size_t diz_rm_strings_size(const char *const strings[5]);
void diz_rm_put_strings(rsrc_manager_t *m, char *at, const char *const strings[5]);

#endif
