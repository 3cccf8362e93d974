/* Message catalogs for an explicitly given locale, the locale snapshot that servers
 * pass to their clients, and the process-wide UTF-8 switches.
 *
 * All functions may be called from any thread. The two switches go from off to on once
 * and are never switched off again.
 */
#ifndef CU_LOCALE_H
#define CU_LOCALE_H

#include <nl_types.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flag of cu_catopen_1: also try the C-locale templates after the others. */
#define CU_CATOPEN_TRY_C_LOCALE 0x1

/* Result codes of the locale functions. */
#define CU_LOCALE_OK 0
#define CU_LOCALE_NO_MEMORY 21
#define CU_LOCALE_UNSTABLE 22  /* the locale kept changing while it was read */
#define CU_LOCALE_NO_VALUE 23  /* the system gave no locale name or item value */

/* Opens catalog `name` for `locale` along the NLSPATH templates (or the built-in
 * default path), trying only readable files. Returns the descriptor (close it with
 * catclose) or (nl_catd)-1 when no template yields a catalog. Sets no error. */
ZT_EXPORT nl_catd cu_catopen_1(const char *locale, const char *name, int flags);

/* A consistent snapshot of the process's locale: 6 categories (LC_COLLATE, LC_CTYPE,
 * LC_MESSAGES, LC_MONETARY, LC_NUMERIC, LC_TIME) with their locale names, 1 item
 * (RADIXCHAR) with its value, and the code set name ("UTF-8" when UTF-8 is assumed).
 * Everything returned is newly allocated; free it with cu_rel_locale_info_1.
 * Returns 0, 21, 22 or 23; on failure nothing is left allocated. */
ZT_EXPORT int cu_get_locale_info_1(int *cat_count, int **cat_ids, char ***cat_names,
                                   int *item_count, int **item_ids, char ***item_values,
                                   char **codeset);
/* Frees a snapshot; each argument may be null. */
ZT_EXPORT void cu_rel_locale_info_1(int *cat_ids, char **cat_names, int *item_ids,
                                    char **item_values, char *codeset);

/* The locale whose messages are the UTF-8 form of `locale`'s: always a new "C".
 * Returns 0, or 21 when it cannot be allocated. Free it with cu_rel_utf8_locale_1. */
ZT_EXPORT int cu_get_utf8_locale_1(const char *locale, char **out);
ZT_EXPORT void cu_rel_utf8_locale_1(char *locale);

/* The process treats its local text as UTF-8 from now on. */
ZT_EXPORT void cu_assume_utf8_1(void);
ZT_EXPORT int cu_utf8_is_assumed_1(void);
/* UTF-8 text passes through conversions unmodified from now on. */
ZT_EXPORT void cu_do_not_modify_utf8_1(void);
ZT_EXPORT int cu_utf8_is_not_modified_1(void);

/* Does nothing on this platform. */
ZT_EXPORT void cu_prepare_locale_1(void);

#ifdef __cplusplus
}
#endif

#endif /* CU_LOCALE_H */
