/* The controller's object classes in the object store (vmq.h): subsystem, subserver,
 * notify-method and extended-method definitions; their store session, reading and
 * writing with the checks a definition must pass; the command-line parser that the
 * controller commands share; and the colon form in which definitions are listed.
 *
 * Every operation that reads or writes the store opens and closes a session of its own
 * (svc_vmq_init / svc_vmq_terminate); sessions nest, the outermost one that may change
 * the store holding the store lock "/etc/svcdb/SVCvmqlock". Lookups and listings
 * (getssys, getsubsvr, the svc_print_ functions) take no lock and never wait for a
 * writer: each read sees one whole state of its class. Names go into criteria as
 * literals: a quote in a name never changes which objects match. Results: 0 or a count
 * on success, -1 for a failure of the store (its error in vmqerrno), or a negative
 * controller code. */
#ifndef SVCOBJ_H
#define SVCOBJ_H

#include <stdint.h>
#include <sys/types.h>

#include <svcctl.h>
#include <vmq.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SVC_DB_PATH "/etc/svcdb"
#define SVC_DB_LOCK "/etc/svcdb/SVCvmqlock"

/* Field sizes. */
#define SVC_CMDSZ 200   /* cmdargs, path, standin, standout, standerr, method */
#define SVC_METHSZ 256  /* notifymethod */
#define SVC_MARGSZ 8192 /* methargs */

/* SVCsubsys (1136): a subsystem definition. */
struct SVCsubsys {
    int32_t _id, _reserved, _scratch; /* 0: the store's own */
    char subsysname[SVC_NAMESZ];      /* 12 */
    char synonym[SVC_NAMESZ];         /* 42 */
    char cmdargs[SVC_CMDSZ];          /* 72 */
    char path[SVC_CMDSZ];             /* 272 */
    int32_t uid;                      /* 472 */
    int32_t auditid;                  /* 476 */
    char standin[SVC_CMDSZ];          /* 480 */
    char standout[SVC_CMDSZ];         /* 680 */
    char standerr[SVC_CMDSZ];         /* 880 */
    int16_t action;                   /* 1080: 1 respawn, 2 once */
    int16_t multi;                    /* 1082 */
    int16_t contact;                  /* 1084: 1 queue, 2 signals, 3 socket */
    int32_t svrkey;                   /* 1088 */
    int32_t svrmtype;                 /* 1092 */
    int16_t priority;                 /* 1096 */
    int16_t signorm;                  /* 1098 */
    int16_t sigforce;                 /* 1100 */
    int16_t display;                  /* 1102 */
    int16_t waittime;                 /* 1104 */
    char grpname[SVC_NAMESZ];         /* 1106 */
};

/* The fields of SVCsubsys from subsysname to grpname, as readclass and the master's
 * subsystem table hold them (the same layout, 12 bytes earlier). */
struct svc_subsys_def {
    char subsysname[SVC_NAMESZ];
    char synonym[SVC_NAMESZ];
    char cmdargs[SVC_CMDSZ];
    char path[SVC_CMDSZ];
    int32_t uid;
    int32_t auditid;
    char standin[SVC_CMDSZ];
    char standout[SVC_CMDSZ];
    char standerr[SVC_CMDSZ];
    int16_t action;
    int16_t multi;
    int16_t contact;
    int32_t svrkey;
    int32_t svrmtype;
    int16_t priority;
    int16_t signorm;
    int16_t sigforce;
    int16_t display;
    int16_t waittime;
    char grpname[SVC_NAMESZ];
};

/* SVCsubsvr (76): a subserver definition. */
struct SVCsubsvr {
    int32_t _id, _reserved, _scratch;
    char sub_type[SVC_NAMESZ];   /* 12 */
    char subsysname[SVC_NAMESZ]; /* 42 */
    int16_t sub_code;            /* 72 */
};

/* SVCnotify (300): a notify method. */
struct SVCnotify {
    int32_t _id, _reserved, _scratch;
    char notifyname[SVC_NAMESZ];     /* 12 */
    char notifymethod[SVC_METHSZ];   /* 42 */
};

/* SVCextmeth (8468): an extended method. */
struct SVCextmeth {
    int32_t _id, _reserved, _scratch;
    int32_t action;              /* 12 */
    char subsysname[SVC_NAMESZ]; /* 16 */
    char method[SVC_CMDSZ];      /* 46 */
    char methargs[SVC_MARGSZ];   /* 246 */
    char user[SVC_NAMESZ];       /* 8438 */
};

#define SVCOBJ_OFFSET(t, f) __builtin_offsetof(struct t, f)
SVC_STATIC_ASSERT(sizeof(struct SVCsubsys) == 1136, "SVCsubsys");
SVC_STATIC_ASSERT(SVCOBJ_OFFSET(SVCsubsys, uid) == 472 && SVCOBJ_OFFSET(SVCsubsys, action) == 1080 &&
                      SVCOBJ_OFFSET(SVCsubsys, svrkey) == 1088 && SVCOBJ_OFFSET(SVCsubsys, grpname) == 1106,
                  "SVCsubsys");
