// The error stack file as its writer sees it: encoding one record into its 1024-byte
// buffer, validating the control header, and making room in the ring. The ring keeps
// the reading rule true after every write: from earliest_rec the records run up to a
// zero length word (or the end of the file), then once more from offset 24 up to
// write_pos. So at a wrap everything behind the last write position is cleared too.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "fc_lib_int.h"

namespace {

// The first word of a record body, separate from the file's own version word at offset 0, which
// known_version tests.
constexpr int32_t kRecVersion1 = 0;

// Only multiples of 8 from 0 to 56 pass, so 8 is a later version while 4 and 64 count as
// corruption.
bool known_version(int32_t v) { return v >= 0 && v <= 56 && v % 8 == 0; }

// Zeroes [from, from + count) of the file.
bool zero_range(int fd, off_t from, off_t count)
{
    // A wrap with write_pos exactly at the file size leaves nothing to clear; that is a success,
    // not an error.
    if (count <= 0)
        return true;
    return lseek(fd, from, SEEK_SET) == from && fclear(fd, count) == count;
}

} // namespace

// Copies the struct as it lies in memory, so the integers keep the machine's byte order; the size
// assertion in fc_stack.h holds it to the 20 bytes of out. The version word in front is not part
// of it.
void fc_put_stack_header(const fc_estack_v1_header_t &h, unsigned char out[20])
{
    memcpy(out, &h, sizeof h);
}

void fc_get_stack_header(const unsigned char in[20], fc_estack_v1_header_t *h)
{
    memcpy(h, in, sizeof *h);
}

// Appends one field at *buffer_rec_offset and moves the offset past it. The buffer must be
// FC_STACK_REC_MAX bytes and zeroed beforehand, because skipped fields and the NULs of texts are
// never written. A fixed field goes in whole or not at all, and on FFDC_TRUNCATED the offset stays
// put; a text is cut to what fits.
int fc_add_to_stack_rec(unsigned char *buffer_start, size_t *buffer_rec_offset,
                        const void *record_data, size_t record_data_size, bool can_truncate)
{
    size_t off = *buffer_rec_offset;
    // The subtraction is unsigned and would turn huge for an offset past the end, hence the test
    // first.
    size_t room = off < FC_STACK_REC_MAX ? FC_STACK_REC_MAX - off : 0;
    if (!can_truncate) {
        if (record_data_size > room)
            return FFDC_TRUNCATED;
        // Null data reserves the field: the offset moves on and the zeros of the buffer stand for
        // the value.
        if (record_data != nullptr)
            memcpy(buffer_start + off, record_data, record_data_size);
        *buffer_rec_offset = off + record_data_size;
        return FFDC_SUCCESS;
    }
    // A text: its bytes, then the cursor steps over the NUL the zero buffer holds.
    if (record_data_size + 1 > room) {
        // The text has at least room bytes here, so the copy stays inside it. With the offset at
        // 1018, a 10-character text keeps 6 characters and no NUL; a 6-character one is stored
        // whole but still reported as truncated, its NUL having no place.
        memcpy(buffer_start + off, record_data, room);
        *buffer_rec_offset = FC_STACK_REC_MAX;
        return FFDC_TRUNCATED;
    }
    memcpy(buffer_start + off, record_data, record_data_size);
    *buffer_rec_offset = off + record_data_size + 1;
    return FFDC_SUCCESS;
}

