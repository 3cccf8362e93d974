// The output engine: every character for standard output passes through it. A record
// starts with its header (file index, date, time, thread, component as chosen); its
// body is indented by the thread's nesting depth, which ">>" and "<<" at the start of a
// body raise and lower, and every later line of the record keeps that indent. Control
// characters are escaped on the way out, and one lock keeps the buffer whole between the
// main thread, which prints, and reading threads, which flush before they report.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "../tr_clutil.h"
#include "tv.h"

namespace tv {

Time record_time(const unsigned char *record, const unsigned char basis[16])
{
    Time t;
    trc::to_time(trf::get32(record + 20), trf::get32(record + 24), basis, &t.sec, &t.nsec);
    return t;
}

void Output::emit(char c)
{
    buf_.push_back(c);
    column_ = c == '\n' ? 0 : column_ + 1;
    if (buf_.size() >= 65536)
        flush_locked();
}

// C0 controls but tab and newline, DEL, and C1 controls written in UTF-8 (0xC2 0x80 to
// 0xC2 0x9F) come out as \xHH.
void Output::raw(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    auto escape = [this](unsigned char b) {
        static const char hex[] = "0123456789abcdef";
        emit('\\');
        emit('x');
        emit(hex[b >> 4]);
        emit(hex[b & 15]);
    };
    if (lead_c2_) {
        lead_c2_ = false;
        if (u >= 0x80 && u <= 0x9F) {
            escape(0xC2);
            escape(u);
            return;
        }
        emit('\xC2');
    }
    if (u == 0xC2) {
        lead_c2_ = true;
        return;
    }
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7F) {
        escape(u);
        return;
    }
    emit(c);
}

void Output::text(const char *s, size_t n)
{
    std::lock_guard g(lock_);
    for (size_t i = 0; i < n; ++i)
        raw(s[i]);
}

void Output::flush()
{
    std::lock_guard g(lock_);
    flush_locked();
}

void Output::flush_locked()
{
    if (lead_c2_) {
        lead_c2_ = false;
        buf_.push_back('\xC2');
    }
    size_t off = 0;
    while (fd_ >= 0 && off < buf_.size()) {
        ssize_t w = write(fd_, buf_.data() + off, buf_.size() - off);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            break; // a closed pipe: SIGPIPE ends the command
        }
        off += static_cast<size_t>(w);
    }
    buf_.clear();
}

void Output::begin_record(ReportFile &f, const unsigned char *record, int files)
{
    std::lock_guard g(lock_);
    if (column_ != 0)
        raw('\n');
    nest_ = &f.nests[trf::get32(record + 16)];
    Time t = record_time(record, f.basis);
    if (!f.printed_any || t > f.newest_printed) {
        f.newest_printed = t;
        f.printed_any = true;
    }
    char field[128];
    if (files > 1) {
        std::snprintf(field, sizeof field, "[%2.2d]", f.index);
        text(field, std::strlen(field));
    }
    // Microseconds rounded; a rounding up to the next second carries into it.
    uint32_t usec = (t.nsec + 500) / 1000, sec = t.sec;
    if (usec >= 1000000) {
        usec -= 1000000;
        ++sec;
    }
    time_t when = static_cast<time_t>(sec);
    struct tm tm;
    localtime_r(&when, &tm);
    for (char c : anchor().fields) {
        size_t n = 0;
        if (c == 'c') {
            char comp[5] = {};
            std::memcpy(comp, record + 12, 4);
            n = static_cast<size_t>(std::snprintf(field, sizeof field, " %4.4s", comp));
        } else if (c == 'd') {
            n = strftime(field, sizeof field, " %Ex", &tm);
        } else if (c == 'i') {
            n = static_cast<size_t>(
                std::snprintf(field, sizeof field, " T(%3d)", static_cast<int>(trf::get32(record + 16))));
        } else if (c == 't') {
            n = strftime(field, sizeof field, " %EX", &tm);
            n += static_cast<size_t>(std::snprintf(field + n, sizeof field - n, ".%06d",
                                                   static_cast<int>(usec)));
        }
        text(field, std::min(n, sizeof field - 1));
    }
    indent_base_ = column_ + 1;
    phase_ = Phase::Marker;
    held_ = 0;
}

// A body character while the record's nesting marker may still come.
void Output::body_char(char c)
{
    if (phase_ == Phase::Marker && (c == '>' || c == '<')) {
        held_ = c;
        phase_ = Phase::Held;
        return;
    }
    if (phase_ == Phase::Held) {
        if (c == held_) {
            if (c == '>') {
                nest_->entry_pending = true;
            } else if (nest_->depth > 0) {
                if (--nest_->depth == 0)
                    nest_->blank_pending = true;
            }
            held_ = 0;
            phase_ = Phase::Indent;
            return;
        }
        if (c == '>' || c == '<')
            return; // the other marker is dropped, the first stays held
    }
    open_body();
    raw(c);
}

// The first body character comes: indent by the depth and print a held marker.
void Output::open_body()
{
    indent_ = indent_base_ + 2u * nest_->depth;
    while (column_ < indent_)
        raw(' ');
    if (held_)
        raw(held_);
    held_ = 0;
    phase_ = Phase::Body;
}

void Output::put(char c)
{
    std::lock_guard g(lock_);
    if (!nest_) {
        raw(c);
        return;
    }
    if (phase_ != Phase::Body) {
        body_char(c);
        return;
    }
    if (column_ == 0 && c != '\n')
        while (column_ < indent_)
            raw(' ');
    raw(c);
}

void Output::put(const char *s, size_t n)
{
    std::lock_guard g(lock_);
    for (size_t i = 0; i < n; ++i)
        put(s[i]);
}

void Output::vprintf(const char *fmt, va_list ap)
{
    std::lock_guard g(lock_);
    char buf[4096];
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (n > 0)
        put(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

void Output::printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

void Output::end_record()
{
    std::lock_guard g(lock_);
    if (!nest_)
        return;
    if (phase_ == Phase::Held) // a body of one marker character: it is text after all
        open_body();
    if (nest_->entry_pending) {
        ++nest_->depth;
        nest_->entry_pending = false;
    }
    if (column_ != 0)
        raw('\n');
    if (nest_->blank_pending) {
        raw('\n');
        nest_->blank_pending = false;
    }
    nest_ = nullptr;
    phase_ = Phase::Body;
}

} // namespace tv
