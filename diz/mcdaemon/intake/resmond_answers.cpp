// The daemon's own answers to each command: the intake's completion of a refused
// command's record (mcpge_*: the command-specific words a client reads, such as the
// invalid handle or an echoed word), and a whole answer to one target of a tracking
// block (mcpgce_*: a manager gone, access denied, a handle error), which carries the
// class's name behind its fixed part.
#include "resmond_answers.h"

#include <string.h>

#include "resmond_globals.h"
#include "resmond_log.h"

// Fills in binary answer records by writing words, handles and names at fixed byte offsets. One
// family receives a record already cleared from byte 56 and writes just the words that must differ
// from zero. The other builds a record for target i of a block: it obtains the common part from
// mcprsp_d_common, clears the bytes from 56 on, then writes the handle and, for class-based
// answers, the class's name. The clearing must come before those writes, so the public functions
// patch the record only after the shared helper has returned it.
RSM_SOURCE("diz/mcdaemon/intake/resmond_answers");

namespace {

// Copies bytes instead of storing through a cast pointer, so neither the record nor the offset has
// to be aligned for a 32-bit word.
void put32(unsigned char *r, uint32_t off, uint32_t v) { memcpy(r + off, &v, 4); }
// The end is exclusive: ones(r, 68, 80) sets the twelve bytes 68 to 79, that is the words at 68,
// 72 and 76.
void ones(unsigned char *r, uint32_t from, uint32_t to) { memset(r + from, 0xFF, to - from); }
void put_handle(unsigned char *r, uint32_t off, const zt_resource_handle_t &h) { memcpy(r + off, &h, sizeof h); }

// Rounds up to a multiple of 8 and leaves exact multiples alone: 113 becomes 120, while 112 stays
// 112.
uint32_t round8(uint32_t n) { return (n + 7) & ~7u; }

} // namespace

// ---- Intake completion: the record is cleared from 56 to its fixed size.
void mcpge_enumerate(const rsm_cmd &, unsigned char *r)
{
    put_handle(r, 56, invalid_resource_handle);
    put32(r, 76, RSM_NONE);
}

// The echoed word lies below byte 56, outside the cleared area. A command too short to hold it
// yields RSM_NONE here, because u32 checks the bounds.
void mcpge_register(const rsm_cmd &cmd, unsigned char *r) { put32(r, 16, cmd.u32(16)); }

void mcpge_query_attrs(const rsm_cmd &, unsigned char *r)
{
    put_handle(r, 56, invalid_resource_handle);
    put32(r, 76, RSM_NONE);
    put32(r, 88, RSM_NONE);
    put32(r, 96, 0);
}

void mcpge_qdef_class(const rsm_cmd &, unsigned char *r)
{
    put32(r, 60, RSM_NONE);
    // Covers the three words at 68, 72 and 76; the word at 64 keeps the zero of the cleared
    // record.
    ones(r, 68, 80);
    put32(r, 116, RSM_NONE);
}

void mcpge_qdef_pattr(const rsm_cmd &, unsigned char *r)
{
    ones(r, 60, 76);
    put32(r, 84, 0);
    put32(r, 88, RSM_NONE);
}

void mcpge_qdef_dattr(const rsm_cmd &, unsigned char *r)
{
    ones(r, 60, 76);
    put32(r, 84, 0);
    put32(r, 92, RSM_NONE);
    // Five words, 128 to 144; the end offset 148 itself is not written.
    ones(r, 128, 148);
}

void mcpge_qdef_sd(const rsm_cmd &cmd, unsigned char *r)
{
    put32(r, 60, RSM_NONE);
    put32(r, 64, cmd.u32(40)); // command word 10: the usage
    ones(r, 76, 88);
}

void mcpge_qdef_vv(const rsm_cmd &cmd, unsigned char *r)
{
    // The same command word that mcpge_qdef_sd echoes, but this record carries it at 60 instead of
    // 64.
    put32(r, 60, cmd.u32(40));
    put32(r, 68, RSM_NONE);
    put32(r, 96, RSM_NONE);
}

