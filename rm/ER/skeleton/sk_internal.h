// What the skeleton's class and resource control points share: the request shapes that
// differ only in whose sets and definitions they use.
#ifndef RM_SKELETON_INTERNAL_H
#define RM_SKELETON_INTERNAL_H

#include <functional>
#include <vector>

#include <rm_skeleton.h>

namespace rmsk::detail {

// An error object answered and released at the end of its scope.
struct Owned {
    cu_error_t *e = nullptr;
    explicit Owned(cu_error_t *err) : e(err) {}
    ~Owned()
    {
        if (e)
            cu_rel_error_1(e);
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
};

using MakeError = std::function<cu_error_t *()>;
using Report = std::function<void(int *ids, unsigned int count)>;

inline bool validId(int id, unsigned int defs)
{
    return id >= 0 && static_cast<unsigned int>(id) < defs;
}

// The valid ids of a request, each once, in order; with bits, only those set.
std::vector<int> takenIds(const int *ids, unsigned int count, unsigned int defs, const IdSet *bits);

// Notification: enable sets each valid id's bit and reports those that were clear (through
// the response); disable clears and answers every id. Each not-valid id gets invalid().
void enableIds(IdSet &bits, unsigned int defs, int *ids, unsigned int count,
               kestiv_rmf::RMAttributeValueResponse *response, const MakeError &invalid, const Report &report);
void disableIds(IdSet &bits, unsigned int defs, int *ids, unsigned int count,
                kestiv_rmf::RMAttributeIdResponse *response, const MakeError &invalid);
// Monitoring: start sets each valid id's bit (also when set) and reports them all; stop
// clears and answers every id, not-valid ones traced.
void startIds(IdSet &bits, unsigned int defs, rm_monitoring_data_t *items, unsigned int count,
              kestiv_rmf::RMAttributeValueResponse *response, const MakeError &invalid, const Report &report);
void stopIds(IdSet &bits, unsigned int defs, int *ids, unsigned int count,
             kestiv_rmf::RMAttributeIdResponse *response, const MakeError &invalid, const char *what);

// Frees the pointer-valued values read for the ids (types from defs).
void freeValues(const kestiv_rmf::RMPersAttrDef *defs, const std::vector<int> &ids, std::vector<zt_value_t> &values);

} // namespace rmsk::detail

#endif
