// The module log: every thread formats its line (time stamp first) and queues it; one
// log thread writes, flushes and rotates the file into three numbered generations, each
// new file beginning with a banner that tells which process this is and how its adapter
// stands. The file also becomes the process's standard output and standard error.
#ifndef NIM_LOG_H
#define NIM_LOG_H

#include <pthread.h>
#include <stdio.h>
#include <time.h>

#include <atomic>

#include <tpsv_safequeue.h>

constexpr int NIM_LOG_LINE = 256;         // a line with its stamp, cut to 255 characters
constexpr long NIM_LOG_WRAP_SIZE = 204799; // a file beyond this is rotated

class nim_log {
public:
    // Rotates an existing file at path to path.001 (so each start begins afresh), opens
    // the path and starts the log thread. In a directory others may write to, only a
    // regular file of our own is renamed or written: otherwise the lines go to standard
    // output.
    explicit nim_log(const char *path);
    // Queues the stop and waits (at most 2 s) for the queue to empty.
    ~nim_log();
    nim_log(const nim_log &) = delete;
    nim_log &operator=(const nim_log &) = delete;

    // One line when level <= the log's level; the format brings its own newline. Any
    // thread; from the log thread itself the line is written at once.
    void log(int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
    void set_logging_level(int level) { log_level.store(level); }
    int get_logging_level() const { return log_level.load(); }

    // Waits (at most 2 s) until every line queued so far is written.
    void drain();

    // What the banner of a new file says about the adapter: true with the address and
    // the last health answer while it is open. Set by the process (null: closed).
    static bool (*adapter_state)(char *address, size_t address_size, const char **netmon);

private:
    static void *thread_main(void *self);
    void open_log();
    void close_log();
    void log_wrap();
    void write_line(const char *line);

    SafeQueue log_queue;
    std::atomic<int> log_level{3};
    char log_filename[256] = {};
    FILE *fp = nullptr;
    int incarnation_number = 1;
    pthread_t log_thread_id{};
    time_t start_time;
    int is_first_open = 1;
    std::atomic<long> lines_queued{0}, lines_done{0};
};

extern nim_log *nim_log_p;

// Moves path.002 to path.003, path.001 to path.002 and path to path.001, each only while
// both names are regular files of our own (or the new name is free); failures other
// than a missing file are logged through reporter (may be null).
void nim_rotate_generations(const char *path, nim_log *reporter);

// nim_log_p->log when the log exists (before it, nothing).
void nim_logf(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
