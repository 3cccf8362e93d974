// Inside the expression engine: the layout of a compiled expression, the two operation
// tables that reach the routines which differ between the value forms, and the routines
// that the compiler, the evaluator and the probe share.
//
// A compiled expression is one block: a header, then nodes that refer to one another by
// 16-bit offsets from the block's start. The block may move while it grows; offsets stay
// valid, and the few absolute pointers inside (header pointers, constants' own data,
// client-form array slots) are rebased. Nodes are 8-byte aligned because they hold
// pointers and 8-byte numbers.
#ifndef CU_EXPR_IMPL_H
#define CU_EXPR_IMPL_H

#include <stddef.h>
#include <string.h>

#include <type_traits>

#include <cu_expr.h>
#include <zt.h>
#include <zt_pmsg_value.h>

// ---- Result codes of the expression functions.
enum : int {
    CU_EXPR_OK = 0,
    CU_EXPR_E_NAME = 2,      // unknown variable or field
    CU_EXPR_E_NOMEM = 3,     // allocation failed
    CU_EXPR_E_SYNTAX = 4,    // syntax, constants, shapes, result type, pattern, size
    CU_EXPR_E_DIVZERO = 5,   // division or remainder by zero
    CU_EXPR_E_SD_INDEX = 6,  // element of a structured-data array beyond its count
    CU_EXPR_E_INDEX = 7,     // array element beyond its count
    CU_EXPR_E_FIELD = 8,     // field beyond the structured data's count
    CU_EXPR_E_FLAGS = 9,     // unknown flag bits
    CU_EXPR_E_MEMFUNCS = 10, // memory function table with a null member
    CU_EXPR_E_NOEXPR = 11,   // no compiled expression, or one without a root
    CU_EXPR_E_COUNT = 12,    // fewer values than the expression needs
    CU_EXPR_E_RANGE = 13,    // range whose low bound is above its high bound
    CU_EXPR_E_FORM = 14,     // expression compiled for the other value form
    CU_EXPR_E_MIXED = 15,    // expansion: a literal met translated and other variables
    CU_EXPR_E_NOVALUE = 16,  // a special variable's value could not be obtained
    CU_EXPR_E_TYPE = 22,     // operand types refused by the operator
};

// ---- Message numbers of "zt_cu.cat" set 1 raised by the engine.
enum : int {
    CU_MSG_NO_MEMORY = 1,         // 2641-000 bytes
    CU_MSG_BIN_ODD = 2,           // 2641-001 text
    CU_MSG_RH_NO_0X = 3,          // 2641-002 text
    CU_MSG_RH_BAD_HEX = 4,        // 2641-003 text
    CU_MSG_RH_TOO_FEW = 5,        // 2641-004 text
    CU_MSG_UNKNOWN_NAME = 6,      // 2641-005 name
    CU_MSG_BAD_CONSTANT = 7,      // 2641-006 offset
    CU_MSG_DOT_LEFT = 8,          // 2641-007
    CU_MSG_LEFT_TYPE = 9,         // 2641-008 operator
    CU_MSG_RIGHT_TYPE = 10,       // 2641-009 operator
    CU_MSG_INCOMPATIBLE = 11,     // 2641-010 operator
    CU_MSG_BAD_OPERATOR_CHAR = 12, // 2641-011 byte, offset
    CU_MSG_BAD_OPERATOR = 13,     // 2641-012 offset
    CU_MSG_TOO_FEW_OPERANDS = 14, // 2641-013 operator
    CU_MSG_MISSING = 15,          // 2641-014
    CU_MSG_UNMATCHED = 16,        // 2641-015 bracket, offset
    CU_MSG_TOO_LARGE = 17,        // 2641-016
    CU_MSG_RESULT_TYPE = 19,      // 2641-018
    CU_MSG_BIN_NO_0X = 24,        // 2641-023
    CU_MSG_BIN_BAD_CHAR = 25,     // 2641-024 text
    CU_MSG_OUT_OF_RANGE = 26,     // 2641-025 offset
    CU_MSG_DOT_RIGHT = 27,        // 2641-026
    CU_MSG_BAD_FLAGS = 28,        // 2641-027
    CU_MSG_NULL_MEM_FUNC = 29,    // 2641-028
    CU_MSG_SYNTAX = 30,           // 2641-029 offset
    CU_MSG_BAD_RANGE = 32,        // 2641-032
    CU_MSG_BAD_REGEX = 33,        // 2641-033 regcomp's code
};

// ---- Instruction codes of the operators (the node's `op`).
enum cu_expr_opcode : zt_uint32_t {
    CU_OP_END = 0,
    CU_OP_NOT = 1,
    CU_OP_BIT_OR = 2,
    CU_OP_BIT_AND = 3,
    CU_OP_EQ = 4,
    CU_OP_GT = 5,
    CU_OP_LT = 6,
    CU_OP_DOT = 7,
    CU_OP_MUL = 8,
    CU_OP_DIV = 9,
    CU_OP_ADD = 10,
    CU_OP_SUB = 11,
    CU_OP_NEG = 12,
    CU_OP_PLUS = 13,
    CU_OP_MOD = 14,
    CU_OP_BIT_XOR = 15,
    CU_OP_BIT_NOT = 16,
    CU_OP_SUBSCRIPT = 17,
    CU_OP_LIST = 18,
    CU_OP_OPEN_BRACKET = 19,
    CU_OP_CLOSE_BRACKET = 20,
    CU_OP_OPEN_PAREN = 21,
    CU_OP_CLOSE_PAREN = 22,
    CU_OP_OPEN_BRACE = 23,
    CU_OP_CLOSE_BRACE = 24,
    CU_OP_OR = 25,
    CU_OP_AND = 26,
    CU_OP_NE = 27,
    CU_OP_GE = 28,
    CU_OP_LE = 29,
    CU_OP_RSHIFT = 30,
    CU_OP_LSHIFT = 31,
    CU_OP_IN = 32,
    CU_OP_CONTAINS = 33,
    CU_OP_RANGE = 34,
    CU_OP_MATCH = 35,
    CU_OP_NOT_MATCH = 36,
    CU_OP_LIKE = 37,
    CU_OP_NOT_LIKE = 38,
    CU_OP_NOT_IN = 39,
    CU_OP_COUNT = 40
};

// ---- The compiled expression.

// Offsets of nodes from the block start fit 16 bits, so the block never exceeds this.
constexpr size_t CU_EXPR_MAX_BLOCK = 65535;

struct cu_expr_header_t {
    unsigned char *end_ptr;   // end of the block's capacity
    unsigned char *free_ptr;  // first unused byte
    unsigned char *last_node; // the node allocated last, or null
    zt_uint32_t root;         // offset of the root node; 0 while compiling
    zt_uint16_t max_depth;    // deepest operand-stack position reached (0-based)
    zt_uint16_t pad0;
    zt_uint32_t value_count;  // highest plain-variable id + 1 (32 bits: ids may exceed 65534)
    zt_uint16_t operator_count;
    zt_uint16_t variable_count;
    zt_uint16_t constant_count;
    zt_uint16_t pad1;
    zt_uint32_t flags;        // the compile flags
    zt_uint32_t state;        // CU_EXPR_STATE_* bits
};
static_assert(sizeof(cu_expr_header_t) % 8 == 0, "nodes start 8-byte aligned");

