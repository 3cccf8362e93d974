// Memory pinning: locks what the machines list asks for (program text, data and heap,
// thread stacks, the shared libraries' segments) and then follows the heap as it grows,
// page by page, through the counting allocator's hook. The program's own segments come
// from its program headers and the libraries' from /proc/self/maps, read by path and
// permissions at any address width; the heap is the break's region, so a block outside
// it is a mapping of its own and is locked whole.
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_thread_kinds.h>
#include <tpsv_timers.h>
#include <tpsv_tunable.h>

#include <cu_clock.h>

#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <vector>

std::atomic<int> tpsv_pin_flags{0};
int page_size = 4096;
int phy_page_size = 4096;

namespace {

const char kMaps[] = "/proc/self/maps";

std::mutex tpsv_pin_lock; // guards curr_pinned_page and the request's work
uintptr_t page_mask = ~static_cast<uintptr_t>(4095);
uintptr_t curr_pinned_page = 0;
std::atomic<uintptr_t> tpsv_pin_large_alloc_addr{0};

uintptr_t current_break()
{
    return reinterpret_cast<uintptr_t>(sbrk(0));
}

// ---- the program image ----------------------------------------------------------------

struct Range {
    uintptr_t start, end;
};

struct Image {
    std::vector<Range> text; // read-only loadable segments: text and read-only data
    std::vector<Range> data; // writable ones: initialised and zero-filled data
};

int collect_main(dl_phdr_info *info, size_t, void *out)
{
    Image &img = *static_cast<Image *>(out);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        const Range r = {info->dlpi_addr + ph.p_vaddr, info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
        ((ph.p_flags & PF_W) != 0 ? img.data : img.text).push_back(r);
    }
    return 1; // the first object is the program itself
}

const Image &image()
{
    static const Image img = [] {
        Image i;
        dl_iterate_phdr(collect_main, &i);
        return i;
    }();
    return img;
}

uintptr_t total(const std::vector<Range> &v)
{
    uintptr_t n = 0;
    for (const Range &r : v)
        n += r.end - r.start;
    return n;
}

// ---- /proc/self/maps ------------------------------------------------------------------------

struct MapsLine {
    uintptr_t start, end;
    char perms[5];
    const char *path; // into the line; "" for an anonymous mapping
};

bool hex(const char *&p, uintptr_t &out)
{
    uintptr_t v = 0;
    int digits = 0;
    for (;; ++p, ++digits) {
        int d;
        if (*p >= '0' && *p <= '9')
            d = *p - '0';
        else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
        else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
        else
            break;
        if (digits == 16)
            return false; // does not fit
        v = v << 4 | static_cast<uintptr_t>(d);
    }
    out = v;
    return digits > 0;
}

bool decimal(const char *&p)
{
    uint64_t v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
        const uint64_t d = static_cast<uint64_t>(*p - '0');
        if (v > (UINT64_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    return digits > 0;
}

bool parse_maps_line(const char *line, MapsLine &m)
{
    if (line == nullptr)
        return false;
    const char *p = line;
    uintptr_t ignored;
    if (!hex(p, m.start) || *p++ != '-' || !hex(p, m.end) || *p++ != ' ' || m.end < m.start)
        return false;
    static const char kPerm[4][4] = {"r-", "w-", "x-", "ps-"};
    for (int i = 0; i < 4; ++i, ++p) {
        if (*p == '\0' || strchr(kPerm[i], *p) == nullptr)
            return false;
        m.perms[i] = *p;
    }
    m.perms[4] = '\0';
    if (*p++ != ' ' || !hex(p, ignored) || *p++ != ' ')
        return false;
    // The device: major and minor in hexadecimal ("fd:01").
    if (!hex(p, ignored) || *p++ != ':' || !hex(p, ignored) || *p++ != ' ')
        return false;
    if (!decimal(p) || (*p != ' ' && *p != '\n' && *p != '\0'))
        return false;
    while (*p == ' ')
        ++p;
    m.path = p;
    return true;
}

bool is_library(const MapsLine &m)
{
    if (m.perms[3] != 'p' || m.path[0] != '/')
        return false;
    const char *slash = strrchr(m.path, '/');
    return strstr(slash, ".so") != nullptr;
}

template <class F> bool each_maps_line(F f)
{
    FILE *fp = fopen(kMaps, "re");
    if (fp == nullptr)
        return false;
    char *line = nullptr;
    size_t room = 0;
    while (getline(&line, &room, fp) > 0)
        if (!f(line))
            break;
    free(line);
    fclose(fp);
    return true;
}

// The start of the break's region: the heap's first page, or the initial break while
// nothing has grown it. The heap only grows from there.
uintptr_t heap_base()
{
    static std::atomic<uintptr_t> base{0};
    uintptr_t b = base.load(std::memory_order_relaxed);
    if (b != 0)
        return b;
    b = current_break();
    each_maps_line([&](const char *line) {
        MapsLine m;
        if (parse_maps_line(line, m) && strncmp(m.path, "[heap]", 6) == 0) {
            b = m.start;
            return false;
        }
        return true;
    });
    base.store(b, std::memory_order_relaxed);
    return b;
}

void lock_failed(const char *call, int rc, int err)
{
    print_imsg(739, progname, static_cast<long>(CurAdap), __FILE_NAME__, static_cast<long>(__LINE__), call,
               static_cast<long>(rc), static_cast<long>(err));
}

// Locks [start, end); false (reported) on failure.
bool lock_range(uintptr_t start, uintptr_t end)
{
    if (end <= start)
        return true;
    const int rc = mlock(reinterpret_cast<void *>(start), end - start);
    if (rc != 0) {
        lock_failed("mlock", rc, errno);
        return false;
    }
    return true;
}

uintptr_t page_of(uintptr_t address)
{
    return address & page_mask;
}

// Fills the given bytes below the caller's frame with zeros, so that the stack's pages
// are there before they are locked; the lowest address comes back.
__attribute__((noinline)) uintptr_t touch_below(size_t bytes)
{
    void *p = alloca(bytes);
    memset(p, 0, bytes);
    asm volatile("" : : "r"(p) : "memory");
    return reinterpret_cast<uintptr_t>(p);
}

// The stack room below the current position, or -1 when it cannot be told.
long stack_room()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return -1;
    void *low = nullptr;
    size_t size = 0;
    const int rc = pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return -1;
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here > reinterpret_cast<uintptr_t>(low) ? static_cast<long>(here - reinterpret_cast<uintptr_t>(low)) : 0;
}

} // namespace

void tpsv_pin_init()
{
    if (FILE *f = fopen(kMaps, "re"))
        fclose(f);
    else
        print_error("tpsv_pin_init", 266, progname, kMaps, kMaps);
    page_size = phy_page_size = static_cast<int>(sysconf(_SC_PAGESIZE));
    page_mask = ~static_cast<uintptr_t>(page_size - 1);
    utsname u = {};
    if (uname(&u) == 0 && u.machine[0] == 'i' && u.machine[1] != '\0' && u.machine[2] == '8' && u.machine[3] == '6') {
        // A 32-bit program on an IA-64 processor: its real pages are 16 KiB.
        if (FILE *f = fopen("/proc/cpuinfo", "re")) {
            char line[256] = "";
            for (int i = 0; i < 3 && fgets(line, sizeof line, f) != nullptr; ++i) {
            }
            char w1[16], w2[16], w3[16], extra[2];
            if (sscanf(line, "%15s %15s %15s %1s", w1, w2, w3, extra) == 3 && strcmp(w1, "arch") == 0 &&
                strcmp(w2, ":") == 0 && strcmp(w3, "IA-64") == 0)
                phy_page_size = 16384;
            fclose(f);
        }
    }
    image();
    heap_base();
    ccst_printf("tpsv_pin_init", "System reports CPU is %s, page size %dKB, real page size %dKB\n", u.machine,
                page_size / 1024, phy_page_size / 1024);
    pin_keep_warm(nullptr);
}

int tpsv_pin_shlib_seg_type(const char *line, void **start, unsigned int *size)
{
    MapsLine m;
    if (!parse_maps_line(line, m))
        return -1;
    if (!is_library(m))
        return 0;
    *start = reinterpret_cast<void *>(m.start);
    const uintptr_t n = m.end - m.start;
    *size = n > UINT32_MAX ? UINT32_MAX : static_cast<unsigned int>(n);
    return strcmp(m.perms, "r-xp") == 0 ? 1 : 2;
}

void tpsv_pinning(int flags)
{
    if ((flags & ~TPSV_PIN_ALL) != 0)
        print_error("tpsv_pinning.Linux", 252, progname, static_cast<long>(CurAdap), __FILE_NAME__, __LINE__, flags,
                    static_cast<int>(TPSV_PIN_ALL));
    flags &= TPSV_PIN_ALL;
    std::lock_guard<std::mutex> g(tpsv_pin_lock);
    tpsv_pin_flags = flags;
    munlockall();
    curr_pinned_page = 0;
    if (flags == TPSV_PIN_ALL) {
        // Every mapping made from now on is locked; what exists is locked below, part by
        // part, as for the single requests (not every mapping: reserved address space,
        // such as a sanitizer's shadow, is not the daemon's memory).
        const int rc = mlockall(MCL_FUTURE);
        if (rc == 0)
            curr_pinned_page = page_of(current_break() - 1);
        else
            lock_failed("mlockall", rc, errno);
    }
    const Image &img = image();
    if ((flags & TPSV_PIN_TEXT) != 0)
        for (const Range &r : img.text)
            lock_range(r.start, r.end);
    if ((flags & TPSV_PIN_DATA) != 0) {
        bool ok = true;
        for (const Range &r : img.data)
            ok = lock_range(r.start, r.end) && ok;
        const uintptr_t brk = current_break();
        ok = lock_range(heap_base(), brk) && ok;
        curr_pinned_page = ok ? page_of(brk - 1) : 0;
    }
    if ((flags & (TPSV_PIN_TEXT | TPSV_PIN_DATA)) != 0) {
        const bool read = each_maps_line([&](const char *line) {
            void *start;
            unsigned int size;
            const int type = tpsv_pin_shlib_seg_type(line, &start, &size);
            if (type < 0)
                return false;
            if (type > 0 && (flags & type) != 0)
                lock_range(reinterpret_cast<uintptr_t>(start), reinterpret_cast<uintptr_t>(start) + size);
            return true;
        });
        if (!read)
            lock_failed("fopen", -1, errno);
    }
    if ((flags & TPSV_PIN_STACK) != 0) {
        int count = -1;
        void *stack_room_;
        unsigned int size_room;
        tpsv_ttab_for_all_call(&count, nullptr, nullptr, &stack_room_, &size_room, 1, tpsv_pin_stack);
    }
}

void tpsv_pin_warmup_stack(int type, void **stack_start, unsigned int *stack_size)
{
    size_t size = type == TPSV_THREAD_MAIN ? 262144 : 16384;
    if (type == TPSV_THREAD_MAIN) {
        // Room for the stack in use (up to the next MiB above it) and the warm-up.
        const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        const uintptr_t mib = 1u << 20;
        const rlim_t want = static_cast<rlim_t>(((here + mib) & ~(mib - 1)) - here + size + 1024 +
                                                static_cast<uintptr_t>(phy_page_size));
        rlimit rl;
        if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
            rl.rlim_cur = rl.rlim_max == RLIM_INFINITY || rl.rlim_max >= want ? want : rl.rlim_max;
            setrlimit(RLIMIT_STACK, &rl);
        }
    }
    size = (size + 15) & ~static_cast<size_t>(15);
    // A thread's stack is fixed: the warm-up must fit below this frame with a page to
    // spare for its own frames (touch_below's, memset's). The space is given back when
    // it returns, so no more is kept: a 32 KB thread (the signal, accept and client
    // threads) holds the 16 KB beside its descriptor and thread-local data.
    const long room = type == TPSV_THREAD_MAIN ? -1 : stack_room();
    const long margin = 4096;
    if (room >= 0 && static_cast<long>(size) > room - margin) {
        ccst_printf("tpsv_pin_warmup_stack", "Cannot allocate %d KB stack. Program may crash without trace.\n",
                    static_cast<int>((size + 1023) / 1024));
        size = room > margin ? static_cast<size_t>(room - margin) & ~static_cast<size_t>(15) : 0;
    }
    *stack_start = size > 0 ? reinterpret_cast<void *>(touch_below(size)) : nullptr;
    *stack_size = static_cast<unsigned int>(size);
}

