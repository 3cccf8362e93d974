// Deep copies of attribute lists and structured data into one block each, so that a
// request owns a single allocation (new[] of bytes; the caller frees it with delete[]).
//
// A block has a front and a back: fixed-size parts (attribute entries, structured-data and
// array headers with their elements, binary values, resource handles) go to the front in
// the order met, depth first, each rounded up to 8 bytes; strings with their terminating
// zero go to the back, downwards. The size functions give an upper bound, so the two
// never cross: a null pointer counts its type's minimum but copies as null. A structured
// byte string (ZT_SBS_PTR) is neither sized nor copied: its copy is null. Counts must
// match the data; an allocation failure is std::bad_alloc.
#ifndef RMAC_UTILS_H
#define RMAC_UTILS_H

#include <mc_api.h>
#include <zt.h>

class ZT_EXPORT RMACUtilsV1 {
public:
    // Bytes beyond the attribute entry: its name and its value's parts.
    static zt_int32_t sizeAttr(mc_attribute_t *attr);
    // Bytes of a whole list, its entries included.
    static zt_int32_t sizeAttrList(mc_attribute_t *list, unsigned int count);
    // Bytes beyond the 8-byte value.
    static zt_int32_t sizeZtValue(zt_data_type_t type, zt_value_t *value);
    // Bytes of a whole structured data, header included (a null one counts 8).
    static zt_int32_t sizeSd(zt_structured_data_t *sd);

    // The copies move the cursors front (up) and back (down).
    static void copyAttr(mc_attribute_t *source, mc_attribute_t *target, void **front,
                         void **back);
    static void copyAttrList(mc_attribute_t *list, unsigned int count, void **front,
                             void **back);
    static void copyZtValue(zt_data_type_t type, zt_value_t *source, zt_value_t *target,
                            void **front, void **back);
    static void copySd(zt_structured_data_t *source, void **front, void **back);

    // A new block; null for a null structured data.
    static zt_structured_data_t *allocAndCopySd(zt_structured_data_t *sd);
    // A new block of count elements read from args (a va_list *): per element its type as
    // an int, then the value (32-bit integers, 64-bit integers, doubles for ZT_FLOAT32
    // (narrowed) and ZT_FLOAT64, a pointer for every other type). Null for count 0.
    static zt_structured_data_t *allocAndCopySd(unsigned int count, void *args);
    // A new block whose start is the new list; null for count 0.
    static mc_attribute_t *allocAndCopyAttrList(mc_attribute_t *list, unsigned int count);

private:
    RMACUtilsV1() = delete;
};

#endif
