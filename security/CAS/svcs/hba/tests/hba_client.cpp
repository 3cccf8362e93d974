// A test tool beside the daemon: one host-based request through the unix mechanism's own
// request routines, and the host's key tokens moved between trusted host lists.
//
//   hba_client export                  the local public token: "METHOD HEX"
//   hba_client import NAME METHOD HEX  stores a host's token in the trusted host list
//   hba_client remove NAME             deactivates a host's record
//   hba_client acqc USER HOST [FLAGS]  credentials for USER@HOST
//   hba_client auth HEX                verifies credentials (as the server would)
//   hba_client acqa HEX                verifies and acquires the answer's credentials
//
// Requests print "rcode=", "error=" (the message identifier), "identity=", "skey=" and
// "creds=" (hexadecimal) lines.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <cu_error.h>
#include <ztsec_has.h>

#include "um_internal.h"

namespace {

std::string hex(const void *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

std::vector<unsigned char> unhex(const std::string &s)
{
    std::vector<unsigned char> b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

std::string message_id()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    char *msg = nullptr;
    cu_get_errmsg_1(e, &msg);
    std::string text = msg != nullptr ? msg : "";
    cu_rel_errmsg_1(msg);
    cu_rel_error_1(e);
    return text.substr(0, text.find(' '));
}

int show(int rc, um_daemon_reply &r)
{
    printf("rcode=%d\n", rc);
    if (rc != 0)
        printf("error=%s\n", message_id().c_str());
    cu_set_no_error_1();
    if (r.identity.value != nullptr)
        printf("identity=%s\n", static_cast<char *>(r.identity.value));
    printf("skey=%s\n", hex(r.key.value, r.key.value ? size_t(r.key.length) : 0).c_str());
    printf("creds=%s\n", hex(r.creds.value, r.creds.value ? size_t(r.creds.length) : 0).c_str());
    um__release_reply(&r);
    return 0;
}

int fail(const char *what, int rc)
{
    fprintf(stderr, "hba_client: %s: %d %s\n", what, rc, message_id().c_str());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string op = argc > 1 ? argv[1] : "";
    um_daemon_reply reply = {};
    if (op == "export") {
        sec_host_token_t token = nullptr;
        char *text = nullptr, *method = nullptr;
        int rc = sec_get_localhost_token(2, &token);
        if (rc == 0)
            rc = sec_print_host_token(token, &text, &method);
        if (rc != 0)
            return fail("export", rc);
        const zt_uint32_t type = static_cast<unsigned char *>(token->value)[6] << 8 |
                                 static_cast<unsigned char *>(token->value)[7];
        printf("%u %s\n", type, text);
        free(text);
        free(method);
        sec_release_host_token(&token);
        return 0;
    }
    if (op == "import" && argc == 5) {
        sec_host_token_t token = nullptr;
        int rc = sec_set_host_token(argv[4], unsigned(atoi(argv[3])), &token);
        if (rc == 0)
            rc = sec_store_host_token(argv[2], token);
        sec_release_host_token(&token);
        return rc == 0 ? 0 : fail("import", rc);
    }
    if (op == "remove" && argc == 3) {
        const int rc = sec_delete_host_token(argv[2]);
        return rc == 0 ? 0 : fail("remove", rc);
    }
    if (op == "acqc" && argc >= 4) {
        const zt_uint32_t flags = argc > 4 ? zt_uint32_t(strtoul(argv[4], nullptr, 0)) : 0;
        return show(mpm__acquire_requestor_creds_via_authd(flags, argv[2], argv[3], &reply), reply);
    }
    if ((op == "auth" || op == "acqa") && argc == 3) {
        std::vector<unsigned char> creds = unhex(argv[2]);
        sec_buffer_desc b = {zt_int32_t(creds.size()), creds.data()};
        const int rc = op == "auth" ? mpm__auth_requestor_via_authd(&b, &reply)
                                    : mpm__acquire_auth_via_authd(&b, &reply);
        return show(rc, reply);
    }
    fprintf(stderr, "usage: hba_client export | import NAME METHOD HEX | remove NAME |"
                    " acqc USER HOST [FLAGS] | auth HEX | acqa HEX\n");
    return 2;
}
