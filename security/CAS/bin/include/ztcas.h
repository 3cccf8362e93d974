/* The authentication daemon's wire encoding, shared by the daemon authd and its client
 * library libauthclient: frames, envelopes, labelled fields, the two nested blocks
 * (error block and security key), UTF-8 strings and the list operations of the daemon.
 *
 * Every integer on the wire is big-endian; no field is aligned.
 *
 *   frame     0 u32 payload length N (at most CAS_MAX_PAYLOAD)   4 N payload (an envelope)
 *   envelope  0 u32 magic "wazn"   4 u32 version 1   8 u32 service   12 u32 request
 *            16 u32 result code   20 12 zero bytes   32 u32 body length B   36 B body
 *   field     0 u16 label   2 u32 value length L   6 L value
 *             the end label of a body is the bare 2-byte label, without length or value
 *
 * Every routine returns a result code (CAS_S_*) and, when it is not 0, leaves an error
 * object of catalog "ztcas.cat" (set 1) as the calling thread's current error. The
 * routines keep no state of their own but the two process-wide UTF-8 converters, and
 * may run in any number of threads at once. Memory they hand out belongs to the caller:
 * buffers are released with cas__safe_free (or the release routine named), which wipes
 * them first, because bodies carry keys and credentials.
 *
 * Readers never step past the bytes they are given: a cursor reader takes the end of its
 * body or block, and a field or block that runs past it gives 4 with 2651-104.
 */
#ifndef ZTCAS_H
#define ZTCAS_H

#include <stddef.h>

#include <cu_error.h>
#include <cu_iconv.h>
#include <ztsec_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Codes ------------------------------------------------------------------------- */

#define CAS_MAGIC 0x77617A6Eu   /* "wazn" */
#define CAS_VERSION 1u
#define CAS_SVC_HBA 0x68626173u /* 'hbas', host-based authentication */
#define CAS_SVC_CAS 0x63616973u /* 'cais', the daemon's own service (no requests) */
#define CAS_REQ_ACQC 0x61637163u
#define CAS_REQ_AUTH 0x61757468u
#define CAS_REQ_ACQA 0x61637161u
#define CAS_REQ_SETU 0x73657475u /* named by the daemon's trace only */

#define CAS_HEADER_SIZE 36u
/* A payload larger than this is refused before anything is allocated for it. */
#define CAS_MAX_PAYLOAD 65536u
/* Every frame, sent or received, must be through within this many seconds. */
#define CAS_IO_SECONDS 60

/* Result codes (also the error number of the thread's error object). */
#define CAS_S_SUCCESS 0
#define CAS_S_ARGS 4          /* invalid argument or invalid encoded data */
#define CAS_S_MEMORY 6        /* allocation failed */
#define CAS_S_SHORT 7         /* envelope shorter than its head, or than its body length */
#define CAS_S_SOCKET 10       /* socket or communication failure */
#define CAS_S_INTERNAL 23     /* internal failure; null argument to a field primitive */
#define CAS_S_UTF8 26         /* UTF-8 conversion set-up or conversion failed */
#define CAS_S_NO_SERVICE 100  /* the daemon does not offer the service */
#define CAS_S_NO_REQUEST 101  /* the service does not offer the request */
#define CAS_S_TIMEOUT 102     /* a wait on the socket timed out */
#define CAS_S_DIRECTORY 105   /* a socket or run directory could not be found or made */
#define CAS_S_BUSY 109        /* the daemon reported that it is busy */

/* ---- Envelope ---------------------------------------------------------------------- */

typedef struct cas_header_s {
    zt_uint32_t hdr_magic;
    zt_uint32_t hdr_version;
    zt_uint32_t hdr_service;
    zt_uint32_t hdr_msgtype;
    zt_uint32_t hdr_rcode;
    zt_uint32_t hdr_reserved1;
    zt_uint32_t hdr_reserved2;
    zt_uint32_t hdr_reserved3;
} cas_header_desc, *cas_header_t;

