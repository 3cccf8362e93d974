// The serial build's local adapter: a tty in raw mode carrying framed packets
// (nim_serial_frame.h). Writes are throttled to the line's speed so that the send thread
// never waits in the driver; a read returns after 1.5 s of silence (VTIME), so the
// receive thread sees a closing adapter soon. The line is up at its first frame and down
// after 8 s without one while no neighbour is watched; a ping every 5 s keeps a working
// line busy. Both ends start at 38400 baud and move to the configured speed 5 s after
// heartbeating starts, and back when the line or the neighbour goes.
#include "nim_local_adapter.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cu_clock.h>
#include <tpsv_mem.h>

#include "nim_handlers_rs232.h"
#include "nim_heartbeat.h"
#include "nim_log.h"
#include "nim_process.h"
#include "nim_serial_frame.h"
#include "nim_threads.h"

namespace {

constexpr int kPingSeconds = 5;
constexpr int kSilenceSeconds = 8;
constexpr int kSpeedChangeSeconds = 5;
// At 38400 baud a full piece takes 12 * 26 * 300 = 93600 usec by the formula in writePacket, just
// under the longest sleep of 100000.
constexpr int kWritePiece = 300;
constexpr int kMaxPieceSleepUsec = 100000;
constexpr int kEmptyReadPauseUsec = 100000;
constexpr int kEmptyReadsAllowed = 21;
constexpr int kPollMs = 100;
// The reports come at a queue of more than 40, then more than 80, then more than 120 packets.
constexpr int kQueueReportStep = 40;
constexpr int kChecksumReportEvery = 5;

nim_handlers_rs232 rs232_handlers;

// A speed the line takes, as termios names it (0 for any other).
speed_t speed_constant(int speed)
{
    switch (speed) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    default:
        // Zero stands for a refused speed: open then settles for 38400, and set_new_tty_speed
        // leaves the line as it is.
        return 0;
    }
}

// Called only where is_up changes, so the daemon gets one message for each change and none for
// each frame.
void send_local_adapter_status_notification(bool up)
{
    nim_adapter_status_t st{};
    st.state = up ? HA_NIM_ADAPTER_IS_UP : HA_NIM_ADAPTER_IS_DOWN;
    NIM_message m(command_receive_thread_ptr->get_nim_comm_ptr(), NIM_MSG_MAXIMUM, nullptr);
    m.pack_adapter_status(nim_version, st);
    nim_send_and_log(m, 2, "Adapter status successfully sent.\n", "Error when sending adapter status: stat %d\n");
}

// Arms itself again on every run, with the adapter open or not. The chain therefore survives a
// close, during which it merely sends nothing, and open starts it only when there is none.
void nonip_send_ping_fct(void *self)
{
    auto *a = static_cast<local_adapter *>(self);
    a->nonip_send_ping_timer_id = 0;
    if (a->is_opened_fct())
        a->send_ping();
    timeval now;
    GET_TIME_OF_DAY(now);
    a->nonip_send_ping_timer_id =
        main_thread_timer_p->delta_schedule(nonip_send_ping_fct, a, now, {kPingSeconds, 0});
}

// Runs when 8 s have passed without a received packet.
void no_traffic_adapter_down_timer_fct(void *self)
{
    auto *a = static_cast<local_adapter *>(self);
    // Cleared before sched_adapter_down is called below: rearm takes a non-zero id for a pending
    // timer and would try to move one that has already fired.
    a->nonip_no_traffic_timer_id = 0;
    nim_logf(2, "No incoming traffic to local adapter: timer expired.\n");
    if (!a->is_opened_fct())
        return;
    if (remote_adapter_is_monitored()) {
        // The watch decides about a silent neighbour.
        nim_logf(2, "Remote adapter is monitored: re-schedule.\n");
        a->sched_adapter_down();
        return;
    }
    nim_logf(2, "Declaring local adapter down.\n");
    a->adapter_is_down();
}

