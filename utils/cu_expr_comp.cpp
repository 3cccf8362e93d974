// The expression compiler: an operator-precedence parser over two stacks whose every
// reduction compiles one operator at once, so type errors surface in reduction order.
// Operands stay raw tokens until an operator needs them; a constant is then read in the
// type of the operand it meets, and constant sub-expressions (negated numbers, lists,
// ranges, constant subscripts, patterns) are folded before evaluation ever sees them.
#include "cu_expr_impl.h"
#include "cu_expr_regex.h"

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include <cu_error.h>

using namespace cu_expr;

namespace {

// Turns expression text into a block of linked nodes. cu_comp_expr_1 checks flags and memory
// functions and runs a Compiler, whose loop pushes operand tokens on one stack and passes
// operators to handle_operator; that pops the waiting operators of higher precedence into
// compile_op. There the operands are converted, checked against rule_of and then folded or joined
// by new_op_node, and the result goes back on the operand stack. finish accepts the one operand
// left, and take hands the block out. Operands name nodes by offset, since an allocation can move
// the block; after an error the destructor frees it.
constexpr zt_uint32_t bit(int t) { return 1u << t; }
// Both ends are included, so the masks below depend on the numeric order of the ZT_ type codes: a
// new type inserted between two of them joins the set.
constexpr zt_uint32_t span(int lo, int hi)
{
    zt_uint32_t m = 0;
    for (int t = lo; t <= hi; ++t)
        m |= bit(t);
    return m;
}
constexpr zt_uint32_t kNumeric = span(ZT_INT32, ZT_FLOAT64);
constexpr zt_uint32_t kInteger = span(ZT_INT32, ZT_UINT64);
constexpr zt_uint32_t kListable = span(ZT_INT32, ZT_RSRC_HANDLE_PTR) | span(ZT_INT32_ARRAY, ZT_RSRC_HANDLE_PTR_ARRAY);
constexpr zt_uint32_t kString = bit(ZT_CHAR_PTR);
constexpr zt_uint32_t kArrays = span(ZT_INT32_ARRAY, ZT_SD_PTR_ARRAY);
constexpr zt_uint32_t kStructs = bit(ZT_SD_PTR) | bit(ZT_SD_PTR_ARRAY);
// What an element of structured data may be, so what a field reached through a
// subscript of a structured-data array may be.
constexpr zt_uint32_t kFields = kListable;

// A type beyond ZT_DATA_TYPE_MAX is in no set. The range test comes first because a shift by the
// width of the mask or more is undefined.
bool in_set(zt_uint32_t set, zt_uint32_t type) { return type <= ZT_DATA_TYPE_MAX && ((set >> type) & 1); }

// What an operator asks of its operands: left and right are sets of admissible types as bit masks,
// tested with in_set. Unary operators have 0 on the left, as compile_unary tests the right side
// only.
struct TypeRule {
    zt_uint32_t left, right;
    bool agree;    // element types must both be numeric or be equal
    bool promotes; // the result has the promoted type (else a truth value, or see below)
};

TypeRule rule_of(zt_uint32_t code)
{
    switch (code) {
    case CU_OP_NOT:
    case CU_OP_NEG:
    case CU_OP_PLUS: return {0, kNumeric, false, false};
    case CU_OP_BIT_NOT: return {0, kInteger, false, false};
    case CU_OP_MUL:
    case CU_OP_DIV:
    case CU_OP_ADD:
    case CU_OP_SUB: return {kNumeric, kNumeric, false, true};
    case CU_OP_GT:
    case CU_OP_LT:
    case CU_OP_GE:
    case CU_OP_LE:
    case CU_OP_AND:
    case CU_OP_OR: return {kNumeric, kNumeric, false, false};
    case CU_OP_BIT_OR:
    case CU_OP_BIT_AND:
    case CU_OP_BIT_XOR:
    case CU_OP_MOD:
    case CU_OP_RSHIFT:
    case CU_OP_LSHIFT: return {kInteger, kInteger, false, true};
    case CU_OP_RANGE: return {kInteger, kInteger, false, false};
    case CU_OP_EQ:
    case CU_OP_NE:
    case CU_OP_IN:
    case CU_OP_CONTAINS:
    case CU_OP_NOT_IN:
    case CU_OP_LIST: return {kListable, kListable, true, false};
    case CU_OP_MATCH:
    case CU_OP_NOT_MATCH:
    case CU_OP_LIKE:
    case CU_OP_NOT_LIKE: return {kString, kString, false, false};
    case CU_OP_SUBSCRIPT: return {kArrays, kInteger, false, false};
    case CU_OP_DOT: return {kStructs, kFields, false, false};
    default: return {0, 0, false, false};
    }
}

// Arrays count by their elements: ZT_INT32 agrees with ZT_FLOAT64_ARRAY and ZT_CHAR_PTR with
// ZT_CHAR_PTR_ARRAY, but ZT_CHAR_PTR does not agree with ZT_INT32.
bool elements_agree(zt_uint32_t a, zt_uint32_t b)
{
    zt_uint32_t ea = element_type(a), eb = element_type(b);
    return (is_numeric(ea) && is_numeric(eb)) || ea == eb;
}

// A stack from the caller's memory functions: 32 entries, doubling when full.
template <class T> class Stack {
public:
    explicit Stack(const cu_mem_funcs_t *mem) : mem_(mem) {}
    ~Stack()
    {
        if (data_ != nullptr)
            mem_->p_free(data_);
    }
    Stack(const Stack &) = delete;
    Stack &operator=(const Stack &) = delete;

    // Returns 0 or an error code already raised. Growth moves the entries as plain bytes, so T
    // must be trivially copyable, and a reference from top does not outlive the next push.
    int push(const T &v)
    {
        if (n_ == cap_) {
            size_t cap = cap_ ? 2 * cap_ : 32;
            void *p = data_ ? mem_->p_realloc(data_, cap * sizeof(T)) : mem_->p_malloc(cap * sizeof(T));
            if (p == nullptr)
                return cu_expr_raise(CU_EXPR_E_NOMEM, CU_MSG_NO_MEMORY, static_cast<int>(cap * sizeof(T)));
            data_ = static_cast<T *>(p);
            cap_ = cap;
        }
        data_[n_++] = v;
        return 0;
    }
    // Neither pop nor top tests for an empty stack; handle_operator checks the operand count
    // before it compiles, and ops_ keeps its CU_OP_END at the bottom.
    T pop() { return data_[--n_]; }
    T &top() { return data_[n_ - 1]; }
    size_t size() const { return n_; }

private:
    const cu_mem_funcs_t *mem_;
    T *data_ = nullptr;
    size_t n_ = 0, cap_ = 0;
};

// An operand: a raw token not yet converted, or a node of the block.
struct Operand {
    bool is_token;
    Token tok;
    zt_uint16_t node;
};

// Floating constants are read in the C locale whatever the process's LC_NUMERIC says.
locale_t c_locale()
{
    // Created on first use and then kept; if newlocale fails, loc is null and the two readers fall
    // back to the current locale.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

// A single-precision constant is read by strtof directly: going through double would round twice
// and could change the last bit.
float read_float(const char *s, char **end)
{
    return c_locale() ? strtof_l(s, end, c_locale()) : strtof(s, end);
}
double read_double(const char *s, char **end)
{
    return c_locale() ? strtod_l(s, end, c_locale()) : strtod(s, end);
}

void bump(zt_uint16_t &counter)
{
    if (counter != UINT16_MAX) // saturates: never reads as fewer than there are
        ++counter;
}

struct Special {
    const char *name;
    zt_uint32_t type;
};
// The position in the table becomes part of the variable id, CU_SPECIAL_VAR_BASE + i, so new names
// belong at the end if the existing ids are to stay.
const Special kSpecials[] = {{"__NodeID", ZT_UINT64}};

// One compilation from text to block. Only a pointer to the text is kept, so the text must stay
// alive while run works, and the stacks and counters are not reset for a second run.
class Compiler {
public:
    Compiler(const char *text, zt_uint32_t flags, const cu_mem_funcs_t *mem, cu_validate_callback validate,
             void *arg)
        : text_(text), validate_(validate), arg_(arg), operands_(mem), ops_(mem)
    {
        st_.mem = mem;
        st_.flags = flags;
        st_.optab = cu_expr_optab(flags);
        st_.block = nullptr;
        st_.list = {0, mem, 0, nullptr};
    }
    ~Compiler()
    {
        // The list buffer is shared by the folding steps and lies outside the block, so it is
        // freed here even after take has handed the block over.
        if (st_.list.buffer != nullptr)
            st_.mem->p_free(st_.list.buffer);
        cu_expr_release(st_.mem, st_.block);
    }

    int run();
    // Hands the block over (null when nothing was compiled).
    void *take()
    {
        void *b = st_.block;
        st_.block = nullptr;
        return b;
    }

private:
    int juxtaposed();
    int check_place(zt_uint32_t code, bool operand_due);
    int handle_operator(zt_uint32_t code, const Token &tok);
    int compile_op(zt_uint32_t code);
    int compile_unary(zt_uint32_t code);
    int compile_dot(Operand left, Operand right);
    int compile_subscript(const Operand &left, const Operand &right);
    int compile_pattern(zt_uint16_t node);
    int finish();

    // The depth is the number of operands below the new one: a alone gives 0, and in a + b pushing
    // b gives 1. finish stores the maximum in the header.
    int push_operand(const Operand &o)
    {
        if (int rc = operands_.push(o))
            return rc;
        size_t depth = operands_.size() - 1;
        if (depth > max_depth_)
            max_depth_ = depth > UINT16_MAX ? UINT16_MAX : depth;
        return 0;
    }
    int push_node(zt_uint16_t node) { return push_operand(Operand{false, {}, node}); }

    int convert(Operand &o, zt_uint32_t context);
    int convert_name(const Token &tok, zt_uint16_t *node);
    int convert_number(const Token &tok, zt_uint32_t context, zt_uint16_t *node);
    int convert_string(const Token &tok, zt_uint32_t context, zt_uint16_t *node);
    int resolve(const Token &tok, zt_uint32_t struct_id, cu_validate_data_t *out);
    int new_op_node(zt_uint32_t code, zt_uint32_t type, zt_uint16_t left, zt_uint16_t right, size_t storage,
                    zt_uint16_t node_flags);

    // The pointer is good only until the next allocation, which may move the block; fetch it again
    // by offset after each one.
    cu_expr_node_t *node(zt_uint16_t off) { return cu_node_at(st_.block, off); }
    cu_expr_header_t *header() { return cu_expr_hdr(st_.block); }
    zt_uint32_t type_of(const Operand &o) { return node(o.node)->type; }
    bool is_kind(const Operand &o, zt_uint16_t kind) { return !o.is_token && node(o.node)->kind == kind; }

    const char *text_;
    cu_validate_callback validate_;
    void *arg_;
    cu_expr_compiler st_;
    Stack<Operand> operands_;
    Stack<zt_uint8_t> ops_;
    size_t max_depth_ = 0;
    // One more than the highest id that the callback gave to a variable: ids 0 and 4 give 5.
    // Special variables are left out.
    zt_uint32_t value_count_ = 0;
    zt_uint16_t operator_count_ = 0, variable_count_ = 0, constant_count_ = 0;
};

bool word_is(const char *text, const Token &t, const char *lower, const char *upper)
{
    size_t n = strlen(lower);
    return t.kind == TK_NAME && t.len == n &&
           (memcmp(text + t.off, lower, n) == 0 || memcmp(text + t.off, upper, n) == 0);
}

int Compiler::run()
{
    // This marker stays at the bottom for the whole parse: its stacked precedence of 0 stops the
    // loop in handle_operator, and the closing CU_OP_END that meets it finds no bracket still
    // open.
    if (int rc = ops_.push(CU_OP_END))
        return rc;
    size_t cursor = 0;
    bool unary_here = true; // the first token, or one after an operator other than ) ] }
    for (;;) {
        Token tok = scan_token(text_, &cursor, st_.flags);
        zt_uint32_t code;
        switch (tok.kind) {
        case TK_ERROR: return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_SYNTAX, static_cast<int>(tok.off));
        case TK_NAME:
            if (word_is(text_, tok, "or", "OR"))
                code = CU_OP_OR;
            else if (word_is(text_, tok, "and", "AND"))
                code = CU_OP_AND;
            else if (word_is(text_, tok, "in", "IN"))
                code = CU_OP_IN;
            else if (word_is(text_, tok, "like", "LIKE"))
                code = CU_OP_LIKE;
            else if (word_is(text_, tok, "not", "NOT")) {
                size_t after = cursor;
                Token next = scan_token(text_, &cursor, st_.flags);
                if (word_is(text_, next, "in", "IN"))
                    code = CU_OP_NOT_IN;
                else if (word_is(text_, next, "like", "LIKE"))
                    code = CU_OP_NOT_LIKE;
                else {
                    code = CU_OP_NOT;
                    cursor = after; // the next token is read again on its own
                }
            } else {
                if (!unary_here)
                    return juxtaposed();
                if (int rc = push_operand(Operand{true, tok, 0}))
                    return rc;
                unary_here = false;
                continue;
            }
            break;
        case TK_OPERATOR:
            if (int rc = operator_code(text_, tok, &code))
                return rc;
            // unary_here stays true across the plus, so + -5 still reads the minus as a negation,
            // and 2 * + still lacks an operand.
            if (unary_here && code == CU_OP_ADD)
                continue; // a unary plus changes nothing and is dropped
            if (unary_here && code == CU_OP_SUB)
                code = CU_OP_NEG;
            break;
        default:
            if (!unary_here)
                return juxtaposed();
            if (int rc = push_operand(Operand{true, tok, 0}))
                return rc;
            unary_here = false;
            continue;
        }
        if (int rc = check_place(code, unary_here))
            return rc;
        unary_here = code != CU_OP_CLOSE_PAREN && code != CU_OP_CLOSE_BRACKET && code != CU_OP_CLOSE_BRACE;
        int rc = handle_operator(code, tok);
        // A negative value means that the text is complete, 0 that the scan goes on, and a
        // positive one is an error code. Error codes must never be negative, or finish would run
        // on a failed parse.
        if (rc < 0)
            return finish();
        if (rc)
            return rc;
    }
}

// An operand right after an operand. A floating token just before it is read first: its
// text may run on into this one (0.5..2 scans as "0." and "5"), and that is the fault.
int Compiler::juxtaposed()
{
    if (operands_.size() > 0 && operands_.top().is_token && operands_.top().tok.kind == TK_FLOAT)
        if (int rc = convert(operands_.top(), 0))
            return rc;
    return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_MISSING);
}

