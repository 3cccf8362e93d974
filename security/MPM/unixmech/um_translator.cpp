// The identity translator of the mnemonic "unix": a map entry "user@host" and a network
// identity "user@host" become the mapping service's rule and id, both split at their
// last "@". The keywords "<cluster>" and "<any_cluster>" in an entry's host match an
// identity whose host belongs to such a cluster (the membership test of libidentmap).
// Also the mapping of an authenticated client and the entry point that hands it out.
#include <stdlib.h>
#include <string.h>

#include <cu_error.h>

#include "um_internal.h"

namespace {

constexpr const char *kType = "unix";
constexpr const char *kCluster = "<cluster>";
constexpr const char *kAnyCluster = "<any_cluster>";
constexpr const char *kTranslator = "mpm_idm_native_translator";

// copy and one_token drop the returned code and report false; the translator then returns
// SEC_S_MEMORY_ERR itself, with the error already raised here.
int alloc_failure(size_t size)
{
    return um__raise(SEC_S_MEMORY_ERR, UM_MSG_ALLOC, "mpm__idm_native_translator", int(size));
}

// A new string of n bytes and a NUL; false when memory runs out (the failure raised).
bool copy(const char *s, size_t n, char **out)
{
    *out = static_cast<char *>(malloc(n + 1));
    if (*out == nullptr) {
        alloc_failure(n + 1);
        return false;
    }
    memcpy(*out, s, n);
    (*out)[n] = '\0';
    return true;
}

// One token, the text before the split point.
bool one_token(const char *s, size_t n, char ***tokens, zt_uint32_t *count)
{
    *tokens = static_cast<char **>(calloc(1, sizeof(char *)));
    // count becomes 1 only once the array exists. If copying the text then fails, the calloc'ed
    // slot is still null, so free_tokens can run on the half-built result.
    if (*tokens == nullptr) {
        alloc_failure(sizeof(char *));
        return false;
    }
    *count = 1;
    return copy(s, n, &(*tokens)[0]);
}

void free_tokens(char **tokens, zt_uint32_t count)
{
    if (tokens == nullptr)
        return;
    for (zt_uint32_t i = 0; i < count; ++i)
        free(tokens[i]);
    free(tokens);
}

void trace_id(int id)
{
    if (um__trace_levels[UM_TR_API] == 1 || um__trace_levels[UM_TR_API] == 8)
        tr_record_id_1("_SEU", zt_uint32_t(id));
}

// Hands rc back unchanged so that it can wrap a return. Level 1 records only the exit id, level 8
// records the result id together with rc, and other levels record nothing.
int trace_result(int exit_id, int result_id, int rc)
{
    const tr_detail_level_t level = um__trace_levels[UM_TR_API];
    if (level == 1)
        tr_record_id_1("_SEU", zt_uint32_t(exit_id));
    else if (level == 8)
        tr_record_values_32_1("_SEU", zt_uint32_t(result_id), 1, zt_uint32_t(rc));
    return rc;
}

} // namespace

