// Expansion: a compiled expression written back as text that compiles to the same tree.
// Brackets go exactly where the parser would otherwise group differently: a left operand
// is bracketed when the operator after it would not reduce every operator waiting on its
// right edge, a right operand when an operator on its left edge would reduce the parent
// first. Literals are spelled so that they are read back in the same type with the same
// value, in the context they will meet; a constant list is checked by building the list
// the compiler would build from the pieces written.
#include "cu_expr_impl.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

// The text being written and its buffer.
struct cu_expand_state {
    const cu_mem_funcs_t *mem;
    char *text;
    size_t capacity, length;
};

namespace cu_expr {

namespace {

constexpr size_t kFirstText = 1024;
constexpr size_t kFirstLevels = 8;
constexpr int kInf = 1000;

// Appends n bytes, keeping room for the closing NUL; false when the buffer cannot grow.
bool append(cu_expand_state *st, const char *s, size_t n)
{
    if (st->capacity - st->length < n + 1) {
        size_t cap = st->capacity * 2;
        if (cap - st->length < n + 1)
            cap += n + 1;
        auto *p = static_cast<char *>(st->mem->p_realloc(st->text, cap));
        if (p == nullptr)
            return false;
        st->text = p;
        st->capacity = cap;
    }
    memcpy(st->text + st->length, s, n);
    st->length += n;
    return true;
}

bool is_comparison(zt_uint32_t op)
{
    return op == CU_OP_EQ || op == CU_OP_GT || op == CU_OP_LT || op == CU_OP_NE || op == CU_OP_GE ||
           op == CU_OP_LE || op == CU_OP_IN || op == CU_OP_CONTAINS || (op >= CU_OP_MATCH && op <= CU_OP_NOT_IN);
}
bool is_logical(zt_uint32_t op) { return op == CU_OP_NOT || op == CU_OP_AND || op == CU_OP_OR; }
// Operators that open a scope of their own for literal translation.
bool opens_level(zt_uint32_t op) { return is_comparison(op) || is_logical(op); }

// ---- Literal spelling.

std::string unsigned_text(zt_uint64_t u, bool hex)
{
    char buf[32];
    snprintf(buf, sizeof buf, hex ? "0x%llx" : "%llu", static_cast<unsigned long long>(u));
    return buf;
}

// A float token that reads back as exactly v: enough digits, and a point so that it
// is never read as an integer.
std::string float_token(double v, bool single)
{
    if (isinf(v))
        return "1.0e999";
    if (isnan(v))
        return "nan";
    char buf[64];
    snprintf(buf, sizeof buf, single ? "%.9g" : "%.17g", v);
    std::string s = buf;
    size_t e = s.find('e');
    if (s.find('.') == std::string::npos)
        s.insert(e == std::string::npos ? s.size() : e, ".0");
    return s;
}

// What the compiler makes of a number as it is written: its type and value.
struct Read {
    zt_uint32_t type = 0; // 0: the text is refused
    NumSlot value{};
};

// A number from an 8-byte slot or constant.
NumSlot number_at(const void *p)
{
    NumSlot v;
    memcpy(&v, p, sizeof v);
    return v;
}

bool same_number(zt_uint32_t t, const NumSlot &a, const NumSlot &b) { return memcmp(&a, &b, is_wide(t) ? 8 : 4) == 0; }

// A spelling of a number: `token` when it is one token, typed by the context it meets;
// otherwise a negation folded without context.
struct Spelling {
    std::string text;
    bool token;
};

Read read_int_token(zt_uint64_t u, zt_uint32_t ctx)
{
    Read r;
    if (float_context(ctx)) {
        if (u > 0x7FFFFFFFFFFFFFFFu)
            return r;
        r.type = ctx == ZT_FLOAT32 || ctx == ZT_FLOAT32_ARRAY ? ZT_FLOAT32 : ZT_FLOAT64;
        auto s = static_cast<zt_int64_t>(u);
        convert_number(ZT_INT64, &s, r.type, &r.value);
        return r;
    }
    r.type = int_literal_type(u, ctx);
    if (is_wide(r.type))
        r.value.u64 = u;
    else
        r.value.u32 = static_cast<zt_uint32_t>(u);
    return r;
}

Read read_float_token(const std::string &text, zt_uint32_t ctx)
{
    Read r;
    if (single_context(ctx)) {
        r.type = ZT_FLOAT32;
        r.value.f32 = strtof(text.c_str(), nullptr);
    } else {
        r.type = ZT_FLOAT64;
        r.value.f64 = strtod(text.c_str(), nullptr);
    }
    return r;
}

// "-" applied to a number read without context, as the compiler folds it.
Read negate(const Read &in, zt_uint64_t magnitude)
{
    Read r = in;
    if (in.type == ZT_UINT32 || in.type == ZT_UINT64) {
        r.type = negated_literal_type(in.type, magnitude);
        zt_uint64_t neg = zt_uint64_t{0} - magnitude;
        r.value = {};
        if (r.type == ZT_INT32)
            r.value.u32 = static_cast<zt_uint32_t>(neg);
        else
            r.value.u64 = neg;
        return r;
    }
    cu_expr_node_t n{};
    n.type = static_cast<zt_uint16_t>(in.type);
    n.value = const_cast<NumSlot *>(&in.value);
    neg_op(&n, &r.value);
    return r;
}

bool reads_as(const Read &r, zt_uint32_t t, const NumSlot &v) { return r.type == t && same_number(t, r.value, v); }

struct Candidate {
    Spelling spelling;
    Read read;
};

// The ways to write number v of type t, each with what it reads back as in context ctx.
std::vector<Candidate> candidates(zt_uint32_t t, const NumSlot &v, zt_uint32_t ctx)
{
    std::vector<Candidate> out;
    if (is_integer(t)) {
        bool negative = (t == ZT_INT32 && v.i32 < 0) || (t == ZT_INT64 && v.i64 < 0);
        bool wide = is_wide(t);
        if (!negative) {
            zt_uint64_t u = wide ? v.u64 : v.u32;
            std::string plain = t == ZT_INT32 || t == ZT_UINT32 ? unsigned_text(u, false) : unsigned_text(u, true);
            out.push_back({{plain, true}, read_int_token(u, ctx)});
            // Negated twice: folded without context, in the type the negation gives.
            out.push_back({{"--" + plain, false}, negate(negate(read_int_token(u, 0), u), 0)});
        } else {
            zt_uint64_t m = wide ? zt_uint64_t{0} - v.u64 : zt_uint64_t{0} - static_cast<zt_uint64_t>(v.i32);
            std::string mag = wide ? unsigned_text(m, true) : unsigned_text(m, false);
            out.push_back({{"-" + mag, false}, negate(read_int_token(m, 0), m)});
        }
        return out;
    }
    double d = t == ZT_FLOAT32 ? static_cast<double>(v.f32) : v.f64;
    bool single = t == ZT_FLOAT32;
    if (!signbit(d)) {
        std::string plain = float_token(d, single);
        out.push_back({{plain, true}, read_float_token(plain, ctx)});
        out.push_back({{"--" + plain, false}, negate(negate(read_float_token(plain, 0), 0), 0)});
    } else {
        std::string mag = float_token(-d, single);
        out.push_back({{"-" + mag, false}, negate(read_float_token(mag, 0), 0)});
    }
    return out;
}

// The first spelling that reads back as (t, v) in context ctx, else the first one.
Spelling spell_number(zt_uint32_t t, const NumSlot &v, zt_uint32_t ctx)
{
    std::vector<Candidate> c = candidates(t, v, ctx);
    for (const Candidate &k : c)
        if (reads_as(k.read, t, v))
            return k.spelling;
    return c.front().spelling;
}

// Two numbers that meet under one operator. Of two tokens the left is read first,
// without context, and the right in the left's type; a token beside a negation is read
// in the type the negation folds to. So they are spelled together: the first pair that
// reads back as both numbers (a folded one reads the same in any context), else each
// on its own.
void spell_pair(zt_uint32_t lt, const NumSlot &lv, zt_uint32_t rt, const NumSlot &rv, Spelling &ls, Spelling &rs)
{
    std::vector<Candidate> lc = candidates(lt, lv, 0), rc = candidates(rt, rv, 0);
    for (size_t i = 0; i < lc.size(); ++i)
        for (size_t j = 0; j < rc.size(); ++j) {
            Read l = lc[i].read, r = rc[j].read;
            if (rc[j].spelling.token)
                r = candidates(rt, rv, l.type)[j].read;
            else if (lc[i].spelling.token)
                l = candidates(lt, lv, r.type)[i].read;
            if (reads_as(l, lt, lv) && reads_as(r, rt, rv)) {
                ls = lc[i].spelling;
                rs = rc[j].spelling;
                return;
            }
        }
    rs = spell_number(rt, rv, lt);
    ls = spell_number(lt, lv, rs.token ? 0 : rt);
}

void append_quoted(std::string &out, const char *s)
{
    out += '"';
    for (; *s; ++s) {
        if (*s == '"' || *s == '\\')
            out += '\\';
        out += *s;
    }
    out += '"';
}

void append_binary(std::string &out, const zt_binary_t *b)
{
    out += "\"0x";
    static const char hex[] = "0123456789abcdef";
    for (zt_uint32_t k = 0; k < b->length; ++k) {
        out += hex[b->data[k] >> 4];
        out += hex[b->data[k] & 0xF];
    }
    out += '"';
}

void append_handle(std::string &out, const zt_resource_handle_t *h)
{
    char buf[96];
    snprintf(buf, sizeof buf, "\"0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\"", h->header & 0xFFFF, h->header >> 16, h->id.id1,
             h->id.id2, h->id.id3, h->id.id4);
    out += buf;
}

// ---- Range-list constants: pieces written, then the list they make, built by the
// compiler's own routines.

struct Piece {
    bool range;
    NumSlot lo, hi; // in the list's element type
    std::string text;
};

// A bound of a float list as an integer token (or negation) whose value converts to it.
bool integral_spelling(zt_uint32_t et, const NumSlot &b, std::string &text)
{
    double d = et == ZT_FLOAT32 ? static_cast<double>(b.f32) : b.f64;
    if (d != trunc(d))
        return false;
    if (d >= 0) {
        if (d >= 18446744073709551616.0) {
            // Beyond the largest integer: only the value that rounds up to it.
            if (d > 18446744073709551616.0)
                return false;
            text = "0xffffffffffffffff";
            return true;
        }
        text = unsigned_text(static_cast<zt_uint64_t>(d), false);
        return true;
    }
    if (d < -9223372036854775808.0)
        return false;
    text = "-" + unsigned_text(d == -9223372036854775808.0 ? zt_uint64_t{1} << 63 : static_cast<zt_uint64_t>(-d), false);
    return true;
}

// An integer list member in its plain spelling: members are read by their own size and
// the list takes the widest, so only the value matters.
std::string int_piece_text(zt_uint32_t et, const NumSlot &v) { return candidates(et, v, 0).front().spelling.text; }

std::string single_text(zt_uint32_t et, const NumSlot &v)
{
    if (is_integer(et))
        return int_piece_text(et, v);
    double d = et == ZT_FLOAT32 ? static_cast<double>(v.f32) : v.f64;
    std::string s;
    // A negation of a float token is read in double: a negative member of a single
    // precision list is written as an integer (such members are always integral).
    if (signbit(d) && et == ZT_FLOAT32 && integral_spelling(et, v, s))
        return s;
    return signbit(d) ? "-" + float_token(-d, et == ZT_FLOAT32) : float_token(d, et == ZT_FLOAT32);
}

// One operand of the list as the compiler meets it: a token still to be read in the
// context of its neighbour, or a folded constant (a negation or a range).
struct Term {
    bool token = false;
    bool is_float_token = false;
    std::string text;
    zt_uint64_t u = 0; // integer token value
    zt_uint32_t type = 0;
    bool range = false;
    alignas(8) unsigned char data[24] = {}; // the value: a number, or a two-value range list
};

bool parse_number(const std::string &text, Term &t)
{
    // Our own spellings only: [--|-]digits, [--|-]0x..., or float tokens.
    size_t neg = 0;
    while (neg < text.size() && text[neg] == '-')
        ++neg;
    std::string body = text.substr(neg);
    bool flt = body.find_first_of(".n") != std::string::npos && body.compare(0, 2, "0x") != 0;
    Read r;
    zt_uint64_t u = 0;
    if (flt) {
        r = read_float_token(body, 0);
    } else {
        u = strtoull(body.c_str(), nullptr, 0);
        r = read_int_token(u, 0);
    }
    if (neg == 0) {
        t.token = true;
        t.is_float_token = flt;
        t.text = body;
        t.u = u;
        return true;
    }
    for (size_t k = 0; k < neg; ++k) {
        r = negate(r, k == 0 ? u : 0); // after one negation the type is signed
        if (r.type == 0)
            return false;
    }
    t.type = r.type;
    memcpy(t.data, &r.value, 8);
    return true;
}

// Reads a token in context ctx into a folded term.
void settle(Term &t, zt_uint32_t ctx)
{
    if (!t.token)
        return;
    Read r = t.is_float_token ? read_float_token(t.text, ctx) : read_int_token(t.u, ctx);
    t.token = false;
    t.type = r.type;
    memcpy(t.data, &r.value, 8);
}

cu_expr_node_t as_node(Term &t)
{
    cu_expr_node_t n{};
    n.type = static_cast<zt_uint16_t>(t.type);
    n.value = t.data;
    if (t.range)
        n.node_flags = CU_NODE_RANGE_LIST;
    return n;
}

// The two operands of one "," or "..": tokens take their type from the other operand,
// the left one first when both are tokens.
void settle_pair(Term &l, Term &r)
{
    if (l.token && r.token) {
        settle(l, 0);
        settle(r, l.type);
    } else if (l.token) {
        settle(l, r.type);
    } else if (r.token) {
        settle(r, l.type);
    }
}

bool build_range(const std::string &lo, const std::string &hi, Term &out)
{
    Term a, b;
    if (!parse_number(lo, a) || !parse_number(hi, b))
        return false;
    settle_pair(a, b);
    if (a.type == 0 || b.type == 0 || !is_integer(a.type) || !is_integer(b.type))
        return false;
    out.type = array_type_of[promoted(a.type, b.type)];
    out.range = true;
    return range_op(nullptr, a.type, a.data, b.type, b.data, out.data, out.type) == 0;
}

// The list the compiler builds from the written pieces, into `list`; its element type.
zt_uint32_t build_list(const cu_mem_funcs_t *mem, const std::vector<std::string> &pieces, std::vector<unsigned char> &list)
{
    std::vector<Term> terms(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        size_t dots = pieces[i].find("..");
        bool ok = dots == std::string::npos ? parse_number(pieces[i], terms[i])
                                            : build_range(pieces[i].substr(0, dots), pieces[i].substr(dots + 2), terms[i]);
        if (!ok)
            return 0;
    }
    if (terms.size() == 1 && terms[0].range) {
        list.assign(terms[0].data, terms[0].data + sizeof terms[0].data);
        return terms[0].type;
    }
    if (terms.size() < 2)
        return 0;
    // "," groups to the right: the last two pieces are joined first.
    cu_list_ctx_t ctx{1, mem, 0, nullptr}; // where the compiler raises, the list just fails to match
    std::vector<unsigned char> acc;
    zt_uint32_t acc_type = 0;
    int rc = 0;
    for (size_t i = terms.size() - 1; i-- > 0 && rc == 0;) {
        Term &l = terms[i];
        Term right;
        cu_expr_node_t rn;
        if (acc.empty()) {
            settle_pair(l, terms[i + 1]);
            rn = as_node(terms[i + 1]);
        } else {
            settle(l, acc_type);
            rn = cu_expr_node_t{};
            rn.type = static_cast<zt_uint16_t>(acc_type);
            rn.value = acc.data();
            rn.node_flags = CU_NODE_RANGE_LIST;
        }
        cu_expr_node_t ln = as_node(l);
        if (!is_numeric(element_type(ln.type)) || !is_numeric(element_type(rn.type))) {
            rc = -1;
            break;
        }
        zt_uint32_t type = array_type_of[promoted(element_type(ln.type), element_type(rn.type))];
        zt_uint32_t size = 0;
        rc = cu_expr_optab_pmsg.list_op(&ctx, 0, &ln, &rn, type, 1, &size);
        if (rc == 0) {
            auto *b = static_cast<const unsigned char *>(ctx.buffer);
            acc.assign(b, b + size);
            acc_type = type;
        }
    }
    if (ctx.buffer != nullptr)
        mem->p_free(ctx.buffer);
    if (rc != 0)
        return 0;
    list = std::move(acc);
    return acc_type;
}

bool same_list(zt_uint32_t et, const zt_array_t *want, zt_uint32_t got_type, const std::vector<unsigned char> &got)
{
    if (element_type(got_type) != et)
        return false;
    auto *g = reinterpret_cast<const zt_array_t *>(got.data());
    if (g->element_count != want->element_count)
        return false;
    for (zt_uint32_t k = 0; k < want->element_count; ++k) {
        NumSlot x = number_at(&g->elements[k]), y = number_at(&want->elements[k]);
        // Zeros of either sign are one bound: members are compared, never their bits.
        bool same = et == ZT_FLOAT32 ? x.f32 == y.f32 : et == ZT_FLOAT64 ? x.f64 == y.f64 : same_number(et, x, y);
        if (!same)
            return false;
    }
    return true;
}

// A numeric range-list constant written so that compiling it builds the same list in
// the same element type: ranges as lo..hi of integers, members in ascending order, and
// when the plain pieces would make another type, two more members (values already in the
// list) written last, where the compiler types them first.
std::string rlist_text(const cu_mem_funcs_t *mem, zt_uint32_t et, const zt_array_t *list)
{
    std::vector<Piece> pieces;
    for (zt_uint32_t k = 0; k + 1 < list->element_count; k += 2) {
        Piece p{};
        memcpy(&p.lo, &list->elements[k], 8);
        memcpy(&p.hi, &list->elements[k + 1], 8);
        p.range = !same_number(et, p.lo, p.hi);
        pieces.push_back(p);
    }
    std::vector<std::string> texts;
    for (Piece &p : pieces) {
        if (!p.range) {
            texts.push_back(single_text(et, p.lo));
            continue;
        }
        std::string lo, hi;
        if (is_integer(et)) {
            lo = int_piece_text(et, p.lo);
            hi = int_piece_text(et, p.hi);
        } else if (!integral_spelling(et, p.lo, lo) || !integral_spelling(et, p.hi, hi)) {
            texts.push_back(single_text(et, p.lo)); // cannot happen for compiled lists
            texts.push_back(single_text(et, p.hi));
            continue;
        }
        // A range from below zero to a bound read as unsigned would wrap: in two pieces.
        Term probe;
        NumSlot zero{}, minus_one{};
        if (!build_range(lo, hi, probe) && (lo[0] == '-')) {
            if (is_integer(et)) {
                minus_one.i64 = -1;
                if (!is_wide(et))
                    minus_one.i32 = -1;
                texts.push_back(lo + ".." + int_piece_text(et, minus_one));
                texts.push_back(int_piece_text(et, zero) + ".." + hi);
            } else {
                texts.push_back(lo + "..-1");
                texts.push_back("0.." + hi);
            }
            continue;
        }
        texts.push_back(lo + ".." + hi);
    }
    auto join = [](const std::vector<std::string> &t) {
        std::string s = "{";
        for (size_t i = 0; i < t.size(); ++i)
            s += (i ? "," : "") + t[i];
        return s + "}";
    };
    std::vector<unsigned char> built;
    zt_uint32_t bt;
    // A value alone in braces is only grouped: it would read back as a scalar, which
    // the set operators treat otherwise ({1} &< ai is no containment test). A list of
    // one value is written as a range of it, or as the value twice.
    if (texts.size() == 1 && !pieces[0].range) {
        if (is_integer(et)) {
            std::vector<std::string> range = {texts[0] + ".." + texts[0]};
            bt = build_list(mem, range, built);
            if (bt != 0 && same_list(et, list, bt, built))
                return join(range);
        }
        texts.push_back(texts[0]);
    }
    // A range is a list by itself, but lo..hi is read in an integer type: a float list's
    // range is written so that it is checked below. Written in another type it would type
    // the list's neighbours otherwise, and so change which rows they select.
    if (texts.size() == 1 && is_integer(et))
        return join(texts);
    bt = build_list(mem, texts, built);
    if (bt != 0 && same_list(et, list, bt, built))
        return join(texts);
    // The same members with the ranges first: the members written last are typed first.
    std::vector<std::string> ranges_first;
    for (const std::string &t : texts)
        if (t.find("..") != std::string::npos)
            ranges_first.push_back(t);
    for (const std::string &t : texts)
        if (t.find("..") == std::string::npos)
            ranges_first.push_back(t);
    bt = build_list(mem, ranges_first, built);
    if (bt != 0 && same_list(et, list, bt, built))
        return join(ranges_first);
    if (is_float(et)) {
        std::vector<std::vector<std::string>> tries;
        // Double: a float token read without context, twice.
        std::string any = single_text(et, pieces[0].lo);
        tries.push_back({any, any});
        // Single: an integer member typed first, then a float token in its context.
        for (const Piece &p : pieces) {
            std::string v;
            double d = et == ZT_FLOAT32 ? static_cast<double>(p.lo.f32) : p.lo.f64;
            if (d >= -2147483648.0 && d <= 4294967296.0 && integral_spelling(et, p.lo, v)) {
                if (d == 4294967296.0)
                    v = "4294967295";
                for (const Piece &q : pieces) {
                    double e = et == ZT_FLOAT32 ? static_cast<double>(q.lo.f32) : q.lo.f64;
                    if (!signbit(e))
                        tries.push_back({v, float_token(e, et == ZT_FLOAT32)});
                }
                break;
            }
        }
        for (const auto &extra : tries) {
            std::vector<std::string> t = texts;
            t.insert(t.end(), extra.begin(), extra.end());
            bt = build_list(mem, t, built);
            if (bt != 0 && same_list(et, list, bt, built))
                return join(t);
        }
    }
    return join(texts);
}

// ---- The writer.

class Expander {
public:
    Expander(cu_expand_state *st, unsigned char *block, const int *ids, int id_count, void *arg, map_id_to_name_cb map,
             trans_literal_value_cb trans, free_literal_value_cb release)
        : st_(st), block_(block), ids_(ids), count_(id_count > 0 ? id_count : 0), arg_(arg), map_(map),
          trans_(trans), release_(release)
    {
        level_bytes_ = (static_cast<size_t>(count_) + 31) / 8 + 8;
    }
    ~Expander()
    {
        if (levels_ != nullptr)
            st_->mem->p_free(levels_);
    }

