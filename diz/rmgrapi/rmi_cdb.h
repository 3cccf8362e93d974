// This manager's part of the class database, read once per rm_init: its manager
// section, the map entries that give it a class for its class key, and those classes'
// sections. One allocation holds everything: the head below, the version string, the
// two tables indexed by class identifier, the native records and the sections copied
// byte for byte; the records point into the copies where the file has offsets.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rmi_error.h"

constexpr uint32_t RMI_CDB_MAGIC = 0x63646220;

// The levels of a class's attribute arrays, in the order of their offsets at 24-48.
enum rmi_attr_level : int { RMI_CLASS_PATTRS = 0, RMI_CLASS_DATTRS = 1, RMI_RSRC_PATTRS = 2, RMI_RSRC_DATTRS = 3 };

struct rmi_cdb_rm {
    const uint8_t *section; // the copy
    uint32_t length;
    uint16_t id;
    const char *name;       // section + 24 + the name offset
};

struct rmi_cdb_class {
    const uint8_t *section; // the copy: the 224-byte fixed part and its arrays and areas
    uint32_t length;
    uint16_t id;
    const uint8_t *strings; // the string area: section + the offset at 160, to the end
    const char *name;       // in the string area
    const uint8_t *attrs[4];  // the definition arrays (null: none), checked to hold...
    uint16_t counts[4];       // ...this many records (72 bytes persistent, 136 dynamic)
};

struct rmi_cdb_map {
    const uint8_t *section;
    uint32_t length;
    uint16_t class_id, rm_id, first_key, last_key;
};

struct rmi_cdb {
    uint32_t magic;
    const char *version;     // "%d,%d,%d" of header words 0, 1 and 3
    rmi_cdb_rm *rm;
    rmi_cdb_class **classes; // by class identifier; null where the manager has none
    rmi_cdb_map **maps;      // the map entry that gave each class
    uint32_t table_size;     // the highest class identifier taken + 1
};

// Loads /var/zt/<cluster>/cfg/mc.cdb for the manager `name` and the low 16 bits of its
// class key. 0 and *out, or an error id (reported through ctx) with nothing kept.
int rmi_load_cdb(rmi_cdb **out, const char *name, uint16_t class_key, const char *cluster, rmi_err_ctx *ctx);
// The same over an image of the file in memory (which it only reads).
int rmi_load_cdb_image(rmi_cdb **out, const uint8_t *image, size_t size, const char *name, uint16_t class_key,
                       rmi_err_ctx *ctx);
// Frees *cdb and clears it; null does nothing.
void rmi_free_cdb(rmi_cdb **cdb);
// 0 when /var/zt/<cluster>/cfg/mc.cdb_vers names the loaded version, else
// RM_ERR_CDB_VERSION (RM_ERR_SYSCALL when it cannot be read).
int rmi_validate_cdb_version(const rmi_cdb *cdb, const char *cluster, rmi_err_ctx *ctx);

// The data type of attribute record i of a level, and a dynamic one's variable type.
uint32_t rmi_cdb_attr_type(const rmi_cdb_class *c, rmi_attr_level level, uint32_t i);
uint32_t rmi_cdb_attr_var_type(const rmi_cdb_class *c, rmi_attr_level level, uint32_t i);
