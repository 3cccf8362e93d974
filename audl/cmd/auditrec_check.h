// auditrec's check of the message format it fills with its words: only string
// conversions, so that no word can make the format read anything but a string.
#ifndef AUDL_AUDITREC_CHECK_H
#define AUDL_AUDITREC_CHECK_H

namespace auditrec {

// How many inserts auditrec always passes (missing words as empty strings).
constexpr int kInserts = 9;

// True for a format of "%%", "%s" (at most kInserts) or "%N$s" with N from 1 to 9, not
// both kinds of conversion; any other conversion makes it false.
bool validFormat(const char *format);

} // namespace auditrec

#endif
