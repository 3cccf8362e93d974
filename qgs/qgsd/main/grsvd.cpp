// grsvd: the group services daemon (its start-up is grsvd_main).
#include "grsvd_main.h"

int main(int argc, char **argv)
{
    return grsvd_main(argc, argv);
}
