/* The public header as a C program includes it: every declaration compiles as C11, and a
 * routine called from C reaches the library by its exported name. */
#include <stddef.h>

#include <mc_api.h>

int mc_stubs_call_from_c(void)
{
    mc_rsrc_hndl_rsp_t *response = NULL;
    zt_resource_handle_t handle = {0, {0, 0, 0, 0}};
    zt_char_t name[] = "Error";
    return mc_inject_error_bp_1(0xFFFFFF00u, &response, handle, name, NULL) == 33 && response == NULL;
}
