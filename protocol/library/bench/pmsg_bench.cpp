// Throughput of the protocol message library on one large query response (attribute
// records with scalars, strings, binaries, structured data and arrays): building the
// protocol values, building client values from them in place, and converting the whole
// response from the other byte order, each beside memcpy of the same bytes, which is the
// limit. The sides take turns in every round; min/median/max over the rounds, the share
// of memcpy taken round by round; MB are 10^6 bytes.
//   pmsg_bench [attribute records] [rounds]   (default 400000, about 40 MB; 7 rounds)
#include <zt_bench.h>
#include <zt_pmsg.h>

#include "pm_convert.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kHeader = 88; // response header, error data, handle, counts
constexpr uint32_t kRecord = 24; // name, id, type, spare, value
// Client values of a typical attribute mix, kept alive for the whole run.
struct Values {
    std::vector<std::string> strings;
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<unsigned char> records; // 16 bytes each: type at 0, value at 8

    void add(zt_data_type_t type, zt_value_t v)
    {
        size_t at = records.size();
        records.resize(at + 16);
        memcpy(&records[at], &type, 4);
        memcpy(&records[at + 8], &v, 8);
    }
    unsigned char *block(size_t n)
    {
        blocks.emplace_back(n);
        return blocks.back().data();
    }
};

Values make_values(uint32_t n)
{
    Values vals;
    vals.strings.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        zt_value_t v;
        v.val_uint64 = 0;
        switch (i % 6) {
        case 0:
            v.val_int32 = static_cast<int32_t>(i);
            vals.add(ZT_INT32, v);
            break;
        case 1:
            v.val_uint64 = 0x0102030405060708u * i;
            vals.add(ZT_UINT64, v);
            break;
        case 2:
            vals.strings.push_back("resource-name-" + std::to_string(i) + "-on-node.example.com");
            v.ptr_char = vals.strings.back().data();
            vals.add(ZT_CHAR_PTR, v);
            break;
        case 3: {
            auto *b = reinterpret_cast<zt_binary_t *>(vals.block(4 + 40));
            b->length = 40;
            memset(b->data, static_cast<int>(i), 40);
            v.ptr_binary = b;
            vals.add(ZT_BINARY_PTR, v);
            break;
        }
        case 4: { // structured data: two numbers and a string
            auto *sd = reinterpret_cast<zt_structured_data_t *>(vals.block(8 + 3 * 16));
            sd->element_count = 3;
            sd->elements[0].data_type = ZT_INT32;
            sd->elements[0].value.val_int32 = 7;
            sd->elements[1].data_type = ZT_FLOAT64;
            sd->elements[1].value.val_float64 = 2.5;
            sd->elements[2].data_type = ZT_CHAR_PTR;
            sd->elements[2].value.ptr_char = const_cast<char *>("element text");
            v.ptr_sd = sd;
            vals.add(ZT_SD_PTR, v);
            break;
        }
        default: { // sixteen 32-bit numbers
            auto *a = reinterpret_cast<zt_array_t *>(vals.block(8 + 16 * 8));
            a->element_count = 16;
            for (int k = 0; k < 16; ++k)
                a->elements[k].val_uint32 = i + k;
            v.ptr_array = a;
            vals.add(ZT_UINT32_ARRAY, v);
            break;
        }
        }
    }
    return vals;
}