    int start()
    {
        levels_ = static_cast<unsigned char *>(st_->mem->p_malloc(level_bytes_ * kFirstLevels));
        if (levels_ == nullptr)
            return CU_EXPR_E_NOMEM;
        level_cap_ = kFirstLevels;
        return open_level(); // the whole expression is a scope too
    }

    int run(zt_uint16_t root)
    {
        client_ = cu_expr_hdr(block_)->flags & CU_EXPR_CLIENT_FORM;
        write(node(root));
        return rc_;
    }

private:
    cu_expr_node_t *node(zt_uint16_t off) { return cu_node_at(block_, off); }
    cu_expr_node_t *parent_of(cu_expr_node_t *n) { return n->parent ? node(n->parent) : nullptr; }
    bool is_left(cu_expr_node_t *n, cu_expr_node_t *p) { return p && cu_as_op(p)->left == cu_node_off(block_, n); }

    void put(const std::string &s)
    {
        if (rc_ == 0 && !append(st_, s.data(), s.size()))
            rc_ = CU_EXPR_E_NOMEM;
    }
    char last() const { return st_->length ? st_->text[st_->length - 1] : '\0'; }

    // ---- Scratch levels: one bit per entry of the caller's id array, the number of
    // marks of listed variables, and the collected and foreign flags.
    unsigned char *top() { return levels_ + level_bytes_ * (depth_ - 1); }
    zt_uint32_t &listed(unsigned char *l) { return *reinterpret_cast<zt_uint32_t *>(l + level_bytes_ - 8); }
    zt_uint32_t &flags(unsigned char *l) { return *reinterpret_cast<zt_uint32_t *>(l + level_bytes_ - 4); }
    static constexpr zt_uint32_t kCollected = 1, kForeign = 2;

