// Checks of a table's layout against the bytes its areas really hold, for tables read
// from files that a crash, a full disk or a bad block may have damaged: the state and the
// column records whenever another process may have changed them, every stored value
// when a table is opened. A table that fails is refused with -1, never read past its
// areas.
#include <cstdlib>
#include <vector>

#include <zt_pmsg.h>

#include "sr_tabledat_internal.h"

using namespace sr_layout;

namespace {

// Every stored value of a sound table starts on a 4-byte boundary: values are appended
// with their length word and a length that is a multiple of 8. Readers of the stored
// form (the expression evaluator, the comparisons) rely on that alignment.
bool aligned(unsigned int offset) { return offset % 4 == 0; }

// A stored value at `offset` lies below `used` and reads as a value of its type.
bool storedValueIsSound(const SRMap *variable, zt_data_type_t type, unsigned int offset, unsigned int used)
{
    if (used < 4 || offset > used - 4 || !aligned(offset))
        return false;
    zt_uint32_t length = get32(variable, offset);
    if (length == 0 || length > used - offset - 4)
        return false;
    zt_pmsg_value_t slot;
    slot.val_anchor.offset = 0;
    slot.val_anchor.length = length;
    zt_value_t value;
    // Building a packed client value reads the stored form only, checking every anchor,
    // count and length in it.
    if (zt_pmsg_build_conv_packed_client_value_1(nullptr, 0, type, &value, &slot, variable->locate(offset + 4),
                                                 length) != 0)
        return false;
    std::free(const_cast<void *>(pointerOf(value)));
    return true;
}

// Only the slot's place: the value lies below `used`.
bool storedValueFits(const SRMap *variable, unsigned int offset, unsigned int used)
{
    if (used < 4 || offset > used - 4 || !aligned(offset))
        return false;
    zt_uint32_t length = get32(variable, offset);
    return length <= used - offset - 4;
}

} // namespace

int SRTableDat::checkLayout()
{
    try {
        const SRMap *stateArea = stateMap(), *columnArea = columnsMap(), *rowArea = rowsMap(),
                    *variable = variableMap();
        if (!stateArea->contains(0, sizeof(SRStateLayout)))
            return sr_code::kInternal;
        TableState st = state();
        unsigned long long columns = st.totalColumns(), rows = st.totalRows();
        unsigned long long columnBytes = columns * kCol, rowBytes = rows * columns * kSlotBytes;
        unsigned int used = st.variableTotalBytes();
        bool sound = st.stateTotalBytes() >= kStateTotalBytes && st.stateTotalBytes() <= stateArea->totalBytes() &&
                     std::memchr(stateArea->locate(kStateName), 0, 256) != nullptr && columns >= 1 &&
                     columnBytes <= columnArea->totalBytes() && st.newColumnOffset() == columnBytes &&
                     rowBytes <= rowArea->totalBytes() && st.newRowOffset() == rowBytes &&
                     used <= variable->totalBytes() && st.variableUnusedBytes() <= used &&
                     st.rowChangeCounterColumnIndex() == 0 && st.keyColumnIsEstablished() <= 1 &&
                     (!st.keyColumnIsEstablished() || st.keyColumnIndex() < columns);
        if (!sound)
            return sr_code::kInternal;
        unsigned int keys = 0;
        for (unsigned int c = 0; c < columns; ++c) {
            ColumnRecord record(this, c * kCol);
            zt_uint32_t type = record.type(), qualifier = record.qualifier();
            if (!std::memchr(record.name(), 0, 256) || CheckFieldType(static_cast<zt_data_type_t>(type)) != 0 ||
                qualifier < SR_STANDARD || qualifier > SR_PRIMARY_KEY)
                return sr_code::kInternal;
            if (c == 0 && (type != ZT_UINT64 || qualifier != SR_SYSTEM))
                return sr_code::kInternal;
            if (qualifier == SR_PRIMARY_KEY && (++keys > 1 || st.keyColumnIndex() != c || isStructuredType(type)))
                return sr_code::kInternal;
            if (isPointerType(type) && !storedValueFits(variable, record.valueAsOffset(), used))
                return sr_code::kInternal;
            if (isStructuredType(type)) {
                if (!storedValueFits(variable, record.aggregateInfoAsOffset(), used))
                    return sr_code::kInternal;
                FreeAggregateInfo(record.aggregateInfo()); // throws when malformed
            }
        }
        if (keys != st.keyColumnIsEstablished())
            return sr_code::kInternal;
        return 0;
    } catch (const SRException &) {
        return sr_code::kInternal;
    }
}

int SRTableDat::verifyIfChanged()
{
    std::lock_guard<std::mutex> hold(verifyMutex_);
    Seen now{};
    try {
        now.key = maps_->key();
        now.sizes[0] = stateMap()->totalBytes();
        now.sizes[1] = columnsMap()->totalBytes();
        now.sizes[2] = rowsMap()->totalBytes();
        now.sizes[3] = variableMap()->totalBytes();
        now.counter = state().tableChangeCounter();
        now.valid = true;
    } catch (const SRException &) {
        return sr_code::kInternal;
    }
    if (seen_.valid && seen_.key == now.key && std::memcmp(seen_.sizes, now.sizes, sizeof now.sizes) == 0 &&
        seen_.counter == now.counter)
        return 0;
    int rc = checkLayout();
    seen_ = rc == 0 ? now : Seen{};
    return rc;
}

// Stored values are checked again only when the committed state may differ from the one
// last found sound: another generation, other area sizes, another change counter, or a
// change begun by this process.
int SRTableDat::verifyStoredValuesIfChanged()
{
    std::lock_guard<std::mutex> hold(verifyMutex_);
    Seen now{};
    try {
        now.key = maps_->key();
        TableState st = state();
        now.sizes[0] = st.totalRows();
        now.sizes[1] = st.totalColumns();
        now.sizes[2] = st.variableTotalBytes();
        now.sizes[3] = variableMap()->totalBytes();
        now.counter = st.tableChangeCounter();
        now.valid = true;
    } catch (const SRException &) {
        return sr_code::kInternal;
    }
    if (valuesSeen_.valid && valuesSeen_.key == now.key &&
        std::memcmp(valuesSeen_.sizes, now.sizes, sizeof now.sizes) == 0 && valuesSeen_.counter == now.counter)
        return 0;
    int rc = verifyStoredValues();
    valuesSeen_ = rc == 0 ? now : Seen{};
    return rc;
}

void SRTableDat::forgetVerifiedValues()
{
    std::lock_guard<std::mutex> hold(verifyMutex_);
    valuesSeen_ = Seen{};
}

int SRTableDat::verifyStoredValues()
{
    try {
        TableState st = state();
        const unsigned int columns = st.totalColumns(), rows = st.totalRows(), used = st.variableTotalBytes();
        const SRMap *variable = variableMap();
        std::vector<zt_data_type_t> types(columns);
        for (unsigned int c = 0; c < columns; ++c) {
            ColumnRecord record(this, c * kCol);
            types[c] = record.type();
            if (isPointerType(types[c]) &&
                !storedValueIsSound(variable, types[c], record.valueAsOffset(), used))
                return sr_code::kInternal;
        }
        for (unsigned int r = 0; r < rows; ++r) {
            RowRecord row(this, r * columns * kSlotBytes);
            for (unsigned int c = 0; c < columns; ++c)
                if (isPointerType(types[c]) && !storedValueIsSound(variable, types[c], row.valueAsOffset(c), used))
                    return sr_code::kInternal;
        }
        return 0;
    } catch (const SRException &) {
        return sr_code::kInternal;
    }
}
