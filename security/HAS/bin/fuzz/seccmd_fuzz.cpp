// The security commands' readers of outside bytes: typedkeys' hexadecimal key values and
// versions, hwcreds' entry lines and entry names, and the trusted host list routines over
// two lists read from trusted host list files made of the input. The first byte picks
// the reader; for the lists the second splits the rest into the two files. The set
// operations' results must be sorted and free of "localhost".
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../../lib/fuzz/fuzz_file.h"
#include "hwcreds_entry.h"
#include "tk_parse.h"
#include "zt_thl_lists.h"

namespace {

std::string path;

sec_thl_list_t *read_list(const uint8_t *data, size_t size)
{
    sec_thl_list_t *list = nullptr;
    if (zt_fuzz::write_input(path, data, size))
        sec_get_thl_list(&list);
    return list;
}

void check(const sec_thl_list_t *list)
{
    for (const sec_thl_list_t *e = list; e != nullptr; e = e->thl_next) {
        if (strcmp(e->thl_host_name, "localhost") == 0)
            abort();
        if (e->thl_next != nullptr &&
            (strcmp(e->thl_host_name, e->thl_next->thl_host_name) > 0 || e->thl_next->thl_prev != e))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    path = zt_fuzz::private_file("zt_has.thl");
    setenv("ZTSEC_TESTING_THL_FILE", path.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        unsigned char key[zt::typedkeys::kMaxKeyBytes];
        size_t length = 0;
        const std::string z = text.c_str(); // as a command-line argument: up to a NUL
        if (zt::typedkeys::parse_hex(z.c_str(), key, &length) == 0 &&
            (length == 0 || length > sizeof key || length * 2 != z.size()))
            abort();
        int version = 0;
        zt::typedkeys::parse_version(z.c_str(), &version);
        zt::typedkeys::type_by_name(z.c_str());
        break;
    }
    case 1: {
        const std::string user = zt::hwcreds::user_of(text.data(), text.size());
        if (user.size() > 499 || user.find(' ') != std::string::npos ||
            user.find('\n') != std::string::npos)
            abort();
        const std::string z = text.c_str();
        if (zt::hwcreds::usable_name(z.c_str()) &&
            (z.find('/') != std::string::npos || z[0] == '.' || z.size() > 255))
            abort();
        break;
    }
    default: {
        if (size < 2)
            return 0;
        const size_t rest = size - 2, split = rest ? data[1] * rest / 255 : 0;
        sec_thl_list_t *a = read_list(data + 2, split);
        sec_thl_list_t *b = read_list(data + 2 + split, rest - split);
        check(a);
        check(b);
        for (int op = 0; op < 3; ++op) {
            sec_thl_list_t *r = nullptr;
            if (sec_merge_thl_lists(a, b, op, &r) == 0)
                check(r);
            else if (r != nullptr)
                abort();
            sec_release_thl_list(r);
        }
        sec_release_thl_list(a);
        sec_release_thl_list(b);
        break;
    }
    }
    return 0;
}