    int open_level()
    {
        if (depth_ == level_cap_) {
            auto *p = static_cast<unsigned char *>(st_->mem->p_realloc(levels_, level_bytes_ * level_cap_ * 2));
            if (p == nullptr)
                return CU_EXPR_E_NOMEM;
            levels_ = p;
            level_cap_ *= 2;
        }
        ++depth_;
        memset(top(), 0, level_bytes_);
        return 0;
    }
    void open()
    {
        if (rc_ == 0)
            rc_ = open_level();
    }
    void close()
    {
        if (depth_ > 1)
            --depth_;
    }
    void clear() { memset(top(), 0, level_bytes_); }

    void mark(const cu_expr_varnode_t *v)
    {
        if (count_ == 0)
            return;
        unsigned char *l = top();
        for (int k = 0; k < count_; ++k)
            if (ids_[k] == v->variable_id) {
                l[k / 8] |= static_cast<unsigned char>(1u << (k % 8));
                ++listed(l);
                return;
            }
        flags(l) |= kForeign;
    }
    // Marks the variables of a subtree that belong to the current scope: not those
    // inside nested comparisons, logical operators or subscript brackets, nor fields.
    void mark_subtree(cu_expr_node_t *n)
    {
        if (n->kind == CU_NODE_VARIABLE) {
            mark(cu_as_var(n));
            return;
        }
        if (n->kind != CU_NODE_OPERATOR)
            return;
        cu_expr_opnode_t *op = cu_as_op(n);
        if (opens_level(op->op))
            return;
        if (op->left)
            mark_subtree(node(op->left));
        if (op->op != CU_OP_SUBSCRIPT && op->op != CU_OP_DOT)
            mark_subtree(node(op->right));
    }
    // Marks the variables of the literal's scope written after it.
    void collect(cu_expr_node_t *lit)
    {
        cu_expr_node_t *child = lit;
        for (cu_expr_node_t *p = parent_of(lit); p != nullptr; child = p, p = parent_of(p)) {
            cu_expr_opnode_t *op = cu_as_op(p);
            bool left = is_left(child, p);
            if (is_logical(op->op))
                return; // only the literal's own operand counts
            if (op->op == CU_OP_SUBSCRIPT && !left)
                return; // the brackets are a scope
            if (left && op->op != CU_OP_SUBSCRIPT && op->op != CU_OP_DOT)
                mark_subtree(node(op->right));
            if (is_comparison(op->op))
                return;
        }
    }