SVC_STATIC_ASSERT(sizeof(struct svc_subsys_def) == 1136 - 12 &&
                      SVCOBJ_OFFSET(svc_subsys_def, grpname) == 1106 - 12 &&
                      SVCOBJ_OFFSET(svc_subsys_def, svrkey) == 1088 - 12,
                  "svc_subsys_def");
SVC_STATIC_ASSERT(sizeof(struct SVCsubsvr) == 76 && SVCOBJ_OFFSET(SVCsubsvr, sub_code) == 72, "SVCsubsvr");
SVC_STATIC_ASSERT(sizeof(struct SVCnotify) == 300 && SVCOBJ_OFFSET(SVCnotify, notifymethod) == 42, "SVCnotify");
SVC_STATIC_ASSERT(sizeof(struct SVCextmeth) == 8468 && SVCOBJ_OFFSET(SVCextmeth, user) == 8438, "SVCextmeth");
#undef SVCOBJ_OFFSET

/* The class descriptors (the store keeps its state in them while a class is open). */
ZT_EXPORT extern struct VMQ_Class SVCsubsys_CLASS;
ZT_EXPORT extern struct VMQ_Class SVCsubsvr_CLASS;
ZT_EXPORT extern struct VMQ_Class SVCnotify_CLASS;
ZT_EXPORT extern struct VMQ_Class SVCextmeth_CLASS;

/* A view: fields copied between a program's variables and a store record; ended by an
 * entry with a null progaddr. */
struct fieldview {
    void *progaddr;
    void *dbaddr;
    int size;
};

/* Option kinds of argview. */
#define SVC_ARG_STRING 0
#define SVC_ARG_STRING2 6
#define SVC_ARG_SHORT 3
#define SVC_ARG_LONG 4
#define SVC_ARG_SETLONG 76  /* 'L': set a long to 1 */
#define SVC_ARG_SETSHORT 83 /* 'S': set a short to 1 */
#define SVC_ARG_FLAG 70     /* 'F': counted only */

/* One command-line option; a table ends with an entry of size 0. */
struct argview {
    int size;          /* bytes of the target */
    void *bufaddr;     /* where the value goes */
    int type;          /* SVC_ARG_ */
    char flag;         /* the option letter */
    int newval;        /* times given */
    int view;          /* 1: the target takes part in an update view */
    long min, max;     /* bounds of a number or a string length; max 0 = no bound (numbers) */
    int xerrno;        /* code shown when the value is out of bounds */
    int (*namecvt)(const char *text, void *out); /* converter of a non-numeric value */
};

/* A short field's print text by value (svc_print_values); ended by a null field. */
struct svc_convert {
    const char *field;
    int value;
    const char *text;
};

/* ---- The store session ------------------------------------------------------------ */

/* Starts a session: the store path "/etc/svcdb" and its lock (waiting as long as
 * needed). 0, or -1 with the previous path restored. */
ZT_EXPORT int svc_vmq_init(void);
/* Ends a session: the previous path back, the lock released, the store's session
 * ended when endflag is set; vmqerrno unchanged. */
ZT_EXPORT void svc_vmq_terminate(int endflag);

/* ---- Reading and writing ---------------------------------------------------------- */

/* The subsystem (subserver) of that name (type): 0 found, -9084 none, -1 store error. */
ZT_EXPORT int getssys(const char *name, struct SVCsubsys *rec);
ZT_EXPORT int getsubsvr(const char *type, struct SVCsubsvr *rec);
/* Zeroes the record and sets the defaults of a new definition. */
ZT_EXPORT void defssys(struct SVCsubsys *rec);
/* Adds a definition (checkssys first): 0, -9075 name in use, -9076 synonym in use, a
 * check's code, or -1. Audited as "SVC_Addssys"; a running master is told. */
ZT_EXPORT int addssys(struct SVCsubsys *rec);
/* Replaces the definition of oldname by rec (whose _id names the object): 0, -9062 no
 * such subsystem, -9075, -9076, a check's code, or -1. */
ZT_EXPORT int svcchange(const char *oldname, struct SVCsubsys *rec);
/* After a change: tells the master and moves subservers and notify methods along. */
ZT_EXPORT void finishupdate(const char *oldname, const struct SVCsubsys *rec);
/* Deletes the subsystem with its subservers and notify methods: the number of
 * subsystem objects deleted, or -1. */
ZT_EXPORT int delssys(const char *name);

/* Reads the first (first = 1) or next object matching crit into the view's record and
 * copies the view into the program: 1 read, 0 none, -1 error. The class must be open. */
