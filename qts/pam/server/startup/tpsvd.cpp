// The topology daemon.
#include <tpsv_startup.h>

int main(int argc, char **argv)
{
    return pm_main(argc, argv);
}
