/* The expression interface used from C with the short calls: no memory functions are
 * passed to cu_comp_expr_1 or cu_free_expr_1 when their flag is not given. */
#include <cu_expr.h>
#include <zt_pmsg_value.h>

static int resolve(void *arg, char *name, unsigned int length, unsigned int struct_id,
                   cu_validate_data_t *out)
{
    (void)arg;
    if (length != 1 || struct_id != 0xFFFFFFFFu || (name[0] != 'x' && name[0] != 'y'))
        return -1;
    out->type = ZT_INT32;
    out->id = name[0] == 'x' ? 0 : 1;
    return 0;
}

int expr_c_compile_short(const char *text, int *freed)
{
    void *compiled = 0;
    int rc = cu_comp_expr_1(text, 0, resolve, 0, &compiled);
    if (rc == 0)
        *freed = cu_free_expr_1(compiled, 0);
    return rc;
}