// Operators stand where the grammar puts them: a prefix operator or an opening bracket
// where an operand is due, an infix operator or a subscript after one. The precedence
// parse alone would take operands from wherever they wait, and accept {4 !1, 2..} as
// {4, (!1)..2}.
int Compiler::check_place(zt_uint32_t code, bool operand_due)
{
    const OpInfo &in = op_info[code];
    bool prefix = in.arity == 1 || code == CU_OP_OPEN_PAREN || code == CU_OP_OPEN_BRACE;
    if (prefix)
        return operand_due ? 0 : cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_MISSING);
    if (!operand_due)
        return 0;
    if (code == CU_OP_OPEN_BRACKET)
        return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_TOO_FEW_OPERANDS, op_info[CU_OP_SUBSCRIPT].spelling);
    if (in.arity == 2)
        return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_TOO_FEW_OPERANDS, in.spelling);
    // A closing bracket or the end where an operand is due: the operator waiting for it
    // is named; empty brackets and an empty text are left to the parse.
    zt_uint32_t top = ops_.top();
    if (op_info[top].arity > 0)
        return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_TOO_FEW_OPERANDS, op_info[top].spelling);
    return 0;
}

// Returns 0 to go on, -1 when the parse is complete, or an error code.
int Compiler::handle_operator(zt_uint32_t code, const Token &tok)
{
    if (code == CU_OP_OPEN_BRACKET) {
        // The subscript waits above whatever is stacked: it takes the one operand
        // written right before the bracket.
        if (int rc = ops_.push(CU_OP_SUBSCRIPT))
            return rc;
    }
    const OpInfo &in = op_info[code];
    // Compiles what binds more tightly than the arriving operator. If * is stacked higher than +
    // comes in, a * b + c compiles the product first, and its node becomes the left operand of the
    // plus.
    while (in.incoming < op_info[ops_.top()].stacked) {
        zt_uint32_t waiting = ops_.pop();
        // check_place lets empty brackets through, so () + 1 gets this far with a single operand
        // for the plus and is refused here.
        if (operands_.size() < op_info[waiting].arity)
            return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_TOO_FEW_OPERANDS, op_info[waiting].spelling);
        if (int rc = compile_op(waiting))
            return rc;
    }
    // Equal precedences of two operators ("%" meeting "*") push the later one; only a
    // closing bracket or the end (incoming 0) meets an opening bracket or the bottom.
    zt_uint32_t top = ops_.top();
    if (in.incoming != 0 || op_info[top].stacked != 0)
        return ops_.push(static_cast<zt_uint8_t>(code));
    if (code == CU_OP_END && top == CU_OP_END) {
        // An empty text and () arrive here with no operand at all, which finish could not pop.
        if (ops_.size() == 1 && operands_.size() == 1)
            return -1;
        return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_MISSING);
    }
    if ((code == CU_OP_CLOSE_PAREN && top == CU_OP_OPEN_PAREN) ||
        (code == CU_OP_CLOSE_BRACKET && top == CU_OP_OPEN_BRACKET) ||
        (code == CU_OP_CLOSE_BRACE && top == CU_OP_OPEN_BRACE)) {
        ops_.pop();
        return 0;
    }
    // A closing bracket with no opening one waiting names itself.
    const char *what = top == CU_OP_END ? in.spelling : op_info[top].spelling;
    return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_UNMATCHED, what, static_cast<int>(tok.off));
}

