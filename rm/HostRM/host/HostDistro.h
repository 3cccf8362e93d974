// The distribution of the host, from the first release file of six that exists, and the
// readers of their versions apart from the files (static library hostrm_distro), so that
// tests and the fuzz target feed them texts. The list and its order are fixed: Red Hat,
// SuSE, turbolinux, Mandrake, Debian, Caldera.
#ifndef HOSTRM_DISTRO_H
#define HOSTRM_DISTRO_H

#include <stddef.h>

#include <string>

namespace hostrm {

struct DistroEntry {
    const char *releaseFile;
    int id; // 1 Red Hat, 2 SuSE, 3 turbolinux, 4 Caldera, 5 Debian, 6 Mandrake
    const char *name;
};
extern const DistroEntry distroList[];
extern const int distroListCount; // 6

// The version in a release file's text by the distribution's id, at most maxLength
// characters:
//   1: the first word of the first line (128 bytes at most) that begins with a digit and
//      starts the line or follows white space ("Red Hat Linux release 7.2 (Enigma)": 7.2);
//   2: in the first line (128 bytes at most each) that begins, after white space, with
//      "VERSION": "=" (white space around it), then a word beginning with a digit; that
//      line ends the search;
//   5: the first word of the text, at most 8 characters (empty for a text of none);
//   any other id, or no such word: "Unknown".
std::string distroVersion(int id, const char *text, size_t length, size_t maxLength);

} // namespace hostrm

#endif
