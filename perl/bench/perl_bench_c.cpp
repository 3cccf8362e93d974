// perl_bench_c: the floor of perl_bench's query rows, the same loop as the Perl script's
// in C straight over libmonclient: one local session, then for SECONDS one
// mc_query_p_handle_bp_1 of the attribute Name of the handle given and one
// mc_free_response_1 at a time, each answer checked against VALUE.
//
//   perl_bench_c SECONDS VALUE HEADER ID1 ID2 ID3 ID4
//
// Prints "calls=N seconds=S cpu=C" (C: this process's user and system seconds) and exits
// 0, or exits 1 with the reason on standard error when a call fails or answers otherwise.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <mc_api.h>

namespace {

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double cpu_seconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 8) {
        fprintf(stderr, "usage: perl_bench_c SECONDS VALUE HEADER ID1 ID2 ID3 ID4\n");
        return 2;
    }
    const double seconds = atof(argv[1]);
    const char *value = argv[2];
    zt_resource_handle_t h;
    h.header = zt_uint32_t(strtoul(argv[3], nullptr, 0));
    h.id.id1 = zt_uint32_t(strtoul(argv[4], nullptr, 0));
    h.id.id2 = zt_uint32_t(strtoul(argv[5], nullptr, 0));
    h.id.id3 = zt_uint32_t(strtoul(argv[6], nullptr, 0));
    h.id.id4 = zt_uint32_t(strtoul(argv[7], nullptr, 0));

    zt_contact_t local{};
    local.type = ZT_CONTACT_LOCAL;
    mc_sess_hndl_t sess;
    int rc = mc_start_session_2(&local, 1, 0, &sess);
    if (rc != 0) {
        fprintf(stderr, "perl_bench_c: mc_start_session_2: %d\n", rc);
        return 1;
    }
    char name[] = "Name";
    zt_char_t *names[] = {name};
    const double cpu0 = cpu_seconds(), t0 = now();
    double t = t0;
    long calls = 0;
    while (t - t0 < seconds) {
        mc_query_rsp_t *r = nullptr;
        rc = mc_query_p_handle_bp_1(sess, &r, h, names, 1);
        const bool right = rc == 0 && r != nullptr && r->mc_error.mc_errnum == 0 && r->mc_attr_count == 1 &&
                           r->mc_attrs[0].mc_at_dtype == ZT_CHAR_PTR &&
                           strcmp(r->mc_attrs[0].mc_at_value.ptr_char, value) == 0;
        if (r != nullptr)
            mc_free_response_1(r);
        if (!right) {
            fprintf(stderr, "perl_bench_c: query %ld: %d\n", calls, rc);
            return 1;
        }
        ++calls;
        t = now();
    }
    printf("calls=%ld seconds=%.6f cpu=%.6f\n", calls, t - t0, cpu_seconds() - cpu0);
    mc_end_session_1(sess);
    return 0;
}
