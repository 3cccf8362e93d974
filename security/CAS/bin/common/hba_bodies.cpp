// The four host-based bodies as tables of their fields in wire order: one writer, one
// reader and one release routine serve them all, so the bodies differ only in their
// tables (the encrypted part writes its target name, label 0xB0EA, after the user name).
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <ztcas_hba.h>

#include "cas_internal.h"

using namespace zt::cas;

namespace {

// Each kind stands for one member type: U32 for zt_uint32_t, Text and Bytes for sec_buffer_desc,
// Error for a cu_error_t pointer, Key for an embedded hba_key_desc. A new kind needs a case in
// write_body, read_field and release_body.
enum class Kind { U32, Text, Bytes, Error, Key };

// Ties a wire label to a member by its byte offset in the record. The compiler does not check kind
// against the member's type, so a wrong kind would make the member be read and freed as something
// else.
struct Field {
    uint16_t label;
    Kind kind;
    size_t offset;
};

// The writer and reader names are the routine names that go into error messages. initial is the
// starting buffer size handed to Body, while size is that of the whole record, which read_body
// zeroes and release_body wipes.
struct BodyType {
    const char *writer;
    const char *reader;
    uint16_t base; // the end label is base + 0xF
    zt_uint32_t initial;
    size_t size;
    const Field *fields;
    size_t count;
};

#define F(label, kind, type, member) {label, Kind::kind, offsetof(type, member)}

const Field request_fields[] = {
    F(0xB0A1, U32, hba_request_desc, req_magic),
    F(0xB0A2, U32, hba_request_desc, req_version),
    F(0xB0A3, U32, hba_request_desc, req_flags),
    F(0xB0A4, Text, hba_request_desc, req_uname),
    F(0xB0A5, Text, hba_request_desc, req_tname),
    F(0xB0A6, Bytes, hba_request_desc, req_creds),
};
const Field reply_fields[] = {
    F(0xB0B1, U32, hba_reply_desc, rep_magic),
    F(0xB0B2, U32, hba_reply_desc, rep_version),
    F(0xB0B3, U32, hba_reply_desc, rep_flags),
    F(0xB0B4, U32, hba_reply_desc, rep_rcode),
    F(0xB0B5, Error, hba_reply_desc, rep_error),
    F(0xB0B6, Key, hba_reply_desc, rep_skey),
    F(0xB0B7, Bytes, hba_reply_desc, rep_creds),
    F(0xB0B8, Bytes, hba_reply_desc, rep_identity),
};
const Field creds_fields[] = {
    F(0xB0C1, U32, hba_creds_desc, cred_magic),
    F(0xB0C2, U32, hba_creds_desc, cred_version),
    F(0xB0C3, U32, hba_creds_desc, cred_algo),
    F(0xB0C4, Text, hba_creds_desc, cred_hname),
    F(0xB0C5, Bytes, hba_creds_desc, cred_encdata),
};
// Table order decides only the order of writing; the reader looks fields up by label. A new label
// must lie above the base 0xB0E0 and differ from the end label 0xB0EF.
const Field encdata_fields[] = {
    F(0xB0E1, U32, hba_encdata_desc, enc_magic),
    F(0xB0E2, U32, hba_encdata_desc, enc_version),
    F(0xB0E3, U32, hba_encdata_desc, enc_timestamp),
    F(0xB0E4, Text, hba_encdata_desc, enc_hname),
    F(0xB0E5, Text, hba_encdata_desc, enc_uname),
    F(0xB0EA, Text, hba_encdata_desc, enc_tname),
    F(0xB0E6, Bytes, hba_encdata_desc, enc_random),
    F(0xB0E7, U32, hba_encdata_desc, enc_keytype),
    F(0xB0E8, Bytes, hba_encdata_desc, enc_key),
    F(0xB0E9, Bytes, hba_encdata_desc, enc_reserved),
};

#undef F

// The last number must equal the entries in the field table: too small and the trailing fields are
// neither written, read nor released, too large and the loops run past the array.
const BodyType request_type = {"hba_marshal_request", "hba_unmarshal_request", 0xB0A0, 74,
                               sizeof(hba_request_desc), request_fields, 6};
const BodyType reply_type = {"hba_marshal_reply", "hba_unmarshal_reply", 0xB0B0, 98,
                             sizeof(hba_reply_desc), reply_fields, 8};
const BodyType creds_type = {"hba_marshal_creds", "hba_unmarshal_creds", 0xB0C0, 60,
                             sizeof(hba_creds_desc), creds_fields, 5};
const BodyType encdata_type = {"hba_marshal_encdata", "hba_unmarshal_encdata", 0xB0E0, 126,
                               sizeof(hba_encdata_desc), encdata_fields, 10};

// T must be the type that f.kind stands for; the cast is unchecked, so callers choose it inside a
// switch on the kind.
template <class T>
T &member(void *record, const Field &f)
{
    return *reinterpret_cast<T *>(static_cast<char *>(record) + f.offset);
}
template <class T>
const T &member(const void *record, const Field &f)
{
    return *reinterpret_cast<const T *>(static_cast<const char *>(record) + f.offset);
}

// A length of zero or less wipes no bytes, but the value is still freed. Resetting both members
// makes a second call harmless.
void wipe(sec_buffer_desc &b)
{
    cas__safe_free(b.value, b.length > 0 ? size_t(b.length) : 0);
    b.length = 0;
    b.value = nullptr;
}

int write_body(const BodyType &t, const void *record, sec_buffer_t out)
{
    if (record == nullptr)
        return bad_param(CAS_S_ARGS, t.writer, 1, record);
    if (out == nullptr)
        return bad_param(CAS_S_ARGS, t.writer, 2, out);
    // Emptied before any field is written, so a failure further on does not leave stale values in
    // the caller's buffer.
    out->length = 0;
    out->value = nullptr;
    Body b(t.initial, t.writer);
    // No result is checked in the loop: once a field fails, Body skips the later ones and keeps
    // the status, which take() returns at the end.
    for (size_t i = 0; i < t.count; ++i) {
        const Field &f = t.fields[i];
        switch (f.kind) {
        case Kind::U32: b.u32(f.label, member<zt_uint32_t>(record, f)); break;
        case Kind::Text: b.text(f.label, member<sec_buffer_desc>(record, f)); break;
        case Kind::Bytes: b.bytes(f.label, member<sec_buffer_desc>(record, f)); break;
        case Kind::Error: b.errblock(f.label, member<cu_error_t *>(record, f)); break;
        case Kind::Key: b.seckey(f.label, member<hba_key_desc>(record, f)); break;
        }
    }
    // For a request this is 0xB0A0 + 0xF = 0xB0AF, the label at which walk_fields stops.
    b.end(uint16_t(t.base + 0xF));
    return b.take(out);
}

int read_field(const Field &f, void *record, const unsigned char **p, const unsigned char *end)
{
    switch (f.kind) {
    case Kind::U32: return cas__unmarshal_32int(p, end, &member<zt_uint32_t>(record, f));
    case Kind::Text: {
        sec_buffer_desc &b = member<sec_buffer_desc>(record, f);
        zt_uint32_t length = 0;
        char *text = nullptr;
        const int rc = cas__unmarshal_string(p, end, &length, &text);
        // Stored whatever rc is: the locals start as zero and null, and anything the reader did
        // hand back stays reachable for release_body.
        b.length = int32_t(length);
        b.value = text;
        return rc;
    }
    case Kind::Bytes: {
        sec_buffer_desc &b = member<sec_buffer_desc>(record, f);
        zt_uint32_t length = 0;
        const int rc = cas__unmarshal_bytestream(p, end, &length, &b.value);
        b.length = int32_t(length);
        return rc;
    }
    case Kind::Error: {
        zt_uint32_t length = 0;
        return cas__unmarshal_errblock(p, end, &length, &member<cu_error_t *>(record, f));
    }
    case Kind::Key: {
        zt_uint32_t length = 0;
        hba_key_t key = nullptr;
        const int rc = cas__unmarshal_seckey(p, end, &length, &key);
        if (rc == 0) {
            // The structure copy takes over the key_secret pointer, so only the outer block is
            // freed; releasing the key's contents here would leave the record with a dangling
            // pointer.
            member<hba_key_desc>(record, f) = *key; // the bytes move to the record
            free(key);
        }
        return rc;
    }
    }
    return kUnknown;
}

// On failure the fields read so far stay in the record, so the caller has to release it then too.
// A field that is absent from the body is no error and stays zero.
int read_body(const BodyType &t, const sec_buffer_desc *body, void *record)
{
    // A negative length would put the end before the start, so it is refused together with empty
    // and null bodies, before the record is touched.
    if (body == nullptr || body->length <= 0 || body->value == nullptr)
        return bad_param(CAS_S_ARGS, t.reader, 1, body);
    if (record == nullptr)
        return bad_param(CAS_S_ARGS, t.reader, 2, record);
    // Old contents are overwritten, not freed: a record that still owns buffers must be released
    // before it is reused.
    memset(record, 0, t.size);
    const auto *start = static_cast<const unsigned char *>(body->value);
    const unsigned char *end = start + body->length;
    Seen seen(t.base);
    // In a request body 0xB0A0 or lower is an error, 0xB0A4 is read into req_uname, 0xB0AC is
    // skipped as unknown, and 0xB0AF ends the walk with later bytes ignored.
    return walk_fields(start, end, t.base, uint16_t(t.base + 0xF), t.reader,
                       [&](uint16_t label, const unsigned char **p) -> int {
        for (size_t i = 0; i < t.count; ++i) {
            if (t.fields[i].label != label)
                continue;
            // A repeated label must stop here, since reading it again would overwrite the first
            // value's pointer and leak its memory. Unknown labels are not tracked and may repeat.
            if (int rc = seen.once(label, t.reader); rc != 0)
                return rc;
            return read_field(t.fields[i], record, p, end);
        }
        return kUnknown;
    });
}

// Frees what the record owns but not the record itself, which stays with the caller. Null is
// accepted and gives 0.
int release_body(const BodyType &t, void *record)
{
    if (record == nullptr)
        return 0;
    for (size_t i = 0; i < t.count; ++i) {
        const Field &f = t.fields[i];
        switch (f.kind) {
        case Kind::U32: break;
        case Kind::Text:
        case Kind::Bytes: wipe(member<sec_buffer_desc>(record, f)); break;
        case Kind::Error: {
            cu_error_t *&err = member<cu_error_t *>(record, f);
            cu_rel_error_1(err);
            err = nullptr;
            break;
        }
        case Kind::Key: wipe(member<hba_key_desc>(record, f).key_secret); break;
        }
    }
    // Clears what the loop leaves alone, such as the numbers and the rest of a key's description.
    // explicit_bzero is used because a plain memset before the record's end of life could be
    // optimized away.
    explicit_bzero(record, t.size);
    return 0;
}

} // namespace