void check(int rc, const char *what)
{
    if (rc != 0) {
        fprintf(stderr, "pmsg_bench: %s failed with %d\n", what, rc);
        exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    uint32_t n = argc > 1 ? static_cast<uint32_t>(strtoul(argv[1], nullptr, 10)) : 400000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 7;
    if (n == 0 || rounds < 5) {
        fprintf(stderr, "usage: pmsg_bench [attribute records] [rounds, at least 5]\n");
        return 2;
    }
    Values vals = make_values(n);
    uint32_t data_size = 0, done = 0;
    check(zt_pmsg_size_conv_protocol_values_1(1, 0, ZT_UNKNOWN, n, vals.records.data(), 16, 8, 0, &data_size,
                                              &done),
          "sizing");
    uint32_t data_at = kHeader + n * kRecord;
    uint32_t total = data_at + data_size;
    std::vector<unsigned char> rsp(total), copy(total), scratch(total);
    auto word = [&](uint32_t at, uint32_t v) { memcpy(&rsp[at], &v, 4); };
    word(0, total);
    word(4, 0x8800000A); // query persistent attributes by selection string
    word(20, data_at);
    word(24, data_size);
    word(84, n);
    for (uint32_t i = 0; i < n; ++i) {
        word(kHeader + i * kRecord, 0x1000 + i);
        word(kHeader + i * kRecord + 4, i);
        memcpy(&rsp[kHeader + i * kRecord + 8], &vals.records[16 * i], 4);
    }

    const size_t built = size_t{n} * 8 + data_size; // slots and variable data written
    auto build = [&] {
        uint32_t next = 0;
        check(zt_pmsg_build_conv_protocol_values_1(nullptr, 0, ZT_UNKNOWN, n, vals.records.data(), 16, 8, 0,
                                                   rsp.data() + kHeader, kRecord, 16, rsp.data() + data_at,
                                                   data_size, &next, &done),
              "building");
    };
    build();
    // The same response in the other byte order, converted as a receiver does.
    std::vector<unsigned char> foreign = rsp;
    check(zt::pmsg::convert_response(foreign.data(), false), "making the other byte order");

    // Each side gives MB/s; a side that works in place starts from a fresh copy, which is
    // made before its clock starts.
    auto rate = [](size_t bytes, double secs) { return static_cast<double>(bytes) / secs / 1e6; };
    std::vector<zt::bench::Side> sides = {
        {"building protocol values", [&] { return rate(built, zt::bench::seconds(build)); }, {}},
        {"memcpy of the bytes built", [&] {
             return rate(built, zt::bench::seconds([&] {
                             memcpy(scratch.data(), rsp.data() + data_at, data_size);
                             memcpy(scratch.data() + data_size, rsp.data() + kHeader, size_t{n} * 8);
                         }));
         }, {}},
        {"building client values in place", [&] {
             copy = rsp;
             return rate(total, zt::bench::seconds([&] {
                             check(zt_pmsg_build_conv_client_values_1(nullptr, 0, ZT_UNKNOWN, n, copy.data() + kHeader,
                                                                      kRecord, 16, copy.data() + kHeader, kRecord, 16,
                                                                      8, copy.data() + data_at, data_size, &done),
                                   "reading");
                         }));
         }, {}},
        {"converting the response's byte order", [&] {
             copy = foreign;
             const double r = rate(total, zt::bench::seconds([&] {
                                       check(zt_pmsg_convert_dizcp_response_1(copy.data()), "converting");
                                   }));
             if (copy != rsp) {
                 fprintf(stderr, "pmsg_bench: the converted response differs from the original\n");
                 exit(1);
             }
             return r;
         }, {}},
        {"memcpy of the whole response", [&] {
             return rate(total, zt::bench::seconds([&] { memcpy(scratch.data(), rsp.data(), total); }));
         }, {}},
    };
    printf("load average %s\n", zt::bench::load_average().c_str());
    zt::bench::alternate_sides(sides, rounds);
    printf("query response: %u attribute records, %.1f MB (%.1f MB of variable data); %d rounds\n", n,
           total / 1e6, data_size / 1e6, rounds);
    zt::bench::print_heading(48);
    for (const zt::bench::Side &s : sides)
        zt::bench::print_side(48, s, "MB/s");
    // Each against the memcpy of the same bytes, in the same round.
    const struct {
        int side, limit;
    } shares[] = {{0, 1}, {2, 4}, {3, 4}};
    for (const auto &sh : shares) {
        std::vector<double> pct = zt::bench::per_round(sides[sh.side], sides[sh.limit]);
        for (double &p : pct)
            p *= 100;
        zt::bench::print_stats(48, sides[sh.side].name + " / memcpy", zt::bench::stats(pct), "%");
    }
    zt::bench::print_footer();
    return 0;
}
