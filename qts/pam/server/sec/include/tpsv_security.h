// Packet signing with the cluster's shared key and the key segment that publishes the
// keys to local clients. The daemon holds the key in use (current), the one in use
// before the last change (previous) and up to 10 keys of the key file (the cache), read
// from the typed key file named by HB_ZTKF_PATH through libmsgsec. Outgoing packets are
// signed by the status in force (the previous one while a refresh quiesces, so that all
// daemons switch together); received ones are checked against any of the keys.
//
// Two modes, by realm: compatible (WOLQ) signs the 68 header bytes 8-75 and carries the
// signature's first 4 bytes in Treceive's microseconds; realm mode (MIRVA, CLUSTER)
// signs the header and the body and puts the whole signature (S bytes, S in Treceive's
// microseconds) before the body, counted in len. Treceive's seconds carry the key's
// version; an unsigned packet has Treceive {0, 0}. Everything here runs on the main
// thread, except secIsEncrypting, which any thread may call.
#ifndef TPSV_SECURITY_H
#define TPSV_SECURITY_H

#include <stddef.h>
#include <stdint.h>

#include <ztsec_types.h>

#include <tpsv_key_segment.h>

struct packet_str;

// The key segment's records (security_information): tpsv_key_segment.h, shared with the
// modules, which check their neighbours' heartbeats with its keys.

// ---- the daemon's view ----------------------------------------------------------------

struct Hb_Security_Status {
    int securityOn;
    int keyCount; // keys in the file when the key was read
    int WOLQ_compatible;
    sec_key_desc key;
    int signatureLen; // of signatures made with this key (0 without one)
};
struct Hb_Key_Cache {
    sec_key_desc keyCache[10];
    uint32_t keyCacheCount;
};

// Security events of the last status change.
enum { SEC_EVENT_NONE = 0, SEC_EVENT_OFF = 1, SEC_EVENT_ON = 2, SEC_EVENT_KEY_CHANGED = 4 };

extern Hb_Security_Status currentSecStatus;
extern Hb_Security_Status previousSecStatus;
extern Hb_Key_Cache secKeyCache;
extern int secEvent;
extern int oldKeyCount;       // packets accepted with an older key since the last change
extern int use_full_msg;      // realm mode: the signature covers the body too
extern char secKeyFile[4096]; // the key file path last read (HB_ZTKF_PATH)
extern int secShmid;          // the key segment, -1 while there is none
extern security_information *security_info;

// The widest signature any key type makes (RSA-1024), and the widest one a received
// packet may carry.
constexpr int TPSV_MAX_SIGNATURE = 128;
constexpr int TPSV_MAX_RECEIVED_SIGNATURE = 1024;

// ---- state changes (main thread) --------------------------------------------------------

// Takes a security setting into use (start-up: isRefresh 0; refresh: 1). At a refresh the
// event (off, on, key changed, none) moves the current status to the previous one and
// reads the key; the segment is rewritten. An unusable key file records TS_SECKEY_ER and
// ends the daemon through its exit path.
void secStatus(int isRefresh, int securityOn);
// secStatus with the arguments saved for a re-read (never armed: every failure ends the
// daemon, so nothing is left to retry).
void secStatusAgain();
// True when security is off or the key file's active version is the one in use.
int secCheckLatestKey();
// The key file's active version; -2 with securityOn 0, -1 when the file cannot be read
// (logged: 784, 786 or 787).
int secGetLatestKey(int securityOn);
// Reads the key file and takes the key of the version into use, refilling the cache; 0,
// or 1 on failure (logged: 784 or 785).
int secQueryStatus(int version);
// Copies a status's key and flags into another and clears the first; 1 when the key was
// copied. copyKey: 1 when to now holds from's key (or none, for an empty from).
int moveSecStatus(Hb_Security_Status *from, Hb_Security_Status *to);
int copyKey(sec_key_desc *from, sec_key_desc *to);

// ---- the key segment (main thread) ------------------------------------------------------

// Creates, attaches and fills the segment at start-up; exit status 8 when it cannot be
// made (2523-018, 2523-020, 2523-021). A segment found under the key is replaced only
// when root made it and it has the segment's size.
void secInitSharedMem();
// Publishes the current state: sequence_number 0, both statuses, the cache, then the
// number before + 1.
void secUpdateSharedMem();
// At exit: releases every key, detaches and removes the segment.
void secEnd();

// ---- packets ---------------------------------------------------------------------------

// The bytes a signature adds to an outgoing packet now: the signature length of the
// status in force in realm mode, 0 in compatible mode or unsigned. GSsend makes room.
int secSigOverhead();
// Signs an outgoing packet in place, which has secSigOverhead() bytes of room after its
// body. 1 when it may be sent; 0 when it must be dropped: the signing failed, or in realm
// mode the body and the signature would pass 9488 bytes (message 788 in both cases).
int secMesgEncryption(packet_str *packet);
// Checks a received packet whose len the caller has checked against the bytes received.
// 1 accepts (in realm mode the signature is taken off: len counts the body alone), 0
// rejects (message 789 with the reason). delay receives |time of day - reserved| for a
// signed packet checked with security on.
int secMesgAuthent(packet_str *packet, int &delay);
// The signature check proper with one key: 1 or 0.
int secCheckSum(sec_key_desc *key, packet_str *packet);
// Whether one more signature of a packet from source may be checked now: each source
// gets TPSV_VERIFY_PER_SOURCE checks a second (a burst of twice that), all sources
// together TPSV_VERIFY_ALL, so one source cannot take the processor with forged
// signatures. Main thread.
constexpr int TPSV_VERIFY_PER_SOURCE = 1000;
constexpr int TPSV_VERIFY_ALL = 20000;
bool tpsv_verify_budget(uint32_t source);
// Forgets the budgets (tests).
void tpsv_verify_budget_reset();

// Signed packets seen: a packet whose signature (with its key version and send time)
// came before within the signed window is a replay. tpsv_signature_of is taken before
// the check (which takes a realm signature off the body); tpsv_first_sighting records
// it after the check passed and answers whether it is new. Heartbeats are repeated as
// they were signed and are not asked about. Keeps at most TPSV_SEEN_SIGNATURES, the
// oldest going first. Main thread.
constexpr int TPSV_SEEN_SIGNATURES = 65536;
uint64_t tpsv_signature_of(const packet_str *packet, int length);
bool tpsv_first_sighting(uint64_t signature);
void tpsv_seen_signatures_reset();
// The signature bytes at the start of the body of a signed outgoing packet (realm mode),
// else 0.
int secSignatureInBody(const packet_str *packet);
// Whether outgoing packets are signed now: during the quiescent state of a refresh the
// previous status decides, else the current one. Any thread.
int secIsEncrypting();
// The current key's version when security is on, else 0.
int secSVCStatus();

#endif
