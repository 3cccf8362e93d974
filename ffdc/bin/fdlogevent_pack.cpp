// Detail data packing of fdlogevent (see fdlogevent_pack.h). The lists are split the
// way strtok splits them, in parallel, so an ALPHA item longer than its text reads on
// into the zero byte that ended it and the characters of the items after it.
#include "fdlogevent_pack.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace {

std::vector<char> buffer_of(const char *text, size_t slack)
{
    std::string s = text != nullptr ? text : "";
    std::vector<char> b(s.begin(), s.end());
    b.resize(s.size() + 1 + slack, '\0');
    return b;
}

} // namespace

size_t fc_convert_detail_data(const char *items, const char *types, const char *lengths,
                              unsigned char out[FC_DETAIL_AREA], bool *truncated,
                              fc_pack_notes *notes)
{
    // The slack of zero bytes lets an ALPHA copy run past the end of the text.
    std::vector<char> d = buffer_of(items, FC_DETAIL_AREA);
    std::vector<char> t = buffer_of(types, 0);
    std::vector<char> l = buffer_of(lengths, 0);
    char *ds = nullptr, *ts = nullptr, *ls = nullptr;
    char *tnext = t.data(), *lnext = l.data();
    size_t used = 0;
    *truncated = false;
    bool as_text = false, stop = false;

    // Copies n bytes, cut to the space left; false once no space is left at all.
    auto put = [&](const void *src, size_t n) {
        if (n == 0)
            return true;
        size_t room = FC_DETAIL_AREA - used;
        if (room == 0) {
            *truncated = true;
            stop = true;
            return false;
        }
        if (n > room) {
            n = room;
            *truncated = true;
        }
        memcpy(out + used, src, n);
        used += n;
        return true;
    };
    auto group = [&](const std::string &digits) {
        uint32_t v = static_cast<uint32_t>(strtoul(digits.c_str(), nullptr, 16));
        return put(&v, sizeof v);
    };

    for (char *item = strtok_r(d.data(), ",", &ds); item != nullptr && !stop;
         item = strtok_r(nullptr, ",", &ds)) {
        if (used == FC_DETAIL_AREA) {
            *truncated = true; // an item is left that no longer fits
            break;
        }
        const char *type = nullptr, *len = nullptr;
        if (!as_text) {
            type = strtok_r(tnext, ",", &ts);
            tnext = nullptr;
            if (type == nullptr) {
                as_text = true;
                notes->emplace_back(9, "");
            } else {
                len = strtok_r(lnext, ",", &ls);
                lnext = nullptr;
                if (len == nullptr) {
                    as_text = true;
                    notes->emplace_back(10, "");
                }
            }
        }
        if (as_text) {
            put(item, strlen(item));
            continue;
        }
        int length = atoi(len);
        if (strcmp(type, "DEC") == 0) {
            int32_t v = atoi(item);
            put(&v, sizeof v);
        } else if (strcmp(type, "HEX") == 0) {
            const size_t ndigits = strlen(item);
            size_t at = 0;
            // The next n digits; digits the item lacks count as 0.
            auto take = [&](size_t n) {
                std::string g;
                for (size_t i = 0; i < n; ++i, ++at)
                    g += at < ndigits ? item[at] : '0';
                return g;
            };
            while (length > 4 && !stop) {
                group(take(8));
                length -= 4;
            }
            if (length >= 1 && length <= 4 && !stop)
                group(take(2 * static_cast<size_t>(length)) +
                      std::string(2 * static_cast<size_t>(4 - length), '0'));
        } else {
            if (strcmp(type, "ALPHA") != 0)
                notes->emplace_back(11, type);
            if (length > 0)
                put(item, std::min<size_t>(static_cast<size_t>(length), FC_DETAIL_AREA));
        }
    }
    return used;
}
