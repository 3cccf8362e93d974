/* libidentmap, identity mapping: turns a mechanism's network identity (for the unix
 * mechanism, user@host) into a local user name by the entries of the map files, and tells
 * whether a host belongs to a cluster by the cluster membership file.
 *
 * Map files, read in this order, entries in file order: "/var/zt/cfg/ztsec_map.local",
 * then "/var/zt/cfg/ztsec_map.global" or, when that is absent,
 * "/usr/sbin/kestiv/cfg/ztsec_map.global". A line holds one entry of one mechanism:
 *     mnemonic:network-identity=local-identity     (a mapping)
 *     mnemonic:!network-identity                   (a denial)
 * with "#" starting a comment; lines of other mechanisms, lines of neither form and lines
 * longer than 1023 characters are skipped. The files are read again only when one of them
 * appeared, went, or changed its size, inode or modification time. A file is used only
 * when it is a regular file owned by root or the effective user and writable by neither
 * group nor others (12 with 2650-653 otherwise).
 *
 * A mechanism registers a translator for its mnemonic. For each entry the translator
 * builds a rule (registry type and name, tokens, the mapping text) and an id from the
 * network identity; the first rule that matches gives the mapping, or none for a denial.
 * Patterns hold at most one "*" each; a mapping text of "*" takes the id's token at the
 * position of the rule's wildcard token.
 *
 * Cluster membership: "/var/zt/cfg/ztsec.nodeinfo", stanzas of lines
 *     NODE:                     begins a stanza
 *     NAME: name ...            ADDRESS: dotted-address ...      CLUSTER: cluster ...
 * (keywords in any case, at most one of each attribute per stanza, every stanza with a
 * cluster and a name or address; names up to 255 and cluster names up to 63 characters,
 * lines up to 4095). The file is read again when it changes; an invalid file leaves the
 * membership empty until it changes again.
 *
 * Results: the routines return 0 or a status code and leave an error object of catalog
 * "ztidm.cat" (set 1) as the thread's current error for every failure. Argument errors
 * give 4 with 2650-650 naming the position.
 *
 * Threads: every routine may be called from several threads at once; requests for one
 * mechanism are served one at a time.
 */
#ifndef ZTIDM_H
#define ZTIDM_H

#include <ztsec_types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SEC_IDM_NATIVE 1 /* the only mapping type */

/* One map file entry. */
typedef struct sec_idm_native_entry_s {
    zt_int64_t time;     /* seconds, when the entry was read */
    zt_uint32_t flags;   /* SEC_IDM_ENTRY_DENIAL */
    char *lhmap;         /* the network identity pattern */
    char *rhmap;         /* the local identity; null for a denial */
    zt_uint32_t crindex; /* 0, or 1 + the index of the entry's cached rule */
} sec_idm_native_entry_t;
#define SEC_IDM_ENTRY_DENIAL 0x1

/* A rule, made by the translator from an entry; every member belongs to the rule and is
 * released by the mechanism's cleanup routine. state is the service's: bits 0-15 the
 * status below (0 not checked yet), bits 16-31 the 1-based index of the token that gives
 * the mapped name (0: the mapping text itself). mapping holds the local identity with its
 * NUL; a null value means a denial. */
typedef struct sec_idm_native_rule_s {
    zt_uint32_t state;
    char *rgy_type;
    char *rgy_name;
    zt_uint32_t count;
    char **tokens;
    sec_buffer_desc mapping;
} sec_idm_native_rule_t;
#define SEC_IDM_RULE_VALID 0x1
#define SEC_IDM_RULE_AMBIGUOUS 0x2
#define SEC_IDM_RULE_BAD_TOKENS 0x4
#define SEC_IDM_RULE_BAD_REGISTRY 0x8
#define SEC_IDM_RULE_BAD_MAPPING 0x10
#define SEC_IDM_RULE_REFUSED 0x20 /* two wildcards in a pattern, or refused by the mechanism */