    // ---- Grouping.
    static int incoming(zt_uint32_t op) { return op_info[op].incoming; }
    static int stacked(zt_uint32_t op) { return op_info[op].stacked; }

    bool is_list_constant(cu_expr_node_t *n) { return n->kind == CU_NODE_CONSTANT && is_array(n->type); }
    bool plain_name(cu_expr_node_t *n)
    {
        cu_expr_varnode_t *v = cu_as_var(n);
        return n->kind == CU_NODE_VARIABLE && v->sd_index == CU_NO_INDEX && v->field_id == CU_NO_INDEX &&
               v->element_index == CU_NO_INDEX;
    }
    bool number_constant(cu_expr_node_t *n) { return n->kind == CU_NODE_CONSTANT && is_numeric(n->type); }
    bool negative_constant(cu_expr_node_t *n) { return number_constant(n) && spelling(n).text[0] == '-'; }

    // The number beside number constant c under a binary operator that reads the two in
    // the light of each other (a subscript reads its index alone).
    cu_expr_node_t *number_beside(cu_expr_node_t *c)
    {
        cu_expr_node_t *p = parent_of(c);
        if (p == nullptr || !number_constant(c))
            return nullptr;
        cu_expr_opnode_t *op = cu_as_op(p);
        if (op_info[op->op].arity == 1 || op->op == CU_OP_SUBSCRIPT || op->op == CU_OP_DOT)
            return nullptr;
        cu_expr_node_t *s = node(is_left(c, p) ? op->right : op->left);
        return number_constant(s) ? s : nullptr;
    }
    // How number constant c is written.
    Spelling spelling(cu_expr_node_t *c)
    {
        cu_expr_node_t *s = number_beside(c);
        if (s == nullptr)
            return spell_number(c->type, number_at(c->value), context(c));
        bool left = is_left(c, parent_of(c));
        cu_expr_node_t *l = left ? c : s, *r = left ? s : c;
        Spelling ls, rs;
        spell_pair(l->type, number_at(l->value), r->type, number_at(r->value), ls, rs);
        return left ? ls : rs;
    }

