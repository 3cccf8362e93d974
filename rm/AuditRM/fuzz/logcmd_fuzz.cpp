// What logquery, logpurge and auditrec read from their users and from the audit log: a
// selection string through the date conversion, an auditrec message format through its
// check (and, when it passes, filled with nine strings as auditrec fills it), and a
// GetRecords record shown in the table and in the long form. Input: a length byte and the
// selection, a length byte and the format, then the record: an InsertCount byte, a
// detail count byte with a type byte each, then elements of a type byte and a value
// (8 bytes for a number, a length byte and the text for a string), at most 40.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "auditrec_check.h"
#include "logcmd.h"

namespace {

struct Reader {
    const uint8_t *p;
    size_t n;
    bool byte(uint8_t *b)
    {
        if (!n)
            return false;
        *b = *p++;
        --n;
        return true;
    }
    std::string text()
    {
        uint8_t len = 0;
        byte(&len);
        const size_t k = len < n ? len : n;
        std::string s(reinterpret_cast<const char *>(p), k);
        p += k;
        n -= k;
        return s;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size};
    struct tm now{};
    now.tm_year = 126;
    now.tm_mon = 2;
    now.tm_mday = 15;
    now.tm_hour = 10;
    now.tm_min = 30;
    now.tm_isdst = -1;
    mktime(&now);

    std::string converted;
    int message = 0;
    logcmd::convertSelect(in.text(), now, &converted, &message);
    logcmd::quoted(converted);

    const std::string format = in.text();
    if (auditrec::validFormat(format.c_str())) {
        char out[512];
        snprintf(out, sizeof out, format.c_str(), "a", "b", "c", "d", "e", "f", "g", "h", "i");
    }

    uint8_t insertCount = 0, details = 0;
    in.byte(&insertCount);
    in.byte(&details);
    std::vector<logcmd::DetailField> detail;
    for (uint8_t i = 0; i < details % 8; ++i) {
        uint8_t t = 0;
        in.byte(&t);
        detail.push_back({t % 23, "Field " + std::to_string(i)});
    }
    std::vector<std::string> texts;
    texts.reserve(40);
    std::vector<unsigned char> buf(sizeof(zt_structured_data_t) + 40 * sizeof(zt_structured_data_element_t), 0);
    auto *sd = reinterpret_cast<zt_structured_data_t *>(buf.data());
    uint8_t t;
    while (sd->element_count < 40 && in.byte(&t)) {
        zt_structured_data_element_t &e = sd->elements[sd->element_count++];
        static const zt_data_type_t kinds[] = {ZT_INT32, ZT_UINT32, ZT_INT64,  ZT_UINT64,
                                               ZT_FLOAT64, ZT_CHAR_PTR, ZT_NONE};
        e.data_type = kinds[t % 7];
        if (e.data_type == ZT_CHAR_PTR) {
            texts.push_back(in.text());
            e.value.ptr_char = texts.back().data();
        } else {
            uint8_t v[8] = {};
            for (uint8_t &b : v)
                in.byte(&b);
            memcpy(&e.value, v, sizeof v);
        }
    }
    for (bool longForm : {false, true}) {
        logcmd::Display display(logcmd::defaultColumns(true, true), longForm, true, 1700000000, 13);
        std::string out;
        display.show(sd, "node1", &out, insertCount, detail);
        out += display.closing();
    }
    return 0;
}
