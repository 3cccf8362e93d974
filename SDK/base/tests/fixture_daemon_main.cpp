// The fixture daemon as a program, for the tests of the daemon base under the service
// controller: kit_fixture_daemon <run directory> <log directory>. It joins the
// controller through CDaemon::init, serves requests until a stop, writes the code it
// ends with to <log directory>/exit (the master reaps the process itself) and exits
// with it.
#include <CException.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "fixture_daemon.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kit_fixture_daemon run-directory log-directory\n");
        return 2;
    }
    FixtureDaemon d;
    try {
        d.init(argv[1], argv[2], 65536, 1 << 20, "_SDK:Info=1", "_SDK:Info=9");
    } catch (const kestiv_base::CException &e) {
        std::fprintf(stderr, "kit_fixture_daemon: init: %s %d\n", e.what(), e.getErrorCode());
        return 3;
    }
    int rc;
    while ((rc = d.handleSVC(0)) < 0 && errno == EINTR) {
    }
    std::ofstream(std::string(argv[2]) + "/exit") << rc << "\n";
    return rc < 0 ? 1 : rc;
}
