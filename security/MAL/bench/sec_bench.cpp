// The security services beside the test mechanism module called directly, in one run:
// context establishments (two rounds, both ends in this thread), data protection calls,
// and identity mappings over map files of 10 and 1,000 lines (the module's translator
// alone beside the whole mapping). The two sides of each row run in alternating rounds of
// 0.3 s; each row gives min/median/max of both, the ratio of the medians (libtrust over
// the module alone), and the load average before and after.
//   sec_bench [rounds]   (at least 5)
//
// The mappings write /var/zt/cfg, so they run only inside the test-host harness:
//   testhost/zt-testhost --stage build/default/stage -- build/default/security/MAL/bench/sec_bench
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <zt_bench.h>
#include <zt_harness.h>
#include <ztidm.h>
#include <ztsec.h>
#include <ztsec_mpm.h>

namespace {

// Main puts a copy of the test module and a one-line configuration into a temporary directory,
// points the environment at it, and then runs the context and mapping benchmarks. Each benchmark
// builds a pair of callables, one going through the library and one calling the module's own entry
// points, and row warms up, times and prints the pair. Module holds the entry points found by
// dlsym, and Contexts holds the library tokens and performs the same exchange through the sec_
// calls. The round count is read by every row, so it is settled before the first one.
int rounds = 5;

// The two sides of a row, each warmed up first, in alternating rounds.
template <class A, class B>
void row(const char *what, A &&library, const char *other, B &&direct)
{
    // A hundred untimed calls of each side keep first-call costs out of the figures.
    for (int i = 0; i < 100; ++i) {
        library();
        direct();
    }
    const std::string unit = std::string("calls/s, peer: ") + other;
    zt::bench::print_row(what, zt::bench::alternate_ops(library, direct, rounds, 0.3), unit.c_str());
}

void write_file(const std::string &path, const std::string &text, mode_t mode)
{
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    out << text;
    // Closing first gets the buffered bytes into the file before the mode is set and the caller
    // goes on to use it. The chmod gives the exact mode, whatever the umask was at creation.
    out.close();
    chmod(path.c_str(), mode);
}

struct Module {
    // The types come from the declarations in the header, so a changed signature reaches the calls
    // below at compile time; only the addresses are looked up at run time.
    decltype(&mpm_start) start;
    decltype(&mpm_login_as_service) login;
    decltype(&mpm_start_sec_context) client_start;
    decltype(&mpm_receive_sec_context) receive;
    decltype(&mpm_complete_sec_context) complete;
    decltype(&mpm_end_context) end_context;
    decltype(&mpm_prepare_data) prepare;
    decltype(&mpm_release_buffer) release;
    sec_idm_native_translator translator;
    sec_idm_native_cleanup cleanup;

    explicit Module(const std::string &path)
    {
        // RTLD_NOW binds the module's symbols here, so no lazy lookup falls into a timed call. The
        // handle is never closed, which keeps the pointers valid until the process ends.
        void *h = dlopen(path.c_str(), RTLD_NOW);
        if (h == nullptr) {
            fprintf(stderr, "sec_bench: %s\n", dlerror());
            exit(1);
        }
        auto get = [h](const char *name) { return dlsym(h, name); };
        start = reinterpret_cast<decltype(start)>(get("mpm_start"));
        login = reinterpret_cast<decltype(login)>(get("mpm_login_as_service"));
        client_start = reinterpret_cast<decltype(client_start)>(get("mpm_start_sec_context"));
        receive = reinterpret_cast<decltype(receive)>(get("mpm_receive_sec_context"));
        complete = reinterpret_cast<decltype(complete)>(get("mpm_complete_sec_context"));
        end_context = reinterpret_cast<decltype(end_context)>(get("mpm_end_context"));
        prepare = reinterpret_cast<decltype(prepare)>(get("mpm_prepare_data"));
        release = reinterpret_cast<decltype(release)>(get("mpm_release_buffer"));
        translator = reinterpret_cast<sec_idm_native_translator>(get("testmech_translator"));
        cleanup = reinterpret_cast<sec_idm_native_cleanup>(get("testmech_cleanup"));
    }
};

struct Contexts {
    sec_status_desc st = {};
    sec_token_t client = nullptr, server = nullptr;
    sec_buffer_desc methods = {};

