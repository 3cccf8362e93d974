// What the condition class's files share: the holds of its two kinds of recursive mutex.
#ifndef RIRU_COND_INTERNAL_H
#define RIRU_COND_INTERNAL_H

#include "ConditionRccp.h"

namespace riru {

// Holds a class's mutex for a scope.
class ClassHold {
public:
    explicit ClassHold(ConditionRccp *c) : itsClass(c) { itsClass->CondLock(); }
    ~ClassHold() { itsClass->CondUnlock(); }
    ClassHold(const ClassHold &) = delete;
    ClassHold &operator=(const ClassHold &) = delete;

private:
    ConditionRccp *itsClass;
};

// Holds a condition's resource mutex for a scope.
class ResourceHold {
public:
    explicit ResourceHold(ConditionRcp *c) : itsRcp(c) { itsRcp->CondLock(); }
    ~ResourceHold() { itsRcp->CondUnlock(); }
    ResourceHold(const ResourceHold &) = delete;
    ResourceHold &operator=(const ResourceHold &) = delete;

private:
    ConditionRcp *itsRcp;
};

} // namespace riru

#endif
