// Components, categories and detail levels, and the trace specifications that set them.
// Every specification entry is remembered in order and replayed on components that
// register later, so a late component ends in the same state as an early one.
#include <algorithm>
#include <cstring>
#include <string>

#include "../tr_file.h"
#include "tr_internal.h"

namespace tr {

namespace {

constexpr int kPatternFlags = REG_EXTENDED | REG_ICASE | REG_NOSUB | REG_NEWLINE;
// A specification names a few components and categories; one from the environment is
// read by every traced process, so its length bounds what it may cost each of them.
constexpr size_t kMaxSpecification = 4096;
// Repetition counts multiply a pattern's compiled size ("((a{100}){100}){100}" takes
// 200 MB): a specification whose patterns would expand to more atoms than this, some
// 250 bytes each once compiled, is refused.
constexpr uint64_t kMaxExpansion = 16384;

// The size of an extended regular expression with its bounded repetitions written out,
// a measure of what compiling it costs. A malformed pattern is measured as far as it
// goes; regcomp judges it.
class Expansion {
  public:
    explicit Expansion(const std::string &p) : p_(p) {}
    uint64_t measure() { return alternatives(0); }

  private:
    // Alternatives up to the closing parenthesis of the group at depth `depth`.
    uint64_t alternatives(int depth)
    {
        uint64_t total = 0;
        for (;;) {
            total = add(total, sequence(depth));
            if (i_ < p_.size() && p_[i_] == '|') {
                ++i_;
                continue;
            }
            return total;
        }
    }
    uint64_t sequence(int depth)
    {
        uint64_t total = 0;
        while (i_ < p_.size() && p_[i_] != '|' && !(p_[i_] == ')' && depth > 0)) {
            uint64_t a = atom(depth);
            total = add(total, mul(a, repeat()));
        }
        return total;
    }
    uint64_t atom(int depth)
    {
        const char c = p_[i_++];
        if (c == '(') {
            uint64_t inner = depth < 64 ? alternatives(depth + 1) : kMaxExpansion + 1;
            if (i_ < p_.size() && p_[i_] == ')')
                ++i_;
            return std::max<uint64_t>(inner, 1);
        }
        if (c == '[') {
            if (i_ < p_.size() && p_[i_] == '^')
                ++i_;
            if (i_ < p_.size() && p_[i_] == ']')
                ++i_;
            while (i_ < p_.size() && p_[i_] != ']') {
                if (p_[i_] == '[' && i_ + 1 < p_.size() && std::strchr(":.=", p_[i_ + 1])) {
                    const size_t end = p_.find(std::string(1, p_[i_ + 1]) + "]", i_ + 2);
                    i_ = end == std::string::npos ? p_.size() : end + 2;
                } else {
                    ++i_;
                }
            }
            if (i_ < p_.size())
                ++i_;
            return 1;
        }
        if (c == '\\' && i_ < p_.size())
            ++i_;
        return 1;
    }
    // The factor of a repetition after an atom: 1 for none, * + and ?; the count of an
    // interval, its larger count, or one more than the lower count of an open one.
    uint64_t repeat()
    {
        uint64_t factor = 1;
        while (i_ < p_.size()) {
            const char c = p_[i_];
            if (c == '*' || c == '+' || c == '?') {
                ++i_;
                continue;
            }
            if (c != '{')
                break;
            size_t j = i_ + 1;
            uint64_t low = 0, high = 0;
            bool open = false, comma = false;
            while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9')
                low = std::min<uint64_t>(low * 10 + uint64_t(p_[j++] - '0'), kMaxExpansion + 1);
            if (j < p_.size() && p_[j] == ',') {
                comma = true;
                ++j;
                open = j < p_.size() && p_[j] == '}';
                while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9')
                    high = std::min<uint64_t>(high * 10 + uint64_t(p_[j++] - '0'), kMaxExpansion + 1);
            }
            if (j >= p_.size() || p_[j] != '}')
                break; // not an interval: regcomp decides
            i_ = j + 1;
            factor = mul(factor, !comma ? low : open ? low + 1 : std::max(low, high));
        }
        return factor;
    }
    static uint64_t add(uint64_t a, uint64_t b) { return std::min(a + b, kMaxExpansion + 1); }
    static uint64_t mul(uint64_t a, uint64_t b)
    {
        return b != 0 && a > (kMaxExpansion + 1) / b ? kMaxExpansion + 1 : a * b;
    }
    const std::string &p_;
    size_t i_ = 0;
};

bool is_space(char c)
{
    return c == ' ';
}

// Reads an unsigned number (decimal, 0x hexadecimal, leading-0 octal) at text[*pos];
// false when there is no digit. Values past 255 are kept as 255.
bool read_level(const char *text, size_t end, size_t *pos, uint32_t *level)
{
    size_t p = *pos;
    if (p >= end || !(text[p] >= '0' && text[p] <= '9'))
        return false;
    unsigned base = 10;
    if (text[p] == '0') {
        base = 8;
        if (p + 2 <= end && (text[p + 1] == 'x' || text[p + 1] == 'X') && p + 2 < end &&
            isxdigit(static_cast<unsigned char>(text[p + 2]))) {
            base = 16;
            p += 2;
        }
    }
    uint64_t v = 0;
    for (; p < end; ++p) {
        int d;
        char c = text[p];
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        if (d >= static_cast<int>(base))
            break;
        v = std::min<uint64_t>(v * base + d, 255);
    }
    *pos = p;
    *level = static_cast<uint32_t>(v);
    return true;
}

// One item text[begin, end): raises and returns its error, or appends its entry.
// *atoms counts the expanded size of the level string's patterns so far.
int parse_item(const char *text, size_t begin, size_t end, std::list<SpecEntry> &out,
               uint64_t *atoms)
{
    size_t p = begin;
    while (p < end && is_space(text[p]))
        ++p;
    const size_t comp_begin = p;
    int brackets = 0, braces = 0;
    for (; p < end; ++p) {
        char c = text[p];
        if (c == '[')
            ++brackets;
        else if (c == ']')
            --brackets;
        else if (c == '{')
            ++braces;
        else if (c == '}')
            --braces;
        else if (c == ':' && brackets <= 0 && braces <= 0)
            break;
    }
    if (p == comp_begin)
        return raise(10, 10, static_cast<int>(p));
    if (p == end)
        return raise(11, 11, static_cast<int>(end));
    const size_t colon = p;
    std::string comp(text + comp_begin, colon - comp_begin);

    const size_t cat_begin = colon + 1;
    size_t eq = cat_begin;
    while (eq < end && text[eq] != '=')
        ++eq;
    size_t cat_end = eq;
    while (cat_end > cat_begin && is_space(text[cat_end - 1]))
        --cat_end;
    if (cat_end == cat_begin)
        return raise(12, 12, static_cast<int>(eq));
    std::string cat(text + cat_begin, cat_end - cat_begin);

    uint32_t level = kDefaultLevel;
    if (eq < end) {
        size_t q = eq + 1;
        while (q < end && is_space(text[q]))
            ++q;
        if (!read_level(text, end, &q, &level))
            return raise(13, 13, static_cast<int>(q));
        while (q < end && is_space(text[q]))
            ++q;
        if (q != end)
            return raise(13, 13, static_cast<int>(q));
    }

    out.emplace_back();
    SpecEntry &e = out.back();
    e.component_pattern = comp == "*" ? ".*" : comp;
    e.category_pattern = cat == "*" ? ".*" : cat;
    e.level = level;
    *atoms += Expansion(e.component_pattern).measure();
    if (*atoms > kMaxExpansion)
        return raise(15, 15, static_cast<int>(comp_begin));
    if (int rc = e.component_re.compile(e.component_pattern); rc != 0)
        return rc == REG_ESPACE ? raise(14, 14) : raise(15, 15, static_cast<int>(comp_begin));
    *atoms += Expansion(e.category_pattern).measure();
    if (*atoms > kMaxExpansion)
        return raise(16, 16, static_cast<int>(cat_begin));
    if (int rc = e.category_re.compile(e.category_pattern); rc != 0)
        return rc == REG_ESPACE ? raise(14, 14) : raise(16, 16, static_cast<int>(cat_begin));
    return 0;
}

Component *find(State &s, const char *name)
{
    for (Component &c : s.components)
        if (std::strncmp(name, c.name, 4) == 0)
            return &c;
    return nullptr;
}

} // namespace

int Pattern::compile(const std::string &text)
{
    if (ok_)
        regfree(&re_);
    ok_ = false;
    int rc = regcomp(&re_, text.c_str(), kPatternFlags);
    ok_ = rc == 0;
    return rc;
}

int parse_trace_spec(const char *text, std::list<SpecEntry> &out)
{
    // Entries are built in a list of their own, so an error anywhere leaves out as it was
    // (also when the thread is cancelled: the list frees itself).
    std::list<SpecEntry> entries;
    const size_t n = strnlen(text, kMaxSpecification + 1);
    if (n > kMaxSpecification)
        return raise(10, 10, static_cast<int>(kMaxSpecification));
    size_t begin = 0;
    uint64_t atoms = 0;
    for (;;) {
        size_t end = begin;
        while (end < n && text[end] != ',')
            ++end;
        if (int e = parse_item(text, begin, end, entries, &atoms); e != 0)
            return e;
        if (end == n)
            break;
        begin = end + 1;
    }
    out.splice(out.end(), entries);
    return 0;
}

void apply_trace_spec(const SpecEntry &e, Component &c)
{
    if (!e.component_re.search(c.name))
        return;
    for (const Category &cat : c.categories) {
        if (!e.category_re.search(cat.name.c_str()))
            continue;
        uint32_t level = e.level == kDefaultLevel ? cat.default_level : e.level;
        // The minimum holds for the default too: it is the level the category always has.
        level = std::max(level, cat.minimum_level);
        c.levels[cat.id] = static_cast<tr_detail_level_t>(std::min<uint32_t>(level, 255));
    }
}

int apply_remembered(State &s, Component &c)
{
    for (const SpecEntry &e : s.specs)
        apply_trace_spec(e, c);
    return 0;
}

} // namespace tr

