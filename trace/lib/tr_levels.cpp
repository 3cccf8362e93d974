// Components, categories and detail levels, and the trace specifications that set them.
// Every specification entry is remembered in order and replayed on components that
// register later, so a late component ends in the same state as an early one.
#include <cstring>

#include "../tr_file.h"
#include "tr_internal.h"

namespace tr {

namespace {

constexpr int kPatternFlags = REG_EXTENDED | REG_ICASE | REG_NOSUB | REG_NEWLINE;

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
int parse_item(const char *text, size_t begin, size_t end, std::list<SpecEntry> &out)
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
    if (int rc = e.component_re.compile(e.component_pattern); rc != 0)
        return rc == REG_ESPACE ? raise(14, 14) : raise(15, 15, static_cast<int>(comp_begin));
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
    int rc = regcomp(&re_, text.c_str(), kPatternFlags);
    ok_ = rc == 0;
    return rc;
}

int parse_trace_spec(const char *text, std::list<SpecEntry> &out)
{
    // Entries are built in a list of their own, so an error anywhere leaves out as it was
    // (also when the thread is cancelled: the list frees itself).
    std::list<SpecEntry> entries;
    const size_t n = std::strlen(text);
    size_t begin = 0;
    for (;;) {
        size_t end = begin;
        while (end < n && text[end] != ',')
            ++end;
        if (int e = parse_item(text, begin, end, entries); e != 0)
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