void mcpge_qdef_action(const rsm_cmd &, unsigned char *r)
{
    put32(r, 56, RSM_NO_CLASS);
    ones(r, 68, 84);
    put32(r, 88, RSM_NONE);
}

void mcpge_define_rsrc(const rsm_cmd &, unsigned char *r)
{
    put_handle(r, 56, invalid_resource_handle);
    put32(r, 76, RSM_NONE);
}

void mcpge_undefine_rsrc(const rsm_cmd &, unsigned char *r)
{
    put_handle(r, 56, invalid_resource_handle);
    // This record has two handles, at 56 and at 80, with the word at 76 between them. A refused
    // command names neither, so both are set invalid; a zeroed handle would not equal
    // invalid_resource_handle unless that constant were zero.
    put_handle(r, 80, invalid_resource_handle);
    put32(r, 76, RSM_NONE);
}

void mcpge_set_attrs(const rsm_cmd &, unsigned char *r)
{
    put_handle(r, 56, invalid_resource_handle);
    put32(r, 76, RSM_NONE);
    put32(r, 108, RSM_NONE);
}

void mcpge_invoke_action(const rsm_cmd &cmd, unsigned char *r)
{
    put_handle(r, 56, invalid_resource_handle);
    put32(r, 76, RSM_NONE);
    const uint32_t code = cmd.u32(4);
    // Just these two command codes get the word at 80 set; for other codes it keeps the zero from
    // the clearing.
    if (code == 0x80000033 || code == 0x04000034)
        put32(r, 80, RSM_NONE);
}

// Echoes the client's own handle, so the refusal still tells which resource it concerns. The copy
// reads the command directly, without the bounds check of u32, so the command must hold a whole
// handle from byte 32.
void mcpge_online(const rsm_cmd &cmd, unsigned char *r) { memcpy(r + 56, cmd.p + 32, sizeof(zt_resource_handle_t)); }

void mcpge_never(const rsm_cmd &cmd, unsigned char *)
{
    // Reaching this means a command was refused although its validation has no refusal to give, so
    // it is reported as an internal error and the record is left as it was.
    LOG_ASSERT(cmd.u32(4), 0, "an intake completion of a command validation accepts");
}

