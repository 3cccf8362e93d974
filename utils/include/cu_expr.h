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

/* ---- Evaluation. */

/* Flags of cu_exec_expr_1 beside CU_EXPR_MEM_FUNCS and CU_EXPR_CLIENT_FORM. */
#define CU_EXPR_BASE_ADDR 0x10             /* the base of protocol-form offsets follows */
#define CU_EXPR_OVERRIDES 0x20             /* an array of cu_variable_override_t follows */
#define CU_EXPR_PRINT_RESULT ((int)0x80000000u) /* print the result on standard output */

/* Where the value of one variable comes from, by variable id: mapped_id 0 or more names
 * the slot of the value array to use instead of the id; a negative mapped_id uses
 * p_value, which points at the value itself (the number, or the string, binary,
 * handle, structured data or array). */
typedef struct cu_variable_override {
    zt_int32_t mapped_id;
    zt_uint32_t pad;
    const void *p_value;
} cu_variable_override_t;

/* Evaluates a compiled expression against one set of values and stores 1 in *truth when
 * the result is non-zero, else 0.
 *   cu_exec_expr_1(compiled, flags, values, count, &truth [, &mem] [, base] [, overrides])
 * `values` holds `count` 8-byte slots, one per variable id: zt_value_t under
 * CU_EXPR_CLIENT_FORM, zt_pmsg_value_t otherwise, where a pointer type's slot holds an
 * offset from `base` (a const void pointer, given under CU_EXPR_BASE_ADDR; null when
 * not given) and the offset 0xFFFFFFFF stands for none; in that form the slots and the
 * data they lead to need only be 4-byte aligned. The further arguments follow in
 * that order, each only when its flag is set. A null string, binary or handle compares
 * equal only to another null one and matches no pattern; a null array or structured
 * data counts as having no elements.
 *
 * Returns 0 with *truth written, or a code with *truth untouched. No error object is
 * set or cleared:
 *   3  memory could not be allocated (a list built from variables)
 *   5  division or remainder by zero
 *   6  a structured-data array element beyond the array
 *   7  an array element beyond the array
 *   8  a field beyond the structured data, or a field whose data type is not the one
 *      the expression was compiled with
 *   9  a flag outside CU_EXPR_MEM_FUNCS, CU_EXPR_CLIENT_FORM, CU_EXPR_BASE_ADDR,
 *      CU_EXPR_OVERRIDES and CU_EXPR_PRINT_RESULT
 *   10 CU_EXPR_MEM_FUNCS with a null member in the table
 *   11 no compiled expression, or one without a root
 *   12 fewer values than the expression needs (or an override naming a slot beyond them)
 *   13 a range built from variables whose low bound is above its high bound
 *   14 the expression was compiled for the other value form
 *   16 the node id for __NodeID could not be read (tried again by the next evaluation)
 *   -1 a pattern that cannot be followed: a wildcard pattern that needs more than 19
 *      kept positions, or regular expression matches that would take one evaluation
 *      more than 2^23 steps (about 4 per program instruction and subject character;
 *      some 50 ms), which no selection of ordinary cost comes near
 * Thread safety: an expression is evaluated by one thread at a time (evaluation writes
 * into it); different expressions may be evaluated in parallel. */
ZT_EXPORT int cu_exec_expr_1(void *compiled, int flags, const void *values, unsigned int count,
                             int *truth, ...);

/* ---- Probe: the values of one variable that can make an expression true. */

typedef enum cu_list_type { INCLUSION_LIST = 0, EXCLUSION_LIST = 1 } cu_list_type_t;

/* One block: the list type, the array type of the list and the list inline. Numbers form
 * a range list (element_count is twice the number of ranges; ranges ascend and a float
 * range holds every number between its bounds); strings, binaries and handles a plain
 * array whose data follow the slots in the same block (offsets from &array in the
 * protocol form, pointers in the client form). */
typedef struct cu_probe_result {
    cu_list_type_t list_type; /* INCLUSION_LIST: the variable takes one of the values;
                                 EXCLUSION_LIST: it takes none of them */
    zt_data_type_t data_type; /* an array type */
    zt_array_t array;
} cu_probe_result_t;

