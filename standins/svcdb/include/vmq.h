/* The object store of the service controller: classes of fixed-size records kept in
 * one file per class under a store directory ("/etc/svcdb" by default), searched by
 * criteria of the form  field = 'value' [and field = 'value' ...].
 *
 * Every record begins with the store's three 32-bit fields _id, _reserved and _scratch;
 * the class descriptor names the fields after them. A change rewrites the whole class
 * file through a temporary file and rename, so a crash leaves either the old or the new
 * class, never a mixture.
 *
 * Criterion values are literals: a string value is written between single quotes, a
 * quote inside it doubled ('it''s'); numeric fields take a decimal number, quoted or
 * not. Use vmq_quote to build a value from any text. "and" joins terms; an empty
 * criterion (or a null one) matches every object.
 *
 * Failures return -1 (or VMQ_FAIL for pointers) and set vmqerrno to one of the VMQ_E
 * codes; vmq_err_msg gives its text. The store keeps one process-wide session and is
 * serialised by an internal mutex; vmqerrno is process-wide too.
 */
#ifndef VMQ_H
#define VMQ_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VMQ_EXPORT __attribute__((visibility("default")))

/* Field kinds. */
#define VMQ_CHAR 0   /* NUL-terminated text of the field's size */
#define VMQ_SHORT 3  /* signed 16-bit integer, size 2 */
#define VMQ_LONG 4   /* signed 32-bit integer, size 4 */
#define VMQ_METHOD 6 /* a command text, stored like VMQ_CHAR */

#define VMQ_BEGIN_MAGIC 0xDCFACu
#define VMQ_END_MAGIC 0xFFF23054u

/* Longest field name (without its NUL) and class name the store accepts. */
#define VMQ_NAME_MAX 31

/* The failure value of the operations that return a pointer. */
#define VMQ_FAIL ((void *)-1)

/* Error numbers (vmqerrno). */
#define VMQ_EBADCLASS 5101 /* the class descriptor is not valid */
#define VMQ_ENOTOPEN 5102  /* the class is not open */
#define VMQ_ENODIR 5103    /* the store directory cannot be used */
#define VMQ_ECORRUPT 5104  /* the class file is damaged or of another layout */
#define VMQ_ECRIT 5105     /* the criterion is not valid */
#define VMQ_EWRITE 5106    /* the class file could not be written */
#define VMQ_ENOSEARCH 5107 /* vmq_get_next without a search */
#define VMQ_ENOOBJ 5108    /* the object to change does not exist */
#define VMQ_ELOCK 5109     /* the lock could not be taken */
#define VMQ_ENOMEM 5110    /* memory is short */
#define VMQ_EINVAL 5111    /* an argument is not valid */
#define VMQ_EMETHOD 5112   /* a method could not be run */
#define VMQ_EREAD 5113     /* the class file could not be read */

/* One field of a class: name, kind, offset and size in the record. */
struct VMQ_Field {
    const char *fieldname;
    int type;
    int offset;
    int size;
};

/* The class descriptor, handed to every class operation. The caller fills the magics,
 * the name, the record size (the three store fields included) and the fields; `store`
 * belongs to the store (null before vmq_open_class and after vmq_close_class). */
struct VMQ_Class {
    unsigned int begin_magic;
    const char *classname;
    int structsize;
    int nelem;
    const struct VMQ_Field *elem;
    void *store;
    unsigned int end_magic;
};

/* The store's leading fields of every record. */
struct VMQ_Header {
    int _id;
    int _reserved;
    int _scratch;
};

VMQ_EXPORT extern int vmqerrno;

/* Starts and ends the store session; vmq_terminate closes what is still open. */
VMQ_EXPORT int vmq_initialize(void);
VMQ_EXPORT int vmq_terminate(void);

/* Makes dir the store directory. Returns the previous one as a copy that the caller
 * frees, or (char *)VMQ_FAIL for a null, empty or over-long dir. */
VMQ_EXPORT char *vmq_set_path(const char *dir);

/* Takes an exclusive lock on the file (created when missing); timeout in seconds,
 * -1 waits without limit, 0 does not wait. Returns the lock id, or -1. */
VMQ_EXPORT int vmq_lock(const char *file, int timeout);
VMQ_EXPORT int vmq_unlock(int id);

/* Checks the descriptor and makes it usable; the class file need not exist yet (a
 * missing file is an empty class). 0, or -1. */
VMQ_EXPORT int vmq_open_class(struct VMQ_Class *cls);
VMQ_EXPORT int vmq_close_class(struct VMQ_Class *cls);

/* Searches: the first (or next) object matching the criterion, copied into rec, or
 * into a new record that the caller frees with free() when rec is null. Null when no
 * (further) object matches; VMQ_FAIL on failure. The search reads the class once, at
 * vmq_get_first; vmq_get_obj with first = 1 is vmq_get_first, with 0 vmq_get_next. */
VMQ_EXPORT void *vmq_get_first(struct VMQ_Class *cls, const char *crit, void *rec);
VMQ_EXPORT void *vmq_get_next(struct VMQ_Class *cls, void *rec);
VMQ_EXPORT void *vmq_get_obj(struct VMQ_Class *cls, const char *crit, void *rec, int first);

/* Adds the record as a new object (its _id is set to the new id, which is returned);
 * negative on failure. */
VMQ_EXPORT int vmq_add_obj(struct VMQ_Class *cls, void *rec);

/* Replaces the object whose _id the record carries; 0, or negative on failure
 * (VMQ_ENOOBJ when there is none). */
VMQ_EXPORT int vmq_change_obj(struct VMQ_Class *cls, void *rec);

/* Deletes every matching object; the number deleted, or -1. */
VMQ_EXPORT int vmq_rm_obj(struct VMQ_Class *cls, const char *crit);

/* Runs a method: the command text through /bin/sh with the words of args (split at
 * blanks) as its positional parameters, so that the arguments are never read by the
 * shell. What it writes to standard output and error is returned in *out and *err (new
 * texts the caller frees, at most 64 KiB each) when those are not null. Returns the
 * method's exit status (128 + signal when killed), or -1 when it cannot be run. */
VMQ_EXPORT int vmq_run_method(const char *method, const char *args, char **out, char **err);

/* The text of a store error number in *text (a static string); 0, or -1 when the
 * store has no text for it. */
VMQ_EXPORT int vmq_err_msg(int err, char **text);

/* The store's own trace file (each operation one line); null or "" ends it. 0 or -1. */
VMQ_EXPORT int set_svcdb_trace_file(const char *file);

/* Writes `value` as a quoted criterion literal into buf (size bytes, NUL included).
 * Returns the length written, or -1 when it does not fit. */
VMQ_EXPORT int vmq_quote(const char *value, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
