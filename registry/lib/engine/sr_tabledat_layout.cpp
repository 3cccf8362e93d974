// The views of a table's areas: the state record, column records, rows, field slots and
// stored values. Views keep offsets, never addresses, so they survive an area that grows
// and moves. A pointer-typed value is built into a scratch block first (its protocol
// form, text through the in handle) and then placed: appended when it grew, rewritten in
// place when it did not, so the length word, the reserved room and the dead-byte count
// always describe what was built.
#include <cerrno>
#include <memory>
#include <vector>

#include <cu_rsrc_hndl.h>
#include <zt_pmsg.h>

#include "sr_tabledat_internal.h"

using namespace sr_layout;

// ---- TableState -------------------------------------------------------------------

#define SR_STATE_FIELD(name) offsetof(SRStateLayout, name)

// The 32-bit getters below come through here with a byte offset taken from SRStateLayout, so a
// value is read from the area at each call and the view itself caches nothing.
zt_uint32_t SRTableDat::TableState::get32(size_t offset) const { return sr_layout::get32(map_, offset); }

// The two zeros say that the data does not lie within this area and leave the last option off. The
// displacement reported in moved is dropped, because the view keeps offsets and has no address to
// correct.
int SRTableDat::TableState::setBytes(size_t offset, const void *data, unsigned int length)
{
    std::ptrdiff_t moved;
    return map_->set(static_cast<unsigned int>(offset), data, length, moved, 0, 0);
}

int SRTableDat::TableState::set32(size_t offset, zt_uint32_t v) { return setBytes(offset, &v, 4); }

zt_uint32_t SRTableDat::TableState::stateTotalBytes() const { return get32(SR_STATE_FIELD(stateTotalBytes)); }
zt_uint32_t SRTableDat::TableState::stateUnusedBytes() const { return get32(SR_STATE_FIELD(stateUnusedBytes)); }
zt_uint32_t SRTableDat::TableState::totalColumns() const { return get32(SR_STATE_FIELD(totalColumns)); }
zt_uint32_t SRTableDat::TableState::totalRows() const { return get32(SR_STATE_FIELD(totalRows)); }
zt_uint32_t SRTableDat::TableState::variableTotalBytes() const { return get32(SR_STATE_FIELD(variableTotalBytes)); }
zt_uint32_t SRTableDat::TableState::variableUnusedBytes() const { return get32(SR_STATE_FIELD(variableUnusedBytes)); }
zt_uint32_t SRTableDat::TableState::rowChangeCounterColumnIndex() const
{
    return get32(SR_STATE_FIELD(rowChangeCounterColumnIndex));
}
zt_uint32_t SRTableDat::TableState::keyColumnIndex() const { return get32(SR_STATE_FIELD(keyColumnIndex)); }
zt_uint32_t SRTableDat::TableState::newColumnOffset() const { return get32(SR_STATE_FIELD(newColumnOffset)); }
zt_uint32_t SRTableDat::TableState::newRowOffset() const { return get32(SR_STATE_FIELD(newRowOffset)); }
zt_uint32_t SRTableDat::TableState::version() const { return get32(SR_STATE_FIELD(version)); }

// Joins two 32-bit reads, low half first; the high half is widened before the shift so that no bit
// is lost. A low word of 5 and a high word of 1 give 4294967301. The setter writes the eight bytes
// as they lie in memory, so both sides agree on a little-endian machine.
zt_uint64_t SRTableDat::TableState::tableChangeCounter() const
{
    zt_uint64_t low = get32(SR_STATE_FIELD(tableChangeCounter));
    zt_uint64_t high = get32(SR_STATE_FIELD(tableChangeCounter) + 4);
    return low | high << 32;
}

// The flag is one byte wide and its setter writes one byte, so the other three bytes of the word
// read here are masked off and must not influence the answer.
zt_uint8_t SRTableDat::TableState::keyColumnIsEstablished() const
{
    return static_cast<zt_uint8_t>(get32(SR_STATE_FIELD(keyColumnIsEstablished)) & 0xFF);
}

bool SRTableDat::TableState::commitOperationIsInProgress() const
{
    return (get32(SR_STATE_FIELD(commitOperationIsInProgress)) & 0xFF) != 0;
}

SRString SRTableDat::TableState::tableName() const
{
    // All 256 bytes of the name's room must lie within the area before any is copied.
    if (!map_->contains(kStateName, 256))
        damaged();
    char name[256];
    std::memcpy(name, map_->locate(kStateName), 255);
    // Only 255 bytes are copied and the terminator is set here, so a stored name without a NUL
    // ends at 255 characters instead of running on into other memory.
    name[255] = '\0';
    return SRString(name);
}