/* Derives which values of the variable `variable_id` can make the expression true.
 * Flags: CU_EXPR_MEM_FUNCS (then `mem` is used) and CU_EXPR_CLIENT_FORM (must be the
 * expression's form). Returns 0 with a new list in *result, or 0 with *result null when
 * no list can be derived; the caller frees the list with the p_free it passed (free
 * without CU_EXPR_MEM_FUNCS). Codes: 9 unknown flags, 10 a null member of `mem`, 11 no
 * expression or root, 14 the other value form, 3 memory; *result is then untouched. A
 * list never leaves out a value for which the expression is true (NaN lies in no list).
 * No error object is set. Writes into the expression: not while another thread uses it. */
ZT_EXPORT int cu_probe_expr_1(void *compiled, int flags, int variable_id, cu_probe_result_t **result,
                              const cu_mem_funcs_t *mem);

/* Copies the expression's operator, variable-reference and constant counts into the
 * places that are not null. Returns 0, or 11 when the expression or its root is missing. */
ZT_EXPORT int cu_get_expr_props_1(void *compiled, int *operators, int *variables, int *constants);

/* Stores in *same 1 when the two expressions have the same shape (the same operators and
 * variables; constants of the same element type, or both numeric, whatever their
 * values; the operands of commutative operators in either order), else 0. `flags` must
 * be 0 (else 9); 11 when an expression or a root is missing. Only reads the expressions. */
ZT_EXPORT int cu_same_expr_1(void *first, void *second, int flags, int *same);

/* ---- Expansion: a compiled expression written back as text. */

/* The name of a variable (struct_id -1) or of the field `id` of the structured data held
 * by variable `struct_id`; it must stay valid until the expansion has copied it. */
typedef const char *(*map_id_to_name_cb)(void *arg, int id, int struct_id, zt_data_type_t type);
/* Offered a literal whose scope holds variables of the caller's id array only: `ids` are
 * those variables (in the order of the caller's array), `literal` a slot holding the
 * number, or a pointer to the literal's data. Return non-zero after filling *new_type and
 * *new_value (client form: pointers) with the literal to write instead; 0 keeps it. */
typedef int (*trans_literal_value_cb)(void *arg, const int *ids, int count, zt_data_type_t type,
                                      const zt_value_t *literal, zt_data_type_t *new_type,
                                      zt_value_t *new_value);
/* Releases a replacement once it has been written. */
typedef void (*free_literal_value_cb)(void *arg, zt_data_type_t type, zt_value_t *value);

/* Writes the expression as text into *text (no blanks; operators in their symbol
 * spelling; parentheses wherever the tree needs them, so that compiling the text gives
 * the same tree and selects the same values). Variables are named by `map`; with a
 * non-empty id array, literals compared with those variables are offered to `trans`
 * (may be null) and replacements released with `release` (may be null).
 * Flags: CU_EXPR_MEM_FUNCS, CU_EXPR_CLIENT_FORM (must be the expression's form);
 * CU_EXPR_BASE_ADDR, CU_EXPR_OVERRIDES and CU_EXPR_PRINT_RESULT are accepted and ignored.
 * Returns 0 with a NUL-terminated text the caller frees with the matching p_free (free
 * without CU_EXPR_MEM_FUNCS), or: 9 unknown flags, 10 a null member of `mem`, 3 memory
 * (never a cut text), 11 no expression or root, 14 the other value form, 15 a literal
 * compared with translated and other variables at once; nothing is handed out then.
 * No error object is set; only reads the expression. */
ZT_EXPORT int cu_expand_expr_1(void *compiled, int flags, char **text, const int *ids, int id_count,
                               void *arg, map_id_to_name_cb map, trans_literal_value_cb trans,
                               free_literal_value_cb release, const cu_mem_funcs_t *mem);

#ifdef __cplusplus
}
#endif

#endif /* CU_EXPR_H */
