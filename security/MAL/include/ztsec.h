/* libtrust, the security services library: security contexts between the two ends of a
 * connection made by loadable mechanism modules, the buffers the two ends exchange, the
 * client's identity on the server, data protection under a context, access control lists,
 * a keyed message check that needs no mechanism, and the names of the local interfaces.
 *
 * Mechanisms come from the configuration file: ZT_SEC_CONFIG (ignored in set-user-id
 * programs), else "/var/zt/cfg/ztsec.cfg" when it exists, else
 * "/usr/sbin/kestiv/cfg/ztsec.cfg", chosen once per process. One record a line:
 *     priority  mnemonic  mechanism-code  module-path  flags
 * (numbers in C notation, fields apart by blanks or tabs, a blank after the path always;
 * flags "i" bit 0, "u" bit 1); "#" starts a comment line. Records count in priority order,
 * lowest first; two of one priority spoil the file. The file and the modules it names are
 * used only when they are regular files owned by root or the effective user and writable
 * by neither group nor others (21 with 2650-019 for the file, 22 with 2650-050 for a
 * module). The file is read again when its size, inode or modification time changed; a
 * mechanism dropped from it is no longer offered. Modules are loaded on first use and
 * never unloaded; at most 8 mechanisms per process.
 *
 * Results: every routine returns a status code (SEC_S_*, below). Routines that take a
 * status block clear it first (a null block gives 4); on a failure the block holds the
 * major status (the result, or for 3 the failing module's own), the module's minor
 * status, the failing mechanism's code and entry point name. Every failure leaves an
 * error object (cu_error.h) as the thread's current error: of catalog "ztsec.cat", or the
 * module's own for 3. A success clears it.
 *
 * Ownership: tokens, buffers and strings handed out belong to the caller and are released
 * with the routine named; buffers are wiped before they are freed.
 *
 * Threads: a service token may be used by several threads at once; a context token
 * belongs to one connection and must not be used by two threads at once. Any number of
 * threads may call into one module at once.
 *
 * Tracing: component "_SEA", categories Errors, Info, API, Buffer, SVCTKN, CTXTKN. At API
 * level 1 each routine records its name when it ends, at 8 also its result and status
 * block. Buffer and token contents are never traced.
 */
#ifndef ZTSEC_H
#define ZTSEC_H

#include <ztsec_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes ---------------------------------------------------------------------
 * Named here and in ztsec_types.h: 0 SEC_S_SUCCESS, 4 SEC_S_ARGS_ERR, 6 SEC_S_MEMORY_ERR,
 * 7 SEC_S_BUFFER_ERR, 16 SEC_S_HOST_ERR, 23 SEC_S_INTERNAL_ERR. Without a name: 1 another
 * exchange of context data is needed; 3 a module entry point failed (the status block
 * names it); 8 a mechanism code nobody knows here; 9 a buffer or entry version this
 * library cannot read; 11 the interfaces cannot be listed; 14 delegated credentials;
 * 17 no service name for a target; 18 no entry (or an empty list) to delete from;
 * 19 an entry type; 20 privilege attributes; 21 the configuration file is missing,
 * untrusted or bad; 22 a module is missing, untrusted, unloadable or incomplete; 25 the
 * thread's failure capture is unavailable; 27 not an 8-byte DES key of odd parity;
 * 28 a message that does not match its signature; 29 the cipher failed. */
#define SEC_S_UNAUTHENTICATED 2
#define SEC_S_TOKEN_ERR 5
#define SEC_S_SOCKET_ERR 10
#define SEC_S_AUTHENT_ERR 12
#define SEC_S_CREDS_ERR 13
#define SEC_S_USERDB_ERR 15

/* The status block: 76 bytes. desc holds the name of the entry point that failed. */
typedef struct sec_status_s {
    zt_uint32_t maj_stat;
    zt_uint32_t min_stat;
    zt_uint32_t mech_code;
    char desc[64];
} sec_status_desc, *sec_status_t;