// Encodes the record in the field order given in fc_stack.h. The first field that does not fit
// ends the encoding, since each helper does nothing once rc is set. FFDC_TRUNCATED still leaves a
// record with a valid length word, and *rec_size is set either way.
int fc_format_stack_rec(int debug_active, const char *debug_file, const fc_stack_rec_in &rec,
                        unsigned int error_flags, unsigned char *stack_buffer,
                        int32_t *rec_size)
{
    static const char me[] = "fc_format_stack_rec";
    // Leaves the length word free; it is filled in last, when the size is known.
    size_t cur = 4;
    int rc = FFDC_SUCCESS;
    auto word = [&](int32_t v) {
        if (rc == FFDC_SUCCESS)
            rc = fc_add_to_stack_rec(stack_buffer, &cur, &v, sizeof v, false);
    };
    auto text = [&](const char *s) {
        if (s == nullptr)
            s = "";
        if (rc == FFDC_SUCCESS)
            rc = fc_add_to_stack_rec(stack_buffer, &cur, s, strlen(s), true);
    };
    auto fid = [&](const char *id) {
        if (rc != FFDC_SUCCESS)
            return;
        // The copy stops at 42 characters, so the 43rd byte stays NUL even for an identifier that
        // is too long.
        char field[FC_EID_LEN + 1] = {};
        if (id != nullptr)
            memcpy(field, id, strnlen(id, FC_EID_LEN));
        rc = fc_add_to_stack_rec(stack_buffer, &cur, id ? field : nullptr, sizeof field, false);
    };
    auto pick = [&](unsigned int flag, const char *value, const char *substitute) {
        return (error_flags & flag) ? substitute : value;
    };

    word(kRecVersion1);
    fid(rec.this_fid != nullptr && rec.this_fid[0] ? rec.this_fid : nullptr);
    fid(rec.assoc_fid != nullptr && rec.assoc_fid[0] ? rec.assoc_fid : nullptr);
    word(rec.timestamp);
    text(rec.proc_name);
    word(rec.my_pid);
    word(rec.my_parent);
    word(rec.my_thread);
    text(pick(FC_EF_NO_SOURCE_FILE, rec.source_file, "unknown_file"));
    text(pick(FC_EF_NO_VERSION, rec.version, "no_version_num"));
    text(pick(FC_EF_NO_PRODUCT, rec.lpp_name, "qpw_product"));
    word((error_flags & FC_EF_NO_LINE) ? 0 : rec.line_pos);
    // Set and number mean nothing without a catalog, so a missing catalog zeroes both, whatever
    // their own flags say.
    const bool no_catalog = error_flags & FC_EF_NO_CATALOG;
    text(no_catalog ? "" : rec.msg_catalog);
    word(no_catalog || (error_flags & FC_EF_NO_SET) ? 0 : rec.msg_set);
    word(no_catalog || (error_flags & FC_EF_NO_NUMBER) ? 0 : rec.msg_number);
    text((error_flags & FC_EF_NO_DEFAULT_MSG) ? "" : rec.default_msg);
    // A null argument list is recorded as a count of 0, so that the count does not announce
    // arguments that were not passed. In a truncated record fewer arguments than the count may
    // follow.
    const uint32_t pairs = rec.subparms != nullptr ? rec.pairs : 0;
    word(static_cast<int32_t>(pairs));
    for (uint32_t i = 0; i < pairs && rc == FFDC_SUCCESS; ++i) {
        const cu_error_arg_t &a = rec.subparms[i];
        word(static_cast<int32_t>(a.cu_arg_type));
        if (a.cu_arg_type == CU_ERROR_ARG_CHAR_STR) {
            const char *s = a.cu_arg_value.cu_arg_char_str;
            size_t n = s != nullptr ? strnlen(s, FC_STACK_ARG_TEXT_MAX) : 0;
            if (rc == FFDC_SUCCESS)
                rc = fc_add_to_stack_rec(stack_buffer, &cur, s ? s : "", n, true);
        } else if (rc == FFDC_SUCCESS) {
            unsigned char value[sizeof a.cu_arg_value];
            memcpy(value, &a.cu_arg_value, sizeof value);
            rc = fc_add_to_stack_rec(stack_buffer, &cur, value, sizeof value, false);
        }
    }
    // The detail text comes last, so it is the first thing an overlong record loses.
    text(rec.detail_data);

    // The length leaves out its own 4 bytes. With no flags, no identifiers, no arguments and every
    // text empty, cur ends at 133 and the size is 129.
    const int32_t size = static_cast<int32_t>(cur - 4);
    memcpy(stack_buffer, &size, sizeof size);
    *rec_size = size;
    fc_trace(debug_active, debug_file, me, "Record of %d bytes%s\n", size,
             rc == FFDC_TRUNCATED ? ", truncated" : "");
    return fc_trace_ret(debug_active, debug_file, me, rc);
}

// Reads the first 24 bytes and hands out the header only after checking it; on FFDC_FILE_CORRUPT
// *hbuf is untouched. A file too short for the header counts as corrupt.
int fc_get_stack_ctrl_info(int debug_active, const char *debug_file, int fildes,
                           fc_estack_v1_header_t *hbuf)
{
    static const char me[] = "fc_get_stack_ctrl_info";
    if (fildes < 0)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (hbuf == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    unsigned char raw[4 + sizeof(fc_estack_v1_header_t)];
    if (lseek(fildes, 0, SEEK_SET) != 0 ||
        fc_read_full(fildes, raw, sizeof raw) != static_cast<ssize_t>(sizeof raw))
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FILE_CORRUPT);
    int32_t version;
    memcpy(&version, raw, sizeof version);
    if (!known_version(version))
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FILE_CORRUPT);
    fc_estack_v1_header_t h;
    fc_get_stack_header(raw + 4, &h);
    // A later version gets its header bytes handed over without the range checks below, so the
    // caller must not rely on the values after FFDC_UNSUPPORTED.
    if (version != FFDC_STACK_VERSION_1) {
        *hbuf = h;
        return fc_trace_ret(debug_active, debug_file, me, FFDC_UNSUPPORTED);
    }
    auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    // Each position is tested against the largest file size only; fc_clear_records compares them
    // with the actual file_size.
    if (!in(h.file_size, FC_STACK_MIN_SIZE, FC_STACK_SIZE) ||
        !in(h.write_pos, FC_STACK_RECORDS_START, FC_STACK_SIZE) ||
        !in(h.earliest_rec, FC_STACK_RECORDS_START, FC_STACK_SIZE) ||
        !in(h.records_start, FC_STACK_RECORDS_START, FC_STACK_SIZE) || h.has_wrapped > 1)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FILE_CORRUPT);
    *hbuf = h;
    fc_trace(debug_active, debug_file, me,
             "Header: start %d write %d earliest %d size %d wrapped %d\n", h.records_start,
             h.write_pos, h.earliest_rec, h.file_size, h.has_wrapped);
    return FFDC_SUCCESS;
}