constexpr zt_uint32_t CU_EXPR_STATE_PATTERNS = 0x1; // some node holds a compiled pattern
constexpr zt_uint32_t CU_EXPR_STATE_PROGRAM = 0x2;  // the last node is the instruction form

enum : zt_uint16_t {
    CU_NODE_OPERATOR = 0,
    CU_NODE_VARIABLE = 1,
    CU_NODE_CONSTANT = 2,
    CU_NODE_SET_ASIDE = 3, // replaced by a larger copy; no routine looks at it
    CU_NODE_PROGRAM = 4,   // the instruction form of the tree (below); no operand refers to it
};

enum : zt_uint16_t {
    CU_NODE_RANGE_LIST = 0x1,  // the array value is a range list
    CU_NODE_OWNS_BUFFER = 0x2, // the value is a temporary buffer, released after use
    CU_NODE_PATTERN = 0x4,     // the constant's value is a compiled pattern (cu_expr_regex.h)
};

// Every node begins with this header.
struct cu_expr_node_t {
    zt_uint16_t prev;       // bytes back to the previous node; 0 for the first
    zt_uint16_t size;       // bytes of this node, a multiple of 8
    zt_uint16_t node_flags; // CU_NODE_RANGE_LIST ...
    zt_uint16_t kind;       // CU_NODE_OPERATOR ...
    zt_uint16_t parent;     // offset of the parent operator node; 0 for the root
    zt_uint16_t type;       // zt_data_type_t of the node's value
    zt_uint32_t pad;
    void *value;            // where the value is (for a pointer type: its data)
};
static_assert(sizeof(cu_expr_node_t) == 24, "node header is 24 bytes");
static_assert(offsetof(cu_expr_node_t, value) == 16, "value pointer at 16");

struct cu_expr_opnode_t {
    cu_expr_node_t hdr;
    zt_uint32_t op;    // cu_expr_opcode
    zt_uint16_t left;  // left operand; 0 for a unary operator
    zt_uint16_t right; // right or only operand
    // result storage follows: 8 bytes, 24 for array results and ranges
};
static_assert(sizeof(cu_expr_opnode_t) == 32, "result storage 8-byte aligned at 32");

struct cu_expr_varnode_t {
    cu_expr_node_t hdr;
    zt_uint32_t declared_type; // the callback's type
    zt_int32_t variable_id;    // value slot; for a field of an array element, the array's
    zt_int32_t sd_index;       // element of a structured-data array, -1 none
    zt_int32_t field_id;       // field of a structured data, -1 none
    zt_int32_t element_index;  // element of an array, -1 none
};

// A constant's data follows its header; `value` points to it (or to its compiled pattern).
constexpr size_t CU_CONST_DATA = sizeof(cu_expr_node_t);
constexpr size_t CU_OP_RESULT = sizeof(cu_expr_opnode_t);
constexpr size_t CU_OP_RESULT_SMALL = 8;
constexpr size_t CU_OP_RESULT_LARGE = 24;

// ---- The instruction form: the tree, once compiled, flattened into one sequence of
// three-address instructions over 8-byte registers that the evaluator runs in a single
// loop, types and operand kinds already decided, numeric constants already loaded. It is
// derived from the finished tree and kept as the block's last node; the tree stays the
// expression (probe, sameness and expansion read only the tree), and an expression the
// form does not cover, or an evaluation with overrides or printing, walks the tree.
// Registers hold numbers in their natural width at their start, or the address of a
// pointer type's data; the form holds offsets only, so the block may move.
enum cu_prog_code : zt_uint8_t {
    CU_P_RET,       // the result is the truth aux (0 or 1)
    CU_P_END,       // the result is the truth of register a, of type t1
    CU_P_LOAD,      // dst: the 8-byte value slot a | b << 16
    CU_P_LOAD_PTR,  // dst: the data of the pointer-type value slot a | b << 16
    CU_P_VAR,       // dst: the variable node aux, fetched and narrowed as the tree does
    CU_P_NODE,      // dst: the operator node aux over registers a and b (none: the node's
                    // own value) by the tree's routine
    CU_P_CVT,       // dst: register a of type t1 converted to type t2
    CU_P_TRUTH,     // dst: 1 when register a of type t1 is true, else 0
    CU_P_BOTH,      // dst: registers a (type t1) and b (type t2) both true
    CU_P_EITHER,    // dst: either of them true
    CU_P_SET,       // dst: the number aux
    CU_P_JUMP,      // to instruction aux
    CU_P_JT,        // to instruction aux when the truth of register a (type t1) is t2
    CU_P_STR_EQ,    // dst: the string in register a equals constant b, other than t2
    CU_P_PREFIX,    // dst: the string in register a begins with the first aux bytes of
                    // constant b, other than t2
    CU_P_VBSTR,     // to instruction aux when the string of value slot a equals constant b
                    // is t2
    CU_P_VBPREFIX,  // to instruction aux when the string of value slot a begins with the
                    // first dst bytes of constant b is t2
    // Then by operation, one code per numeric type in type order (ZT_INT32 .. ZT_FLOAT64),
    // over registers of that type: a value, dst = a op b; or a branch to instruction aux
    // when the truth of a op b is t2. CU_P_IN tests a against the range list of constant
    // b, of that element type (t2: negated); CU_P_BIN branches on it.
    CU_P_EQ = 20,
    CU_P_NE = CU_P_EQ + 6,
    CU_P_LT = CU_P_NE + 6,
    CU_P_GT = CU_P_LT + 6,
    CU_P_LE = CU_P_GT + 6,
    CU_P_GE = CU_P_LE + 6,
    CU_P_IN = CU_P_GE + 6,
    CU_P_BEQ = CU_P_IN + 6,
    CU_P_BNE = CU_P_BEQ + 6,
    CU_P_BLT = CU_P_BNE + 6,
    CU_P_BGT = CU_P_BLT + 6,
    CU_P_BLE = CU_P_BGT + 6,
    CU_P_BGE = CU_P_BLE + 6,
    CU_P_BIN = CU_P_BGE + 6,
    CU_P_ADD = CU_P_BIN + 6,
    CU_P_SUB = CU_P_ADD + 6,
    CU_P_MUL = CU_P_SUB + 6,
    CU_P_DIV = CU_P_MUL + 6, // a zero divisor ends the evaluation with 5
    CU_P_MOD = CU_P_DIV + 6, // integer types only
    // The branches once more with the value slot a of a plain variable in place of
    // register a: the tests of a selection string mostly read a variable.
    CU_P_VBEQ = CU_P_MOD + 6,
    CU_P_VBNE = CU_P_VBEQ + 6,
    CU_P_VBLT = CU_P_VBNE + 6,
    CU_P_VBGT = CU_P_VBLT + 6,
    CU_P_VBLE = CU_P_VBGT + 6,
    CU_P_VBGE = CU_P_VBLE + 6,
    CU_P_VBIN = CU_P_VBGE + 6,
    // Two tests of one variable against constants joined by "&&", as one range test:
    // the branch when lo <= slot a <= hi is t2, lo and hi in registers b and b + 1
    // (integer types only).
    CU_P_VBRANGE = CU_P_VBIN + 6,
    // Tests of one variable against constants joined by "||", as one membership test:
    // the branch when slot a is in the range list that registers b onwards hold is t2
    // (integer types only).
    CU_P_VBLIST = CU_P_VBRANGE + 6,
    // The arithmetic once more with the value slot a of a plain variable in place of
    // register a.
    CU_P_VADD = CU_P_VBLIST + 6,
    CU_P_VSUB = CU_P_VADD + 6,
    CU_P_VMUL = CU_P_VSUB + 6,
    CU_P_VDIV = CU_P_VMUL + 6,
    CU_P_VMOD = CU_P_VDIV + 6,
    CU_P_CODES = CU_P_VMOD + 6
};
static_assert(CU_P_VBPREFIX < CU_P_EQ, "single codes below the families");