/* A service token (sec_start) or a context token (sec_setup_socket or the first context
 * routine); opaque. Each carries a magic that every routine checks. */
typedef void *sec_token_t;
#define SEC_C_NO_TOKEN ((sec_token_t)0)

/* ---- Flags ---------------------------------------------------------------------------- */
/* sec_start */
#define SEC_F_NO_MPM_START 0x20     /* do not start the preferred module's service now */
#define SEC_F_UNAUTH_ALLOWED 0x80   /* handed to the modules; refused with the next one */
#define SEC_F_UNAUTH_REFUSED 0x100  /* the server refuses unauthenticated clients */
/* sec_start_sec_context */
#define SEC_F_P2P_CONTEXT 0x40      /* a context without authentication, made at once */
/* sec_setup_socket: exactly one of the first two */
#define SEC_F_UNIX_SOCKET 0x01000000u
#define SEC_F_INET_SOCKET 0x02000000u
#define SEC_F_NO_BIND 0x10000000u   /* do not bind a name of the library's own */
/* data protection: exactly one */
#define SEC_F_INTEGRITY 0x100000u
#define SEC_F_PRIVACY 0x200000u
/* context attributes of sec_get_ctx_attribute */
#define SEC_C_LIFETIME 1
#define SEC_C_FLAGS 2
/* the flag sec_get_ctx_attribute adds when the module holds a context */
#define SEC_C_MODULE_CONTEXT 0x200u

/* ---- Wire buffers ---------------------------------------------------------------------
 * All numbers big-endian; each travels as a sec_buffer_t.
 *   authentication methods  81 | version (1; 0-2 read) | codes, 4 bytes each
 *   context data block      82 | version (2; 0-2 read) | mechanism code (0: none, the
 *                           context is unauthenticated) | version 2 only: sequence
 *                           number, flags (bit 0: the sender's mechanism needs another
 *                           exchange) | the mechanism's data
 *   identity                83 | version (2; 1-2 read) | mechanism code | the
 *                           mechanism's client identifier
 *   sealed data             86 | the context's version | mechanism code | protected data
 */
#define SEC_BUF_METHODS 0x81
#define SEC_BUF_CONTEXT 0x82
#define SEC_BUF_IDENTITY 0x83
#define SEC_BUF_SEALED 0x86

/* ---- Services and contexts ----------------------------------------------------------- */

/* A new service token in *svc_token (null on failure). Reads the configuration and
 * reserves its mechanisms; unless SEC_F_NO_MPM_START, starts the first mechanism's module
 * service, whose failure is not reported (the block keeps the module's status and the
 * result stays 0). SEC_F_UNAUTH_ALLOWED with SEC_F_UNAUTH_REFUSED gives 4. Release the
 * token with sec_end. */
ZT_EXPORT int sec_start(sec_status_t st, zt_uint32_t flags, sec_token_t *svc_token);

/* Ends every module service started for the token and frees it (null: nothing). The
 * result is that of the last module call; 5 for a token that is not a service token. The
 * token is invalid afterwards whatever the result. */
ZT_EXPORT int sec_end(sec_status_t st, zt_uint32_t flags, sec_token_t svc_token);

/* A new context token in *ctx for the connection on fd, before the exchange starts.
 * flags: SEC_F_UNIX_SOCKET or SEC_F_INET_SOCKET, optionally SEC_F_NO_BIND. A UNIX-domain
 * socket without SEC_F_NO_BIND is bound to a new name under path (a directory prefix of
 * 1 to 68 characters, ending in "/" when it names a directory): path, "sec", the process
 * id, the kernel thread id and the clock's seconds and nanoseconds in hexadecimal; the
 * name is removed by sec_end_context. 4 bad arguments, 5 not a service token, 10 the
 * socket is of another family or cannot be bound (*ctx null). */
ZT_EXPORT int sec_setup_socket(sec_token_t svc_token, int fd, zt_uint32_t flags,
                               const char *path, sec_token_t *ctx);