extern "C" {

ZT_EXPORT int hba_marshal_request(const hba_request_desc *request, sec_buffer_t out)
{
    return write_body(request_type, request, out);
}

ZT_EXPORT int hba_marshal_reply(const hba_reply_desc *reply, sec_buffer_t out)
{
    return write_body(reply_type, reply, out);
}

// cred_encdata is copied as plain bytes, so its contents must be complete before this call.
ZT_EXPORT int hba_marshal_creds(const hba_creds_desc *creds, sec_buffer_t out)
{
    return write_body(creds_type, creds, out);
}

// Only lays out the fields; no encryption happens here, and the returned buffer holds enc_key as
// it was given.
ZT_EXPORT int hba_marshal_encdata(const hba_encdata_desc *encdata, sec_buffer_t out)
{
    return write_body(encdata_type, encdata, out);
}

ZT_EXPORT int hba_unmarshal_request(const sec_buffer_desc *body, hba_request_t request)
{
    return read_body(request_type, body, request);
}

ZT_EXPORT int hba_unmarshal_reply(const sec_buffer_desc *body, hba_reply_t reply)
{
    return read_body(reply_type, body, reply);
}

ZT_EXPORT int hba_unmarshal_creds(const sec_buffer_desc *body, hba_creds_t creds)
{
    return read_body(creds_type, body, creds);
}

ZT_EXPORT int hba_unmarshal_encdata(const sec_buffer_desc *body, hba_encdata_t encdata)
{
    return read_body(encdata_type, body, encdata);
}

// The release routine must match the record type, because the table supplies the offsets to free
// and the size to wipe.
ZT_EXPORT int hba_release_request(hba_request_t request)
{
    return release_body(request_type, request);
}

ZT_EXPORT int hba_release_reply(hba_reply_t reply) { return release_body(reply_type, reply); }

ZT_EXPORT int hba_release_creds(hba_creds_t creds) { return release_body(creds_type, creds); }

ZT_EXPORT int hba_release_encdata(hba_encdata_t encdata)
{
    return release_body(encdata_type, encdata);
}

} // extern "C"
