// The small types and constants that every part of the topology daemon shares: result
// codes, booleans, group status, heartbeat directions, address and node limits, the
// daemon packet's sizes, and the "off" value of protocol timers.
#ifndef TPSV_TYPES_H
#define TPSV_TYPES_H

#include <stdint.h>
#include <sys/time.h>

#include <hb_client_records.h> // Hb_Rc, Hb_Boolean, Hb_Group_Status, the node and packet limits

// Heartbeat neighbours: element 0 belongs to the neighbour that calc_neighbor yields,
// element 1 to the one that neighbor yields.
enum Direction_t {
    EUpStream = 0,
    EDownStream = 1,
    EFirstDirection = 0,
    ELastDirection = 1,
    EOutOfRange = 2
};

// The adapter and node events reported to clients, as the bits a subscription asks for
// (Hb_Config_Update belongs to the client service's own configuration subscriptions);
// 0 and 7 are names for log lines only.
enum Hb_Events {
    Hb_No_Event = 0,
    Hb_Death = 1,
    Hb_Join = 2,
    Hb_New_Group = 4,
    Hb_All_Events = 7,
    Hb_Config_Update = 128
};

enum NetmonStatus { NMS_UNSET = 0, NMS_UP = 1, NMS_DOWN = 2 };

constexpr int TPSV_MAX_GROUP = 1025;  // ids in a GSid_array
constexpr int TPSV_MAX_CONFIG = 64;   // entries in a config_array

constexpr uint32_t UNKNOWN_IP_ADDR = 0xFFFFFFFEu;
constexpr uint32_t DISABLED_IP_ADDR = 0xFFFFFFFFu;

// A protocol timer whose tv_sec holds this value is off.
constexpr long TPSV_TIMER_OFF = 0x7FFFFFFF;
// A timer that is off.
constexpr timeval TPSV_OFF_TIME = {TPSV_TIMER_OFF, 0};

#endif
