/* The expression interface used from C with the short calls: no memory functions are
 * passed to cu_comp_expr_1 or cu_free_expr_1 when their flag is not given. */
#include <cu_expr.h>
#include <zt_pmsg_value.h>

#include <stdlib.h>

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

/* Evaluation from C in both forms, and a probe, with the variadic arguments as C passes
 * them. Returns the first non-zero code; *truths gets the two truths (protocol, client). */
int expr_c_evaluate(const char *text, int x, int y, int truths[2], int *probed)
{
    void *pm = 0, *cl = 0;
    zt_pmsg_value_t ps[2];
    zt_value_t cs[2];
    cu_probe_result_t *list = 0;
    int rc = cu_comp_expr_1(text, 0, resolve, 0, &pm);
    if (rc == 0)
        rc = cu_comp_expr_1(text, CU_EXPR_CLIENT_FORM, resolve, 0, &cl);
    ps[0].val_int32 = cs[0].val_int32 = x;
    ps[1].val_int32 = cs[1].val_int32 = y;
    if (rc == 0)
        rc = cu_exec_expr_1(pm, CU_EXPR_BASE_ADDR, ps, 2u, &truths[0], (const void *)0);
    if (rc == 0)
        rc = cu_exec_expr_1(cl, CU_EXPR_CLIENT_FORM, cs, 2u, &truths[1]);
    if (rc == 0)
        rc = cu_probe_expr_1(pm, 0, 0, &list, 0);
    *probed = list ? (int)list->array.element_count : -1;
    free(list);
    cu_free_expr_1(pm, 0);
    cu_free_expr_1(cl, 0);
    return rc;
}
