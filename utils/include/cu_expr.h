/* Selection and event expressions: compiled once, evaluated many times.
 *
 * cu_comp_expr_1 turns the text of an expression into a compiled expression: one memory
 * block holding a tree of nodes that refers to variables by numeric id only. The caller
 * names variables through a callback that gives each name a data type and an id. The
 * compiled expression holds absolute pointers: it never leaves the process, and it is
 * released with cu_free_expr_1 and the memory functions it was made with.
 *
 * Language, in brief: names, numbers (decimal, octal with a leading 0, hexadecimal with
 * 0x, floating), strings in '' or "", the C operators for arithmetic, bits, shifts,
 * comparison and logic, "in" (|<), "not in" (><), containment (&<), "like" (=?) and
 * "not like" (!?) with % and _ wildcards and # as escape, =~ and !~ for POSIX extended
 * regular expressions, lists {a, b}, ranges a..b, subscripts a[i] and fields s.f.
 */
#ifndef CU_EXPR_H
#define CU_EXPR_H

#include <stddef.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Memory functions for the compiled expression and every buffer of the expression
 * functions; when a call does not pass its own (flag CU_EXPR_MEM_FUNCS), malloc, free
 * and realloc are used. */
typedef struct cu_mem_funcs {
    void *(*p_malloc)(size_t size);
    void (*p_free)(void *ptr);
    void *(*p_realloc)(void *ptr, size_t size);
} cu_mem_funcs_t;

/* What the validate callback reports for one name. */
typedef struct cu_validate_data {
    zt_data_type_t type; /* data type of the variable or field */
    zt_uint32_t id;      /* variable id, or the field's index in its structured data */
} cu_validate_data_t;

/* Resolves one name. `name` is a NUL-terminated copy of at most 255 bytes, `length` its
 * length. `struct_id` is 0xFFFFFFFF for a plain variable; for the name after "." it is
 * the variable id of the structured-data variable on the left. Fill *out and return 0
 * for a known name, anything else for an unknown one. Ids of 0x80000000 and above are
 * refused as unknown. Called in the compiling thread, any number of times. */
typedef int (*cu_validate_callback)(void *arg, char *name, unsigned int length,
                                    unsigned int struct_id, cu_validate_data_t *out);

/* Flags of cu_comp_expr_1 (and, where said, of cu_free_expr_1). */
#define CU_EXPR_MEM_FUNCS 0x1   /* a cu_mem_funcs_t follows as the next argument */
#define CU_EXPR_AT_IN_NAMES 0x2 /* "@" may appear inside names (not first) */
#define CU_EXPR_DOLLAR_NAME 0x4 /* "$" may begin a name (not continue one) */
#define CU_EXPR_CLIENT_FORM 0x8 /* values will be zt_value_t; else protocol slots */

/* Compiles `text` into *compiled.
 *   cu_comp_expr_1(text, flags, validate, arg, compiled)
 *   cu_comp_expr_1(text, flags | CU_EXPR_MEM_FUNCS, validate, arg, compiled, &mem)
 * The memory functions are read only when flag CU_EXPR_MEM_FUNCS is given, so callers
 * that never pass them may omit the argument. `compiled` may be null: the text is then
 * compiled (the result code says whether it is valid) and released at once.
 *
 * Returns 0 with the compiled expression in *compiled and the calling thread's error
 * cleared, or a code with the thread's error object set (catalog "zt_cu.cat", set 1)
 * and nothing handed out or left allocated:
 *   2  unknown variable or field name (2641-005)
 *   3  memory could not be allocated (2641-000)
 *   4  a syntax error, a bad constant, a bad "." operand, a subscripted range, a result
 *      that is not a number, an invalid regular expression, or an expression too large
 *      for its 64 KiB block (2641-016)
 *   9  a flag outside the four above (2641-027)
 *   10 CU_EXPR_MEM_FUNCS with a null member in the table (2641-028)
 *   13 a range of two constants whose low bound is above its high bound (2641-032)
 *   22 operand types that the operator does not accept (2641-008, -009, -010)
 * Thread safety: any number of threads may compile at once; the callback runs in the
 * calling thread. A compiled expression must be used by one thread at a time. */
ZT_EXPORT int cu_comp_expr_1(const char *text, unsigned int flags,
                             cu_validate_callback validate, void *arg, void **compiled,
                             ...);

/* Releases a compiled expression, its compiled patterns included, with the memory
 * functions that follow as the next argument under CU_EXPR_MEM_FUNCS (the standard
 * allocator otherwise; other flag bits are ignored); they must be those it was made with.
 *   cu_free_expr_1(compiled, flags)
 *   cu_free_expr_1(compiled, CU_EXPR_MEM_FUNCS, &mem)
 * A null expression does nothing. Returns 0 with the thread's error cleared, or 10
 * (2641-028, nothing released) when the table has a null member. */
ZT_EXPORT int cu_free_expr_1(void *compiled, int flags, ...);

#ifdef __cplusplus
}
#endif

#endif /* CU_EXPR_H */
