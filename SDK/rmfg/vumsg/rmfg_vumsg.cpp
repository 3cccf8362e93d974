// The versioned-update messages: chunks cut from a data buffer and put together again,
// error messages built from a cu_error_t and read back, the group state. Every reader
// checks the bytes it was given before it uses a length or an offset from them.
#include "rmfg_vumsg.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>

#include <RMExceptions.h>

// Outgoing data is cut by buildSendMsg, which keeps its place in the caller's buffer, so the same
// buffer has to come back untouched for each next chunk. On the receiving side readMessage turns
// raw bytes into a Message that only points at them, and accumulateMsg, failedNodeOf and
// convertMsgToError work on that view, so the bytes must outlive it. Both builders begin with a
// header of length 0 and store the real length once the size is known. Structures are copied in
// and out with memcpy because message bytes have no guaranteed alignment. Layout errors leave
// through refuse as exceptions, while readMessage and readGroupState answer false.
#define RMFG_FILE __FILE_NAME__

namespace rmfg {

namespace {

// Ends every layout check that fails with EBADMSG, which sets a malformed message apart from the
// memory failures, thrown where they happen with ENOMEM or errno.
[[noreturn]] void refuse(const char *function, const char *why)
{
    (void)why; // the operation names the layout rule in the trace only
    throw kestiv_rmf::RMOperError(function, __LINE__, RMFG_FILE, why, EBADMSG);
}

MsgHeader header(uint16_t type, uint32_t length, const Sender &me)
{
    MsgHeader h{};
    h.zero = 0;
    h.one = 1;
    h.type = type;
    h.length = length;
    h.nodeNumber = me.nodeNumber;
    h.nodeId = me.nodeId;
    return h;
}

} // namespace

bool readMessage(const void *bytes, uint32_t length, Message *out)
{
    if (!bytes || length < kHeaderSize)
        return false;
    MsgHeader h;
    memcpy(&h, bytes, sizeof h);
    // Accepting only an exact match lets later readers use the length as the true end of the
    // bytes: 100 received bytes whose header says 99 or 101 are refused.
    if (h.length != length)
        return false;
    out->bytes = static_cast<const uint8_t *>(bytes);
    out->length = length;
    out->type = h.type;
    out->sender = Sender{h.nodeNumber, h.nodeId};
    return true;
}

GroupState groupState(uint64_t version)
{
    GroupState s{};
    s.length = kGroupStateSize;
    s.zero = 0;
    s.version = version;
    return s;
}

bool readGroupState(const void *bytes, int32_t length, uint64_t *version)
{
    // The length is signed here, so the constant is cast and the comparison stays signed; a
    // negative length simply fails to match.
    if (!bytes || length != static_cast<int32_t>(kGroupStateSize))
        return false;
    GroupState s;
    memcpy(&s, bytes, sizeof s);
    *version = s.version;
    return true;
}

// ---- chunks -----------------------------------------------------------------------------

uint32_t buildSendMsg(uint8_t *buf, uint16_t type, bool first, const void *data, uint32_t size, const Sender &me)
{
    // The chunk head in buf is the only memory between calls. For 5000 bytes the calls give
    // offsets 0, 2020 and 4040 and return 2048, 2048 and 988; the fourth returns 0. After the
    // first call, type, size and me are no longer read: the stored head supplies them.
    ChunkHead c;
    if (first) {
        c.header = header(type, 0, me);
        c.totalSize = size;
        c.offset = 0;
    } else {
        memcpy(&c, buf, sizeof c);
        // After the last chunk (or a message of nothing) there is no further one.
        if (c.header.length < kChunkHead)
            return 0;
        // The stored length still describes the previous chunk, so taking off the 28-byte head
        // gives the data already sent: 2048 moves the offset on by 2020.
        c.offset += c.header.length - kChunkHead;
    }
    const uint32_t remaining = c.offset < c.totalSize ? c.totalSize - c.offset : 0;
    if (remaining == 0) {
        // Length 0 marks the buffer as finished. A further call sees it below 28 and returns 0
        // again, so the subtraction above cannot wrap.
        c.header.length = 0;
        memcpy(buf, &c, sizeof c);
        return 0;
    }
    const uint32_t n = std::min(remaining, kChunkData);
    c.header.length = n + kChunkHead;
    memcpy(buf, &c, sizeof c);
    memcpy(buf + kChunkHead, static_cast<const uint8_t *>(data) + c.offset, n);
    return c.header.length;
}

void Reassembly::reset()
{
    // Swapping with an empty temporary gives the memory back, up to 64 MiB, where clear() would
    // keep the capacity.
    std::vector<uint8_t>().swap(itsData);
    itsActive = false;
    itsTotal = itsGathered = 0;
    itsType = 0;
    itsSender = Sender{};
}

// Chunks must arrive in order, with no gaps. Offset 0 starts a new message even while another is
// unfinished; any other offset must equal the bytes gathered so far, so a repeated later chunk is
// refused. All checks come before the first change to a member, which is why a throw leaves the
// earlier message intact.
bool Reassembly::accumulateMsg(const Message &chunk)
{
    static const char kFn[] = "RMVerUpdGbl::accumulateMsg";
    if (chunk.length < kChunkHead)
        refuse(kFn, "a chunk shorter than its head");
    ChunkHead c;
    memcpy(&c, chunk.bytes, sizeof c);
    // Cannot wrap, since the length was just found to be at least 28.
    const uint32_t size = chunk.length - kChunkHead;
    if (c.offset == 0) {
        if (c.totalSize > kTotalMax)
            refuse(kFn, "a message above 64 MiB");
        if (size > c.totalSize)
            refuse(kFn, "a chunk past the message's end");
        // The new buffer is allocated apart and swapped in only on success, so running out of
        // memory does not cost the message gathered before.
        std::vector<uint8_t> fresh;
        try {
            fresh.resize(c.totalSize);
        } catch (const std::bad_alloc &) {
            throw kestiv_rmf::RMOperError(kFn, __LINE__, RMFG_FILE, "malloc", ENOMEM);
        }
        itsData.swap(fresh);
        itsActive = true;
        itsTotal = c.totalSize;
        itsGathered = 0;
        itsType = chunk.type;
        itsSender = chunk.sender;
    } else {
        if (!itsActive || itsType != chunk.type || itsSender.nodeNumber != chunk.sender.nodeNumber ||
            itsSender.nodeId != chunk.sender.nodeId)
            refuse(kFn, "a chunk without its message's first");
        if (c.offset != itsGathered || c.totalSize != itsTotal)
            refuse(kFn, "a chunk out of order");
        // Compared by subtraction because itsGathered never exceeds itsTotal, whereas adding a
        // size to an offset could overflow. With 4040 of 5000 gathered, 960 bytes pass and 961 are
        // refused.
        if (size > itsTotal - itsGathered)
            refuse(kFn, "a chunk past the message's end");
    }
    // An empty message has total 0 and no data, and its vector may hold a null pointer; the copy
    // is skipped and the message is whole at once.
    if (size > 0)
        memcpy(itsData.data() + itsGathered, chunk.bytes + kChunkHead, size);
    itsGathered += size;
    return itsGathered == itsTotal;
}

// ---- error messages ---------------------------------------------------------------------

namespace {

// The longest prefix of text[0..len) of at most max bytes that ends neither inside a
// UTF-8 character nor inside a printf conversion.
size_t cutPoint(const char *text, size_t len, size_t max)
{
    if (max >= len)
        return len;
    // Here max is below len, so text[at] can be read. In "ab%5dcd" a max of 3 falls inside "%5d"
    // and the cut moves back to 2, leaving "ab"; a max of 5 falls right after it and keeps
    // "ab%5d".
    size_t at = max;
    for (size_t i = 0; i < len;) {
        if (text[i] != '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        // A doubled percent sign is one unit of two bytes; cutting between them would leave a lone
        // sign that starts a conversion.
        if (j < len && text[j] == '%') {
            ++j;
        } else {
            while (j < len && strchr("0123456789$#-+ .'*hlLqjzt", text[j]))
                ++j;
            if (j < len)
                ++j; // the conversion's letter
        }
        if (i < at && j > at) {
            at = i;
            break;
        }
        // Everything from here on lies behind the cut, so later conversions cannot matter.
        if (i >= at)
            break;
        i = j;
    }
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If the first dropped byte is one, the
    // cut moves back to the character's lead byte, which is dropped too.
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// A string waiting to be placed, borrowed from the cu_error_t. Shortening changes only len, so
// text need not end in a zero byte there. A piece that is not present gets offset 0, unlike an
// empty string, which still takes one byte.
struct Piece {
    const char *text = nullptr;
    size_t len = 0;
    bool present = false;
};

void putU32(uint8_t *at, uint32_t v)
{
    memcpy(at, &v, sizeof v);
}

} // namespace

uint32_t buildErrorMsg(uint8_t *buf, uint32_t failedNode, const cu_error_t *err, const Sender &me)
{
    // Clears the whole buffer, so no earlier content remains behind a message shorter than 2048
    // bytes.
    memset(buf, 0, kMsgMax);
    ErrorHead h{};
    h.header = header(kTypeError, 0, me);
    h.failedNode = failedNode;
    if (!err)
        err = cu_no_error;
    h.errorId = static_cast<uint32_t>(err->cu_error_id);
    h.msgSet = err->cu_msg_set;
    h.msgNum = err->cu_msg_num;
    // (2048 - 44) / 12 gives 167 entries, which fill the message exactly and leave no room for
    // strings.
    const uint32_t fit = (kMsgMax - kErrorHead) / kArgSize;
    const uint32_t n = err->cu_args ? std::min(err->cu_arg_cnt, fit) : 0;
    h.argCount = static_cast<uint16_t>(n);

    // The strings in their order: FFDC id, catalog, default message, string arguments.
    std::vector<Piece> pieces(3 + n);
    auto take = [](Piece &p, const char *s) {
        if (s) {
            p.text = s;
            p.len = strlen(s);
            p.present = true;
        }
    };
    take(pieces[0], err->cu_ffdc_id);
    take(pieces[1], err->cu_msg_cat);
    take(pieces[2], err->cu_msg_default);
    for (uint32_t i = 0; i < n; ++i)
        if (err->cu_args[i].cu_arg_type == CU_ERROR_ARG_CHAR_STR)
            take(pieces[3 + i], err->cu_args[i].cu_arg_value.cu_arg_char_str);

    // Argument entries are reserved first and strings share the rest: two arguments leave 2048 -
    // 68 = 1980 bytes, zero bytes included.
    const size_t budget = kMsgMax - (kErrorHead + kArgSize * n);
    size_t need = 0;
    for (const Piece &p : pieces)
        if (p.present)
            need += p.len + 1;
    if (need > budget) {
        // Indexes into pieces, in the order they give up bytes; for two arguments that is 2, 4, 3,
        // 1, 0.
        std::vector<size_t> order{2};
        for (uint32_t i = n; i > 0; --i)
            order.push_back(3 + i - 1);
        order.push_back(1);
        order.push_back(0);
        for (size_t k : order) {
            if (need <= budget)
                break;
            Piece &p = pieces[k];
            if (!p.present)
                continue;
            // With no arguments, a default message of 2500 bytes and a catalog name of 9 need 2511
            // of 2004 bytes. The excess is 507, so the default message is cut to at most 1993
            // bytes and the catalog name stays whole. A string no longer than the excess, its zero
            // byte counted, is dropped instead and the loop goes on.
            const size_t excess = need - budget;
            if (p.len + 1 <= excess) {
                need -= p.len + 1;
                p.present = false;
                continue;
            }
            const size_t keep = cutPoint(p.text, p.len, p.len - excess);
            need -= p.len - keep;
            p.len = keep;
        }
    }

    uint32_t at = kErrorHead + kArgSize * n;
    // Appends a string at the running end and returns its offset. The first string starts at 44 or
    // later, which leaves 0 free to mean none, and the budget keeps every offset below 2048, so
    // the 16-bit fields can hold it.
    auto place = [&](const Piece &p) -> uint32_t {
        if (!p.present)
            return 0;
        const uint32_t off = at;
        memcpy(buf + at, p.text, p.len);
        buf[at + p.len] = 0;
        at += static_cast<uint32_t>(p.len) + 1;
        return off;
    };
    h.ffdcOffset = static_cast<uint16_t>(place(pieces[0]));
    h.catalogOffset = static_cast<uint16_t>(place(pieces[1]));
    h.defaultOffset = static_cast<uint16_t>(place(pieces[2]));
    for (uint32_t i = 0; i < n; ++i) {
        const cu_error_arg_t &a = err->cu_args[i];
        // Zeroed for each entry, so bytes that a shorter value leaves unused are sent as zero.
        ErrorArg e{};
        e.type = static_cast<uint32_t>(a.cu_arg_type);
        switch (a.cu_arg_type) {
        case CU_ERROR_ARG_INT: {
            const int32_t v = a.cu_arg_value.cu_arg_int;
            memcpy(e.value, &v, sizeof v);
            break;
        }
        case CU_ERROR_ARG_LONG: {
            // Widened to 64 bits, so the entry has the same size whatever the width of long.
            const int64_t v = a.cu_arg_value.cu_arg_long;
            memcpy(e.value, &v, sizeof v);
            break;
        }
        case CU_ERROR_ARG_LONG_LONG: {
            const int64_t v = a.cu_arg_value.cu_arg_long_long;
            memcpy(e.value, &v, sizeof v);
            break;
        }
        case CU_ERROR_ARG_DOUBLE: {
            const double v = a.cu_arg_value.cu_arg_double;
            memcpy(e.value, &v, sizeof v);
            break;
        }
        case CU_ERROR_ARG_CHAR_STR:
            putU32(e.value, place(pieces[3 + i]));
            break;
        case CU_ERROR_ARG_VOID_PTR: {
            // Only the pointer's numeric value travels; nothing it points to is copied.
            const int64_t v = static_cast<int64_t>(reinterpret_cast<intptr_t>(a.cu_arg_value.cu_arg_void_ptr));
            memcpy(e.value, &v, sizeof v);
            break;
        }
        default: // the reserved type and unknown ones travel without a value
            break;
        }
        memcpy(buf + kErrorHead + kArgSize * i, &e, sizeof e);
    }
    h.header.length = at;
    // The head goes in last, because its offsets and length are known only once the strings are
    // placed.
    memcpy(buf, &h, sizeof h);
    return at;
}

uint32_t failedNodeOf(const Message &msg)
{
    // A message too short to hold the field gives the same answer as one naming no node, and
    // nothing is thrown.
    if (msg.length < kErrorHead)
        return kNoNode;
    uint32_t v;
    memcpy(&v, msg.bytes + offsetof(ErrorHead, failedNode), sizeof v);
    return v;
}

namespace {

// A checked copy of the string at off (0: none) of an error message whose string area
// begins at area.
char *stringAt(const Message &msg, uint32_t off, uint32_t area)
{
    static const char kFn[] = "RMVerUpdGbl::convertMsgToError";
    if (off == 0)
        return nullptr;
    // Starting below area would read head or argument bytes as text; starting at the length or
    // beyond would make the subtraction below wrong.
    if (off < area || off >= msg.length)
        refuse(kFn, "a string outside the string area");
    // The search stops at the message's end, and strdup runs only after a zero byte was found
    // within it.
    const void *end = memchr(msg.bytes + off, 0, msg.length - off);
    if (!end)
        refuse(kFn, "a string without its zero byte");
    char *copy = strdup(reinterpret_cast<const char *>(msg.bytes + off));
    if (!copy)
        throw kestiv_rmf::RMOperError(kFn, __LINE__, RMFG_FILE, "strdup", errno);
    return copy;
}

} // namespace

cu_error_t *convertMsgToError(const Message &msg)
{
    static const char kFn[] = "RMVerUpdGbl::convertMsgToError";
    if (msg.length < kErrorHead)
        refuse(kFn, "an error message shorter than its head");
    ErrorHead h;
    memcpy(&h, msg.bytes, sizeof h);
    const uint32_t n = h.argCount;
    // The count has 16 bits, so the sum is at most 44 + 12 * 65535 = 786464 and cannot wrap.
    if (kErrorHead + kArgSize * n > msg.length)
        refuse(kFn, "arguments past the message's end");
    const uint32_t area = kErrorHead + kArgSize * n;

    char *ffdc = nullptr, *cat = nullptr, *def = nullptr;
    cu_error_arg_t *args = nullptr;
    // Captures by reference, so it releases whatever has been made by the time of a failure;
    // strings not yet copied are still null.
    auto drop = [&] {
        free(ffdc);
        free(cat);
        free(def);
        cu_rel_error_args_1(args, n);
    };
    try {
        ffdc = stringAt(msg, h.ffdcOffset, area);
        cat = stringAt(msg, h.catalogOffset, area);
        def = stringAt(msg, h.defaultOffset, area);
        if (n > 0) {
            // Zeroed memory matters here: if a later argument is refused, drop passes on the whole
            // array, including entries not yet filled.
            args = static_cast<cu_error_arg_t *>(calloc(n, sizeof *args));
            if (!args)
                throw kestiv_rmf::RMOperError(kFn, __LINE__, RMFG_FILE, "malloc", ENOMEM);
        }
        for (uint32_t i = 0; i < n; ++i) {
            ErrorArg e;
            memcpy(&e, msg.bytes + kErrorHead + kArgSize * i, sizeof e);
            cu_error_arg_t &a = args[i];
            // A type above 6 means nothing here: it travels on as the reserved one (no value),
            // never as a number outside the type's range.
            a.cu_arg_type = e.type <= CU_ERROR_ARG_VOID_PTR ? static_cast<cu_error_arg_type_t>(e.type)
                                                            : CU_ERROR_ARG_RESERVED;
            switch (e.type) {
            case CU_ERROR_ARG_INT: {
                int32_t v;
                memcpy(&v, e.value, sizeof v);
                a.cu_arg_value.cu_arg_int = v;
                break;
            }
            case CU_ERROR_ARG_LONG: {
                int64_t v;
                memcpy(&v, e.value, sizeof v);
                a.cu_arg_value.cu_arg_long = static_cast<long>(v);
                break;
            }
            case CU_ERROR_ARG_LONG_LONG: {
                int64_t v;
                memcpy(&v, e.value, sizeof v);
                a.cu_arg_value.cu_arg_long_long = v;
                break;
            }
            case CU_ERROR_ARG_DOUBLE: {
                double v;
                memcpy(&v, e.value, sizeof v);
                a.cu_arg_value.cu_arg_double = v;
                break;
            }
            case CU_ERROR_ARG_CHAR_STR: {
                uint32_t off;
                memcpy(&off, e.value, sizeof off);
                a.cu_arg_value.cu_arg_char_str = stringAt(msg, off, area);
                break;
            }
            case CU_ERROR_ARG_VOID_PTR: {
                int64_t v;
                memcpy(&v, e.value, sizeof v);
                a.cu_arg_value.cu_arg_void_ptr = reinterpret_cast<void *>(static_cast<intptr_t>(v));
                break;
            }
            default:
                break;
            }
        }
    } catch (...) {
        drop();
        throw;
    }
    // Stands outside the try block because the strings and arguments are handed over here; running
    // drop after that would release them a second time.
    cu_error_t *out = nullptr;
    // The object owns the copies from here on (freed at once when it cannot be made).
    cu_apkg_owned_error_1(&out, static_cast<int>(h.errorId), ffdc, cat, h.msgSet, h.msgNum, def, args, n);
    return out;
}

} // namespace rmfg
