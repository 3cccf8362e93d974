// Helpers shared by the table data sources: type classes, bounds-checked 32-bit reads
// and writes of an area, the length of a stored value, and the codes of protocol
// failures. A read outside its area means a damaged table: SRException -1.
#ifndef SR_TABLEDAT_INTERNAL_H
#define SR_TABLEDAT_INTERNAL_H

#include <cstring>

#include <SRTableDat.h>

namespace sr_layout {

constexpr unsigned int kCol = SRTableDat::kColumnBytes;
constexpr unsigned int kColType = offsetof(SRColumnLayout, type);
constexpr unsigned int kColQualifier = offsetof(SRColumnLayout, qualifier);
constexpr unsigned int kColDefault = offsetof(SRColumnLayout, defaultValue);
constexpr unsigned int kColStructure = offsetof(SRColumnLayout, structureDefinition);
constexpr unsigned int kStateName = offsetof(SRStateLayout, tableName);
// Reads and writes by key scan tables below this many rows: most tables are tiny.
constexpr unsigned int kScanBelow = 8;

inline bool isPointerType(zt_uint32_t type) { return type >= ZT_CHAR_PTR && type <= ZT_SD_PTR_ARRAY; }
inline bool isFixedType(zt_uint32_t type) { return type >= ZT_INT32 && type <= ZT_FLOAT64; }
inline bool isStructuredType(zt_uint32_t type) { return type == ZT_SD_PTR || type == ZT_SD_PTR_ARRAY; }

// Enumerations that come from callers or files are read as plain numbers and turned
// into enumerators only when in range: a value outside an enumeration's range may not
// be held in it.
template <typename E> inline zt_uint32_t rawEnum(const E &e)
{
    static_assert(sizeof(E) == 4);
    zt_uint32_t v;
    std::memcpy(&v, &e, 4);
    return v;
}
inline zt_data_type_t asType(zt_uint32_t v)
{
    return v <= ZT_DATA_TYPE_MAX ? static_cast<zt_data_type_t>(v) : ZT_UNKNOWN;
}
inline sr_qualifier_t asQualifier(zt_uint32_t v)
{
    return v <= SR_PRIMARY_KEY ? static_cast<sr_qualifier_t>(v) : SR_UNKNOWN_QUALIFIER;
}

[[noreturn]] inline void damaged() { throw SRException(sr_code::kInternal); }

inline zt_uint32_t get32(const SRMap *map, unsigned long long offset)
{
    if (offset > 0xFFFFFFFFull || !map->contains(static_cast<unsigned int>(offset), 4))
        damaged();
    zt_uint32_t v;
    std::memcpy(&v, map->locate(static_cast<unsigned int>(offset)), 4);
    return v;
}

// Writes bytes through SRMap::set; a map that cannot grow throws its code.
inline void put(SRMap *map, unsigned int offset, const void *data, unsigned int length)
{
    std::ptrdiff_t moved;
    int rc = map->set(offset, data, length, moved, 0, 0);
    if (rc != 0)
        throw SRException(rc);
}

inline void put32(SRMap *map, unsigned int offset, zt_uint32_t v) { put(map, offset, &v, 4); }

// L of the stored value at `offset` of the variable area, its data within the area.
inline unsigned int storedLength(const SRMap *variable, unsigned int offset)
{
    zt_uint32_t length = get32(variable, offset);
    if (!variable->contains(offset + 4, length))
        damaged();
    return length;
}

// A failure c of the protocol library, as the engine reports it: c with bits 12-31 set.
[[noreturn]] inline void protocolFailure(int code) { throw SRException(static_cast<int>(code | 0xFFFFF000u)); }

// The client value of a pointer type whose pointer is p.
inline zt_value_t pointerValue(zt_data_type_t type, const void *p)
{
    zt_value_t v;
    std::memset(&v, 0, sizeof v);
    void *q = const_cast<void *>(p);
    switch (type) {
    case ZT_CHAR_PTR:
        v.ptr_char = static_cast<char *>(q);
        break;
    case ZT_BINARY_PTR:
        v.ptr_binary = static_cast<zt_binary_t *>(q);
        break;
    case ZT_RSRC_HANDLE_PTR:
        v.ptr_rsrc_handle = static_cast<zt_resource_handle_t *>(q);
        break;
    case ZT_SD_PTR:
        v.ptr_sd = static_cast<zt_structured_data_t *>(q);
        break;
    case ZT_SBS_PTR:
        v.ptr_sbs = static_cast<zt_sbs_t *>(q);
        break;
    default:
        v.ptr_array = static_cast<zt_array_t *>(q);
        break;
    }
    return v;
}

// The shared empty value that stands for a NULL pointer of each type.
inline const void *emptyValue(zt_data_type_t type)
{
    switch (type) {
    case ZT_CHAR_PTR:
        return cu_ptr_empty_char_1;
    case ZT_BINARY_PTR:
        return cu_ptr_empty_binary_1;
    case ZT_RSRC_HANDLE_PTR:
        return cu_ptr_invld_rsrc_hndl_1;
    case ZT_SD_PTR:
        return cu_ptr_empty_sd_1;
    case ZT_SBS_PTR:
        return cu_ptr_empty_sbs_1;
    default:
        return cu_ptr_empty_array_1;
    }
}

// The pointer a value of a pointer type holds (all pointer members share one place).
inline const void *pointerOf(const zt_value_t &v)
{
    const void *p;
    std::memcpy(&p, &v, sizeof p);
    return p;
}

// A failure c of the string conversion or expression services, as the engine reports it.
inline int serviceFailure(int code) { return static_cast<int>(static_cast<unsigned int>(code) | 0x80000000u); }

// A text converted through a handle (none: used as it is), freed with the object.
class ConvertedText {
public:
    ConvertedText() = default;
    ConvertedText(const ConvertedText &) = delete;
    ConvertedText &operator=(const ConvertedText &) = delete;
    ~ConvertedText();
    // 0, or the conversion's code.
    int convert(cu_iconv *handle, const char *text);
    char *text() const { return text_; }

private:
    char *text_ = nullptr;
    bool owned_ = false;
};

// A selection expression compiled against one table and evaluated on its stored rows
// in place: each column is a variable whose value is the row's 8-byte slot, and
// pointer-typed slots are offsets from the start of the variable area's data. Stored
// data lies on 4-byte boundaries (a length word precedes it), while the evaluator reads
// arrays and structured data as 8-aligned records: such a value that is not 8-aligned
// is evaluated from an aligned copy of its bytes instead.
class Selection {
public:
    explicit Selection(SRTableDat *table) : table_(table) {}
    Selection(const Selection &) = delete;
    Selection &operator=(const Selection &) = delete;
    ~Selection();
    // Converts the text with the table's in handle and compiles it. 0; -1 for a
    // persistent table whose stored values are damaged (the evaluator reads them without
    // bounds); c | 0x80000000 for a failure c of the conversion or compilation.
    int prepare(const char *text);
    // 0 and whether row r matches (a row lacking an element the expression addresses does
    // not), or c | 0x80000000.
    int matches(unsigned int row, bool &match);

private:
    SRTableDat *table_;
    void *program_ = nullptr;
    std::vector<unsigned int> structured_;             // columns of array and structured types
    std::vector<cu_variable_override_t> overrides_;     // one per column
    std::vector<std::vector<zt_uint64_t>> copies_;      // aligned copies, one per structured column
};

} // namespace sr_layout

#endif // SR_TABLEDAT_INTERNAL_H
