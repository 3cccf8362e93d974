// The requests of the attribute change and of the responsiveness announcement as bytes:
// fixed layouts after the common header, each field at its place in the struct the
// static_asserts pin down, read only once the header says the message is as long as the
// bytes received and those bytes hold the whole layout.
#include <grsv_daemon_wire.h>

#include <string.h>

namespace {

template <typename T> void putAt(std::vector<uint8_t> *out, size_t at, T v)
{
    memcpy(out->data() + at, &v, sizeof v);
}

template <typename T> T getAt(const uint8_t *data, size_t at)
{
    T v;
    memcpy(&v, data + at, sizeof v);
    return v;
}

// The header read and the message long enough for its type's layout.
bool readFixed(const uint8_t *data, size_t length, uint16_t type, size_t layout, SWireHeader *header)
{
    return data != nullptr && ReadWireHeader(data, length, header) && header->type == type && length >= layout;
}

} // namespace

size_t WriteWireChangeAttrRequest(const SWireChangeAttrRequest &c, std::vector<uint8_t> *out)
{
    constexpr size_t size = sizeof(supp_change_attr_request_msg2);
    out->assign(size, 0);
    WriteWireHeader(out->data(), c.header, size);
    memcpy(out->data() + offsetof(supp_change_attr_request_msg2, gAttributes), c.attributes.data(),
           c.attributes.size());
    putAt<uint16_t>(out, offsetof(supp_change_attr_request_msg2, numPhases), c.numPhases);
    putAt<uint16_t>(out, offsetof(supp_change_attr_request_msg2, timeLimit), c.timeLimit);
    return size;
}

size_t WriteWireAnnouncementRequest(const SWireAnnouncementRequest &a, std::vector<uint8_t> *out)
{
    constexpr size_t size = sizeof(supp_announcement_request_msg2);
    out->assign(size, 0);
    WriteWireHeader(out->data(), a.header, size);
    putAt<int32_t>(out, offsetof(supp_announcement_request_msg2, responseRC), a.responseRC);
    return size;
}

bool ReadWireChangeAttrRequest(const uint8_t *data, size_t length, SWireChangeAttrRequest *out)
{
    if (!readFixed(data, length, SDaemonMessage::kChangeAttrRequestMsg, sizeof(supp_change_attr_request_msg2),
                   &out->header))
        return false;
    memcpy(out->attributes.data(), data + offsetof(supp_change_attr_request_msg2, gAttributes),
           out->attributes.size());
    out->numPhases = getAt<uint16_t>(data, offsetof(supp_change_attr_request_msg2, numPhases));
    out->timeLimit = getAt<uint16_t>(data, offsetof(supp_change_attr_request_msg2, timeLimit));
    return true;
}

bool ReadWireAnnouncementRequest(const uint8_t *data, size_t length, SWireAnnouncementRequest *out)
{
    if (!readFixed(data, length, SDaemonMessage::kAnnouncementRequestMsg, sizeof(supp_announcement_request_msg2),
                   &out->header))
        return false;
    out->responseRC = getAt<int32_t>(data, offsetof(supp_announcement_request_msg2, responseRC));
    return true;
}
