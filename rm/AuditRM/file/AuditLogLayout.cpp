// The audit log's encoders and decoders. The writer and the sizes of the record actions
// are one computation (fieldBytes), so a record's size and what is written into it
// cannot disagree; the readers check every offset against the record's extent before
// they follow it.
#include "AuditLogLayout.h"

#include <algorithm>

namespace auditrm {

namespace {

constexpr uint64_t roundUp4(uint64_t n)
{
    return (n + 3) & ~uint64_t{3};
}

bool scalarArray(zt_data_type_t t)
{
    return t >= ZT_INT32_ARRAY && t <= ZT_FLOAT64_ARRAY;
}

uint32_t count(const zt_array_t *a)
{
    return a ? a->element_count : 0;
}

uint32_t binaryLength(const zt_binary_t *b)
{
    return b ? b->length : 0;
}

// A scalar's 4 or 8 bytes into a slot.
void putScalar(unsigned char *slot, zt_data_type_t type, const zt_value_t &v)
{
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
        st32(slot, v.val_uint32);
        break;
    case ZT_FLOAT32: {
        uint32_t bits;
        memcpy(&bits, &v.val_float32, 4);
        st32(slot, bits);
        break;
    }
    case ZT_FLOAT64: {
        uint64_t bits;
        memcpy(&bits, &v.val_float64, 8);
        st64(slot, bits);
        break;
    }
    default:
        st64(slot, v.val_uint64);
        break;
    }
}

zt_value_t getScalar(const unsigned char *slot, zt_data_type_t type)
{
    zt_value_t v;
    v.val_uint64 = 0;
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
        v.val_uint32 = ld32(slot);
        break;
    case ZT_FLOAT32: {
        const uint32_t bits = ld32(slot);
        memcpy(&v.val_float32, &bits, 4);
        break;
    }
    case ZT_FLOAT64: {
        const uint64_t bits = ld64(slot);
        memcpy(&v.val_float64, &bits, 8);
        break;
    }
    default:
        v.val_uint64 = ld64(slot);
        break;
    }
    return v;
}

zt_data_type_t baseOf(zt_data_type_t arrayType)
{
    return static_cast<zt_data_type_t>(arrayType - ZT_INT32_ARRAY + ZT_INT32);
}

// Writes one field's variable data at `data` (when out is not null) and gives its size.
// The one place that decides a field's bytes: variableSize runs it without writing.
uint64_t fieldBytes(zt_data_type_t type, const zt_value_t &v, unsigned char *out)
{
    switch (type) {
    case ZT_CHAR_PTR: {
        const char *s = v.ptr_char ? v.ptr_char : "";
        const size_t n = strlen(s) + 1;
        if (out)
            memcpy(out, s, n);
        return roundUp4(n);
    }
    case ZT_BINARY_PTR: {
        const uint32_t n = binaryLength(v.ptr_binary);
        if (out) {
            st32(out, n);
            if (n)
                memcpy(out + 4, v.ptr_binary->data, n);
        }
        return roundUp4(uint64_t{4} + n);
    }
    case ZT_RSRC_HANDLE_PTR:
        if (out && v.ptr_rsrc_handle)
            memcpy(out, v.ptr_rsrc_handle, 20);
        return 20;
    case ZT_CHAR_PTR_ARRAY:
    case ZT_BINARY_PTR_ARRAY:
    case ZT_RSRC_HANDLE_PTR_ARRAY: {
        const zt_array_t *a = v.ptr_array;
        const uint32_t n = count(a);
        uint64_t at = 8 + uint64_t{8} * n;
        if (out)
            st32(out, n);
        for (uint32_t k = 0; k < n; ++k) {
            if (out)
                st32(out + 8 + 8 * uint64_t{k}, static_cast<uint32_t>(at));
            const zt_value_t &e = a->elements[k];
            if (type == ZT_CHAR_PTR_ARRAY) {
                const char *s = e.ptr_char ? e.ptr_char : "";
                const size_t len = strlen(s) + 1;
                if (out)
                    memcpy(out + at, s, len);
                at += len;
            } else if (type == ZT_BINARY_PTR_ARRAY) {
                const uint32_t len = binaryLength(e.ptr_binary);
                if (out) {
                    st32(out + at, len);
                    if (len)
                        memcpy(out + at + 4, e.ptr_binary->data, len);
                }
                at += roundUp4(uint64_t{4} + len);
            } else {
                if (out && e.ptr_rsrc_handle)
                    memcpy(out + at, e.ptr_rsrc_handle, 20);
                at += 20;
            }
        }
        return roundUp4(at);
    }
    default:
        if (scalarArray(type)) {
            const zt_array_t *a = v.ptr_array;
            const uint32_t n = count(a);
            if (out) {
                st32(out, n);
                const zt_data_type_t base = baseOf(type);
                for (uint32_t k = 0; k < n; ++k)
                    putScalar(out + 8 + 8 * uint64_t{k}, base, a->elements[k]);
            }
            return 8 + uint64_t{8} * n;
        }
        return 0;
    }
}

} // namespace