// Asks the callback for the type and id of a name. struct_id is 0xFFFFFFFF for a plain variable,
// and the id of the structured-data variable when a field is looked up. A missing callback, a
// refusal, an id in the range of the special variables and an unknown type code all end in the
// same error.
int Compiler::resolve(const Token &tok, zt_uint32_t struct_id, cu_validate_data_t *out)
{
    std::string name(text_ + tok.off, tok.len);
    // A longer name would reach the callback cut, so another name could answer for it.
    if (tok.len > 255 || validate_ == nullptr ||
        validate_(arg_, name.data(), tok.len, struct_id, out) != 0 || out->id >= CU_SPECIAL_VAR_BASE ||
        out->type > ZT_DATA_TYPE_MAX)
        return cu_expr_raise(CU_EXPR_E_NAME, CU_MSG_UNKNOWN_NAME, name.c_str());
    return 0;
}

int Compiler::convert_name(const Token &tok, zt_uint16_t *off)
{
    cu_validate_data_t vd{ZT_UNKNOWN, 0};
    bool special = false;
    if (text_[tok.off] == '_') {
        for (size_t i = 0; i < sizeof kSpecials / sizeof kSpecials[0]; ++i)
            if (strlen(kSpecials[i].name) == tok.len && memcmp(kSpecials[i].name, text_ + tok.off, tok.len) == 0) {
                vd = {static_cast<zt_data_type_t>(kSpecials[i].type), static_cast<zt_uint32_t>(CU_SPECIAL_VAR_BASE + i)};
                special = true;
            }
    }
    if (!special)
        if (int rc = resolve(tok, 0xFFFFFFFFu, &vd))
            return rc;
    if (int rc = cu_expr_alloc_node(&st_, sizeof(cu_expr_varnode_t), CU_NODE_VARIABLE, vd.type, off))
        return rc;
    cu_expr_varnode_t *v = cu_as_var(node(*off));
    // declared_type keeps what the name was declared as, while the type of the node changes as
    // subscripts and fields are applied.
    v->declared_type = vd.type;
    v->variable_id = static_cast<zt_int32_t>(vd.id);
    v->sd_index = v->field_id = v->element_index = CU_NO_INDEX;
    if (!special && vd.id + 1 > value_count_)
        value_count_ = vd.id + 1;
    bump(variable_count_);
    return 0;
}