/* An id, made by the translator from the network identity; members as for the rule. */
typedef struct sec_idm_native_id_s {
    char *rgy_type;
    char *rgy_name;
    zt_uint32_t count;
    char **tokens;
} sec_idm_native_id_t;

/* The translator: entry (null when the service hands back a rule the translator made
 * earlier for the same entry, which it must leave as it is), the network identity, the
 * rule (cleared by the translator when an entry is given) and the id (cleared by the
 * translator) to fill. Results: */
#define SEC_IDM_T_OK 0          /* rule and id made */
#define SEC_IDM_T_ARGS 4        /* invalid parameters */
#define SEC_IDM_T_MEMORY 6      /* no memory */
#define SEC_IDM_T_BAD_ID 31     /* the network identity is invalid: the search ends */
#define SEC_IDM_T_BYPASS 32     /* a keyword of the entry cannot be resolved */
#define SEC_IDM_T_NO_MATCH 38   /* the entry does not apply to this identity */
#define SEC_IDM_T_BAD_RULE 39   /* the entry is an invalid rule */
typedef int (*sec_idm_native_translator)(sec_idm_native_entry_t *entry, const char *netid,
                                         sec_idm_native_rule_t *rule, sec_idm_native_id_t *id);
/* Releases every member of the records given (either may be null); the records stay. */
typedef int (*sec_idm_native_cleanup)(sec_idm_native_rule_t *rule, sec_idm_native_id_t *id);

/* Registers (or replaces) the translator and cleanup routine of a mnemonic. Positions:
 * type must be SEC_IDM_NATIVE (1), mnemonic non-empty (2), translator (3), cleanup (4).
 * 6 with 2650-654 when memory runs out, 23 with 2650-661 or 2650-655 for a mutex. */
ZT_EXPORT int sec_idm_register_translator(zt_uint32_t type, const char *mnemonic,
                                          sec_idm_native_translator translator,
                                          sec_idm_native_cleanup cleanup);

/* Maps the network identity for the mechanism. mapping receives the local name (a new
 * string with its NUL, length counting it; release with free) or stays empty: for a
 * denial, and when no entry matched (the result is then the translator's result for the
 * last entry tried, 0 when it matched nothing or there were no entries). 22 with 2650-660
 * when the mechanism registered no translator; 37 with 2650-652 when no map file exists;
 * 12, 14 and 30 (2650-653, 2650-657, 2650-656) when one cannot be used, read or locked;
 * 31 when the translator calls the identity invalid. */
ZT_EXPORT int sec_idm_map_identity(const char *mnemonic, const char *netid,
                                   sec_buffer_t mapping);

/* The local groups of an identity: none are kept, so *groups null and *count 0. */
ZT_EXPORT int sec_idm_get_groups(sec_buffer_t identity, char ***groups, zt_uint32_t *count);

/* The routines registered for the mnemonic, or the outputs unchanged when there are none;
 * 4 for a null output, else 0. */
ZT_EXPORT int _sec_idm_get_translator(const char *mnemonic,
                                      sec_idm_native_translator *translator,
                                      sec_idm_native_cleanup *cleanup);

/* 1 when the host (a name, or a dotted IPv4 address) is listed with at least one cluster,
 * 0 when not, -1 on a failure (the membership file unreadable or invalid, or a name that
 * neither is listed nor resolves). A name not listed is resolved, and found when one of
 * its addresses is listed. */
ZT_EXPORT int sec_is_in_any_cluster(const char *host);
/* 1 when one of the host's clusters is the cluster this node is in now, 0 when not, -1 on
 * a failure (also when the current cluster cannot be told). */
ZT_EXPORT int sec_is_in_active_cluster(const char *host);

/* The default texts of "ztidm.cat", set 1, by message number, and the text for a number
 * outside the table. */
#define SEC_IDM_MSG_COUNT 59
ZT_EXPORT extern const char *const cu_mesgtbl_ztidm_msg[SEC_IDM_MSG_COUNT];
ZT_EXPORT extern const char cu_badid_ztidm_msg[];

#ifdef __cplusplus
}
#endif

#endif /* ZTIDM_H */