// With an entry, the rule is built afresh; with a null entry, the caller's existing rule is used,
// so one rule can serve many network identities. A failure can leave rule and id partly filled,
// and mpm__idm_native_cleanup frees what was allocated.
int mpm__idm_native_translator(sec_idm_native_entry_t *entry, const char *netid,
                               sec_idm_native_rule_t *rule, sec_idm_native_id_t *id)
{
    um__trace_register();
    trace_id(29);
    auto done = [](int rc) { return trace_result(30, 31, rc); };
    if (netid == nullptr || rule == nullptr || id == nullptr) {
        const int position = netid == nullptr ? 2 : rule == nullptr ? 3 : 4;
        return done(um__raise(SEC_S_ARGS_ERR, UM_MSG_PARAM, kTranslator, position, 0));
    }
    // The old pointers are overwritten without being freed, so an id that was used before must go
    // through the cleanup first. The same holds for rule when an entry is given.
    memset(id, 0, sizeof *id);
    if (entry != nullptr) {
        memset(rule, 0, sizeof *rule);
        if (entry->lhmap == nullptr)
            return done(um__raise(SEC_S_ARGS_ERR, UM_MSG_PARAM, kTranslator, 1, 0));
        // Searching from the right lets the user part contain an "@" itself: "a@b@c" gives the
        // token "a@b" and the name "c".
        const char *at = strrchr(entry->lhmap, '@');
        if (at == nullptr)
            return done(um__raise(SEC_IDM_T_BAD_RULE, UM_MSG_BAD_ENTRY));
        if (!copy(kType, strlen(kType), &rule->rgy_type) ||
            !copy(at + 1, strlen(at + 1), &rule->rgy_name) ||
            !one_token(entry->lhmap, size_t(at - entry->lhmap), &rule->tokens, &rule->count))
            return done(SEC_S_MEMORY_ERR);
        if (entry->rhmap != nullptr) {
            const size_t n = strlen(entry->rhmap);
            char *mapping = nullptr;
            if (!copy(entry->rhmap, n, &mapping))
                return done(SEC_S_MEMORY_ERR);
            rule->mapping.value = mapping;
            // The length counts the NUL, so "ops" gives 4. The cleanup wipes the buffer by this
            // length, which must therefore stay the allocated size.
            rule->mapping.length = zt_int32_t(n + 1);
        }
    }
    const char *at = strrchr(netid, '@');
    if (at == nullptr || at[1] == '\0')
        return done(um__raise(SEC_IDM_T_BAD_ID, UM_MSG_BAD_NETID, netid));
    if (!copy(kType, strlen(kType), &id->rgy_type) ||
        !one_token(netid, size_t(at - netid), &id->tokens, &id->count))
        return done(SEC_S_MEMORY_ERR);
    const char *host = at + 1;
    const char *name = host;
    const char *keyword = rule->rgy_name;
    if (keyword != nullptr && (strcmp(keyword, kCluster) == 0 || strcmp(keyword, kAnyCluster) == 0)) {
        const bool active = strcmp(keyword, kCluster) == 0;
        const int in = active ? sec_is_in_active_cluster(host) : sec_is_in_any_cluster(host);
        // Only an answer of exactly 1 counts as membership; any other value from the library ends
        // in no match.
        if (in != 1)
            return done(um__raise(SEC_IDM_T_NO_MATCH, UM_MSG_NO_MAPPING, netid));
        // The id takes the keyword in place of its host so that its name equals the rule's:
        // "ann@n1" under "<cluster>" yields the name "<cluster>". Without a keyword the id keeps
        // its own host, and nothing here compares it with the rule's.
        name = keyword;
    }
    if (!copy(name, strlen(name), &id->rgy_name))
        return done(SEC_S_MEMORY_ERR);
    return done(0);
}

// Either argument may be null, so an id can be freed alone while its rule is kept for the next
// identity. The fields are reset after freeing, so a repeated call finds nothing left to free.
int mpm__idm_native_cleanup(sec_idm_native_rule_t *rule, sec_idm_native_id_t *id)
{
    um__trace_register();
    trace_id(32);
    if (rule != nullptr) {
        free_tokens(rule->tokens, rule->count);
        if (rule->mapping.value != nullptr)
            um__wipe_free(rule->mapping.value, size_t(rule->mapping.length));
        free(rule->rgy_type);
        free(rule->rgy_name);
        rule->tokens = nullptr;
        rule->count = 0;
        rule->mapping = sec_buffer_desc{0, nullptr};
        rule->rgy_type = rule->rgy_name = nullptr;
    }
    if (id != nullptr) {
        free_tokens(id->tokens, id->count);
        free(id->rgy_type);
        free(id->rgy_name);
        memset(id, 0, sizeof *id);
    }
    if (um__trace_levels[UM_TR_API] == 1 || um__trace_levels[UM_TR_API] == 8)
        tr_record_id_1("_SEU", 33);
    return 0;
}