int Compiler::convert_number(const Token &tok, zt_uint32_t ctx, zt_uint16_t *off)
{
    const char *start = text_ + tok.off;
    char *end = nullptr;
    // Starts as all zero, so the rest of the slot is defined when a 32-bit value is copied out as
    // eight bytes.
    NumSlot v{};
    zt_uint32_t type;
    // strtoll and strtoull set errno on overflow but do not clear it on success.
    errno = 0;
    // The conversion runs on the text itself; it must stop exactly at the token's end
    // (08, 0x and 0. of 0.5..2 do not).
    auto consumed = [&] { return end == start + tok.len; };
    if (tok.kind == TK_FLOAT) {
        bool single = single_context(ctx);
        if (single)
            v.f32 = read_float(start, &end);
        else
            v.f64 = read_double(start, &end);
        if (!consumed())
            return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_BAD_CONSTANT, static_cast<int>(tok.off));
        type = single ? ZT_FLOAT32 : ZT_FLOAT64;
    } else if (float_context(ctx)) {
        // A whole number meeting a floating operand goes through the signed reader, so
        // 9223372036854775808 is out of range here, though strtoull below can read it. Base 0
        // reads 010 as 8 and 0x10 as 16.
        long long s = strtoll(start, &end, 0);
        if (!consumed())
            return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_BAD_CONSTANT, static_cast<int>(tok.off));
        if (errno == ERANGE)
            return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_OUT_OF_RANGE, static_cast<int>(tok.off));
        type = ctx == ZT_FLOAT32 || ctx == ZT_FLOAT32_ARRAY ? ZT_FLOAT32 : ZT_FLOAT64;
        if (type == ZT_FLOAT32)
            v.f32 = static_cast<float>(s);
        else
            v.f64 = static_cast<double>(s);
    } else {
        unsigned long long u = strtoull(start, &end, 0);
        if (!consumed())
            return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_BAD_CONSTANT, static_cast<int>(tok.off));
        if (errno == ERANGE)
            return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_OUT_OF_RANGE, static_cast<int>(tok.off));
        type = int_literal_type(u, ctx);
        if (is_wide(type))
            v.u64 = u;
        else
            v.u32 = static_cast<zt_uint32_t>(u);
    }
    // Eight bytes are reserved even for a 32-bit value: compile_range_op and the negation in
    // compile_unary touch all eight. Allocating only after the text has been read keeps a bad
    // constant from leaving a node behind.
    if (int rc = cu_expr_alloc_node(&st_, CU_CONST_DATA + 8, CU_NODE_CONSTANT, type, off))
        return rc;
    cu_expr_node_t *n = node(*off);
    n->value = cu_const_data(n);
    memcpy(n->value, &v, 8);
    return 0;
}