constexpr zt_uint16_t CU_P_NONE = 0xFFFF;       // no register: the operand node holds its value
constexpr zt_uint16_t CU_P_EXIT_FALSE = 0xFFFF; // a branch target: the result is false

struct cu_expr_ins_t {
    zt_uint8_t code, t1, t2, pad;
    zt_uint16_t dst, a, b, aux;
};
static_assert(sizeof(cu_expr_ins_t) == 12, "12-byte instructions");

union cu_expr_reg_t {
    unsigned char bytes[8];
    const void *ptr;
};
static_assert(sizeof(cu_expr_reg_t) == 8, "8-byte registers");

struct cu_expr_prog_t {
    cu_expr_node_t hdr;     // kind CU_NODE_PROGRAM
    zt_uint16_t registers;  // registers, right after this header
    zt_uint16_t count;      // instructions, after the registers
    zt_uint32_t pad;
};
static_assert(sizeof(cu_expr_prog_t) % 8 == 0, "registers 8-byte aligned");

inline cu_expr_reg_t *cu_prog_regs(cu_expr_prog_t *p) { return reinterpret_cast<cu_expr_reg_t *>(p + 1); }
inline const cu_expr_ins_t *cu_prog_code(cu_expr_prog_t *p)
{
    return reinterpret_cast<const cu_expr_ins_t *>(cu_prog_regs(p) + p->registers);
}
// The instruction form of a finished expression, or null when it has none.
inline cu_expr_prog_t *cu_expr_program(void *block)
{
    cu_expr_header_t *h = static_cast<cu_expr_header_t *>(block);
    return (h->state & CU_EXPR_STATE_PROGRAM) ? reinterpret_cast<cu_expr_prog_t *>(h->last_node) : nullptr;
}

// Special variables get ids from this base plus their index in the table.
constexpr zt_uint32_t CU_SPECIAL_VAR_BASE = 0x80000000u;
constexpr zt_int32_t CU_NO_INDEX = -1;

inline cu_expr_header_t *cu_expr_hdr(void *block)
{
    return static_cast<cu_expr_header_t *>(block);
}
inline cu_expr_node_t *cu_node_at(void *block, zt_uint16_t off)
{
    return reinterpret_cast<cu_expr_node_t *>(static_cast<unsigned char *>(block) + off);
}
inline zt_uint16_t cu_node_off(const void *block, const void *node)
{
    return static_cast<zt_uint16_t>(static_cast<const unsigned char *>(node) -
                                    static_cast<const unsigned char *>(block));
}
inline cu_expr_opnode_t *cu_as_op(cu_expr_node_t *n)
{
    return reinterpret_cast<cu_expr_opnode_t *>(n);
}
inline cu_expr_varnode_t *cu_as_var(cu_expr_node_t *n)
{
    return reinterpret_cast<cu_expr_varnode_t *>(n);
}
inline void *cu_op_result(cu_expr_node_t *n)
{
    return reinterpret_cast<unsigned char *>(n) + CU_OP_RESULT;
}
inline void *cu_const_data(cu_expr_node_t *n)
{
    return reinterpret_cast<unsigned char *>(n) + CU_CONST_DATA;
}

// ---- Memory functions and the list context.

// The library's own allocator, used when a call names none.
extern const cu_mem_funcs_t cu_expr_std_mem;

// Buffer of the list operator: reused until handed to a node.
struct cu_list_ctx_t {
    zt_int32_t at_runtime; // 1 from the evaluator, 0 from the compiler (errors raised)
    const cu_mem_funcs_t *mem;
    zt_uint32_t capacity;
    void *buffer;
};

// ---- Operation tables: the routines that exist once per value form, by entry.

struct cu_expr_compiler;   // compile-time state (below)
struct cu_expr_eval_ctx;   // the evaluator's state
struct cu_probe_result;    // a probe list

// Operator routines take their operands as nodes (type and value address) and write
// their result into the result slot; 0 or a result code.
using cu_binary_op_fn = int (*)(const cu_expr_node_t *left, const cu_expr_node_t *right,
                                void *result);
using cu_unary_op_fn = int (*)(const cu_expr_node_t *operand, void *result);

struct cu_expr_optab_t {
    // 0: bytes a copy of one value needs beyond its slot
    int (*value_data_size)(const void *data, zt_uint32_t type, zt_uint32_t *size);
    // 1: element count and variable-data bytes of an array
    int (*array_data_size)(const void *array, zt_uint32_t elem_type, zt_uint32_t *count,
                           zt_uint32_t *size);
    // 2: the "," operator into ctx's buffer; *size receives the bytes of the list
    int (*list_op)(cu_list_ctx_t *ctx, zt_uint32_t flags, const cu_expr_node_t *left,
                   const cu_expr_node_t *right, zt_uint32_t result_type, int range_flag,
                   zt_uint32_t *size);
    // 3-16: equality, intersection and containment of arrays and range lists
    cu_binary_op_fn eq_scalar_array_op;
    cu_binary_op_fn eq_array_array_op;
    cu_binary_op_fn eq_scalar_rlist_op;
    cu_binary_op_fn eq_array_rlist_op;
    cu_binary_op_fn eq_rlist_rlist_op;
    cu_binary_op_fn any_scalar_array_op;
    cu_binary_op_fn any_array_array_op;
    cu_binary_op_fn any_scalar_rlist_op;
    cu_binary_op_fn any_array_rlist_op;
    cu_binary_op_fn any_rlist_rlist_op;
    cu_binary_op_fn all_array_array_op;
    cu_binary_op_fn all_rlist_array_op;
    cu_binary_op_fn all_array_rlist_op;
    cu_binary_op_fn all_rlist_rlist_op;
    // 17, 18: probe lists from a constant and from a comparison
    int (*probe_from_value)(const cu_mem_funcs_t *mem, const cu_expr_node_t *constant,
                            zt_uint32_t variable_type, cu_expr_node_t *result_node,
                            zt_uint32_t list_type);
    int (*probe_from_compare)(const cu_mem_funcs_t *mem, const cu_expr_node_t *constant,
                              zt_uint32_t variable_type, cu_expr_node_t *result_node,
                              zt_uint32_t op, zt_uint32_t list_type);
    // 19: narrow a fetched variable value to its element or field
    int (*select_element)(cu_expr_eval_ctx *ctx, cu_expr_node_t *variable);
    // 20-22: union, intersection and difference of probe lists
    int (*probe_union)(const cu_mem_funcs_t *mem, const cu_probe_result *first,
                       const cu_probe_result *second, cu_probe_result **result);
    int (*probe_intersect)(const cu_mem_funcs_t *mem, const cu_probe_result *first,
                           const cu_probe_result *second, cu_probe_result **result);
    int (*probe_difference)(const cu_mem_funcs_t *mem, const cu_probe_result *first,
                            const cu_probe_result *second, cu_probe_result **result);
    // 23, 24: a constant string array (node at *node) to a binary or handle array; the
    // node may be replaced, its new offset stored back
    int (*convert_sa2ba)(cu_expr_compiler *st, zt_uint16_t *node);
    int (*convert_sa2ra)(cu_expr_compiler *st, zt_uint16_t *node);
};
static_assert(sizeof(cu_expr_optab_t) == 25 * sizeof(void *), "25 entries");