int SRTableDat::TableState::stateTotalBytes(zt_uint32_t v) { return set32(SR_STATE_FIELD(stateTotalBytes), v); }
int SRTableDat::TableState::stateUnusedBytes(zt_uint32_t v) { return set32(SR_STATE_FIELD(stateUnusedBytes), v); }
int SRTableDat::TableState::totalColumns(zt_uint32_t v) { return set32(SR_STATE_FIELD(totalColumns), v); }
int SRTableDat::TableState::totalRows(zt_uint32_t v) { return set32(SR_STATE_FIELD(totalRows), v); }
int SRTableDat::TableState::variableTotalBytes(zt_uint32_t v) { return set32(SR_STATE_FIELD(variableTotalBytes), v); }
int SRTableDat::TableState::variableUnusedBytes(zt_uint32_t v)
{
    return set32(SR_STATE_FIELD(variableUnusedBytes), v);
}
int SRTableDat::TableState::rowChangeCounterColumnIndex(zt_uint32_t v)
{
    return set32(SR_STATE_FIELD(rowChangeCounterColumnIndex), v);
}
int SRTableDat::TableState::keyColumnIndex(zt_uint32_t v) { return set32(SR_STATE_FIELD(keyColumnIndex), v); }
int SRTableDat::TableState::newColumnOffset(zt_uint32_t v) { return set32(SR_STATE_FIELD(newColumnOffset), v); }
int SRTableDat::TableState::newRowOffset(zt_uint32_t v) { return set32(SR_STATE_FIELD(newRowOffset), v); }
int SRTableDat::TableState::version(zt_uint32_t v) { return set32(SR_STATE_FIELD(version), v); }

int SRTableDat::TableState::tableChangeCounter(zt_uint64_t v)
{
    return setBytes(SR_STATE_FIELD(tableChangeCounter), &v, 8);
}

// Writes a single byte, leaving the three bytes after it as they were; the getter masks them away
// for this reason.
int SRTableDat::TableState::keyColumnIsEstablished(zt_uint8_t v)
{
    return setBytes(SR_STATE_FIELD(keyColumnIsEstablished), &v, 1);
}

// Raises the flag that commitOperationIsInProgress reads. It stays up until endCommitOperation
// writes zero, so a caller that leaves between the two calls leaves the table marked.
int SRTableDat::TableState::beginCommitOperation()
{
    zt_uint8_t one = 1;
    return setBytes(SR_STATE_FIELD(commitOperationIsInProgress), &one, 1);
}

int SRTableDat::TableState::endCommitOperation()
{
    zt_uint8_t zero = 0;
    return setBytes(SR_STATE_FIELD(commitOperationIsInProgress), &zero, 1);
}

// A null name is stored as an empty one. The length is checked before anything is written, so a
// name that is too long returns kNameTooLong and the former name stays.
int SRTableDat::TableState::tableName(const char *name)
{
    size_t length = name ? std::strlen(name) : 0;
    if (length > kMaxNameLength)
        return sr_code::kNameTooLong;
    // The extra byte is the terminator. A shorter name leaves the tail of the former one behind
    // it, which readers never reach because they stop at the NUL.
    return setBytes(kStateName, name ? name : "", static_cast<unsigned int>(length + 1));
}

// ---- FieldRecord ------------------------------------------------------------------

SRTableDat::FieldRecord::FieldRecord(SRTableDat *table, SRMap *owner, zt_data_type_t type, unsigned int slotOffset,
                                     unsigned char newSlot)
    : newSlot_(newSlot != 0 && isPointerType(type)), slot_(slotOffset), type_(type), owner_(owner), table_(table)
{
}

SRTableDat::FieldRecord::~FieldRecord() = default;

// The first four bytes of the slot. They are an offset into the variable area only for a pointer
// type whose value has been placed; for a fixed type they are part of the value itself.
unsigned int SRTableDat::FieldRecord::storedOffset() const { return get32(owner_, slot_); }

unsigned int SRTableDat::FieldRecord::totalLength() const
{
    // The slot of a new pointer-typed field may still hold old bytes, so it must not be followed
    // as an offset. Length 0 lets place treat the field as having nothing to replace.
    if (newSlot_)
        return 0;
    if (!isPointerType(type_))
        return kSlotBytes;
    return storedLength(table_->variableMap(), storedOffset());
}

// Returns an address inside an area, or null for a new slot. The address holds only until that
// area grows or moves, so a caller that is about to store something has to keep an offset instead.
const char *SRTableDat::FieldRecord::value() const
{
    if (newSlot_)
        return nullptr;
    if (!isPointerType(type_)) {
        if (!owner_->contains(slot_, kSlotBytes))
            damaged();
        return owner_->locate(slot_);
    }
    unsigned int offset = storedOffset();
    storedLength(table_->variableMap(), offset);
    // The offset in the slot names the length word and the data starts four bytes after it. Code
    // that receives this pointer relies on that: SetFieldValue and a raw write read the length
    // back from data - 4.
    return table_->variableMap()->locate(offset + 4);
}