    // Whether operand c of p is written in brackets (or braces).
    bool grouped(cu_expr_node_t *c, cu_expr_node_t *p)
    {
        if (is_list_constant(c))
            return true; // written in braces
        if (c->kind == CU_NODE_OPERATOR && cu_as_op(c)->op == CU_OP_LIST &&
            (p == nullptr || cu_as_op(p)->op != CU_OP_LIST || is_left(c, p)))
            return true;
        if (p == nullptr)
            return false;
        cu_expr_opnode_t *po = cu_as_op(p);
        bool left = is_left(c, p);
        if (po->op == CU_OP_SUBSCRIPT)
            return left && !plain_name(c) && !(c->kind == CU_NODE_CONSTANT); // the subscript takes one operand
        if (c->kind != CU_NODE_OPERATOR)
            return false;
        if (po->op == CU_OP_RANGE && left && ends_in_float(c))
            return true; // 1.5..2 would scan as "1.", "5", "..", "2"
        if (op_info[po->op].arity == 1)
            return left_edge(c) < stacked(po->op);
        if (po->op == CU_OP_DOT)
            return false;
        return left ? right_edge(c) <= incoming(po->op) : left_edge(c) < stacked(po->op);
    }
    // Whether the text of n ends in a floating token, which would take a "." after it.
    bool ends_in_float(cu_expr_node_t *n)
    {
        if (n->kind == CU_NODE_CONSTANT)
            return is_float(n->type);
        if (n->kind != CU_NODE_OPERATOR)
            return false;
        cu_expr_opnode_t *op = cu_as_op(n);
        if (op->op == CU_OP_SUBSCRIPT || op->op == CU_OP_DOT)
            return false;
        cu_expr_node_t *r = node(op->right);
        return !grouped(r, n) && ends_in_float(r);
    }
    int left_edge_of(cu_expr_node_t *c, cu_expr_node_t *p) { return grouped(c, p) ? kInf : left_edge(c); }
    int right_edge_of(cu_expr_node_t *c, cu_expr_node_t *p) { return grouped(c, p) ? kInf : right_edge(c); }
    // The lowest incoming precedence among the operators on the left edge of the text of
    // n: the ones that meet, as they are read, whatever waits before n.
    int left_edge(cu_expr_node_t *n)
    {
        if (n->kind != CU_NODE_OPERATOR)
            return kInf;
        cu_expr_opnode_t *op = cu_as_op(n);
        if (op_info[op->op].arity == 1)
            return kInf; // a prefix operator is pushed whatever waits
        int l = left_edge_of(node(op->left), n);
        if (op->op == CU_OP_SUBSCRIPT)
            return l; // "[" is pushed without reducing anything
        return incoming(op->op) < l ? incoming(op->op) : l;
    }
    // The lowest stacked precedence among the operators still waiting at the end of the
    // text of n: what the operator after n must reduce.
    int right_edge(cu_expr_node_t *n)
    {
        if (n->kind == CU_NODE_VARIABLE) {
            cu_expr_varnode_t *v = cu_as_var(n);
            if (v->element_index != CU_NO_INDEX || (v->sd_index != CU_NO_INDEX && v->field_id == CU_NO_INDEX))
                return stacked(CU_OP_SUBSCRIPT);
            return v->field_id != CU_NO_INDEX ? stacked(CU_OP_DOT) : kInf;
        }
        if (n->kind == CU_NODE_CONSTANT)
            return negative_constant(n) ? stacked(CU_OP_NEG) : kInf;
        cu_expr_opnode_t *op = cu_as_op(n);
        if (op->op == CU_OP_SUBSCRIPT || op->op == CU_OP_DOT)
            return stacked(op->op);
        int r = right_edge_of(node(op->right), n);
        return stacked(op->op) < r ? stacked(op->op) : r;
    }
    // "~" right after "!", "-" or "+" would be read as one two-byte operator.
    bool starts_with_tilde(cu_expr_node_t *n, cu_expr_node_t *p)
    {
        if (grouped(n, p) || n->kind != CU_NODE_OPERATOR)
            return false;
        cu_expr_opnode_t *op = cu_as_op(n);
        if (op_info[op->op].arity == 1)
            return op->op == CU_OP_BIT_NOT;
        return starts_with_tilde(node(op->left), n);
    }