// ---- Block-target answers.
namespace {

// The callers here dereference the result without a test of their own, so the assertion is what
// stands between a block with an unknown class and a null pointer.
const rsrc_class_ctrl_t *class_of(const rsm_ctb *b)
{
    const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    if (k == nullptr)
        LOG_ASSERT(b->trk_class_id, 0, "an answer for a block without a class");
    return k;
}

// The record of target i with the class's name at `name_at`.
unsigned char *named(rsm_ctb *b, int i, uint32_t code, uint32_t count, uint32_t name_at, uint32_t error,
                     const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    const rsrc_class_ctrl_t *k = class_of(b);
    // The fixed part includes the name, its terminator and padding to 8 bytes. A 10-character name
    // at 104 needs 104 + 10 + 1 = 115 bytes, which gives a fixed size of 120.
    const uint32_t fixed = round8(name_at + static_cast<uint32_t>(strlen(k->name)) + 1);
    auto *r = static_cast<unsigned char *>(mcprsp_d_common(b, code, b->trk_targets[i].client_cmd_id, count, fixed,
                                                            error, ffdc, ced, peer_last, peer_entry));
    // Clears up to the rounded end, so the padding after the name is zero as well. It has to
    // precede the name and its offset, and callers must add their handle and extra words after
    // this function returns.
    memset(r + 56, 0, fixed - 56);
    // The client finds the name through this offset. The intake completions that use the word at
    // 76 put RSM_NONE there instead, as they carry no name.
    put32(r, 76, name_at);
    memcpy(r + name_at, k->name, strlen(k->name) + 1);
    return r;
}

// The handle of a class-wide answer: a given one must be the class's own.
const zt_resource_handle_t &own_handle(const rsm_ctb *b, const zt_resource_handle_t *h)
{
    const rsrc_class_ctrl_t *k = class_of(b);
    // A null handle simply means the class's own. The comparison covers the handle's bytes, so a
    // caller that passes a resource's handle to a class-wide answer is caught.
    if (h != nullptr && memcmp(h, &k->handle, sizeof *h) != 0)
        LOG_ASSERT(b->trk_class_id, 0, "a class answer with another handle");
    return k->handle;
}

const zt_resource_handle_t &handle_or_default(const rsm_ctb *b, const zt_resource_handle_t *h)
{
    if (h != nullptr)
        return *h;
    // With no handle given, a block aimed at the class answers with the class's handle; otherwise
    // the target is unknown and the invalid handle is sent. The result is a reference, so the
    // handle must outlive the copy into the record.
    return (b->trk_flags & TRK_CLASS_TARGET) ? class_of(b)->handle : invalid_resource_handle;
}

// Query, set and action answers take their code from the command table because the same builder
// serves commands with different codes. The modulo keeps the index below RSM_CMD_COUNT.
uint32_t full_code(const rsm_ctb *b, int i) { return cmd_vgf_funcs[b->trk_targets[i].cmd_index % RSM_CMD_COUNT].code; }

// The fixed 80-byte answer of online, offline, reset and validate handles.
unsigned char *handle_answer(rsm_ctb *b, int i, uint32_t code, uint32_t count, const zt_resource_handle_t *h,
                             uint32_t error, const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    // These answers have no default: the handle is dereferenced below, so each caller must supply
    // one.
    if (h == nullptr)
        LOG_ASSERT(code, 0, "a handle answer without a handle");
    auto *r = static_cast<unsigned char *>(mcprsp_d_common(b, code, b->trk_targets[i].client_cmd_id, count, 80, error,
                                                            ffdc, ced, peer_last, peer_entry));
    // Covers the 24 bytes between the common part and the end of the 80-byte record. No name
    // follows, so the word at 76 stays zero.
    memset(r + 56, 0, 80 - 56);
    put_handle(r, 56, *h);
    put32(r, 76, 0);
    return r;
}

} // namespace

unsigned char *mcpgce_query_attrs(rsm_ctb *b, int i, uint32_t count, const zt_resource_handle_t *h, uint32_t error,
                                  const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    // The name starts at 112, beyond the words at 88 and 96 that are written after named()
    // returns; a lower start could let them overwrite the name.
    unsigned char *r = named(b, i, full_code(b, i), count, 112, error, ffdc, ced, peer_last, peer_entry);
    put_handle(r, 56, handle_or_default(b, h));
    put32(r, 88, RSM_NONE);
    put32(r, 96, 0);
    return r;
}

unsigned char *mcpgce_enumerate(rsm_ctb *b, int i, uint32_t count, const zt_resource_handle_t *h, uint32_t error,
                                const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    unsigned char *r = named(b, i, 0x9, count, 104, error, ffdc, ced, peer_last, peer_entry);
    // Enumerating concerns the class as a whole, so a handle other than the class's own is an
    // internal error and not a value to send.
    put_handle(r, 56, own_handle(b, h));
    return r;
}

unsigned char *mcpgce_define_rsrc(rsm_ctb *b, int i, uint32_t count, const zt_resource_handle_t *h, uint32_t error,
                                  const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    unsigned char *r = named(b, i, 0x1A, count, 104, error, ffdc, ced, peer_last, peer_entry);
    put_handle(r, 56, own_handle(b, h));
    return r;
}

