/* Resource manager definition files: how the DIZ daemon starts a resource manager and
 * which class key binds classes to it.
 *
 * A file /usr/sbin/kestiv/cfg/rmdefs/<name>.mdef holds one stanza line
 * "ResourceManager" and, each on a line that begins with a blank or a tab, keyword=value
 * attributes:
 *
 *   ResourceManager
 *       ClassKey=1                          number (decimal, 0 octal, 0x hexadecimal)
 *       StartCommand="/usr/lib/x/testrm -d"  string, bare or in double quotes
 *       StopCommand=/bin/true               string
 *       StartTime=30                        number: the start window in seconds
 *       Properties=AutoStart,MkDirs         MkDirs, AutoStart, ReqClCfgStat
 *       UserName=root                       string; required with MkDirs
 *       StartCondition=/var/zt/cfg/rm.on    string: a file whose existence allows AutoStart
 *
 * A line whose first counted character is '#' is a comment; outside quotes "//" ends a
 * line. Numbers keep their low 16 bits. Inside a string a backslash escapes a backslash
 * or a double quote. The first four keywords are required.
 */
#ifndef RM_DEF_H
#define RM_DEF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Properties bits. */
#define RM_PROPS_MKDIRS 0x1
#define RM_PROPS_AUTOSTART 0x2
#define RM_PROPS_REQCLCFGSTAT 0x4

/* A parsed definition: one block (this and the five strings behind it), released with
 * free. rm_cbID and rm_ID are not set by the reader (0); strings not given are "". */
typedef struct rsrc_manager {
    uint32_t rm_cbID;
    uint16_t rm_props;
    uint16_t rm_ID;
    uint16_t rm_start_time;
    uint16_t rm_classkey;
    char *rm_name;
    char *rm_start_cmd;
    char *rm_stop_cmd;
    char *rm_user_name;
    char *rm_condition_name;
} rsrc_manager_t;

/* What went wrong, for a result code other than 0. */
typedef struct diz_rminfo_err {
    int32_t rre_errno;           /* the system error number for codes 1 and 2, else 0 */
    uint32_t rre_error_line;     /* the line (from 1); code 14: the lines read; 0 for 1, 2 */
    uint32_t rre_error_position; /* the column (from 1) where known, else 0 */
    char rre_error_name[1024];   /* the offending word, keyword or name, else "" */
} diz_rminfo_err_t;

/* Result codes of diz_get_rm_info. */
#define RMDEF_OK 0              /* also: no such file (then no result) */
#define RMDEF_NO_MEMORY 1
#define RMDEF_OPEN 2            /* the file cannot be opened or is not root's own (EPERM),
                                   or the name is no file name (EINVAL) */
#define RMDEF_SECOND_STANZA 3
#define RMDEF_NO_STANZA 4       /* an attribute line before the stanza line */
#define RMDEF_NO_EQUALS 5       /* no '=' directly after the keyword */
#define RMDEF_UNKNOWN_KEYWORD 6
#define RMDEF_BAD_STANZA 7      /* the stanza line's word is not "ResourceManager" */
#define RMDEF_BAD_VALUE_START 8 /* empty value, or a blank or tab after '=' */
#define RMDEF_KEYWORD_TWICE 9
#define RMDEF_BAD_VALUE 10      /* trailing characters after a number, a blank in a bare
                                   string, a backslash before another character */
#define RMDEF_UNKNOWN_NAME 11   /* in a keyword list */
#define RMDEF_NAME_TWICE 12     /* in a keyword list */
#define RMDEF_BAD_QUOTE 13
#define RMDEF_MISSING 14        /* a required keyword, or UserName with MkDirs */

/* Reads the definition of resource manager `name` (1 to 63 characters of A-Z, a-z, 0-9,
 * '_', '.' and '-', not beginning with '.'). *result is set to null first and receives a
 * new definition only with RMDEF_OK and an existing file; *error is filled for any other
 * code. The file must be a regular file owned by root and writable by nobody else (it
 * names a command run as root). Nothing else is kept: it may be called from any thread. */
int diz_get_rm_info(const char *name, rsrc_manager_t **result, diz_rminfo_err_t *error);

/* The folder of the definition files. */
extern const char diz_rmdef_dir[]; /* "/usr/sbin/kestiv/cfg/rmdefs" */

#ifdef __cplusplus
}
#endif

#endif /* RM_DEF_H */