// Only records the wanted speed. The send thread switches the tty at its next writePacket, between
// two frames and never inside one.
void nonip_change_rate_timer_fct(void *self)
{
    auto *a = static_cast<local_adapter *>(self);
    a->nonip_change_brate_timer_id = 0;
    nim_logf(20, "nonip_change_rate_timer_fct: called: is_opened %d\n", a->is_opened_fct() ? 1 : 0);
    if (a->is_opened_fct())
        a->changed_baudRate.store(a->connected_baudRate);
}

// (Re)arms one of the adapter's main-thread timers at now + seconds.
void rearm(timer_id_t &id, timer_function_t f, local_adapter *a, int seconds)
{
    timeval now;
    GET_TIME_OF_DAY(now);
    // A pending timer is moved instead of joined by a second one. This relies on each callback
    // setting its id to 0 as soon as it fires.
    if (id != 0) {
        main_thread_timer_p->reschedule(id, Timer_add_time(now, {seconds, 0}));
        return;
    }
    id = main_thread_timer_p->delta_schedule(f, a, now, {seconds, 0});
}

// Gives the frame reader a plain function to call for bytes; self is the adapter passed to its
// constructor.
int line_source(void *self, unsigned char *buffer, int n)
{
    return static_cast<local_adapter *>(self)->lowLevelRead(buffer, n);
}

// The line's frame reader (one per process: one line).
nim_frame_reader &reader()
{
    // Made at the first use, when local_adapter_p must already point to the adapter, and never
    // deleted. Bytes the reader holds back stay in it from one call to the next.
    static nim_frame_reader *r = new nim_frame_reader(line_source, local_adapter_p);
    return *r;
}

} // namespace

local_adapter::local_adapter() : handlers(&rs232_handlers) {}

void local_adapter::packet_arrived()
{
    // A received packet both marks the line up and moves the silence deadline to 8 s from now.
    adapter_is_up();
    sched_adapter_down();
}

// Opens the tty named by addr, sets it to raw mode at 38400 baud and starts the ping chain. Each
// failure that goes through fail closes the descriptor and leaves fd_adap and is_opened as they
// were.
void local_adapter::open(nim_open_response_data_t &response)
{
    no_data_counter = 0;
    is_up = 0;
    char device[NIM_ADDR_BYTES + 1];
    nim_addr_string(device, &addr);
    // err is a parameter, so the caller's errno is taken before copy_to_field or close can change
    // it. A negative fd means there is nothing to close.
    auto fail = [&](int fd, const char *call, int err) {
        response.status = HA_NIM_SYSCALL_ERROR;
        response.errno_val = err;
        copy_to_field(response.fct_name, sizeof response.fct_name, call);
        if (fd >= 0)
            ::close(fd);
    };
    // O_NONBLOCK keeps the open from waiting for a carrier on a line whose modem signals are down;
    // O_NOCTTY keeps the tty from becoming the process's controlling terminal.
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        fail(-1, "open()", errno);
        return;
    }
    // Only a terminal is a line: another file is never read or written as one.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        fail(fd, "open()", ENOTTY);
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        fail(fd, "fcntl(F_GETFL)", errno);
        return;
    }
    // Back to blocking mode, because the VTIME timeout set below has no effect on a non-blocking
    // descriptor.
    if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        fail(fd, "fcntl(F_SETFL)", errno);
        return;
    }
    termios t;
    // Also turns away character devices that are no terminals, such as /dev/null, which pass the
    // test above.
    if (tcgetattr(fd, &t) != 0) {
        fail(fd, "tcgetattr()", errno);
        return;
    }
    // Both start equal, so the first writePacket finds no speed change to make.
    baudRate = 38400;
    changed_baudRate.store(38400);
    int wanted = 0;
    // A parameter of "19200" gives 19200; "57600", a word or an empty text gives 38400, and the
    // later speed change then changes nothing.
    connected_baudRate =
        sscanf(nim_parameters, " %d", &wanted) == 1 && speed_constant(wanted) != 0 ? wanted : 38400;

    // No echo, no line editing and no signal characters: a frame may hold any byte value.
    t.c_lflag = 0;
    // Each of these would alter or swallow payload bytes: ICRNL turns 13 into 10, ISTRIP clears
    // the top bit, and IXON takes bytes 17 and 19 as flow control.
    t.c_iflag &= ~static_cast<tcflag_t>(BRKINT | INPCK | ISTRIP | ICRNL | IXON | IXOFF);
    // CSIZE is a mask of several bits, so it has to be cleared before CS8 is put in.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    // CLOCAL ignores the modem control lines, and CREAD turns the receiver on.
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_oflag = 0;
    // With VMIN at 0 a read returns as soon as one byte is there, so lowLevelRead has to collect a
    // frame from several short reads.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 15; // a read returns after 1.5 s without data
    nim_logf(2, "Setting tty baud rate for %s to %d.\n", device, 38400);
    // From here on a failed setting is logged but does not fail the open.
    if (cfsetispeed(&t, B38400) != 0)
        nim_logf(1, "cfsetispeed() call failed -- errno %d.\n", errno);
    if (cfsetospeed(&t, B38400) != 0)
        nim_logf(1, "cfsetospeed() call failed -- errno %d.\n", errno);
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        nim_logf(1, "tcsetattr(TCSANOW) failed -- errno %d.\n", errno);
    // Throws away bytes that came in or were queued before the settings took effect.
    if (tcflush(fd, TCIOFLUSH) != 0)
        nim_logf(1, "tcflush(TCIOFLUSH) failed -- errno %d.\n", errno);
    fd_adap.store(fd);

    // The daemon's maximum bounds the buffer; no frame is longer than the reader takes.
    uint32_t size = open_data.max_packet_size;
    if (size == 0 || size > static_cast<uint32_t>(NIM_FRAME_MAX_PAYLOAD))
        size = NIM_FRAME_MAX_PAYLOAD;
    cpp_malloc(reinterpret_cast<void **>(&temp_packet), static_cast<int>(size), "temp_packet");
    temp_packet_size = static_cast<int>(size);
    is_opened.store(1);
    is_closing.store(0);
    // After a close and a new open the old chain is still running; a second one would double the
    // pings.
    if (nonip_send_ping_timer_id == 0) {
        timeval now;
        GET_TIME_OF_DAY(now);
        nonip_send_ping_timer_id =
            main_thread_timer_p->delta_schedule(nonip_send_ping_fct, this, now, {kPingSeconds, 0});
    }
}