/* The client's methods buffer: version 1 and every configured mechanism code in priority
 * order, *count of them; with ZT_SEC_MECH set to "none" the two header bytes alone and 0.
 * Release buf with sec_release_buffer. */
ZT_EXPORT int sec_get_auth_methods(sec_buffer_t buf, zt_uint32_t *count);

/* Client: starts the context with the server's (reconciled) methods buffer, trying each
 * mechanism in turn until one starts; out receives the context data block to send.
 * Results: 0 established; 1 send out and pass the reply to sec_complete_sec_context;
 * 2 unauthenticated (out holds a block of mechanism 0; the context is established without
 * a module context); 3 or more a failure, *ctx freed and set null (the first mechanism's
 * failure when all failed). *ctx is null or as sec_setup_socket left it; with
 * SEC_F_P2P_CONTEXT it must be null (5, with 2650-021, and the given context stays), and
 * the context is made established at once with no output. */
ZT_EXPORT int sec_start_sec_context(sec_status_t st, sec_token_t svc_token,
                                    sec_buffer_t methods, const char *target_service,
                                    const char *target_host, zt_uint32_t flags,
                                    sec_token_t *ctx, sec_buffer_t out);

/* Client: takes the server's reply block; out receives the next block when the result is
 * 1. Results as above; 2 (the server forced an unauthenticated context) or more frees
 * *ctx and sets it null, except 4 and 5 for arguments and tokens in the wrong state. A
 * reply whose sequence number is not the client's gives 7. */
ZT_EXPORT int sec_complete_sec_context(sec_status_t st, sec_buffer_t reply, sec_token_t *ctx,
                                       sec_buffer_t out);

/* Of an established context: SEC_C_LIFETIME (the module's answer, or 0xFFFFFFFF without a
 * module context) or SEC_C_FLAGS (the module's flags with SEC_C_MODULE_CONTEXT, or 0). */
ZT_EXPORT int sec_get_ctx_attribute(sec_status_t st, sec_token_t ctx, zt_uint32_t attribute,
                                    zt_uint32_t *value);
/* As SEC_C_LIFETIME; a null output gives 0 and does nothing. */
ZT_EXPORT int sec_get_ctx_lifetime(sec_status_t st, sec_token_t ctx, zt_uint32_t *lifetime);

/* Ends the module's context, removes the name sec_setup_socket bound and frees the
 * token (null: skipped); buf, when given, is released too. 0, or 5 for a token that is
 * not a context token. */
ZT_EXPORT int sec_end_context(sec_status_t st, sec_token_t ctx, sec_buffer_t buf);

/* The text of a status that a routine left (the block by value), asked of the module of
 * its mechanism code: *msg receives a new string (release it with sec_free_error_msg).
 * 8 when no slot has that code; a module failure is returned as it is. A null msg gives 0
 * and does nothing. */
ZT_EXPORT int sec_get_error_msg(sec_status_t st, sec_status_desc status, char **msg);
ZT_EXPORT int sec_free_error_msg(char *msg);

/* Wipes and frees a buffer's bytes and leaves {0, null}; null is accepted. Always 0. */
ZT_EXPORT int sec_release_buffer(sec_buffer_t buf);

/* ---- Server side --------------------------------------------------------------------- */

/* The methods the server shares with the client: each client code, in the client's
 * order, that a record of the configuration read last has (a code listed twice is kept
 * once). 7 for a buffer that is not a methods buffer, 9 for version 3 or more, 8 for a
 * list with no codes; the result may hold none. */
ZT_EXPORT int sec_reconcile_auth_methods(sec_buffer_t client, sec_buffer_t result);

/* Server: takes one client block; out receives the block to send back (none when its
 * length is 0). Results: 0 established; 1 send out and pass the next client block here
 * again; 2 or more a failure, *ctx freed and set null. A first block of mechanism 0 makes
 * an unauthenticated context unless the service token was started with
 * SEC_F_UNAUTH_REFUSED (12 with 2650-030). A block whose sequence number is not one more
 * than the last one gives 7. */
