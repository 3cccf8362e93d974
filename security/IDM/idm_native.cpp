// The native mapping service: one registration per mechanism mnemonic, holding its
// translator, the entries of the map files read last and the rules the translator made of
// them. A request walks the entries in file order; an entry's rule is checked once and
// cached, so later requests only build the id and match, and a rule found invalid is
// skipped from then on. Requests for one mechanism run one at a time under its mutex.
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <cu_error.h>

#include "idm_internal.h"

namespace {

// Maps a network identity to a local name by trying each entry's rule until one applies.
// idm__native_map_identity looks up the Registration under the service mutex, then works under
// that registration's own mutex: it refreshes the entries if the files changed, has the translator
// build the rule and the id, and lets apply compare the two. Entries refer to their cached rules
// by position, so drop_entries replaces both arrays together. Registrations are never unlinked or
// freed, which is why the pointer found stays usable after the service mutex is released.
constexpr zt_uint32_t kGrow = 10;
// The low 16 bits of a rule's state hold its status, with 0 for not checked yet; the high 16 bits
// hold the index of the token that gives the name.
constexpr zt_uint32_t kStatusMask = 0xffff;

int apply(sec_idm_native_rule_t *rule, const sec_idm_native_id_t *id, char **mapping, bool quiet);

// The translator and cleanup pointers are written under both mutexes once the registration is in
// the list, so holding either one is enough to read them. The mutex here guards the stamp, entries
// and rules; the service mutex guards the list links. A zeroed stamp makes the next request read
// the files.
struct Registration {
    pthread_mutex_t mutex;
    char *mnemonic;
    sec_idm_native_translator translator;
    sec_idm_native_cleanup cleanup;
    idm_map_stamp stamp;
    zt_uint32_t count;
    sec_idm_native_entry_t *entries;
    zt_uint32_t rule_count;
    zt_uint32_t rule_capacity;
    sec_idm_native_rule_t *rules;
    Registration *next;
};

struct Service {
    zt_uint32_t flags;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    Registration *list;
    zt_uint32_t count;
};

Service service;

class Hold {
public:
    explicit Hold(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~Hold() { pthread_mutex_unlock(m_); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

private:
    pthread_mutex_t *m_;
};

// Under the service mutex.
Registration *find(const char *mnemonic)
{
    for (Registration *r = service.list; r != nullptr; r = r->next)
        if (strcmp(r->mnemonic, mnemonic) == 0)
            return r;
    return nullptr;
}

int wildcards(const char *s)
{
    int n = 0;
    for (; *s != '\0'; ++s)
        n += *s == '*';
    return n;
}

bool empty(const char *s)
{
    return s == nullptr || *s == '\0';
}

// The cached rules of a registration and the entries that refer to them, replaced after a
// read. The registration's mutex is held.
void drop_entries(Registration *r)
{
    idm__native_release_rule_list(r->cleanup, r->rule_count, r->rules);
    idm__native_release_entry_list(r->count, r->entries);
    r->rules = nullptr;
    r->rule_count = r->rule_capacity = 0;
    r->entries = nullptr;
    r->count = 0;
}

// Keeps the rule for the entry; false when memory runs out (the rule is then released).
bool cache(Registration *r, sec_idm_native_entry_t *e, const sec_idm_native_rule_t &rule)
{
    // Growing may move the array, so no pointer into r->rules may be kept across this call. The
    // position stored in crindex starts at 1, because 0 marks an entry without a cached rule.
    if (r->rule_count == r->rule_capacity) {
        void *p = realloc(r->rules, (r->rule_capacity + kGrow) * sizeof *r->rules);
        if (p == nullptr)
            return false;
        r->rules = static_cast<sec_idm_native_rule_t *>(p);
        r->rule_capacity += kGrow;
    }
    r->rules[r->rule_count] = rule;
    e->crindex = ++r->rule_count;
    return true;
}

void trace_mapping(const char *netid, const char *mapped, int rc)
{
    if (idm__trace_levels[IDM_TR_MAPPING] == 0)
        return;
    tr_record_fmt_string_1("_SEI", 3, "%s maps to %s (%d)", netid,
                           mapped != nullptr ? mapped : "nothing", rc);
}

} // namespace

int idm__native_register_translator(const char *mnemonic, sec_idm_native_translator translator,
                                    sec_idm_native_cleanup cleanup)
{
    Hold hold(&service.mutex);
    // Here the registration's mutex is taken while the service mutex is held. A request releases
    // the service mutex before it locks the registration, so the two orders cannot deadlock; a new
    // registration of the same mnemonic simply waits for the running request.
    if (Registration *r = find(mnemonic); r != nullptr) {
        Hold each(&r->mutex);
        // Rules the old routines made are released by the old cleanup routine.
        drop_entries(r);
        r->stamp = idm_map_stamp{};
        r->translator = translator;
        r->cleanup = cleanup;
        return 0;
    }
    Registration *r = static_cast<Registration *>(calloc(1, sizeof *r));
    char *name = strdup(mnemonic);
    if (r == nullptr || name == nullptr) {
        free(r);
        free(name);
        return idm__no_memory("idm__native_register_translator", sizeof *r);
    }
    const int e = pthread_mutex_init(&r->mutex, nullptr);
    if (e != 0) {
        free(r);
        free(name);
        if (e == EAGAIN || e == ENOMEM)
            return idm__raise(SEC_S_INTERNAL_ERR, IM_MUTEX, "idm__native_register_translator");
        return idm__raise(SEC_S_INTERNAL_ERR, IM_INTERNAL, "pthread_mutex_init", e,
                          "idm__native_register_translator");
    }
    r->mnemonic = name;
    r->translator = translator;
    r->cleanup = cleanup;
    r->next = service.list;
    service.list = r;
    ++service.count;
    return 0;
}

bool idm__native_find_translator(const char *mnemonic, sec_idm_native_translator *translator,
                                 sec_idm_native_cleanup *cleanup)
{
    Hold hold(&service.mutex);
    Registration *r = find(mnemonic);
    if (r == nullptr)
        return false;
    *translator = r->translator;
    *cleanup = r->cleanup;
    return true;
}

int idm__native_get_groups(sec_buffer_t, char ***groups, zt_uint32_t *count)
{
    *groups = nullptr;
    *count = 0;
    return 0;
}

int idm__native_map_identity(const char *mnemonic, const char *netid, sec_buffer_t mapping)
{
    Registration *r;
    {
        Hold hold(&service.mutex);
        r = find(mnemonic);
        if (r == nullptr)
            return idm__raise(IDM_S_NO_REG, IM_NO_TRANSLATOR, mnemonic);
    }
    Hold hold(&r->mutex);
    zt_uint32_t count = 0;
    sec_idm_native_entry_t *entries = nullptr;
    // The read updates a copy of the stamp, and r->stamp changes only together with the new
    // entries. On 1 the cached entries and rules stay in use; any other failure ends the request
    // but leaves them in place for the next one.
    idm_map_stamp stamp = r->stamp;
    int rc = idm__native_read_mapfiles(mnemonic, &stamp, &count, &entries);
    if (rc == 0) {
        drop_entries(r);
        r->entries = entries;
        r->count = count;
        r->stamp = stamp;
    } else if (rc != 1) {
        return rc;
    }
    int result = 0;
    for (zt_uint32_t i = 0; i < r->count; ++i) {
        sec_idm_native_entry_t *e = &r->entries[i];
        sec_idm_native_rule_t fresh = {};
        sec_idm_native_id_t id = {};
        sec_idm_native_rule_t *rule = &fresh;
        bool cached = e->crindex != 0;
        if (cached) {
            rule = &r->rules[e->crindex - 1];
            if ((rule->state & kStatusMask) >= SEC_IDM_RULE_AMBIGUOUS)
                continue;
        }
        // A first use passes the entry, so that the translator fills both the rule and the id.
        // With a cached rule the entry is null and only the id has to be made.
        const int tr = r->translator(cached ? nullptr : e, netid, rule, &id);
        char *mapped = nullptr;
        int applied = -1;
        if (tr == SEC_IDM_T_OK)
            applied = apply(rule, &id, &mapped, true);
        bool keep = true;
        // What the translator left in the rule is released and the rule zeroed, so a later cleanup
        // finds nothing to free twice. The status stays behind as the cached verdict.
        if (tr == SEC_IDM_T_BAD_RULE) {
            r->cleanup(rule, nullptr);
            memset(rule, 0, sizeof *rule);
            rule->state = SEC_IDM_RULE_REFUSED;
        } else if (tr == SEC_IDM_T_NO_MATCH || tr == SEC_IDM_T_BAD_ID) {
            // apply did not run for these results, so the rule is checked here; otherwise it would
            // enter the cache without a status.
            idm__native_check_rule(rule);
        } else if (tr != SEC_IDM_T_OK) {
            keep = false;
        }
        // cache copies the structure, and the array then owns what fresh points to. That is why
        // the cleanup below gets null for a cached rule and releases only the id. A rule that is
        // not kept is released there in full and built again on the next request.
        if (keep && !cached) {
            if (!cache(r, e, fresh)) {
                r->cleanup(&fresh, &id);
                free(mapped);
                return idm__no_memory("idm__native_map_identity", sizeof fresh);
            }
            cached = true;
        }
        r->cleanup(cached ? nullptr : rule, &id);
        result = tr;
        if (tr == SEC_IDM_T_BAD_ID)
            break;
        // The first rule that applies decides, so a denial must stand before a wider entry to take
        // effect. A denial also returns 0 but leaves the caller's buffer untouched. For a name the
        // buffer takes over the new string, and its length counts the NUL: "abc" gives 4.
        if (tr == SEC_IDM_T_OK && applied == 0) {
            if (mapped != nullptr) {
                mapping->value = mapped;
                mapping->length = zt_int32_t(strlen(mapped) + 1);
            }
            cu_set_no_error_1();
            trace_mapping(netid, mapped, 0);
            return 0;
        }
    }
    // No entry gave a mapping: the outcome of the last one tried.
    if (result == 0)
        cu_set_no_error_1();
    trace_mapping(netid, nullptr, result);
    return result;
}

void idm__native_release_rule_list(sec_idm_native_cleanup cleanup, zt_uint32_t count,
                                   sec_idm_native_rule_t *rules)
{
    if (rules == nullptr)
        return;
    for (zt_uint32_t i = 0; i < count; ++i)
        if (cleanup != nullptr)
            cleanup(&rules[i], nullptr);
    explicit_bzero(rules, count * sizeof *rules);
    free(rules);
}

// ---- Rules ------------------------------------------------------------------------------------

void idm__native_check_rule(sec_idm_native_rule_t *rule)
{
    if ((rule->state & kStatusMask) != 0)
        return;
    zt_uint32_t status = 0;
    zt_uint32_t index = 0;
    if (empty(rule->rgy_type) || empty(rule->rgy_name))
        status |= SEC_IDM_RULE_BAD_REGISTRY;
    else if (wildcards(rule->rgy_name) > 1)
        status |= SEC_IDM_RULE_REFUSED;
    const char *text = static_cast<const char *>(rule->mapping.value);
    const bool denial = text == nullptr;
    if (!denial && (rule->mapping.length <= 0 || strnlen(text, size_t(rule->mapping.length)) == 0))
        status |= SEC_IDM_RULE_BAD_MAPPING;
    bool tokens_ok = rule->count > 0 && rule->tokens != nullptr;
    for (zt_uint32_t i = 0; tokens_ok && i < rule->count; ++i)
        tokens_ok = !empty(rule->tokens[i]);
    if (!tokens_ok) {
        status |= SEC_IDM_RULE_BAD_TOKENS;
    } else {
        for (zt_uint32_t i = 0; i < rule->count; ++i)
            if (wildcards(rule->tokens[i]) > 1)
                status |= SEC_IDM_RULE_REFUSED;
    }
    // strnlen reaches the full length only when no NUL lies within it: "abc" with length 3 is
    // refused, with length 4 accepted. This must come before the strcmp and strchr below, which
    // rely on the NUL.
    if (status == 0 && !denial && strnlen(text, size_t(rule->mapping.length)) ==
                                      size_t(rule->mapping.length)) {
        status |= SEC_IDM_RULE_BAD_MAPPING; // a mapping text without its NUL
    }
    if (status == 0 && !denial && strcmp(text, "*") == 0) {
        // The name comes from one token: the only "*", else the only one with a "*", else
        // the only token there is.
        zt_uint32_t exact = 0, with = 0, exact_at = 0, with_at = 0;
        for (zt_uint32_t i = 0; i < rule->count; ++i) {
            if (strcmp(rule->tokens[i], "*") == 0) {
                ++exact;
                exact_at = i + 1;
            }
            if (strchr(rule->tokens[i], '*') != nullptr) {
                ++with;
                with_at = i + 1;
            }
        }
        // The counter "with" includes tokens that are just "*". So {"*", "x*"} gives index 1,
        // {"a", "x*"} gives 2 and {"a"} gives 1, while {"*", "*"}, {"x*", "y*"} and {"a", "b"}
        // leave the choice open and are ambiguous.
        if (exact == 1)
            index = exact_at;
        else if (exact == 0 && with == 1)
            index = with_at;
        else if (exact == 0 && with == 0 && rule->count == 1)
            index = 1;
        else
            status |= SEC_IDM_RULE_AMBIGUOUS;
    } else if (status == 0 && !denial && strchr(text, '*') != nullptr) {
        status |= SEC_IDM_RULE_AMBIGUOUS;
    }
    if (status == 0)
        status = SEC_IDM_RULE_VALID;
    // Never 0 at this point, so the test at the top makes later calls return at once. For index 2
    // the high part is 0x20000.
    rule->state = status | (index << 16);
}

int idm__native_check_id(const sec_idm_native_id_t *id)
{
    if (empty(id->rgy_type) || empty(id->rgy_name) || id->count == 0 || id->tokens == nullptr)
        return SEC_IDM_T_NO_MATCH;
    for (zt_uint32_t i = 0; i < id->count; ++i)
        if (id->tokens[i] == nullptr)
            return SEC_IDM_T_NO_MATCH;
    return 0;
}

// The length test keeps prefix and suffix from sharing characters: "ab*bc" needs at least 4, so
// "abc" does not match although it begins with "ab" and ends with "bc". The "*" may stand for
// nothing, so "ab*" matches "ab".
int idm__native_match_token(const char *pattern, const char *value)
{
    const char *star = strchr(pattern, '*');
    if (star == nullptr)
        return strcmp(pattern, value) == 0;
    const size_t prefix = size_t(star - pattern);
    const size_t suffix = strlen(star + 1);
    const size_t n = strlen(value);
    // Suffixes are compared from the ends of both strings.
    return n >= prefix + suffix && strncmp(pattern, value, prefix) == 0 &&
           strcmp(star + 1, value + n - suffix) == 0;
}

int idm__native_match_rgy(const char *pattern, const char *name)
{
    return idm__native_match_token(pattern, name);
}

namespace {

// Applies a rule; quiet leaves no error object behind for a rule that does not match,
// which the mapping loop meets for nearly every entry and never reports.
int apply(sec_idm_native_rule_t *rule, const sec_idm_native_id_t *id, char **mapping, bool quiet)
{
    auto no_match = [quiet](int msgnum, auto... inserts) {
        return quiet ? int(SEC_IDM_T_NO_MATCH) : idm__raise(SEC_IDM_T_NO_MATCH, msgnum, inserts...);
    };
    *mapping = nullptr;
    idm__native_check_rule(rule);
    if ((rule->state & kStatusMask) != SEC_IDM_RULE_VALID)
        return no_match(IM_BAD_RULE);
    if (idm__native_check_id(id) != 0)
        return no_match(IM_BAD_ID);
    // Equal counts let the loop below use one index for both token arrays.
    if (rule->count != id->count)
        return no_match(IM_TOKEN_COUNT, int(rule->count), int(id->count));
    if (strcmp(rule->rgy_type, id->rgy_type) != 0)
        return no_match(IM_REGISTRY);
    if (!idm__native_match_rgy(rule->rgy_name, id->rgy_name))
        return no_match(IM_REGISTRY_MATCH, rule->rgy_name, id->rgy_name);
    for (zt_uint32_t i = 0; i < rule->count; ++i)
        if (!idm__native_match_token(rule->tokens[i], id->tokens[i]))
            return no_match(IM_TOKEN_MATCH, rule->tokens[i], id->tokens[i]);
    if (rule->mapping.value == nullptr)
        return 0; // a denial: no mapping
    // Index 0 means that the mapping text is itself the name. Otherwise the id's whole token is
    // taken, not just the part under the "*": pattern "a*" with token "abc" gives "abc".
    const zt_uint32_t index = rule->state >> 16;
    const char *name = index != 0 ? id->tokens[index - 1]
                                  : static_cast<const char *>(rule->mapping.value);
    *mapping = strdup(name);
    if (*mapping == nullptr)
        return idm__no_memory("idm__native_apply_rule", strlen(name) + 1);
    return 0;
}

} // namespace

int idm__native_apply_rule(sec_idm_native_rule_t *rule, const sec_idm_native_id_t *id,
                           char **mapping)
{
    return apply(rule, id, mapping, false);
}