/* An envelope in memory: the header and the body, which the envelope owns. */
typedef struct cas_xdata_s {
    cas_header_desc header;
    sec_buffer_desc xdata;
} cas_xdata_desc, *cas_xdata_t;

/* The session key of a host-based reply, and the security key block it travels in:
 *   0xCEA1 u32 key type (a typed-key code)   0xCEA2 key bytes (L = 0 without a key) */
typedef struct hba_key_s {
    zt_uint32_t key_type;
    sec_buffer_desc key_secret;
} hba_key_desc, *hba_key_t;

/* ---- Memory ------------------------------------------------------------------------ */

/* Clears len bytes (when len is not 0) and frees p; null is ignored. */
ZT_EXPORT void cas__safe_free(void *p, size_t len);

/* ---- Framing ----------------------------------------------------------------------- */

/* Sends one frame of the payload (length 0 allowed). Waits at most CAS_IO_SECONDS for the
 * socket in all: 102 (2651-008) when nothing could be sent in time, 10 with 2651-009 when
 * the time ran out after part of it; 10 with 2651-006 ("poll()" or "send()", errno) and
 * 2651-007 (an exceptional condition) otherwise. Never raises SIGPIPE. */
ZT_EXPORT int cas__send_data(int sock, sec_buffer_t payload);

/* Receives one frame into *payload: a new buffer, or {0, null} for an empty payload. The
 * whole frame must arrive within CAS_IO_SECONDS (102, 2651-008); the end of the stream
 * gives 10 with 2651-010; a length above CAS_MAX_PAYLOAD gives 4 with 2651-104 and is
 * refused before any memory is taken. On failure *payload is {0, null}. */
ZT_EXPORT int cas__receive_data(int sock, sec_buffer_t payload);

/* ---- Envelope ---------------------------------------------------------------------- */

/* A new buffer of 36 + B bytes holding the envelope's wire form. A null envelope gives 0
 * and writes nothing; a null output gives 4. */
ZT_EXPORT int cas__marshal_xdata(cas_xdata_t envelope, sec_buffer_t out);

/* The envelope of a wire form: the header words, and the body copied into new memory
 * ({0, null} for B = 0). A null buffer gives 0 and writes nothing; an empty buffer or a
 * null output gives 4; 35 bytes or fewer, or fewer than 36 + B, give 7 (2651-011). */
ZT_EXPORT int cas__unmarshal_xdata(sec_buffer_t in, cas_xdata_t out);

/* Wipes and frees the body, then clears the envelope; null is ignored. Returns 0. */
ZT_EXPORT int cas__release_xdata(cas_xdata_t envelope);

/* ---- Field primitives ----------------------------------------------------------------
 * Source first, destination second; a null one gives 23 with 2651-101 naming the
 * routine and the null argument's position. The wire side is a byte pointer. */

ZT_EXPORT int cas__encode_16int(const zt_uint16_t *value, void *wire);
ZT_EXPORT int cas__unencode_16int(const void *wire, zt_uint16_t *value);
ZT_EXPORT int cas__encode_32int(const zt_uint32_t *value, void *wire);
ZT_EXPORT int cas__unencode_32int(const void *wire, zt_uint32_t *value);
/* A 64-bit integer as two big-endian words, the high one first on the wire. */
ZT_EXPORT int cas__encode_64int(const zt_uint64_t *value, void *high, void *low);
ZT_EXPORT int cas__unencode_64int(const void *high, const void *low, zt_uint64_t *value);
/* A float's 4 bytes as one big-endian word. */
ZT_EXPORT int cas__encode_32flt(const float *value, void *wire);
ZT_EXPORT int cas__unencode_32flt(const void *wire, float *value);
/* A double's first 4 bytes in memory go into the first word and its next 4 into the
 * second, each big-endian: on this little-endian host the low half comes first. */
ZT_EXPORT int cas__encode_64flt(const double *value, void *first, void *second);
ZT_EXPORT int cas__unencode_64flt(const void *first, const void *second, double *value);

