// rmf-area: tables
// Attribute and action definitions of a resource class, and their creation as registry
// tables. A manager describes a class's persistent attributes (the columns of its class
// and resource tables), dynamic attributes (monitored values) and actions in arrays of
// these records, which the framework only reads; an attribute's id is its index in its
// array (16 bits; 0xffff: no such attribute).
//
// RMCreateClassTable and RMCreateResourceTable open the named server table of a tree
// when its columns are the definitions plus "RowChangeCounter" with the same types,
// create it when it is missing, and otherwise migrate it: every row is copied into
// name + "_tmp" with its values converted to the new column types (any number to any
// number, a scalar to a one-element array of its type and back, structured data field
// by field by name; a string never becomes a number nor the reverse), then moved over
// the old name. A migration that cannot complete (incompatible types: RMOperError
// "check_compat_types"; a row that cannot be copied or converted: RMOperError "addRow"
// or "convertValue", function "RMCreateResourceTable") deletes the temporary table and
// leaves the old one whole; a leftover temporary table is deleted first. They return
// the table as a cached table of the tree (release with RMTree::closeTable). Call them
// with the tree mounted or not; they are safe from any thread that may use the tree.
#ifndef KESTIV_RMF_RMATTRDEFS_H
#define KESTIV_RMF_RMATTRDEFS_H

#include <sr_api.h>
#include <zt.h>

namespace kestiv_rmf {

class RMBaseTable;
class RMTree;

// Kinds of dynamic attribute (the DIZ daemon's variable types).
typedef zt_uint32_t diz_variable_type_t;
enum : diz_variable_type_t { DIZ_COUNTER = 0, DIZ_QUANTITY = 1, DIZ_STATE = 2, DIZ_QUANTUM = 3 };

// pDefaultValue: for a numeric type the number itself (4 or 8 bytes, a float for
// ZT_FLOAT32); for a string, binary, handle or structured data the pointer to the data;
// for an array type numDefaults elements in memory form (as RMMakeArray takes them).
// Null for no default.
struct RMPersAttrDefs {
    char *pName;
    zt_data_type_t dataType;
    sr_sd_def_struct_t *pSdDef; // fields of a structured-data (array) attribute
    void *pDefaultValue;
    zt_uint32_t numDefaults;
    zt_uint32_t properties; // 0x20: read-only
    zt_uint64_t varieties; // bit n: the attribute belongs to variety n
};
// The shorter forms: without varieties; without varieties and structured-data fields.
struct RMPersAttrDef {
    char *pName;
    zt_data_type_t dataType;
    sr_sd_def_struct_t *pSdDef;
    void *pDefaultValue;
    zt_uint32_t numDefaults;
    zt_uint32_t properties;
};
struct RMPersAttrDefn {
    char *pName;
    zt_data_type_t dataType;
    void *pDefaultValue;
    zt_uint32_t numDefaults;
    zt_uint32_t properties;
};

// A dynamic attribute is sampled when varType is DIZ_COUNTER or DIZ_QUANTITY or
// properties has 0x100.
struct RMDynAttrDefs {
    char *pName;
    zt_data_type_t dataType;
    sr_sd_def_struct_t *pSdDef;
    diz_variable_type_t varType;
    zt_uint32_t properties;
    zt_uint64_t varieties;
};
struct RMDynAttrDef {
    char *pName;
    zt_data_type_t dataType;
    sr_sd_def_struct_t *pSdDef;
    diz_variable_type_t varType;
    zt_uint32_t properties;
};

struct RMActionDefs {
    char *pName;
    sr_sd_def_struct_t *pSdIn;  // fields of the action's input
    sr_sd_def_struct_t *pSdOut; // fields of its output
    zt_uint32_t properties;
    zt_uint64_t varieties;
};

// The index of the first of the first count definitions whose name equals name exactly
// (0xffff when none, a null array or count 0), or that definition (null). Reentrant.
ZT_EXPORT unsigned short RMlookupPersAttrId(RMPersAttrDefs *defs, unsigned int count,
                                            const char *name);
ZT_EXPORT RMPersAttrDefs *RMlookupPersAttrDef(RMPersAttrDefs *defs, unsigned int count,
                                              const char *name);
ZT_EXPORT unsigned short RMlookupDynAttrId(RMDynAttrDefs *defs, unsigned int count,
                                           const char *name);
ZT_EXPORT RMDynAttrDefs *RMlookupDynAttrDef(RMDynAttrDefs *defs, unsigned int count,
                                            const char *name);

// The resource table name of tree (see the file's head): its key column keyName, its
// cached rows those matching select (null: all). unused is not looked at (pass 1).
ZT_EXPORT RMBaseTable *RMCreateResourceTable(RMTree *tree, const char *name,
                                             RMPersAttrDefs *defs, unsigned int count,
                                             const char *keyName, const char *select,
                                             unsigned int unused);
// The same from the shorter forms (varieties: variety 1; RMPersAttrDefn: no fields).
ZT_EXPORT RMBaseTable *RMCreateResourceTable(RMTree *tree, const char *name,
                                             RMPersAttrDef *defs, unsigned int count,
                                             const char *keyName, const char *select);
ZT_EXPORT RMBaseTable *RMCreateResourceTable(RMTree *tree, const char *name,
                                             RMPersAttrDefn *defs, unsigned int count,
                                             const char *keyName, const char *select);
// The one-row class table name of tree, keyed by keyName; a table it creates gets its
// row, with the key column at its definition's default (no row when no definition has
// that name).
ZT_EXPORT RMBaseTable *RMCreateClassTable(RMTree *tree, const char *name,
                                          RMPersAttrDefs *defs, unsigned int count,
                                          const char *keyName);
ZT_EXPORT RMBaseTable *RMCreateClassTable(RMTree *tree, const char *name,
                                          RMPersAttrDef *defs, unsigned int count,
                                          const char *keyName);
ZT_EXPORT RMBaseTable *RMCreateClassTable(RMTree *tree, const char *name,
                                          RMPersAttrDefn *defs, unsigned int count,
                                          const char *keyName);

} // namespace kestiv_rmf

#endif