extern const cu_expr_optab_t cu_expr_optab_pmsg; // protocol form
extern const cu_expr_optab_t cu_expr_optab_zt;   // client form

inline const cu_expr_optab_t *cu_expr_optab(zt_uint32_t flags)
{
    return (flags & CU_EXPR_CLIENT_FORM) ? &cu_expr_optab_zt : &cu_expr_optab_pmsg;
}

// ---- Compile-time state and the block's node store.

struct cu_expr_compiler {
    const cu_mem_funcs_t *mem;
    zt_uint32_t flags;
    const cu_expr_optab_t *optab;
    unsigned char *block; // null until the first node
    cu_list_ctx_t list;   // compile-time list buffer
};

// Allocates a zeroed node of at least `request` bytes (rounded up to 8) with its kind
// and type; *off receives its offset. Returns 0, or 3 / 4 with the error object set
// (memory; the block would outgrow its 16-bit offsets). The block may move.
int cu_expr_alloc_node(cu_expr_compiler *st, size_t request, zt_uint16_t kind,
                       zt_uint32_t type, zt_uint16_t *off);
// Drops the node at `off` and every node after it (they must be unreferenced).
void cu_expr_discard_from(cu_expr_compiler *st, zt_uint16_t off);
// Drops one node that nothing refers to: stepped back over when it is the last one,
// otherwise set aside.
void cu_expr_discard_node(cu_expr_compiler *st, zt_uint16_t off);
// Shrinks the block to its used size when more than 64 bytes are unused.
void cu_expr_shrink(cu_expr_compiler *st);
// Derives the instruction form of the finished tree and appends it as the last node;
// leaves none (and the error object as it was) when the tree has parts the form does not
// cover or the block has no room for it.
void cu_expr_build_program(cu_expr_compiler *st);
// Releases a block: its compiled patterns, then the block.
void cu_expr_release(const cu_mem_funcs_t *mem, void *block);

// Raises message `msgnum` with result code `code` (inserts as the message's format
// says) and returns `code`.
int cu_expr_raise(int code, int msgnum, ...);

// Rounds up to a multiple of 4 or 8.
constexpr size_t cu_round4(size_t n) { return (n + 3) & ~size_t{3}; }
constexpr size_t cu_round8(size_t n) { return (n + 7) & ~size_t{7}; }

// ---- Scanner and operator table of the language.
namespace cu_expr {

enum TokenKind : zt_uint8_t {
    TK_STRING,
    TK_OCTAL,
    TK_DECIMAL,
    TK_HEX,
    TK_FLOAT,
    TK_NAME,
    TK_OPERATOR, // the end of the text is an operator token of length 1 (the NUL)
    TK_ERROR,    // an invalid byte or an unterminated string, of length 0
};

struct Token {
    TokenKind kind;
    zt_uint32_t off; // byte offset of the token's first byte
    zt_uint32_t len;
};

// Scans the token at *cursor (after skipping blanks) and moves the cursor past it.
Token scan_token(const char *text, size_t *cursor, zt_uint32_t flags);

// The instruction code of an operator token, with the message raised when it is none
// (0, or 4 with 2641-011 or 2641-012). "[" gives the opening bracket, "+" and "-" their
// binary codes: unary use is the parser's to decide.
int operator_code(const char *text, const Token &tok, zt_uint32_t *code);

struct OpInfo {
    const char *spelling; // as messages and the expansion write it
    zt_uint8_t arity;
    zt_uint8_t incoming; // precedence when read
    zt_uint8_t stacked;  // precedence while waiting on the operator stack
};
extern const OpInfo op_info[CU_OP_COUNT];

} // namespace cu_expr

// ---- Data types and numeric conversion.

