// The library's trace component "_RCA" and its five categories. RMACTrace is never
// instantiated: its members are static. The component is registered by the first session
// constructor (initializeRMACTrace) and stays for the life of the process. Records of level
// L in category c are written when c's current detail level is at least L; every category
// starts at level 1.
//
// The level operations do nothing (and return 0) before the component exists, and for a
// category above 4 or a level above 3. A refused level change is unrecoverable: its line is
// printed on standard output and the process aborts. initializeRMACTrace, the level changes
// and getRMACTraceCategoryDetailLevels serialise on theRMACTraceLock; records are written
// without it.
#ifndef RMAC_TRACE_H
#define RMAC_TRACE_H

#include <pthread.h>

#include <CTraceComponent.h>
#include <tr_trace.h>
#include <zt.h>

class ZT_EXPORT RMACTrace {
public:
    static const zt_uint32_t RMAC_TRACE_CATEGORY_SESSION = 0;
    static const zt_uint32_t RMAC_TRACE_CATEGORY_COMMANDGROUP = 1;
    static const zt_uint32_t RMAC_TRACE_CATEGORY_REQUEST = 2;
    static const zt_uint32_t RMAC_TRACE_CATEGORY_RESPONSE = 3;
    static const zt_uint32_t RMAC_TRACE_CATEGORY_CALLBACK = 4;
    static const zt_int32_t theRMACTraceNumberOfCategories = 5;
    static const tr_detail_level_t RMAC_TRACE_LEVEL_ERROR = 0;
    static const tr_detail_level_t RMAC_TRACE_LEVEL_FYI = 1;
    static const tr_detail_level_t RMAC_TRACE_LEVEL_EXCESSIVE_DETAIL = 2;
    static const tr_detail_level_t RMAC_TRACE_LEVEL_INCREDIBLY_EXCRUCIATING_AMOUNT_OF_DETAIL = 3;

    static char *theRMACTraceComponentName;               // "_RCA"
    static char *theRMACTraceCategoryNames[5];            // "RMAC_SESSION" ... "RMAC_CALLBACK"
    static tr_category_description_t theRMACTraceCategoryTable[5]; // {i, name i, 1, 0}
    static kestiv_base::CTraceComponent *theRMACTraceComponent; // null until initialised
    static const int theRMACTraceIsInitted = 1;
    static int theRMACTraceStatus; // theRMACTraceIsInitted once initialised
    static pthread_mutex_t theRMACTraceLock;

    // Registers the component once; 0. A refused registration prints
    // "RMACTrace::initializeRMACTrace: Could not establish CTraceComponent." and throws the
    // trace manager's exception on.
    static zt_int32_t initializeRMACTrace();
    static bool isRMACTraceInitialized();
    static void activateRMACTrace();   // every category to 1
    static void deactivateRMACTrace(); // every category to 0
    // Hands "_RCA:<category name>=<level>" to the trace library; returns 0.
    static tr_detail_level_t setRMACTraceCategoryDetailLevel(unsigned int category,
                                                             unsigned char level);
    // Hands "_RCA:*=<level>" to the trace library.
    static void setAllRMACTraceCategoryDetailLevels(unsigned char level);
    // The category's current level; 0 before initialisation or for a category above 4.
    static tr_detail_level_t getRMACTraceCategoryDetailLevels(unsigned int category);

private:
    RMACTrace() = delete;
    static int lock();
    static int unlock();
};

#endif