int tpsv_pin_stack(int n, unsigned long *, int *, void **stacks, unsigned int *sizes)
{
    if ((tpsv_pin_flags & TPSV_PIN_STACK) == 0)
        return 0;
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        const uintptr_t s = reinterpret_cast<uintptr_t>(stacks[i]);
        if (s != 0 && !lock_range(s, s + sizes[i]))
            ++failed;
    }
    return -failed;
}

extern "C" void tpsv_pin_new_data(void *address, unsigned int size)
{
    if (size == 0)
        return;
    const int flags = tpsv_pin_flags.load(std::memory_order_relaxed);
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    const bool in_heap = a >= heap_base() && a < current_break();
    if (!in_heap)
        tpsv_pin_large_alloc_addr = a;
    if (flags == TPSV_PIN_ALL || (flags & TPSV_PIN_DATA) == 0)
        return;
    uintptr_t from = 0, to = 0;
    {
        std::lock_guard<std::mutex> g(tpsv_pin_lock);
        if ((tpsv_pin_flags & TPSV_PIN_DATA) == 0 || tpsv_pin_flags == TPSV_PIN_ALL)
            return;
        if (!in_heap) {
            from = a;
            to = a + size;
        } else {
            const uintptr_t last = page_of(a + size - 1);
            if (last <= curr_pinned_page)
                return;
            from = curr_pinned_page != 0 ? curr_pinned_page + static_cast<uintptr_t>(page_size) : page_of(a);
            to = last + static_cast<uintptr_t>(page_size);
            curr_pinned_page = last;
        }
    }
    lock_range(from, to);
}

