/* Interim: the calls of the reliable messaging library that the broadcast layer makes,
 * declared as the library declares them, until the library's own header is in the tree.
 * Only the layer's test double implements them meanwhile. */
#ifndef ZT_PRM_H
#define ZT_PRM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRM_SUCCESS 0
#define PRM_NODATA (-2)
#define PRM_BADSEC (-3)

#define PRM_FLAG_OOB 0xC0000000u

enum {
    PRM_E_QUEUE_FULL = 1001,
    PRM_E_BAD_MESSAGE = 1005,
    PRM_E_SELF = 1009,
    PRM_E_NO_MEMORY = 1013,
    PRM_E_ENQUEUE = 1014,
    PRM_E_BAD_NODE = 1015,
    PRM_E_NO_SUCH_HANDLE = 1016,
};

typedef struct _PrmResult {
    int Node;
    int ApplHandle;
    int RC;
    int Errno;
    int UseCnt;
} PrmResult_t;

typedef void (*PrmCallbackFn_t)(PrmResult_t result);

extern int PrmErrno;

int PrmInit(const char *ServiceName, PrmCallbackFn_t CallbackFn, int *ReadSock, int *ICMPSock);
int PrmSet(int IntervalSecs, int Intervals, int TotalSecs, int SendWindow);
int PrmSendTo(int Node, void *Message, int Length, int ApplHandle, unsigned int Flags);
int PrmMcastTo(int *Node, int NodeCnt, void *Message, int Length, int ApplHandle, unsigned int Flags);
int PrmRecvFrom(int *Node, void *Message, int *Length, unsigned int *Flags);
int PrmRetry(void);
int PrmPurge(int ApplHandle);
int PrmWaiting(void);
const char *PrmStrerror(int errorCode);
int PrmMaxTrailerSize(void);

#ifdef __cplusplus
}
#endif

#endif
