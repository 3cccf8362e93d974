// The list side of seccmd_bench, one process per operation as comm is on the other side:
//   seccmd_lists_bench make DIR N       two trusted host lists of N hosts (half shared)
//                                       a.thl, b.thl and their sorted names a.txt, b.txt
//   seccmd_lists_bench union|intersection A.thl B.thl
//                                       reads both lists, merges them, writes the names
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <ztsec_has_int.h>

#include "zt_thl_lists.h"

namespace {

void put32(std::string &out, uint32_t v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// A list file of hosts first..first+n-1 in the library's record format.
void make_list(const std::string &thl, const std::string &txt, int first, int n)
{
    std::string bytes, names;
    for (int i = first; i < first + n; ++i) {
        char name[32];
        snprintf(name, sizeof name, "host%06d.example", i);
        std::string id(69, '\0');
        id[0] = 0x12;
        id[1] = 0x02;
        for (size_t k = 3; k < id.size(); ++k)
            id[k] = static_cast<char>(i + k);
        const uint32_t size = 28 + uint32_t(strlen(name)) + 1 + uint32_t(id.size());
        put32(bytes, size);
        put32(bytes, size);
        put32(bytes, SEC_HOSTID_MAGIC);
        put32(bytes, SEC_THL_ACTIVE);
        put32(bytes, SEC_HOSTID_RSA512);
        put32(bytes, uint32_t(id.size()));
        put32(bytes, uint32_t(strlen(name)));
        bytes += name;
        bytes += '\0';
        bytes += id;
        names += std::string(name) + "\n";
    }
    FILE *f = fopen(thl.c_str(), "wb");
    FILE *g = fopen(txt.c_str(), "wb");
    if (!f || !g)
        exit(2);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fwrite(names.data(), 1, names.size(), g);
    fclose(f);
    fclose(g);
}

sec_thl_list_t *read(const char *path)
{
    setenv("ZTSEC_TESTING_THL_FILE", path, 1);
    sec_thl_list_t *list = nullptr;
    if (sec_get_thl_list(&list) != 0)
        exit(3);
    return list;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "make") == 0) {
        const std::string dir = argv[2];
        const int n = atoi(argv[3]);
        make_list(dir + "/a.thl", dir + "/a.txt", 0, n);
        make_list(dir + "/b.thl", dir + "/b.txt", n / 2, n);
        return 0;
    }
    if (argc != 4 || (strcmp(argv[1], "union") != 0 && strcmp(argv[1], "intersection") != 0)) {
        fprintf(stderr, "usage: seccmd_lists_bench make DIR N | union|intersection A B\n");
        return 2;
    }
    sec_thl_list_t *a = read(argv[2]), *b = read(argv[3]), *r = nullptr;
    const int op = strcmp(argv[1], "union") == 0 ? SEC_THL_UNION : SEC_THL_INTERSECTION;
    if (sec_merge_thl_lists(a, b, op, &r) != 0)
        return 4;
    std::string out;
    for (const sec_thl_list_t *e = r; e; e = e->thl_next)
        out += std::string(e->thl_host_name) + "\n";
    fwrite(out.data(), 1, out.size(), stdout);
    sec_release_thl_list(r);
    sec_release_thl_list(a);
    sec_release_thl_list(b);
    return 0;
}
