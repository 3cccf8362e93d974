// The access control file editor beside GNU sed: one entry replaced in a 10,000-line
// file, each side a process of its own started per edit (ours: this program's "edit"
// mode, one AddOrUpdateEntries: read under the lock, rewrite, sync, rename; theirs:
// sed -i making the same one-line change: read, rewrite, rename, no sync). Both sides
// alternate over the rounds on one file in one directory of the build tree; each round
// times a batch of edits. Prints min/median/max of edits a second, the ratio of the
// medians, the processor time each side spends an edit, and the load average.
//   build/default/clients/NYLAgentRM/bench/aclfile_bench [--rounds N] [--edits N] [--dir DIR]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <zt_bench.h>

#include "ACLFile.h"

namespace {

int runProcess(const std::vector<std::string> &argv)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> a;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

double childCpuSeconds()
{
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "edit") == 0) {
        // One edit: the entry argv[3] of stanza "S" replaced, as the agent makes it.
        ACLFile acl(argv[2]);
        StanzaEntry e;
        e.init(argv[3], ACLFile::BOTH, ACLFile::READ_WRITE, "");
        return acl.AddOrUpdateEntries("S", &e, 1);
    }
    int rounds = 5, edits = 50;
    std::string dir = ".";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--edits") == 0)
            edits = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--dir") == 0)
            dir = argv[i + 1];
    }
    if (rounds < 1 || edits < 1)
        return 2;
    const std::string F = dir + "/aclfile_bench.acls";
    {
        std::ofstream out(F, std::ios::trunc);
        out << "DEFAULT\n\troot@LOCALHOST\t* rw\n\tLOCALHOST\t* r\nS\n";
        for (int i = 0; i < 9996; ++i)
            out << "\t                   host" << i << "@node\t* r \n";
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    // The entry of host5000 in the middle of the file: ours moves it first in the stanza
    // (the editor's rule), sed rewrites it in place; both read and write the whole file.
    const std::vector<std::string> ours = {self, "edit", F, "HOST5000@node"};
    const std::vector<std::string> theirs = {
        "sed", "-i", "s/^\\t *host5000@node\\t.*$/\\t                 HOST5000@node\\t* rw/I", F};

    std::vector<double> rate[2], cpu[2];
    for (int r = 0; r < rounds; ++r) {
        const int first = r % 2;
        for (int side : {first, 1 - first}) {
            const double c0 = childCpuSeconds();
            bool ok = true;
            const double s = zt::bench::seconds([&] {
                for (int i = 0; i < edits; ++i)
                    ok = ok && runProcess(side == 0 ? ours : theirs) == 0;
            });
            if (!ok) {
                fprintf(stderr, "aclfile_bench: an edit of the %s side failed\n", side == 0 ? "editor's" : "sed");
                return 1;
            }
            rate[side].push_back(edits / s);
            cpu[side].push_back((childCpuSeconds() - c0) / edits * 1e6);
        }
    }
    printf("one entry replaced in a 10,000-line access control file, a process an edit, %d edits a round\n",
           edits);
    zt::bench::print_header("ACLFile", "sed -i", rounds);
    zt::bench::Pair p{zt::bench::stats(rate[0]), zt::bench::stats(rate[1])};
    zt::bench::print_row("edits/s", p, "edits/s (higher is better)");
    zt::bench::Pair c{zt::bench::stats(cpu[0]), zt::bench::stats(cpu[1])};
    zt::bench::print_row("processor time an edit", c, "us");
    zt::bench::print_footer();
    unlink(F.c_str());
    unlink((F + ".orig").c_str());
    return 0;
}
