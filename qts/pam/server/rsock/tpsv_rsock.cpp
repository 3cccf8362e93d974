// The daemon socket and the heartbeating thread. The thread works in cycles of four
// half-second steps: it measures the processor use every 15 cycles, repeats every armed
// heartbeat record once per cycle, and counts a tick per step that the main thread's
// periodic check resets; a tick count at the limit, or a processor share above it that
// no input explains, ends the daemon with a core (a flood is work: it is shed). It takes no lock a main-thread path could hold for long
// (records are copied with a try-lock) and allocates nothing in its loop. The
// destructor ends it between two steps (a stop flag and a timed wait, not a cancel), so
// it never leaves a record's lock held or a frame half unwound.
#include <tpsv_heartbeat_info.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_packet_format.h>
#include <tpsv_rsock.h>
#include <tpsv_security.h>
#include <tpsv_signals.h>
#include <tpsv_resource_use.h>
#include <tpsv_threads.h>
#include <tpsv_timers.h>
#include <tpsv_tunable.h>

#include <cu_clock.h>
#include <tpsv_debug.h>

#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

// Keeps one unbound UDP socket and a thread that sends through it on its own schedule. The main
// thread and this thread meet in a few shared places: the heartbeat records, copied out before
// sending, and atomic counters such as main_thread_is_alive, which the thread raises and the main
// thread clears. The socket is opened before the thread starts and closed only after the thread is
// joined, so the descriptor outlives its use there. Queries made through Rsock give a neutral
// answer while it is null. The relay socket is separate and is made on demand.
Hb_Rsock *Rsock = nullptr;
std::atomic<int> main_thread_is_alive{0};
std::atomic<unsigned long> tpsv_packets_taken{0};
hb_thread_tuning hb_tuning;

namespace {

long cur()
{
    return static_cast<long>(CurAdap);
}

// Does not return, so the constructor needs no clean-up path. Callers pass errno as an argument,
// which saves it before the logging calls here can change it. Message 40 has no socket option to
// name; the other case prints option, which must then not be null.
[[noreturn]] void socket_failed(const char *reason, int err, int port, int message, const char *option)
{
    // Zeroed because the log entry takes all 60 bytes, whatever the length of the text.
    char why[60] = {};
    copy_to_field(why, sizeof why, reason);
    fc_eid_t eid;
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_RSOCK_ER, FFDC_ERROR, &eid, nullptr, 3, 60, why, 4, &err, 4,
                 &port);
    if (message == 40)
        print_error("Hb_Rsock::Hb_Rsock", 40, progname, cur(), static_cast<const char *>(eid));
    else
        print_error("Hb_Rsock::Hb_Rsock", 41, progname, cur(), option, "Remote", static_cast<const char *>(eid));
    exit(1);
}

void pause_us(long us)
{
    // 1500000 us becomes 1 s and 500000000 ns; the remainder keeps the nanoseconds below the one
    // second that nanosleep accepts. An interrupted sleep writes the time left back into t, so the
    // loop finishes the pause instead of starting it again.
    timespec t = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

long to_ms(const timeval &t)
{
    return static_cast<long>(t.tv_sec) * 1000 + static_cast<long>(t.tv_usec / 1000);
}

[[noreturn]] void end_with_core()
{
    pause_us(1000000); // for the log thread to write the message
    abort();
}

} // namespace

// With the standard tuning each second of the death interval is worth 30 ticks: 10 s gives 300
// ticks, or 150 s, and from 24 s on the cap of 720 holds.
int hb_main_thread_dead_limit(int slowest, bool debugging, const hb_thread_tuning &t)
{
    if (debugging)
        return t.debug_dead;
    if (slowest == 0)
        return t.dead_max;
    // The unsigned step turns a negative interval into a huge one, which ends at the cap. Working
    // in double avoids integer overflow, and comparing with the cap before the cast keeps the cast
    // in range.
    const double ticks = static_cast<double>(static_cast<unsigned>(slowest)) * t.dead_sec_multiplier * 1000000.0 /
                         static_cast<double>(t.sleep_us);
    return ticks >= t.dead_max ? t.dead_max : static_cast<int>(ticks);
}

// The division drops fractions: at 100 ticks a second, 1499 elapsed ticks count as 14 s and are
// too few, while 1500 count as 15 s and are judged. Over those 1500, 1350 processor ticks are
// exactly 90 % and pass; 1351 exceed the limit. ticks_per_second must not be 0.
bool hb_cpu_use_exceeded(long elapsed_ticks, long cpu_ticks, long ticks_per_second, const hb_thread_tuning &t)
{
    return elapsed_ticks > 0 && elapsed_ticks / ticks_per_second > t.cpu_min_sec &&
           cpu_ticks * 100 > elapsed_ticks * t.cpu_percent;
}