void tpsv_pin_mem_status(int *flags, long *text_kb, long *data_kb, long *heap_kb)
{
    const auto kb = [](uintptr_t bytes) { return static_cast<long>((bytes + 1023) / 1024); };
    if (flags != nullptr)
        *flags = tpsv_pin_flags;
    if (text_kb != nullptr)
        *text_kb = kb(total(image().text));
    if (data_kb != nullptr)
        *data_kb = kb(total(image().data));
    if (heap_kb != nullptr) {
        const uintptr_t brk = current_break(), base = heap_base();
        long k = kb(brk > base ? brk - base : 0);
        const uintptr_t large = tpsv_pin_large_alloc_addr;
        if (large != 0)
            each_maps_line([&](const char *line) {
                MapsLine m;
                if (!parse_maps_line(line, m))
                    return false;
                if (large >= m.start && large < m.end) {
                    k += kb(m.end - m.start);
                    return false;
                }
                return true;
            });
        *heap_kb = k;
    }
}

int pin_shm_segment(char *, int)
{
    return 0;
}

tunable_listener &tpsv_tunable_listener()
{
    static tunable_listener l;
    return l;
}

void pin_keep_warm(void *)
{
    static bool first = true;
    if (!first && tpsv_tunable_listener().keepWarm != nullptr)
        tpsv_tunable_listener().keepWarm();
    first = false;
    if (daemon_timer_p == nullptr)
        return;
    timeval at;
    GET_TIME_OF_DAY(at);
    at.tv_sec += 5;
    daemon_timer_p->schedule(pin_keep_warm, nullptr, at);
}
