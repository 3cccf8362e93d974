// The daemon's start-up as a program over the doubles of the parts not here yet: the
// start-up tests run it as tpsvd would run (argv[0] names tpsvd). The doubles take
// their answers from the environment (doubles/doubles.h).
#include <tpsv_startup.h>

#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    // The dispatch double returns while the daemon's threads run: the process ends
    // without running the destructors of what they still use.
    const int rc = pm_main(argc, argv);
    fflush(nullptr);
    _exit(rc);
}
