// Double of the network base name with the real answer: the name up to its last "_".
#include <string.h>

#include <tpsv_forward.h>

char *get_net_basename(const char *name, char *out)
{
    const char *cut = strrchr(name, '_');
    const size_t n = cut != nullptr ? static_cast<size_t>(cut - name) : strlen(name);
    memcpy(out, name, n);
    out[n] = '\0';
    return out;
}
