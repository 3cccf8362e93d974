// MCString: one owned text, never absent (empty by default), compared byte-wise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

class MCString {
public:
    MCString() = default;
    MCString(const char *s) : text_(s ? s : "") {}
    MCString(const char *s, size_t n) : text_(s, n) {}
    explicit MCString(int v) : text_(std::to_string(v)) {}
    explicit MCString(unsigned v) : text_(std::to_string(v)) {}
    virtual ~MCString() = default;

    // The number the text begins with ("%d"), 0 when it does not begin with one.
    int asInt() const { return atoi(text_.c_str()); }
    size_t length() const { return text_.size(); }
    operator const char *() const { return text_.c_str(); }
    char operator[](size_t i) const { return i < text_.size() ? text_[i] : 0; }
    MCString &operator+=(const char *s)
    {
        text_ += s ? s : "";
        return *this;
    }
    bool operator==(const MCString &o) const { return text_ == o.text_; }
    bool operator!=(const MCString &o) const { return text_ != o.text_; }
    bool operator==(const char *s) const { return text_ == (s ? s : ""); }
    bool operator!=(const char *s) const { return !(*this == s); }
    // The sum of the text's bytes.
    uint32_t hashValue() const
    {
        uint32_t h = 0;
        for (unsigned char c : text_)
            h += c;
        return h;
    }

private:
    std::string text_;
};