void local_adapter::close()
{
    // The timers are not cancelled here. The ping, silence and speed callbacks test this flag and
    // leave a closed line alone.
    is_opened.store(0);
    ccst_free(temp_packet);
    temp_packet = nullptr;
    temp_packet_size = 0;
    auto close_one = [](int fd) {
        if (fd < 0)
            return;
        nim_logf(4, "Closing file descriptor: fd = %d.\n", fd);
        if (::close(fd) != 0)
            nim_logf(1, "Error when closing file descriptor: %s.\n", strerror(errno));
    };
    close_one(fd_adap.exchange(-1));
    close_one(fd_write);
    fd_write = -1;
}

// The line has no broadcast and no ICMP.
void local_adapter::open_bcast() {}
void local_adapter::close_bcast() {}
void local_adapter::open_raw() {}
void local_adapter::close_raw() {}
void local_adapter::send_raw(nim_adap_addr_union_t, int, const void *) {}
bool local_adapter::receive_raw_non_blocking(nim_adap_addr_union_t *, int *, void **) { return false; }

// The address serves only the log, as the line has a single far end. The packet is tried until
// writePacket accepts it or the attempts run out.
void local_adapter::send(nim_adap_addr_union_t to, int length, const void *packet)
{
    const int retries = static_cast<int>(open_data.num_send_retries);
    const int attempts = retries < 0 ? 1 : retries + 1;
    char text[NIM_ADDR_BYTES + 1];
    nim_addr_string(text, &to);
    for (int i = 0; i < attempts; ++i) {
        if (text[0] != '\0')
            nim_logf(4, "Sending packet to %s.\n", text);
        else
            nim_logf(4, "Sending packet.\n");
        const int q = send_thread_p->get_Q_size();
        if (q > 0)
            nim_logf(4, "Queue size is now %d.\n", q);
        // The step grows with each report and is never lowered here, so a queue that stays at 50
        // is reported once, not at every packet.
        if (q > kQueueReportStep * (send_q_error_notif_cnt + 1)) {
            send_error_notification(HA_NIM_ERROR_LEVEL_ERROR, HA_NIM_ERROR_CODE_OUTPUT_TRAFFIC, q, 0,
                                    "value1: queue size");
            ++send_q_error_notif_cnt;
        }
        const int written = writePacket(packet, length);
        if (written < 0) {
            // Taken before the logging call, which may change errno.
            const int err = errno;
            nim_logf(1, "Error sending packet: errno = %d.\n", err);
            count_send_failure(err);
        } else {
            write_error_cnt = 0;
        }
        // Every attempt is followed by 5 ms of rest, the successful one included.
        usleep(5000);
        if (written == length) {
            nim_stat_add(nim_statistics.packets_sent);
            return;
        }
    }
}

