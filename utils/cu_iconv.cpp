// Code-set conversion in two stages through UCS-2 units (C = the code set, U = UCS-2,
// T = UTF-8): C to U to T, or T to U to C. Every chunk iconv converts is converted back
// and compared, so bytes that would not survive become byte escapes and characters the
// code set lacks become <U+XXXX>; when the second stage stops early, the first is run
// again over exactly the units it took, so the input position always matches the output.
#include <cu_iconv.h>

#include "cu_internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include <iconv.h>
#include <pthread.h>

extern "C" {

// One table serves both directions: encoding takes the first row whose max_ucs4 is not below the
// value, decoding the first row whose max_lead_byte is not below the byte. Both searches need the
// rows in ascending order. The continuation row repeats the limit 0x7F of the row above it, so
// encoding stops at the first row and does not reach it.
const cu_ucs4_utf8_table_elem_t cu_ucs4_utf8_table[7] = {
    {0x7F, 0x7F, 0x00, 0x7F, 7, 0},
    {0x7F, 0xBF, 0x00, 0x00, 0, 0}, // a continuation byte cannot lead
    {0x7FF, 0xDF, 0xC0, 0x1F, 5, 1},
    {0xFFFF, 0xEF, 0xE0, 0x0F, 4, 2},
    {0x1FFFFF, 0xF7, 0xF0, 0x07, 3, 3},
    {0x3FFFFFF, 0xFB, 0xF8, 0x03, 2, 4},
    {0x7FFFFFFF, 0xFD, 0xFC, 0x01, 1, 5},
};
const int cu_ucs4_utf8_table_elem_cnt = 7;
const zt_uint8_t cu_utf8_extra_byte_range_min = 0x80;
const zt_uint8_t cu_utf8_extra_byte_range_max = 0xBF;
const zt_uint8_t cu_utf8_extra_byte_meta_bits = 0x80;
const zt_uint8_t cu_utf8_extra_byte_data_bits_mask = 0x3F;
const zt_uint8_t cu_utf8_extra_byte_num_data_bits = 6;

} // extern "C"

