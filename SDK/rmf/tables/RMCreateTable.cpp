// Table creation and schema migration. A class or resource table is opened as it is
// when its columns are the definitions plus "RowChangeCounter" with compatible-as-same
// types, created when missing, and otherwise rebuilt: every row is copied into
// name + "_tmp" with its values converted to the new types, then the copy is moved over
// the old name. Any failure before the move deletes the copy and leaves the old table
// whole, a row that cannot be copied or converted included, so nothing is lost; a
// leftover copy of an earlier attempt is deleted first. The copy is written without
// syncs and made durable once, before it is moved into place.
#include <RMAttrDefs.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <RMExceptions.h>
#include <RMTables.h>
#include <RMTree.h>
#include <RMValue.h>
#include <sr_api_deferred.h>

#include "rmf_tables_internal.h"

namespace kestiv_rmf {

// ---- Lookups ------------------------------------------------------------------------

template <class Def> static unsigned short lookupId(Def *defs, unsigned int count, const char *name)
{
    // A missing array or name gives the same 0xffff as a name that is not found, so callers need a
    // single test.
    if (!defs || !name)
        return 0xffff;
    // The scan stops before index 0xffff, so a real position can never equal the not-found value.
    // Names are compared exactly, case included, and the first of two equal names wins.
    for (unsigned int i = 0; i < count && i < 0xffff; ++i)
        if (defs[i].pName && strcmp(defs[i].pName, name) == 0)
            return static_cast<unsigned short>(i);
    return 0xffff;
}

unsigned short RMlookupPersAttrId(RMPersAttrDefs *defs, unsigned int count, const char *name)
{
    return lookupId(defs, count, name);
}

// The result points into the caller's array, not at a copy, so it is valid only as long as defs
// is. Null means the name was not found.
RMPersAttrDefs *RMlookupPersAttrDef(RMPersAttrDefs *defs, unsigned int count, const char *name)
{
    unsigned short id = lookupId(defs, count, name);
    return id == 0xffff ? nullptr : &defs[id];
}

unsigned short RMlookupDynAttrId(RMDynAttrDefs *defs, unsigned int count, const char *name)
{
    return lookupId(defs, count, name);
}

RMDynAttrDefs *RMlookupDynAttrDef(RMDynAttrDefs *defs, unsigned int count, const char *name)
{
    unsigned short id = lookupId(defs, count, name);
    return id == 0xffff ? nullptr : &defs[id];
}

namespace {

constexpr const char *FUNCTION = "RMCreateResourceTable";

// This and isNumeric test ranges, so they depend on the order of the zt_data_type_t values: the
// array types must stay contiguous, and so must the numeric ones.
bool isArray(zt_data_type_t t)
{
    return t >= ZT_INT32_ARRAY && t <= ZT_SD_PTR_ARRAY;
}
bool isNumeric(zt_data_type_t t)
{
    return t >= ZT_INT32 && t <= ZT_FLOAT64;
}
bool isPointer(zt_data_type_t t)
{
    // The range test has to come first, because t is then used as an index into the table.
    return t <= ZT_SD_PTR_ARRAY && (cu_dtc_table_1[t] & CU_DTC_POINTER);
}
zt_data_type_t elementOf(zt_data_type_t t)
{
    return isArray(t) ? static_cast<zt_data_type_t>(cu_dtc_base_types_1[t]) : t;
}
// The inverse of elementOf. Array types lie at a fixed distance from their element types, except
// the one for structured data, which is therefore named outright.
zt_data_type_t arrayOf(zt_data_type_t t)
{
    return t == ZT_SD_PTR ? ZT_SD_PTR_ARRAY : static_cast<zt_data_type_t>(t + 11);
}

// A definition of no fields stands in where a structured-data column has none.
const sr_sd_def_struct_t noFields = {0, {}};
// Lets the comparison and the mapping read number_of_fields without a null test; an absent
// definition counts as one of zero fields.
const sr_sd_def_struct_t *orNone(const sr_sd_def_struct_t *d)
{
    return d ? d : &noFields;
}

// What a row's conversion allocated, freed with the row.
struct ReleaseList {
    std::vector<void *> blocks;
    void add(void *p)
    {
        if (!p)
            return;
        try {
            blocks.push_back(p);
        } catch (const std::bad_alloc &) {
            // The list has taken over p by now and no one else would release it, so it is freed
            // here before the error leaves.
            free(p);
            throw RMOperError("addToFreeList", __LINE__, RMF_FILE, "malloc", 0);
        }
    }
    ~ReleaseList()
    {
        for (void *p : blocks)
            free(p);
    }
};

// 0 same, 1 convertible, -1 incompatible.
int checkCompatTypes(zt_data_type_t oldType, const sr_sd_def_struct_t *oldDef,
                     zt_data_type_t newType, const sr_sd_def_struct_t *newDef)
{
    // The outer types decide the starting result and the element types decide compatibility. INT32
    // against INT32_ARRAY has equal elements but different outer types, so it yields 1 and leads
    // to a rebuild.
    int result = oldType != newType ? 1 : 0;
    zt_data_type_t a = elementOf(oldType), b = elementOf(newType);
    if (a == ZT_SD_PTR || b == ZT_SD_PTR) {
        // Structured data converts only to structured data, alone or in an array; against any
        // other element type the pair is incompatible.
        if (a != b)
            return -1;
        const sr_sd_def_struct_t *o = orNone(oldDef), *n = orNone(newDef);
        if (o->number_of_fields != n->number_of_fields)
            return 1;
        for (zt_uint32_t i = 0; i < o->number_of_fields; ++i) {
            for (zt_uint32_t j = 0; j < n->number_of_fields; ++j) {
                const char *on = o->fields[i].field, *nn = n->fields[j].field;
                if (on && nn && strcmp(on, nn) == 0) {
                    int r =
                        checkCompatTypes(o->fields[i].type, nullptr, n->fields[j].type, nullptr);
                    if (r < 0)
                        return -1;
                    if (r > 0)
                        result = 1;
                    break;
                }
            }
        }
        return result;
    }
    // Numbers convert to each other in any combination, while other types must keep their element
    // type. FLOAT64 to INT32_ARRAY passes with 1, CHAR_PTR to INT32 gives -1, and CHAR_PTR to
    // CHAR_PTR_ARRAY gives 1.
    if (a != b && !(isNumeric(a) && isNumeric(b)))
        return -1;
    return result;
}

// Per new field: the old field's index (-1 none) and both types.
struct SdMap {
    struct Entry {
        int oldIndex;
        zt_data_type_t oldType, newType;
    };
    std::vector<Entry> entries;
};

// Pairs the fields of two definitions by name, in the order of the new one. With old fields a, b
// and new fields b, c the entries hold old indexes 1 and -1: b moves to the front, c starts empty
// and a is dropped. Null means the values can be taken over without rearranging them.
std::unique_ptr<SdMap> createSdMap(const sr_sd_def_struct_t *oldDef,
                                   const sr_sd_def_struct_t *newDef)
{
    const sr_sd_def_struct_t *o = orNone(oldDef), *n = orNone(newDef);
    if (n->number_of_fields == 0)
        return nullptr;
    std::unique_ptr<SdMap> map(new (std::nothrow) SdMap);
    if (!map)
        throw RMOperError("createSdMap", __LINE__, RMF_FILE, "malloc", 0);
    // A differing field count needs a map even when each new field matches in place, as when the
    // last old field was dropped.
    bool needed = o->number_of_fields != n->number_of_fields;
    try {
        for (zt_uint32_t j = 0; j < n->number_of_fields; ++j) {
            SdMap::Entry e{-1, ZT_UNKNOWN, n->fields[j].type};
            for (zt_uint32_t i = 0; i < o->number_of_fields; ++i) {
                if (o->fields[i].field && n->fields[j].field &&
                    strcmp(o->fields[i].field, n->fields[j].field) == 0) {
                    e.oldIndex = static_cast<int>(i);
                    e.oldType = o->fields[i].type;
                    break;
                }
            }
            // A field that moved, is new or changed its type makes the map necessary. If no field
            // does and the counts agree, the map is thrown away at the end.
            if (e.oldIndex != static_cast<int>(j) || e.oldType != e.newType)
                needed = true;
            map->entries.push_back(e);
        }
    } catch (const std::bad_alloc &) {
        throw RMOperError("createSdMap", __LINE__, RMF_FILE, "malloc", 0);
    }
    return needed ? std::move(map) : nullptr;
}

// The empty value of a type; false for a type that has none.
bool initValue(zt_data_type_t type, zt_value_t *v)
{
    *v = zt_value_t{};
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT32:
    case ZT_FLOAT64:
        return true;
    case ZT_CHAR_PTR:
        // This and the pointers below are shared constants of the library with their const cast
        // away. They must not be written through, nor be added to a ReleaseList, which would free
        // them.
        v->ptr_char = const_cast<char *>(cu_ptr_empty_char_1);
        return true;
    case ZT_BINARY_PTR:
        v->ptr_binary = const_cast<zt_binary_t *>(cu_ptr_empty_binary_1);
        return true;
    case ZT_RSRC_HANDLE_PTR:
        v->ptr_rsrc_handle = const_cast<zt_resource_handle_t *>(cu_ptr_invld_rsrc_hndl_1);
        return true;
    case ZT_SD_PTR:
        v->ptr_sd = const_cast<zt_structured_data_t *>(cu_ptr_empty_sd_1);
        return true;
    default:
        if (isArray(type)) {
            v->ptr_array = const_cast<zt_array_t *>(cu_ptr_empty_array_1);
            return true;
        }
        return false;
    }
}

// A floating-point value as an integer of [lo, hi]: toward zero, NaN as 0, beyond the
// range its nearest limit.
template <class I> I clampToInteger(double d)
{
    // NaN has to be caught first: it compares false with both limits and would reach the cast,
    // whose result is then undefined.
    if (isnan(d))
        return 0;
    if (d <= static_cast<double>(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    // The test is >= because the largest 64-bit integers are not exact as doubles: the INT64
    // maximum rounds up to 2^63, which no longer fits. A d of exactly 2^63 is thus clamped here
    // and never cast.
    if (d >= static_cast<double>(std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    return static_cast<I>(d);
}

// Converts in place between two numeric types. Each result is built in a zeroed value and then
// assigned whole, so no bytes of the wider old member stay behind in the union.
void convertNumber(zt_value_t *v, zt_data_type_t from, zt_data_type_t to)
{
    if (from == to)
        return;
    // Floating sources are read into d before anything is written, since source and result share
    // the same storage.
    double d = 0;
    bool floating = from == ZT_FLOAT32 || from == ZT_FLOAT64;
    if (floating)
        d = from == ZT_FLOAT32 ? v->val_float32 : v->val_float64;
    if (to == ZT_FLOAT32 || to == ZT_FLOAT64) {
        double x;
        switch (from) {
        case ZT_INT32:
            x = v->val_int32;
            break;
        case ZT_UINT32:
            x = v->val_uint32;
            break;
        case ZT_INT64:
            x = static_cast<double>(v->val_int64);
            break;
        case ZT_UINT64:
            x = static_cast<double>(v->val_uint64);
            break;
        default:
            x = d;
            break;
        }
        zt_value_t r{};
        if (to == ZT_FLOAT32)
            r.val_float32 = static_cast<float>(x);
        else
            r.val_float64 = x;
        *v = r;
        return;
    }
    zt_value_t r{};
    if (floating) {
        // Narrow conversions keep the low bits of the 64-bit integer, as from INT64.
        switch (to) {
        case ZT_INT64:
            r.val_int64 = clampToInteger<zt_int64_t>(d);
            break;
        case ZT_UINT64:
            r.val_uint64 = clampToInteger<zt_uint64_t>(d);
            break;
        // Each target is clamped to its own range, so 3e9 becomes 2147483647 as INT32 but stays
        // 3000000000 as UINT32, and -5.0 becomes 0 as UINT32.
        case ZT_INT32:
            r.val_int32 = clampToInteger<zt_int32_t>(d);
            break;
        case ZT_UINT32:
            r.val_uint32 = clampToInteger<zt_uint32_t>(d);
            break;
        default:
            break;
        }
        *v = r;
        return;
    }
    // Integers are never clamped, unlike floating-point sources. INT32 -1 becomes
    // 18446744073709551615 as UINT64, UINT32 4294967295 becomes -1 as INT32, and INT64 4294967297
    // becomes 1 in either 32-bit type.
    switch (from) {
    case ZT_INT32:
        if (to == ZT_INT64 || to == ZT_UINT64)
            r.val_int64 = v->val_int32; // sign-extended
        else
            r.val_uint32 = v->val_uint32; // bits kept
        break;
    case ZT_UINT32:
        if (to == ZT_INT64 || to == ZT_UINT64)
            r.val_uint64 = v->val_uint32; // zero-extended
        else
            r.val_uint32 = v->val_uint32;
        break;
    default: // the 64-bit integers: bits kept, or the low 32 bits
        if (to == ZT_INT64 || to == ZT_UINT64)
            r.val_uint64 = v->val_uint64;
        else
            r.val_uint32 = static_cast<zt_uint32_t>(v->val_uint64);
        break;
    }
    *v = r;
}

void *allocOrThrow(size_t size)
{
    // The zeroed memory matters to callers, which fill in only the members they need.
    void *p = calloc(1, size);
    if (!p)
        throw RMOperError(FUNCTION, __LINE__, RMF_FILE, "convertValue", 0);
    return p;
}

// Converts one value in place: first array against scalar is levelled, then elements, numbers or
// structured data are converted. Memory it allocates goes to release, so the converted value is
// valid only while that list lives. The types must have passed checkCompatTypes, since a pair
// without a rule here is left as it is.
void convertValue(zt_value_t *v, zt_data_type_t from, zt_data_type_t to, const SdMap *map,
                  ReleaseList &release, int depth)
{
    // Registered before the early return below, because a value that needs no conversion still has
    // to be freed after the row. Deeper calls see pointers nested inside this value, which are not
    // registered on their own.
    if (depth == 0 && isPointer(from))
        release.add(v->ptr_char); // read from the old table for this row
    // Equal types normally end here, but structured data with a map still has to be rearranged
    // even though its type has not changed.
    if (from == to && !(map && (from == ZT_SD_PTR || from == ZT_SD_PTR_ARRAY)))
        return;
    // Only the first element survives when an array becomes a scalar: INT32_ARRAY {7, 8} becomes
    // 7. A null or empty array gives the empty value of the new type.
    if (isArray(from) && !isArray(to)) {
        zt_array_t *a = v->ptr_array;
        if (!a || a->element_count == 0) {
            initValue(to, v);
            return;
        }
        *v = a->elements[0];
        // From here on the value is a scalar, so the numeric or structured-data step below can
        // still convert it, for example INT32_ARRAY to INT64.
        from = elementOf(from);
    } else if (!isArray(from) && isArray(to)) {
        // A scalar becomes an array of one, for which the struct itself has room. The element
        // keeps its old type for the moment and the array step below converts it.
        auto *a = static_cast<zt_array_t *>(allocOrThrow(sizeof(zt_array_t)));
        release.add(a);
        a->element_count = 1;
        a->elements[0] = *v;
        v->ptr_array = a;
        from = arrayOf(from);
    }
    if (isArray(from) && isArray(to)) {
        zt_array_t *a = v->ptr_array;
        // Elements are rewritten inside the array itself, which the release list already owns. A
        // null array is left null.
        for (zt_uint32_t i = 0; a && i < a->element_count; ++i)
            convertValue(&a->elements[i], elementOf(from), elementOf(to), map, release, depth + 1);
        return;
    }
    if (isNumeric(from) && isNumeric(to)) {
        convertNumber(v, from, to);
        return;
    }
    if (from == ZT_SD_PTR && to == ZT_SD_PTR && map) {
        const zt_structured_data_t *old = v->ptr_sd;
        size_t n = map->entries.size();
        // The struct already contains one element, so three fields need room for two more; the
        // guard keeps n - 1 from wrapping round at zero.
        size_t size = sizeof(zt_structured_data_t) +
                      (n > 0 ? n - 1 : 0) * sizeof(zt_structured_data_element_t);
        auto *sd = static_cast<zt_structured_data_t *>(allocOrThrow(size));
        release.add(sd);
        sd->element_count = static_cast<zt_uint32_t>(n);
        for (size_t i = 0; i < n; ++i) {
            const SdMap::Entry &e = map->entries[i];
            zt_structured_data_element_t &el = sd->elements[i];
            el.data_type = e.newType;
            // The index comes from the column definition, but the stored value may be null or hold
            // fewer elements, so it is checked against this value's own count. A field without an
            // old element gets the empty value of its type.
            if (old && e.oldIndex >= 0 &&
                static_cast<zt_uint32_t>(e.oldIndex) < old->element_count) {
                el.value = old->elements[e.oldIndex].value;
                // The type recorded in the old element is used as the source, not the one in the
                // definition. No map is passed, so structured data nested in a field is not
                // rearranged. The copied value may still point to old data, which release keeps
                // alive.
                convertValue(&el.value, old->elements[e.oldIndex].data_type, e.newType, nullptr,
                             release, depth + 1);
            } else if (!initValue(e.newType, &el.value)) {
                el.value = zt_value_t{};
            }
        }
        v->ptr_sd = sd;
    }
}

// The columns of defs (the key column the primary key); array defaults are made here
// and live in arrays until the call returns.
std::vector<RMColumn> columnsOf(RMPersAttrDefs *defs, unsigned int count, const char *keyName,
                                std::vector<std::unique_ptr<zt_array_t, void (*)(void *)>> &arrays)
{
    std::vector<RMColumn> cols(count);
    for (unsigned int i = 0; i < count; ++i) {
        RMPersAttrDefs &d = defs[i];
        RMColumn &c = cols[i];
        c.name = d.pName;
        c.type = d.dataType;
        c.qualifier =
            keyName && d.pName && strcmp(d.pName, keyName) == 0 ? SR_PRIMARY_KEY : SR_STANDARD;
        c.properties = 0;
        c.sd_defn = d.pSdDef;
        c.default_value_p = d.pDefaultValue;
        if (isArray(d.dataType)) {
            // An array column's pDefaultValue points to numDefaults plain values, not to a
            // zt_array_t, so it must not be passed on as it stands. One is built from them, or the
            // column has no default.
            c.default_value_p = nullptr;
            if (d.numDefaults > 0 && d.pDefaultValue) {
                zt_array_t *a = RMMakeArray(elementOf(d.dataType), d.numDefaults, d.pDefaultValue);
                if (!a)
                    throw RMOperError(FUNCTION, __LINE__, RMF_FILE, "RMMakeArray", 0);
                arrays.emplace_back(a, free);
                c.default_value_p = a;
            }
        }
    }
    return cols;
}

RMBaseTable *createTable(RMTree *tree, const char *name, RMTableType_t kind, RMPersAttrDefs *defs,
                         unsigned int count, const char *keyName, const char *select)
{
    // Declared outside the switch so that the array defaults stay valid until the tree has created
    // the table.
    std::vector<std::unique_ptr<zt_array_t, void (*)(void *)>> arrays;
    std::vector<RMColumn> cols = columnsOf(defs, count, keyName, arrays);
    switch (kind) {
    case RM_TABLE_LOCAL:
        return tree->createLocalTable(name, cols.data(), count);
    case RM_TABLE_GLOBAL:
        return tree->createServerTable(name, cols.data(), count);
    case RM_TABLE_CACHED:
        return tree->createCachedTable(name, cols.data(), count, select);
    default:
        return nullptr;
    }
}

// A column present in both the old table and the definitions. The name and oldDef point into the
// old table's metadata, which must therefore stay held until the rows are copied.
struct Common {
    unsigned int oldIndex, defIndex;
    char *name;
    zt_data_type_t oldType, newType;
    const sr_sd_def_struct_t *oldDef, *newDef;
};

// Closes a table of the tree when the scope ends, unless given up.
struct Closer {
    RMTree *tree;
    RMBaseTable *table;
    ~Closer()
    {
        if (table) {
            try {
                tree->closeTable(table);
            } catch (...) {
            }
        }
    }
    void close()
    {
        // The member is cleared before closing, so if closeTable throws, the destructor does not
        // close the table a second time.
        RMBaseTable *t = table;
        table = nullptr;
        tree->closeTable(t);
    }
};

// Every row of old, its common columns converted, added to the copy.
void copyAll(RMTable *old, RMTableMetadata *meta, const std::vector<Common> &common,
             sr_opaque_handle_t copy)
{
    // Maps are built once per column and reused for each row. An entry stays null for columns that
    // are not structured data or whose fields already match.
    std::vector<std::unique_ptr<SdMap>> maps(common.size());
    for (size_t k = 0; k < common.size(); ++k)
        if (common[k].newType == ZT_SD_PTR || common[k].newType == ZT_SD_PTR_ARRAY)
            maps[k] = createSdMap(common[k].oldDef, common[k].newDef);
    size_t n = common.size();
    std::vector<char *> names(n);
    std::vector<zt_value_t> values(n);
    std::vector<zt_value_t *> places(n);
    std::vector<zt_data_type_t> types(n);
    for (size_t k = 0; k < n; ++k) {
        names[k] = common[k].name;
        // These addresses stay good for the whole copy because values is never resized after this.
        places[k] = &values[k];
        types[k] = common[k].newType;
    }
    for (int row = 0; row < meta->number_of_rows; ++row) {
        // Created anew for each row and destroyed after sr_add_row has run, or when something
        // throws, so converted memory is bounded by one row.
        ReleaseList release;
        std::fill(values.begin(), values.end(), zt_value_t{});
        // With no common column there is nothing to read, yet a row is still added, so the copy
        // ends up with as many rows as the old table.
        if (n > 0) {
            old->getFieldsByIndex(row, names.data(), places.data(), static_cast<unsigned int>(n));
            for (size_t k = 0; k < n; ++k)
                convertValue(&values[k], common[k].oldType, common[k].newType, maps[k].get(),
                             release, 0);
        }
        // Only common columns are passed: columns new in the definitions, and the change counter,
        // are not among the names.
        if (sr_add_row(copy, names.data(), places.data(), types.data(),
                       static_cast<unsigned int>(n)) != 0)
            throw RMOperError(FUNCTION, __LINE__, RMF_FILE, "addRow", 0);
    }
}

// The copy of a migration: a table made without syncs, filled with every converted row
// under one held commit, made durable once. Nothing durable depends on it until it is
// moved over the old name, so a crash leaves at most a torn copy, which the next
// migration deletes first. Any failure deletes the copy and throws.
void copyRows(RMTree *tree, RMTable *old, RMTableMetadata *meta, const std::vector<Common> &common,
              const std::string &tmp, RMPersAttrDefs *defs, unsigned int count, const char *keyName)
{
    std::vector<std::unique_ptr<zt_array_t, void (*)(void *)>> arrays;
    std::vector<RMColumn> cols = columnsOf(defs, count, keyName, arrays);
    std::vector<sr_column_t> records(count);
    sr_column_t *out = nullptr;
    // The records are built from cols and arrays, so all three stay in scope until the table has
    // been created.
    convertColDefns(cols.data(), &out, count, reinterpret_cast<char *>(records.data()));
    std::string path = std::string(pRegistryMountPoint) + tmp;
    tree->mountTree();
    auto unmount = rmfi::finally([tree] { tree->unmountTree(); });
    sr_opaque_handle_t copy = 0;
    if (int rc = zt_sr_create_table_deferred(tree->getRegistryTree(), path.c_str(), records.data(),
                                             count, &copy);
        rc != 0)
        throw RMOperError(FUNCTION, __LINE__, RMF_FILE, "sr_create_table", rc);
    // Carries the arguments through the registry's single void pointer, and brings an exception
    // back out of the callback.
    struct Run {
        RMTable *old;
        RMTableMetadata *meta;
        const std::vector<Common> &common;
        sr_opaque_handle_t copy;
        std::exception_ptr failure;
    } run{old, meta, common, copy, nullptr};
    // Runs the whole copy inside the callback. A nonzero return marks failure and keeps the sync
    // below from running on a partial copy.
    int rc = zt_sr_run_held(
        [](void *arg) {
            Run &r = *static_cast<Run *>(arg);
            try {
                if (int hrc = zt_sr_hold_table(r.copy); hrc != 0)
                    throw RMOperError(FUNCTION, __LINE__, RMF_FILE, "sr_hold_table", hrc);
                copyAll(r.old, r.meta, r.common, r.copy);
                return 0;
            } catch (...) {
                r.failure = std::current_exception(); // no exception crosses the registry
                return 1;
            }
        },
        &run);
    if (rc == 0) {
        rc = zt_sr_sync_table(copy);
        // Normal syncing is restored only once the content is durable. Doing it earlier would give
        // up the single sync this copy is built around.
        if (rc == 0)
            zt_sr_defer_table_syncs(copy, 0);
    }
    // The handle is closed on success and failure alike, and before the copy may be deleted or
    // moved.
    sr_close_table(copy);
    if (rc != 0 || run.failure) {
        // An error while deleting is swallowed so that it cannot hide the failure that led here.
        try {
            tree->deleteServerTable(tmp.c_str());
        } catch (...) {
        }
        // The original exception is preferred over the return code, since it keeps its type and
        // says which step failed.
        if (run.failure)
            std::rethrow_exception(run.failure);
        throw RMOperError(FUNCTION, __LINE__, RMF_FILE, "sr_sync_table", rc);
    }
}

// Does the work for both the class and the resource functions. It sets created to 1 only when the
// table did not exist; a rebuilt table counts as existing. The result is a cached table opened
// with select.
RMBaseTable *morphTable(RMTree *tree, const char *name, RMPersAttrDefs *defs, unsigned int count,
                        const char *keyName, const char *select, int *created)
{
    if (created)
        *created = 0;
    RMTable *old;
    try {
        old = tree->openServerTable(name, 3);
    } catch (const RMNoTable &) {
        RMBaseTable *t = createTable(tree, name, RM_TABLE_CACHED, defs, count, keyName, select);
        if (created)
            *created = 1;
        return t;
    }
    Closer oldCloser{tree, old};
    RMTableMetadata *meta = old->getMetadata(1);
    bool metaHeld = true;
    auto releaseMeta = [&] {
        if (metaHeld) {
            metaHeld = false;
            old->freeMetadata(meta);
        }
    };
    // Declared after oldCloser and therefore run before it, so the metadata is given back while
    // the old table is still open. The metaHeld flag lets the same function be called early
    // without freeing twice.
    auto freeMeta = rmfi::finally(releaseMeta);
    // The extra one is RowChangeCounter, which is in the table but not in the definitions: three
    // definitions match a table of four columns.
    bool migrate = static_cast<unsigned int>(meta->number_columns) != count + 1;
    std::vector<Common> common;
    for (int i = 0; i < meta->number_columns; ++i) {
        RMColumn &c = meta->column_definitions[i];
        if (c.name && strcmp(c.name, "RowChangeCounter") == 0)
            continue;
        unsigned int j = 0;
        while (j < count && !(defs[j].pName && c.name && strcmp(defs[j].pName, c.name) == 0))
            ++j;
        // The old column is no longer defined and its data is not carried over. This also catches
        // a renamed column, where the number of columns stays the same.
        if (j == count) {
            migrate = true;
            continue;
        }
        common.push_back(Common{static_cast<unsigned int>(i), j, c.name, c.type, defs[j].dataType,
                                c.sd_defn, defs[j].pSdDef});
        int r = checkCompatTypes(c.type, c.sd_defn, defs[j].dataType, defs[j].pSdDef);
        // Thrown before anything is created or deleted, so an incompatible definition leaves the
        // stored table untouched and the guards above only close it.
        if (r < 0)
            throw RMOperError(FUNCTION, __LINE__, RMF_FILE, "check_compat_types", 0);
        if (r > 0)
            migrate = true;
    }
    if (migrate) {
        std::string tmp = std::string(name) + "_tmp";
        tree->deleteServerTable(tmp.c_str()); // a leftover of an interrupted migration
        copyRows(tree, old, meta, common, tmp, defs, count, keyName);
        // The order matters: copying needs the open table and its metadata, so these are released
        // only now, and the move over the old name comes after the old table is closed.
        releaseMeta();
        oldCloser.close();
        tree->moveServerTable(tmp.c_str(), name, 1);
    } else {
        releaseMeta();
        oldCloser.close();
    }
    return tree->openCachedTable(name, 3, select);
}

// Brings the two shorter definition forms to the full one, so that a single implementation serves
// all of them. Names and defaults are shared with the caller's array, not copied.
template <class Short> std::vector<RMPersAttrDefs> widen(Short *defs, unsigned int count)
{
    std::vector<RMPersAttrDefs> out(count);
    for (unsigned int i = 0; i < count; ++i) {
        out[i].pName = defs[i].pName;
        out[i].dataType = defs[i].dataType;
        if constexpr (std::is_same_v<Short, RMPersAttrDef>)
            out[i].pSdDef = defs[i].pSdDef;
        else
            out[i].pSdDef = nullptr;
        out[i].pDefaultValue = defs[i].pDefaultValue;
        out[i].numDefaults = defs[i].numDefaults;
        out[i].properties = defs[i].properties;
        out[i].varieties = 2; // variety 1
    }
    return out;
}

} // namespace

// The unnamed last parameter is ignored, so the value the other overloads pass has no effect.
RMBaseTable *RMCreateResourceTable(RMTree *tree, const char *name, RMPersAttrDefs *defs,
                                   unsigned int count, const char *keyName, const char *select,
                                   unsigned int)
{
    return morphTable(tree, name, defs, count, keyName, select, nullptr);
}

RMBaseTable *RMCreateResourceTable(RMTree *tree, const char *name, RMPersAttrDef *defs,
                                   unsigned int count, const char *keyName, const char *select)
{
    // The widened definitions are a local that lives until the call returns, as the table is
    // created or migrated within it.
    std::vector<RMPersAttrDefs> d = widen(defs, count);
    return RMCreateResourceTable(tree, name, d.data(), count, keyName, select, 1);
}

RMBaseTable *RMCreateResourceTable(RMTree *tree, const char *name, RMPersAttrDefn *defs,
                                   unsigned int count, const char *keyName, const char *select)
{
    std::vector<RMPersAttrDefs> d = widen(defs, count);
    return RMCreateResourceTable(tree, name, d.data(), count, keyName, select, 1);
}

// A class table gets one row when it is first created, holding the key's default value. A table
// that already existed, migrated or not, is returned without adding one.
RMBaseTable *RMCreateClassTable(RMTree *tree, const char *name, RMPersAttrDefs *defs,
                                unsigned int count, const char *keyName)
{
    int created = 0;
    RMBaseTable *table = morphTable(tree, name, defs, count, keyName, nullptr, &created);
    if (!created)
        return table;
    RMPersAttrDefs *key = RMlookupPersAttrDef(defs, count, keyName);
    // Without a matching key definition there is no column to fill, so the new table is returned
    // empty. A null keyName ends here as well.
    if (!key)
        return table;
    zt_value_t v{};
    if (key->pDefaultValue) {
        // For pointer types pDefaultValue is the value itself; for numbers it points to the value,
        // of which 8 or 4 bytes are copied by type. Without a default, v stays all zero.
        if (isPointer(key->dataType))
            v.ptr_char = static_cast<char *>(key->pDefaultValue);
        else
            memcpy(&v, key->pDefaultValue,
                   key->dataType == ZT_INT64 || key->dataType == ZT_UINT64 ||
                           key->dataType == ZT_FLOAT64
                       ? 8
                       : 4);
    }
    try {
        table->addRowV(1, key->pName, &v, static_cast<int>(key->dataType));
    } catch (...) {
        // The caller never receives the table when this throws, so it has to be closed here.
        tree->closeTable(table);
        throw;
    }
    return table;
}

RMBaseTable *RMCreateClassTable(RMTree *tree, const char *name, RMPersAttrDef *defs,
                                unsigned int count, const char *keyName)
{
    std::vector<RMPersAttrDefs> d = widen(defs, count);
    return RMCreateClassTable(tree, name, d.data(), count, keyName);
}

RMBaseTable *RMCreateClassTable(RMTree *tree, const char *name, RMPersAttrDefn *defs,
                                unsigned int count, const char *keyName)
{
    std::vector<RMPersAttrDefs> d = widen(defs, count);
    return RMCreateClassTable(tree, name, d.data(), count, keyName);
}

} // namespace kestiv_rmf
