// rmprobe: runs the rm_ calls named on its command line, in order, on the installed
// library, and prints one line per step: "<step> rc=0x<id> ms=<elapsed> msg=<text>"
// (the message's newlines as '|'). Steps: utf8 (declare UTF-8), init NAME KEY, quiesce,
// term, termwait (rm_term every 10 ms while it is not yet possible), classid NAME,
// classname ID SIZE, ready (prints "ready"), hold SECONDS. Around init it writes
// "rmprobe: call" and "rmprobe: done" with write(2), so that a system call trace can
// tell the call's own system calls.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <cu_locale.h>
#include <rm_api.h>

#include "rm_test_util.h"

namespace {

double now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

std::string message()
{
    std::string s = rmtest::thread_message();
    for (char &c : s)
        if (c == '\n')
            c = '|';
    return s;
}

void report(const char *step, int rc, double start, const std::string &extra = "")
{
    printf("%s rc=0x%x ms=%.0f msg=%s%s\n", step, rc, now_ms() - start, message().c_str(), extra.c_str());
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    rm_lib_token_t token = nullptr;
    rm_RMCP_methods_t methods;
    rm_get_default_RMCP_methods(&methods);
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const double start = now_ms();
        if (step == "utf8") {
            cu_assume_utf8_1();
        } else if (step == "init" && i + 2 < argc) {
            const char *name = argv[++i];
            const int key = atoi(argv[++i]);
            (void)!write(2, "rmprobe: call\n", 14);
            const int rc = rm_init(name, key, nullptr, &methods, &token);
            (void)!write(2, "rmprobe: done\n", 14);
            report("init", rc, start);
        } else if (step == "quiesce") {
            report("quiesce", rm_quiesce(token), start);
        } else if (step == "term") {
            report("term", rm_term(token), start);
        } else if (step == "termwait") {
            int rc, tries = 0;
            while ((rc = rm_term(token)) == RM_ERR_NOT_QUIESCED && ++tries < 1000)
                usleep(10000);
            report("termwait", rc, start);
        } else if (step == "classid" && i + 1 < argc) {
            diz_resource_class_id_t id = 0;
            const int rc = methods.GetResourceClassId(token, argv[++i], &id);
            report("classid", rc, start, " id=" + std::to_string(id));
        } else if (step == "classname" && i + 2 < argc) {
            const auto id = static_cast<diz_resource_class_id_t>(atoi(argv[++i]));
            const unsigned size = static_cast<unsigned>(atoi(argv[++i]));
            char buffer[256] = "";
            const int rc = methods.GetResourceClassName(token, id, buffer, size < sizeof buffer ? size : sizeof buffer);
            report("classname", rc, start, std::string(" name=") + buffer);
        } else if (step == "ready") {
            printf("ready\n");
            fflush(stdout);
        } else if (step == "hold" && i + 1 < argc) {
            sleep(static_cast<unsigned>(atoi(argv[++i])));
        } else {
            fprintf(stderr, "rmprobe: bad step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
