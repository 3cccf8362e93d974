// What the fuzz targets' exit stub throws instead of ending the process.
#ifndef TPSV_FUZZ_EXIT_H
#define TPSV_FUZZ_EXIT_H

struct tpsv_fuzz_exit {
    int status;
};

#endif