/* The UTF-8 form of a string with its NUL, in a new *out. */
ZT_EXPORT int cas__encode_string(const char *string, sec_buffer_t out);
/* The local form of length UTF-8 bytes, which must end in their only NUL: a new
 * string in *out (free with free). 4 with 2651-103 otherwise. */
ZT_EXPORT int cas__unencode_string(const void *utf8, zt_uint32_t length, char **out);
/* A new copy of length bytes; length 0 gives 23. */
ZT_EXPORT int cas__encode_bytestream(const void *bytes, zt_uint32_t length, sec_buffer_t out);
ZT_EXPORT int cas__unencode_bytestream(const void *bytes, zt_uint32_t length, sec_buffer_t out);

/* ---- Field writers ---------------------------------------------------------------------
 * Each writes one labelled field at *cursor and advances it. The fixed-size writers need
 * room for 10 (32-bit) or 14 (64-bit) bytes at the cursor. The others take the buffer's
 * start and size: with grow set they enlarge the buffer (a new one: the old bytes are
 * wiped and freed; the cursor keeps its offset), otherwise a field that does not fit gives
 * 23. An absent string or byte string (null) is written with L = 0; a byte string with
 * bytes but length 0 gives 23. */

ZT_EXPORT int cas__marshal_32int(zt_uint16_t label, zt_uint32_t value, unsigned char **cursor);
ZT_EXPORT int cas__marshal_64int(zt_uint16_t label, zt_uint32_t low, zt_uint32_t high,
                                 unsigned char **cursor);
ZT_EXPORT int cas__marshal_string(zt_uint16_t label, const char *string, int grow,
                                  zt_uint32_t *size, unsigned char **start,
                                  unsigned char **cursor);
ZT_EXPORT int cas__marshal_bytestream(zt_uint16_t label, const void *bytes, zt_uint32_t length,
                                      int grow, zt_uint32_t *size, unsigned char **start,
                                      unsigned char **cursor);
/* A null error object gives an empty block (L = 0). */
ZT_EXPORT int cas__marshal_errblock(zt_uint16_t label, const cu_error_t *error, int grow,
                                    zt_uint32_t *size, unsigned char **start,
                                    unsigned char **cursor);
ZT_EXPORT int cas__marshal_seckey(zt_uint16_t label, const hba_key_desc *key, int grow,
                                  zt_uint32_t *size, unsigned char **start,
                                  unsigned char **cursor);
/* The bare end label of a body. */
ZT_EXPORT int hba__marshal_endlabel(zt_uint16_t label, unsigned char **cursor);

/* ---- Nested blocks ----------------------------------------------------------------------
 * Error block (the error object, in this order; the arguments by their kind):
 *   0xCEB1 u32 number  0xCEB2 failure id  0xCEB3 catalog  0xCEB4 u32 set  0xCEB5 u32 message
 *   0xCEB6 default text  0xCEB7 u32 argument count, then per argument 0xCEB8 INT (u32),
 *   0xCEB9 LONG (its low 32 bits), 0xCEBA LONG_LONG (64), 0xCEBB DOUBLE (64-bit 0: the
 *   value does not travel), 0xCEBC CHAR_STR (string), 0xCEBD VOID_PTR (0: no address
 *   leaves the process). Other kinds write nothing but count. */

/* The block's fields in a new *out; a null object gives {0, null}. */
ZT_EXPORT int cas__encode_errblock(const cu_error_t *error, sec_buffer_t out);
/* The key block's two fields in a new *out; a null key gives {0, null}. */
ZT_EXPORT int cas__encode_seckey(const hba_key_desc *key, sec_buffer_t out);

/* ---- Field readers ------------------------------------------------------------------------
 * Each is called with *cursor on the value length, after the caller has read the label,
 * and advances it past the value; end is the end of the enclosing body or block. */

/* L must be 4 (resp. 8), else 4 with 2651-103. */
ZT_EXPORT int cas__unmarshal_32int(const unsigned char **cursor, const unsigned char *end,
                                   zt_uint32_t *value);
