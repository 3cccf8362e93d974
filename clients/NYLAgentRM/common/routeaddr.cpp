// routeaddr: prints the local IP address this host would use as the source address to
// reach a target host (a name or a dotted IPv4 address).
#include <stdio.h>
#include <stdlib.h>

#include "NYL_COMMON.h"

int main(int argc, char **argv)
{
    // An argument like an option ("--help" too) is no target: the usage.
    if (argc != 2 || argv[1][0] == '-') {
        printf("Print source IP addresses that would be used to connect to a remote host.\n"
               "usage: %s <target>\ntarget can be a hostname or an IP address.\nprints:\n"
               "\tIP address that would be used to connect to the target host.\nreturns:\n"
               "\t0 - success\n\t1 - bad parameters passed\n\t2 - no such host found\n"
               "\t3 - socket/connect error\n\t4 - memory allocation error\n"
               "\t5 - internal error - bad api call\n"
               "\t6 - internal error - unexpected return code from function\n",
               argv[0] ? argv[0] : "routeaddr");
        return 1;
    }
    zt_array_t *list = nullptr;
    switch (NYL_COMMON::fetchConnectivityNames(argv[1], &list, 0)) {
    case 0:
        printf("%s\n", list->elements[0].ptr_char);
        free(list);
        return 0;
    case 1: case 2: case 3:
        printf("no such host found\n");
        return 2;
    case 4: case 5: case 6:
        printf("socket/connect error\n");
        return 3;
    case 7:
        printf("memory allocation error\n");
        return 4;
    case 666:
        printf("internal error - bad api call\n");
        return 5;
    default:
        printf("internal error - unexpected return code from function\n");
        return 6;
    }
}