int Compiler::convert_string(const Token &tok, zt_uint32_t ctx, zt_uint16_t *off)
{
    const char *inner = text_ + tok.off + 1;
    size_t len = tok.len - 2;
    if (ctx == ZT_BINARY_PTR || ctx == ZT_BINARY_PTR_ARRAY || ctx == ZT_RSRC_HANDLE_PTR ||
        ctx == ZT_RSRC_HANDLE_PTR_ARRAY) {
        std::string raw(inner, len);
        bool binary = ctx == ZT_BINARY_PTR || ctx == ZT_BINARY_PTR_ARRAY;
        size_t size = binary ? 4 + len / 2 : sizeof(zt_resource_handle_t);
        if (int rc = cu_expr_alloc_node(&st_, CU_CONST_DATA + size, CU_NODE_CONSTANT,
                                        binary ? ZT_BINARY_PTR : ZT_RSRC_HANDLE_PTR, off))
            return rc;
        cu_expr_node_t *n = node(*off);
        n->value = cu_const_data(n);
        int rc = binary ? convert_binary(raw.c_str(), static_cast<zt_binary_t *>(n->value))
                        : convert_rh(raw.c_str(), static_cast<zt_resource_handle_t *>(n->value));
        if (rc)
            cu_expr_discard_node(&st_, *off);
        return rc;
    }
    // Removing escapes only shortens the text, so len + 1 is enough: it\'s is five characters in
    // the source and becomes four and a zero byte.
    if (int rc = cu_expr_alloc_node(&st_, CU_CONST_DATA + len + 1, CU_NODE_CONSTANT, ZT_CHAR_PTR, off))
        return rc;
    cu_expr_node_t *n = node(*off);
    char *out = static_cast<char *>(cu_const_data(n));
    n->value = out;
    // \' \" and \\ stand for the byte after the backslash; any other escape is kept.
    for (size_t i = 0; i < len; ++i) {
        if (inner[i] == '\\' && i + 1 < len && (inner[i + 1] == '\'' || inner[i + 1] == '"' || inner[i + 1] == '\\'))
            ++i;
        *out++ = inner[i];
    }
    *out = '\0';
    return 0;
}

// Turns a waiting token into a node and does nothing for an operand that already is one. On
// failure the operand stays a token. A name ignores ctx, as a variable brings its own type.
int Compiler::convert(Operand &o, zt_uint32_t ctx)
{
    if (!o.is_token)
        return 0;
    int rc;
    switch (o.tok.kind) {
    case TK_NAME: rc = convert_name(o.tok, &o.node); break;
    case TK_STRING:
        rc = convert_string(o.tok, ctx, &o.node);
        bump(constant_count_);
        break;
    default:
        rc = convert_number(o.tok, ctx, &o.node);
        bump(constant_count_);
        break;
    }
    if (rc == 0)
        o.is_token = false;
    return rc;
}

// Makes an operator node with room for its result behind it and pushes it as an operand. A left of
// 0 means a unary operator: offset 0 is the block header, so it can never name a node. Operands
// are linked to their parent by offset, because the allocation may have moved them.
int Compiler::new_op_node(zt_uint32_t code, zt_uint32_t type, zt_uint16_t left, zt_uint16_t right, size_t storage,
                          zt_uint16_t node_flags)
{
    zt_uint16_t off;
    if (int rc = cu_expr_alloc_node(&st_, CU_OP_RESULT + storage, CU_NODE_OPERATOR, type, &off))
        return rc;
    cu_expr_opnode_t *op = cu_as_op(node(off));
    op->op = code;
    op->left = left;
    op->right = right;
    op->hdr.node_flags = node_flags;
    if (left)
        node(left)->parent = off;
    node(right)->parent = off;
    return push_node(off);
}

size_t storage_for(zt_uint32_t type)
{
    return is_array(type) || type == ZT_SD_PTR || type == ZT_SBS_PTR ? CU_OP_RESULT_LARGE : CU_OP_RESULT_SMALL;
}

int Compiler::compile_unary(zt_uint32_t code)
{
    Operand o = operands_.pop();
    Token tok = o.tok;
    if (int rc = convert(o, 0))
        return rc;
    zt_uint32_t t = type_of(o);
    if (!in_set(rule_of(code).right, t))
        return cu_expr_raise(CU_EXPR_E_TYPE, CU_MSG_RIGHT_TYPE, op_info[code].spelling);
    if (code == CU_OP_NEG && is_kind(o, CU_NODE_CONSTANT)) {
        cu_expr_node_t *n = node(o.node);
        // A negated literal keeps its value: one read as unsigned (above the signed
        // range) becomes the signed type that holds the negative number.
        zt_uint64_t u = 0;
        // For 2147483648 read as ZT_UINT32, neg is the two's complement in 64 bits, which as a
        // signed number is -2147483648. If negated_literal_type answers ZT_INT32, this goes into
        // the cleared slot as four bytes; 0 means that no signed type can hold the number.
        if (t == ZT_UINT32 || t == ZT_UINT64) {
            cu_expr::convert_number(t, n->value, ZT_UINT64, &u);
            zt_uint32_t nt = negated_literal_type(t, u);
            if (nt == 0)
                return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_OUT_OF_RANGE, static_cast<int>(tok.off));
            zt_uint64_t neg = zt_uint64_t{0} - u;
            memset(n->value, 0, 8);
            if (nt == ZT_INT32) {
                n->type = ZT_INT32;
                zt_int32_t s = static_cast<zt_int32_t>(static_cast<zt_int64_t>(neg));
                memcpy(n->value, &s, 4);
            } else {
                n->type = ZT_INT64;
                memcpy(n->value, &neg, 8);
            }
        } else {
            neg_op(n, n->value);
        }
        return push_operand(o);
    }
    // The logical not gives a ZT_UINT32 truth value; the others keep the type of their operand.
    return new_op_node(code, code == CU_OP_NOT ? zt_uint32_t{ZT_UINT32} : t, 0, o.node, CU_OP_RESULT_SMALL, 0);
}

