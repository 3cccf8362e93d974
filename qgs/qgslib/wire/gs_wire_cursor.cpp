// The bounded cursor: every take and put checks the bytes left before it moves, with
// comparisons that cannot wrap (n against what is left, never at + n against the end).
#include <gs_wire_cursor.h>

#include <string.h>

namespace qgs_wire {

bool Reader::take(void *out, size_t n)
{
    if (!ok_ || n > left())
        return refuse();
    if (n != 0)
        memcpy(out, body_ + at_, n);
    at_ += n;
    return true;
}

bool Reader::bytes(Bytes &out, size_t n)
{
    if (!ok_ || n > left())
        return refuse();
    out = Bytes(body_ + at_, n);
    at_ += n;
    return true;
}

bool Reader::text(std::string &out, size_t width)
{
    Bytes field;
    if (!bytes(field, width))
        return false;
    const void *zero = memchr(field.data(), 0, field.size());
    const size_t n = zero ? size_t(static_cast<const uint8_t *>(zero) - field.data()) : field.size();
    out.assign(reinterpret_cast<const char *>(field.data()), n);
    return true;
}

bool Reader::to(size_t offset)
{
    if (!ok_ || offset < at_ || offset > length_)
        return refuse();
    at_ = offset;
    return true;
}

bool Writer::put(const void *p, size_t n)
{
    if (!ok_ || n > limit_ - at_)
        return refuse();
    if (n != 0)
        memcpy(buffer_ + at_, p, n);
    at_ += n;
    return true;
}

bool Writer::zeros(size_t n)
{
    if (!ok_ || n > limit_ - at_)
        return refuse();
    if (n != 0)
        memset(buffer_ + at_, 0, n);
    at_ += n;
    return true;
}

bool Writer::text(std::string_view t, size_t width)
{
    if (t.size() > width)
        return refuse();
    return bytes(bytes_of(t)) && zeros(width - t.size());
}

} // namespace qgs_wire