// Builds the client form of the stored value in result. For a new slot result is left untouched,
// so the caller has to have initialized it.
void SRTableDat::FieldRecord::field(zt_value_t &result, cu_iconv *out) const
{
    if (newSlot_)
        return;
    const char *data = value();
    // A text of 7-bit characters reads the same through the table's out handle as
    // without it when that handle keeps them (the usual case): the converter is skipped.
    if (type_ == ZT_CHAR_PTR && out && out == table_->outHandle() && table_->readsAsciiUnconverted()) {
        const unsigned int length = totalLength();
        const char *end = static_cast<const char *>(std::memchr(data, 0, length));
        // A text with no NUL inside its stored length is not taken as ASCII and keeps its
        // converter. The NUL also bounds the scan, so bytes stored after the text do not matter.
        bool ascii = end != nullptr;
        for (const char *p = data; ascii && p < end; ++p)
            ascii = static_cast<unsigned char>(*p) < 0x80;
        if (ascii)
            out = nullptr;
    }
    SetFieldValue(type_, &result, data, out, 0);
}

// The zt_value_t comes from malloc and belongs to the caller, who releases it with free. A new
// slot gives null.
zt_value_t *SRTableDat::FieldRecord::field(cu_iconv *out) const
{
    if (newSlot_)
        return nullptr;
    auto *result = static_cast<zt_value_t *>(std::malloc(sizeof(zt_value_t)));
    if (!result)
        throw SRException(SR_CANNOT_MALLOC);
    // Building the value can throw, and the block has no other owner yet, so it is freed here
    // before the exception goes on.
    try {
        field(*result, out);
    } catch (...) {
        std::free(result);
        throw;
    }
    return result;
}

// Gives CompareFields a value that points straight into the area, with no allocation and no
// conversion. Before that it proves that the comparison cannot read past the stored length. The
// result must not be kept across a call that can grow the variable area.
zt_value_t SRTableDat::FieldRecord::comparable() const
{
    zt_value_t v;
    std::memset(&v, 0, sizeof v);
    const char *data = value();
    if (!data)
        damaged();
    if (!isPointerType(type_)) {
        std::memcpy(&v, data, sizeof v);
        return v;
    }
    unsigned int length = totalLength();
    // Text must end inside its stored length, a binary's byte count must fit in it, and a handle
    // must be there in full. Other pointer types pass unchecked, since CompareFields never looks
    // at their data.
    bool whole = true;
    if (type_ == ZT_CHAR_PTR) {
        whole = std::memchr(data, 0, length) != nullptr;
    } else if (type_ == ZT_BINARY_PTR) {
        zt_uint32_t bytes = 0;
        // The test for four bytes comes first because length - 4 is unsigned and would wrap for a
        // shorter value. With a stored length of 12, a count of 8 passes and a count of 9 does
        // not.
        whole = length >= 4 && (std::memcpy(&bytes, data, 4), bytes <= length - 4);
    } else if (type_ == ZT_RSRC_HANDLE_PTR) {
        whole = length >= sizeof(zt_resource_handle_t);
    }
    if (!whole)
        damaged();
    return pointerValue(type_, data);
}

// Sorts out what the union holds before the pointer overload takes over. A pointer type passes its
// pointer on, with flag as the raw marker. A fixed type normally passes the address of the union,
// so that its eight bytes are stored.
unsigned int SRTableDat::FieldRecord::value(const zt_value_t &value, cu_iconv *in, unsigned char flag)
{
    if (isPointerType(type_))
        return this->value(pointerOf(value), in, flag);
    // With flag 3 the union of a fixed type holds the address of the slot bytes, not the bytes
    // themselves. Passing the address of the union here would store the pointer as if it were the
    // value.
    if (flag == 3)
        return this->value(pointerOf(value), in, 3);
    return this->value(static_cast<const void *>(&value), in, 0);
}

namespace {

// The stored form of a client value: its protocol form built at offset 0 of a zeroed
// block of the size computed with the converter's usual multiplier, or with its largest
// when the converted text did not fit.
std::vector<char> buildStored(zt_data_type_t type, const void *pointer, cu_iconv *in)
{
    // A null pointer is stored as the empty value of its type, so the protocol routines are not
    // handed a null.
    zt_value_t value = pointerValue(type, pointer ? pointer : emptyValue(type));
    zt_uint16_t multiplier = in && in->cui_nominal_multiplier ? in->cui_nominal_multiplier : 1;
    // Never less than the first multiplier. With a nominal 1 and a maximum 4 the value is sized
    // for 1, and after ZT_PMSG_NO_ROOM once more for 4. Then multiplier equals largest, so the
    // loop cannot go round a third time.
    zt_uint16_t largest = in && in->cui_maximum_multiplier > multiplier ? in->cui_maximum_multiplier : multiplier;
    for (;;) {
        zt_uint32_t size = 0;
        int rc = zt_pmsg_size_conv_protocol_value_1(multiplier, 0, type, &value, &size);
        if (rc != 0)
            protocolFailure(rc);
        // The size is later increased by 4 for the length word in 32-bit arithmetic, and this
        // ceiling keeps that sum from wrapping.
        if (size > 0xFFFFFFF0u)
            throw SRException(SR_CANNOT_MALLOC);
        std::vector<char> stored(size, 0);
        zt_pmsg_value_t slot;
        zt_uint32_t next = 0;
        rc = zt_pmsg_build_conv_protocol_value_1(in, 0, type, &value, &slot, stored.data(), size, &next);
        if (rc == ZT_PMSG_NO_ROOM && multiplier < largest) {
            multiplier = largest;
            continue;
        }
        if (rc != 0)
            protocolFailure(rc);
        // The whole block is returned, not just the part up to next. The stored length can
        // therefore be larger than the converted value, with zeros behind it, and readers have to
        // look for the end of a text themselves.
        return stored;
    }
}

} // namespace