// Replaces the pattern text held by a constant node with a compiled Regex. The Regex lies outside
// the block, so the node flag and the header state are what lead cu_expr_release to it; both must
// be set once value points to it, or a later error would leak it.
int Compiler::compile_pattern(zt_uint16_t off)
{
    cu_expr_node_t *n = node(off);
    const char *pattern = static_cast<const char *>(n->value);
    if (strcmp(pattern, "*") == 0)
        return 0; // matches everything; never compiled
    Regex *re = nullptr;
    size_t bytes = 0;
    int rc = regex_compile(pattern, st_.mem, &re, &bytes);
    if (rc == kRegexNoMemory)
        return cu_expr_raise(CU_EXPR_E_NOMEM, CU_MSG_NO_MEMORY, static_cast<int>(std::min<size_t>(bytes, INT_MAX)));
    if (rc != 0)
        return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_BAD_REGEX, rc);
    n->value = re;
    n->node_flags |= CU_NODE_PATTERN;
    header()->state |= CU_EXPR_STATE_PATTERNS;
    return 0;
}

// The right side must still be a raw name, because it is looked up as a field of the structure on
// the left and not as a variable. Two forms are accepted: sds[3].x ends in one variable node,
// while sds[i].x needs an operator, since the element is not known until evaluation.
int Compiler::compile_dot(Operand left, Operand right)
{
    if (int rc = convert(left, 0))
        return rc;
    if (!right.is_token || right.tok.kind != TK_NAME)
        return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_DOT_RIGHT);
    cu_expr_node_t *l = node(left.node);
    cu_validate_data_t vd;
    // field_id is tested so that a second dot on the same variable is refused rather than
    // overwriting the first field.
    if (l->kind == CU_NODE_VARIABLE && cu_as_var(l)->field_id == CU_NO_INDEX && l->type == ZT_SD_PTR &&
        (cu_as_var(l)->declared_type == ZT_SD_PTR || cu_as_var(l)->declared_type == ZT_SD_PTR_ARRAY)) {
        // A structured-data variable (or a constant element of an array of them): the
        // field is one more index of the same variable node. A structured-data array
        // without a subscript is refused: no element would be selected.
        if (int rc = resolve(right.tok, static_cast<zt_uint32_t>(cu_as_var(l)->variable_id), &vd))
            return rc;
        l = node(left.node);
        l->type = static_cast<zt_uint16_t>(vd.type);
        cu_as_var(l)->field_id = static_cast<zt_int32_t>(vd.id);
        return push_operand(left);
    }
    // The left side has to be a subscript that was not folded, over a variable that is an array of
    // structures, because the field is looked up under the id of that array.
    if (l->type == ZT_SD_PTR && l->kind == CU_NODE_OPERATOR && cu_as_op(l)->op == CU_OP_SUBSCRIPT &&
        node(cu_as_op(l)->left)->kind == CU_NODE_VARIABLE && node(cu_as_op(l)->left)->type == ZT_SD_PTR_ARRAY) {
        // Copied before the allocation below, which may move the block and leave l pointing into
        // the old one.
        zt_int32_t array_id = cu_as_var(node(cu_as_op(l)->left))->variable_id;
        if (int rc = resolve(right.tok, static_cast<zt_uint32_t>(array_id), &vd))
            return rc;
        if (!in_set(kFields, vd.type))
            return cu_expr_raise(CU_EXPR_E_TYPE, CU_MSG_RIGHT_TYPE, op_info[CU_OP_DOT].spelling);
        zt_uint16_t field;
        if (int rc = cu_expr_alloc_node(&st_, sizeof(cu_expr_varnode_t), CU_NODE_VARIABLE, vd.type, &field))
            return rc;
        cu_expr_varnode_t *f = cu_as_var(node(field));
        f->declared_type = vd.type;
        f->variable_id = array_id;
        f->field_id = static_cast<zt_int32_t>(vd.id);
        f->sd_index = f->element_index = CU_NO_INDEX;
        return new_op_node(CU_OP_DOT, vd.type, left.node, field, storage_for(vd.type), 0);
    }
    return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_DOT_LEFT);
}

// A constant index into a variable is written into the variable node, so a[2] needs no operator at
// evaluation: for an array of numbers element_index becomes 2 and the type drops from the array to
// its element. Other subscripts become an operator node.
int Compiler::compile_subscript(const Operand &left, const Operand &right)
{
    cu_expr_node_t *l = node(left.node);
    // Such a list holds ranges, so its entries are not single values that an index could pick.
    if (l->node_flags & CU_NODE_RANGE_LIST)
        return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_INCOMPATIBLE, op_info[CU_OP_SUBSCRIPT].spelling);
    zt_uint32_t elem = element_type(l->type);
    cu_expr_node_t *r = node(right.node);
    if (l->kind == CU_NODE_VARIABLE && r->kind == CU_NODE_CONSTANT) {
        zt_uint64_t index = 0;
        cu_expr::convert_number(r->type, r->value, ZT_UINT64, &index);
        auto low = static_cast<zt_uint32_t>(index);
        // An index whose low bits read as -1 would mean "no index": leave it to the
        // evaluator, which finds it beyond any array.
        if (low != 0xFFFFFFFFu) {
            cu_expr_varnode_t *v = cu_as_var(l);
            if (l->type == ZT_SD_PTR_ARRAY)
                v->sd_index = static_cast<zt_int32_t>(low);
            else
                v->element_index = static_cast<zt_int32_t>(low);
            l->type = static_cast<zt_uint16_t>(elem);
            // An index that is the newest node gives its space back; in a[- -2] the negations made
            // it a node before a was converted, so it is only set aside.
            cu_expr_discard_node(&st_, right.node);
            return push_operand(left);
        }
    }
    return new_op_node(CU_OP_SUBSCRIPT, elem, left.node, right.node, storage_for(elem), 0);
}