// Builds the whole frame first and then feeds it to the driver in pieces, sleeping after each for
// about the time the line needs. Returns the payload's size, not the frame's, which is what send
// compares with its length.
int local_adapter::writePacket(const void *data, int size)
{
    if (size < 0 || size > NIM_FRAME_MAX_PAYLOAD) {
        // No reader takes more, and even a frame of escapes only fits the buffer.
        nim_logf(1, "Packet is too big to be sent, size %d bytes.\n", size);
        // No system call has failed here, so errno is set by hand for send to report.
        errno = EMSGSIZE;
        return -1;
    }
    // The speed changes only here, before a frame's first byte. If the change fails, baudRate
    // keeps its old value and the next packet tries again.
    if (baudRate != changed_baudRate.load())
        set_new_tty_speed(changed_baudRate.load());
    static unsigned char frame[NIM_FRAME_BUFFER]; // the send thread's only
    const int n = nim_build_frame(data, size, frame, sizeof frame);
    const int fd = fd_adap.load();
    // A short write moves on by what the driver took, and the rest goes out with the next piece.
    for (int at = 0; at < n;) {
        const int piece = n - at < kWritePiece ? n - at : kWritePiece;
        const ssize_t w = write(fd, frame + at, static_cast<size_t>(piece));
        nim_logf(4, "writePacket(): write(%d bytes) returned %d.\n", piece, static_cast<int>(w));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            nim_logf(1, "writePacket(): write() returned error %d\n", errno);
            // Part of the frame may already be on the line; a retry by send starts again from the
            // first byte.
            return -1;
        }
        at += static_cast<int>(w);
        // 12 bit times a byte: the driver's buffer never fills faster than the line.
        long long usec = 12LL * (1000000 / baudRate) * w;
        // For 100 bytes at 38400 baud this is 12 * 26 * 100 = 31200 usec. A write that took
        // nothing gives 0 and sleeps the full 100 ms, which keeps the loop from spinning.
        if (usec <= 0 || usec > kMaxPieceSleepUsec)
            usec = kMaxPieceSleepUsec;
        nim_logf(20, "writePacket(): sleeping for %d usec\n", static_cast<int>(usec));
        usleep(static_cast<useconds_t>(usec));
    }
    return size;
}

// Returns count when all bytes came, fewer when the adapter is closing or the line stays silent,
// and -1 when read fails.
int local_adapter::lowLevelRead(unsigned char *buffer, int count)
{
    int have = 0, empty = 0;
    while (have < count) {
        // Looked at before every read, so a close is noticed after one read timeout of 1.5 s and
        // one pause at the latest, even in the middle of a frame.
        if (is_closing_fct()) {
            nim_logf(2, "Connection is closing: aborting read.\n");
            return have;
        }
        const ssize_t r = read(fd_adap.load(), buffer + have, static_cast<size_t>(count - have));
        nim_logf(20, "read(%d bytes) buff offset %d returned %d.\n", count - have, have, static_cast<int>(r));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            nim_logf(1, "lowLevelRead(): read() failed -- errno %d.\n", errno);
            return -1;
        }
        if (r == 0) {
            // The 22nd empty read in a row gives up. On a silent line that is 22 * 1.5 s of reads
            // and 21 * 0.1 s of pauses, about 35 s; where reads return at once it is about 2 s.
            if (++empty > kEmptyReadsAllowed) {
                // Logs the first five of these and then every tenth, until data comes in again or
                // the adapter is reopened.
                if (no_data_counter < 5 || no_data_counter % 10 == 0)
                    nim_logf(2, "lowLevelRead() read zero bytes.\n");
                ++no_data_counter;
                return have;
            }
            usleep(kEmptyReadPauseUsec);
            continue;
        }
        have += static_cast<int>(r);
        no_data_counter = 0;
        // Only empty reads in a row count, so a slow sender that keeps delivering is not cut off.
        empty = 0;
    }
    return have;
}

