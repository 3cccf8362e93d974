// Controller requests as a daemon reads them, in socket and queue mode, with and
// without the handlers that change the request buffer's size. The first byte chooses
// the handler table and the locale; the rest is the datagram (or queue message text)
// as it was read, cut to what the buffer takes. The handlers write the request's
// extended data into every reply text stream, and every reply packet is checked
// against the packet layouts instead of being sent.
#include <locale.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dae_int.h"

namespace {

std::string g_text; // the extended data, as the handlers write it

void trap_unless(bool ok)
{
    if (!ok)
        __builtin_trap();
}

int check_reply(const svchdr *hdr, char *pkt, int length, int cont)
{
    trap_unless(hdr != nullptr && pkt != nullptr);
    trap_unless(length == 2 || (length >= 118 && length <= SVCPKTMAX));
    if (cont == STATUS_CONTINUED) {
        trap_unless((length - 118) % 100 == 0 && length > 118);
        for (int at = 118; at < length; at += 100) {
            trap_unless(memchr(pkt + at + 4, 0, 65) != nullptr); // objtext
            trap_unless(memchr(pkt + at + 69, 0, 30) != nullptr); // objname
        }
    } else {
        trap_unless(cont == CONTINUED || cont == END);
        trap_unless(length >= 218 && length <= 474);
        trap_unless(memchr(pkt + 217, 0, static_cast<size_t>(length - 217)) != nullptr); // rtnmsg ends inside
        trap_unless(memchr(pkt + 187, 0, 30) != nullptr);                                // objname
    }
    return 0;
}

void write_all()
{
    const char *t = g_text.c_str();
    dae_inform_puts(t);
    dae_error_puts(t);
    dae_inform_printf("%s|%d", t, static_cast<int>(g_text.size()));
    dae_error_printf("%s", t);
}

void long_status()
{
    const char *t = g_text.c_str();
    const int column = g_text.empty() ? 0 : static_cast<unsigned char>(g_text[0]) % 40 - 5;
    dae_margin_puts(column, t);
    dae_status_puts(t);
    dae_margin_printf(column, "%s", t);
    dae_status_printf("%s%%", t);
    dae_status_flush();
    write_all();
}

void nothing() {}
void trace_begin(int) { write_all(); }
int other_req(int action, int, int, char *data, int length)
{
    trap_unless((data == nullptr) == (length == 0));
    trap_unless(data == nullptr || data[length] == '\0');
    write_all();
    dae_inform_flush();
    return action & 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static bool ready = false;
    if (!ready) {
        dae_pid__INTERNAL__ = getpid();
        dae_reply_send__INTERNAL__ = check_reply;
        dae_output_init__INTERNAL__();
        ready = true;
    }
    const uint8_t flags = data[0];
    dae_profile &p = dae_prof__INTERNAL__;
    p.mode = flags & 0x08 ? DAE_MODE_MSQ : DAE_MODE_SOCK;
    p.stop_normal = p.stop_forced = nothing; // a null stop slot would end the process
    p.trace_begin = trace_begin;
    p.trace_end = write_all;
    p.refresh = flags & 0x10 ? write_all : nullptr;
    p.long_status = flags & 0x02 ? long_status : nullptr;
    p.other_req = flags & 0x01 ? other_req : nullptr;
    dae_SVC_reqbuf_len__INTERNAL__ = p.other_req ? 2000 : 160;
    setlocale(LC_CTYPE, flags & 0x04 ? "C.UTF-8" : "C");

    // What a read of the datagram leaves in the buffer: at most its room, then the NUL.
    const size_t room = static_cast<size_t>(dae_SVC_reqbuf_len__INTERNAL__ - 4);
    const size_t n = size - 1 < room ? size - 1 : room;
    std::string buf(reinterpret_cast<const char *>(data + 1), n);
    buf.resize(room + 1);
    g_text = n > sizeof(svcreq) ? std::string(buf.data() + sizeof(svcreq), n - sizeof(svcreq)).c_str() : "";
    dae_SVC_dispatch__INTERNAL__(buf.data(), n);
    return 0;
}
