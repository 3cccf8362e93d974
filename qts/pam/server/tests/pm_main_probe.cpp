// The daemon's start-up as a program over the doubles of the parts not here yet: the
// start-up tests run it as tpsvd would run (argv[0] names tpsvd). The doubles take
// their answers from the environment (doubles/doubles.h).
#include <tpsv_startup.h>

int main(int argc, char **argv)
{
    return pm_main(argc, argv);
}
