// Inside unixmech, the unix mechanism module: its service and context tokens, messages,
// trace component, the peer checks, the daemon requests, the identity translator and
// the readers of outside bytes (context data blocks, protected messages, IDENT replies,
// the unix.map service table). Shared by the module's files, its white-box tests and its
// fuzz targets; nothing here is exported except where marked.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <netinet/in.h>
#include <sys/types.h>

#include <tr_trace.h>
#include <ztidm.h>
#include <ztsec.h>
#include <ztsec_mpm.h>

// ---- Tokens ---------------------------------------------------------------------------------

constexpr zt_uint32_t UM_SVC_MAGIC = 0x676F7266; // "gorf"
constexpr zt_uint32_t UM_CTX_MAGIC = 0x6B6F6C74; // "kolt"

constexpr zt_uint32_t UM_SVC_VALID = 0x1;
constexpr zt_uint32_t UM_SVC_CREDS = 0x4; // server: logged in as the service; client: started

constexpr zt_uint32_t UM_CTX_MADE = 0x1;
constexpr zt_uint32_t UM_CTX_UNIX = 0x2;
constexpr zt_uint32_t UM_CTX_INET = 0x4;
constexpr zt_uint32_t UM_CTX_AUTH = 0x8;      // the peer is known (client: complete)
constexpr zt_uint32_t UM_CTX_WAIT = 0x10;     // client waits for the mutual answer
constexpr zt_uint32_t UM_CTX_MUTUAL = 0x20;   // asked (client) or answered (server)
constexpr zt_uint32_t UM_CTX_MAPPED = 0x20000000u;

constexpr zt_uint32_t UM_CRYPT_INTEGRITY = 0x100000;
constexpr zt_uint32_t UM_CRYPT_PRIVACY = 0x200000;

constexpr zt_uint32_t UM_SOCK_UNIX = 0x01000000u;
constexpr zt_uint32_t UM_SOCK_INET = 0x02000000u;
constexpr zt_uint32_t UM_SOCK_NO_BIND = 0x10000000u;
constexpr size_t UM_PATH_MAX = 105; // a UNIX-domain path must be shorter

struct mpm_unix_id_s {
    zt_int32_t unix_id; // -1 for a remote user
    char *name;         // the network name
};

struct mpm_unix_pac_s {
    zt_int32_t socket;
    char *path;
    mpm_unix_id_s user;
    mpm_unix_id_s group;   // never filled
    zt_int32_t grpcnt;     // never filled
    mpm_unix_id_s *grplist; // never filled
};

struct mpm_svc_token_s {
    zt_uint32_t magic;
    zt_uint32_t state;
    mpm_unix_pac_s unix_pac;
    pid_t process_id;
};

struct mpm_ctx_token_s {
    zt_uint32_t magic;
    zt_uint32_t state;
    zt_uint32_t cryptState;
    mpm_unix_pac_s unix_pac;  // the peer
    mpm_svc_token_s *service_token;
    sec_key_desc skey;        // des_md5, version -1, with its schedule
    sec_buffer_desc mapname;  // the mapped local name with its NUL, or empty
    char *tname;              // client: the target name
};

// The token when it carries its magic (and, for a service token, is valid), else null.
mpm_svc_token_s *um__svc(void *token);
mpm_ctx_token_s *um__ctx(void *token);
// Frees a context token's members, wipes and frees it (null accepted).
void um__free_ctx(mpm_ctx_token_s *c);

// ---- Messages (catalog "ztsec_unixmech.cat") -------------------------------------------------
enum um_msg : int {
    UM_MSG_ARGS = 3,          // 2651-002 (routine)
    UM_MSG_TOKEN = 4,         // 2651-003
    UM_MSG_MEMORY = 5,        // 2650-004
    UM_MSG_BUFFER = 6,        // 2651-005
    UM_MSG_SOCKET = 9,        // 2651-008
    UM_MSG_SOCKET_ERRNO = 10, // 2651-009 (errno)
    UM_MSG_AUTHENT = 11,      // 2651-010
    UM_MSG_CREDS = 12,        // 2651-011
    UM_MSG_USERDB = 14,       // 2651-013
    UM_MSG_HOST = 15,         // 2651-014
    UM_MSG_BAD_CREDS = 20,    // 2651-038
    UM_MSG_CONFIG = 23,       // 2651-046
    UM_MSG_NO_SERVICE = 24,   // 2651-047 (service)
    UM_MSG_PARAM = 25,        // 2651-048 (routine, position, value)
    UM_MSG_MAPNAME = 26,      // 2651-049 (routine)
    UM_MSG_ALLOC = 27,        // 2651-050 (routine, size)
    UM_MSG_BAD_ENTRY = 28,    // 2651-051
    UM_MSG_BAD_NETID = 30,    // 2651-053 (identity)
    UM_MSG_NO_MAPPING = 31,   // 2651-054 (identity)
    UM_MSG_NO_INTEGRITY = 32, // 2651-055
    UM_MSG_NO_PRIVACY = 33,   // 2651-056
    UM_MSG_BAD_IDENTITY = 34, // 2651-057
};
constexpr int UM_MSG_COUNT = 35;
extern "C" {
extern const char *const cu_mesgtbl_ztsec_unixmech_msg[UM_MSG_COUNT];
extern const char cu_badid_ztsec_unixmech_msg[];
}

