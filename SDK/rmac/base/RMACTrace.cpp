// The library's trace component "_RCA": registered on the first session, never removed.
#include <stdio.h>
#include <stdlib.h>

#include <RMACTrace.h>

#include "rmac_internal.h"

// Registers one trace component with five categories, then lets callers set and read its detail
// levels. Registration has to come first: until it has succeeded, the setters do nothing and the
// getter answers 0. Levels are set through a text specification handed to the trace library, while
// reading asks the component object itself. One mutex serialises registering, setting and reading.
char *RMACTrace::theRMACTraceComponentName = const_cast<char *>("_RCA");
char *RMACTrace::theRMACTraceCategoryNames[5] = {
    const_cast<char *>("RMAC_SESSION"), const_cast<char *>("RMAC_COMMANDGROUP"),
    const_cast<char *>("RMAC_REQUEST"), const_cast<char *>("RMAC_RESPONSE"),
    const_cast<char *>("RMAC_CALLBACK")};
// Takes its pointers out of the names array, which therefore stands above it: statics of one
// source file are initialised in order of definition.
tr_category_description_t RMACTrace::theRMACTraceCategoryTable[5] = {
    {0, RMACTrace::theRMACTraceCategoryNames[0], 1, 0},
    {1, RMACTrace::theRMACTraceCategoryNames[1], 1, 0},
    {2, RMACTrace::theRMACTraceCategoryNames[2], 1, 0},
    {3, RMACTrace::theRMACTraceCategoryNames[3], 1, 0},
    {4, RMACTrace::theRMACTraceCategoryNames[4], 1, 0},
};
kestiv_base::CTraceComponent *RMACTrace::theRMACTraceComponent = nullptr;
int RMACTrace::theRMACTraceStatus = 0;
pthread_mutex_t RMACTrace::theRMACTraceLock = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Last valid index into the five-entry category arrays, so it has to move with them.
constexpr unsigned int kMaxCategory = 4;
constexpr unsigned int kMaxLevel = 3;

// Unrecoverable: the caller's process cannot go on with levels it did not ask for.
[[noreturn]] void refused(const char *spec, int rc)
{
    printf("Error tr_set_trace_levels(%s) code[%d]\n", spec, rc);
    // abort() need not flush stdio buffers, so the message could be lost without this.
    fflush(stdout);
    abort();
}

void apply(const char *spec)
{
    int rc = tr_set_trace_levels_1(spec);
    if (rc != 0)
        refused(spec, rc);
}

} // namespace

int RMACTrace::lock() { return pthread_mutex_lock(&theRMACTraceLock); }
int RMACTrace::unlock() { return pthread_mutex_unlock(&theRMACTraceLock); }

zt_int32_t RMACTrace::initializeRMACTrace()
{
    lock();
    // Tested under the lock, so two threads starting together cannot both register.
    if (isRMACTraceInitialized()) {
        unlock();
        return 0;
    }
    if (theRMACTraceComponent != nullptr) {
        printf("RMACTrace::initializeRMACTrace: component without initialisation.\n");
        fflush(stdout);
        abort();
    }
    try {
        theRMACTraceComponent = kestiv_base::CTraceManager::newComponent(
            theRMACTraceComponentName, theRMACTraceCategoryTable,
            static_cast<unsigned int>(theRMACTraceNumberOfCategories));
    } catch (...) {
        printf("RMACTrace::initializeRMACTrace: Could not establish CTraceComponent.\n");
        fflush(stdout);
        // The lock is given back before the exception leaves. Component and status are still
        // unset, so a later call can try again.
        unlock();
        throw;
    }
    theRMACTraceStatus = theRMACTraceIsInitted;
    unlock();
    return 0;
}

bool RMACTrace::isRMACTraceInitialized()
{
    return (theRMACTraceStatus & theRMACTraceIsInitted) != 0;
}

// Category 2 with level 1 builds "_RCA:RMAC_REQUEST=1". The result is 0 whether the level was
// applied or the arguments were out of range.
tr_detail_level_t RMACTrace::setRMACTraceCategoryDetailLevel(unsigned int category,
                                                             unsigned char level)
{
    if (!isRMACTraceInitialized() || category > kMaxCategory || level > kMaxLevel)
        return 0;
    char spec[256];
    snprintf(spec, sizeof spec, "%s:%s=%d", theRMACTraceComponentName,
             theRMACTraceCategoryNames[category], level);
    lock();
    // Comes back only on success, since a refusal aborts the process; the unlock below needs no
    // error path.
    apply(spec);
    unlock();
    return 0;
}

void RMACTrace::setAllRMACTraceCategoryDetailLevels(unsigned char level)
{
    if (!isRMACTraceInitialized() || level > kMaxLevel)
        return;
    char spec[256];
    snprintf(spec, sizeof spec, "%s:*=%d", theRMACTraceComponentName, level);
    lock();
    apply(spec);
    unlock();
}

void RMACTrace::activateRMACTrace() { setAllRMACTraceCategoryDetailLevels(RMAC_TRACE_LEVEL_FYI); }

void RMACTrace::deactivateRMACTrace()
{
    setAllRMACTraceCategoryDetailLevels(RMAC_TRACE_LEVEL_ERROR);
}

tr_detail_level_t RMACTrace::getRMACTraceCategoryDetailLevels(unsigned int category)
{
    if (!isRMACTraceInitialized() || category > kMaxCategory)
        return 0;
    lock();
    tr_detail_level_t level = theRMACTraceComponent->getDetailLevel(static_cast<int>(category));
    unlock();
    return level;
}