    // ---- Writing.

    // The context the compiler gives a constant written as a token: the other operand's
    // type, except for the left of two tokens (converted first, without context) and the
    // operand of a unary operator or the index of a subscript.
    zt_uint32_t context(cu_expr_node_t *c)
    {
        cu_expr_node_t *p = parent_of(c);
        if (p == nullptr)
            return 0;
        cu_expr_opnode_t *op = cu_as_op(p);
        if (op_info[op->op].arity == 1 || (op->op == CU_OP_SUBSCRIPT && !is_left(c, p)))
            return 0;
        bool left = is_left(c, p);
        cu_expr_node_t *s = node(left ? op->right : op->left);
        if (!left || s->kind == CU_NODE_VARIABLE)
            return s->type;
        // The left of two tokens is read first, without context. A number on the right
        // is a token only when it is written as one (in the left's type as context);
        // written as a negation it is folded before it meets the left.
        bool s_token = false;
        if (s->kind == CU_NODE_CONSTANT && !is_array(s->type))
            s_token = !is_numeric(s->type) || spelling(s).token;
        return s_token ? 0 : s->type;
    }

    // A literal of type t whose value is at `data` (the number, or its data).
    std::string literal(zt_uint32_t t, const void *data, zt_uint32_t ctx, bool range_list, bool client)
    {
        std::string out;
        if (is_numeric(t))
            return spell_number(t, number_at(data), ctx).text;
        if (data == nullptr)
            return "\"\"";
        switch (t) {
        case ZT_CHAR_PTR: append_quoted(out, static_cast<const char *>(data)); return out;
        case ZT_BINARY_PTR: append_binary(out, static_cast<const zt_binary_t *>(data)); return out;
        case ZT_RSRC_HANDLE_PTR: append_handle(out, static_cast<const zt_resource_handle_t *>(data)); return out;
        default: break;
        }
        auto *arr = static_cast<const zt_array_t *>(data);
        zt_uint32_t et = element_type(t);
        if (is_numeric(et) && range_list)
            return rlist_text(st_->mem, et, arr);
        out = "{";
        for (zt_uint32_t k = 0; k < arr->element_count; ++k) {
            if (k)
                out += ",";
            if (is_numeric(et))
                out += spell_number(et, number_at(&arr->elements[k]), 0).text;
            else if (et != ZT_SD_PTR)
                out += literal(et, client ? ZtForm::datum(arr, k) : PmsgForm::datum(arr, k), 0, false, client);
        }
        return out + "}";
    }