ZT_EXPORT int cas__unmarshal_64int(const unsigned char **cursor, const unsigned char *end,
                                   zt_uint64_t *value);
/* *string a new local string (free with free) and *length its length with the NUL; an
 * absent string (L = 0) gives null and 0. */
ZT_EXPORT int cas__unmarshal_string(const unsigned char **cursor, const unsigned char *end,
                                    zt_uint32_t *length, char **string);
/* *bytes a new copy (release with cas__safe_free) and *length its length; L = 0 gives
 * null and 0. */
ZT_EXPORT int cas__unmarshal_bytestream(const unsigned char **cursor, const unsigned char *end,
                                        zt_uint32_t *length, void **bytes);
/* A new error object in *error (release with cu_rel_error_1): an empty block gives an
 * object whose fields are all zero. Header fields at most once (4, 2651-109); more
 * argument fields than the count, 4 with 2651-108. *length is the block's length. */
ZT_EXPORT int cas__unmarshal_errblock(const unsigned char **cursor, const unsigned char *end,
                                      zt_uint32_t *length, cu_error_t **error);
/* A new key record in *key (release with hba__release_key); *length is the size of the
 * record plus the key length. */
ZT_EXPORT int cas__unmarshal_seckey(const unsigned char **cursor, const unsigned char *end,
                                    zt_uint32_t *length, hba_key_t *key);
/* Wipes and frees a key record made by cas__unmarshal_seckey; null is ignored. */
ZT_EXPORT void hba__release_key(hba_key_t key);

/* ---- UTF-8 ------------------------------------------------------------------------------
 * Two converters per process, from the locale's code set (nl_langinfo(CODESET); the
 * locale is queried, not changed) to UTF-8 and back, made once on first use. */

/* Makes whichever of the two is missing; when the second cannot be made the first is
 * closed again. */
ZT_EXPORT int cas__setup_utf8_hdls(cu_iconv_t *to_utf8, cu_iconv_t *from_utf8);
/* One converter (direction 0 to UTF-8, 1 from UTF-8), up to 5 attempts: 6 (2651-102), 23
 * (2651-105), 26 (2651-106) for a code set the system cannot convert or five failures. */
ZT_EXPORT int cas__open_utf8_hdl(const char *codeset, int direction, cu_iconv_t *handle);
ZT_EXPORT void cas__close_utf8_hdls(cu_iconv_t *to_utf8, cu_iconv_t *from_utf8);
/* Converts length bytes (counting the NUL) with the process's converters into a new
 * string (free with free) whose length, counting its NUL, goes to *out_length: 6
 * (2651-102), 23 (2651-105) or 26 (2651-107). */
ZT_EXPORT int cas__conv_str_to_utf8(const char *in, zt_uint32_t length, char **out,
                                    zt_uint32_t *out_length);
ZT_EXPORT int cas__conv_utf8_to_str(const char *in, zt_uint32_t length, char **out,
                                    zt_uint32_t *out_length);

/* ---- Lists ------------------------------------------------------------------------------
 * A list element begins with these two links. */
typedef struct cas__dlink_elem_s {
    struct cas__dlink_elem_s *prev;
    struct cas__dlink_elem_s *next;
} cas__dlink_elem_t;

/* Puts elem at the front of the list *head. */
ZT_EXPORT void cas__add_elem_to_dllist(cas__dlink_elem_t *elem, cas__dlink_elem_t **head);
/* Unlinks elem from anywhere in the list, clears its links and returns it. */
ZT_EXPORT cas__dlink_elem_t *cas__rem_elem_from_dllist(cas__dlink_elem_t *elem,
                                                       cas__dlink_elem_t **head);

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(cas_header_desc) == 32, "eight header words");
ZT_STATIC_ASSERT(__builtin_offsetof(cas_xdata_desc, xdata) == 32, "body after the header");

#endif /* ZTCAS_H */