LogHeader readLogHeader(const unsigned char *f)
{
    const unsigned char *p = f + kLogHeaderAt;
    LogHeader h;
    h.magic = ld32(p + kHdrMagic);
    h.lastSeq = ld64(p + kHdrLastSeq);
    h.first = ld32(p + kHdrFirst);
    h.last = ld32(p + kHdrLast);
    return h;
}

void writeLogHeader(unsigned char *f, const LogHeader &h)
{
    unsigned char *p = f + kLogHeaderAt;
    st32(p + kHdrMagic, h.magic);
    st64(p + kHdrLastSeq, h.lastSeq);
    st32(p + kHdrFirst, h.first);
    st32(p + kHdrLast, h.last);
}

RecordHeader readRecordHeader(const unsigned char *r)
{
    RecordHeader h;
    h.magic = ld32(r + kRecMagic);
    h.next = ld32(r + kRecNext);
    h.prev = ld32(r + kRecPrev);
    h.bodyLength = ld32(r + kRecLength);
    h.checksum = ld32(r + kRecChecksum);
    return h;
}

void writeRecordHeader(unsigned char *r, const RecordHeader &h)
{
    st32(r + kRecMagic, h.magic);
    st32(r + kRecNext, h.next);
    st32(r + kRecPrev, h.prev);
    st32(r + kRecLength, h.bodyLength);
    st32(r + kRecChecksum, h.checksum);
}

CommonValues readCommon(const unsigned char *body)
{
    CommonValues c;
    c.time = static_cast<int64_t>(ld64(body + kBodyTime));
    c.subsystem = ld32(body + kBodySubsystem);
    c.seq = static_cast<int64_t>(ld64(body + kBodySeq));
    c.category = ld32(body + kBodyCategory);
    c.templateId = ld32(body + kBodyTemplate);
    return c;
}

void writeCommon(unsigned char *body, const CommonValues &c)
{
    st64(body + kBodyTime, static_cast<uint64_t>(c.time));
    st64(body + kBodySubsystem, c.subsystem);
    st64(body + kBodySeq, static_cast<uint64_t>(c.seq));
    st64(body + kBodyCategory, c.category);
    st64(body + kBodyTemplate, c.templateId);
}

uint32_t chkSum(const unsigned char *bytes, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += bytes[i];
    return sum;
}

bool storableType(zt_data_type_t t)
{
    return t >= ZT_INT32 && t <= ZT_RSRC_HANDLE_PTR_ARRAY && t != ZT_SD_PTR && t != ZT_SBS_PTR;
}

bool pointerType(zt_data_type_t t)
{
    return t >= ZT_CHAR_PTR && t <= ZT_RSRC_HANDLE_PTR_ARRAY && t != ZT_SD_PTR && t != ZT_SBS_PTR;
}

uint64_t variableSize(zt_data_type_t type, const zt_value_t &value)
{
    return fieldBytes(type, value, nullptr);
}

uint64_t recordSize(const RecordShape &shape, const zt_value_t *values)
{
    uint64_t size = kRecFields + uint64_t{kSlotSize} * shape.fieldCount();
    for (uint32_t i = 0; i < shape.fieldCount(); ++i)
        size += variableSize(shape.types[i], values[i]);
    return size;
}

void writeRecord(unsigned char *f, uint32_t at, uint32_t size, const CommonValues &common, const RecordShape &shape,
                 const zt_value_t *values)
{
    unsigned char *r = f + at;
    memset(r, 0, size);
    writeCommon(r + kRecHeaderSize, common);
    uint32_t data = at + kRecFields + kSlotSize * shape.fieldCount();
    for (uint32_t i = 0; i < shape.fieldCount(); ++i) {
        unsigned char *slot = r + kRecFields + kSlotSize * i;
        const zt_data_type_t t = shape.types[i];
        if (!pointerType(t)) {
            putScalar(slot, t, values[i]);
            continue;
        }
        st32(slot, data);
        data += static_cast<uint32_t>(fieldBytes(t, values[i], f + data));
    }
    RecordHeader h;
    h.magic = kMagicAud2;
    h.bodyLength = size - kRecHeaderSize;
    h.checksum = chkSum(r + kRecHeaderSize, h.bodyLength);
    writeRecordHeader(r, h);
}

void relocate(unsigned char *body, const RecordShape &shape, int64_t delta)
{
    for (uint32_t i = 0; i < shape.fieldCount(); ++i) {
        if (!pointerType(shape.types[i]))
            continue;
        unsigned char *slot = body + kMinBody + kSlotSize * i;
        st32(slot, static_cast<uint32_t>(static_cast<int64_t>(ld32(slot)) + delta));
    }
}