// Makes the message the thread's current error and returns code.
int um__raise(int code, int msgnum, ...);
// 2650-004 with 6.
int um__no_memory();
// 2651-002 naming the routine, with 4.
int um__bad_args(const char *routine);
// A socket failure: 10 with 2651-009 and errno, which also becomes the minor status.
int um__socket_failure(zt_uint32_t *minor, int error);

// Status codes of the module beyond those of ztsec.h.
constexpr int UM_S_SERVICE = 17; // no service entry for a target
constexpr int UM_S_CONFIG = 21;  // the service table cannot be read
constexpr int UM_S_MAPPING = 38; // the client's name has no mapping

// ---- Trace ("_SEU": Errors, Info, API, Buffer, SvcTkn, CtxTkn) ----------------------------------
extern tr_detail_level_t um__trace_levels[6];
constexpr int UM_TR_API = 2;
// Registers the component once per process.
void um__trace_register();
// The end of an entry point: at API level 1 its name and the status text, at 8 also the
// result. Returns rc.
mpm_status_t um__trace_end(const char *routine, mpm_status_t rc);
// A debugging text at API level 8.
void um__trace_text(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Small helpers ------------------------------------------------------------------------------
inline zt_uint32_t um__load_be32(const unsigned char *p)
{
    return zt_uint32_t(p[0]) << 24 | zt_uint32_t(p[1]) << 16 | zt_uint32_t(p[2]) << 8 | p[3];
}
inline void um__store_be32(unsigned char *p, zt_uint32_t v)
{
    p[0] = zt_uint8_t(v >> 24);
    p[1] = zt_uint8_t(v >> 16);
    p[2] = zt_uint8_t(v >> 8);
    p[3] = zt_uint8_t(v);
}
// Wipes and frees n bytes (null accepted).
void um__wipe_free(void *p, size_t n);
// Wipes and frees a typed key's value and schedule, keeping the thread's current error.
void um__release_key(sec_key_desc *key);
// Gives a buffer bytes of its own: a copy of n bytes (none for n = 0: length 0, no value);
// false when memory runs out.
bool um__set_buffer(sec_buffer_t out, const void *bytes, size_t n);
// The canonical name of a host given as a dotted address or a name, in a new string;
// 16 with 2651-014 when it does not resolve or has no name.
int um__canonical_host(const char *host, char **name);
// The local name of a user id (zt__get_username): 0 with a new string, 15 with 2651-013
// for an id without an entry or a failed look-up, 6 when memory runs out.
int zt__get_username(uid_t uid, char **name);

// ---- Protected messages (INET contexts) ---------------------------------------------------------
// 0 len 16 | 4 version 1 | 8 protection | 12 parts (2 integrity, 1 privacy) | 16 L1 | 20 part 1
// | integrity only: 20+L1 L2 | 24+L1 the signature. All big-endian.
constexpr size_t UM_PM_HEADER = 16;
struct um_protected {
    zt_uint32_t protection;
    const unsigned char *message; // the message (integrity) or the ciphertext (privacy)
    size_t message_length;
    const unsigned char *signature; // integrity only
    size_t signature_length;
};
// Reads a protected message; the views point into the bytes. 7 with 2651-005 when it is not
// one (a header, version, part count or protection that does not fit, a length past the end).
int um__read_protected(const unsigned char *bytes, size_t length, um_protected *pm);
// Builds one into a new buffer: 0 or 6.
int um__write_protected(zt_uint32_t protection, const void *part1, size_t l1, const void *sig,
                        size_t l2, sec_buffer_t out);

// ---- Context data blocks ------------------------------------------------------------------------
// 0 0x20 | 1 flags (0x04 mutual, 0x08 UNIX-domain data, 0x10 INET data) | 2 data | for INET
// data and the server's UNIX-domain answer a final 0 byte. A plain answer is the byte 'P'.
constexpr zt_uint8_t UM_CCD_MAGIC = 0x20;
constexpr zt_uint8_t UM_CCD_MUTUAL = 0x04;
constexpr zt_uint8_t UM_CCD_UNIX = 0x08;
constexpr zt_uint8_t UM_CCD_INET = 0x10;
constexpr zt_uint8_t UM_CCD_PLAIN = 'P';
struct um_ccd {
    zt_uint8_t flags;
    const unsigned char *data; // into the block
    size_t length;
};
// Reads a client's or server's block: 7 with 2651-005 for one without its first byte or
// without data where the kind needs some; 13 with 2651-011 for both or neither kind. A
// client's UNIX-domain path must end in the block's last byte, its NUL.
int um__read_ccd(const unsigned char *bytes, size_t length, bool from_client, um_ccd *ccd);
// A new block of the flags and the data (the final 0 byte added for INET data and for an
// empty answer): 0 or 6.
int um__write_ccd(zt_uint8_t flags, const void *data, size_t length, bool final_zero,
                  sec_buffer_t out);

// ---- Peer checks --------------------------------------------------------------------------------
// The UNIX-domain check of a connection: mode 1 needs the peer's bound path to be `path`,
// mode 0 only a bound path. The peer's user id and "name@LOCALHOST" go into the context.
int mpm__auth_on_uds(zt_uint32_t *minor, mpm_ctx_token_s *c, const char *path, int mode);
// Sets up the context's session key (des_md5) from the daemon's key bytes and its
// crypt state: integrity, and privacy when the DES crypto module is there.
int um__set_session_key(mpm_ctx_token_s *c, zt_uint32_t type, const void *key, size_t length);

// ---- Daemon requests ----------------------------------------------------------------------------
struct um_daemon_reply {
    sec_buffer_desc creds;    // rep_creds
    sec_buffer_desc identity; // rep_identity, text with its NUL
    zt_uint32_t key_type;
    sec_buffer_desc key;      // rep_skey's bytes
};
// One request each (flags as the mechanism sets them); the daemon's refusal is its rcode
// with its error object. Required members missing: 23 with 2651-038 (creds) or 2651-057
// (identity). The reply's members belong to the caller: um__release_reply.
int mpm__acquire_requestor_creds_via_authd(zt_uint32_t flags, const char *user,
                                           const char *host, um_daemon_reply *reply);
int mpm__auth_requestor_via_authd(sec_buffer_t creds, um_daemon_reply *reply);
int mpm__acquire_auth_via_authd(sec_buffer_t creds, um_daemon_reply *reply);
int mpm__auth_provider_via_authd(sec_buffer_t creds, um_daemon_reply *reply);
void um__release_reply(um_daemon_reply *reply);

// ---- IDENT client -------------------------------------------------------------------------------
// The bound of one query, connect and reply together.
constexpr int UM_IDENT_SECONDS = 10;
constexpr size_t UM_IDENT_MAX = 1024;
// Parses an IDENT reply line (without its end) to the query of the two ports: 0 with the
// user id in a new string, 12 with 2651-010 for any other reply (another port pair, an
// error reply, a user id with a character that no user name has).
int um__parse_ident_reply(const char *line, size_t length, unsigned peer_port,
                          unsigned local_port, char **user);
extern "C" {
// Asks the IDENT service of the peer's host who owns the connection between the two
// addresses (AF_INET); *user receives "userid@peerhost" (free with free). 10 with 2651-009
// for socket failures, 12 with 2651-010 for an unreachable, silent or refusing service
// (within UM_IDENT_SECONDS), 16 with 2651-014 when the peer has no name. No entry point
// calls it.
ZT_EXPORT int sec__query_remote_ident(const struct sockaddr_in *local,
                                      const struct sockaddr_in *peer, char **user);
}
// The same for the context's connection; on success the peer's user is id -1 and the name.
int mpm__auth_on_inet(zt_uint32_t *minor, mpm_ctx_token_s *c);

// ---- Identity mapping translator ----------------------------------------------------------------
constexpr size_t UM_CLIENT_NAME_MAX = 99; // a longer client name is not mapped
int mpm__idm_native_translator(sec_idm_native_entry_t *entry, const char *netid,
                               sec_idm_native_rule_t *rule, sec_idm_native_id_t *id);
int mpm__idm_native_cleanup(sec_idm_native_rule_t *rule, sec_idm_native_id_t *id);
// Maps the context's client into c->mapname: 0 (also when nothing matched) or 38.
int mpm__get_mapid_from_idm(mpm_ctx_token_s *c);

// ---- The service table "unix.map" ------------------------------------------------------------
struct mpm_cfg_entry_t {
    char *def;      // the service name
    char *override; // the user id configured for it, or null
};
constexpr size_t UM_CFG_MAX = 1u << 20; // a larger file is refused as bad
// Parses the table's text (length bytes, a newline added by the caller or not) into a new
// array: 0, 21 with 2651-046 for a line that is not an entry, 6 when memory runs out.
// Lines whose service name is empty are refused like other bad lines.
int um__parse_config(const char *text, size_t length, mpm_cfg_entry_t **entries,
                     zt_uint32_t *count);
void um__free_config(mpm_cfg_entry_t *entries, zt_uint32_t count);
// The table itself, read once ("/var/zt/cfg/unix.map", else "/usr/sbin/kestiv/cfg/unix.map").
int mpm__get_config();
int mpm__check_config(const char *service, char **user);
int mpm__assign_overrides(const char *service, const char *user);
void um__reset_config(); // tests: forget the table