using namespace tr;

extern "C" {

ZT_EXPORT int tr_register_component_1(const char *name, tr_detail_level_t *levels,
                                      tr_category_description_t *categories,
                                      unsigned int count)
{
    if (count == 0 || count > 255)
        return raise(1, 1);
    if (!name || !*name)
        return raise(2, 2);
    if (!categories)
        return raise(3, 3);
    if (!levels)
        return raise(4, 4);
    for (unsigned i = 0; i < count; ++i) {
        const tr_category_description_t &d = categories[i];
        if (!d.category_name || !*d.category_name)
            return raise(5, 5, static_cast<int>(i));
        if (d.category_id >= count)
            return raise(6, 6, d.category_name);
        if (d.default_level_of_detail > 255)
            return raise(7, 7, d.category_name);
        if (d.minimum_level_of_detail > 255)
            return raise(8, 8, d.category_name);
    }
    return with_state([&](State &s) {
        Component c{};
        std::strncpy(c.name, name, 4);
        c.name[4] = '\0';
        c.levels = levels;
        c.count = count;
        c.categories.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            c.categories.push_back({categories[i].category_id, categories[i].category_name,
                                    categories[i].default_level_of_detail,
                                    categories[i].minimum_level_of_detail});
        s.components.push_front(std::move(c));
        Component &mine = s.components.front();
        std::memset(levels, 0, count);
        for (const Category &cat : mine.categories)
            levels[cat.id] = static_cast<tr_detail_level_t>(cat.minimum_level);
        apply_remembered(s, mine);
        if (int e = start_trace(s); e != 0)
            return e;
        return ok();
    });
}
ZT_EXPORT int __tr_register_component_1(const char *name, tr_detail_level_t *levels,
                                        tr_category_description_t *categories,
                                        unsigned int count)
    __attribute__((alias("tr_register_component_1")));

ZT_EXPORT int tr_unregister_component_1(const char *name)
{
    if (!name || !*name)
        return raise(2, 2);
    return with_state([&](State &s) {
        Component *c = find(s, name);
        if (!c)
            return raise(26, 26, name);
        std::memset(c->levels, 0, c->count);
        s.components.remove_if([c](const Component &x) { return &x == c; });
        if (!trace_wanted(s))
            stop_trace(s);
        return ok();
    });
}
ZT_EXPORT int __tr_unregister_component_1(const char *name)
    __attribute__((alias("tr_unregister_component_1")));

ZT_EXPORT int tr_set_trace_levels_1(const char *specification)
{
    return with_state([&](State &s) {
        if (!specification || !*specification)
            return ok();
        std::list<SpecEntry> entries;
        if (int e = parse_trace_spec(specification, entries); e != 0)
            return e;
        for (const SpecEntry &e : entries)
            for (Component &c : s.components)
                apply_trace_spec(e, c);
        s.specs.splice(s.specs.end(), entries);
        if (int e = start_trace(s); e != 0)
            return e;
        return ok();
    });
}
ZT_EXPORT int __tr_set_trace_levels_1(const char *specification)
    __attribute__((alias("tr_set_trace_levels_1")));

} // extern "C"
