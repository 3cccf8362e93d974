// The engine test's own libmonclient calls, in a unit of their own: the client's header
// and the daemon's name the same constants.
#ifndef RESMOND_ENGINE_MC_H
#define RESMOND_ENGINE_MC_H

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include <zt.h>

namespace rsmtest {

// A resource handle's five words.
using Handle = std::array<uint32_t, 5>;
// The handle they make.
zt_resource_handle_t handle_of(const Handle &w);

// One session on this node's daemon; `failure` tells which call failed.
class McSession {
public:
    McSession();
    ~McSession();
    McSession(const McSession &) = delete;
    McSession &operator=(const McSession &) = delete;
    bool ok() const { return sess_ != 0; }
    // The handles an enumerate of the class gave.
    std::vector<Handle> enumerate(const char *class_name);
    // Defines a resource of the class with its Name and NodeIDs {node_id}: its handle.
    Handle define(const char *class_name, const char *name, uint64_t node_id);
    // One group (ordered or not) of a query of `attribute` by each handle; per query
    // "ERRNUM" and, when it has the attribute, " VALUE" (an integer, a string, or the
    // elements of a string array joined by ",").
    std::vector<std::string> queries(const std::vector<Handle> &handles, const char *attribute, bool ordered);
    std::string failure;
    // The session's handle, for a test's own calls.
    uint64_t handle() const { return sess_; }

private:
    uint64_t sess_ = 0;
};

// Defines R1 to R3 of TestClass on this node (the daemon confines a selection to this
// node's resources, and testrm's file gives its own none): "" when all three are
// defined, else which call failed. This node's id in *node when given.
std::string define_r1_to_r3_here(uint64_t *node = nullptr);

} // namespace rsmtest

#endif