ZT_EXPORT int sec_receive_sec_context(sec_status_t st, sec_token_t svc_token,
                                      sec_buffer_t client, sec_token_t *ctx,
                                      sec_buffer_t out);

/* The client of an established context with a module context: *name its network name
 * and *mapped the local user it maps to (new strings or null for an empty answer,
 * released with sec_release_name), identity an identity buffer of version 2 (released
 * with sec_release_buffer). Each output may be null. 12 for a context without a module
 * context (unauthenticated or peer-to-peer); on a failure nothing is handed out. */
ZT_EXPORT int sec_get_client_identity(sec_status_t st, sec_token_t ctx, char **name,
                                      char **mapped, sec_buffer_t identity);
ZT_EXPORT int sec_release_name(char *name);

/* Logs the service in with every configured mechanism (once per token: 5 the second
 * time). 0 when one mechanism succeeded, else the first failure. */
ZT_EXPORT int sec_login_as_service(sec_status_t st, const char *service,
                                   sec_token_t svc_token);

/* Logs the user of an identity buffer in through the mechanism it names (8 when not
 * configured), passing the mechanism's identifier, authenticator and flags. */
ZT_EXPORT int sec_login_as_user(sec_status_t st, sec_token_t svc_token, sec_buffer_t identity,
                                void *authenticator, zt_uint32_t flags);

/* Renews the service's credentials with every configured mechanism for the lifetime in
 * seconds (0: nothing); a token not logged in as a service gives 0 at once. 0 when one
 * mechanism succeeded, else the first failure. */
ZT_EXPORT int sec_renew_identity(sec_status_t st, zt_uint32_t lifetime, sec_token_t svc_token);

/* Delegation and identity switching are not offered: these clear the block and give 0. */
ZT_EXPORT int sec_get_my_identity(sec_status_t st, sec_token_t svc_token, sec_buffer_t id);
ZT_EXPORT int sec_get_delegate_context(sec_status_t st, sec_token_t ctx, sec_token_t *dctx);
ZT_EXPORT int sec_did_client_delegate(sec_status_t st, sec_token_t ctx, int *delegated);
ZT_EXPORT int sec_become_delegate(sec_status_t st, sec_token_t ctx);
ZT_EXPORT int sec_remove_delegate(sec_status_t st, sec_token_t ctx);
ZT_EXPORT int sec_assume_client_identity(sec_status_t st, sec_token_t ctx);
ZT_EXPORT int sec_resume_server_identity(sec_status_t st, sec_token_t svc_token);

/* ---- Data protection under a context ---------------------------------------------------
 * Through the context's mechanism; the context must be established with a module context
 * (12 with 2650-022 for an unauthenticated one; a peer-to-peer context gives 0 and leaves
 * out alone). out receives a new buffer, released with sec_release_buffer. */

/* Protects in (not empty: 7) for SEC_F_INTEGRITY or SEC_F_PRIVACY; out is a sealed data
 * buffer. */
ZT_EXPORT int sec_prepare_data(sec_status_t st, sec_token_t ctx, zt_uint32_t flags,
                               sec_buffer_t in, sec_buffer_t out);
/* Unseals a sealed data buffer (7 when it is not one, 8 with 2650-028 for another
 * mechanism) and checks and unprotects it; out receives the data. */
ZT_EXPORT int sec_process_data(sec_status_t st, sec_token_t ctx, sec_buffer_t in,
                               sec_buffer_t out);

/* ---- Keyed message check ---------------------------------------------------------------
 * A signature is 24 bytes: DES in CBC mode under the key, with the initialisation vector
 * SEC_MESSAGE_IV, of the message's MD5 digest followed by the key itself. */
#define SEC_MESSAGE_IV {0x5a, 0x74, 0x53, 0x65, 0x63, 0x4d, 0x41, 0x4c} /* "ZtSecMAL" */
#define SEC_MESSAGE_KEY_LEN 8
#define SEC_MESSAGE_SIG_LEN 24