unsigned char *mcpgce_undefine_rsrc(rsm_ctb *b, int i, uint32_t count, const zt_resource_handle_t *h, uint32_t error,
                                    const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    unsigned char *r = named(b, i, 0x1B, count, 104, error, ffdc, ced, peer_last, peer_entry);
    // The class goes at 56 and the resource at 80. A missing resource handle becomes the invalid
    // one, and the name starts at 104 to leave room for both.
    put_handle(r, 56, class_of(b)->handle);
    put_handle(r, 80, h != nullptr ? *h : invalid_resource_handle);
    return r;
}

unsigned char *mcpgce_refresh_cfg(rsm_ctb *b, int i, uint32_t count, const zt_resource_handle_t *h, uint32_t error,
                                  const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    // The name follows directly after its offset word: 76 + 4 = 80, since this answer has no
    // further words of its own.
    unsigned char *r = named(b, i, 0x1C, count, 80, error, ffdc, ced, peer_last, peer_entry);
    put_handle(r, 56, own_handle(b, h));
    return r;
}

unsigned char *mcpgce_set_attrs(rsm_ctb *b, int i, uint32_t count, const zt_resource_handle_t *h, uint32_t error,
                                const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    unsigned char *r = named(b, i, full_code(b, i), count, 112, error, ffdc, ced, peer_last, peer_entry);
    put_handle(r, 56, handle_or_default(b, h));
    put32(r, 108, RSM_NONE);
    return r;
}

unsigned char *mcpgce_invoke_action(rsm_ctb *b, int i, uint32_t count, const zt_resource_handle_t *h, uint32_t error,
                                    const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    unsigned char *r = named(b, i, full_code(b, i), count, 96, error, ffdc, ced, peer_last, peer_entry);
    put_handle(r, 56, handle_or_default(b, h));
    // For version 16 the word at 80 keeps the zero that named() left; other versions get RSM_NONE.
    // The name begins at 96, clear of this word.
    if (b->trk_version != 16)
        put32(r, 80, RSM_NONE);
    return r;
}

unsigned char *mcpgce_online(rsm_ctb *b, int i, uint32_t count, const zt_resource_handle_t *h, uint32_t error,
                             const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    return handle_answer(b, i, 0x80000035, count, h, error, ffdc, ced, peer_last, peer_entry);
}

unsigned char *mcpgce_offline(rsm_ctb *b, int i, uint32_t count, const zt_resource_handle_t *h, uint32_t error,
                              const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    return handle_answer(b, i, 0x80000036, count, h, error, ffdc, ced, peer_last, peer_entry);
}

unsigned char *mcpgce_reset(rsm_ctb *b, int i, uint32_t count, const zt_resource_handle_t *h, uint32_t error,
                            const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    return handle_answer(b, i, 0x80000028, count, h, error, ffdc, ced, peer_last, peer_entry);
}

unsigned char *mcpgce_val_rsrc_handles(rsm_ctb *b, int i, uint32_t count, const zt_resource_handle_t *h,
                                       uint32_t error, const char *ffdc, const rsm_ced *ced, int peer_last,
                                       uint32_t peer_entry)
{
    return handle_answer(b, i, 0x19, count, h, error, ffdc, ced, peer_last, peer_entry);
}

// The query event's answer. A node that left the cluster (0x40007) becomes an error event
// of the registration once registrations exist; until then the answer carries the error.
unsigned char *mcpgce_qevent(rsm_ctb *b, int i, uint32_t count, const zt_resource_handle_t *, uint32_t error,
                             const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_entry)
{
    // The handle parameter is unnamed and ignored; it exists so that this function has the same
    // signature as the other block answers. The fixed part is 64 bytes, so just eight bytes after
    // the common part need clearing.
    auto *r = static_cast<unsigned char *>(mcprsp_d_common(b, 0x02000032, b->trk_targets[i].client_cmd_id, count, 64,
                                                            error, ffdc, ced, peer_last, peer_entry));
    memset(r + 56, 0, 8);
    return r;
}