// Takes data from one of three places: this table's variable area, another stored value with its
// length word in front (raw), or a client value that must be built first. Returns the offset at
// which a value was appended, or 0 when it was written over the old one or into the slot.
unsigned int SRTableDat::FieldRecord::value(const void *data, cu_iconv *in, unsigned char raw)
{
    // A fixed value lives in the slot itself, so its eight bytes are simply overwritten and
    // neither the variable area nor its counters change. The source may lie in the same area,
    // which set is told.
    if (!isPointerType(type_)) {
        std::ptrdiff_t moved;
        int rc = owner_->set(slot_, data, kSlotBytes, moved, owner_->containsAddress(data), 1);
        if (rc != 0)
            throw SRException(rc);
        newSlot_ = false;
        return 0;
    }
    SRMap *variable = table_->variableMap();
    // Tested before raw, so a value of this table is recognized whatever the flag says.
    if (variable->containsAddress(data)) {
        // A value of this table: copied within the area, which may move as it grows.
        unsigned int offset = static_cast<unsigned int>(static_cast<const char *>(data) - variable->locate(0));
        // The length word lies in the four bytes before the data, so a smaller offset cannot
        // belong to a stored value.
        if (offset < 4)
            damaged();
        unsigned int size = storedLength(variable, offset - 4);
        // The offset is passed and the address dropped, since place may grow the area and must
        // find the source again afterwards.
        return place(nullptr, size, true, offset);
    }
    if (raw) {
        // Raw data is already in its stored form and is copied without conversion, its length
        // taken from the word in front of it. A caller may set raw only for a pointer that came
        // from a stored value.
        zt_uint32_t size;
        std::memcpy(&size, static_cast<const char *>(data) - 4, 4);
        return place(static_cast<const char *>(data), size, false, 0);
    }
    // The block is complete before place touches the table, so a value that cannot be converted
    // leaves the slot and the counters as they were.
    std::vector<char> stored = buildStored(type_, data, in);
    return place(stored.data(), static_cast<unsigned int>(stored.size()), false, 0);
}

// Stores size bytes behind a length word. Suppose the old length is 16, the new one 24 and the
// area is used up to 100. The old 16 bytes and their length word add 20 to the dead count. The new
// length goes to 100, the data to 104, the used total becomes 128, and 100 is returned.
unsigned int SRTableDat::FieldRecord::place(const char *data, unsigned int size, bool dataInArea, unsigned int dataOffset)
{
    SRMap *variable = table_->variableMap();
    TableState state = table_->state();
    unsigned int old = totalLength();
    unsigned int appended = 0;
    std::ptrdiff_t moved;
    if (newSlot_ || size > old) {
        // The value being replaced dies together with its length word. A new slot has no old
        // value, and counting one would make the dead total too high.
        if (!newSlot_)
            state.variableUnusedBytes(state.variableUnusedBytes() + old + 4);
        unsigned int at = state.variableTotalBytes();
        // Summed in 64 bits so that a total beyond the 32-bit offsets of the format is noticed
        // instead of wrapping to a low offset.
        unsigned long long end = static_cast<unsigned long long>(at) + size + 4;
        if (end > 0xFFFFFFFFull)
            throw SRException(SR_CANNOT_MALLOC);
        if (!variable->contains(at, size + 4)) {
            int rc = variable->increase(moved, size + 4);
            if (rc != 0)
                throw SRException(rc);
        }
        // Located only now, because the increase above may have moved the area and made an earlier
        // address stale.
        if (dataInArea)
            data = variable->locate(dataOffset);
        state.variableTotalBytes(static_cast<unsigned int>(end));
        put32(variable, at, size);
        int rc = variable->set(at + 4, data, size, moved, dataInArea, 0);
        if (rc != 0)
            throw SRException(rc);
        // The slot: the offset, and zeros in its unused half.
        zt_uint32_t slot[2] = {at, 0};
        put(owner_, slot_, slot, kSlotBytes);
        appended = at;
    } else {
        // The value fits in the old place, so the offset in the slot stays valid and only the
        // length word and the data change.
        unsigned int at = storedOffset();
        put32(variable, at, size);
        if (dataInArea)
            data = variable->locate(dataOffset);
        int rc = variable->set(at + 4, data, size, moved, dataInArea, 1);
        if (rc != 0)
            throw SRException(rc);
        // The length word now holds the smaller size, so the bytes behind it belong to no value
        // and count as dead. Going from 40 to 24 adds 16. A later value of 32 bytes is compared
        // with 24 and is appended.
        if (size < old)
            state.variableUnusedBytes(state.variableUnusedBytes() + old - size);
    }
    newSlot_ = false;
    // Called last, when the slot, the length word and the counters agree again. Addresses into the
    // variable area taken before this call must not be used after it.
    ReorganizeIfNecessary(table_);
    return appended;
}