// Sorts the reader's outcomes for the statistics: a bad checksum or any other broken frame counts
// as dropped, a read error does not. The reader's result is passed on unchanged.
int local_adapter::readPacket(unsigned char *buffer, int size)
{
    nim_frame_status status;
    uint32_t length;
    const int n = reader().read_frame(buffer, size < NIM_FRAME_MAX_PAYLOAD ? size : NIM_FRAME_MAX_PAYLOAD, &status,
                                      &length);
    switch (status) {
    case NIM_FRAME_OK:
    case NIM_FRAME_READ_ERROR:
        break;
    case NIM_FRAME_CHECKSUM:
        nim_stat_add(nim_statistics.dropped);
        // Reports at 5, 10, 15 and so on; the count is never reset here, so value1 is the running
        // total.
        if (++cksum_error_cnt % kChecksumReportEvery == 0)
            send_error_notification(HA_NIM_ERROR_LEVEL_ERROR, HA_NIM_ERROR_CODE_READ, cksum_error_cnt, 0,
                                    "checksum error    value1: count");
        break;
    default:
        nim_stat_add(nim_statistics.dropped);
    }
    return n;
}

// Waits up to 100 ms for the line to show data and then reads one whole frame, which can take much
// longer if the bytes come slowly.
bool local_adapter::receive_non_blocking(nim_adap_addr_union_t *source, int *length, void **packet)
{
    if (!is_opened_fct()) {
        usleep(kPollMs * 1000);
        return false;
    }
    const int fd = fd_adap.load();
    // The reader may already hold bytes of the next frame. The poll knows only what is still in
    // the driver, so waiting for it would leave such a frame lying until more data came.
    if (!reader().has_pending()) {
        pollfd p = {fd, POLLIN, 0};
        int n;
        do
            n = poll(&p, 1, kPollMs);
        while (n < 0 && errno == EINTR);
        nim_logf(20, "local_adapter::receive_non_blocking: select(): ret %d.\n", n);
        if (n <= 0)
            return false;
        if (!(p.revents & POLLIN)) {
            // A hung-up line answers at once, with nothing to read: no spin on it.
            usleep(kPollMs * 1000);
            return false;
        }
    }
    // readPacket can fail without a failed system call, for instance on a checksum. An old errno
    // would then be taken for this call's, and a leftover EFAULT would end the process.
    errno = 0;
    const int n = readPacket(temp_packet, temp_packet_size);
    if (n < 0) {
        const int err = errno;
        nim_logf(1, "readPacket() error: %s. fd = %d\n", strerror(err), fd);
        if (err == EFAULT)
            NIM_FATAL();
        if (err == EIO)
            usleep(kPollMs * 1000); // a line whose far end went away fails every read
        return false;
    }
    if (n == 0) {
        nim_logf(1, "EOF on socket ?! fd = %d\n", fd);
        return false;
    }
    // n is positive by now, so the cast cannot turn an error into a large length.
    if (static_cast<uint32_t>(n) < open_data.min_packet_size) {
        nim_logf(1, "Small incoming packet with len %d.\n", n);
        nim_stat_add(nim_statistics.dropped);
        return false;
    }
    nim_adap_addr_union_t from{};
    from.addrtype = NIM_ADDRTYPE_NONIP;
    static const char kRemote[] = "<remote>";
    // The name has 8 characters and its terminating zero, 9 bytes, rounded up to an even 10. The
    // tenth byte is zero because from was cleared.
    from.addrlen = sizeof kRemote + (sizeof kRemote % 2);
    memcpy(from.addr, kRemote, sizeof kRemote);
    void *copy;
    // temp_packet is overwritten by the next frame, so the caller gets a block of its own.
    cpp_malloc(&copy, n, "received packet");
    memcpy(copy, temp_packet, static_cast<size_t>(n));
    *source = from;
    *length = n;
    *packet = copy;
    char text[NIM_ADDR_BYTES + 1];
    nim_logf(4, "Got packet len: %d from %s.\n", n, nim_addr_string(text, &from));
    nim_stat_add(nim_statistics.packets_rcvd);
    return true;
}