// Asks the mapping service for the client's name and stores the answer in the context, which then
// owns the buffer.
int mpm__get_mapid_from_idm(mpm_ctx_token_s *c)
{
    um__trace_register();
    trace_id(37);
    auto done = [](int rc) { return trace_result(38, 39, rc); };
    char name[UM_CLIENT_NAME_MAX + 1] = {};
    zt_uint32_t len = sizeof name;
    zt_uint32_t minor = 0;
    if (mpm_get_client_name(&minor, c, &len, name) != 0)
        return done(um__raise(UM_S_MAPPING, UM_MSG_MAPNAME, "mpm_get_client_name"));
    sec_buffer_desc mapped = {0, nullptr};
    const int rc = sec_idm_map_identity(kType, name, &mapped);
    // Set before rc is examined, so a refused mapping is remembered too and mpm_get_mapped_name
    // does not ask again. A failure to get the client name returns earlier, leaves the flag clear
    // and lets a later call retry.
    c->state |= UM_CTX_MAPPED;
    if (rc != 0) {
        free(mapped.value);
        return done(um__raise(UM_S_MAPPING, UM_MSG_MAPNAME, "sec_idm_map_identity"));
    }
    um__wipe_free(c->mapname.value, c->mapname.value != nullptr ? size_t(c->mapname.length) : 0);
    c->mapname = mapped;
    return done(0);
}

// On entry *len is the room in name including the NUL; on success it becomes the text length
// without it. The mapping is looked up on first use and answered from the context afterwards.
extern "C" ZT_EXPORT mpm_status_t mpm_get_mapped_name(zt_uint32_t *minor, void *ctoken,
                                                      zt_uint32_t *len, char *name)
{
    static const char *const R = "mpm_get_mapped_name";
    um__trace_register();
    trace_id(34);
    auto done = [](int rc) { return zt_uint32_t(trace_result(35, 36, rc)); };
    if (minor != nullptr)
        *minor = 0;
    if (ctoken == nullptr)
        return done(um__raise(SEC_S_ARGS_ERR, UM_MSG_PARAM, R, 2, 0));
    if (len == nullptr || *len < 1)
        return done(um__raise(SEC_S_ARGS_ERR, UM_MSG_PARAM, R, 3, 0));
    if (name == nullptr || minor == nullptr)
        return done(um__raise(SEC_S_ARGS_ERR, UM_MSG_PARAM, R, 4, 0));
    mpm_ctx_token_s *c = um__ctx(ctoken);
    if (c == nullptr)
        return done(um__raise(SEC_S_TOKEN_ERR, UM_MSG_TOKEN));
    // A client without a mapping is not an error for the caller: the raised error is cleared, *len
    // is 0, the status is 0 and name is not written.
    if (c->mapname.value == nullptr && (c->state & UM_CTX_MAPPED) == 0 &&
        mpm__get_mapid_from_idm(c) != 0) {
        *len = 0;
        cu_set_no_error_1();
        return done(0);
    }
    if (c->mapname.value == nullptr) {
        *len = 0;
        cu_set_no_error_1();
        return done(0);
    }
    const auto *text = static_cast<const char *>(c->mapname.value);
    // The scan is bounded by the stored length, so the text need not end in a NUL.
    const size_t n = strnlen(text, size_t(c->mapname.length));
    // For "alice" n is 5: room for 5 fails and sets *len to 6, the size to retry with, while room
    // for 6 succeeds and sets *len to 5.
    if (*len < n + 1) {
        *len = zt_uint32_t(n + 1);
        return done(um__raise(SEC_S_MEMORY_ERR, UM_MSG_PARAM, R, 3, 0));
    }
    memcpy(name, text, n);
    name[n] = '\0';
    *len = zt_uint32_t(n);
    return done(0);
}
