/* The conversions every Perl module of the system shares: protocol values (every
 * zt_data_type_t, structured data, handles, identifiers) between their C form and their
 * Perl form, the typemap records the binding functions pass, the object handles, and the
 * module bootstrap's version check.
 *
 * One source (zt_perl_conv.cpp) is compiled into each module; its functions keep no state
 * but the module's own set of live object records, never end the Perl program, and
 * report every problem as a Perl warning plus a status of 1, a null pointer or an
 * undefined value. Storage for C values comes from the interpreter's allocator
 * (PerlMem_malloc, which returns null instead of ending the program) and belongs to the
 * caller until it hands it to the matching release routine.
 *
 * Include after EXTERN.h, perl.h and XSUB.h (with PERL_NO_GET_CONTEXT defined).
 */
#ifndef ZT_PERL_CONV_H
#define ZT_PERL_CONV_H

#include <stddef.h>

#include <mc_api.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version every module's bootstrap checks for. */
#define ZT_PERL_MODULE_VERSION "0.01"

/* ---- Typemap records (the C side of the binding functions' arguments) --------------- */

/* A value by type and the address of its holder. */
typedef struct value {
    zt_data_type_t type;
    zt_value_t *value;
} value_t;

/* A typed value in one allocation: `value` points to `val` of the same record. */
typedef struct data_element {
    zt_data_type_t type;
    zt_value_t *value;
    zt_value_t val;
} data_element_t;

/* The names the typemaps know the protocol's records by. */
typedef zt_resource_handle_t resource_handle_t;
typedef zt_resource_id_t resource_id_ext_t;
typedef zt_structured_data_t structured_data_t;

/* A string list: pointers to copies of the strings, ended by a null pointer. */
typedef zt_char_t *char_ptr_t;

/* Handles in one block: the two words, then `count` handles (`handles` points behind
 * the words). */
typedef struct resource_handle_array {
    zt_uint32_t count;
    zt_resource_handle_t *handles;
} resource_handle_array_t;

/* Structured data values in one block: the header, an offset table of `count` entries,
 * then each record at its own size (8 + 16 x its elements, a multiple of 8). Record i
 * lies offset[i] bytes after `sd`, the first. Every direction and the release read the
 * table, so records of any length sit side by side. */
typedef struct structured_data_array {
    zt_uint32_t count;
    zt_structured_data_t *sd;
    zt_uint32_t *offset;
} structured_data_array_t;

/* Attributes in one block: the two words, then `count` attributes. */
typedef struct attribute_array {
    zt_uint32_t count;
    mc_attribute_t *attrs;
} attribute_array_t;

/* ---- Core conversions ------------------------------------------------------------ */

/* Perl to C: 0 converted, 1 refused (with its warning). What a conversion stored in *v
 * is released with release_value_memory, also after a refusal. */
int unpack_value_t(pTHX_ zt_data_type_t type, SV *sv, zt_value_t *v);
int unpack_simple_value(pTHX_ zt_data_type_t type, SV *sv, zt_value_t *v);
int unpack_array_value(pTHX_ zt_data_type_t base, SV *sv, zt_value_t *v);
/* Fills `sd`, which holds calc_sd_memory(sv) bytes (zeroed by the caller). */
int unpack_sd(pTHX_ SV *sv, zt_structured_data_t *sd);
void unpack_resource_handle(pTHX_ AV *av, zt_resource_handle_t *h);

/* C to Perl: new Perl values that the caller owns (not mortal). */
SV *pack_value_t(pTHX_ zt_data_type_t type, zt_value_t *v);
SV *pack_simple_value(pTHX_ zt_data_type_t type, zt_value_t *v);
SV *pack_array_value(pTHX_ zt_data_type_t base, zt_value_t *v);
void pack_sd(pTHX_ SV *target, zt_structured_data_t *sd);
void pack_resource_handle(pTHX_ SV *target, zt_resource_handle_t *h);

/* Releases what a Perl-to-C conversion gave the value (nothing for scalars). */
void release_value_memory(zt_data_type_t type, zt_value_t *v);
void release_sd_memory(zt_structured_data_t *sd);
void release_basic_memory(zt_data_type_t type, zt_value_t *v);

/* The bytes a C form of the Perl value needs (0 with a warning when it has none). */
size_t calc_memory_reqs(pTHX_ zt_data_type_t type, SV *sv);
size_t calc_simple_memory(pTHX_ zt_data_type_t type, SV *sv);
size_t calc_array_memory(pTHX_ zt_data_type_t base, SV *sv);
size_t calc_sd_memory(pTHX_ SV *sv);

/* Prints the value on standard output. */
void display_zt_value_t(zt_data_type_t type, zt_value_t value);

/* ---- Typemap conversions ----------------------------------------------------------- */

value_t *XS_unpack_value_tPtr(pTHX_ SV *sv);
void XS_pack_value_tPtr(pTHX_ SV *target, value_t *v);
void XS_release_value_tPtr(value_t *v);

data_element_t *XS_unpack_data_element_tPtr(pTHX_ SV *sv);
void XS_pack_data_element_tPtr(pTHX_ SV *target, data_element_t *e);
void XS_release_data_element_tPtr(data_element_t *e);

resource_handle_array_t *XS_unpack_resource_handle_array_tPtr(pTHX_ SV *sv);
void XS_pack_resource_handle_array_tPtr(pTHX_ SV *target, resource_handle_array_t *a);
void XS_release_resource_handle_array_tPtr(resource_handle_array_t *a);

/* A handle by value; a scalar that is not an array reference gives the zero handle
 * after its warning (zt_perl_is_av_ref tells the callers beforehand). */
zt_resource_handle_t XS_unpack_resource_handle_t(pTHX_ SV *sv);
void XS_pack_resource_handle_t(pTHX_ SV *target, zt_resource_handle_t h);