namespace {

// ---- Code set table ---------------------------------------------------------------

struct CodesetInfo {
    int codeset_index;
    zt_uint16_t flags;
    // Output bytes to reserve per input byte: convert_string tries the nominal figure first and
    // the maximum only when that runs out. An escaped byte shows why they differ: with index 20
    // the marker takes 3 bytes, the header 0x141 takes 2 and a byte of 0x80 or more takes 2, so 7
    // bytes come from one.
    zt_uint16_t to_utf8_nominal, to_utf8_maximum;
    zt_uint16_t from_utf8_nominal, from_utf8_maximum;
};

constexpr zt_uint16_t kAscii = CU_CODESET_ASCII_COMPATIBLE;
constexpr zt_uint16_t kUtf8 = CU_CODESET_IS_UTF8 | CU_CODESET_ASCII_COMPATIBLE;

// Entry i must describe index i, because open_converter uses the index as the subscript;
// cu_iconv_module_init checks this. The entries with flags 0 are not ASCII compatible, so their
// text goes through conversion even when it is plain ASCII.
const CodesetInfo cu_codesets_info[21] = {
    {0, kUtf8, 1, 8, 1, 12},   {1, kAscii, 2, 8, 1, 12},  {2, kAscii, 2, 8, 1, 12},
    {3, kAscii, 3, 8, 1, 12},  {4, kAscii, 2, 8, 1, 12},  {5, kAscii, 3, 8, 1, 12},
    {6, kAscii, 2, 8, 1, 12},  {7, kAscii, 3, 8, 1, 12},  {8, kAscii, 3, 8, 1, 12},
    {9, kAscii, 2, 8, 1, 12},  {10, kAscii, 6, 8, 1, 12}, {11, kAscii, 6, 8, 1, 12},
    {12, kAscii, 6, 8, 1, 12}, {13, kAscii, 6, 8, 1, 12}, {14, kAscii, 6, 8, 1, 12},
    {15, kAscii, 3, 8, 1, 12}, {16, kAscii, 2, 8, 2, 12}, {17, kAscii, 2, 8, 2, 12},
    {18, 0, 2, 8, 2, 12},      {19, kAscii, 2, 8, 2, 12}, {20, 0, 4, 8, 4, 12},
};

struct CodesetName {
    const char *name;
    int index;
};

// Not const, because it is sorted in place once. A code set missing here can still be opened if
// iconv knows it, but it gets index -1 and so no byte escapes of its own.
CodesetName codeset_names[13] = {
    {"UTF-8", 0},       {"ISO-8859-1", 1},  {"ISO-8859-2", 2},   {"ISO-8859-3", 3},
    {"ISO-8859-4", 4},  {"ISO-8859-5", 5},  {"ISO-8859-6", 6},   {"ISO-8859-7", 7},
    {"ISO-8859-8", 8},  {"ISO-8859-9", 9},  {"ISO-8859-13", 13}, {"ISO-8859-15", 15},
    {"GB18030", 20},
};

// Null until cu_iconv_module_init has run, so open_converter goes through pthread_once before it
// uses this.
const char *ucs2_name = nullptr; // the units' name for iconv, in host byte order
pthread_once_t module_once = PTHREAD_ONCE_INIT;

void cu_iconv_module_init()
{
    for (int i = 0; i < static_cast<int>(std::size(cu_codesets_info)); ++i)
        if (cu_codesets_info[i].codeset_index != i)
            cu_assert_failed("cu_codesets_info[i].codeset_index == i", __FILE__, __LINE__,
                             "cu_iconv_module_init");
    // find_codeset searches by halves and needs strcmp order, which the list as written does not
    // have: "GB18030" belongs first, and "ISO-8859-13" sorts before "ISO-8859-2".
    std::sort(std::begin(codeset_names), std::end(codeset_names),
              [](const CodesetName &a, const CodesetName &b) { return strcmp(a.name, b.name) < 0; });
    // The explicit byte order matters because the staging buffer is read and written directly as
    // zt_uint16_t; with the other order every unit would appear with its bytes swapped.
    ucs2_name = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "UCS-2LE" : "UCS-2BE";
}

// Exact, case-sensitive lookup by binary search, valid only after the table is sorted. "utf-8" is
// not found and gives -1.
int find_codeset(const char *name)
{
    auto it = std::lower_bound(std::begin(codeset_names), std::end(codeset_names), name,
                               [](const CodesetName &e, const char *n) { return strcmp(e.name, n) < 0; });
    return it != std::end(codeset_names) && strcmp(it->name, name) == 0 ? it->index : -1;
}

// A counter's index is its position here, so the order has to follow the CU_CNTR_NDX_ values; a
// new counter needs its name at the matching place.
const char *const counter_names[CU_CNTR_NDX_COUNT] = {
    "CU_CNTR_NDX_C2T", "CU_CNTR_NDX_C2T_LOOP", "CU_CNTR_NDX_C2U", "CU_CNTR_NDX_C2U_LOOP",
    "CU_CNTR_NDX_C2U_ICONV", "CU_CNTR_NDX_C2U_ESC_BYTE", "CU_CNTR_NDX_C2U_ESC_UTF8_INVALID_CHAR",
    "CU_CNTR_NDX_C2U_RTRIP", "CU_CNTR_NDX_C2U_RTRIP_ICONV", "CU_CNTR_NDX_C2U_RTRIP_OK",
    "CU_CNTR_NDX_C2U_RTRIP_LOOP", "CU_CNTR_NDX_C2U_RTRIP_ESC_BYTE",
    "CU_CNTR_NDX_C2U_RTRIP_FWD_CHAR_ICONV", "CU_CNTR_NDX_C2U_RTRIP_BWD_CHAR_ICONV",
    "CU_CNTR_NDX_C2U_RTRIP_ESC_CHAR", "CU_CNTR_NDX_U2T", "CU_CNTR_NDX_U2T_LOOP",
    "CU_CNTR_NDX_U2T_RESTORE_EXT_ESC", "CU_CNTR_NDX_T2C", "CU_CNTR_NDX_T2C_LOOP",
    "CU_CNTR_NDX_T2U", "CU_CNTR_NDX_T2U_LOOP", "CU_CNTR_NDX_T2U_EXT_ESC", "CU_CNTR_NDX_U2C",
    "CU_CNTR_NDX_U2C_LOOP", "CU_CNTR_NDX_U2C_ICONV", "CU_CNTR_NDX_U2C_EXT_ESC_BYTE",
    "CU_CNTR_NDX_U2C_RTRIP", "CU_CNTR_NDX_U2C_RTRIP_ICONV", "CU_CNTR_NDX_U2C_RTRIP_OK",
    "CU_CNTR_NDX_U2C_RTRIP_LOOP", "CU_CNTR_NDX_U2C_RTRIP_FWD_CHAR_ICONV",
    "CU_CNTR_NDX_U2C_RTRIP_BWD_CHAR_ICONV", "CU_CNTR_NDX_U2C_RTRIP_EXT_ESC_CHAR",
    "CU_CNTR_NDX_U2C_EXT_ESC_ICONV", "CU_CNTR_NDX_U2C_EXT_ESC_ESC", "CU_CNTR_NDX_U2C_RESTORE_ESC",
};

// ---- Escapes and UTF-8 ------------------------------------------------------------

constexpr zt_uint16_t kMarker = 0xFFFF;      // starts a byte escape
constexpr zt_uint32_t kReplacement = 0xFFFD; // stands for what cannot be kept
// The count sits in the low four bits of the escape header, so 15 is the largest it can hold;
// longer runs are split by byte_escape.
constexpr size_t kMaxEscapedBytes = 15;      // per byte escape
// Marker, header and up to 15 byte values, 17 units in all; t2u sizes its look-ahead array by
// this.
constexpr size_t kMaxEscapeUnits = 2 + kMaxEscapedBytes;

// Lowercase digits give -1, so "<U+20ac>" is ordinary text while "<U+20AC>" is an escape.
int hex_value(unsigned c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// `cut` is kept apart from `no` because the rest may still come, either from the caller's next
// buffer or from the next pass over the staging buffer.
enum class Match { no, yes, cut };

// An external escape at p ('<', 'U', '+', 4-8 uppercase hex digits, '>'), over bytes or
// units alike. `cut`: p holds a proper prefix of one and ends there.
template <typename Unit>
Match match_external(const Unit *p, size_t n, zt_uint32_t &value, size_t &length)
{
    static const char lead[] = "<U+";
    // Comparing one character at a time makes a short input such as "<U" report `cut`, while "<UX"
    // is refused as soon as the third character is seen.
    for (size_t i = 0; i < 3; ++i) {
        if (i >= n)
            return Match::cut;
        if (static_cast<unsigned>(p[i]) != static_cast<unsigned char>(lead[i]))
            return Match::no;
    }
    zt_uint32_t v = 0;
    size_t digits = 0;
    for (size_t i = 3;; ++i) {
        if (i >= n)
            return Match::cut;
        unsigned c = static_cast<unsigned>(p[i]);
        // A '>' after fewer than four digits falls through to hex_value, which refuses it. For
        // "<U+20AC>" the test holds at i = 7, giving value 0x20AC and length 8.
        if (c == '>' && digits >= 4) {
            value = v;
            length = i + 1;
            return Match::yes;
        }
        int h = hex_value(c);
        // A ninth digit is refused, so v takes at most eight digits of four bits and the shift
        // below loses nothing from its 32 bits.
        if (h < 0 || digits == 8)
            return Match::no;
        v = v << 4 | static_cast<zt_uint32_t>(h);
        ++digits;
    }
}

// Bytes of the UTF-8 form of v (1 to 6).
size_t utf8_length(zt_uint32_t v)
{
    // The row order makes the first match the shortest form: 0x7F needs 1 byte, 0x80 needs 2 and
    // 0xFFFF needs 3. Callers add these lengths up before writing, so they must agree with
    // utf8_encode.
    for (const auto &row : cu_ucs4_utf8_table)
        if (v <= row.max_ucs4)
            return 1u + row.num_extra_bytes;
    return 6;
}

// Writes the UTF-8 form of v (at most 0x7FFFFFFF) at out; returns its length.
size_t utf8_encode(zt_uint32_t v, unsigned char *out)
{
    for (const auto &row : cu_ucs4_utf8_table) {
        if (v > row.max_ucs4)
            continue;
        unsigned n = row.num_extra_bytes;
        // The lead byte takes the bits left above the 6 * n that go to continuation bytes. For
        // 0xE9, n is 1: the lead is 0xC0 | 3 = 0xC3 and the byte after it is 0x80 | 0x29 = 0xA9.
        out[0] = static_cast<unsigned char>(row.lead_meta_bits | ((v >> (6 * n)) & row.lead_data_bits_mask));
        for (unsigned k = 1; k <= n; ++k)
            out[k] = static_cast<unsigned char>(cu_utf8_extra_byte_meta_bits |
                                                ((v >> (6 * (n - k))) & cu_utf8_extra_byte_data_bits_mask));
        return 1 + n;
    }
    return 0;
}

// There is no value for malformed input: it counts as decoded, with U+FFFD as the character, so
// the callers handle just the missing tail separately.
enum class Decode { ok, cut };

// Decodes one UTF-8 character: a lead byte with no row, a continuation byte as lead or a
// missing continuation byte give U+FFFD (length up to the offending byte); `cut` when
// the input ends inside the character.
Decode utf8_decode(const unsigned char *p, size_t n, zt_uint32_t &value, size_t &length)
{
    // Needs n of at least 1, since p[0] is read unchecked. Bytes 0xFE and 0xFF lie above the last
    // row and leave row null.
    const cu_ucs4_utf8_table_elem_t *row = nullptr;
    for (const auto &r : cu_ucs4_utf8_table)
        if (p[0] <= r.max_lead_byte) {
            row = &r;
            break;
        }
    // Zero data bits mark the continuation row. The length of 1 lets decoding go on at the very
    // next byte.
    if (row == nullptr || row->lead_num_data_bits == 0) {
        value = kReplacement;
        length = 1;
        return Decode::ok;
    }
    zt_uint32_t v = p[0] & row->lead_data_bits_mask;
    for (size_t k = 1; k <= row->num_extra_bytes; ++k) {
        // Running out is tested before the byte is read. E2 82 alone is `cut` at k = 2, while E2
        // 82 AC gives 0x20AC.
        if (k >= n)
            return Decode::cut;
        if (p[k] < cu_utf8_extra_byte_range_min || p[k] > cu_utf8_extra_byte_range_max) {
            value = kReplacement;
            // The offending byte is not consumed, since it may start a character itself: E2 82 41
            // gives U+FFFD with length 2, and the next call reads 41 as 'A'.
            length = k;
            return Decode::ok;
        }
        v = v << 6 | (p[k] & cu_utf8_extra_byte_data_bits_mask);
    }
    value = v;
    length = 1u + row->num_extra_bytes;
    return Decode::ok;
}

// Whether a byte escape header and its byte values are well formed.
bool good_header(zt_uint32_t header)
{
    // A header is the code set index shifted left by four plus the byte count. The count must be 1
    // to 15, and the limit 0x7FFF allows indexes up to 2047.
    return header <= 0x7FFF && (header & 0xF) != 0;
}

// ---- The converter's state --------------------------------------------------------

constexpr unsigned kWholeInput = 0x1;   // string conversion: nothing follows the input
// Set by run when the first stage has used up the input, and cleared again when input is taken
// back. Together with kWholeInput it tells u2t that a cut byte escape will get no more units.
constexpr unsigned kFirstStageDone = 0x2; // the first stage consumed all the input

struct IconvCloser {
    // iconv_open reports failure with this same value, so a converter whose opening failed halfway
    // closes just the descriptors it really got.
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    ~IconvCloser()
    {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
};

// What a converter keeps between calls. The buffers and the descriptors are used by every run, so
// two runs on one converter must not overlap; ConverterLock sees to that unless locking was turned
// off.
struct ConvState {
    // Towards UTF-8, forward turns the code set into units; from UTF-8 it turns units into the
    // code set. backward is the reverse pair in both cases and is used only for comparing.
    IconvCloser forward, backward;
    std::vector<char> compare = std::vector<char>(40);
    // Both stages share this buffer: stage1 fills it from the start and stage2 reads it. It can
    // grow but is not shrunk, and when it cannot grow run works through it in several passes.
    std::vector<zt_uint16_t> staging = std::vector<zt_uint16_t>(40); // 80 bytes
    int codeset_index = -1;
    unsigned state_flags = 0;
    // Null unless the converter was opened with CU_ICONV_COUNTERS, and then count does nothing.
    std::unique_ptr<zt_uint32_t[]> counters;
};

// One conversion run over a converter; holds no state of its own beyond the call.
class Converter {
public:
    // The caller must hold the converter's lock for as long as this object is used, because it
    // works directly on the shared ConvState.
    Converter(cu_iconv &conv)
        : st_(*static_cast<ConvState *>(conv.cui_conv_state_p)),
          options_(conv.cui_iconv_flags), codeset_flags_(conv.cui_codeset_flags)
    {
    }

    bool needs_conversion(const unsigned char *p, size_t n, bool buffer_form) const;
    int run(char *&in, size_t &in_left, char *&out, size_t &out_left, bool whole_input);

private:
    bool to_utf8() const { return !(options_ & CU_ICONV_FROM_UTF8); }
    bool no_external() const { return options_ & CU_ICONV_NO_EXT_ESC; }
    void count(int index)
    {
        if (st_.counters)
            ++st_.counters[index];
    }

    // Fills the staging buffer from its start with at most `cap` units and moves `in` past what
    // they stand for. It returns 0, E2BIG when `cap` is reached, EINVAL when the input ends inside
    // something, or EFAULT. A smaller `cap` is how run repeats a stage over part of its units.
    int stage1(const char *&in, size_t &in_left, size_t cap, size_t &staged)
    {
        return to_utf8() ? c2u(in, in_left, cap, staged) : t2u(in, in_left, cap, staged);
    }
    // Turns the first `staged` units into output and sets `taken` to the number that really went
    // out. On an error `taken` marks the start of the piece that failed, which run needs to put
    // the input back.
    int stage2(size_t staged, char *&out, size_t &out_left, size_t &taken)
    {
        return to_utf8() ? u2t(staged, out, out_left, taken) : u2c(staged, out, out_left, taken);
    }

    int c2u(const char *&in, size_t &in_left, size_t cap, size_t &staged);
    int c2u_piece(const char *&in, size_t &in_left, size_t piece, size_t cap, size_t &staged);
    int c2u_walk(const char *&in, size_t &in_left, size_t length, size_t cap, size_t &staged);
    bool byte_escape(const unsigned char *bytes, size_t n, size_t cap, size_t &staged);
    int u2t(size_t staged, char *&out, size_t &out_left, size_t &taken);
    int t2u(const char *&in, size_t &in_left, size_t cap, size_t &staged);
    int u2c(size_t staged, char *&out, size_t &out_left, size_t &taken);
    int u2c_piece(const zt_uint16_t *u, size_t n, char *&out, size_t &out_left, size_t &taken);
    int external_escape(zt_uint32_t unit, char *&out, size_t &out_left);

    // Converts with cd; iconv's result and how far both sides got.
    static int convert(iconv_t cd, const char *in, size_t in_bytes, char *out, size_t out_bytes,
                       size_t &used, size_t &made);
    bool converts_back(const char *made, size_t made_bytes, const char *original, size_t original_bytes);

    ConvState &st_;
    unsigned options_;
    unsigned codeset_flags_;
};

int Converter::convert(iconv_t cd, const char *in, size_t in_bytes, char *out, size_t out_bytes,
                       size_t &used, size_t &made)
{
    // Returns the descriptor to its initial shift state, so nothing left from an earlier chunk or
    // a failed one affects this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(in), *op = out;
    size_t il = in_bytes, ol = out_bytes;
    size_t rc = iconv(cd, &ip, &il, &op, &ol);
    // A positive result, iconv's count of characters converted in a non-reversible way, is not
    // treated as an error here; the conversion back finds those. The error is saved at once
    // because converts_back calls iconv too and may overwrite errno.
    int error = rc == static_cast<size_t>(-1) ? errno : 0;
    // Also valid after an error: iconv stops in front of the sequence it could not handle, and
    // what came before has been converted.
    used = in_bytes - il;
    made = out_bytes - ol;
    return error;
}

// Whether `made` converts back with the backward descriptor into exactly `original`;
// the comparison buffer grows to the chunk's size when it can, else goes piece by piece.
bool Converter::converts_back(const char *made, size_t made_bytes, const char *original,
                              size_t original_bytes)
{
    if (st_.compare.size() < original_bytes + 8) {
        // A failed resize leaves the vector as it was, so the comparison just goes on in smaller
        // pieces.
        try {
            st_.compare.resize(original_bytes + 8);
        } catch (const std::bad_alloc &) {
        }
    }
    iconv_t cd = st_.backward.cd;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(made);
    size_t il = made_bytes, matched = 0;
    while (true) {
        char *op = st_.compare.data();
        size_t ol = st_.compare.size();
        size_t rc = iconv(cd, &ip, &il, &op, &ol);
        size_t got = st_.compare.size() - ol;
        // The length is compared first, so memcmp does not read past the end of `original` when
        // the way back yields more than went in.
        if (got > original_bytes - matched || memcmp(st_.compare.data(), original + matched, got) != 0)
            return false;
        matched += got;
        // Success needs both sides used up; a result that matches but is shorter than the original
        // is still a failure.
        if (rc != static_cast<size_t>(-1))
            return il == 0 && matched == original_bytes;
        // E2BIG with some output only means that the comparison buffer was full, and the loop goes
        // on with it empty. With no output the loop would not advance, so it ends as a mismatch.
        if (errno != E2BIG || got == 0)
            return false;
    }
}

// ---- Deciding whether text needs conversion ---------------------------------------

bool Converter::needs_conversion(const unsigned char *p, size_t n, bool buffer_form) const
{
    // With this option the text is copied without being looked at, escapes included.
    if (options_ & CU_ICONV_PASS_UTF8)
        return false;
    if (!(codeset_flags_ & CU_CODESET_ASCII_COMPATIBLE))
        return true;
    bool utf8 = codeset_flags_ & CU_CODESET_IS_UTF8;
    for (size_t i = 0; i < n;) {
        unsigned char b = p[i];
        // Only the direction to UTF-8 restores external escapes, so only there can pure ASCII text
        // need converting. A cut one at the end of a streamed buffer counts too: copying "<U+20"
        // now would make it impossible to restore when "AC>" arrives.
        if (b == '<' && to_utf8()) {
            zt_uint32_t v;
            size_t len;
            Match m = match_external(p + i, n - i, v, len);
            if (m == Match::yes || (m == Match::cut && buffer_form))
                return true;
        }
        if (b < 0x80) {
            ++i;
            continue;
        }
        // In a code set other than UTF-8 any byte above 0x7F decides the matter. In UTF-8 the lead
        // bytes C0 to EF are looked at further; a stray continuation byte or a lead of F0 and
        // above goes to conversion.
        if (!utf8 || b < 0xC0 || b >= 0xF0)
            return true;
        size_t len = b >= 0xE0 ? 3 : 2;
        if (i + len > n) {
            // A streamed character cut by the buffer is completed by the next call; a
            // string's unfinished last one is converted as it would be before more
            // text, so the end of a string follows the same rule as its middle.
            return true;
        }
        for (size_t k = 1; k < len; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return true;
        // These three bytes are the marker 0xFFFF in UTF-8, which starts a byte escape and so
        // cannot simply be copied.
        if (len == 3 && b == 0xEF && p[i + 1] == 0xBF && p[i + 2] == 0xBF)
            return true;
        // Overlong forms and surrogates are no UTF-8 to iconv either: copied, they would
        // pass as text what a conversion escapes (C0 AF, a disguised '/').
        if (b < 0xC2 || (b == 0xE0 && p[i + 1] < 0xA0) || (b == 0xED && p[i + 1] > 0x9F))
            return true;
        i += len;
    }
    return false;
}

// ---- The loop of both directions --------------------------------------------------

int Converter::run(char *&in, size_t &in_left, char *&out, size_t &out_left, bool whole_input)
{
    count(to_utf8() ? CU_CNTR_NDX_C2T : CU_CNTR_NDX_T2C);
    // Starts from a clean value, so kFirstStageDone from an earlier call does not carry over.
    st_.state_flags = whole_input ? kWholeInput : 0;
    // 3 units per input byte hold the worst case (a byte escape of one byte).
    for (size_t per_byte = 3; per_byte >= 1; --per_byte) {
        // The division guards the multiplications after it against overflow; the 2 is for the two
        // bytes of a unit. A buffer that is already large enough is kept.
        if (in_left > SIZE_MAX / (per_byte * 2) || st_.staging.size() >= per_byte * in_left)
            break;
        try {
            // When memory is short, 2 units and then 1 unit per byte are tried. If all fail, the
            // old buffer stays and the loop below makes more passes.
            st_.staging.resize(per_byte * in_left);
            break;
        } catch (const std::bad_alloc &) {
        }
    }
    const char *cin = in;
    while (in_left > 0) {
        count(to_utf8() ? CU_CNTR_NDX_C2T_LOOP : CU_CNTR_NDX_T2C_LOOP);
        // The start of the pass is remembered so that input and output can both be put back if the
        // second stage stops early.
        const char *in0 = cin;
        size_t left0 = in_left;
        char *out0 = out;
        size_t out_left0 = out_left;
        size_t staged = 0;
        int e1 = stage1(cin, in_left, st_.staging.size(), staged);
        if (e1 != 0 && e1 != E2BIG && e1 != EINVAL)
            return EFAULT;
        if (in_left == 0)
            st_.state_flags |= kFirstStageDone;
        size_t taken = 0;
        int e2 = stage2(staged, out, out_left, taken);
        if (e2 != 0 && e2 != E2BIG && e2 != EINVAL && e2 != EILSEQ)
            return EFAULT;
        // The second stage stopped early, so `cin` is already past input that has not been
        // written. Units do not map back to input bytes by arithmetic, which is why the first
        // stage is run again with `taken` as its limit.
        if (taken < staged) {
            // Take back the input that the second stage did not turn into output.
            cin = in0;
            in_left = left0;
            st_.state_flags &= ~kFirstStageDone;
            size_t again = 0;
            int e = stage1(cin, in_left, taken, again);
            if ((e != 0 && e != E2BIG && e != EINVAL) || again > taken)
                return EFAULT;
            // For example, 'A' and U+1F600 stage 1 + 9 units, the latter as "<U+1F600>". If the
            // output fills up after 5 units, the first stage fits only 'A' into 5, so `again` is 1
            // and the output is written anew with that single unit.
            if (again < taken) {
                // The window ended inside what the first stage writes as one piece (an
                // escape): redo the output of the units that the input accounts for.
                out = out0;
                out_left = out_left0;
                size_t redone = 0;
                if (stage2(again, out, out_left, redone) != 0 || redone != again)
                    return EFAULT;
            }
            in = const_cast<char *>(cin);
            // An escape cut by a full staging buffer is finished in the next pass.
            if (e2 == EINVAL && e1 == E2BIG) {
                // Without any progress the next pass would stop at the same place, so this check
                // keeps the loop from running forever.
                if (again == 0)
                    return EFAULT;
                continue;
            }
            // Here `in` stands at the first input not written, whether the output was full, an
            // escape was cut by the end of the input, or a character was refused.
            return e2;
        }
        in = const_cast<char *>(cin);
        // Everything before the cut character has been written, and `in` points at its first byte.
        // After E2BIG the loop goes on with the remaining input instead.
        if (e1 == EINVAL)
            return EINVAL;
    }
    return 0;
}

// ---- Stage C to U -----------------------------------------------------------------

// Appends a byte escape of `n` bytes (several escapes above 15 bytes), or one U+FFFD for
// a code set without an index. False when the staging buffer has no room for it.
bool Converter::byte_escape(const unsigned char *bytes, size_t n, size_t cap, size_t &staged)
{
    zt_uint16_t *u = st_.staging.data();
    // Without an index no header could name the code set, so the bytes cannot be kept; a single
    // U+FFFD replaces all n of them.
    if (st_.codeset_index < 0) {
        if (staged + 1 > cap)
            return false;
        u[staged++] = kReplacement;
        return true;
    }
    // One marker and one header for every started group of 15: 3 bytes need 5 units, 16 bytes need
    // 16 + 2 * 2 = 20. The room is checked for all of them first, so a failure leaves `staged`
    // unchanged.
    size_t need = n + 2 * ((n + kMaxEscapedBytes - 1) / kMaxEscapedBytes);
    if (staged + need > cap)
        return false;
    while (n > 0) {
        size_t k = std::min(n, kMaxEscapedBytes);
        u[staged++] = kMarker;
        // Index above, count below: three bytes of code set 9 give 9 << 4 | 3 = 0x93.
        u[staged++] = static_cast<zt_uint16_t>(st_.codeset_index << 4 | static_cast<int>(k));
        for (size_t i = 0; i < k; ++i)
            u[staged++] = bytes[i];
        bytes += k;
        n -= k;
    }
    return true;
}

int Converter::c2u(const char *&in, size_t &in_left, size_t cap, size_t &staged)
{
    count(CU_CNTR_NDX_C2U);
    staged = 0;
    bool utf8 = codeset_flags_ & CU_CODESET_IS_UTF8;
    static const char marker[] = "\xEF\xBF\xBF";
    while (in_left > 0) {
        count(CU_CNTR_NDX_C2U_LOOP);
        size_t piece = in_left;
        if (utf8) {
            // The marker is never text: its three bytes always travel escaped.
            const char *m = static_cast<const char *>(memmem(in, in_left, marker, 3));
            // With index 0 for UTF-8 the units become FFFF 0003 00EF 00BF 00BF. Going back, u2c
            // recognises the index and restores the three bytes.
            if (m == in) {
                if (!byte_escape(reinterpret_cast<const unsigned char *>(in), 3, cap, staged))
                    return E2BIG;
                count(CU_CNTR_NDX_C2U_ESC_UTF8_INVALID_CHAR);
                in += 3;
                in_left -= 3;
                continue;
            }
            // The piece ends at the marker, so iconv does not see it; the next round finds it at
            // the front and escapes it.
            if (m != nullptr)
                piece = static_cast<size_t>(m - in);
        }
        if (int e = c2u_piece(in, in_left, piece, cap, staged))
            return e;
    }
    return 0;
}

// Converts one piece (no marker inside) of the input.
int Converter::c2u_piece(const char *&in, size_t &in_left, size_t piece, size_t cap, size_t &staged)
{
    while (piece > 0) {
        // Converts straight into the staging buffer behind the units already accepted. Until
        // `staged` is moved these units are provisional, and c2u_walk may write over them.
        char *out = reinterpret_cast<char *>(st_.staging.data() + staged);
        size_t used = 0, made = 0;
        int error = convert(st_.forward.cd, in, piece, out, 2 * (cap - staged), used, made);
        count(CU_CNTR_NDX_C2U_ICONV);
        // The part before an error is checked and accepted first, so `in` stands exactly at the
        // offending bytes when the error is handled below.
        if (used > 0) {
            count(CU_CNTR_NDX_C2U_RTRIP);
            count(CU_CNTR_NDX_C2U_RTRIP_ICONV);
            if (converts_back(out, made, in, used)) {
                count(CU_CNTR_NDX_C2U_RTRIP_OK);
                staged += made / 2;
                in += used;
                in_left -= used;
                piece -= used;
            } else {
                // c2u_walk moves `in` and `in_left` itself but knows nothing of `piece`, which is
                // brought up to date from the difference.
                size_t before = in_left;
                int e = c2u_walk(in, in_left, used, cap, staged);
                piece -= before - in_left;
                if (e != 0)
                    return e;
            }
        }
        if (error == 0)
            return 0;
        if (error == E2BIG) {
            // With some input used the loop tries once more, since the walk may have staged
            // another number of units than iconv did; if the buffer is really full, the next round
            // uses nothing and ends here.
            if (used == 0)
                return E2BIG; // the staging buffer is full
            continue;
        }
        // A character cut by the end of the input waits for more; cut by a marker or
        // followed by nothing more, its first byte is escaped like a rejected one.
        if (error == EINVAL && piece == in_left && !(st_.state_flags & kWholeInput))
            return EINVAL;
        if (error != EILSEQ && error != EINVAL)
            return EFAULT;
        // Only one byte is given up, so a valid character right after it is still found.
        if (!byte_escape(reinterpret_cast<const unsigned char *>(in), 1, cap, staged))
            return E2BIG;
        count(CU_CNTR_NDX_C2U_ESC_BYTE);
        ++in;
        --in_left;
        --piece;
    }
    return 0;
}

// Goes through `length` converted bytes one character at a time (the lengths from the
// process locale's rules), keeping what converts back and escaping what does not.
int Converter::c2u_walk(const char *&in, size_t &in_left, size_t length, size_t cap, size_t &staged)
{
    mbstate_t mb{};
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(in);
    size_t pos = 0;
    while (pos < length) {
        count(CU_CNTR_NDX_C2U_RTRIP_LOOP);
        // mbrlen gives 0 for a NUL character, and a length of 0 would keep the loop in place.
        size_t len = mbrlen(in + pos, length - pos, &mb);
        if (len == 0)
            len = 1; // the NUL
        // The two values mean an invalid and an unfinished character for the locale.
        bool one_byte = len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2);
        zt_uint16_t units[8];
        size_t used = 0, made = 0;
        if (!one_byte) {
            count(CU_CNTR_NDX_C2U_RTRIP_FWD_CHAR_ICONV);
            int e = convert(st_.forward.cd, in + pos, len, reinterpret_cast<char *>(units),
                            sizeof units, used, made);
            // A character by the locale that is none to iconv (the locale's code set is
            // another one): escape its first byte and go on, losing nothing.
            one_byte = e != 0 || used != len || made == 0;
        }
        if (one_byte) {
            // After an invalid sequence the state is undefined, and after an unfinished one it
            // holds half a character; both would spoil the next length.
            mb = mbstate_t{};
            if (!byte_escape(bytes + pos, 1, cap, staged))
                break;
            count(CU_CNTR_NDX_C2U_RTRIP_ESC_BYTE);
            ++pos;
            continue;
        }
        count(CU_CNTR_NDX_C2U_RTRIP_BWD_CHAR_ICONV);
        // A character that comes back differently is escaped as a whole with its original bytes,
        // so the way back restores exactly those instead of the substitute.
        if (converts_back(reinterpret_cast<char *>(units), made, in + pos, len)) {
            if (staged + made / 2 > cap)
                break;
            memcpy(st_.staging.data() + staged, units, made);
            staged += made / 2;
        } else {
            if (!byte_escape(bytes + pos, len, cap, staged))
                break;
            count(CU_CNTR_NDX_C2U_RTRIP_ESC_CHAR);
        }
        pos += len;
    }
    in += pos;
    // The bytes handled before the buffer filled up stay consumed, because their units are already
    // counted in `staged`.
    in_left -= pos;
    return pos < length ? E2BIG : 0;
}

// ---- Stage U to T -----------------------------------------------------------------

int Converter::u2t(size_t staged, char *&out, size_t &out_left, size_t &taken)
{
    count(CU_CNTR_NDX_U2T);
    const zt_uint16_t *u = st_.staging.data();
    unsigned char *o = reinterpret_cast<unsigned char *>(out);
    // Position and room are kept locally and handed back at the end by every exit from the loop,
    // including the error ones.
    size_t room = out_left, i = 0;
    int result = 0;
    while (i < staged) {
        count(CU_CNTR_NDX_U2T_LOOP);
        zt_uint32_t value = u[i];
        size_t units = 1;
        if (value == '<') {
            zt_uint32_t v;
            size_t len;
            Match m = match_external(u + i, staged - i, v, len);
            // The staged units end inside a possible escape. At the end of a string this does not
            // arise, since the terminating NUL after "<U+20" makes it a plain mismatch; it does
            // when the staging buffer or a streamed input ends there.
            if (m == Match::cut) {
                result = EINVAL;
                break;
            }
            if (m == Match::yes) {
                if (no_external()) {
                    // With external escapes disallowed, text that looks like one is refused
                    // instead of being restored or copied.
                    result = EILSEQ;
                    break;
                }
                count(CU_CNTR_NDX_U2T_RESTORE_EXT_ESC);
                // utf8_encode covers values up to 0x7FFFFFFF, so "<U+80000000>" becomes U+FFFD.
                // The value may also be 0xFFFF: "<U+FFFF>" is how u2c writes the marker of another
                // code set's escape, and restoring it unit by unit rebuilds that escape in the
                // UTF-8 text.
                value = (v & 0x80000000u) ? kReplacement : v;
                units = len;
            }
        } else if (value == kMarker) {
            // A byte escape goes out whole or not at all.
            bool cut = staged - i < 2 || staged - i < 2 + (u[i + 1] & 0xFu);
            // The header is read only when it is there, and the byte values only when all are
            // staged; a cut escape is therefore judged by its header alone.
            bool good = staged - i >= 2 && good_header(u[i + 1]);
            for (size_t k = 0; good && !cut && k < (u[i + 1] & 0xFu); ++k)
                good = u[i + 2 + k] <= 0xFF;
            if (cut && (staged - i < 2 || good)) {
                // More units can still come unless this is a string whose input is used up. In
                // that one case the marker alone becomes U+FFFD and the units after it are read as
                // characters.
                if ((st_.state_flags & (kWholeInput | kFirstStageDone)) != (kWholeInput | kFirstStageDone)) {
                    result = EINVAL;
                    break;
                }
                value = kReplacement;
            } else if (!good) {
                value = kReplacement;
            } else {
                // The lengths are added up before anything is written. The escape FFFF 0012 00E9
                // 00EA needs 3 + 1 + 2 + 2 = 8 bytes; with 7 left, none of it goes out.
                size_t n = 2 + (u[i + 1] & 0xFu), need = 0;
                for (size_t k = 0; k < n; ++k)
                    need += utf8_length(u[i + k]);
                if (need > room) {
                    result = E2BIG;
                    break;
                }
                for (size_t k = 0; k < n; ++k)
                    o += utf8_encode(u[i + k], o);
                room -= need;
                i += n;
                continue;
            }
        }
        size_t need = utf8_length(value);
        if (need > room) {
            result = E2BIG;
            break;
        }
        o += utf8_encode(value, o);
        room -= need;
        // One unit for an ordinary character, the whole length for a restored escape, such as 8
        // for "<U+20AC>".
        i += units;
    }
    taken = i;
    out = reinterpret_cast<char *>(o);
    out_left = room;
    return result;
}

// ---- Stage T to U -----------------------------------------------------------------

int Converter::t2u(const char *&in, size_t &in_left, size_t cap, size_t &staged)
{
    count(CU_CNTR_NDX_T2U);
    staged = 0;
    zt_uint16_t *u = st_.staging.data();
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in);
    size_t left = in_left;
    int result = 0;
    while (left > 0) {
        count(CU_CNTR_NDX_T2U_LOOP);
        zt_uint32_t value;
        size_t len;
        // Leaves the cut character in the input for the next call. In a string the terminating NUL
        // takes the place of the missing byte, so the character becomes U+FFFD instead.
        if (utf8_decode(p, left, value, len) == Decode::cut) {
            result = EINVAL;
            break;
        }
        if (value == kMarker) {
            // Look ahead for the header and its bytes; a whole good escape is staged at once.
            // A string's terminating NUL is never one of its bytes.
            const size_t end = (st_.state_flags & kWholeInput) ? left - 1 : left;
            zt_uint32_t escape[kMaxEscapeUnits];
            size_t at = len, n = 0;
            escape[n++] = kMarker;
            bool cut = false, good = true;
            // Marker and header at first; the header's count then sets the real length. It cannot
            // exceed 2 + 15, which is the size of the array.
            size_t want = 2;
            while (good && n < want) {
                zt_uint32_t v;
                size_t l;
                if (at >= end || utf8_decode(p + at, end - at, v, l) == Decode::cut) {
                    cut = true;
                    break;
                }
                // The second value must be a proper header and those after it must fit in a byte;
                // the first that does not ends the look-ahead.
                good = n == 1 ? good_header(v) : v <= 0xFF;
                if (n == 1)
                    want = 2 + (v & 0xF);
                escape[n++] = v;
                at += l;
            }
            // A streamed escape may be completed by the next buffer, so nothing of it is consumed.
            // In a string a cut escape falls through to the replacement below.
            if (cut && !(st_.state_flags & kWholeInput)) {
                result = EINVAL;
                break;
            }
            if (good && !cut) {
                // Staging the escape whole is what lets u2c take header and bytes without checking
                // them again. `n` is the number of units, while `at` is the number of UTF-8 bytes
                // they came from.
                if (staged + n > cap) {
                    result = E2BIG;
                    break;
                }
                for (size_t k = 0; k < n; ++k)
                    u[staged++] = static_cast<zt_uint16_t>(escape[k]);
                p += at;
                left -= at;
                continue;
            }
            value = kReplacement; // the units after it are read as characters
        }
        // A unit holds 16 bits, so larger characters travel as the text of an external escape:
        // U+1F600 becomes the 9 units of "<U+1F600>". The longest, "<U+7FFFFFFF>", has 12
        // characters and fits in `text`.
        if (value > 0xFFFF) {
            char text[16];
            int k = snprintf(text, sizeof text, "<U+%X>", value);
            if (staged + static_cast<size_t>(k) > cap) {
                result = E2BIG;
                break;
            }
            for (int j = 0; j < k; ++j)
                u[staged++] = static_cast<unsigned char>(text[j]);
            count(CU_CNTR_NDX_T2U_EXT_ESC);
        } else {
            if (staged + 1 > cap) {
                result = E2BIG;
                break;
            }
            u[staged++] = static_cast<zt_uint16_t>(value);
        }
        // `len` still covers just the first character, also when a broken escape was replaced, so
        // reading continues right behind the marker.
        p += len;
        left -= len;
    }
    in = reinterpret_cast<const char *>(p);
    in_left = left;
    return result;
}

// ---- Stage U to C -----------------------------------------------------------------

// Writes <U+XXXX> for one unit, converted into the code set, whole or not at all.
int Converter::external_escape(zt_uint32_t unit, char *&out, size_t &out_left)
{
    if (no_external())
        return EILSEQ;
    // Eight characters and the NUL; masking the unit to 16 bits keeps it at four digits.
    char text[9];
    snprintf(text, sizeof text, "<U+%04X>", unit & 0xFFFF);
    // The text is widened to units and sent through the forward descriptor, because the target
    // need not be ASCII compatible and plain ASCII bytes could be wrong in it.
    zt_uint16_t units[8];
    for (int i = 0; i < 8; ++i)
        units[i] = static_cast<unsigned char>(text[i]);
    char bytes[64];
    size_t used = 0, made = 0;
    count(CU_CNTR_NDX_U2C_EXT_ESC_ICONV);
    if (convert(st_.forward.cd, reinterpret_cast<char *>(units), sizeof units, bytes, sizeof bytes,
                used, made) != 0)
        return EFAULT;
    // Converting into a local buffer first means `out` is untouched when the room is too small.
    if (made > out_left)
        return E2BIG;
    memcpy(out, bytes, made);
    out += made;
    out_left -= made;
    return 0;
}

int Converter::u2c(size_t staged, char *&out, size_t &out_left, size_t &taken)
{
    count(CU_CNTR_NDX_U2C);
    const zt_uint16_t *u = st_.staging.data();
    size_t i = 0;
    int result = 0;
    while (i < staged) {
        count(CU_CNTR_NDX_U2C_LOOP);
        if (u[i] == kMarker) {
            // t2u puts a marker into the staging buffer only together with its complete escape, so
            // the count in the header can be used as it stands.
            if (staged - i < 2 || staged - i < 2 + (u[i + 1] & 0xFu)) {
                result = EINVAL;
                break;
            }
            size_t n = 2 + (u[i + 1] & 0xFu);
            // An index of -1 matches no header, so for a code set outside the table every byte
            // escape is written as text. For index 1 the escape FFFF 0012 00E9 00EA gives back the
            // two bytes E9 EA.
            if (static_cast<int>(u[i + 1] >> 4) == st_.codeset_index) {
                // This code set's own bytes: restore them.
                if (n - 2 > out_left) {
                    result = E2BIG;
                    break;
                }
                for (size_t k = 2; k < n; ++k)
                    *out++ = static_cast<char>(u[i + k]);
                out_left -= n - 2;
                count(CU_CNTR_NDX_U2C_RESTORE_ESC);
            } else {
                // Another code set's bytes: every unit as text, all or nothing.
                char *o = out;
                size_t room = out_left;
                for (size_t k = 0; k < n && result == 0; ++k)
                    result = external_escape(u[i + k], o, room);
                if (result != 0)
                    break;
                out = o;
                out_left = room;
                count(CU_CNTR_NDX_U2C_EXT_ESC_ESC);
            }
            i += n;
            continue;
        }
        size_t j = i;
        // Ordinary units are converted in one run up to the next marker, which iconv must not see
        // as a character.
        while (j < staged && u[j] != kMarker)
            ++j;
        size_t took = 0;
        result = u2c_piece(u + i, j - i, out, out_left, took);
        i += took;
        if (result != 0)
            break;
    }
    taken = i;
    return result;
}

// Needs units without a marker. Every early return sets `taken` first, because u2c adds it to its
// own position whatever the result.
int Converter::u2c_piece(const zt_uint16_t *u, size_t n, char *&out, size_t &out_left, size_t &taken)
{
    size_t i = 0;
    while (i < n) {
        size_t used = 0, made = 0;
        const char *src = reinterpret_cast<const char *>(u + i);
        int error = convert(st_.forward.cd, src, 2 * (n - i), out, out_left, used, made);
        count(CU_CNTR_NDX_U2C_ICONV);
        if (used > 0) {
            count(CU_CNTR_NDX_U2C_RTRIP);
            count(CU_CNTR_NDX_U2C_RTRIP_ICONV);
            // The converted bytes already lie at `out`, but `out` moves only once they have come
            // back as the same units; otherwise the loop below writes over them.
            if (converts_back(out, made, src, used)) {
                count(CU_CNTR_NDX_U2C_RTRIP_OK);
                out += made;
                out_left -= made;
                i += used / 2;
            } else {
                // Unit by unit: what does not come back the same is written as text.
                for (size_t k = 0; k < used / 2; ++k, ++i) {
                    count(CU_CNTR_NDX_U2C_RTRIP_LOOP);
                    char bytes[16];
                    size_t u1 = 0, m1 = 0;
                    count(CU_CNTR_NDX_U2C_RTRIP_FWD_CHAR_ICONV);
                    int e = convert(st_.forward.cd, reinterpret_cast<const char *>(u + i), 2, bytes,
                                    sizeof bytes, u1, m1);
                    count(CU_CNTR_NDX_U2C_RTRIP_BWD_CHAR_ICONV);
                    // A unit for which iconv puts in a lookalike fails this comparison and is
                    // written as <U+XXXX>, from which the direction to UTF-8 can restore it.
                    if (e == 0 && converts_back(bytes, m1, reinterpret_cast<const char *>(u + i), 2)) {
                        if (m1 > out_left) {
                            taken = i;
                            return E2BIG;
                        }
                        memcpy(out, bytes, m1);
                        out += m1;
                        out_left -= m1;
                    } else {
                        count(CU_CNTR_NDX_U2C_RTRIP_EXT_ESC_CHAR);
                        if (int r = external_escape(u[i], out, out_left)) {
                            taken = i;
                            return r;
                        }
                    }
                }
            }
        }
        if (error == 0)
            break;
        if (error == E2BIG) {
            if (used == 0) {
                taken = i;
                return E2BIG;
            }
            // Some output was made before the room ran out; the next round either goes on or uses
            // nothing and reports E2BIG.
            continue;
        }
        if (error != EILSEQ && error != EINVAL) {
            taken = i;
            return EFAULT;
        }
        // A unit the code set lacks.
        count(CU_CNTR_NDX_U2C_EXT_ESC_BYTE);
        // `i` was moved past all units converted before the error, so u[i] is the very unit that
        // iconv refused.
        if (int r = external_escape(u[i], out, out_left)) {
            taken = i;
            return r;
        }
        ++i;
    }
    taken = n;
    return 0;
}

// ---- The interface ----------------------------------------------------------------

// Holds a converter's mutex (when it has one) for a scope.
class ConverterLock {
public:
    // A converter opened with CU_ICONV_NO_LOCK has no mutex, and its callers must then keep their
    // calls apart themselves. `function` is passed along to CU_CHECK_RC.
    ConverterLock(cu_iconv_t conv, const char *function)
        : mutex_(static_cast<pthread_mutex_t *>(conv->cui_serial_p)), function_(function)
    {
        if (mutex_ != nullptr)
            CU_CHECK_RC(pthread_mutex_lock(mutex_), function_);
    }
    ~ConverterLock()
    {
        if (mutex_ != nullptr)
            CU_CHECK_RC(pthread_mutex_unlock(mutex_), function_);
    }
    ConverterLock(const ConverterLock &) = delete;
    ConverterLock &operator=(const ConverterLock &) = delete;

private:
    pthread_mutex_t *mutex_;
    const char *function_;
};

struct MutexDeleter {
    void operator()(pthread_mutex_t *m) const
    {
        // The mutex must be initialised and unlocked at this point, which is why open_converter
        // hands it over only after pthread_mutex_init succeeded.
        pthread_mutex_destroy(m);
        delete m;
    }
};

int open_error(int error)
{
    switch (error) {
    case ENOMEM:
        return CU_ICONV_NO_MEMORY;
    case ENFILE:
    case EMFILE:
        return CU_ICONV_AGAIN;
    // iconv_open uses EINVAL for a pair of code sets it cannot convert between, while the same
    // code from a conversion means a cut character.
    case EINVAL:
        return CU_ICONV_UNSUPPORTED;
    default:
        return CU_ICONV_INVALID;
    }
}

int string_error(int error)
{
    switch (error) {
    case E2BIG:
        return CU_ICONV_NO_ROOM;
    // A string has to be complete, so a cut sequence is an error here; convert_buffer reports the
    // same code as success.
    case EINVAL:
        return CU_ICONV_INCOMPLETE;
    case EILSEQ:
        return CU_ICONV_ILLEGAL;
    default:
        return CU_ICONV_INVALID;
    }
}

struct FreeDeleter {
    // Buffers that may go to the caller come from malloc and are resized with realloc, so they are
    // released with free and not with delete.
    void operator()(char *p) const { free(p); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

int open_converter(const char *codeset, unsigned int options, cu_iconv_t *out)
{
    // Sorts the names and sets ucs2_name before either is used, once for the process even when
    // several threads open converters together.
    CU_CHECK_RC(pthread_once(&module_once, cu_iconv_module_init), "cu_iconv_open_1");
    // Just the five lowest bits are accepted as options.
    if (codeset == nullptr || out == nullptr || options > 31)
        return CU_ICONV_INVALID;
    if ((options & CU_ICONV_PASS_UTF8) && strcmp(codeset, "UTF-8") != 0)
        return CU_ICONV_INVALID;
    auto conv = std::make_unique<cu_iconv>();
    auto state = std::make_unique<ConvState>();
    if (options & CU_ICONV_COUNTERS)
        state->counters = std::make_unique<zt_uint32_t[]>(CU_CNTR_NDX_COUNT);
    std::unique_ptr<pthread_mutex_t, MutexDeleter> mutex;
    if (!(options & CU_ICONV_NO_LOCK)) {
        // Held by a plain unique_ptr until it is initialised: if pthread_mutex_init fails, the
        // memory is freed without destroying a mutex that does not exist.
        auto m = std::make_unique<pthread_mutex_t>();
        if (int rc = pthread_mutex_init(m.get(), nullptr))
            return rc == EAGAIN ? CU_ICONV_AGAIN : rc == ENOMEM ? CU_ICONV_NO_MEMORY : CU_ICONV_INVALID;
        mutex.reset(m.release());
    }
    conv->cui_refcnt = 1;
    conv->cui_iconv_flags = static_cast<zt_uint16_t>(options);
    bool from_utf8 = options & CU_ICONV_FROM_UTF8;
    int index = find_codeset(codeset);
    state->codeset_index = index;
    if (index >= 0) {
        const CodesetInfo &info = cu_codesets_info[index];
        conv->cui_codeset_flags = info.flags;
        conv->cui_nominal_multiplier = from_utf8 ? info.from_utf8_nominal : info.to_utf8_nominal;
        conv->cui_maximum_multiplier = from_utf8 ? info.from_utf8_maximum : info.to_utf8_maximum;
    } else {
        // For a code set outside the table, flags 0 send every text through conversion unless
        // CU_ICONV_PASS_UTF8 is set. The two equal multipliers mean that convert_string makes just
        // one attempt.
        conv->cui_codeset_flags = 0;
        conv->cui_nominal_multiplier = conv->cui_maximum_multiplier = from_utf8 ? 12 : 8;
    }
    // iconv_open takes the target first.
    const char *fwd_to = from_utf8 ? codeset : ucs2_name, *fwd_from = from_utf8 ? ucs2_name : codeset;
    state->forward.cd = iconv_open(fwd_to, fwd_from);
    if (state->forward.cd == reinterpret_cast<iconv_t>(-1))
        return open_error(errno);
    // The same pair the other way round, needed by converts_back; opening fails if iconv cannot
    // provide it. The forward descriptor is then closed along with `state`.
    state->backward.cd = iconv_open(fwd_from, fwd_to);
    if (state->backward.cd == reinterpret_cast<iconv_t>(-1))
        return open_error(errno);
    // Ownership moves to the converter only when nothing can fail any more; every earlier return
    // frees all that was made.
    conv->cui_serial_p = mutex.release();
    conv->cui_conv_state_p = state.release();
    *out = conv.release();
    return CU_ICONV_OK;
}

void destroy(cu_iconv_t conv)
{
    // Deleting the state closes both descriptors. The lock must not be held here, since the mutex
    // goes away too.
    delete static_cast<ConvState *>(conv->cui_conv_state_p);
    if (conv->cui_serial_p != nullptr)
        MutexDeleter()(static_cast<pthread_mutex_t *>(conv->cui_serial_p));
    delete conv;
}

int convert_string(cu_iconv_t conv, int in_place, char *in, unsigned int *in_length, char **out,
                   unsigned int *out_length)
{
    if (conv == nullptr || in == nullptr || in_length == nullptr || out == nullptr || out_length == nullptr)
        return CU_ICONV_INVALID;
    // The length includes the terminating NUL, and 0 asks for it to be measured. It is at least 1
    // from here on, so in[length - 1] exists.
    size_t length = *in_length != 0 ? *in_length : strlen(in) + 1;
    if (in[length - 1] != '\0' || length > UINT_MAX)
        return CU_ICONV_INVALID;
    ConverterLock lock(conv, "cu_iconv_str_1");
    Converter converter(*conv);
    char *given = *out;

    // The NUL is left out of the check but is part of the length converted or copied.
    if (!converter.needs_conversion(reinterpret_cast<unsigned char *>(in), length - 1, false)) {
        if (in_place) {
            *out = in;
        } else if (given != nullptr) {
            if (*out_length < length)
                return CU_ICONV_NO_ROOM;
            memcpy(given, in, length);
        } else {
            Buffer copy(static_cast<char *>(malloc(length)));
            if (!copy)
                return CU_ICONV_NO_MEMORY;
            memcpy(copy.get(), in, length);
            *out = copy.release();
        }
        *in_length = static_cast<unsigned int>(length);
        *out_length = static_cast<unsigned int>(length);
        return CU_ICONV_OK;
    }

    Buffer own;
    // A caller's buffer has a fixed size and gets one attempt; without one, room starts at 0 and
    // is set by the first allocation.
    size_t room = given != nullptr ? *out_length : 0;
    int error = 0;
    size_t result = 0;
    for (size_t multiplier : {size_t{conv->cui_nominal_multiplier}, size_t{conv->cui_maximum_multiplier}}) {
        char *dest = given;
        if (given == nullptr) {
            // Ten bytes of ISO-8859-1 going to UTF-8 get 20 bytes at first and 80 at the second
            // attempt. The cap is there because lengths are returned as unsigned int.
            size_t size = std::min<size_t>(multiplier * length, UINT_MAX);
            // Leaves `error` at E2BIG from the first attempt, so the caller gets CU_ICONV_NO_ROOM.
            if (size <= room)
                break; // no larger than the first try
            own.reset(static_cast<char *>(malloc(size)));
            if (!own)
                return CU_ICONV_NO_MEMORY;
            room = size;
            dest = own.get();
        }
        // Each attempt starts from the beginning with fresh copies of the pointers. The input is
        // still intact, as nothing is written to it before the conversion has succeeded.
        char *ip = in, *op = dest;
        size_t il = length, ol = room;
        error = converter.run(ip, il, op, ol, true);
        result = room - ol;
        if (error != E2BIG || given != nullptr)
            break;
    }
    if (error != 0)
        return string_error(error);
    char *dest = given != nullptr ? given : own.get();
    // In place means the input buffer is used when the result fits in its old length. A longer
    // result goes to the caller's buffer or a new one, so the caller has to look at *out in either
    // case.
    if (in_place && result <= length) {
        memmove(in, dest, result);
        *out = in;
    } else if (given == nullptr) {
        if (result < room) {
            // When realloc fails, the larger block is still valid and is returned. When it
            // succeeds, the old pointer is already gone, so it is released from `own` without
            // being freed again.
            if (char *shrunk = static_cast<char *>(realloc(own.get(), result)))
                (void)own.release(), own.reset(shrunk);
        }
        *out = own.release();
    }
    *in_length = static_cast<unsigned int>(length);
    *out_length = static_cast<unsigned int>(result);
    return CU_ICONV_OK;
}

int convert_buffer(cu_iconv_t conv, char **in, unsigned int *in_left, char **out, unsigned int *out_left)
{
    // A null input, which asks iconv itself for a reset, has nothing to do here: unfinished input
    // stays with the caller, not in the converter. This comes before the check of `conv`, so that
    // may be null as well.
    if (in == nullptr || *in == nullptr)
        return CU_ICONV_OK;
    if (conv == nullptr || in_left == nullptr || out == nullptr || *out == nullptr || out_left == nullptr)
        return CU_ICONV_INVALID;
    ConverterLock lock(conv, "cu_iconv_buf_1");
    Converter converter(*conv);
    if (!converter.needs_conversion(reinterpret_cast<unsigned char *>(*in), *in_left, true)) {
        unsigned int n = std::min(*in_left, *out_left);
        // Copied UTF-8 stops before a character that does not fit whole: its remaining
        // bytes alone would be no text for the next call.
        if (n < *in_left && (conv->cui_codeset_flags & CU_CODESET_IS_UTF8))
            while (n > 0 && (static_cast<unsigned char>((*in)[n]) & 0xC0) == 0x80)
                --n;
        // With 61 E2 82 AC and room for 3 bytes, n goes back from 3 to 1: only 61 is copied and
        // the whole three-byte character waits for the next call.
        memcpy(*out, *in, n);
        *in += n;
        *out += n;
        *in_left -= n;
        *out_left -= n;
        return *in_left > 0 ? CU_ICONV_NO_ROOM : CU_ICONV_OK;
    }
    // run counts in size_t, so the lengths pass through copies, while *in and *out are moved
    // directly. All four are updated on errors too, and the caller can go on from there.
    size_t il = *in_left, ol = *out_left;
    int error = converter.run(*in, il, *out, ol, false);
    *in_left = static_cast<unsigned int>(il);
    *out_left = static_cast<unsigned int>(ol);
    switch (error) {
    case 0:
    case EINVAL: // the caller keeps the cut character and brings the rest
        // Success can therefore leave *in_left above zero; those bytes have to stand at the front
        // of the next input.
        return CU_ICONV_OK;
    case E2BIG:
        return CU_ICONV_NO_ROOM;
    case EILSEQ:
        return CU_ICONV_ILLEGAL;
    default:
        return CU_ICONV_INVALID;
    }
}

} // namespace

extern "C" {

ZT_EXPORT int cu_iconv_open_1(const char *codeset, unsigned int options, cu_iconv_t *out)
{
    try {
        return open_converter(codeset, options, out);
    } catch (const std::bad_alloc &) {
        // Turns a failed allocation into a code, so that this exception does not pass through the
        // C interface.
        return CU_ICONV_NO_MEMORY;
    }
}

ZT_EXPORT void cu_iconv_dup_1(cu_iconv_t conv, cu_iconv_t *out)
{
    {
        ConverterLock lock(conv, "cu_iconv_dup_1");
        // Both handles are the same object with the same lock and buffers; each needs its own
        // close. The converter must still be open when this is called.
        ++conv->cui_refcnt;
    }
    if (out != nullptr)
        *out = conv;
}

ZT_EXPORT void cu_iconv_close_1(cu_iconv_t conv)
{
    if (conv == nullptr)
        return;
    bool last;
    {
        ConverterLock lock(conv, "cu_iconv_close_1");
        // The decision is made under the lock, so of several handles closed at the same time
        // exactly one sees the count reach zero.
        last = --conv->cui_refcnt == 0;
    }
    // Done after the lock's scope has ended, because destroy removes the very mutex that the lock
    // would still have to release.
    if (last)
        destroy(conv);
}

ZT_EXPORT int cu_iconv_str_1(cu_iconv_t conv, int in_place, char *in, unsigned int *in_length,
                             char **out, unsigned int *out_length)
{
    try {
        return convert_string(conv, in_place, in, in_length, out, out_length);
    } catch (const std::bad_alloc &) {
        return CU_ICONV_NO_MEMORY;
    }
}

ZT_EXPORT int cu_iconv_buf_1(cu_iconv_t conv, char **in, unsigned int *in_left, char **out,
                             unsigned int *out_left)
{
    try {
        return convert_buffer(conv, in, in_left, out, out_left);
    } catch (const std::bad_alloc &) {
        return CU_ICONV_NO_MEMORY;
    }
}

ZT_EXPORT int cu_iconv_get_cntrs_1(cu_iconv_t conv, char ***names, zt_uint32_t **values,
                                   unsigned int *count)
{
    if (conv == nullptr || names == nullptr || values == nullptr || count == nullptr)
        return CU_ICONV_INVALID;
    auto *state = static_cast<ConvState *>(conv->cui_conv_state_p);
    // The pointer is set only while opening, so it can be tested without the lock; the numbers
    // themselves are copied under it.
    if (!state->counters)
        return CU_ICONV_INVALID;
    // The caller gets a snapshot that later conversions do not change, to be given back through
    // cu_iconv_rel_cntrs_1. The names are the static table itself and must not be freed or
    // altered.
    auto *copy = static_cast<zt_uint32_t *>(malloc(CU_CNTR_NDX_COUNT * sizeof(zt_uint32_t)));
    if (copy == nullptr)
        return CU_ICONV_NO_MEMORY;
    {
        ConverterLock lock(conv, "cu_iconv_get_cntrs_1");
        memcpy(copy, state->counters.get(), CU_CNTR_NDX_COUNT * sizeof(zt_uint32_t));
    }
    *names = const_cast<char **>(counter_names);
    *values = copy;
    *count = CU_CNTR_NDX_COUNT;
    return CU_ICONV_OK;
}

ZT_EXPORT void cu_iconv_rel_cntrs_1(char **, zt_uint32_t *values, unsigned int)
{
    // Only the values were allocated; a null pointer is fine for free.
    free(values);
}

} // extern "C"