// Compiles one operator taken off the stack; handle_operator has made sure that its operands are
// there. Tokens must be converted before the type checks, which read types from nodes.
int Compiler::compile_op(zt_uint32_t code)
{
    bump(operator_count_);
    if (op_info[code].arity == 1)
        return compile_unary(code);
    Operand right = operands_.pop(), left = operands_.pop();
    if (code == CU_OP_DOT)
        return compile_dot(left, right);
    // A constant takes the type of the operand it meets; the index of a subscript none.
    bool subscript = code == CU_OP_SUBSCRIPT;
    if (left.is_token && right.is_token) {
        // Of two tokens a name on the right is converted first, since only then is there a type
        // for a constant on the left: in 5 < x the 5 is read in the type of x. In 1 < 2 the left
        // one is read on its own and gives the context for the right one.
        if (right.tok.kind == TK_NAME) {
            if (int rc = convert(right, 0))
                return rc;
            if (int rc = convert(left, type_of(right)))
                return rc;
        } else {
            if (int rc = convert(left, 0))
                return rc;
            if (int rc = convert(right, subscript ? 0 : type_of(left)))
                return rc;
        }
    } else if (left.is_token) {
        if (int rc = convert(left, type_of(right)))
            return rc;
    } else if (right.is_token) {
        if (int rc = convert(right, subscript ? 0 : type_of(left)))
            return rc;
    }
    // A constant list of strings meeting a binary or a handle holds their text forms.
    Operand *sides[2] = {&left, &right};
    for (int i = 0; i < 2; ++i) {
        Operand &a = *sides[i], &b = *sides[1 - i];
        if (!is_kind(a, CU_NODE_CONSTANT) || type_of(a) != ZT_CHAR_PTR_ARRAY)
            continue;
        zt_uint32_t other = type_of(b);
        int rc = 0;
        if (other == ZT_BINARY_PTR || other == ZT_BINARY_PTR_ARRAY)
            rc = st_.optab->convert_sa2ba(&st_, &a.node);
        else if (other == ZT_RSRC_HANDLE_PTR || other == ZT_RSRC_HANDLE_PTR_ARRAY)
            rc = st_.optab->convert_sa2ra(&st_, &a.node);
        if (rc)
            return rc;
    }
    zt_uint32_t lt = type_of(left), rt = type_of(right);
    TypeRule rule = rule_of(code);
    if (!in_set(rule.left, lt))
        return cu_expr_raise(CU_EXPR_E_TYPE, CU_MSG_LEFT_TYPE, op_info[code].spelling);
    if (!in_set(rule.right, rt))
        return cu_expr_raise(CU_EXPR_E_TYPE, CU_MSG_RIGHT_TYPE, op_info[code].spelling);
    if (rule.agree && !elements_agree(lt, rt))
        return cu_expr_raise(CU_EXPR_E_TYPE, CU_MSG_INCOMPATIBLE, op_info[code].spelling);
    switch (code) {
    case CU_OP_SUBSCRIPT: return compile_subscript(left, right);
    case CU_OP_LIST: {
        zt_uint32_t type;
        int range;
        zt_uint16_t folded;
        if (int rc = compile_list_op(&st_, left.node, right.node, &type, &range, &folded))
            return rc;
        // An offset of 0 stands for not folded, as no node starts there.
        if (folded)
            return push_node(folded);
        return new_op_node(code, type, left.node, right.node, CU_OP_RESULT_LARGE, range ? CU_NODE_RANGE_LIST : 0);
    }
    case CU_OP_RANGE: {
        zt_uint32_t type;
        zt_uint16_t folded;
        if (int rc = compile_range_op(&st_, left.node, right.node, &type, &folded))
            return rc;
        if (folded)
            return push_node(folded);
        return new_op_node(code, type, left.node, right.node, CU_OP_RESULT_LARGE, CU_NODE_RANGE_LIST);
    }
    case CU_OP_MATCH:
    case CU_OP_NOT_MATCH:
        // Only a constant pattern can be compiled now; the text of any other right side is not
        // known yet.
        if (is_kind(right, CU_NODE_CONSTANT))
            if (int rc = compile_pattern(right.node))
                return rc;
        return new_op_node(code, ZT_UINT32, left.node, right.node, CU_OP_RESULT_SMALL, 0);
    default: // arithmetic and bits promote; comparisons, logic, membership give truth values
        return new_op_node(code, rule.promotes ? promoted(lt, rt) : zt_uint32_t{ZT_UINT32}, left.node, right.node,
                           CU_OP_RESULT_SMALL, 0);
    }
}

// An expression that is a single token, such as x alone, has met no operator and is converted only
// here. The result must be one number, so a string or an array is refused.
int Compiler::finish()
{
    Operand result = operands_.pop();
    if (int rc = convert(result, 0))
        return rc;
    if (!is_numeric(type_of(result)))
        return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_RESULT_TYPE);
    cu_expr_header_t *h = header();
    h->root = result.node;
    h->max_depth = static_cast<zt_uint16_t>(max_depth_);
    h->value_count = value_count_;
    h->operator_count = operator_count_;
    h->variable_count = variable_count_;
    h->constant_count = constant_count_;
    h->flags = st_.flags;
    cu_expr_build_program(&st_);
    // The shrink comes last: it cuts the block to about its used size, so a node added afterwards
    // could make it grow again.
    cu_expr_shrink(&st_);
    return 0;
}

} // namespace

