// Received protocol values from outside: byte 0 picks the data type, byte 1 the options
// (bit 0 nested, bit 1 a Latin-1 to UTF-8 converter), bytes 2-9 are the slot and the rest
// is the message, in an allocation of exactly its size. A value read in place and the
// same value packed must be refused alike or, when built, encode again to the same bytes
// in exactly the size that sizing gives.
#include <zt_pmsg.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

cu_iconv_t latin1()
{
    static cu_iconv_t conv = [] {
        cu_iconv_t c = nullptr;
        if (cu_iconv_open_1("ISO-8859-1", 0, &c) != 0)
            abort();
        return c;
    }();
    return conv;
}

// The protocol form of a client value, or an empty vector when it cannot be built.
std::vector<unsigned char> encode(zt_data_type_t type, int nested, const zt_value_t &v)
{
    uint32_t size = 0;
    if (zt_pmsg_size_conv_protocol_value_1(1, nested, type, &v, &size) != 0)
        abort(); // a value that was read must be writable
    std::vector<unsigned char> out(8 + size);
    uint32_t next = 0;
    zt_pmsg_value_t slot;
    if (zt_pmsg_build_conv_protocol_value_1(nullptr, nested, type, &v, &slot, out.data() + 8, size, &next) != 0 ||
        next != size)
        abort(); // sizing and building disagree
    memcpy(out.data(), &slot, 8);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 10 || size > 65536)
        return 0;
    auto type = static_cast<zt_data_type_t>(data[0] % 24);
    int nested = data[1] & 1;
    cu_iconv_t conv = (data[1] & 2) ? latin1() : nullptr;
    zt_pmsg_value_t slot;
    memcpy(&slot, data + 2, 8);
    uint32_t length = static_cast<uint32_t>(size - 10);
    std::unique_ptr<unsigned char[]> message(new unsigned char[length ? length : 1]);
    memcpy(message.get(), data + 10, length);

    zt_value_t in_place;
    int rc = zt_pmsg_build_conv_client_value_1(conv, nested, type, &in_place, &slot, message.get(), length);
    std::vector<unsigned char> first;
    if (rc == 0) {
        first = encode(type, nested, in_place);
        if (zt_pmsg_free_client_value_1(nested, type, &in_place, message.get(), length) != 0)
            abort();
    }

    // The packed build reads the message as it arrived.
    memcpy(message.get(), data + 10, length);
    zt_value_t packed;
    int prc = zt_pmsg_build_conv_packed_client_value_1(conv, nested, type, &packed, &slot, message.get(), length);
    if (conv == nullptr && prc != rc)
        abort(); // both builds check a value alike
    if (prc == 0) {
        if (rc == 0 && encode(type, nested, packed) != first)
            abort(); // the two builds disagree about the value
        if (cu_dtc_has(type, CU_DTC_POINTER))
            free(packed.ptr_char);
    }
    return 0;
}