// ---- Building and ordering client values -------------------------------------------

void SRTableDat::SetFieldValue(zt_data_type_t type, zt_value_t *out, const void *data, cu_iconv *handle,
                               unsigned char copyClient)
{
    if (isFixedType(type)) {
        // A fixed value is its eight slot bytes, so it is copied as it is and neither the
        // converter nor copyClient plays a part.
        std::memcpy(out, data, sizeof *out);
        return;
    }
    // Structured byte strings are stored but have no client form here.
    if (!isPointerType(type) || type == ZT_SBS_PTR)
        throw SRException(SR_INVALID_COLUMN);
    zt_pmsg_value_t slot;
    if (!copyClient) {
        // Without copyClient the data must be a stored value, because its length is read from the
        // four bytes in front of it. The anchor then describes the data as a single value at
        // offset 0.
        zt_uint32_t length;
        std::memcpy(&length, static_cast<const char *>(data) - 4, 4);
        slot.val_anchor.offset = 0;
        slot.val_anchor.length = length;
        int rc = zt_pmsg_build_conv_packed_client_value_1(handle, 0, type, out, &slot, data, length);
        if (rc != 0)
            protocolFailure(rc);
        return;
    }
    // A client value copied into one block: through its protocol form, unconverted.
    std::vector<char> stored = buildStored(type, data, nullptr);
    // The block has no length word in front of it, so its own size goes into the anchor instead.
    slot.val_anchor.offset = 0;
    slot.val_anchor.length = static_cast<zt_uint32_t>(stored.size());
    int rc = zt_pmsg_build_conv_packed_client_value_1(nullptr, 0, type, out, &slot, stored.data(),
                                                      static_cast<zt_uint32_t>(stored.size()));
    if (rc != 0)
        protocolFailure(rc);
}

namespace {
// Compares instead of subtracting, so -2147483648 against 1 gives -1 with no overflow.
template <typename T> int order(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }
} // namespace

