// Standard error into a temporary file while the object lives: where the service log's
// lines go while the logs are not open, for tests that look for the messages expected.
#ifndef TPSV_STDERR_CAPTURE_H
#define TPSV_STDERR_CAPTURE_H

#include <stdio.h>
#include <unistd.h>

#include <string>

namespace tpsvtest {

class Stderr {
public:
    Stderr()
    {
        fflush(stderr);
        saved_ = dup(2);
        file_ = tmpfile();
        dup2(fileno(file_), 2);
    }
    ~Stderr()
    {
        fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        fclose(file_);
    }
    Stderr(const Stderr &) = delete;
    Stderr &operator=(const Stderr &) = delete;

    std::string text()
    {
        fflush(stderr);
        std::string out;
        rewind(file_);
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, file_)) > 0;)
            out.append(buf, n);
        return out;
    }
    bool has(const std::string &s) { return text().find(s) != std::string::npos; }
    int count(const std::string &s)
    {
        const std::string t = text();
        int n = 0;
        for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1))
            ++n;
        return n;
    }

private:
    int saved_ = -1;
    FILE *file_ = nullptr;
};

} // namespace tpsvtest

#endif
