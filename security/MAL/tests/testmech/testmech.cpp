// A mechanism module for the tests and the benchmark: all 22 entry points, two rounds of
// context data ("TM1:<client name>" -> "TS1" -> "TM2" -> done), data protection that a
// test can tell apart (integrity: 'I', the bytes, their byte sum; privacy: 'P', the bytes
// XOR 0x5A), and an identity translator for the mnemonic "test" that reads entries as
// user@host with the cluster keywords. testmech_control() changes its answers.
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <cu_error.h>
#include <ztidm.h>
#include <ztsec.h>
#include <ztsec_mpm.h>

namespace {

constexpr zt_uint32_t kSvcMagic = 0x74737663; // "tsvc"
constexpr zt_uint32_t kCtxMagic = 0x74637478; // "tctx"
constexpr mpm_status_t kContinue = 1;

// Settings (testmech_control keys).
std::atomic<int> unauth{0};        // "unauth": 1 client start, 2 server first, 3 server second
std::atomic<int> endless{0};       // "endless": the client always asks for more
std::atomic<int> fail_start{0};    // "fail_start": mpm_start fails with 13
std::atomic<int> long_text{0};     // "long_text": names and messages of 300 and 2000 bytes
std::atomic<int> no_error{0};      // "no_error": failures leave no error object
std::atomic<int> init_delay{0};    // "init_delay": mpm_init sleeps this many milliseconds
std::atomic<int> init_count{0};    // read with testmech_control("init_count", -1)
pthread_mutex_t name_mutex = PTHREAD_MUTEX_INITIALIZER;
std::string client_name = "alice@testhost";

struct Service {
    zt_uint32_t magic;
    zt_uint32_t flags;
    bool logged_in;
    zt_uint32_t lifetime;
};

struct Context {
    zt_uint32_t magic;
    int round;
    bool server;
    zt_uint32_t socket_type;
    char peer[512];
};

mpm_status_t fail(zt_uint32_t *minor, mpm_status_t major, const char *text)
{
    *minor = major;
    if (!no_error)
        cu_set_error_1(int(major), nullptr, "testmech.cat", 1, 1, "testmech: %1$s", text);
    return major;
}

bool out_data(sec_buffer_t out, const void *bytes, size_t n)
{
    out->value = malloc(n);
    if (out->value == nullptr)
        return false;
    memcpy(out->value, bytes, n);
    out->length = zt_int32_t(n);
    return true;
}

bool data_is(sec_buffer_t in, const char *text, size_t n)
{
    return in != nullptr && in->value != nullptr && size_t(in->length) >= n &&
           memcmp(in->value, text, n) == 0;
}

Context *context(void **ctoken)
{
    if (*ctoken == nullptr) {
        Context *c = static_cast<Context *>(calloc(1, sizeof(Context)));
        c->magic = kCtxMagic;
        *ctoken = c;
    }
    Context *c = static_cast<Context *>(*ctoken);
    return c->magic == kCtxMagic ? c : nullptr;
}

Context *context(void *ctoken)
{
    Context *c = static_cast<Context *>(ctoken);
    return c != nullptr && c->magic == kCtxMagic ? c : nullptr;
}

// A text output with the interface's length rule.
mpm_status_t text_out(zt_uint32_t *minor, const std::string &text, zt_uint32_t *len, char *out)
{
    *minor = 0;
    if (*len < text.size() + 1) {
        *len = zt_uint32_t(text.size() + 1);
        return SEC_S_MEMORY_ERR;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    *len = zt_uint32_t(text.size());
    return 0;
}

std::string current_name()
{
    pthread_mutex_lock(&name_mutex);
    std::string n = long_text ? std::string(300, 'n') + "@longhost" : client_name;
    pthread_mutex_unlock(&name_mutex);
    return n;
}

// ---- The translator -------------------------------------------------------------------------

char *dup(const char *s, size_t n)
{
    char *p = static_cast<char *>(malloc(n + 1));
    memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

int translator(sec_idm_native_entry_t *entry, const char *netid, sec_idm_native_rule_t *rule,
               sec_idm_native_id_t *id)
{
    if (netid == nullptr || rule == nullptr || id == nullptr)
        return SEC_IDM_T_ARGS;
    memset(id, 0, sizeof *id);
    if (entry != nullptr) {
        memset(rule, 0, sizeof *rule);
        const char *at = entry->lhmap != nullptr ? strrchr(entry->lhmap, '@') : nullptr;
        if (at == nullptr)
            return SEC_IDM_T_BAD_RULE;
        rule->rgy_type = strdup("test");
        rule->rgy_name = strdup(at + 1);
        rule->count = 1;
        rule->tokens = static_cast<char **>(calloc(1, sizeof(char *)));
        rule->tokens[0] = dup(entry->lhmap, size_t(at - entry->lhmap));
        if (entry->rhmap != nullptr) {
            rule->mapping.value = strdup(entry->rhmap);
            rule->mapping.length = zt_int32_t(strlen(entry->rhmap) + 1);
        }
    }
    const char *at = strrchr(netid, '@');
    if (at == nullptr || at[1] == '\0')
        return SEC_IDM_T_BAD_ID;
    id->rgy_type = strdup("test");
    id->count = 1;
    id->tokens = static_cast<char **>(calloc(1, sizeof(char *)));
    id->tokens[0] = dup(netid, size_t(at - netid));
    const char *host = at + 1;
    const char *keyword = rule->rgy_name;
    if (keyword != nullptr && strcmp(keyword, "<cluster>") == 0) {
        if (sec_is_in_active_cluster(host) != 1)
            return SEC_IDM_T_NO_MATCH;
        host = keyword;
    } else if (keyword != nullptr && strcmp(keyword, "<any_cluster>") == 0) {
        if (sec_is_in_any_cluster(host) != 1)
            return SEC_IDM_T_NO_MATCH;
        host = keyword;
    }
    id->rgy_name = strdup(host);
    return SEC_IDM_T_OK;
}

void free_strings(char **list, zt_uint32_t n)
{
    if (list == nullptr)
        return;
    for (zt_uint32_t i = 0; i < n; ++i)
        free(list[i]);
    free(list);
}

int cleanup(sec_idm_native_rule_t *rule, sec_idm_native_id_t *id)
{
    if (rule != nullptr) {
        free(rule->rgy_type);
        free(rule->rgy_name);
        free_strings(rule->tokens, rule->count);
        free(rule->mapping.value);
        memset(rule, 0, sizeof *rule);
    }
    if (id != nullptr) {
        free(id->rgy_type);
        free(id->rgy_name);
        free_strings(id->tokens, id->count);
        memset(id, 0, sizeof *id);
    }
    return 0;
}

} // namespace

extern "C" {

// Settings: "unauth", "endless", "fail_start", "long_text", "no_error", "init_delay" take
// the value; "init_count" gives the number of mpm_init calls; "name" with value 0 resets
// the client name. Returns the setting's previous value.
ZT_EXPORT int testmech_control(const char *key, int value)
{
    struct Setting {
        const char *name;
        std::atomic<int> *value;
    };
    static const Setting settings[] = {
        {"unauth", &unauth},       {"endless", &endless},     {"fail_start", &fail_start},
        {"long_text", &long_text}, {"no_error", &no_error},   {"init_delay", &init_delay},
    };
    if (strcmp(key, "init_count") == 0)
        return init_count.load();
    for (const Setting &s : settings)
        if (strcmp(key, s.name) == 0)
            return s.value->exchange(value);
    return -1;
}

ZT_EXPORT void testmech_set_name(const char *name)
{
    pthread_mutex_lock(&name_mutex);
    client_name = name;
    pthread_mutex_unlock(&name_mutex);
}

ZT_EXPORT int testmech_translator(sec_idm_native_entry_t *entry, const char *netid,
                                  sec_idm_native_rule_t *rule, sec_idm_native_id_t *id)
{
    return translator(entry, netid, rule, id);
}

ZT_EXPORT int testmech_cleanup(sec_idm_native_rule_t *rule, sec_idm_native_id_t *id)
{
    return cleanup(rule, id);
}

ZT_EXPORT void mpm_init(void)
{
    if (int ms = init_delay.load(); ms > 0)
        usleep(useconds_t(ms) * 1000);
    ++init_count;
    sec_idm_register_translator(SEC_IDM_NATIVE, "test", translator, cleanup);
}

ZT_EXPORT mpm_status_t mpm_start(zt_uint32_t *minor, zt_uint32_t flags, void **sec_token)
{
    *minor = 0;
    if (fail_start)
        return fail(minor, SEC_S_CREDS_ERR, "mpm_start refused");
    Service *s = static_cast<Service *>(calloc(1, sizeof(Service)));
    s->magic = kSvcMagic;
    s->flags = flags;
    *sec_token = s;
    return 0;
}

ZT_EXPORT mpm_status_t mpm_end(zt_uint32_t *minor, zt_uint32_t, void *sec_token)
{
    *minor = 0;
    Service *s = static_cast<Service *>(sec_token);
    if (s == nullptr || s->magic != kSvcMagic)
        return fail(minor, SEC_S_TOKEN_ERR, "mpm_end: not a service token");
    s->magic = 0;
    free(s);
    return 0;
}

ZT_EXPORT mpm_status_t mpm_set_ctx_attribute(zt_uint32_t *minor, void *, zt_uint32_t attribute,
                                             void *data, void **ctoken)
{
    *minor = 0;
    if (attribute != SEC_MPM_ATTR_SOCKET || data == nullptr)
        return fail(minor, SEC_S_ARGS_ERR, "mpm_set_ctx_attribute");
    Context *c = context(ctoken);
    c->socket_type = static_cast<sec_socket_info_t *>(data)->type;
    return 0;
}

ZT_EXPORT mpm_status_t mpm_service_cleanup(zt_uint32_t *minor, zt_uint32_t, void *)
{
    *minor = 0;
    return 0;
}

ZT_EXPORT mpm_status_t mpm_start_sec_context(zt_uint32_t *minor, void *, const char *,
                                             const char *, zt_uint32_t, void **ctoken,
                                             sec_buffer_t c_ccd)
{
    *minor = 0;
    if (unauth == 1)
        return fail(minor, SEC_S_UNAUTHENTICATED, "unauthenticated by request");
    Context *c = context(ctoken);
    c->round = 1;
    const std::string data = "TM1:" + current_name();
    out_data(c_ccd, data.data(), data.size());
    return kContinue;
}

ZT_EXPORT mpm_status_t mpm_get_target_name(zt_uint32_t *minor, void *, const char *,
                                           const char *trg_host, zt_uint32_t *buf_len,
                                           char *target)
{
    return text_out(minor, std::string("host/") + trg_host, buf_len, target);
}

ZT_EXPORT mpm_status_t mpm_complete_sec_context(zt_uint32_t *minor, sec_buffer_t s_ccd,
                                                void *ctoken, sec_buffer_t c_ccd)
{
    *minor = 0;
    Context *c = context(ctoken);
    if (c == nullptr)
        return fail(minor, SEC_S_TOKEN_ERR, "mpm_complete_sec_context: no context");
    if (endless) {
        out_data(c_ccd, "TMX", 3);
        return kContinue;
    }
    if (c->round != 1 || !data_is(s_ccd, "TS1", 3))
        return fail(minor, SEC_S_AUTHENT_ERR, "unexpected server data");
    c->round = 2;
    out_data(c_ccd, "TM2", 3);
    return 0;
}

ZT_EXPORT mpm_status_t mpm_get_ctx_lifetime(zt_uint32_t *minor, void *, zt_uint32_t *lifetime)
{
    *minor = 0;
    *lifetime = 3600;
    return 0;
}

ZT_EXPORT mpm_status_t mpm_get_ctx_flags(zt_uint32_t *minor, void *, zt_uint32_t *flags)
{
    *minor = 0;
    *flags = 0x100000 | 0x200000;
    return 0;
}

ZT_EXPORT mpm_status_t mpm_prepare_data(zt_uint32_t *minor, void *ctoken, zt_uint32_t type,
                                        sec_buffer_t in, sec_buffer_t out)
{
    *minor = 0;
    if (context(ctoken) == nullptr || in == nullptr || in->length <= 0)
        return fail(minor, SEC_S_ARGS_ERR, "mpm_prepare_data");
    const size_t n = size_t(in->length);
    const unsigned char *p = static_cast<const unsigned char *>(in->value);
    unsigned char *q = static_cast<unsigned char *>(malloc(n + 2));
    if (type == 0x100000) {
        q[0] = 'I';
        unsigned char sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum = static_cast<unsigned char>(sum + p[i]);
        memcpy(q + 1, p, n);
        q[n + 1] = sum;
        out->length = zt_int32_t(n + 2);
    } else {
        q[0] = 'P';
        for (size_t i = 0; i < n; ++i)
            q[i + 1] = p[i] ^ 0x5a;
        out->length = zt_int32_t(n + 1);
    }
    out->value = q;
    return 0;
}

ZT_EXPORT mpm_status_t mpm_process_data(zt_uint32_t *minor, void *ctoken, sec_buffer_t in,
                                        sec_buffer_t out)
{
    *minor = 0;
    if (context(ctoken) == nullptr || in == nullptr || in->length < 1)
        return fail(minor, SEC_S_ARGS_ERR, "mpm_process_data");
    const size_t n = size_t(in->length);
    const unsigned char *p = static_cast<const unsigned char *>(in->value);
    if (p[0] == 'I' && n >= 2) {
        unsigned char sum = 0;
        for (size_t i = 1; i + 1 < n; ++i)
            sum = static_cast<unsigned char>(sum + p[i]);
        if (sum != p[n - 1])
            return fail(minor, SEC_S_BUFFER_ERR, "integrity check failed");
        out_data(out, p + 1, n - 2);
        return 0;
    }
    if (p[0] == 'P') {
        unsigned char *q = static_cast<unsigned char *>(malloc(n));
        for (size_t i = 1; i < n; ++i)
            q[i - 1] = p[i] ^ 0x5a;
        out->value = q;
        out->length = zt_int32_t(n - 1);
        return 0;
    }
    return fail(minor, SEC_S_BUFFER_ERR, "not protected data");
}

ZT_EXPORT mpm_status_t mpm_end_context(zt_uint32_t *minor, void *ctoken)
{
    *minor = 0;
    Context *c = context(ctoken);
    if (c == nullptr)
        return fail(minor, SEC_S_TOKEN_ERR, "mpm_end_context");
    c->magic = 0;
    free(c);
    return 0;
}

ZT_EXPORT mpm_status_t mpm_get_error_msg(zt_uint32_t *minor, zt_uint32_t maj_err,
                                         zt_uint32_t min_err, zt_uint32_t *len, char *msg)
{
    std::string text = "testmech status " + std::to_string(maj_err) + "/" + std::to_string(min_err);
    if (long_text)
        text += std::string(2000, '.');
    return text_out(minor, text, len, msg);
}

ZT_EXPORT mpm_status_t mpm_login_as_service(zt_uint32_t *minor, const char *svc_name,
                                            void *sec_token)
{
    *minor = 0;
    Service *s = static_cast<Service *>(sec_token);
    if (s == nullptr || s->magic != kSvcMagic || svc_name == nullptr)
        return fail(minor, SEC_S_TOKEN_ERR, "mpm_login_as_service");
    s->logged_in = true;
    return 0;
}

ZT_EXPORT mpm_status_t mpm_login_as_user(zt_uint32_t *minor, sec_buffer_t id, void *,
                                         zt_uint32_t, void *sec_token)
{
    *minor = 0;
    Service *s = static_cast<Service *>(sec_token);
    if (s == nullptr || s->magic != kSvcMagic || id == nullptr || id->length < 6 ||
        static_cast<unsigned char *>(id->value)[0] != 1)
        return fail(minor, SEC_S_CREDS_ERR, "mpm_login_as_user");
    return 0;
}

ZT_EXPORT mpm_status_t mpm_renew_identity(zt_uint32_t *minor, void *sec_token,
                                          zt_uint32_t *lifetime)
{
    *minor = 0;
    Service *s = static_cast<Service *>(sec_token);
    if (s == nullptr || s->magic != kSvcMagic || lifetime == nullptr)
        return fail(minor, SEC_S_TOKEN_ERR, "mpm_renew_identity");
    s->lifetime = *lifetime;
    return 0;
}

ZT_EXPORT mpm_status_t mpm_receive_sec_context(zt_uint32_t *minor, void *, sec_buffer_t c_ccd,
                                               void **ctoken, sec_buffer_t s_ccd, void **)
{
    *minor = 0;
    Context *c = context(ctoken);
    c->server = true;
    if (c->round == 0) {
        if (unauth == 2)
            return fail(minor, SEC_S_UNAUTHENTICATED, "unauthenticated by request");
        if (!data_is(c_ccd, "TM1:", 4) || size_t(c_ccd->length) - 4 >= sizeof c->peer)
            return fail(minor, SEC_S_AUTHENT_ERR, "unexpected first client data");
        memcpy(c->peer, static_cast<char *>(c_ccd->value) + 4, size_t(c_ccd->length) - 4);
        c->peer[c_ccd->length - 4] = '\0';
        c->round = 1;
        out_data(s_ccd, "TS1", 3);
        return kContinue;
    }
    if (unauth == 3)
        return fail(minor, SEC_S_UNAUTHENTICATED, "unauthenticated by request");
    if (endless && data_is(c_ccd, "TMX", 3)) {
        out_data(s_ccd, "TS1", 3);
        return kContinue;
    }
    if (c->round != 1 || !data_is(c_ccd, "TM2", 3))
        return fail(minor, SEC_S_AUTHENT_ERR, "unexpected second client data");
    c->round = 2;
    return 0;
}

ZT_EXPORT mpm_status_t mpm_get_client_name(zt_uint32_t *minor, void *ctoken, zt_uint32_t *len,
                                           char *name)
{
    Context *c = context(ctoken);
    if (c == nullptr)
        return fail(minor, SEC_S_TOKEN_ERR, "mpm_get_client_name");
    return text_out(minor, c->peer, len, name);
}

ZT_EXPORT mpm_status_t mpm_get_mapped_name(zt_uint32_t *minor, void *ctoken, zt_uint32_t *len,
                                           char *name)
{
    Context *c = context(ctoken);
    if (c == nullptr)
        return fail(minor, SEC_S_TOKEN_ERR, "mpm_get_mapped_name");
    const char *at = strrchr(c->peer, '@');
    return text_out(minor, std::string(c->peer, at != nullptr ? size_t(at - c->peer)
                                                              : strlen(c->peer)),
                    len, name);
}

// The identifier: 1, the user id 1234 in this host's byte order, the name and its NUL.
ZT_EXPORT mpm_status_t mpm_get_client_id(zt_uint32_t *minor, void *ctoken, zt_uint32_t *len,
                                         char *id)
{
    *minor = 0;
    Context *c = context(ctoken);
    if (c == nullptr)
        return fail(minor, SEC_S_TOKEN_ERR, "mpm_get_client_id");
    const size_t n = strlen(c->peer);
    if (*len < n + 6) {
        *len = zt_uint32_t(n + 6);
        return SEC_S_MEMORY_ERR;
    }
    const zt_uint32_t uid = 1234;
    id[0] = 1;
    memcpy(id + 1, &uid, 4);
    memcpy(id + 5, c->peer, n + 1);
    *len = zt_uint32_t(n + 6);
    return 0;
}

ZT_EXPORT mpm_status_t mpm_release_buffer(zt_uint32_t *minor, sec_buffer_t buffer)
{
    *minor = 0;
    if (buffer != nullptr) {
        free(buffer->value);
        buffer->value = nullptr;
        buffer->length = 0;
    }
    return 0;
}

} // extern "C"
