// Word scanning over NUL-terminated text, shared by the readers of /proc and of
// keyword files: words are runs of characters that isspace() does not count as blank.
#ifndef CU_WORDS_H
#define CU_WORDS_H

#include <cctype>

inline bool cu_is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

inline char *cu_skip_space(char *p)
{
    while (*p != '\0' && cu_is_space(*p))
        ++p;
    return p;
}

inline char *cu_skip_word(char *p)
{
    while (*p != '\0' && !cu_is_space(*p))
        ++p;
    return p;
}

#endif