/* A new 8-byte DES key of odd parity that is none of the 16 weak and semi-weak keys, from
 * the true-random generator, in key (released with sec_release_buffer). */
ZT_EXPORT int sec_generate_key(sec_buffer_t key);
/* signature receives a new 24-byte signature of message for SEC_F_INTEGRITY; with
 * SEC_F_PRIVACY, or an empty message, 0 and no signature. Exactly one of the two flags
 * (4); 27 with 2650-045 for a key that is not 8 bytes of odd parity. */
ZT_EXPORT int sec_prepare_message(sec_buffer_t key, zt_uint32_t flags, sec_buffer_t message,
                                  sec_buffer_t signature);
/* 0 when signature is the signature of message under key (SEC_F_PRIVACY or an empty
 * message: 0 unchecked); 7 with 2650-047 for a signature of another length; 28 with
 * 2650-048 when another key signed, 2650-049 when the message differs. */
ZT_EXPORT int sec_process_message(sec_buffer_t key, zt_uint32_t flags, sec_buffer_t message,
                                  sec_buffer_t signature);

/* DES key parity and weak keys, on 8 bytes: sets each byte's low bit for odd parity; 1
 * when every byte has odd parity, else 0; 1 when the key is one of the 16 weak or
 * semi-weak keys (FIPS 74, parity-adjusted), else 0. */
ZT_EXPORT int sec__des_fix_key_parity(unsigned char *key);
ZT_EXPORT int sec__des_check_key_parity(const unsigned char *key);
ZT_EXPORT int sec__des_is_weak_key(const unsigned char *key);

/* ---- Local host names ----------------------------------------------------------------- */

/* The names (by reverse resolution) of the addresses of the local interfaces that are up,
 * not loopback and of the Internet family, without repeats, at most 64: *names a new
 * array of *count new strings, released with sec__free_netifs. 11 when the interfaces
 * cannot be listed; 16 with 2650-014 when no address has a name. */
ZT_EXPORT int sec__get_netifs(char ***names, int *count);
ZT_EXPORT int sec__free_netifs(int count, char **names);
/* As sec_release_buffer. */
ZT_EXPORT int sec__free_buffer(sec_buffer_t buf);

/* ---- Access control lists --------------------------------------------------------------
 * An entry and a list are byte records with every number big-endian.
 *   entry: 0 length | 4 mechanism code | 8 permission bits | 12 type (2 bytes) | 14 for
 *          types 3 and 4 the identity, its NUL and two zero bytes (length 17 + identity
 *          length), else two zero bytes (length 16)
 *   list:  0 B0 BC 0D E1 | 4 offset of the first sub-list (16, or 0: none) | 8 version 1 |
 *          12 the number of entries of all sub-lists | 16 the sub-lists back to back
 *   sub-list, one per entry type and mechanism:
 *          0 B0 BC 0D E2 | 4 type (2 bytes) | 6 zero (2 bytes) | 8 mechanism code |
 *          12 offset from here to the next sub-list (0: the last, which runs to the end)
 *          | 16 number of entries | 20 the entries in ascending byte order of identity
 * Parameter errors are 4 with 2650-031 naming the position, allocation failures 6 with
 * 2650-032, damaged lists 6 or 23 with 2650-038. */

/* The entry's fields are read with the byte order above. */
typedef struct sec_acle_s {
    zt_uint32_t length;
    zt_uint32_t mech;
    zt_uint32_t perm;
    zt_uint16_t type;
    char id[2];
} sec_acle_desc, *sec_acle_t;

#define SEC_ACL_MAGIC 0xB0BC0DE1u
#define SEC_ACL_SUBLIST_MAGIC 0xB0BC0DE2u
#define SEC_ACLE_ID_TYPE_3 3 /* the two entry types that carry an identity */
#define SEC_ACLE_ID_TYPE_4 4

/* A list is a buffer of the bytes above, owned by the caller, released with
 * sec_release_acl. */