// Types one comma of a list and folds it if both sides are constants. Numbers give an array of the
// promoted type, anything else an array of the left element type. A nonzero *folded is the offset
// of the finished constant; 0 tells compile_op to build an operator node.
extern "C" ZT_EXPORT int compile_list_op(cu_expr_compiler *st, zt_uint16_t left, zt_uint16_t right,
                                         zt_uint32_t *result_type, int *range_flag, zt_uint16_t *folded)
{
    cu_expr_node_t *l = cu_node_at(st->block, left), *r = cu_node_at(st->block, right);
    zt_uint32_t el = element_type(l->type), er = element_type(r->type);
    *result_type = array_type_of[is_numeric(el) ? promoted(el, er) : el];
    *range_flag = is_numeric(er) ? 1 : 0;
    *folded = 0;
    if (l->kind != CU_NODE_CONSTANT || r->kind != CU_NODE_CONSTANT)
        return 0;
    zt_uint32_t size;
    // The list is put together in a buffer outside the block, so both sources can be dropped
    // before the result is allocated in their place. A long literal list thus leaves one node, not
    // one for each comma.
    if (int rc = st->optab->list_op(&st->list, st->flags, l, r, *result_type, *range_flag, &size))
        return rc;
    // The two constants are the newest live nodes: nothing after the older one is used.
    cu_expr_discard_from(st, left < right ? left : right);
    zt_uint16_t off;
    if (int rc = cu_expr_alloc_node(st, CU_CONST_DATA + size, CU_NODE_CONSTANT, *result_type, &off))
        return rc;
    cu_expr_node_t *n = cu_node_at(st->block, off);
    auto *data = static_cast<unsigned char *>(cu_const_data(n));
    memcpy(data, st->list.buffer, size);
    n->value = data;
    if (*range_flag && is_numeric(el))
        n->node_flags |= CU_NODE_RANGE_LIST;
    // The copied element addresses still point into the list buffer, which the next list reuses.
    // Each one keeps its distance from the start: an element at buf + 40 becomes data + 40. Null
    // elements stay null.
    if ((st->flags & CU_EXPR_CLIENT_FORM) && !is_numeric(el)) {
        auto *arr = reinterpret_cast<zt_array_t *>(data);
        auto *buf = static_cast<const unsigned char *>(st->list.buffer);
        for (zt_uint32_t k = 0; k < arr->element_count; ++k)
            if (const void *p = ZtForm::datum(arr, k))
                ZtForm::set(arr, k, data + (static_cast<const unsigned char *>(p) - buf), 0);
    }
    *folded = off;
    return 0;
}

extern "C" ZT_EXPORT int compile_range_op(cu_expr_compiler *st, zt_uint16_t left, zt_uint16_t right,
                                          zt_uint32_t *result_type, zt_uint16_t *folded)
{
    cu_expr_node_t *l = cu_node_at(st->block, left), *r = cu_node_at(st->block, right);
    zt_uint32_t lt = l->type, rt = r->type;
    *result_type = array_type_of[promoted(lt, rt)];
    *folded = 0;
    if (l->kind != CU_NODE_CONSTANT || r->kind != CU_NODE_CONSTANT)
        return 0;
    // The new node takes the place of the older source and is cleared when allocated, so both
    // bounds are copied out first; lt and rt were read above for the same reason.
    unsigned char low[8], high[8];
    memcpy(low, l->value, 8);
    memcpy(high, r->value, 8);
    cu_expr_discard_from(st, left < right ? left : right);
    zt_uint16_t off;
    if (int rc = cu_expr_alloc_node(st, CU_CONST_DATA + 24, CU_NODE_CONSTANT, *result_type, &off))
        return rc;
    cu_expr_node_t *n = cu_node_at(st->block, off);
    n->value = cu_const_data(n);
    n->node_flags |= CU_NODE_RANGE_LIST;
    if (int rc = range_op(&st->list, lt, low, rt, high, n->value, *result_type))
        return rc;
    *folded = off;
    return 0;
}

// Stores the block in *compiled on success and leaves *compiled untouched on an error. With
// CU_EXPR_MEM_FUNCS set, one more argument is read, a pointer to the memory functions. A null text
// counts as empty, and so fails for want of an operand.
extern "C" ZT_EXPORT int cu_comp_expr_1(const char *text, unsigned int flags, cu_validate_callback validate,
                                        void *arg, void **compiled, ...)
{
    const cu_mem_funcs_t *mem = &cu_expr_std_mem;
    if (flags & CU_EXPR_MEM_FUNCS) {
        va_list ap;
        va_start(ap, compiled);
        mem = va_arg(ap, const cu_mem_funcs_t *);
        va_end(ap);
    }
    if (flags & ~zt_uint32_t{CU_EXPR_MEM_FUNCS | CU_EXPR_AT_IN_NAMES | CU_EXPR_DOLLAR_NAME | CU_EXPR_CLIENT_FORM})
        return cu_expr_raise(CU_EXPR_E_FLAGS, CU_MSG_BAD_FLAGS);
    if (mem == nullptr || !mem->p_malloc || !mem->p_free || !mem->p_realloc)
        return cu_expr_raise(CU_EXPR_E_MEMFUNCS, CU_MSG_NULL_MEM_FUNC);
    try {
        Compiler c(text ? text : "", flags, mem, validate, arg);
        if (int rc = c.run())
            return rc;
        void *block = c.take();
        // With a null compiled the call serves as a mere check of the text: the block is built and
        // freed at once.
        if (compiled != nullptr)
            *compiled = block;
        else
            cu_expr_release(mem, block);
    } catch (const std::bad_alloc &) {
        // std::string can throw when a name is copied. The exception is stopped here so that it
        // does not reach a C caller, and the amount asked for is not known, hence 0.
        return cu_expr_raise(CU_EXPR_E_NOMEM, CU_MSG_NO_MEMORY, 0);
    }
    cu_set_no_error_1();
    return 0;
}

// Frees a compiled expression together with its patterns. The memory functions must be the ones it
// was compiled with, passed again under CU_EXPR_MEM_FUNCS; without that flag the block goes to
// free. A null compiled is accepted and frees nothing.
extern "C" ZT_EXPORT int cu_free_expr_1(void *compiled, int flags, ...)
{
    const cu_mem_funcs_t *mem = &cu_expr_std_mem;
    if (flags & CU_EXPR_MEM_FUNCS) {
        va_list ap;
        va_start(ap, flags);
        mem = va_arg(ap, const cu_mem_funcs_t *);
        va_end(ap);
        if (mem == nullptr || !mem->p_malloc || !mem->p_free || !mem->p_realloc)
            return cu_expr_raise(CU_EXPR_E_MEMFUNCS, CU_MSG_NULL_MEM_FUNC);
    }
    cu_expr_release(mem, compiled);
    cu_set_no_error_1();
    return 0;
}