namespace cu_expr {

constexpr bool is_type(zt_uint32_t t) { return t <= ZT_DATA_TYPE_MAX; }
inline bool has_bits(zt_uint32_t t, zt_uint16_t bits) { return cu_dtc_has(t, bits); }
inline bool is_numeric(zt_uint32_t t) { return t >= ZT_INT32 && t <= ZT_FLOAT64; }
inline bool is_integer(zt_uint32_t t) { return t >= ZT_INT32 && t <= ZT_UINT64; }
inline bool is_float(zt_uint32_t t) { return t == ZT_FLOAT32 || t == ZT_FLOAT64; }
inline bool is_signed_int(zt_uint32_t t) { return t == ZT_INT32 || t == ZT_INT64; }
inline bool is_wide(zt_uint32_t t) { return t == ZT_INT64 || t == ZT_UINT64 || t == ZT_FLOAT64; }
// The type codes are fixed (they travel on the wire), so the classes of cu_dtc_table_1
// that every operand is tested for are ranges of codes: arrays are 13 to 22, each the
// array of the code 11 below it, and pointer types 8 to 22.
static_assert(ZT_CHAR_PTR == 8 && ZT_SD_PTR_ARRAY == 22 && ZT_INT32_ARRAY - ZT_INT32 == 11 &&
                  ZT_SD_PTR_ARRAY - ZT_SD_PTR == 11,
              "type codes as cu_dtc_table_1 classes them");
inline bool is_array(zt_uint32_t t) { return t >= ZT_INT32_ARRAY && t <= ZT_SD_PTR_ARRAY; }
inline bool is_pointer(zt_uint32_t t) { return t >= ZT_CHAR_PTR && t <= ZT_SD_PTR_ARRAY; }
// Element type of an array type, the type itself otherwise.
inline zt_uint32_t element_type(zt_uint32_t t) { return is_array(t) ? t - (ZT_INT32_ARRAY - ZT_INT32) : t; }

// The common type of two numeric types, row and column by type - 2.
extern const zt_uint32_t numeric_promotion[6][6];
inline zt_uint32_t promoted(zt_uint32_t a, zt_uint32_t b) { return numeric_promotion[a - 2][b - 2]; }
// The array type of each type code (arrays map to themselves; 0 where none exists).
extern const zt_uint32_t array_type_of[ZT_DATA_TYPE_COUNT];

// ---- How a constant of the text is typed by the operand it meets (`ctx`, 0 for none);
// the compiler reads constants by these rules and the expansion writes them back so
// that they read the same.

// A floating token is read in single precision in these contexts, else in double.
inline bool single_context(zt_uint32_t ctx)
{
    return ctx == ZT_INT32 || ctx == ZT_UINT32 || ctx == ZT_FLOAT32 || ctx == ZT_INT32_ARRAY ||
           ctx == ZT_UINT32_ARRAY || ctx == ZT_FLOAT32_ARRAY;
}
// An integer token becomes a float of the context's precision in these contexts.
inline bool float_context(zt_uint32_t ctx)
{
    return ctx == ZT_FLOAT32 || ctx == ZT_FLOAT32_ARRAY || ctx == ZT_FLOAT64 || ctx == ZT_FLOAT64_ARRAY;
}
// The type of an integer token of value u in a non-float context: the first candidate,
// by context, whose range holds it.
inline zt_uint32_t int_literal_type(zt_uint64_t u, zt_uint32_t ctx)
{
    zt_uint32_t t = ctx == ZT_UINT32 || ctx == ZT_UINT32_ARRAY   ? ZT_UINT32
                    : ctx == ZT_INT64 || ctx == ZT_INT64_ARRAY   ? ZT_INT64
                    : ctx == ZT_UINT64 || ctx == ZT_UINT64_ARRAY ? ZT_UINT64
                                                                 : ZT_INT32;
    if (t == ZT_INT32 && u > 0x7FFFFFFFu)
        t = ZT_UINT32;
    if (t == ZT_UINT32 && u > 0xFFFFFFFFu)
        t = ZT_INT64;
    if (t == ZT_INT64 && u > 0x7FFFFFFFFFFFFFFFu)
        t = ZT_UINT64;
    return t;
}
// The type of a negated constant of type t and magnitude u: an unsigned one (above the
// signed range) becomes the signed type that holds the negative number; 0 when none does.
inline zt_uint32_t negated_literal_type(zt_uint32_t t, zt_uint64_t u)
{
    if (t != ZT_UINT32 && t != ZT_UINT64)
        return t;
    if (u <= (zt_uint64_t{1} << 31))
        return ZT_INT32;
    return u <= (zt_uint64_t{1} << 63) ? ZT_INT64 : 0;
}

// One numeric value of any of the six numeric types, in its natural width.
union NumSlot {
    zt_int32_t i32;
    zt_uint32_t u32;
    zt_int64_t i64;
    zt_uint64_t u64;
    zt_float32_t f32;
    zt_float64_t f64;
};

// Converts a numeric value of type `from` at src into type `to` at dst (natural widths;
// the rest of an 8-byte slot is left alone). Non-numeric codes write nothing. Returns 0.
int convert_number(zt_uint32_t from, const void *src, zt_uint32_t to, void *dst);

// ---- Scalar operator routines (both value forms).
int add_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int sub_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int mul_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int div_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int mod_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int bit_and_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int bit_or_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int bit_xor_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int lshift_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int rshift_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int neg_op(const cu_expr_node_t *operand, void *res);
int bit_not_op(const cu_expr_node_t *operand, void *res);

int eq_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int lt_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int gt_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int le_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int ge_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int log_and_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int log_or_op(const cu_expr_node_t *l, const cu_expr_node_t *r, void *res);
int log_not_op(const cu_expr_node_t *operand, void *res);

// Reads a number of type `from` as the C type T of a type at least as wide in the
// promotion order (the conversions convert_number makes upward), inline: every
// comparison and membership test of the evaluator goes through here.
template <class T> __attribute__((always_inline)) inline T widen(zt_uint32_t from, const void *src)
{
    switch (from) {
    case ZT_INT32: { zt_int32_t v; memcpy(&v, src, 4); return static_cast<T>(v); }
    case ZT_UINT32: { zt_uint32_t v; memcpy(&v, src, 4); return static_cast<T>(v); }
    case ZT_INT64: { zt_int64_t v; memcpy(&v, src, 8); return static_cast<T>(v); }
    case ZT_UINT64: { zt_uint64_t v; memcpy(&v, src, 8); return static_cast<T>(v); }
    case ZT_FLOAT32: { zt_float32_t v; memcpy(&v, src, 4); return static_cast<T>(v); }
    default: { zt_float64_t v; memcpy(&v, src, 8); return static_cast<T>(v); }
    }
}

// Element rules shared with the array and range-list operators.
enum cu_order : int { CU_LESS = -1, CU_EQUAL = 0, CU_GREATER = 1, CU_UNORDERED = 2 };
template <class T> inline cu_order order_of(T a, T b)
{
    if (a < b)
        return CU_LESS;
    if (b < a)
        return CU_GREATER;
    return a == b ? CU_EQUAL : CU_UNORDERED;
}
// Orders two numeric values in their promoted type (IEEE: NaN is unordered).
__attribute__((always_inline)) inline cu_order compare_numbers(zt_uint32_t ta, const void *a, zt_uint32_t tb,
                                                               const void *b)
{
    switch (ta == tb ? ta : promoted(ta, tb)) {
    case ZT_INT32: return order_of(widen<zt_int32_t>(ta, a), widen<zt_int32_t>(tb, b));
    case ZT_UINT32: return order_of(widen<zt_uint32_t>(ta, a), widen<zt_uint32_t>(tb, b));
    case ZT_INT64: return order_of(widen<zt_int64_t>(ta, a), widen<zt_int64_t>(tb, b));
    case ZT_UINT64: return order_of(widen<zt_uint64_t>(ta, a), widen<zt_uint64_t>(tb, b));
    case ZT_FLOAT32: return order_of(widen<zt_float32_t>(ta, a), widen<zt_float32_t>(tb, b));
    default: return order_of(widen<zt_float64_t>(ta, a), widen<zt_float64_t>(tb, b));
    }
}
// Equality of two element values: numbers of any mix, or strings, binaries or handles
// of the same type (a null datum equals only another null one).
bool values_equal(zt_uint32_t ta, const void *a, zt_uint32_t tb, const void *b);
// Truth of a numeric value in its own type: not zero (all bits), a float not equal to
// 0.0 (NaN is true).
__attribute__((always_inline)) inline bool is_true(zt_uint32_t t, const void *v)
{
    switch (t) {
    case ZT_INT32:
    case ZT_UINT32: return widen<zt_uint32_t>(ZT_UINT32, v) != 0;
    case ZT_INT64:
    case ZT_UINT64: return widen<zt_uint64_t>(ZT_UINT64, v) != 0;
    case ZT_FLOAT32: return widen<zt_float32_t>(ZT_FLOAT32, v) != 0;
    case ZT_FLOAT64: return widen<zt_float64_t>(ZT_FLOAT64, v) != 0;
    default: return false;
    }
}

// ---- Membership in a range list whose element type is already the promoted type of the
// value and the list (the common case, read without conversion of its bounds): 1 or 0,
// or -1 when the list must be read into the promoted type first.
template <class T> inline int rlist_has(T x, const zt_array_t *l)
{
    // Integer ranges ascend without overlap, so the last high bound is the largest.
    if constexpr (std::is_integral_v<T>) {
        T last;
        if (l->element_count < 2)
            return 0;
        memcpy(&last, &l->elements[l->element_count - 1], sizeof last);
        if (x > last)
            return 0;
    }
    for (zt_uint32_t k = 0; k + 1 < l->element_count; k += 2) {
        T lo, hi;
        memcpy(&lo, &l->elements[k], sizeof lo);
        memcpy(&hi, &l->elements[k + 1], sizeof hi);
        if (x < lo)
            return 0; // the ranges ascend: no later one holds it
        if (x <= hi)
            return 1;
    }
    return 0;
}
inline int rlist_holds(zt_uint32_t vt, const void *v, zt_uint32_t lt, const zt_array_t *l)
{
    if (promoted(vt, lt) != lt)
        return -1;
    if (l == nullptr)
        return 0;
    switch (lt) {
    case ZT_INT32: return rlist_has(widen<zt_int32_t>(vt, v), l);
    case ZT_UINT32: return rlist_has(widen<zt_uint32_t>(vt, v), l);
    case ZT_INT64: return rlist_has(widen<zt_int64_t>(vt, v), l);
    case ZT_UINT64: return rlist_has(widen<zt_uint64_t>(vt, v), l);
    case ZT_FLOAT32: return rlist_has(widen<zt_float32_t>(vt, v), l);
    default: return rlist_has(widen<zt_float64_t>(vt, v), l);
    }
}

// ---- Arithmetic of two numbers in their promoted type, inline for the evaluator: integer
// arithmetic wraps (it is done on the unsigned twin of the type), division never traps: a
// zero divisor is code 5, MIN / -1 gives MIN remainder 0.
enum class Arith { add, sub, mul, div, mod, band, bor, bxor };

// One integer operation in S; false for a zero divisor.
template <class S> inline bool int_op(Arith op, S x, S y, S &out)
{
    using U = std::make_unsigned_t<S>;
    constexpr bool is_signed = std::is_signed_v<S>;
    switch (op) {
    case Arith::add: out = static_cast<S>(static_cast<U>(x) + static_cast<U>(y)); return true;
    case Arith::sub: out = static_cast<S>(static_cast<U>(x) - static_cast<U>(y)); return true;
    case Arith::mul: out = static_cast<S>(static_cast<U>(x) * static_cast<U>(y)); return true;
    case Arith::band: out = x & y; return true;
    case Arith::bor: out = x | y; return true;
    case Arith::bxor: out = x ^ y; return true;
    case Arith::div:
    case Arith::mod:
        if (y == 0)
            return false;
        if (is_signed && y == static_cast<S>(-1)) {
            // The quotient of MIN would overflow: negate by wrap-around, remainder 0.
            out = op == Arith::div ? static_cast<S>(U{0} - static_cast<U>(x)) : S{0};
            return true;
        }
        out = op == Arith::div ? x / y : x % y;
        return true;
    }
    return true;
}

template <class F> inline bool float_op(Arith op, F x, F y, F &out)
{
    switch (op) {
    case Arith::add: out = x + y; return true;
    case Arith::sub: out = x - y; return true;
    case Arith::mul: out = x * y; return true;
    case Arith::div:
        if (y == 0) // -0.0 too
            return false;
        out = x / y;
        return true;
    default: return true; // integer-only operators never reach a float type
    }
}

inline int arith(Arith op, const cu_expr_node_t *l, const cu_expr_node_t *r, void *res)
{
    if (!is_numeric(l->type) || !is_numeric(r->type))
        return 0;
    zt_uint32_t rt = promoted(l->type, r->type);
    bool integer_only = op == Arith::mod || op == Arith::band || op == Arith::bor || op == Arith::bxor;
    if (integer_only && !is_integer(rt))
        return 0;
    NumSlot o{};
    bool ok = true;
    auto x = [&](auto t) { return widen<decltype(t)>(l->type, l->value); };
    auto y = [&](auto t) { return widen<decltype(t)>(r->type, r->value); };
    switch (rt) {
    case ZT_INT32: ok = int_op(op, x(o.i32), y(o.i32), o.i32); break;
    case ZT_UINT32: ok = int_op(op, x(o.u32), y(o.u32), o.u32); break;
    case ZT_INT64: ok = int_op(op, x(o.i64), y(o.i64), o.i64); break;
    case ZT_UINT64: ok = int_op(op, x(o.u64), y(o.u64), o.u64); break;
    case ZT_FLOAT32: ok = float_op(op, x(o.f32), y(o.f32), o.f32); break;
    default: ok = float_op(op, x(o.f64), y(o.f64), o.f64); break;
    }
    if (!ok)
        return CU_EXPR_E_DIVZERO;
    memcpy(res, &o, is_wide(rt) ? 8 : 4);
    return 0;
}

// Writes a truth value (1 or 0) into the first 4 bytes of a result slot.
inline void store_truth(void *res, bool v)
{
    zt_uint32_t t = v ? 1u : 0u;
    memcpy(res, &t, 4);
}

// ---- Pattern-match routines: result 1 for a match, 0 otherwise.
// regex_op spends the evaluation's steps from *steps_left (kRegexEvalSteps at its start):
// when they run out it returns -1 with result 0, as a pattern too costly to follow.
int regex_op(const cu_expr_node_t *subject, const cu_expr_node_t *pattern, void *res, uint64_t *steps_left);
// Returns 0, or -1 (result 0) when the pattern needs more than 19 kept '%' positions.
int like_op(const cu_expr_node_t *subject, const cu_expr_node_t *pattern, void *res);
int like_match(const char *subject, const char *pattern, zt_uint32_t *result);

// ---- Numeric range lists (zt_array_t blocks of bound pairs; both value forms).
// Every routine converts what it reads into the element type `rt` of the result; the
// caller sizes the result block for the worst case (cu_rlist_slots).
void insert_range(zt_uint32_t type, const void *low, const void *high, zt_array_t *list,
                  zt_uint32_t rt);
void insert_value(zt_uint32_t type, const void *value, zt_array_t *list, zt_uint32_t rt);
void copy_rlist(zt_uint32_t type, const zt_array_t *rlist, zt_array_t *out, zt_uint32_t rt);
void merge_scalar_scalar(zt_uint32_t ta, const void *a, zt_uint32_t tb, const void *b,
                         zt_array_t *out, zt_uint32_t rt);
// The arrays (not range lists) may be values at 4-byte boundaries.
void merge_scalar_array(zt_uint32_t ta, const void *a, zt_uint32_t tb, const void *b,
                        zt_array_t *out, zt_uint32_t rt);
void merge_scalar_rlist(zt_uint32_t ta, const void *a, zt_uint32_t tb, const zt_array_t *b,
                        zt_array_t *out, zt_uint32_t rt);
// `b` may be null (no second array).
void merge_array_array(zt_uint32_t ta, const void *a, zt_uint32_t tb,
                       const void *b, zt_array_t *out, zt_uint32_t rt);
void merge_array_rlist(zt_uint32_t ta, const void *a, zt_uint32_t tb,
                       const zt_array_t *b, zt_array_t *out, zt_uint32_t rt);
void merge_rlist_rlist(zt_uint32_t ta, const zt_array_t *a, zt_uint32_t tb,
                       const zt_array_t *b, zt_array_t *out, zt_uint32_t rt);
// Extra slots a result needs beyond two per value and the slots of every range list:
// a range list read into a type of the other signedness may have one range cut in two.
constexpr zt_uint64_t CU_RLIST_SPLIT_SLOTS = 2;

// ---- Arrays and structured data as bytes. The protocol form, and the values a registry
// stores, promise them only 4-byte alignment, so they are never read through zt_array_t
// or zt_structured_data_t (8-byte aligned types): counts and data types are copied out,
// slots reached by their offsets. Layout: a count word, a spare word, then 8-byte slots
// (an array) or 16-byte elements {data type, spare, slot} (structured data).
static_assert(offsetof(zt_array_t, elements) == 8 && sizeof(zt_value_t) == 8, "array slots at 8, 8 bytes each");
static_assert(offsetof(zt_structured_data_t, elements) == 8 && sizeof(zt_structured_data_element_t) == 16 &&
                  offsetof(zt_structured_data_element_t, value) == 8,
              "structured-data elements at 8, 16 bytes each, slot at 8");

// The element count of an array or structured data; 0 for none.
inline zt_uint32_t cu_count_of(const void *a)
{
    zt_uint32_t n = 0;
    if (a != nullptr)
        memcpy(&n, a, 4);
    return n;
}
// The slot of array element k.
inline const void *cu_slot(const void *a, zt_uint32_t k)
{
    return static_cast<const unsigned char *>(a) + 8 + size_t{8} * k;
}
// The data type and the slot of structured-data element k.
inline zt_uint32_t cu_field_type(const void *sd, zt_uint32_t k)
{
    zt_uint32_t t;
    memcpy(&t, static_cast<const unsigned char *>(sd) + 8 + size_t{16} * k, 4);
    return t;
}
inline const void *cu_field_slot(const void *sd, zt_uint32_t k)
{
    return static_cast<const unsigned char *>(sd) + 16 + size_t{16} * k;
}

// ---- The two value forms: how an array element of a string, binary or handle is
// reached (an offset from the array's first byte, or a pointer) and stored.
struct PmsgForm {
    static constexpr bool client = false;
    // The datum a slot inside `container` (an array or structured data) refers to. An
    // offset of 0 (the count word) or of all ones is an absent element.
    static const void *ref(const void *container, const void *slot)
    {
        zt_uint32_t off;
        memcpy(&off, slot, 4);
        if (off == 0 || off == ZT_PMSG_NULL_OFFSET)
            return nullptr;
        return static_cast<const unsigned char *>(container) + off;
    }
    static const void *datum(const void *a, zt_uint32_t k) { return ref(a, cu_slot(a, k)); }
    // The datum of a top-level value slot: an offset from the caller's base.
    static const void *top(const void *slot, const void *base)
    {
        zt_uint32_t off;
        memcpy(&off, slot, 4);
        if (off == ZT_PMSG_NULL_OFFSET)
            return nullptr;
        return static_cast<const unsigned char *>(base) + off;
    }
    static void set(zt_array_t *a, zt_uint32_t k, const void *d, zt_uint32_t extent)
    {
        zt_pmsg_value_anchor_t an{0, 0};
        if (d != nullptr)
            an = {static_cast<zt_uint32_t>(static_cast<const unsigned char *>(d) -
                                           reinterpret_cast<const unsigned char *>(a)),
                  extent};
        memcpy(&a->elements[k], &an, 8);
    }
};
struct ZtForm {
    static constexpr bool client = true;
    static const void *ref(const void *, const void *slot)
    {
        const void *p;
        memcpy(&p, slot, sizeof p);
        return p;
    }
    static const void *datum(const void *a, zt_uint32_t k) { return ref(a, cu_slot(a, k)); }
    static const void *top(const void *slot, const void *) { return ref(nullptr, slot); }
    static void set(zt_array_t *a, zt_uint32_t k, const void *d, zt_uint32_t)
    {
        memset(&a->elements[k], 0, 8);
        memcpy(&a->elements[k], &d, sizeof d);
    }
};

// Operand kind of a node: 0 single value, 1 array, 2 range list.
inline int operand_kind(const cu_expr_node_t *n)
{
    if (!is_array(n->type))
        return 0;
    return (n->node_flags & CU_NODE_RANGE_LIST) && is_numeric(element_type(n->type)) ? 2 : 1;
}

// ---- Data of strings, binaries and handles copied into list blocks: each datum starts
// on a 4-byte boundary after the slots.

// Bytes a copy of one datum takes (0 for an absent one or a number).
inline zt_uint64_t datum_size(const void *data, zt_uint32_t type)
{
    if (data == nullptr)
        return 0;
    switch (type) {
    case ZT_CHAR_PTR: return cu_round4(strlen(static_cast<const char *>(data)) + 1);
    case ZT_BINARY_PTR: return cu_round4(zt_uint64_t{4} + static_cast<const zt_binary_t *>(data)->length);
    case ZT_RSRC_HANDLE_PTR: return sizeof(zt_resource_handle_t);
    default: return 0;
    }
}

// Bytes the data of an array's elements take; a handle array counts every element.
template <class Form> zt_uint64_t array_bytes(const void *a, zt_uint32_t elem_type)
{
    const zt_uint32_t count = cu_count_of(a);
    if (elem_type == ZT_RSRC_HANDLE_PTR)
        return zt_uint64_t{sizeof(zt_resource_handle_t)} * count;
    zt_uint64_t total = 0;
    for (zt_uint32_t k = 0; k < count; ++k)
        total += datum_size(Form::datum(a, k), elem_type);
    return total;
}

// Copies one datum to the cursor and refers to it from the next slot of `out`; false
// (nothing written) when the datum is absent.
template <class Form> bool append_datum(zt_array_t *out, const void *datum, zt_uint32_t type, unsigned char *&cursor)
{
    if (datum == nullptr)
        return false;
    size_t len = 0;
    switch (type) {
    case ZT_CHAR_PTR: len = strlen(static_cast<const char *>(datum)) + 1; break;
    case ZT_BINARY_PTR: len = 4 + static_cast<const zt_binary_t *>(datum)->length; break;
    default: len = sizeof(zt_resource_handle_t); break;
    }
    size_t extent = cu_round4(len);
    memcpy(cursor, datum, len);
    memset(cursor + len, 0, extent - len);
    Form::set(out, out->element_count++, cursor, static_cast<zt_uint32_t>(extent));
    cursor += extent;
    return true;
}

// ---- Value sizes and the list operator (entries 0 to 2).
int value_data_size(const void *data, zt_uint32_t type, zt_uint32_t *size);
int array_data_size_pmsg(const void *array, zt_uint32_t elem_type, zt_uint32_t *count, zt_uint32_t *size);
int array_data_size_zt(const void *array, zt_uint32_t elem_type, zt_uint32_t *count, zt_uint32_t *size);
int list_op_pmsg(cu_list_ctx_t *ctx, zt_uint32_t flags, const cu_expr_node_t *left,
                 const cu_expr_node_t *right, zt_uint32_t result_type, int range_flag, zt_uint32_t *size);
int list_op_zt(cu_list_ctx_t *ctx, zt_uint32_t flags, const cu_expr_node_t *left,
               const cu_expr_node_t *right, zt_uint32_t result_type, int range_flag, zt_uint32_t *size);

// ---- Equality, intersection and containment of arrays and range lists (entries 3-16):
// (first operand, second operand, result slot); 1 or 0 in the result, always 0 returned.
// Arrays of strings, binaries and handles reach their elements by the form's rule; the
// routines with a range-list operand are the same in both forms.
int eq_scalar_array_pmsg(const cu_expr_node_t *s, const cu_expr_node_t *a, void *res);
int eq_scalar_array_zt(const cu_expr_node_t *s, const cu_expr_node_t *a, void *res);
int eq_array_array_pmsg(const cu_expr_node_t *a, const cu_expr_node_t *b, void *res);
int eq_array_array_zt(const cu_expr_node_t *a, const cu_expr_node_t *b, void *res);
int eq_scalar_rlist_op(const cu_expr_node_t *s, const cu_expr_node_t *l, void *res);
int eq_array_rlist_op(const cu_expr_node_t *a, const cu_expr_node_t *l, void *res);
int eq_rlist_rlist_op(const cu_expr_node_t *l1, const cu_expr_node_t *l2, void *res);
int any_scalar_array_pmsg(const cu_expr_node_t *s, const cu_expr_node_t *a, void *res);
int any_scalar_array_zt(const cu_expr_node_t *s, const cu_expr_node_t *a, void *res);
int any_array_array_pmsg(const cu_expr_node_t *a, const cu_expr_node_t *b, void *res);
int any_array_array_zt(const cu_expr_node_t *a, const cu_expr_node_t *b, void *res);
int any_scalar_rlist_op(const cu_expr_node_t *s, const cu_expr_node_t *l, void *res);
int any_array_rlist_op(const cu_expr_node_t *a, const cu_expr_node_t *l, void *res);
int any_rlist_rlist_op(const cu_expr_node_t *l1, const cu_expr_node_t *l2, void *res);
int all_array_array_pmsg(const cu_expr_node_t *a, const cu_expr_node_t *b, void *res);
int all_array_array_zt(const cu_expr_node_t *a, const cu_expr_node_t *b, void *res);
int all_rlist_array_op(const cu_expr_node_t *l, const cu_expr_node_t *a, void *res);
int all_array_rlist_op(const cu_expr_node_t *a, const cu_expr_node_t *l, void *res);
int all_rlist_rlist_op(const cu_expr_node_t *l1, const cu_expr_node_t *l2, void *res);

// ---- Probe lists (entries 17, 18, 20-22): 0, or 3 when the block cannot be allocated.
// A new list becomes the value of `node`, which then owns it.
int probe_from_value_pmsg(const cu_mem_funcs_t *mem, const cu_expr_node_t *constant, zt_uint32_t variable_type,
                          cu_expr_node_t *node, zt_uint32_t list_type);
int probe_from_value_zt(const cu_mem_funcs_t *mem, const cu_expr_node_t *constant, zt_uint32_t variable_type,
                        cu_expr_node_t *node, zt_uint32_t list_type);
int probe_from_compare(const cu_mem_funcs_t *mem, const cu_expr_node_t *constant, zt_uint32_t variable_type,
                       cu_expr_node_t *node, zt_uint32_t op, zt_uint32_t list_type);
// A new inclusion list in *result, allocated with `mem`.
int probe_union_pmsg(const cu_mem_funcs_t *mem, const cu_probe_result *a, const cu_probe_result *b, cu_probe_result **result);
int probe_union_zt(const cu_mem_funcs_t *mem, const cu_probe_result *a, const cu_probe_result *b, cu_probe_result **result);
int probe_intersect_pmsg(const cu_mem_funcs_t *mem, const cu_probe_result *a, const cu_probe_result *b, cu_probe_result **result);
int probe_intersect_zt(const cu_mem_funcs_t *mem, const cu_probe_result *a, const cu_probe_result *b, cu_probe_result **result);
int probe_difference_pmsg(const cu_mem_funcs_t *mem, const cu_probe_result *a, const cu_probe_result *b, cu_probe_result **result);
int probe_difference_zt(const cu_mem_funcs_t *mem, const cu_probe_result *a, const cu_probe_result *b, cu_probe_result **result);

// ---- Entry 19: narrows a fetched variable to its structured-data element, field and
// array element; 0, or 6, 7, 8.
int select_element_pmsg(cu_expr_eval_ctx *ctx, cu_expr_node_t *variable);
int select_element_zt(cu_expr_eval_ctx *ctx, cu_expr_node_t *variable);

// ---- String-array constants to binary and handle arrays (entries 23 and 24).
int convert_pmsg_sa2ba(cu_expr_compiler *st, zt_uint16_t *node);
int convert_zt_sa2ba(cu_expr_compiler *st, zt_uint16_t *node);
int convert_pmsg_sa2ra(cu_expr_compiler *st, zt_uint16_t *node);
int convert_zt_sa2ra(cu_expr_compiler *st, zt_uint16_t *node);

// ---- Literal readers of binary and handle constants: 0, or 4 with the error set.
// `out` must have room for 4 + strlen(text) / 2 bytes.
int convert_binary(const char *text, zt_binary_t *out);
int convert_rh(const char *text, zt_resource_handle_t *out);

} // namespace cu_expr

