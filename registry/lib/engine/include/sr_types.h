/* The registry's shared C types: entry kinds, storage kinds, column qualifiers, the
 * records in which column definitions, table metadata and directory listings cross the
 * engine's interfaces, and the registry return codes.
 *
 * Shared by the storage engine (C++) and the registry function interface (C). The
 * records hold pointers and live only in memory; no file or wire format uses them.
 * Every pointer in them that the engine hands out is its own allocation, released with
 * the matching free function of the engine (SRTableDat::FreeTableMetadata and the like).
 */
#ifndef SR_TYPES_H
#define SR_TYPES_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a path of a tree names. */
typedef enum sr_entry {
    SR_UNKNOWN_ENTRY = 0,
    SR_TABLE = 1,
    SR_DIRECTORY = 2,
    SR_MOUNT_POINT = 3,
    SR_DIRECTORY_CONTAINER = 4,
    SR_LOCAL_PERSISTENCE_MOUNT_POINT = 5,
    SR_TREE = 6,
    SR_REGISTRY = 7
} sr_entry_t;

/* Where a tree or table keeps its data. */
typedef enum sr_storage {
    SR_UNKNOWN_STORAGE = 0,
    SR_PERSISTENT = 1,
    SR_TRANSIENT = 2,
    SR_REMOTE = 3
} sr_storage_t;

/* The answer of a directory membership test. */
typedef enum sr_entry_list {
    SR_UNKNOWN_ENTRY_LIST = 0,
    SR_PERSISTENT_TABLE = 1,
    SR_TRANSIENT_TABLE = 2,
    SR_PERSISTENT_DIRECTORY = 3,
    SR_TRANSIENT_DIRECTORY = 4
} sr_entry_list_t;

/* The role of a column: a user column, the engine's own, or the table's key. */
typedef enum sr_qualifier {
    SR_UNKNOWN_QUALIFIER = 0,
    SR_STANDARD = 1,
    SR_SYSTEM = 2,
    SR_PRIMARY_KEY = 3
} sr_qualifier_t;

/* One entry of a directory listing; name is a malloc'd absolute path. */
typedef struct sr_entry_metadata {
    char *name;
    sr_entry_t type;
    sr_storage_t storage;
} sr_entry_metadata_t;

/* A directory listing: `length` entries in `list` (malloc'd). */
typedef struct sr_directory_list {
    zt_uint32_t length;
    sr_entry_metadata_t *list;
} sr_directory_list_t;

/* One field of a structured-data column's definition: its type and its name. */
typedef struct sr_typed_field_struct {
    zt_data_type_t type;
    char *field;
} sr_typed_field_struct_t;

/* The definition of the fields of a ZT_SD_PTR or ZT_SD_PTR_ARRAY column. The engine
 * allocates it as one block of offsetof(sr_sd_def_struct_t, fields) +
 * number_of_fields * sizeof(sr_typed_field_struct_t) bytes, each name a strdup. */
typedef struct sr_sd_def_struct {
    zt_uint32_t number_of_fields;
    sr_typed_field_struct_t fields[1];
} sr_sd_def_struct_t;

/* A column definition. default_value is a client value of the column's type; sd_defn
 * describes structured data (required for ZT_SD_PTR and ZT_SD_PTR_ARRAY, else NULL). */
typedef struct sr_column_struct {
    char *name;
    zt_data_type_t type;
    sr_qualifier_t qualifier;
    zt_value_t default_value;
    sr_sd_def_struct_t *sd_defn;
    int properties;
} sr_column_struct_t;

/* A table's metadata; column_definitions holds number_of_columns definitions, or is
 * NULL when they were not asked for. */
typedef struct sr_table_metadata {
    char *name;
    zt_uint32_t number_of_rows;
    zt_uint32_t number_of_columns;
    zt_uint64_t table_change_counter;
    int properties;
    sr_column_struct_t *column_definitions;
} sr_table_metadata_t;

/* Registry return codes. The engine throws them (as SRException) from its public
 * operations and the function interface returns them unchanged; the values are fixed.
 * Codes without a name (-1, 35, 36, 666, 1064-1076, 1090, 1091, 1127, 1129, 1131,
 * 1183, and 2^31 + c for a failure c of the string conversion or selection services)
 * are passed on the same way. */
#define SR_SUCCESS 0
#define SR_NO_PERMISSION 22
#define SR_ILLEGAL_OPERATION 25
#define SR_CANNOT_MALLOC 27
#define SR_INVALID_OP 28
#define SR_INVALID_PATHNAME 31
#define SR_NO_DIRECTORY 200
#define SR_DIRECTORY_NOT_EMPTY 201
#define SR_DIRECTORY_EXISTS 203
#define SR_TABLE_EXISTS 204
#define SR_CANNOT_MOUNT_TO_EXISTING_MOUNT_POINT 205
#define SR_INVALID_DIRECTORY 206
#define SR_NULL_POINTER 207
#define SR_NO_ENTRY 212
#define SR_ENTRY_EXISTS 214
#define SR_NO_TABLE 400
#define SR_DUPLICATE_COLUMN 402
#define SR_KEY_EXPECTED 404
#define SR_KEY_NOT_FOUND 405
#define SR_DUPLICATE_KEY 406
#define SR_INVALID_ROW_INDEX 408
#define SR_NO_COLUMN 410
#define SR_NO_DATA 411
#define SR_INVALID_COLUMN 419
#define SR_KEY_NOT_ESTABLISHED 422
#define SR_COULD_NOT_LOCK 501
#define SR_SE_INVALID_TYPE_VARIABLE 552
#define SR_FILE_OPEN_ERROR 600
#define SR_FILE_STAT_ERROR 601
#define SR_FILE_LSEEK_ERROR 602
#define SR_FILE_WRITE_ERROR 603
#define SR_MMAP_ERROR 604

#ifdef __cplusplus
}
#endif

#endif /* SR_TYPES_H */
