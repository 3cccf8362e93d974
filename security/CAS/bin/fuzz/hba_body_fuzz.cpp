// The four host-based bodies: the first input byte chooses the reader. A body that reads
// must write again and read back to the same record's wire form.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <ztcas_hba.h>

#include "cas_internal.h"

namespace {

// Writes the record and reads it back into again: false when either fails.
template <class Record, class Read, class Write>
bool cycle(const Record &r, Record &again, sec_buffer_desc &out, Read read, Write write)
{
    out = {0, nullptr};
    return write(&r, &out) == 0 && read(&out, &again) == 0;
}

// What a reader accepted is written and read again; from the second writing on (an empty
// error block reads as an object of zeros, which is written as a block of zero fields)
// the bytes must stay the same.
template <class Record, class Read, class Write, class Release>
void round_trip(const sec_buffer_desc &in, Read read, Write write, Release release)
{
    Record r, a, b;
    if (read(&in, &r) == 0) {
        sec_buffer_desc first, second;
        if (write(&r, &first) == 0) {
            if (read(&first, &a) != 0 || !cycle(a, b, second, read, write))
                abort();
            sec_buffer_desc third = {0, nullptr};
            if (write(&b, &third) != 0 || third.length != second.length ||
                memcmp(third.value, second.value, size_t(second.length)) != 0)
                abort();
            cas__safe_free(third.value, size_t(third.length));
            cas__safe_free(second.value, size_t(second.length));
            release(&a);
            release(&b);
        }
        cas__safe_free(first.value, size_t(first.length));
    }
    release(&r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > CAS_MAX_PAYLOAD)
        return 0;
    const sec_buffer_desc in = {int32_t(size - 1), const_cast<uint8_t *>(data + 1)};
    switch (data[0] % 4) {
    case 0: round_trip<hba_request_desc>(in, hba_unmarshal_request, hba_marshal_request, hba_release_request); break;
    case 1: round_trip<hba_reply_desc>(in, hba_unmarshal_reply, hba_marshal_reply, hba_release_reply); break;
    case 2: round_trip<hba_creds_desc>(in, hba_unmarshal_creds, hba_marshal_creds, hba_release_creds); break;
    default: round_trip<hba_encdata_desc>(in, hba_unmarshal_encdata, hba_marshal_encdata, hba_release_encdata); break;
    }
    cu_set_no_error_1();
    return 0;
}