// ---- Exported entry points of the compiler and the range builder.
extern "C" {
// Builds one range [low, high] of element type of `result_type` into `out` (count 2).
// For integer types low above high returns 13, raising 2641-032 when the compiler calls.
ZT_EXPORT int range_op(cu_list_ctx_t *ctx, zt_uint32_t low_type, const void *low,
                       zt_uint32_t high_type, const void *high, void *out,
                       zt_uint32_t result_type);
// Fold "," and ".." between the operand nodes at `left` and `right`: *folded receives
// the new constant's offset when both are constants, else 0.
ZT_EXPORT int compile_list_op(cu_expr_compiler *st, zt_uint16_t left, zt_uint16_t right,
                              zt_uint32_t *result_type, int *range_flag,
                              zt_uint16_t *folded);
ZT_EXPORT int compile_range_op(cu_expr_compiler *st, zt_uint16_t left, zt_uint16_t right,
                               zt_uint32_t *result_type, zt_uint16_t *folded);
// Appends one character to the text of an expansion, growing its buffer first when fewer
// than 2 bytes are free. Returns 0, or -1 (nothing written) when it cannot grow.
struct cu_expand_state;
ZT_EXPORT int save_char(cu_expand_state *st, int c);
}

#endif // CU_EXPR_IMPL_H
