// Class files and criteria from outside: the first byte chooses which. A file must be
// read or refused without a crash, and a file that is read must encode back to itself.
#include <vmq.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "vmq_crit.h"
#include "vmq_file.h"

namespace {

const vmq::Shape &shape()
{
    static const vmq::Shape s = {"Fuzz", 64, {{"name", VMQ_CHAR, 12, 30},
                                             {"code", VMQ_SHORT, 42, 2},
                                             {"value", VMQ_LONG, 44, 4},
                                             {"method", VMQ_METHOD, 48, 16}}};
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        std::string crit(reinterpret_cast<const char *>(data + 1), size - 1);
        std::vector<vmq::Term> terms;
        if (vmq::parse_criterion(shape(), crit.c_str(), terms) == 0) {
            uint8_t rec[64] = {};
            vmq::matches(terms, rec);
        }
        return 0;
    }
    vmq::Records r;
    if (vmq::parse(shape(), data + 1, size - 1, r) == 0) {
        std::string again = vmq::encode(shape(), r);
        if (again.size() != size - 1 || again.compare(0, again.size(),
                                                      reinterpret_cast<const char *>(data + 1), size - 1) != 0)
            abort();
    }
    return 0;
}