    void write_constant(cu_expr_node_t *c)
    {
        const void *data = (c->node_flags & CU_NODE_PATTERN) ? cu_const_data(c) : c->value;
        zt_uint32_t ctx = context(c);
        if (count_ > 0) {
            unsigned char *l = top();
            if (!(flags(l) & kCollected)) {
                collect(c);
                flags(l) |= kCollected;
            }
            if (listed(l) != 0 && (flags(l) & kForeign)) {
                rc_ = CU_EXPR_E_MIXED;
                return;
            }
            if (listed(l) != 0 && trans_ != nullptr && translate(c, data, ctx))
                return;
        }
        put(number_constant(c) ? spelling(c).text : literal(c->type, data, ctx, c->node_flags & CU_NODE_RANGE_LIST, client_));
    }

    bool translate(cu_expr_node_t *c, const void *data, zt_uint32_t ctx)
    {
        std::vector<int> ids;
        unsigned char *l = top();
        for (int k = 0; k < count_; ++k)
            if (l[k / 8] & (1u << (k % 8)))
                ids.push_back(ids_[k]);
        zt_value_t slot{};
        if (is_numeric(c->type))
            memcpy(&slot, data, is_wide(c->type) ? 8 : 4);
        else
            memcpy(&slot, &data, sizeof data);
        zt_data_type_t nt = ZT_UNKNOWN;
        zt_value_t nv{};
        if (!trans_(arg_, ids.data(), static_cast<int>(ids.size()), static_cast<zt_data_type_t>(c->type), &slot, &nt,
                    &nv))
            return false;
        // Only a literal the language can write replaces one; any other is released unused.
        bool usable = is_numeric(nt) || nt == ZT_CHAR_PTR || nt == ZT_BINARY_PTR || nt == ZT_RSRC_HANDLE_PTR ||
                      (nt >= ZT_INT32_ARRAY && nt <= ZT_RSRC_HANDLE_PTR_ARRAY);
        if (usable) {
            const void *nd = is_numeric(nt) ? static_cast<const void *>(&nv) : nv.ptr_char;
            put(literal(nt, nd, ctx, false, true));
        }
        if (release_ != nullptr)
            release_(arg_, nt, &nv);
        return usable;
    }

    void name(int id, int struct_id, zt_uint32_t type)
    {
        const char *s = map_ ? map_(arg_, id, struct_id, static_cast<zt_data_type_t>(type)) : nullptr;
        put(s ? s : "");
    }

