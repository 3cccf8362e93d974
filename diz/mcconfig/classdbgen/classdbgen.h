// The class assembler's records and steps, shared by the command, its tests and its fuzz
// target. Every step reports through its return value and its own message on stderr;
// the records live in singly linked lists in the order they were met.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "mc_mmap.h"
#include "mc_string.h"

// One line of the class id map: a class name and the text of its identifier.
struct ClassId {
    struct SyntaxError {};
    // Throws SyntaxError when the line holds fewer than two fields.
    explicit ClassId(const char *line);
    virtual ~ClassId(); // the rest of the chain too
    // The identifier as a signed decimal number kept to 16 bits (0 when not a number).
    uint16_t value() const;

    MCString name;
    MCString id;
    ClassId *next = nullptr;
};

struct DsectPiece {
    DsectPiece *next = nullptr;
    uint8_t *content = nullptr;
    uint32_t length = 0;
};

struct RsrcMgrDsect {
    RsrcMgrDsect *next = nullptr;
    uint8_t *content = nullptr;
    uint32_t length = 0;
    MCString name;
    bool used = false;
};

struct ClassDsect {
    ClassDsect *next = nullptr;
    uint8_t *content = nullptr;
    uint32_t length = 0;
    DsectPiece *var_classes = nullptr;
    DsectPiece *cmmap = nullptr;
    RsrcMgrDsect *rsrc_mgr = nullptr;
    MCString name;
    DsectPiece *var_classes_tail = nullptr;
    int piece_count = 0;
    uint32_t total_length = 0;
};

// The head of the chain of the map's entries, or nullptr when the map has none, has a
// line of fewer than two fields or one longer than 1022 characters.
ClassId *parseClassIdMap(std::istream &in);

// The input's header and checksum, and that its section table and every field the
// assembler reads or writes lie inside the file; prints the skip message on failure.
bool cdbIsValid(MCMmap &cdb, long size, const char *path);

// True when the input's class (its first DSECT_CLASS) is already in `classes` by name or
// by the identifier the map gives it; prints the skip message.
bool cdbClassIsTaken(MCMmap &cdb, ClassId *map, const ClassDsect *classes, const char *path);

// Looks the input's class up in the map, writes its identifier into the class section
// and raises max_class_id; false (with the skip message) when the map lacks it.
bool cdbWithClassDsectHasClassNameInClassIdMap(MCMmap &cdb, ClassId *map, uint16_t &max_class_id,
                                               const char *path);

// Walks the input's sections, patches the identifiers and appends its class (and a new
// manager) to the lists: 0, or the exit code with its message printed.
int processCdbMap(MCMmap &cdb, RsrcMgrDsect *&managers, ClassDsect *&classes, uint16_t &rm_count);

// Frees the lists processCdbMap built.
void freeAssembly(RsrcMgrDsect *managers, ClassDsect *classes);

// Lays out the assembled database: its size and, when out is given, its bytes at out
// (header copied from first_header, time and checksum set).
uint64_t assembledSize(const RsrcMgrDsect *managers, const ClassDsect *classes, uint32_t *entries);
void writeAssembly(uint8_t *out, const uint8_t *first_header, const RsrcMgrDsect *managers,
                   const ClassDsect *classes, uint16_t rm_count, uint16_t max_class_id);

// The checksums: the input rule over the words of [0, size), and the output rule.
uint32_t cdbInputChecksum(const uint8_t *b, size_t size, bool *inside);
uint32_t cdbOutputChecksum(const uint8_t *b);

// The whole command.
int classdbgen_main(int argc, char **argv);