// Compares the rates by cross-multiplying, in double so that large counts cannot overflow. Over
// 3000 elapsed ticks at 100 a second, the answer is true from 30001 packets on.
bool hb_cpu_use_is_work(long elapsed_ticks, unsigned long packets, long ticks_per_second)
{
    return elapsed_ticks > 0 && ticks_per_second > 0 &&
           static_cast<double>(packets) * static_cast<double>(ticks_per_second) >
               static_cast<double>(HB_FLOOD_PACKETS_PER_SECOND) * static_cast<double>(elapsed_ticks);
}

// The port is not bound; it is kept as the default destination port and for error reports.
Hb_Rsock::Hb_Rsock(unsigned long p) : port(p == 0 ? HB_SOCKET : static_cast<int>(p))
{
    sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        socket_failed("Function socket failed", errno, port, 40, nullptr);
    int size = 0;
    socklen_t len = sizeof size;
    if (getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0)
        socket_failed("Function getsockopt with option SO_SNDBUF failed", errno, port, 41, "SO_SNDBUF");
    print_imsg(621, progname, cur(), static_cast<long>(size));
    // getsockopt writes the length it used into len, so it is set again before the second call.
    len = sizeof size;
    if (getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0)
        socket_failed("Function getsockopt with option SO_RCVBUF failed", errno, port, 41, "SO_RCVBUF");
    print_imsg(622, progname, cur(), static_cast<long>(size));
    // Without SO_BROADCAST the system refuses datagrams to a broadcast address.
    const int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        socket_failed("Function setsockopt with option SO_BROADCAST failed", errno, port, 41, "SO_BROADCAST");
    // Comes last because the new thread uses sock and port at once.
    tpsv_start_thread("Heartbeating thread", heartbeating_thread, 65536, true, &heartbeat_thread_id, this,
                      "Hb_Rsock::Hb_Rsock");
    thread_started = true;
}

Hb_Rsock::~Hb_Rsock()
{
    if (thread_started) {
        {
            // The flag is set under the lock so that the thread cannot test it, find it false and
            // then miss the notification before it starts to wait.
            std::lock_guard<std::mutex> g(stop_lock);
            stopping = true;
        }
        stop_cv.notify_all();
        // The join must precede the close: the thread may still be in sendto, and a closed
        // descriptor number can be reused by another open.
        pthread_join(heartbeat_thread_id, nullptr);
        tpsv_ttab_del(static_cast<unsigned long>(heartbeat_thread_id), 0);
    }
    if (sock >= 0)
        close(sock);
}

Hb_Rc Hb_Rsock::send(const unsigned long destination[2], char *buffer, int length, int flags)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    // The address word is already in network byte order and is stored as it is; the port comes in
    // host order and is converted.
    to.sin_addr.s_addr = static_cast<uint32_t>(destination[0]);
    to.sin_port = htons(static_cast<uint16_t>(destination[1] != 0 ? destination[1] : static_cast<unsigned long>(port)));
    // A negative length is turned away before the cast, which would make it an enormous size. A
    // datagram sent only in part also counts as a failure.
    if (length < 0 || sendto(sock, buffer, static_cast<size_t>(length), flags, reinterpret_cast<sockaddr *>(&to),
                             sizeof to) != length) {
        // Only the daemon's callers reach this; the heartbeating thread calls sendto itself and
        // leaves myError alone. A later success does not clear the code.
        myError = errno;
        return Hb_Failure;
    }
    return Hb_Success;
}

Hb_Rc Hb_Rsock::receive(unsigned long from[2], packet_str **packet, int &length)
{
    from[0] = from[1] = 0;
    *packet = nullptr;
    length = 0;
    return Hb_Failure;
}

Hb_Rc Hb_Rsock::send_buffer(void *buffer)
{
    const packet_str *p = static_cast<const packet_str *>(buffer);
    // The length comes from the packet itself, so it is checked before it decides how many bytes
    // are read from the buffer.
    if (p->len < 0 || p->len > TPSV_PACKET_MESSAGE_SIZE)
        return Hb_Failure;
    const unsigned long to[2] = {ADDRESS_OF_ID(p->to_id), 0};
    return send(to, static_cast<char *>(buffer), TPSV_PACKET_HEADER_SIZE + p->len, 0);
}

