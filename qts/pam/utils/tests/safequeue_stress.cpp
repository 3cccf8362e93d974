// safequeue_stress PRODUCERS ITEMS: the producers-and-consumer check as a program, so a
// thread checker (valgrind --tool=drd) can run it. Exit 0 when nothing was lost.
#include <stdio.h>
#include <stdlib.h>

#include "safequeue_stress.h"

int main(int argc, char **argv)
{
    const int producers = argc > 1 ? atoi(argv[1]) : 4;
    const long items = argc > 2 ? atol(argv[2]) : 250000;
    const std::string fault = safequeue_stress(producers, items);
    if (!fault.empty()) {
        fprintf(stderr, "safequeue_stress: %s\n", fault.c_str());
        return 1;
    }
    printf("%d producers x %ld items: none lost\n", producers, items);
    return 0;
}