// Makes room for a record body of space_needed bytes plus its length word, discarding the oldest
// records where they are in the way. On success write_pos is where the record goes; it is not
// moved past it. Only the struct in memory is changed and the file position is not left at
// write_pos, so the caller has to seek and to store the header.
int fc_clear_records(int debug_active, const char *debug_file, int fildes,
                     fc_estack_v1_header_t *ctrl_info, int32_t space_needed)
{
    static const char me[] = "fc_clear_records";
    if (fildes < 0)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (ctrl_info == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    fc_estack_v1_header_t &h = *ctrl_info;
    // 64-bit arithmetic throughout: the header came from a file and may lie.
    const int64_t needed = static_cast<int64_t>(space_needed) + 4;
    const int64_t size = h.file_size;
    const int64_t start = h.records_start;
    if (h.write_pos > size || start > size || h.earliest_rec > size)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FILE_CORRUPT);
    int64_t new_write, scan, freed;

    // With size 8192 and write_pos 8000, a body of 188 bytes needs 192 and just fits; one of 200
    // needs 204 and wraps, clearing bytes 8000 to 8191.
    if (needed > size - h.write_pos) {
        // The wrap. Whatever lies behind the last write position can no longer be
        // reached by the reading rule once the newest record sits at the start; it is
        // cleared so that the walk from earliest_rec meets a zero length word there.
        if (needed > size - start)
            return fc_trace_ret(debug_active, debug_file, me, FFDC_FILE_CORRUPT);
        if (!zero_range(fildes, h.write_pos, size - h.write_pos))
            return fc_trace_ret(debug_active, debug_file, me, FFDC_FILE_CORRUPT);
        h.has_wrapped = 1;
        new_write = start;
        scan = start;
        freed = 0;
        fc_trace(debug_active, debug_file, me, "Wrapping at %d\n", h.write_pos);
    } else {
        new_write = h.write_pos;
        // Before the first wrap no older record lies behind write_pos, so nothing has to be
        // discarded.
        if (h.has_wrapped == 0)
            return FFDC_SUCCESS;
        if (h.earliest_rec < h.write_pos) {
            // The oldest records start at records_start and everything up to the end
            // of the file is free (cleared as the writer passed through it).
            return FFDC_SUCCESS;
        }
        scan = h.earliest_rec;
        // The gap between the write position and the oldest record is free already and counts
        // towards the need.
        freed = h.earliest_rec - h.write_pos;
    }

    // Whole records are dropped until more than needed is free, so the new record ends short of
    // the oldest one left. For a need of 104 and records of 100 bytes, two go; a gap of exactly
    // 104 costs one more record.
    while (freed <= needed) {
        uint32_t len = 0;
        ssize_t got = lseek(fildes, scan, SEEK_SET) == scan ? fc_read_full(fildes, &len, sizeof len)
                                                             : -1;
        if (got < 0)
            return fc_trace_ret(debug_active, debug_file, me, FFDC_FILE_CORRUPT);
        if (got < static_cast<ssize_t>(sizeof len))
            len = 0; // the end of the file
        // No records are left up to the end, so the oldest is now at records_start. The loop may
        // stop with freed below needed, because the fit up to the end of the file was tested
        // above.
        if (len == 0) {
            scan = start;
            break;
        }
        // Widened before adding, so a length word near the 32-bit limit cannot wrap round and pass
        // the next test.
        const int64_t rec = 4 + static_cast<int64_t>(len);
        if (rec > size - scan)
            return fc_trace_ret(debug_active, debug_file, me, FFDC_FILE_CORRUPT);
        if (!zero_range(fildes, scan, rec))
            return fc_trace_ret(debug_active, debug_file, me, FFDC_FILE_CORRUPT);
        fc_trace(debug_active, debug_file, me, "Discarded the record at %ld\n",
                 static_cast<long>(scan));
        scan += rec;
        freed += rec;
    }
    // The positions are stored only after the whole scan has succeeded.
    h.write_pos = static_cast<int32_t>(new_write);
    h.earliest_rec = static_cast<int32_t>(scan);
    return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
}