bool Hb_Rsock::wait_for_stop(long us)
{
    std::unique_lock<std::mutex> g(stop_lock);
    // The predicate is tested before sleeping and after each wake-up, so a stop requested earlier
    // returns at once and a spurious wake-up does not end the wait.
    return stop_cv.wait_for(g, std::chrono::microseconds(us), [this] { return stopping; });
}

void *Hb_Rsock::heartbeating_thread(void *self)
{
    static_cast<Hb_Rsock *>(self)->run();
    return nullptr;
}

void Hb_Rsock::run()
{
    main_thread_blocked_init_debug();
    const bool debugging = is_debugging_main_thread_blocked() != 0;
    long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0)
        ticks_per_second = 100;
    thread_set_defl_mask();
    thread_tunable_init(TPSV_THREAD_HEARTBEAT);

    timeval now;
    // The start time is stored first so that the first step measures its gap from here and not
    // from an older value.
    GET_TIME_OF_DAY(now);
    Tmax_hb_thread_not_run.store({0, 0});
    Tlast_hb_thread_run.store(now);

    // The thread's own resource samples: the main thread keeps its own.
    tpsv_resource_use last = {}, delta = {};
    collect_tpsv_resource_use(&last, &delta, 0, 0);
    bool first = true;
    int cycles = 0;
    clock_t ref_ticks = 0, ref_cpu = 0;
    unsigned long ref_packets = 0;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    char msg[TPSV_HB_RECORD_SIZE];

    for (;;) {
        // 1. The processor use of the process, every cpu_cycles cycles.
        tms t;
        // tms_utime and tms_stime cover all threads of the process, so the share can pass 100 % of
        // one processor.
        const clock_t ticks = times(&t);
        const unsigned long packets = tpsv_packets_taken.load();
        // The first pass only sets the reference point; with the standard tuning the first
        // judgement comes 15 cycles, about 30 s, later.
        if (first) {
            first = false;
            ref_ticks = ticks;
            ref_cpu = t.tms_utime + t.tms_stime;
            ref_packets = packets;
        } else if (++cycles >= hb_tuning.cpu_cycles && ticks != static_cast<clock_t>(-1)) {
            const long elapsed = static_cast<long>(ticks - ref_ticks);
            const long used = static_cast<long>(t.tms_utime + t.tms_stime - ref_cpu);
            const bool exceeded = hb_cpu_use_exceeded(elapsed, used, ticks_per_second);
            if (exceeded && hb_cpu_use_is_work(elapsed, packets - ref_packets, ticks_per_second)) {
                ccst_printf("heartbeating_thread",
                            "%lu datagrams in the last %ld msec took %ld msec of CPU: shedding a flood\n",
                            packets - ref_packets, elapsed * 1000 / ticks_per_second, used * 1000 / ticks_per_second);
            } else if (exceeded) {
                collect_tpsv_resource_use(&last, &delta, 0, 0);
                const int cpu_ms = static_cast<int>(used * 1000 / ticks_per_second);
                const int interval_ms = static_cast<int>(elapsed * 1000 / ticks_per_second);
                fc_eid_t eid;
                print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_CPU_USE_ER, FFDC_ERROR, &eid, nullptr, 2, 4, &cpu_ms,
                             4, &interval_ms);
                print_error("heartbeating_thread", 253, progname, cur(), cpu_ms, interval_ms,
                            static_cast<const char *>(eid));
                end_with_core();
            }
            // Each window starts where the last one ended, also after a flood, so an old burst
            // cannot excuse later processor use.
            ref_ticks = ticks;
            ref_cpu = t.tms_utime + t.tms_stime;
            ref_packets = packets;
            cycles = 0;
            collect_tpsv_resource_use(&last, &delta, 0, 0);
        }

        // 2. The heartbeats: each armed record once, as the main thread last signed it.
        const bool stamp = !secIsEncrypting();
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
            heartbeat_info &h = heartbeat_info_array[o];
            int size = 0;
            // A record that is busy or not valid is passed over until the next cycle.
            if (!heartbeat_info_copy(o, msg, &size))
                continue;
            packet_str *p = reinterpret_cast<packet_str *>(msg);
            // The stamp goes into the thread's own copy, never into the record. With encryption
            // on, the packet leaves byte for byte as recorded and keeps its signing time in
            // reserved.
            if (stamp) {
                GET_TIME_OF_DAY(now);
                p->reserved = static_cast<uint32_t>(now.tv_sec);
            }
            to.sin_addr.s_addr = ADDRESS_OF_ID(p->to_id);
            if (sendto(sock, msg, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) != size)
                ++h.num_errors;
            // Counts attempts, failed ones included. The second counter starts again from 0 when
            // main_thread_sending_a_heartbeat is called for the network.
            ++h.num_sent;
            ++h.num_sent_between_main_thread;
        }

        // 3. The limit of ticks without a main-thread check.
        const int limit = hb_main_thread_dead_limit(slowest_adapter_death_interval_sec, debugging);
        Hb_Rsock_hb_thread_num_loops_main_thread_is_dead = limit;

        // 4. The steps.
        for (int step = 0; step < hb_tuning.num_sleeps; ++step) {
            // The tick is counted before the sleep. At a limit of 720, the 720th step in a row
            // without a reset by the main thread ends the process.
            if (++main_thread_is_alive >= limit) {
                if (debugging) {
                    main_thread_blocked_debug();
                    abort();
                }
                collect_tpsv_resource_use(&last, &delta, 0, 0);
                // Turns half-second ticks into seconds: 720 becomes 360.
                const int seconds = limit / 2;
                const int faults = static_cast<int>(delta.majflt);
                const int interval_ms = static_cast<int>(to_ms(delta.last_update));
                fc_eid_t eid;
                print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_THREAD_STUCK_ER, FFDC_ERROR, &eid, nullptr, 3, 4,
                             &seconds, 4, &faults, 4, &interval_ms);
                print_error("heartbeating_thread", 254, progname, cur(), seconds, interval_ms, faults,
                            static_cast<const char *>(eid));
                end_with_core();
            }
            GET_TIME_OF_DAY(now);
            // Stays 0 when the clock was set back, so no negative gap reaches the maximum. The
            // test below looks at whole seconds: with the standard tuning 1.9 s goes on to the
            // next sleep, while 2.0 s leaves the steps and skips it.
            timeval gap = {0, 0};
            const timeval before = Tlast_hb_thread_run.load();
            if (sooner(before, now))
                gap = subtract_time(now, before);
            Tlast_hb_thread_run.store(now);
            if (sooner(Tmax_hb_thread_not_run.load(), gap))
                Tmax_hb_thread_not_run.store(gap);
            // Held up for a long time: the heartbeats are due now.
            if (gap.tv_sec > hb_tuning.slept_too_long_sec)
                break;
            for (heartbeat_info &h : heartbeat_info_array)
                ++h.num_passes;
            // No record lock is held here, so returning at this point leaves nothing locked.
            if (wait_for_stop(hb_tuning.sleep_us))
                return;
        }
    }
}