    Contexts()
    {
        if (sec_start(&st, 0, &client) != 0 || sec_start(&st, 0, &server) != 0 ||
            sec_login_as_service(&st, "bench", server) != 0) {
            fprintf(stderr, "sec_bench: the services do not start (%u)\n", st.maj_stat);
            exit(1);
        }
        sec_buffer_desc offer = {};
        zt_uint32_t count = 0;
        sec_get_auth_methods(&offer, &count);
        // The reconciled methods are kept for every later establishment, so this negotiation is
        // not part of the timed work; the offer is needed only here.
        sec_reconcile_auth_methods(&offer, &methods);
        sec_release_buffer(&offer);
    }

    // One establishment; the contexts are handed back when asked for.
    bool establish(sec_token_t *keep_client = nullptr, sec_token_t *keep_server = nullptr)
    {
        sec_token_t c = nullptr, s = nullptr;
        sec_buffer_desc a = {}, b = {}, x = {}, y = {};
        // The client's a goes to the server, its answer b goes back, and the client's x finishes
        // the server side. The first two calls must return 1, more to come, and the last two 0,
        // done. The && chain stops at the first other result, leaving the later buffers empty.
        const bool ok = sec_start_sec_context(&st, client, &methods, "bench", "host", 0, &c,
                                              &a) == 1 &&
                        sec_receive_sec_context(&st, server, &a, &s, &b) == 1 &&
                        sec_complete_sec_context(&st, &b, &c, &x) == 0 &&
                        sec_receive_sec_context(&st, server, &x, &s, &y) == 0;
        sec_release_buffer(&a);
        sec_release_buffer(&b);
        sec_release_buffer(&x);
        sec_release_buffer(&y);
        // Contexts are handed over only after a complete exchange. A failed one ends whatever it
        // had begun, even when the caller asked to keep them, and leaves the caller's tokens
        // untouched.
        if (keep_client != nullptr && ok) {
            *keep_client = c;
            *keep_server = s;
            return ok;
        }
        sec_end_context(&st, c, nullptr);
        sec_end_context(&st, s, nullptr);
        return ok;
    }
};

void bench_contexts(const Module &m)
{
    Contexts lib;
    // A trial run first, so that a broken set-up ends with the status text instead of a row of
    // timed failures.
    if (!lib.establish()) {
        fprintf(stderr, "sec_bench: no context (%u %s)\n", lib.st.maj_stat, lib.st.desc);
        exit(1);
    }
    zt_uint32_t minor = 0;
    void *cs = nullptr, *ss = nullptr, *delegate = nullptr;
    // The module gets the same preparation as the library side: a client and a server handle, the
    // latter logged in under the name the client will ask for.
    m.start(&minor, 0, &cs);
    m.start(&minor, 0, &ss);
    m.login(&minor, "bench", ss);
    // Mirrors establish call for call, buffer releases included, so the two sides differ only by
    // the library's own work. With keep the client context passes to the caller; the server
    // context is ended either way.
    auto direct = [&](void **keep) {
        void *cc = nullptr, *sc = nullptr;
        sec_buffer_desc a = {}, b = {}, x = {}, y = {};
        m.client_start(&minor, cs, "bench", "host", 0, &cc, &a);
        m.receive(&minor, ss, &a, &sc, &b, &delegate);
        m.complete(&minor, &b, cc, &x);
        m.receive(&minor, ss, &x, &sc, &y, &delegate);
        for (sec_buffer_desc *buf : {&a, &b, &x, &y})
            m.release(&minor, buf);
        if (keep != nullptr)
            *keep = cc;
        else
            m.end_context(&minor, cc);
        m.end_context(&minor, sc);
    };
    row("context establishments", [&] { lib.establish(); }, "module alone", [&] { direct(nullptr); });

    sec_token_t cctx = nullptr, sctx = nullptr;
    // One context from each side is kept and reused below, so the data rows measure the protection
    // call without an establishment in it.
    lib.establish(&cctx, &sctx);
    void *module_ctx = nullptr;
    direct(&module_ctx);
    for (size_t size : {64, 4096}) {
        std::vector<unsigned char> bytes(size, 'd');
        // Both sides read the same input bytes, and each releases its output inside the timed
        // call, so the release counts equally.
        sec_buffer_desc in = {zt_int32_t(size), bytes.data()};
        char what[64];
        snprintf(what, sizeof what, "sec_prepare_data, %zu bytes", size);
        row(
            what,
            [&] {
                sec_buffer_desc out = {};
                sec_prepare_data(&lib.st, cctx, SEC_F_INTEGRITY, &in, &out);
                sec_release_buffer(&out);
            },
            "module alone",
            [&] {
                sec_buffer_desc out = {};
                m.prepare(&minor, module_ctx, SEC_F_INTEGRITY, &in, &out);
                m.release(&minor, &out);
            });
    }
    sec_end_context(&lib.st, cctx, nullptr);
    sec_end_context(&lib.st, sctx, nullptr);
}

void bench_mappings(const Module &m)
{
    if (!zt::in_harness()) {
        printf("%-34s (inside the test-host harness only: it writes /var/zt/cfg)\n", "mappings");
        return;
    }
    if (system("mkdir -p /var/zt/cfg") != 0)
        return;
    for (int lines : {10, 1000}) {
        std::string text;
        std::vector<std::string> lh, rh;
        // Starting at 1 leaves room for the zed line: 10 lines are user1 to user9 followed by zed.
        // The identity looked up is the last line, behind all the entries that do not match.
        for (int i = 1; i < lines; ++i) {
            lh.push_back("user" + std::to_string(i) + "@host" + std::to_string(i));
            rh.push_back("user" + std::to_string(i));
        }
        lh.push_back("zed@hostZ");
        rh.push_back("zed");
        for (size_t i = 0; i < lh.size(); ++i)
            text += "test:" + lh[i] + "=" + rh[i] + "\n";
        write_file("/var/zt/cfg/ztsec_map.local", text, 0644);
        std::vector<sec_idm_native_entry_t> entries(lh.size());
        // The entries point into the strings of lh and rh, so neither vector may change from here
        // until the row is done.
        for (size_t i = 0; i < lh.size(); ++i)
            entries[i] = {0, 0, lh[i].data(), rh[i].data(), 0};
        auto library = [] {
            sec_buffer_desc out = {};
            // A null value counts as a failure too, since zed has a mapping in the file just
            // written.
            if (sec_idm_map_identity("test", "zed@hostZ", &out) != 0 || out.value == nullptr) {
                fprintf(stderr, "sec_bench: the mapping failed\n");
                exit(1);
            }
            free(out.value);
        };
        auto direct = [&] {
            // One timed call is a whole pass, 10 or 1,000 translations, to stand beside one
            // library mapping. Each rule and id is cleaned up before the next entry fills them
            // again.
            for (sec_idm_native_entry_t &e : entries) {
                sec_idm_native_rule_t rule;
                sec_idm_native_id_t id;
                m.translator(&e, "zed@hostZ", &rule, &id);
                m.cleanup(&rule, &id);
            }
        };
        char what[64];
        snprintf(what, sizeof what, "mappings, %d-line map file", lines);
        row(what, library, "translator alone", direct);
    }
    // The map file is removed so that it does not outlast the run.
    unlink("/var/zt/cfg/ztsec_map.local");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        rounds = std::max(5, atoi(argv[1]));
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/secbenchXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    const std::string module = std::string(dir) + "/testmech.so";
    const std::string config = std::string(dir) + "/ztsec.cfg";
    {
        std::ifstream in(TESTMECH_PATH, std::ios::binary);
        write_file(module,
                   std::string((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>()),
                   0755);
    }
    write_file(config, "1 test 9 " + module + " \n", 0644);
    // Set before Contexts makes the first sec_ call, so the variable is there when the services
    // start.
    setenv("ZT_SEC_CONFIG", config.c_str(), 1);
    Module m(module);
    // Opening the same path again yields the object already loaded, so mpm_init acts on the very
    // copy whose functions Module holds.
    void *handle = dlopen(module.c_str(), RTLD_NOW);
    // The translator, for the mappings outside any context.
    reinterpret_cast<void (*)()>(dlsym(handle, "mpm_init"))();
    zt::bench::print_header("libtrust", "peer", rounds);
    bench_contexts(m);
    bench_mappings(m);
    zt::bench::print_footer();
    unlink(module.c_str());
    unlink(config.c_str());
    // Removing a directory works only once it is empty, hence after both files.
    rmdir(dir);
    return 0;
}
