/* The interface between libtrust and a mechanism module (MPM): the 22 entry points a
 * module exports under these names, loaded with dlopen from the path of its
 * configuration record. The library resolves every name once when it loads the module
 * and calls mpm_init right after; a module is never unloaded. A module may leave out
 * entry points the library never needs of it; a call of a missing one fails with 22.
 *
 * Contract of every entry point but mpm_init: minor receives the module's own minor
 * status; the result is the major status, 0 success. Only the three context exchange
 * points may also answer 1 (another exchange of context data is needed) and 2 (the
 * mechanism allows an unauthenticated context). On a failure the module leaves an error
 * object of its own as the thread's current error.
 *
 * Tokens: sec_token is the module's service token (from mpm_start), ctoken its context
 * token (from mpm_set_ctx_attribute or the first exchange); both opaque to the library.
 * Buffers the module fills are given back to mpm_release_buffer.
 * Text outputs: len holds the size of the caller's area (256 bytes for names and
 * identifiers, 1024 for messages); the module writes the text and sets len to its length.
 * A module that needs more room answers 6 with the size it needs in len, and the library
 * asks once more with an area of that size (plus one byte for a terminating NUL).
 *
 * Threads: any number of threads may call a module at once, for different contexts.
 */
#ifndef ZTSEC_MPM_H
#define ZTSEC_MPM_H

#include <ztsec_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What mpm_set_ctx_attribute receives with attribute SEC_MPM_ATTR_SOCKET: the connection's
 * descriptor, its kind (SEC_F_UNIX_SOCKET or SEC_F_INET_SOCKET, with SEC_F_NO_BIND when the
 * socket has no name of the library's own) and the name the library bound, or null. */
typedef struct sec_socket_info_s {
    int fd;
    zt_uint32_t type;
    char *path;
} sec_socket_info_t;

#define SEC_MPM_ATTR_SOCKET 1
#define SEC_MPM_NAME_LEN 256
#define SEC_MPM_MSG_LEN 1024

typedef zt_uint32_t mpm_status_t;

/* 1 */
ZT_EXPORT void mpm_init(void);
/* 2 */
ZT_EXPORT mpm_status_t mpm_start(zt_uint32_t *minor, zt_uint32_t flags, void **sec_token);
/* 3 */
ZT_EXPORT mpm_status_t mpm_end(zt_uint32_t *minor, zt_uint32_t flags, void *sec_token);
/* 4 */
ZT_EXPORT mpm_status_t mpm_set_ctx_attribute(zt_uint32_t *minor, void *sec_token,
                                             zt_uint32_t attribute, void *data, void **ctoken);
/* 5 */
ZT_EXPORT mpm_status_t mpm_service_cleanup(zt_uint32_t *minor, zt_uint32_t flags,
                                           void *sec_token);
/* 6 */
ZT_EXPORT mpm_status_t mpm_start_sec_context(zt_uint32_t *minor, void *sec_token,
                                             const char *trg_name, const char *trg_host,
                                             zt_uint32_t flags, void **ctoken,
                                             sec_buffer_t c_ccd);
/* 7 */
ZT_EXPORT mpm_status_t mpm_get_target_name(zt_uint32_t *minor, void *sec_token,
                                           const char *trg_serv, const char *trg_host,
                                           zt_uint32_t *buf_len, char *target);
/* 8 */
ZT_EXPORT mpm_status_t mpm_complete_sec_context(zt_uint32_t *minor, sec_buffer_t s_ccd,
                                                void *ctoken, sec_buffer_t c_ccd);
/* 9 */
ZT_EXPORT mpm_status_t mpm_get_ctx_lifetime(zt_uint32_t *minor, void *ctx_token,
                                            zt_uint32_t *lifetime);
/* 10 */
ZT_EXPORT mpm_status_t mpm_get_ctx_flags(zt_uint32_t *minor, void *ctoken, zt_uint32_t *flags);
/* 11 */
ZT_EXPORT mpm_status_t mpm_prepare_data(zt_uint32_t *minor, void *ctoken, zt_uint32_t type,
                                        sec_buffer_t in, sec_buffer_t out);
/* 12 */
ZT_EXPORT mpm_status_t mpm_process_data(zt_uint32_t *minor, void *ctoken, sec_buffer_t in,
                                        sec_buffer_t out);
/* 13 */
ZT_EXPORT mpm_status_t mpm_end_context(zt_uint32_t *minor, void *ctoken);
/* 14 */
ZT_EXPORT mpm_status_t mpm_get_error_msg(zt_uint32_t *minor, zt_uint32_t maj_err,
                                         zt_uint32_t min_err, zt_uint32_t *len, char *msg);
/* 15 */
ZT_EXPORT mpm_status_t mpm_login_as_service(zt_uint32_t *minor, const char *svc_name,
                                            void *sec_token);
/* 16 */
ZT_EXPORT mpm_status_t mpm_login_as_user(zt_uint32_t *minor, sec_buffer_t id,
                                         void *authenticator, zt_uint32_t flags,
                                         void *sec_token);
/* 17 */
ZT_EXPORT mpm_status_t mpm_renew_identity(zt_uint32_t *minor, void *sec_token,
                                          zt_uint32_t *lifetime);
/* 18 */
ZT_EXPORT mpm_status_t mpm_receive_sec_context(zt_uint32_t *minor, void *sec_token,
                                               sec_buffer_t c_ccd, void **ctoken,
                                               sec_buffer_t s_ccd, void **delegate);
/* 19 */
ZT_EXPORT mpm_status_t mpm_get_client_name(zt_uint32_t *minor, void *ctoken, zt_uint32_t *len,
                                           char *name);
/* 20 */
ZT_EXPORT mpm_status_t mpm_get_mapped_name(zt_uint32_t *minor, void *ctoken, zt_uint32_t *len,
                                           char *name);
/* 21 */
ZT_EXPORT mpm_status_t mpm_get_client_id(zt_uint32_t *minor, void *ctoken, zt_uint32_t *len,
                                         char *id);
/* 22 */
ZT_EXPORT mpm_status_t mpm_release_buffer(zt_uint32_t *minor, sec_buffer_t buffer);

#ifdef __cplusplus
}
#endif

#endif /* ZTSEC_MPM_H */