void create_Rsock(int port)
{
    // Call this only while Rsock is null, since the old pointer is overwritten. The thread is
    // already running before Rsock is set, which is harmless because it works through its own
    // object pointer.
    Rsock = new Hb_Rsock(static_cast<unsigned long>(port));
}

void delete_Rsock()
{
    // Waits for the thread to end. Clearing the pointer afterwards makes tpsv_udp_socket answer -1
    // again.
    delete Rsock;
    Rsock = nullptr;
}

int Rsock_elementsReceived()
{
    return Rsock != nullptr ? Rsock->elementsReceived() : 0;
}

Hb_Rc Rsock_receive(packet_str **packet, int *length)
{
    // The sender's address is required by the call and then dropped.
    unsigned long from[2];
    if (Rsock == nullptr) {
        *packet = nullptr;
        *length = 0;
        return Hb_Failure;
    }
    return Rsock->receive(from, packet, *length);
}

int tpsv_udp_socket()
{
    return Rsock != nullptr ? Rsock->socket() : -1;
}

int tpsv_relay_socket()
{
    static int relay = -1;
    // One attempt is made for the life of the process, whether it succeeds or not. These statics
    // have no lock, which is why the first use belongs to the main thread.
    static bool tried = false;
    if (!tried) {
        tried = true;
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in own = {};
        own.sin_family = AF_INET;
        own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Walks down from 1023 to 512 and moves on only when a port is taken: with 1023 in use and
        // 1022 free, 1022 is kept. Another error, such as a missing privilege, would be the same
        // for the next port, so it ends the search.
        for (int port = 1023; s >= 0 && relay < 0 && port >= 512; --port) {
            own.sin_port = htons(static_cast<uint16_t>(port));
            if (bind(s, reinterpret_cast<sockaddr *>(&own), sizeof own) == 0)
                relay = s;
            else if (errno != EADDRINUSE)
                break;
        }
        if (relay < 0) {
            ccst_printf("tpsv_relay_socket", "no port below 1024 for relayed messages (%s): they leave from the "
                        "daemon's socket, which the reliable messaging library refuses\n", strerror(errno));
            if (s >= 0)
                close(s);
        }
    }
    // The fallback is looked up on each call, so it follows Rsock and is -1 while there is none.
    return relay >= 0 ? relay : tpsv_udp_socket();
}