// Negative, zero or positive, as with strcmp. Both values must be of the given type, and their
// pointers must not be null. Stored values come through comparable, which has checked their
// bounds.
int SRTableDat::CompareFields(const zt_value_t &a, const zt_value_t &b, zt_data_type_t type)
{
    switch (type) {
    case ZT_INT32:
        return order(a.val_int32, b.val_int32);
    case ZT_INT64:
        return order(a.val_int64, b.val_int64);
    case ZT_UINT32:
        return order(a.val_uint32, b.val_uint32);
    case ZT_UINT64:
        return order(a.val_uint64, b.val_uint64);
    case ZT_FLOAT32:
        return order(a.val_float32, b.val_float32); // unordered values compare equal
    case ZT_FLOAT64:
        return order(a.val_float64, b.val_float64);
    case ZT_CHAR_PTR:
        // Byte order of the two texts, with no regard to language or case. Both have to be in the
        // same code set for the result to mean anything.
        return std::strcmp(a.ptr_char, b.ptr_char);
    // Stored binaries and handles are compared where they lie, which a damaged table
    // may not have aligned: they are read byte-wise.
    case ZT_BINARY_PTR: {
        const auto *pa = reinterpret_cast<const unsigned char *>(a.ptr_binary);
        const auto *pb = reinterpret_cast<const unsigned char *>(b.ptr_binary);
        zt_uint32_t la, lb;
        std::memcpy(&la, pa, 4);
        std::memcpy(&lb, pb, 4);
        // Length decides before content: a binary of 2 bytes comes before one of 3, whatever the
        // bytes are. The order of keyed rows depends on this rule, so changing it would make
        // existing tables unsearchable.
        if (la != lb)
            return static_cast<int>(la - lb);
        int c = la ? std::memcmp(pa + 4, pb + 4, la) : 0;
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case ZT_RSRC_HANDLE_PTR: {
        zt_resource_handle_t ha, hb;
        std::memcpy(&ha, static_cast<const void *>(a.ptr_rsrc_handle), sizeof ha);
        std::memcpy(&hb, static_cast<const void *>(b.ptr_rsrc_handle), sizeof hb);
        return cu_rsrc_hndl_cmp_1(&ha, &hb);
    }
    default:
        return -1; // structured values never compare equal
    }
}

// ---- ColumnRecord -----------------------------------------------------------------

SRTableDat::ColumnRecord::ColumnRecord(SRTableDat *table, unsigned int start) : start_(start), table_(table) {}

SRTableDat::ColumnRecord::~ColumnRecord() = default;

const char *SRTableDat::ColumnRecord::name() const
{
    // The whole record is checked, not just its name. The address returned is good only until the
    // columns area moves.
    if (!table_->columnsMap()->contains(start_, kCol))
        damaged();
    return table_->columnsMap()->locate(start_);
}

zt_data_type_t SRTableDat::ColumnRecord::type() const
{
    return asType(get32(table_->columnsMap(), start_ + kColType));
}

sr_qualifier_t SRTableDat::ColumnRecord::qualifier() const
{
    return asQualifier(get32(table_->columnsMap(), start_ + kColQualifier));
}

// A default is kept like a field of a row, except that its slot lies in the column record. Fixed
// values sit in the record and pointer types refer to the variable area, so the same view serves
// both.
SRTableDat::FieldRecord SRTableDat::ColumnRecord::defaultValue() const
{
    return FieldRecord(table_, table_->columnsMap(), type(), start_ + kColDefault, 0);
}

unsigned int SRTableDat::ColumnRecord::valueAsOffset() const { return get32(table_->columnsMap(), start_ + kColDefault); }
// Replaces the offset word alone. The value it referred to stays where it is and the dead-byte
// count does not change.
void SRTableDat::ColumnRecord::valueAsOffset(unsigned int offset) { put32(table_->columnsMap(), start_ + kColDefault, offset); }
unsigned int SRTableDat::ColumnRecord::aggregateInfoAsOffset() const
{
    return get32(table_->columnsMap(), start_ + kColStructure);
}
void SRTableDat::ColumnRecord::aggregateInfoAsOffset(unsigned int offset)
{
    put32(table_->columnsMap(), start_ + kColStructure, offset);
}

void SRTableDat::ColumnRecord::name(const char *name)
{
    // The name must not be null. Its length is checked before the write, because a longer name
    // would run into the fields that follow it in the record.
    size_t length = std::strlen(name);
    if (length > kMaxNameLength)
        throw SRException(SR_INVALID_COLUMN);
    put(table_->columnsMap(), start_, name, static_cast<unsigned int>(length + 1));
}

void SRTableDat::ColumnRecord::type(zt_data_type_t type) { put32(table_->columnsMap(), start_ + kColType, type); }

void SRTableDat::ColumnRecord::qualifier(sr_qualifier_t qualifier)
{
    put32(table_->columnsMap(), start_ + kColQualifier, qualifier);
}

int SRTableDat::ColumnRecord::defaultValue(const zt_value_t &value, cu_iconv *in, unsigned char mode)
{
    // The type is read back from the record, so it has to be written before the default is. A
    // nonzero mode marks the slot as new, which keeps its old bytes from being taken for a value
    // to replace.
    FieldRecord slot(table_, table_->columnsMap(), type(), start_ + kColDefault, mode != 0);
    slot.value(value, in, mode == 3 ? 3 : 0);
    return 0;
}

// Unpacks the stored definition into a heap structure that the caller releases with
// FreeAggregateInfo. A column that is not structured gives null.
sr_sd_def_struct_t *SRTableDat::ColumnRecord::aggregateInfo() const
{
    if (!isStructuredType(type()))
        return nullptr;
    FieldRecord slot(table_, table_->columnsMap(), ZT_BINARY_PTR, start_ + kColStructure, 0);
    const char *data = slot.value();
    unsigned int length = slot.totalLength();
    // The stored binary: u32 byte count, then u32 n and n entries {u32 type, name, NUL}.
    zt_uint32_t bytes = 0, n = 0;
    if (length < 4)
        damaged();
    std::memcpy(&bytes, data, 4);
    // The count must stay within the stored length and leave room for the number of entries.
    if (bytes > length - 4 || bytes < 4)
        damaged();
    const char *p = data + 8, *end = data + 4 + bytes;
    std::memcpy(&n, data + 4, 4);
    // An entry takes at least 5 bytes, its type and the NUL of an empty name, so 24 bytes can hold
    // at most 4 entries. Checking this before the allocation also keeps a damaged count from
    // asking for a huge block.
    if (n > (bytes - 4) / 5)
        damaged();
    size_t size = offsetof(sr_sd_def_struct_t, fields) + static_cast<size_t>(n) * sizeof(sr_typed_field_struct_t);
    // Zeroed and owned from the start, so that a throw in the loop releases the entries read so
    // far. The maximum keeps the block at full structure size even when there are no entries.
    std::unique_ptr<sr_sd_def_struct_t, void (*)(sr_sd_def_struct_t *)> def(
        static_cast<sr_sd_def_struct_t *>(std::calloc(1, std::max(size, sizeof(sr_sd_def_struct_t)))),
        FreeAggregateInfo);
    if (!def)
        throw SRException(SR_CANNOT_MALLOC);
    for (zt_uint32_t i = 0; i < n; ++i) {
        zt_uint32_t fieldType;
        if (end - p < 5)
            damaged();
        std::memcpy(&fieldType, p, 4);
        p += 4;
        // The search stops at the end of the binary, so a name without a terminator is found out
        // before strdup could run past it.
        const char *nul = static_cast<const char *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        if (!nul)
            damaged();
        char *fieldName = strdup(p);
        if (!fieldName)
            throw SRException(SR_CANNOT_MALLOC);
        std::memcpy(&def->fields[i].type, &fieldType, 4); // as stored, whatever it is
        def->fields[i].field = fieldName;
        // Raised only after the entry's name is in place, so the count covers complete entries
        // alone if a later one turns out to be damaged.
        def->number_of_fields = i + 1;
        p = nul + 1;
    }
    return def.release();
}

// Packs the definition into the layout that the reader above unpacks. A null definition is stored
// as one with no entries, and an entry without a name gets an empty one.
int SRTableDat::ColumnRecord::aggregateInfo(const sr_sd_def_struct_t *def, cu_iconv *in, unsigned char newColumn)
{
    zt_uint32_t n = def ? def->number_of_fields : 0;
    // Counts the entry number and the entries but not the leading byte count. Two fields named id
    // and total give 4 + 7 + 10 = 21, and the block is 25 bytes long.
    unsigned long long bytes = 4;
    for (zt_uint32_t i = 0; i < n; ++i)
        bytes += 5 + (def->fields[i].field ? std::strlen(def->fields[i].field) : 0);
    if (bytes > 0xFFFFFF00ull)
        throw SRException(SR_INVALID_COLUMN);
    std::vector<char> block(static_cast<size_t>(bytes) + 4);
    zt_uint32_t length = static_cast<zt_uint32_t>(bytes);
    std::memcpy(block.data(), &length, 4);
    std::memcpy(block.data() + 4, &n, 4);
    char *p = block.data() + 8;
    for (zt_uint32_t i = 0; i < n; ++i) {
        zt_uint32_t fieldType = rawEnum(def->fields[i].type);
        const char *fieldName = def->fields[i].field ? def->fields[i].field : "";
        size_t nameBytes = std::strlen(fieldName) + 1;
        std::memcpy(p, &fieldType, 4);
        std::memcpy(p + 4, fieldName, nameBytes);
        p += 4 + nameBytes;
    }
    // Stored as an ordinary binary value, which is why the block starts with its byte count.
    // newColumn has to be nonzero for a fresh record, whose structure slot may hold anything.
    FieldRecord slot(table_, table_->columnsMap(), ZT_BINARY_PTR, start_ + kColStructure, newColumn);
    slot.value(static_cast<const void *>(block.data()), in, 0);
    return 0;
}

// Fills definition with copies that the caller owns. The default's text goes through out, while
// the name is copied as it is stored.
void SRTableDat::ColumnRecord::column(sr_column_struct_t &definition, cu_iconv *out) const
{
    std::memset(&definition, 0, sizeof definition);
    definition.type = type();
    definition.qualifier = qualifier();
    // Outside the try block, since nothing has been allocated before it and a throw here leaves
    // nothing to release.
    definition.sd_defn = aggregateInfo();
    try {
        defaultValue().field(definition.default_value, out);
        definition.name = strdup(name());
        if (!definition.name)
            throw SRException(SR_CANNOT_MALLOC);
    } catch (...) {
        // Releases what was already built and clears the definition, so the caller never sees
        // pointers to freed memory.
        FreeField(definition.type, definition.default_value);
        FreeAggregateInfo(definition.sd_defn);
        std::memset(&definition, 0, sizeof definition);
        throw;
    }
}

// ---- RowRecord --------------------------------------------------------------------

SRTableDat::InvalidRowFieldIndexException::~InvalidRowFieldIndexException() = default;

SRTableDat::RowRecord::RowRecord(SRTableDat *table, unsigned int start) : start_(start), table_(table) {}

SRTableDat::RowRecord::~RowRecord() = default;

void SRTableDat::RowRecord::checkIndex(unsigned int i) const
{
    // The column count is read at each call, so a view made before a column was added follows the
    // current table.
    if (i >= table_->state().totalColumns())
        throw InvalidRowFieldIndexException(static_cast<int>(i));
}

// The type comes from column i, because the row's slots carry no type of their own. The result is
// a view of the slot, not a copy.
SRTableDat::FieldRecord SRTableDat::RowRecord::value(unsigned int i) const
{
    checkIndex(i);
    zt_data_type_t type = ColumnRecord(table_, i * kCol).type();
    return FieldRecord(table_, table_->rowsMap(), type, start_ + i * kSlotBytes, 0);
}

// Takes the index as given, without checkIndex. The word is an offset only when the column has a
// pointer type.
unsigned int SRTableDat::RowRecord::valueAsOffset(unsigned int i) const
{
    return get32(table_->rowsMap(), static_cast<unsigned long long>(start_) + i * kSlotBytes);
}

void SRTableDat::RowRecord::valueAsOffset(unsigned int i, unsigned int offset)
{
    put32(table_->rowsMap(), start_ + i * kSlotBytes, offset);
}

// Mode 0 replaces the value of an existing row; any other mode marks the slot as new. With 1 the
// value comes from a client, with 2 it is the address of data of this table, and with 3 a pointer
// type refers to data with a length word in front.
int SRTableDat::RowRecord::value(unsigned int i, zt_data_type_t type, const zt_value_t &value, cu_iconv *in,
                                 unsigned char mode)
{
    checkIndex(i);
    FieldRecord field(table_, table_->rowsMap(), type, start_ + i * kSlotBytes, mode != 0);
    // The pointer overload is called directly, so a fixed column receives the eight bytes that the
    // address refers to and not the address itself.
    if (mode == 2)
        field.value(pointerOf(value), in, 0);
    else
        field.value(value, in, mode == 3 ? 1 : 0);
    return 0;
}

// ---- Iterators --------------------------------------------------------------------

SRTableDat::ColumnIterator::ColumnIterator(SRTableDat *table)
    : table_(table), record_(nullptr), total_(table->state().totalColumns()), index_(0)
{
}

// The iterator owns the record it returns, so callers must not delete it or keep it beyond the
// iterator.
SRTableDat::ColumnIterator::~ColumnIterator() { delete record_; }

SRTableDat::ColumnRecord *SRTableDat::ColumnIterator::first()
{
    index_ = 0;
    if (total_ == 0)
        return nullptr;
    if (!record_)
        record_ = new ColumnRecord(table_, 0);
    // One record is reused for the whole walk: a pointer from an earlier step shows the current
    // column, not the one it was obtained for.
    record_->start(0);
    return record_;
}

// Written as a postfix operator, yet it advances first and returns the new position, or null past
// the end. The end is set by the column count at construction.
SRTableDat::ColumnRecord *SRTableDat::ColumnIterator::operator++(int)
{
    if (++index_ < total_ && record_) {
        record_->start(index_ * kCol);
        return record_;
    }
    // The record is gone after the last step, so a pointer kept from the loop is no longer valid.
    // A new walk begins with first, which creates another one.
    delete record_;
    record_ = nullptr;
    return nullptr;
}

SRTableDat::RowIterator::RowIterator(SRTableDat *table)
    : table_(table), record_(nullptr), total_(table->state().totalRows()), index_(0)
{
}

SRTableDat::RowIterator::~RowIterator() { delete record_; }

SRTableDat::RowRecord *SRTableDat::RowIterator::first()
{
    index_ = 0;
    if (total_ == 0)
        return nullptr;
    if (!record_)
        record_ = new RowRecord(table_, 0);
    record_->start(0);
    return record_;
}

SRTableDat::RowRecord *SRTableDat::RowIterator::operator++(int)
{
    if (++index_ < total_ && record_) {
        // Rows have no header, so a row starts at its number times the row width. With 3 columns,
        // row 2 starts at 2 * 3 * 8 = 48.
        record_->start(index_ * table_->state().totalColumns() * kSlotBytes);
        return record_;
    }
    delete record_;
    record_ = nullptr;
    return nullptr;
}

// ---- Making room ------------------------------------------------------------------

SRTableDat::ColumnRecord *SRTableDat::appendColumn()
{
    // Returns a record that the caller owns and has to fill, or null when the area cannot grow.
    // Its bytes are not cleared here, so the default and the structure must be written as new
    // slots.
    TableState st = state();
    unsigned int at = st.newColumnOffset();
    if (!columnsMap()->contains(at, kCol)) {
        std::ptrdiff_t moved;
        // Room for ten columns is added at a time, so that a series of appends does not grow the
        // area at each step.
        if (columnsMap()->increase(moved, 10 * kCol) != 0)
            return nullptr;
    }
    // The offset and the count have to advance together, because readers reach columns by count
    // and the next append goes by offset.
    st.newColumnOffset(at + kCol);
    st.totalColumns(st.totalColumns() + 1);
    return new ColumnRecord(this, at);
}

// Opens a gap at index and returns a row that the caller owns, or null without room. The new slots
// still hold old bytes, often a copy of the row that moved up. They must be written with a nonzero
// mode, or that row's values would be overwritten or counted as dead.
SRTableDat::RowRecord *SRTableDat::insertRow(unsigned int index)
{
    TableState st = state();
    unsigned int rows = st.totalRows();
    if (index > rows)
        throw SRException(SR_INVALID_ROW_INDEX);
    unsigned long long rowBytes = static_cast<unsigned long long>(st.totalColumns()) * kSlotBytes;
    unsigned long long end = st.newRowOffset() + rowBytes;
    // Checked in 64 bits: both the new end and the step of 20 rows have to fit the 32-bit
    // arguments used below.
    if (end > 0xFFFFFFFFull || rowBytes * 20 > 0xFFFFFFFFull)
        return nullptr;
    if (!rowsMap()->contains(st.newRowOffset(), static_cast<unsigned int>(rowBytes))) {
        std::ptrdiff_t moved;
        if (rowsMap()->increase(moved, static_cast<unsigned int>(rowBytes * 20)) != 0)
            return nullptr;
    }
    st.newRowOffset(static_cast<unsigned int>(end));
    unsigned int r = static_cast<unsigned int>(rowBytes);
    // The rows from index on move up by one row before the count changes. With 5 rows of 24 bytes
    // and index 2, the 72 bytes at 48 go to 72. An index equal to the row count appends, and
    // nothing moves.
    if (index < rows)
        rowsMap()->move((index + 1) * r, index * r, (rows - index) * r);
    st.totalRows(rows + 1);
    return new RowRecord(this, index * r);
}

zt_data_type_t SRTableDat::columnTypeByName(const SRString &name)
{
    unsigned int n = state().totalColumns();
    for (unsigned int i = 0; i < n; ++i) {
        ColumnRecord record(this, i * kCol);
        if (std::strcmp(record.name(), name) == 0)
            return record.type();
    }
    // Reached when no column has exactly this name; the comparison respects case.
    return ZT_UNKNOWN;
}