// Called by writePacket on the send thread. It reads the current settings and changes only the two
// speeds, so the raw mode made by open is kept.
void local_adapter::set_new_tty_speed(int speed)
{
    nim_logf(2, "set_new_tty_speed(): called with %d.\n", speed);
    const int fd = fd_adap.load();
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        nim_logf(1, "tcgetattr() failed -- errno %d.\n", errno);
        return;
    }
    const speed_t s = speed_constant(speed);
    if (s == 0)
        return;
    if (cfsetispeed(&t, s) != 0) {
        nim_logf(1, "cfsetispeed() failed -- errno %d.\n", errno);
        return;
    }
    if (cfsetospeed(&t, s) != 0) {
        nim_logf(1, "cfsetospeed() failed -- errno %d.\n", errno);
        return;
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        nim_logf(1, "tcsetattr() failed -- errno %d.\n", errno);
        return;
    }
    char device[NIM_ADDR_BYTES + 1];
    nim_logf(2, "Baud rate for %s changed to %d.\n", nim_addr_string(device, &addr), speed);
    // Set last, once the driver has accepted the speed: this field paces the writes and tells
    // writePacket whether a change is still due.
    baudRate = speed;
}

// Runs on the main thread and therefore only queues the packet. The tty is written by the send
// thread alone, so a ping cannot land inside another frame.
void local_adapter::send_ping()
{
    nim_logf(4, "Sending a ping packet.\n");
    nim_daemon_packet_t *ping;
    cpp_malloc(reinterpret_cast<void **>(&ping), sizeof *ping, "ping packet");
    // The fields not set below go over the line as zeros.
    memset(ping, 0, sizeof *ping);
    ping->kind = HA_NIM_PING;
    nim_adap_addr_union_t to{};
    to.addrtype = NIM_ADDRTYPE_NONIP;
    to.addrlen = 2; // an empty name
    send_thread_p->queue_non_hb_packet(to, ping, sizeof *ping);
}

void local_adapter::adapter_is_up()
{
    // Called for every received packet, but only the first one after a down state sends the
    // notification.
    if (is_up)
        return;
    nim_logf(2, "Local adapter is now up.\n");
    is_up = 1;
    send_local_adapter_status_notification(true);
}

void local_adapter::adapter_is_down()
{
    // A line that never came up is not reported as down, and its speed is left alone.
    if (!is_up)
        return;
    is_up = 0;
    send_local_adapter_status_notification(false);
    // Back to the starting speed, at which a far end that has restarted can be heard again.
    reset_brate();
}

// With pings alone arriving every 5 s the deadline keeps moving: one at second 0 sets it to 8, the
// next at 5 moves it to 13. A single lost ping leaves a gap of 10 s, longer than the 8 allowed.
void local_adapter::sched_adapter_down()
{
    rearm(nonip_no_traffic_timer_id, no_traffic_adapter_down_timer_fct, this, kSilenceSeconds);
}

// A second call within the 5 s pushes the change back instead of adding another.
void local_adapter::sched_brate_change()
{
    nim_logf(20, "sched_brate_change(): invoked. timer id %d.\n", static_cast<int>(nonip_change_brate_timer_id));
    rearm(nonip_change_brate_timer_id, nonip_change_rate_timer_fct, this, kSpeedChangeSeconds);
}

void local_adapter::reset_brate()
{
    // A speed change still pending would raise the speed again after this reset, so it is
    // cancelled first.
    if (nonip_change_brate_timer_id != 0)
        main_thread_timer_p->unschedule(nonip_change_brate_timer_id);
    nonip_change_brate_timer_id = 0;
    // Takes effect at the send thread's next write, for example that of a ping.
    changed_baudRate.store(38400);
}
