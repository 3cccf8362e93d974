/* The bodies of the host-based authentication service 'hbas': the request and reply of
 * 'acqc', 'auth' and 'acqa', the credentials the daemon hands out and their encrypted
 * part. Each body is a run of labelled fields (ztcas.h) closed by its end label; each
 * owns a block of 16 labels, its fields the low ones, its end label 0x...F:
 *
 *   request   B0A1 magic "lpar"  B0A2 version 1  B0A3 flags  B0A4 user  B0A5 target host
 *             B0A6 credentials                                               B0AF end
 *   reply     B0B1 magic "vexo"  B0B2 version 1  B0B3 flags  B0B4 result  B0B5 error block
 *             B0B6 key block  B0B7 credentials  B0B8 identity (user@host)   B0BF end
 *   creds     B0C1 magic "plim"  B0C2 version 1  B0C3 algorithm  B0C4 host
 *             B0C5 encrypted part                                           B0CF end
 *   encdata   B0E1 magic "tazu"  B0E2 version 1  B0E3 time stamp  B0E4 host  B0E5 user
 *             B0EA target (written here, after the user)  B0E6 random  B0E7 key type
 *             B0E8 key  B0E9 reserved                                       B0EF end
 *
 * A reader accepts the fields in any order and skips labels it does not know (label,
 * 32-bit length, value); a label at or below the block's 0x...0 gives 4 with 2651-103,
 * a field seen twice 4 with 2651-109. The end label ends the walk; so does the end of the
 * body. Missing fields leave their member zero. The readers accept any values in the
 * magic, version, flags and algorithm fields: the daemon checks what it must.
 *
 * String members are text with its NUL, their length counting it; null is an absent
 * string (L = 0 on the wire), length 1 the empty one. Decoded records own their members;
 * release them with the matching hba_release_* routine, which wipes every buffer. Results
 * and error objects as in ztcas.h; the routines may run in any number of threads.
 */
#ifndef ZTCAS_HBA_H
#define ZTCAS_HBA_H

#include <ztcas.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HBA_REQ_MAGIC 0x6C706172u  /* "lpar" */
#define HBA_REP_MAGIC 0x7665786Fu  /* "vexo" */
#define HBA_CRED_MAGIC 0x706C696Du /* "plim" */
#define HBA_ENC_MAGIC 0x74617A75u  /* "tazu" */
#define HBA_VERSION 1u

/* Request flags the daemon gives a meaning to. */
#define HBA_F_NO_USER_CHECK 0x00800000u /* verify only: no user check, key or user record */
#define HBA_F_NO_SKEY 0x00400000u       /* do not extract the session key */

typedef struct hba_request_s {
    zt_uint32_t req_magic;
    zt_uint32_t req_version;
    zt_uint32_t req_flags;
    sec_buffer_desc req_uname; /* text: the target user */
    sec_buffer_desc req_tname; /* text: the target host */
    sec_buffer_desc req_creds; /* bytes: the credentials to verify */
} hba_request_desc, *hba_request_t;

typedef struct hba_reply_s {
    zt_uint32_t rep_magic;
    zt_uint32_t rep_version;
    zt_uint32_t rep_flags;
    zt_uint32_t rep_rcode;
    cu_error_t *rep_error;        /* the daemon's error object, or null */
    hba_key_desc rep_skey;        /* the session key (no bytes when there is none) */
    sec_buffer_desc rep_creds;    /* bytes: credentials made by the request */
    sec_buffer_desc rep_identity; /* text: user@host of the verified credentials */
} hba_reply_desc, *hba_reply_t;

typedef struct hba_creds_s {
    zt_uint32_t cred_magic;
    zt_uint32_t cred_version;
    zt_uint32_t cred_algo;
    sec_buffer_desc cred_hname;   /* text: the issuing host */
    sec_buffer_desc cred_encdata; /* bytes: the encrypted part */
} hba_creds_desc, *hba_creds_t;

typedef struct hba_encdata_s {
    zt_uint32_t enc_magic;
    zt_uint32_t enc_version;
    zt_uint32_t enc_timestamp;
    sec_buffer_desc enc_hname;  /* text: issuing host */
    sec_buffer_desc enc_uname;  /* text: the user the credentials were acquired for */
    sec_buffer_desc enc_tname;  /* text: the target, user@host */
    sec_buffer_desc enc_random; /* bytes */
    zt_uint32_t enc_keytype;
    sec_buffer_desc enc_key;      /* bytes: the sealed session key */
    sec_buffer_desc enc_reserved; /* bytes */
} hba_encdata_desc, *hba_encdata_t;

/* A user as the daemon knows it: id, name and host name (texts with their NUL). */
typedef struct hba_user_s {
    zt_uint32_t usr_euid;
    sec_buffer_desc usr_name;
    sec_buffer_desc usr_hostname;
} hba_user_desc, *hba_user_t;

/* Writers: the body of the record in a new *out (release with cas__safe_free). A null
 * record or output gives 4 with 2651-101 naming the routine and the position; a failing
 * writer frees what it had written. */
ZT_EXPORT int hba_marshal_request(const hba_request_desc *request, sec_buffer_t out);
ZT_EXPORT int hba_marshal_reply(const hba_reply_desc *reply, sec_buffer_t out);
ZT_EXPORT int hba_marshal_creds(const hba_creds_desc *creds, sec_buffer_t out);
ZT_EXPORT int hba_marshal_encdata(const hba_encdata_desc *encdata, sec_buffer_t out);

/* Readers: fill the record (cleared first) with new members. A null buffer, a length of
 * 0 or less or a null value gives 4 with 2651-101 (position 1), a null record the same
 * with position 2. A failing reader stops at the failing field; release the record then
 * as after a success. */
ZT_EXPORT int hba_unmarshal_request(const sec_buffer_desc *body, hba_request_t request);
ZT_EXPORT int hba_unmarshal_reply(const sec_buffer_desc *body, hba_reply_t reply);
ZT_EXPORT int hba_unmarshal_creds(const sec_buffer_desc *body, hba_creds_t creds);
ZT_EXPORT int hba_unmarshal_encdata(const sec_buffer_desc *body, hba_encdata_t encdata);

/* Wipe and free every member and clear the record; null is ignored. Return 0. The reply's
 * error object is released with cu_rel_error_1. */
ZT_EXPORT int hba_release_request(hba_request_t request);
ZT_EXPORT int hba_release_reply(hba_reply_t reply);
ZT_EXPORT int hba_release_creds(hba_creds_t creds);
ZT_EXPORT int hba_release_encdata(hba_encdata_t encdata);

#ifdef __cplusplus
}
#endif

#endif /* ZTCAS_HBA_H */