ZT_EXPORT int readrec(struct VMQ_Class *cls, struct fieldview *view, const char *crit, int first);
/* Copies the program's values into every matching object: 1 changed, 0 none, -1 or the
 * failing change's result. */
ZT_EXPORT int update_obj(struct VMQ_Class *cls, struct fieldview *view, const char *crit);
ZT_EXPORT void getdbfields(struct fieldview *view);
ZT_EXPORT void putdbfields(struct fieldview *view);
/* The update view of the given options (*view allocated, free it with free()): the
 * number of entries with the terminator, -1 for an option given twice, -2 no memory. */
ZT_EXPORT int bldview(struct argview *table, struct fieldview **view, void *progrec, void *dbrec);

/* The subsystem class read one definition at a time: opensubsys 1 or -1; readclass
 * mode 2 the next, otherwise the first (of name, or of all): 1, 0 none, -1; closeclass
 * closes the class and the session. */
ZT_EXPORT int opensubsys(void);
ZT_EXPORT int readclass(int mode, const char *name, struct svc_subsys_def *buffer);
ZT_EXPORT void closeclass(void);

/* A user name's id: 0, or -1 for an unknown user. */
ZT_EXPORT int svccvtname2uid(const char *name, void *out);

/* Writes the audit line of a change: key, then " field=value" for every field (only
 * the changed ones when old is given). */
ZT_EXPORT int svc_vmq_auditlog(const char *name, int result, const char *key,
                               const struct VMQ_Class *cls, const void *rec, const void *old);

/* A criterion "field = 'value'" with the value quoted as a literal, into buf. 0, or -1
 * when it does not fit. */
ZT_EXPORT int svc_crit(char *buf, size_t size, const char *field, const char *value);

/* ---- Checks ----------------------------------------------------------------------- */

/* The checks a definition passes before it is stored: 0, -9119 no name, -9120 no path,
 * ckcontact's code, a length's code (-9102 .. -9111), or -9007 when a field holds what
 * the master's active list cannot keep (see svc_unkeepable_field). */
ZT_EXPORT int checkssys(struct SVCsubsys *rec);
/* The contact's signals and keys: 0, -9089 or -9088 for an unknown stop signal, -9121
 * for an unknown contact. Clears the fields that the contact does not use. */
ZT_EXPORT int ckcontact(struct SVCsubsys *rec);
/* The name of the first field of rec that the master's active list cannot keep, or
 * null when there is none: a blank, a tab or another control character in the name,
 * synonym, path, standard files or group (the list writes each as one word), a newline
 * in the arguments (the list writes them as one line). Such a subsystem would run, but a
 * master restarted after a failure could not take it over. The name returned is the
 * field's ("subsysname", "standout", ...), a static text. */
ZT_EXPORT const char *svc_unkeepable_field(const struct SVCsubsys *rec);

/* ---- Command-line parsing --------------------------------------------------------- */

/* Reads the options into the table: the number taken, or 0 when a value was refused, a
 * letter has no free entry, or other arguments follow. */
ZT_EXPORT int parseopt(int argc, char **argv, struct argview *table, const char *letters);
/* Stores one option's value: 1, or 0 when refused (out-of-bounds values are shown). */
ZT_EXPORT int cpydata(struct argview *entry, const char *text);

/* Set by the caller before cmdargs: -l is refused together with -g. */
ZT_EXPORT extern int svc_forbid_long_group;
/* How many times the last cmdargs call saw the option letter. */
ZT_EXPORT int svc_optcount(int letter);

/* The controller commands' shared parser (outputs: host 256 bytes, name 31, subserver
 * object 31, env and args 2401 or null). Returns 0 for a request, 1-4 for a listing
 * form (1 default definition, 2 subsystems, 3 subservers, 4 notify methods, the name
 * asked for in subsysname), -9007 for invalid options, -1 for an error already shown. */
ZT_EXPORT int cmdargs(int argc, char **argv, char *host, char *subsysname, pid_t *pid,
                      short *objtype, char *subsvrobj, char *env, char *args, const char *letters);

/* ---- Printing --------------------------------------------------------------------- */

ZT_EXPORT void svc_print_names(const struct VMQ_Class *cls);
ZT_EXPORT void svc_print_values(const struct VMQ_Class *cls, const void *rec,
                                const struct svc_convert *convert);
ZT_EXPORT const struct svc_convert *get_convert_subsys(void);
/* The names line and the objects; the number printed, or -1 (store error, shown). */
ZT_EXPORT int svc_print_all_subsystem(void);
ZT_EXPORT int svc_print_all_subsvr(void);
ZT_EXPORT int svc_print_all_notify(void);
ZT_EXPORT int svc_print_one_subsystem(const char *name);
ZT_EXPORT int svc_print_one_subsvr(const char *type);
ZT_EXPORT int svc_print_one_notify(const char *name);
ZT_EXPORT int svc_print_default_subsystem(void);

#ifdef __cplusplus
}
#endif

#endif