    void write_variable(cu_expr_node_t *n, cu_expr_node_t *p)
    {
        cu_expr_varnode_t *v = cu_as_var(n);
        if (p != nullptr && cu_as_op(p)->op == CU_OP_DOT && !is_left(n, p)) {
            name(v->field_id, v->variable_id, v->declared_type);
            return;
        }
        mark(v);
        bool structured = v->declared_type == ZT_SD_PTR || v->declared_type == ZT_SD_PTR_ARRAY;
        bool field = structured && v->field_id != CU_NO_INDEX;
        // A field then an element: the field in brackets, or the subscript would take the
        // field name alone.
        bool bracket = field && v->element_index != CU_NO_INDEX;
        if (bracket)
            put("(");
        if (v->variable_id < 0)
            put("__NodeID");
        else
            name(v->variable_id, -1, v->declared_type);
        if (v->declared_type == ZT_SD_PTR_ARRAY && v->sd_index == CU_NO_INDEX)
            return;
        if (v->sd_index != CU_NO_INDEX)
            put("[" + unsigned_text(static_cast<zt_uint32_t>(v->sd_index), false) + "]");
        if (field) {
            put(".");
            name(v->field_id, v->variable_id, v->element_index != CU_NO_INDEX ? array_type_of[n->type] : n->type);
        }
        if (bracket)
            put(")");
        if (v->element_index != CU_NO_INDEX)
            put("[" + unsigned_text(static_cast<zt_uint32_t>(v->element_index), false) + "]");
    }

    void write_operand(cu_expr_node_t *c, cu_expr_node_t *p)
    {
        bool g = grouped(c, p);
        char prev = last();
        bool bracket = !g && (prev == '!' || prev == '-' || prev == '+') && starts_with_tilde(c, p);
        bool list_braces = c->kind == CU_NODE_OPERATOR && cu_as_op(c)->op == CU_OP_LIST && g;
        bool parens = (g && c->kind == CU_NODE_OPERATOR && !list_braces) || bracket ||
                      (g && c->kind == CU_NODE_VARIABLE);
        if (parens)
            put("(");
        if (list_braces)
            put("{");
        write(c);
        if (list_braces)
            put("}");
        if (parens)
            put(")");
    }

    void write(cu_expr_node_t *n)
    {
        if (rc_ != 0)
            return;
        if (n->kind == CU_NODE_VARIABLE)
            write_variable(n, parent_of(n));
        else if (n->kind == CU_NODE_CONSTANT)
            write_constant(n);
        else
            write_op(n);
    }

    void write_op(cu_expr_node_t *n)
    {
        cu_expr_opnode_t *op = cu_as_op(n);
        bool level = opens_level(op->op);
        if (level)
            open();
        if (op->left) {
            write_operand(node(op->left), n);
            put(op_info[op->op].spelling);
        } else {
            put(op_info[op->op].spelling);
        }
        if (is_logical(op->op))
            clear();
        if (op->op == CU_OP_SUBSCRIPT) {
            open();
            write(node(op->right));
            close();
            put("]");
        } else if (op->op == CU_OP_DOT) {
            write_variable(node(op->right), n);
        } else {
            write_operand(node(op->right), n);
        }
        if (level)
            close();
    }

    cu_expand_state *st_;
    unsigned char *block_;
    const int *ids_;
    int count_;
    void *arg_;
    map_id_to_name_cb map_;
    trans_literal_value_cb trans_;
    free_literal_value_cb release_;
    bool client_ = false;
    unsigned char *levels_ = nullptr;
    size_t level_bytes_, level_cap_ = 0, depth_ = 0;
    int rc_ = 0;
};

} // namespace

} // namespace cu_expr

using namespace cu_expr;

extern "C" ZT_EXPORT int save_char(cu_expand_state *st, int c)
{
    char ch = static_cast<char>(c);
    return append(st, &ch, 1) ? 0 : -1;
}

extern "C" ZT_EXPORT int cu_expand_expr_1(void *compiled, int flags, char **text, const int *ids, int id_count,
                                          void *arg, map_id_to_name_cb map, trans_literal_value_cb trans,
                                          free_literal_value_cb release, const cu_mem_funcs_t *mem)
{
    constexpr unsigned known = CU_EXPR_MEM_FUNCS | CU_EXPR_CLIENT_FORM | CU_EXPR_BASE_ADDR | CU_EXPR_OVERRIDES |
                               static_cast<unsigned>(CU_EXPR_PRINT_RESULT);
    auto uflags = static_cast<unsigned>(flags);
    if (uflags & ~known)
        return CU_EXPR_E_FLAGS;
    if (!(uflags & CU_EXPR_MEM_FUNCS))
        mem = &cu_expr_std_mem;
    else if (mem == nullptr || !mem->p_malloc || !mem->p_free || !mem->p_realloc)
        return CU_EXPR_E_MEMFUNCS;
    cu_expand_state st{mem, nullptr, 0, 0};
    int rc;
    try {
        Expander ex(&st, static_cast<unsigned char *>(compiled), ids, ids ? id_count : 0, arg, map, trans, release);
        rc = ex.start();
        if (rc == 0 && (compiled == nullptr || cu_expr_hdr(compiled)->root == 0))
            rc = CU_EXPR_E_NOEXPR;
        if (rc == 0 && (cu_expr_hdr(compiled)->flags & CU_EXPR_CLIENT_FORM) != (uflags & CU_EXPR_CLIENT_FORM))
            rc = CU_EXPR_E_FORM;
        if (rc == 0) {
            st.text = static_cast<char *>(mem->p_malloc(kFirstText));
            st.capacity = st.text ? kFirstText : 0;
            rc = st.text ? ex.run(static_cast<zt_uint16_t>(cu_expr_hdr(compiled)->root)) : CU_EXPR_E_NOMEM;
        }
        if (rc == 0 && save_char(&st, '\0') != 0)
            rc = CU_EXPR_E_NOMEM;
    } catch (const std::bad_alloc &) {
        rc = CU_EXPR_E_NOMEM;
    }
    if (rc != 0) {
        if (st.text != nullptr)
            mem->p_free(st.text);
        return rc;
    }
    // Handed out at its length; a failed shrink keeps the larger block.
    char *out = static_cast<char *>(mem->p_realloc(st.text, st.length));
    *text = out ? out : st.text;
    return 0;
}
