// rmf-area: base
// Typed values as contiguous blocks. A zt_value_t of a pointer type (strings, binaries,
// handles, structured data, arrays) has its data out of line; these functions measure
// that data (RMSizeValue), copy a value with all of it into one buffer (RMCopyValue),
// with absolute pointers or, given a base, with every pointer stored as a signed 64-bit
// offset from the base over its whole slot (null as -1), turn such offsets back into
// pointers (RMRelocValueRelToAbs, RMRelocDataRelToAbs), write a value into one trace
// record (RMTraceValue), and build structured data and arrays in one allocation.
//
// Out-of-line forms: a string with its zero; a binary, u32 length then the bytes; a
// handle, 20 bytes; structured data, u32 count, u32 pad and 16-byte elements (u32 type,
// u32 pad, 8-byte value), then the elements' data, each rounded up to 8; an array, u32
// count, u32 pad and 8-byte slots, then for arrays of pointers the elements' data
// (strings and handles packed, binaries rounded up to 4, structured data to 8). A copy
// placed at an 8-aligned address keeps every 8-byte slot in it aligned. Structured byte
// strings (ZT_SBS_PTR) are not handled: sized 0, not copied, not relocated.
//
// The relocations trust their input: offsets are not checked against any bound, so
// they are only for images this process made. All functions are reentrant.
#ifndef KESTIV_RMF_RMVALUE_H
#define KESTIV_RMF_RMVALUE_H

#include <stddef.h>

#include <zt.h>

namespace kestiv_rmf {

// The lowest and one-past-highest address of a value's out-of-line data; empty is
// (all bits set, 0).
struct RMAddrRange {
    char *minAddr;
    char *maxAddr;
};

// The bytes RMCopyValue needs for the value's out-of-line data (0 for numeric, empty
// and unknown types and null pointers; an empty numeric array counts its 8-byte
// header). A range, when given, is widened over the data.
ZT_EXPORT int RMSizeValue(zt_data_type_t type, zt_value_t *value, RMAddrRange *range);

// Copies *source to *destination and its data to *position (which must have
// RMSizeValue bytes), advancing *position past what it used. With a base, every pointer
// stored (in *destination and inside the copy) is in relative form. A null pointer and
// an empty array give null. The pad words of the headers are not written: zero the
// buffer first where they must be zero.
ZT_EXPORT void RMCopyValue(zt_data_type_t type, zt_value_t *source, zt_value_t *destination,
                           char **position, char *base);

// Turns a value in relative form, and everything reachable from it, into absolute
// pointers in place: -1 becomes null, any other slot base plus the slot.
ZT_EXPORT void RMRelocValueRelToAbs(zt_data_type_t type, zt_value_t *value, char *base);
// The same for the pointers inside out-of-line data whose own address is known (a
// structured data value or an array of pointers); other types are left alone.
ZT_EXPORT void RMRelocDataRelToAbs(zt_data_type_t type, void *data, char *base);

// Writes one data record on "_RMF"'s "Info" category whatever its level (callers test
// it): the count extra blocks (address, int length pairs) in order, then the value's
// own block (4 or 8 bytes for numbers, the data of strings, binaries, handles and
// numeric arrays, a self-contained image relative to its own start for structured data
// and pointer arrays). Trace id -1 becomes 578 + type, and 373, 397 and 578 become
// themselves + type. One record holds four blocks: extra pairs beyond that are dropped,
// the value's block is always kept. Nothing is written when an image's buffer cannot be
// had or "_RMF" does not exist.
ZT_EXPORT void RMTraceValue(unsigned int traceId, zt_data_type_t type, zt_value_t *value,
                            int count, ...);

// The builders. Each result is one block from malloc, freed with free; all pointers in
// it are absolute. Arguments: ZT_INT32 and ZT_UINT32 as a 32-bit int, ZT_FLOAT32 as a
// double (stored as a float), the 64-bit types as 64 bits, every other type as one
// pointer to its data (null allowed; a ZT_SBS_PTR element is stored as null). A type
// out of range gives null before anything is allocated; a failed allocation throws
// RMOperError (the builder's name, "malloc", 0).

// Structured data of count elements, each given as its type (1 to 22) and its value.
ZT_EXPORT zt_structured_data_t *RMMakeSdImm(unsigned int count, ...);
// A ZT_SD_PTR_ARRAY of sdCount structured data values of elementCount elements each:
// the elementCount types (1 to 22, shared by all), then the values, value by value.
ZT_EXPORT zt_array_t *RMMakeSdArrayImm(unsigned int sdCount, unsigned int elementCount, ...);
// An array of count elements of elementType (ZT_INT32 to ZT_SD_PTR) given as arguments.
ZT_EXPORT zt_array_t *RMMakeArrayImm(zt_data_type_t elementType, unsigned int count, ...);
// The same from a C array: 4 bytes per element for ZT_INT32, ZT_UINT32 and ZT_FLOAT32,
// 8 for the 64-bit types, a pointer for the others. type is the element type or its
// array type.
ZT_EXPORT zt_array_t *RMMakeArray(zt_data_type_t type, unsigned int count, void *elements);

} // namespace kestiv_rmf

// The layouts these functions rely on (the same on 32-bit hosts).
static_assert(offsetof(zt_structured_data_t, elements) == 8, "structured data header is 8 bytes");
static_assert(sizeof(zt_structured_data_element_t) == 16, "an element is 16 bytes");
static_assert(offsetof(zt_structured_data_element_t, value) == 8, "element value at 8");
static_assert(offsetof(zt_array_t, elements) == 8, "array header is 8 bytes");
static_assert(sizeof(zt_resource_handle_t) == 20, "a handle is 20 bytes");
static_assert(offsetof(zt_binary_t, data) == 4, "binary data at 4");

#endif
