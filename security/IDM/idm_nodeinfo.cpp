// The reader of ztsec.nodeinfo: stanzas that begin with a NODE line and hold at most one
// NAME, ADDRESS and CLUSTER line each, keywords in any case. A stanza is entered into the
// trees when it ends (at the next NODE line or the end of the text); the first fault
// anywhere makes the whole file invalid. Lines and values are bounded (4095 characters a
// line, 255 a name or address, 63 a cluster name).
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>
#include <vector>

#include "idm_internal.h"

namespace {

enum Keyword { K_NODE, K_NAME, K_ADDRESS, K_CLUSTER, K_NONE };

struct Stanza {
    bool open = false;
    bool seen[4] = {};
    std::vector<std::string> values[4];
};

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

Keyword keyword(const char *p, size_t n)
{
    if (n >= 7 && strncasecmp(p, "ADDRESS", 7) == 0)
        return K_ADDRESS;
    if (n >= 7 && strncasecmp(p, "CLUSTER", 7) == 0)
        return K_CLUSTER;
    if (n >= 4 && strncasecmp(p, "NODE", 4) == 0)
        return K_NODE;
    if (n >= 4 && strncasecmp(p, "NAME", 4) == 0)
        return K_NAME;
    return K_NONE;
}

int invalid()
{
    return idm__raise(IDM_S_CONFIG, IM_NODEINFO_BAD);
}

// A new element of the key with copies of the clusters, or null.
idm_cl_element *element(const std::string &key, const std::vector<std::string> &clusters)
{
    idm_cl_element *e = static_cast<idm_cl_element *>(calloc(1, sizeof *e));
    if (e == nullptr)
        return nullptr;
    e->key = strdup(key.c_str());
    e->clusters = static_cast<char **>(calloc(clusters.size(), sizeof(char *)));
    if (e->key == nullptr || e->clusters == nullptr) {
        idm__cl_cleanup(e);
        return nullptr;
    }
    for (const std::string &c : clusters) {
        if ((e->clusters[e->count] = strdup(c.c_str())) == nullptr) {
            idm__cl_cleanup(e);
            return nullptr;
        }
        ++e->count;
    }
    return e;
}

int enter(const std::vector<std::string> &keys, const std::vector<std::string> &clusters,
          rst_tree_t *tree)
{
    for (const std::string &key : keys) {
        idm_cl_element *e = element(key, clusters);
        if (e == nullptr)
            return idm__no_memory("idm__clmap_parse", sizeof *e);
        void *p = e;
        const int rc = rst_insert(tree, &p);
        if (rc == 0)
            idm__cl_cleanup(e); // an earlier stanza entered this key first
        else if (rc != 1) {
            idm__cl_cleanup(e);
            return idm__raise(SEC_S_INTERNAL_ERR, IM_NODEINFO_TREE);
        }
    }
    return 0;
}

int finish(Stanza *s, rst_tree_t *names, rst_tree_t *addresses)
{
    if (!s->open)
        return 0;
    if (s->values[K_CLUSTER].empty() ||
        (s->values[K_NAME].empty() && s->values[K_ADDRESS].empty()))
        return invalid();
    int rc = enter(s->values[K_NAME], s->values[K_CLUSTER], names);
    if (rc == 0)
        rc = enter(s->values[K_ADDRESS], s->values[K_CLUSTER], addresses);
    *s = Stanza{};
    return rc;
}

int parse(const char *text, size_t length, rst_tree_t *names, rst_tree_t *addresses)
{
    Stanza stanza;
    const char *p = text;
    const char *end = text + length;
    while (p < end) {
        const char *eol = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
        if (eol == nullptr)
            eol = end;
        const char *line = p;
        p = eol + (eol < end ? 1 : 0);
        if (size_t(eol - line) > IDM_NODEINFO_LINE || memchr(line, '\0', size_t(eol - line)))
            return invalid();
        while (line < eol && blank(*line))
            ++line;
        if (line == eol || *line == '#')
            continue;
        const Keyword k = keyword(line, size_t(eol - line));
        const char *colon = static_cast<const char *>(memchr(line, ':', size_t(eol - line)));
        if (k == K_NONE || colon == nullptr)
            return invalid();
        if (k == K_NODE) {
            const int rc = finish(&stanza, names, addresses);
            if (rc != 0)
                return rc;
            stanza.open = true;
            continue;
        }
        if (!stanza.open || stanza.seen[k])
            return invalid();
        stanza.seen[k] = true;
        const size_t limit = k == K_CLUSTER ? IDM_CLUSTER_MAX : IDM_HOST_MAX;
        for (const char *v = colon + 1; v < eol;) {
            while (v < eol && blank(*v))
                ++v;
            const char *start = v;
            while (v < eol && !blank(*v))
                ++v;
            if (v == start)
                continue;
            if (size_t(v - start) > limit)
                return invalid();
            stanza.values[k].emplace_back(start, size_t(v - start));
        }
    }
    return finish(&stanza, names, addresses);
}

} // namespace

int idm__clmap_parse(const char *text, size_t length, rst_tree_t *names, rst_tree_t *addresses)
{
    try {
        return parse(text, length, names, addresses);
    } catch (const std::bad_alloc &) {
        return idm__no_memory("idm__clmap_parse", 0);
    }
}