namespace {

// A zero-terminated string at [at, end).
bool stringIn(const unsigned char *f, uint64_t at, uint64_t end)
{
    return at < end && memchr(f + at, 0, end - at) != nullptr;
}

// One element of a string, binary or handle array at `a` whose entries end at `data`.
bool elementSound(const unsigned char *f, zt_data_type_t type, uint64_t a, uint64_t data, uint64_t end,
                  uint32_t rel)
{
    if (rel == 0)
        return true; // an absent element (the count word)
    const uint64_t e = a + rel;
    if (e < data || e >= end)
        return false;
    if (type == ZT_CHAR_PTR_ARRAY)
        return stringIn(f, e, end);
    if (e % 4 != 0)
        return false;
    if (type == ZT_BINARY_PTR_ARRAY)
        return e + 4 <= end && e + 4 + ld32(f + e) <= end;
    return e + 20 <= end;
}

} // namespace

bool fieldsSound(const unsigned char *f, uint32_t at, uint32_t end, const RecordShape &shape)
{
    const uint64_t lo = uint64_t{at} + kRecFields + uint64_t{kSlotSize} * shape.fieldCount();
    if (end < at || lo > end)
        return false;
    for (uint32_t i = 0; i < shape.fieldCount(); ++i) {
        const zt_data_type_t t = shape.types[i];
        if (!pointerType(t))
            continue;
        const uint64_t off = ld32(f + at + kRecFields + kSlotSize * i);
        if (off < lo || off >= end)
            return false;
        if (t == ZT_CHAR_PTR) {
            if (!stringIn(f, off, end))
                return false;
            continue;
        }
        if (off % 4 != 0)
            return false;
        if (t == ZT_BINARY_PTR) {
            if (off + 4 > end || off + 4 + ld32(f + off) > end)
                return false;
            continue;
        }
        if (t == ZT_RSRC_HANDLE_PTR) {
            if (off + 20 > end)
                return false;
            continue;
        }
        // An array: its count and its entries inside the extent.
        if (off + 8 > end)
            return false;
        const uint64_t n = ld32(f + off);
        if (n > (end - off - 8) / 8)
            return false;
        if (scalarArray(t))
            continue;
        const uint64_t data = off + 8 + 8 * n;
        for (uint64_t k = 0; k < n; ++k)
            if (!elementSound(f, t, off, data, end, ld32(f + off + 8 + 8 * k)))
                return false;
    }
    return true;
}

void *Scratch::take(size_t bytes)
{
    blocks.emplace_back((bytes + 7) / 8 + 1, 0);
    return blocks.back().data();
}

zt_value_t readField(const unsigned char *f, uint32_t at, uint32_t field, zt_data_type_t type, Scratch &scratch)
{
    const unsigned char *slot = f + at + kRecFields + kSlotSize * field;
    if (!pointerType(type))
        return getScalar(slot, type);
    zt_value_t v;
    v.val_uint64 = 0;
    const uint32_t off = ld32(slot);
    unsigned char *p = const_cast<unsigned char *>(f) + off;
    switch (type) {
    case ZT_CHAR_PTR:
        v.ptr_char = reinterpret_cast<char *>(p);
        return v;
    case ZT_BINARY_PTR:
        v.ptr_binary = reinterpret_cast<zt_binary_t *>(p);
        return v;
    case ZT_RSRC_HANDLE_PTR:
        v.ptr_rsrc_handle = reinterpret_cast<zt_resource_handle_t *>(p);
        return v;
    default:
        break;
    }
    const uint32_t n = ld32(p);
    if (scalarArray(type)) {
        if (reinterpret_cast<uintptr_t>(p) % 8 == 0) {
            v.ptr_array = reinterpret_cast<zt_array_t *>(p);
            return v;
        }
        auto *copy = static_cast<zt_array_t *>(scratch.take(8 + size_t{8} * n));
        memcpy(copy, p, 8 + size_t{8} * n);
        v.ptr_array = copy;
        return v;
    }
    auto *a = static_cast<zt_array_t *>(scratch.take(8 + size_t{8} * n));
    a->element_count = n;
    static char empty[1] = {0};
    static zt_binary_t emptyBinary = {0, {0}};
    static zt_resource_handle_t noHandle = {};
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t rel = ld32(p + 8 + 8 * size_t{k});
        unsigned char *e = rel ? p + rel : nullptr;
        if (type == ZT_CHAR_PTR_ARRAY)
            a->elements[k].ptr_char = e ? reinterpret_cast<char *>(e) : empty;
        else if (type == ZT_BINARY_PTR_ARRAY)
            a->elements[k].ptr_binary = e ? reinterpret_cast<zt_binary_t *>(e) : &emptyBinary;
        else
            a->elements[k].ptr_rsrc_handle = e ? reinterpret_cast<zt_resource_handle_t *>(e) : &noHandle;
    }
    v.ptr_array = a;
    return v;
}

} // namespace auditrm
