// The text of each record: through its component's template format when there is one,
// else in the fixed raw form of its type. A record is a copy taken from the ring; every
// count, block length and string offset in it is checked against its length before use.
#include <cstring>

#include <cu_error.h>

#include "tv.h"

namespace tv {

namespace {

// A bounds-checked view of one record: p is borrowed, so a Body and the Params and blocks taken
// from it are valid only while the record is.
struct Body {
    const unsigned char *p;
    uint32_t len;
    // A word that does not lie wholly inside the record reads as 0, so a short record gives a
    // count of 0 or a string offset of 0, which str turns into an empty string.
    uint32_t u32(uint32_t off) const { return off + 4 <= len ? trf::get32(p + off) : 0; }
    uint64_t u64(uint32_t off) const { return off + 8 <= len ? trf::get64(p + off) : 0; }
    // Bytes [off, off + n) cut to the record.
    Param bytes(uint32_t off, uint64_t n) const
    {
        // This test comes first because len - off below is unsigned and would wrap. With len 50,
        // off 40 and n 100, the result is the 10 bytes that are there.
        if (off > len)
            return {p + len, 0, true};
        return {p + off, static_cast<size_t>(std::min<uint64_t>(n, len - off)), true};
    }
    // A NUL-terminated string at off, ending at the record's end at the latest.
    std::string str(uint32_t off) const
    {
        // Offset 0 stands for no string, as does any offset at or past the end.
        if (off == 0 || off >= len)
            return {};
        const char *s = reinterpret_cast<const char *>(p + off);
        return std::string(s, strnlen(s, len - off));
    }
};

// Callers put their own newline afterwards, so one trailing newline is left out here to avoid an
// empty line. Only the last one goes: "a\n\n" still prints its first.
void put_dropping_newline(Output &out, const std::string &s)
{
    out.put(s.data(), !s.empty() && s.back() == '\n' ? s.size() - 1 : s.size());
}

// A packed-list format over data, with the bytes it leaves over dumped.
void packed(const Format &f, const Param &data, bool is64, Output &out)
{
    size_t used;
    // The parameters are decoded before anything is printed, since used decides whether a dump of
    // the bytes from data.data + used onward must follow the formatted text.
    std::vector<Param> params = packed_params(f, data.data, data.size, is64, &used);
    if (used < data.size) {
        apply_format(f, params, is64, out, false);
        hex_dump(data.data + used, data.size - used, out);
    } else {
        apply_format(f, params, is64, out);
    }
}

struct Block {
    const unsigned char *data;
    uint32_t len;
};

// Walks the count at offset 32 and the blocks from 36, each a length word followed by its data. A
// 5-byte block at 36 has its data at 40, and the next length word lies round4(5) bytes after that.
// The result points into the record and may hold fewer blocks than the count claims.
std::vector<Block> blocks_of(const Body &b)
{
    std::vector<Block> blocks;
    const int32_t count = static_cast<int32_t>(b.u32(32));
    uint64_t off = 36;
    // A count with its top bit set is negative here and gives no blocks. The test on off also
    // keeps the unsigned subtraction below from wrapping, because the rounding of the last block
    // may carry off past the record's end.
    for (int32_t i = 0; i < count && off + 4 <= b.len; ++i) {
        uint32_t n = trf::get32(b.p + off);
        if (n > b.len - off - 4)
            break; // damaged: nothing past the record is read
        blocks.push_back({b.p + off + 4, n});
        off += 4 + uint64_t{trf::round4(n)};
    }
    return blocks;
}

void data_blocks(ReportFile &f, const char *comp, uint32_t id, const Body &b, Output &out)
{
    Anchor &a = anchor();
    std::vector<Block> blocks = blocks_of(b);
    size_t used = 0;
    // Index -1 looks up the format for the record as a whole; the loop further down uses indexes
    // from 0 for single blocks.
    if (const Format *rf = a.templates.find(comp, id, -1)) {
        const size_t n = static_cast<size_t>(format_parameters(*rf));
        std::vector<Param> params(n);
        // When the format wants more parameters than there are blocks, the remaining ones keep
        // their default Param value.
        for (size_t i = 0; i < n && i < blocks.size(); ++i)
            params[i] = {blocks[i].data, blocks[i].len, true};
        apply_format(*rf, params, f.is64, out);
        // Blocks the format consumed are not listed again. With 2 parameters and 5 blocks, the
        // loop below shows blocks 2, 3 and 4; with no format used stays 0 and it shows all five.
        used = std::min(n, blocks.size());
    } else {
        out.printf(msg(42), id);
        out.put('\n');
    }
    if (a.brief)
        return;
    for (size_t i = used; i < blocks.size(); ++i) {
        const Param data{blocks[i].data, blocks[i].len, true};
        // The index is the block's position in the record, not its place among the leftovers.
        if (const Format *bf = a.templates.find(comp, id, static_cast<int>(i))) {
            packed(*bf, data, f.is64, out);
        } else {
            out.printf(msg(55), static_cast<int>(i));
            hex_dump(data.data, data.size, out);
        }
    }
}

void error_record(ReportFile &f, const char *comp, uint32_t id, const Body &b, Output &out)
{
    const int32_t errnum = static_cast<int32_t>(b.u32(trf::kErrId));
    const int32_t line = static_cast<int32_t>(b.u32(trf::kErrLine));
    const std::string function = b.str(b.u32(trf::kErrFunction));
    const std::string file = b.str(b.u32(trf::kErrFile));
    const std::string ffdc = b.str(b.u32(trf::kErrFfdcId));
    const std::string catalog = b.str(b.u32(trf::kErrMsgCat));
    const std::string fallback = b.str(b.u32(trf::kErrMsgDefault));
    // The count is cut to the slots that fit. Dividing the remaining length, instead of
    // multiplying the count, cannot overflow: with room for 3 slots, a count of 1000 becomes 3.
    uint32_t argc = b.u32(trf::kErrArgCount);
    if (b.len < trf::kErrArgs || argc > (b.len - trf::kErrArgs) / trf::kErrArgSize)
        argc = b.len < trf::kErrArgs ? 0 : (b.len - trf::kErrArgs) / trf::kErrArgSize;

    // The arguments borrow these texts. A kind word the writer cannot have written is
    // never stored as a kind: the argument becomes the reserved kind, which no
    // conversion accepts, so the message shows that conversion as it stands.
    std::vector<std::string> texts(argc);
    std::vector<cu_error_arg_t> args(argc);
    for (uint32_t i = 0; i < argc; ++i) {
        const unsigned char *slot = b.p + trf::kErrArgs + trf::kErrArgSize * i;
        const uint32_t word = trf::get32(slot);
        const cu_error_arg_type_t kind =
            word <= CU_ERROR_ARG_VOID_PTR ? static_cast<cu_error_arg_type_t>(word) : CU_ERROR_ARG_RESERVED;
        cu_error_arg_value_t v;
        // Zeroed first because the branches below may fill only part of the union, and the
        // reserved kind fills none of it.
        std::memset(&v, 0, sizeof v);
        if (kind == CU_ERROR_ARG_CHAR_STR) {
            texts[i] = b.str(trf::get32(slot + 4));
            // The pointer stays valid because texts got its full size before the loop; growing it
            // here could move the strings.
            v.cu_arg_char_str = texts[i].data();
        } else if (!f.is64 && (kind == CU_ERROR_ARG_LONG || kind == CU_ERROR_ARG_VOID_PTR)) {
            // A 32-bit writer's long and pointer are 4 bytes.
            uint32_t w = trf::get32(slot + 4);
            // The long is sign-extended, so 0xFFFFFFFF becomes -1, while the pointer is
            // zero-extended.
            if (kind == CU_ERROR_ARG_LONG)
                v.cu_arg_long = static_cast<int32_t>(w);
            else
                v.cu_arg_void_ptr = reinterpret_cast<void *>(static_cast<uintptr_t>(w));
        } else if (kind != CU_ERROR_ARG_RESERVED) {
            std::memcpy(&v, slot + 4, 8);
        }
        std::memcpy(reinterpret_cast<unsigned char *>(&args[i]), &kind, 4);
        std::memcpy(reinterpret_cast<unsigned char *>(&args[i]) + 4, &v, 8);
    }
    // The message format comes from the catalog the record names, looked up by name
    // only, or is the record's own default text.
    const std::string format =
        catalog_text(catalog, static_cast<int>(b.u32(trf::kErrMsgSet)),
                     static_cast<int>(b.u32(trf::kErrMsgNum)), fallback);
    char *text = nullptr;
    cu_fmt_errmsg_1(format.c_str(), argc ? args.data() : nullptr, argc, &text);
    // Copied before the release below ends the life of text; a null text becomes an empty message.
    std::string message = text ? text : "";
    cu_rel_errmsg_1(text);

    if (const Format *fmt = anchor().templates.find(comp, id, -1)) {
        unsigned char num[4], ln[4];
        std::memcpy(num, &errnum, 4);
        std::memcpy(ln, &line, 4);
        auto s = [](const std::string &t) {
            return Param{reinterpret_cast<const unsigned char *>(t.data()), t.size(), true};
        };
        // A template sees the parameters in this order: error number, function, line, file,
        // message, ffdc. They borrow num, ln and the local strings, which must outlive
        // apply_format.
        std::vector<Param> params = {{num, 4, true}, s(function), {ln, 4, true},
                                     s(file),        s(message),  s(ffdc)};
        apply_format(*fmt, params, f.is64, out);
        return;
    }
    out.printf(msg(42), id);
    out.put(' ');
    out.printf(msg(56), errnum, function.c_str(), line, file.c_str());
    out.put('\n');
    if (!message.empty()) {
        std::string shown = message;
        if (shown.back() == '\n')
            shown.pop_back();
        out.printf(msg(57), shown.c_str());
        out.put('\n');
    }
    if (!ffdc.empty()) {
        out.printf(msg(58), ffdc.c_str());
        out.put('\n');
    }
}

void strings_record(ReportFile &f, const char *comp, uint32_t id, const Body &b, Output &out)
{
    const Param data = b.bytes(40, b.u32(36));
    if (const Format *fmt = anchor().templates.find(comp, id, -1)) {
        packed(*fmt, data, f.is64, out);
        return;
    }
    std::vector<std::string> strs;
    const uint32_t count = b.u32(32);
    // Stops at the end of the data or at the count, whichever comes first. Empty strings count
    // too: the bytes "ab\0\0c" with a count of 3 give "ab", "" and "c", the last ended by the data
    // itself.
    for (size_t off = 0; off < data.size && strs.size() < count;) {
        const char *s = reinterpret_cast<const char *>(data.data + off);
        size_t n = strnlen(s, data.size - off);
        strs.emplace_back(s, n);
        off += n + 1;
    }
    // The id 0xFFFFFFFF is not printed.
    if (id != 0xFFFFFFFF)
        out.printf(msg(42), id);
    out.put(' ');
    for (size_t i = 0; i < strs.size(); ++i) {
        if (strs.size() > 1) {
            out.put('\n');
            out.printf(msg(59), static_cast<int>(i));
        }
        put_dropping_newline(out, strs[i]);
    }
    out.put('\n');
}

void values_record(ReportFile &f, const char *comp, uint32_t id, const Body &b, size_t width,
                   Output &out)
{
    // The count is limited to the values present, which also keeps the offsets computed in the
    // loop inside the record. A 52-byte record of width 8 holds at most (52 - 36) / 8 = 2.
    const uint32_t count = static_cast<uint32_t>(
        std::min<uint64_t>(b.u32(32), b.len < 36 ? 0 : (b.len - 36) / width));
    if (const Format *fmt = anchor().templates.find(comp, id, -1)) {
        packed(*fmt, b.bytes(36, uint64_t{count} * width), f.is64, out);
        return;
    }
    out.printf(msg(42), id);
    // Six 4-byte values break before value 4; five 8-byte values break before values 2 and 4.
    const uint32_t line_every = width == 4 ? 4 : 2, many = width == 4 ? 5 : 3;
    for (uint32_t i = 0; i < count; ++i) {
        out.put(count >= many && i > 0 && i % line_every == 0 ? '\n' : ' ');
        if (width == 4) {
            out.printf(msg(47), static_cast<int>(i), b.u32(36 + 4 * i));
        } else {
            const uint64_t v = b.u64(36 + 8 * i);
            out.printf(msg(54), static_cast<int>(i), static_cast<uint32_t>(v >> 32),
                       static_cast<uint32_t>(v));
        }
    }
    out.put('\n');
}

} // namespace

// Prints one record to the shared output; print_oldest calls it while holding that output. The
// record must contain its fixed header, which is read directly here and in begin_record.
void format_record(ReportFile &f, const Record &r)
{
    Anchor &a = anchor();
    Output &out = a.out;
    const Body b{r.data(), static_cast<uint32_t>(r.size())};
    const int16_t type = static_cast<int16_t>(trf::get32(b.p + 4) & 0xFFFF);
    // Rejected before begin_record, so an unknown type leaves no header and no open record behind.
    if (!(type >= trf::kIdOnly && type <= trf::kProcessStart) && type != trf::kMarker) {
        msg_err(48, a.program.c_str());
        return;
    }
    char comp[4];
    std::memcpy(comp, b.p + 12, 4);
    const uint32_t id = b.u32(28);
    // This must precede begin_record, which keeps a pointer into f.nests until end_record;
    // clearing later would leave that pointer dangling.
    if (std::memcmp(comp, "____", 4) == 0 &&
        (type == trf::kValues32 || type == trf::kProcessStart))
        f.nests.clear(); // a new process starts at depth 0
    out.begin_record(f, b.p, static_cast<int>(a.files.size()));
    switch (type) {
    case trf::kMarker:
        msg_out(51, a.program.c_str());
        break;
    case trf::kIdOnly:
        if (const Format *fmt = a.templates.find(comp, id, -1)) {
            apply_format(*fmt, {}, f.is64, out);
        } else {
            out.printf(msg(42), id);
            out.put('\n');
        }
        break;
    case trf::kString:
        out.put(' ');
        // The text starts at offset 28, where other types hold their id.
        put_dropping_newline(out, b.len > 28 ? b.str(28) : std::string());
        out.put('\n');
        break;
    case trf::kDataBlocks:
        data_blocks(f, comp, id, b, out);
        break;
    case trf::kValue32:
    case trf::kValue32b:
    case trf::kTwoValues32:
    case trf::kTwoValues32b:
    case trf::kValue64:
    case trf::kValue64b:
    case trf::kTwoValues64:
    case trf::kTwoValues64b: {
        static const uint32_t sizes[] = {4, 8, 4, 8, 8, 16, 8, 16};
        // Indexed by distance from kValue32, so the eight types must stay contiguous and the table
        // in their numeric order.
        const uint32_t size = sizes[type - trf::kValue32];
        if (const Format *fmt = a.templates.find(comp, id, -1)) {
            packed(*fmt, b.bytes(32, size), f.is64, out);
        } else if (type == trf::kValue32 || type == trf::kValue32b) {
            out.printf(msg(43), id, b.u32(32));
        } else if (type == trf::kTwoValues32 || type == trf::kTwoValues32b) {
            out.printf(msg(44), id, b.u32(32), b.u32(36));
        } else if (type == trf::kValue64 || type == trf::kValue64b) {
            out.printf(msg(45), id, static_cast<unsigned long long>(b.u64(32)));
        } else {
            out.printf(msg(46), id, static_cast<unsigned long long>(b.u64(32)),
                       static_cast<unsigned long long>(b.u64(40)));
        }
        break;
    }
    case trf::kValues32:
        values_record(f, comp, id, b, 4, out);
        break;
    case trf::kValues64:
        values_record(f, comp, id, b, 8, out);
        break;
    case trf::kError:
        error_record(f, comp, id, b, out);
        break;
    case trf::kStrings:
        strings_record(f, comp, id, b, out);
        break;
    case trf::kProcessStart:
        // Replaces the basis that record_time uses for this file's later records; this record's
        // own header is already printed with the earlier one. A record that is too short leaves
        // the basis alone.
        if (b.len >= trf::kStartLength)
            std::memcpy(f.basis, b.p + trf::kStartTimeInfo, 16);
        // The template is looked up under id 0, whatever id the record carries.
        if (const Format *fmt = a.templates.find(comp, 0, -1)) {
            packed(*fmt, b.bytes(trf::kStartPid, 4), f.is64, out);
        } else {
            out.printf(msg(42), 0u);
            out.put(' ');
            out.printf(msg(47), 0, 0u);
            out.put('\n');
        }
        break;
    }
    // Each case must reach this call: it applies a pending nesting change, finishes the line and
    // lets go of the nesting entry.
    out.end_record();
}

} // namespace tv
