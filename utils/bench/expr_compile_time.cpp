// The compile time of selection strings from files (the fuzz targets' inputs, read as
// cu_expr_fuzz reads them: at most 2048 bytes, up to the first NUL), in both value forms
// with the tests' variables, natively: the best of three compiles of each, the slowest
// ten printed, and exit 1 when one took `limit` milliseconds or more.
//   cu_expr_compile_time [--limit MS] FILE...
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "expr_test_util.h"

int main(int argc, char **argv)
{
    double limit = 50;
    int first = 1;
    if (argc > 2 && strcmp(argv[1], "--limit") == 0) {
        limit = atof(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        fprintf(stderr, "usage: cu_expr_compile_time [--limit MS] FILE...\n");
        return 2;
    }
    std::vector<std::pair<double, std::string>> times;
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.size() > 2048)
            continue;
        text = text.c_str();
        double best = 1e30;
        for (int round = 0; round < 3; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            for (unsigned flags : {0u, unsigned(CU_EXPR_CLIENT_FORM)}) {
                void *block = nullptr;
                if (cu_comp_expr_1(text.c_str(), flags, expr_test::validate, nullptr, &block) == 0)
                    cu_free_expr_1(block, 0);
            }
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - t0;
            best = std::min(best, took.count());
        }
        times.push_back({best, argv[i]});
    }
    std::sort(times.rbegin(), times.rend());
    printf("%zu inputs compiled in both forms; the slowest (ms, best of 3):\n", times.size());
    for (size_t k = 0; k < times.size() && k < 10; ++k)
        printf("  %9.3f  %s\n", times[k].first, times[k].second.c_str());
    return !times.empty() && times.front().first >= limit ? 1 : 0;
}
