// Decoding of request packets. The receive buffer is zeroed before each packet, but
// only the bytes received count: a field that lies beyond them reads as zero, and a
// length that points beyond them refuses the packet.
#include "request.h"

#include <algorithm>
#include <cstring>

namespace svcm {

namespace {

int16_t get16(const char *pkt, size_t len, size_t off)
{
    int16_t v = 0;
    if (off + 2 <= len)
        memcpy(&v, pkt + off, 2);
    return v;
}

int32_t get32(const char *pkt, size_t len, size_t off)
{
    int32_t v = 0;
    if (off + 4 <= len)
        memcpy(&v, pkt + off, 4);
    return v;
}

// A fixed-size text field: up to its NUL, its end or the end of the bytes received.
std::string text(const char *pkt, size_t len, size_t off, size_t size)
{
    if (off >= len)
        return "";
    size_t room = std::min(size, len - off);
    return std::string(pkt + off, strnlen(pkt + off, room));
}

// The extension at off within the first len bytes.
void read_ext(const char *pkt, size_t len, size_t off, Request &r)
{
    r.has_ext = true;
    r.xuname = text(pkt, len, off + offsetof(svcextreq, xuname), SVC_NAMESZ);
    r.xupass = text(pkt, len, off + offsetof(svcextreq, xupass), SVC_NAMESZ);
    int xlen = get16(pkt, len, off + offsetof(svcextreq, xlen));
    const size_t data = off + offsetof(svcextreq, xdata);
    if (xlen > 0 && data < len) {
        size_t n = std::min({static_cast<size_t>(xlen), sizeof(svcextreq::xdata), len - data});
        r.xdata.assign(pkt + data, n);
    }
}

} // namespace

int ext_offset(int base)
{
    switch (base) {
    case START:
        return offsetof(startx, extreq);
    case STOP:
    case STATUS:
        return offsetof(stopstatx, extreq);
    case REQUEST:
    case START_AND_REQUEST:
        return offsetof(sndreq, req) + sizeof(subreq);
    default:
        return -1;
    }
}

void decode_header(const char *pkt, size_t len, Request &r)
{
    r = Request{};
    r.action = static_cast<uint16_t>(get16(pkt, len, offsetof(demnreq, action)));
    r.extended = (r.action & SVC_EXTENDED) != 0;
    r.base = r.action & ~SVC_EXTENDED;
    r.dversion = get16(pkt, len, offsetof(demnreq, dversion));
    r.pid = get32(pkt, len, offsetof(demnreq, pid));
    r.name = text(pkt, len, offsetof(demnreq, subsysname), SVC_NAMESZ);
}

int decode_request(const char *pkt, size_t len, Request &r)
{
    if (len > kReqBufSize)
        len = kReqBufSize;
    decode_header(pkt, len, r);
    switch (r.base) {
    case START: {
        const int envlen = get16(pkt, len, offsetof(start, envlen));
        const int parmlen = get16(pkt, len, offsetof(start, parmlen));
        r.rstrt = get16(pkt, len, offsetof(start, rstrt));
        const size_t at = r.extended ? offsetof(startx, parm) : offsetof(start, parm);
        if (envlen < 0 || parmlen < 0 || envlen + parmlen > SVC_PARMMAX ||
            at + static_cast<size_t>(envlen + parmlen) > len)
            return -9002;
        r.args.assign(pkt + at, static_cast<size_t>(parmlen));
        r.env.assign(pkt + at + parmlen, static_cast<size_t>(envlen));
        if (r.extended)
            read_ext(pkt, len, offsetof(startx, extreq), r);
        return 0;
    }
    case STOP:
    case STATUS:
        r.parm1 = get16(pkt, len, offsetof(stopstat, parm1));
        r.parm2 = get16(pkt, len, offsetof(stopstat, parm2));
        if (r.extended)
            read_ext(pkt, len, offsetof(stopstatx, extreq), r);
        return 0;
    case REQUEST:
    case START_AND_REQUEST: {
        r.replen = get16(pkt, len, offsetof(sndreq, replen));
        r.reqlen = get16(pkt, len, offsetof(sndreq, reqlen));
        const size_t at = offsetof(sndreq, req);
        if (r.reqlen < 0 || r.reqlen > SVC_REQMAX || at + static_cast<size_t>(r.reqlen) > len)
            return -9002;
        r.req = pkt + at;
        // An extended request is a subxreq: its extension lies inside the request bytes.
        if (r.extended && static_cast<size_t>(r.reqlen) >= sizeof(subxreq))
            read_ext(pkt, at + static_cast<size_t>(r.reqlen), at + sizeof(subreq), r);
        return 0;
    }
    case CHILD_DIED:
        r.svrpid = get32(pkt, len, offsetof(hvn, svrpid));
        r.stat = get32(pkt, len, offsetof(hvn, stat));
        return 0;
    default:
        return 0;
    }
}

} // namespace svcm