zt_resource_handle_t *XS_unpack_resource_handle_tPtr(pTHX_ SV *sv);
void XS_pack_resource_handle_tPtr(pTHX_ SV *target, zt_resource_handle_t *h);
void XS_release_resource_handle_tPtr(zt_resource_handle_t *h);

zt_resource_id_t XS_unpack_resource_id_ext_t(pTHX_ SV *sv);
void XS_pack_resource_id_ext_t(pTHX_ SV *target, zt_resource_id_t id);

char_ptr_t *XS_unpack_char_ptr_tPtr(pTHX_ SV *sv);
void XS_pack_char_ptr_tPtr(pTHX_ SV *target, char_ptr_t *list);
void XS_release_char_ptr_tPtr(char_ptr_t *list);

structured_data_array_t *XS_unpack_structured_data_array_tPtr(pTHX_ SV *sv);
void XS_pack_structured_data_array_tPtr(pTHX_ SV *target, structured_data_array_t *a);
void XS_release_structured_data_array_tPtr(structured_data_array_t *a);

zt_structured_data_t *XS_unpack_structured_data_tPtr(pTHX_ SV *sv);
void XS_pack_structured_data_tPtr(pTHX_ SV *target, zt_structured_data_t *sd);
void XS_release_structured_data_tPtr(zt_structured_data_t *sd);

attribute_array_t *XS_unpack_attribute_array_tPtr(pTHX_ SV *sv);
/* A hash keyed by attribute name of hashes with "at_name", "at_dtype" and "at_value". */
void XS_pack_attribute_array_tPtr(pTHX_ SV *target, attribute_array_t *a);
void XS_release_attribute_array_tPtr(attribute_array_t *a);

/* Structured data of a binding function's argument: 0 and a new record in *out (or
 * none for an undefined scalar), else 1 after the conversion's warning, with nothing in
 * *out, so that no library call gets a half-converted record. */
int zt_perl_sd_arg(pTHX_ SV *sv, zt_structured_data_t **out);

/* ---- Helpers of the binding functions ------------------------------------------------ */

/* 1 when sv is a reference to an array, to a hash. */
int zt_perl_is_av_ref(pTHX_ SV *sv);
int zt_perl_is_hv_ref(pTHX_ SV *sv);
/* The array or hash sv refers to, or null. */
AV *zt_perl_av(pTHX_ SV *sv);
HV *zt_perl_hv(pTHX_ SV *sv);
/* Element i of an array (null: none), undefined when it does not exist. */
SV *zt_perl_element(pTHX_ AV *av, SSize_t i);
/* Sets target to a new reference to referent, whose count the reference takes over. */
void zt_perl_set_ref(pTHX_ SV *target, SV *referent);
/* `size` zeroed bytes from the interpreter's allocator (released with PerlMem_free), or
 * null. */
void *zt_perl_alloc(size_t size);
/* A number's unsigned 64-bit value: an integer as it is, any other number with its
 * fraction dropped; negative numbers give 0, numbers beyond the range its largest value. */
zt_uint64_t zt_perl_u64(pTHX_ SV *sv);
/* The element count of an array reference, 0 for anything else. */
size_t zt_perl_av_count(pTHX_ SV *sv);

/* Object records: a block of `size` zeroed bytes from the interpreter's allocator,
 * entered in the module's set of live records (null when no memory). A binding function
 * takes an object's address only when the set holds it, so an object of another module,
 * a freed one or a number blessed by hand is refused instead of read. */
void *zt_perl_record_new(size_t size);
void zt_perl_record_free(void *record);
int zt_perl_record_live(const void *record);

/* The record of an object handle (a blessed reference to a plain blessed scalar whose
 * integer is a record of this module); null after the warning
 * "<package>::<prefix><sub>() -- <arg> is not a blessed SV reference" (or, for a blessed
 * scalar that holds no record of this module, "... -- <arg> is not an object of this
 * module"). `cv` names the calling binding function. */
void *zt_perl_object(pTHX_ CV *cv, const char *prefix, SV *sv, const char *arg);
/* A new reference to a scalar holding `record`, blessed into `cls` (not mortal). */
SV *zt_perl_new_object(pTHX_ const char *cls, void *record);
/* Warns "<package>::<prefix><sub>() -- <arg> <what>". */
void zt_perl_warn_arg(pTHX_ CV *cv, const char *prefix, const char *arg, const char *what);

/* The bootstrap's version check: the version given to the bootstrap, else
 * $<module>::XS_VERSION, else $<module>::VERSION; a defined value whose text is not
 * exactly ZT_PERL_MODULE_VERSION ends the load with the version message. */
void zt_perl_boot_check(pTHX_ const char *module, I32 ax, I32 items);

/* Makes the bootstrap that xsubpp writes start with zt_perl_boot_check: the build
 * defines ZT_PERL_MODULE as the module's package for all of its sources. The check comes
 * before any function is registered. */
#ifdef ZT_PERL_MODULE
#include <errno.h>
/* A usage error ends the call as any die does (exit status 255), whatever errno an
 * earlier call left behind. */
#undef croak_xs_usage
#define croak_xs_usage(cv, params) (errno = 0, Perl_croak_xs_usage(cv, params))
#undef dXSBOOTARGSXSAPIVERCHK
#define dXSBOOTARGSXSAPIVERCHK \
    dXSBOOTARGSAPIVERCHK;      \
    zt_perl_boot_check(aTHX_ ZT_PERL_MODULE, ax, items)
#endif

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(data_element_t) == 24, "data element: type, value pointer, value");
ZT_STATIC_ASSERT(__builtin_offsetof(data_element_t, val) == 16, "data element value at 16");

#endif /* ZT_PERL_CONV_H */
