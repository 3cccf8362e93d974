// A client of the daemon for the tests, run as any user: sends one request through
// libauthclient (bound unless -n) and prints what came back on one line:
//   rc=N rcode=N body=N rep_rcode=N error=<first line of the thread's error text>
// With service 'hbas' the body is an 'acqc' request for root@hostb.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <ztcas_client.h>

static zt_uint32_t code_of(const char *four)
{
    return zt_uint32_t(four[0]) << 24 | zt_uint32_t(four[1]) << 16 | zt_uint32_t(four[2]) << 8 |
           zt_uint32_t(four[3]);
}

int main(int argc, char **argv)
{
    int first = 1;
    const bool bind = !(argc > 1 && strcmp(argv[1], "-n") == 0);
    if (!bind)
        first = 2;
    if (argc - first != 2 || strlen(argv[first]) != 4 || strlen(argv[first + 1]) != 4) {
        fprintf(stderr, "usage: cas_send_helper [-n] SVC REQ\n");
        return 2;
    }
    char root[] = "root", host[] = "hostb";
    hba_request_desc req = {HBA_REQ_MAGIC, HBA_VERSION, 0, {5, root}, {6, host}, {0, nullptr}};
    cas_xdata_desc request = {}, reply = {};
    request.header = {CAS_MAGIC, CAS_VERSION, code_of(argv[first]), code_of(argv[first + 1]), 0, 0, 0, 0};
    if (hba_marshal_request(&req, &request.xdata) != 0)
        return 3;
    const int rc = bind ? cas_send_request_uds_bind(&request, &reply) : cas_send_request_uds(&request, &reply);
    std::string error;
    if (rc != 0) {
        cu_error_t *err = nullptr;
        cu_get_error_1(&err);
        char *msg = nullptr;
        cu_get_errmsg_1(err, &msg);
        error = msg ? msg : "";
        cu_rel_errmsg_1(msg);
        cu_rel_error_1(err);
        error = error.substr(0, error.find('\n'));
    }
    long rep_rcode = -1;
    if (rc == 0 && reply.xdata.length > 0) {
        hba_reply_desc r;
        if (hba_unmarshal_reply(&reply.xdata, &r) == 0)
            rep_rcode = long(r.rep_rcode);
        hba_release_reply(&r);
    }
    printf("rc=%d rcode=%u body=%d rep_rcode=%ld error=%s\n", rc, reply.header.hdr_rcode,
           reply.xdata.length, rep_rcode, error.c_str());
    cas__release_xdata(&request);
    cas__release_xdata(&reply);
    return 0;
}
