// The library's three default method tables (callbacks and services), which
// rm_get_default_*_methods copy and which stand in for a null table.
#pragma once

#include <rm_api.h>

extern const rm_RMCP_methods_t rmi_default_RMCP_methods;
extern const rm_RCCP_methods_t rmi_default_RCCP_methods;
extern const rm_RCP_methods_t rmi_default_RCP_methods;

// The RMCP services of the class database (the default table's slots).
int rmi_GetResourceClassId(rm_lib_token_t lib, const char *name, diz_resource_class_id_t *id);
int rmi_GetResourceClassName(rm_lib_token_t lib, diz_resource_class_id_t id, char *buffer, unsigned int size);
