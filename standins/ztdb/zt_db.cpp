// libzt_db, the stand-in memory-debug library: no debugging allocator, so no figures and
// no allocation list; the memory map is the kernel's /proc/<pid>/maps, each line checked
// field by field and sorted into the seven region types. A map is one C++ object whose
// first member is the C record handed out, so its release is one delete.
#include <zt_db.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Map {
    db_memmap_t c{};                            // first: db_memmap_t * is a Map *
    std::vector<db_region_t> regions[DB_REGION_TYPES];
    std::deque<std::string> paths;              // a deque keeps the strings in place
};
static_assert(offsetof(Map, c) == 0);

// A hexadecimal number of 1 to 16 digits at the front of s, taken off it.
bool hex(std::string_view &s, uint64_t *out)
{
    size_t n = 0;
    uint64_t v = 0;
    while (n < s.size() && n < 17) {
        const char c = s[n];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            break;
        v = v << 4 | static_cast<uint64_t>(d);
        ++n;
    }
    if (n == 0 || n > 16)
        return false;
    s.remove_prefix(n);
    *out = v;
    return true;
}

// The next field (up to a blank), taken off s with the blanks after it.
std::string_view field(std::string_view &s)
{
    const size_t end = s.find(' ');
    std::string_view f = s.substr(0, end);
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    return f;
}

bool startsWith(std::string_view s, std::string_view p)
{
    return s.substr(0, p.size()) == p;
}

db_region_type_t typeOf(const char *perms, std::string_view path)
{
    if (path == "[heap]")
        return DB_REGION_HEAP;
    if (path == "[stack]" || startsWith(path, "[stack:"))
        return DB_REGION_STACK;
    if (startsWith(path, "/SYSV") || startsWith(path, "/dev/shm/") || (path.empty() && perms[3] == 's'))
        return DB_REGION_SHMEM;
    if (path.empty() || path.front() != '/')
        return DB_REGION_ANON;
    if (perms[2] == 'x')
        return DB_REGION_TEXT;
    if (perms[1] == 'w' && perms[3] == 'p')
        return DB_REGION_DATA;
    return DB_REGION_MAPPED;
}

// One line "start-end perms offset dev inode [path]"; false when it is none.
bool parseLine(std::string_view line, Map *m)
{
    uint64_t start, end, offset;
    if (!hex(line, &start) || line.empty() || line.front() != '-')
        return false;
    line.remove_prefix(1);
    if (!hex(line, &end) || end < start || line.empty() || line.front() != ' ')
        return false;
    field(line);
    const std::string_view perms = field(line);
    if (perms.size() != 4 || (perms[0] != 'r' && perms[0] != '-') || (perms[1] != 'w' && perms[1] != '-') ||
        (perms[2] != 'x' && perms[2] != '-') || (perms[3] != 'p' && perms[3] != 's'))
        return false;
    std::string_view f = field(line);
    if (!hex(f, &offset) || !f.empty())
        return false;
    const std::string_view dev = field(line);
    if (dev.size() < 3 || dev.find(':') == std::string_view::npos)
        return false;
    f = field(line);
    if (f.empty() || f.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    db_region_t r{};
    r.db_start = static_cast<uintptr_t>(start);
    r.db_end = static_cast<uintptr_t>(end);
    memcpy(r.db_perms, perms.data(), 4);
    const db_region_type_t t = typeOf(r.db_perms, line);
    m->paths.emplace_back(line);
    r.db_path = m->paths.back().c_str();
    m->regions[t].push_back(r);
    const size_t size = static_cast<size_t>(end - start);
    m->c.db_total += size;
    m->c.db_type_total[t] += size;
    return true;
}

} // namespace

extern "C" {

int db_malloc_stats_1(db_malloc_stats_t *stats)
{
    if (stats)
        memset(stats, 0, sizeof *stats);
    return -1;
}

int db_parse_memmap_1(const char *text, size_t length, db_memmap_t **map)
{
    if (map)
        *map = nullptr;
    if (!map || (!text && length)) {
        errno = EINVAL;
        return -1;
    }
    Map *m = new (std::nothrow) Map;
    if (!m) {
        errno = ENOMEM;
        return -1;
    }
    try {
        std::string_view rest(text ? text : "", length);
        while (!rest.empty()) {
            const size_t nl = rest.find('\n');
            const std::string_view line = rest.substr(0, nl);
            rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
            parseLine(line, m);
        }
    } catch (const std::bad_alloc &) {
        delete m;
        errno = ENOMEM;
        return -1;
    }
    for (int t = 0; t < DB_REGION_TYPES; ++t) {
        m->c.db_count[t] = static_cast<unsigned int>(m->regions[t].size());
        m->c.db_regions[t] = m->regions[t].empty() ? nullptr : m->regions[t].data();
    }
    *map = &m->c;
    return 0;
}

int db_get_memmap_1(pid_t pid, db_memmap_t **map)
{
    if (map)
        *map = nullptr;
    const std::string path = pid == 0 ? std::string("/proc/self/maps") : "/proc/" + std::to_string(pid) + "/maps";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        if (n == 0)
            break;
        try {
            text.append(buf, static_cast<size_t>(n));
        } catch (const std::bad_alloc &) {
            close(fd);
            errno = ENOMEM;
            return -1;
        }
    }
    close(fd);
    return db_parse_memmap_1(text.data(), text.size(), map);
}

void db_free_memmap_1(db_memmap_t *map)
{
    delete reinterpret_cast<Map *>(map);
}

const char *db_region_type_name_1(int type)
{
    static const char *const names[DB_REGION_TYPES] = {"Text",          "Data",         "Heap",     "Stack",
                                                       "Shared Memory", "Mapped Files", "Anonymous"};
    return type >= 0 && type < DB_REGION_TYPES ? names[type] : nullptr;
}

int db_print_allocs_1(size_t, int (*)(const char *, void *), void *)
{
    return 0;
}

} // extern "C"