typedef sec_buffer_t sec_acl_buffer_t;

/* Declared for callers; no routine here acts on them except sec_release_acle_list. */
typedef struct sec_acle_list_s {
    zt_uint32_t count;
    zt_uint32_t length;
    sec_acle_t *elements;
} sec_acle_list_desc, *sec_acle_list_t;
typedef struct sec_perm_s {
    zt_uint32_t code;
    char print_char;
    char print_string[14];
    char help[64];
} sec_perm_desc, *sec_perm_t;
typedef struct sec_perm_set_s {
    zt_uint32_t count;
    sec_perm_t elements;
} sec_perm_set_desc, *sec_perm_set_t;

/* A new entry in *entry (types 3 and 4 need a non-empty identity, position 4), released
 * with sec_release_acle. */
ZT_EXPORT int sec_create_acle(zt_uint32_t mech, zt_uint32_t perm, zt_uint16_t type,
                              const char *id, sec_acle_t *entry);
/* A copy of the entry's identity in out (its length counts the NUL), released with
 * sec_release_buffer. */
ZT_EXPORT int sec_display_acle_id(sec_acle_t entry, sec_buffer_t out);
/* Frees *entry and sets it null. */
ZT_EXPORT int sec_release_acle(sec_acle_t *entry);
/* list receives a new copy of the bytes, unchecked. */
ZT_EXPORT int sec_create_acl_from_data(zt_int32_t length, const void *bytes,
                                       sec_acl_buffer_t list);
/* Adds the entry to its sub-list (made when missing; an entry of equal identity is
 * replaced), or deletes the entry of equal identity (18 when there is none, also for an
 * empty list). The list's bytes are replaced; on a failure they stay as they were. With
 * release 1 the entry is freed on success. */
ZT_EXPORT int sec_add_acle_to_acl(sec_acle_t entry, int release, sec_acl_buffer_t list);
ZT_EXPORT int sec_del_acle_from_acl(sec_acle_t entry, int release, sec_acl_buffer_t list);
/* Frees the list's bytes (an empty list is left alone) and leaves it empty; 6 with
 * 2650-038 when they are not a list. */
ZT_EXPORT int sec_release_acl(sec_acl_buffer_t list);
/* Frees a list of entries, its entries and its array, and sets *list null. */
ZT_EXPORT int sec_release_acle_list(sec_acle_list_t *list);

/* Permission checks of a list against an established context (and a client buffer).
 * The two result words carry the decision, and this library grants nothing: both are
 * set to 0 and the entries are not evaluated. 0 when the arguments are sound; 5 for a
 * context that is not established; 23 with 2650-038 for a non-empty list that is not a
 * list. arg is not read. */
ZT_EXPORT int sec_sec_verify_perm_from_ctx(sec_status_t st, sec_token_t ctx, void *arg,
                                           sec_acl_buffer_t list, zt_uint32_t *result1,
                                           zt_uint32_t *result2);
ZT_EXPORT int sec_sec_verify_perm_from_cab(sec_status_t st, sec_token_t ctx,
                                           sec_buffer_t cab, void *arg,
                                           sec_acl_buffer_t list, zt_uint32_t *result1,
                                           zt_uint32_t *result2);

/* The default texts of "ztsec.cat", set 1, by message number, and the text for a number
 * outside the table. */
#define SEC_MSG_COUNT 57
ZT_EXPORT extern const char *const cu_mesgtbl_ztsec_msg[SEC_MSG_COUNT];
ZT_EXPORT extern const char cu_badid_ztsec_msg[];

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(sec_status_desc) == 76, "status block is 76 bytes");
ZT_STATIC_ASSERT(sizeof(sec_acle_desc) == 16, "an entry without identity is 16 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(sec_acle_desc, type) == 12, "entry type at 12");
ZT_STATIC_ASSERT(__builtin_offsetof(sec_acle_desc, id) == 14, "identity at 14");

#endif /* ZTSEC_H */
