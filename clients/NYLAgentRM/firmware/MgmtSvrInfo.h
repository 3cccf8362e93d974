// A hardware console's record as the partition firmware keeps it in one console slot:
// the console's host name and address and the secret key it shares with this partition,
// with the partition's own identity attached. The record text is
//   ... VskHostName=<name>; ... VskIPAddr=<address>; ... DIZKey=<hex>; ... DIZKeyLength=<n>; ...
// each keyword found by a plain search of the whole text (any order, other text between),
// each value running to the next ';' or the end. The key is never traced: traces show
// the printable form, in which every occurrence of the key text is replaced by 'x'.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <string>

#include <ztsec.h>

class MgmtSvrInfo {
public:
    // Empty fields and key; slotName (at most 2 characters kept, null taken as "") names
    // the slot. The first record made in the process fills the partition identity.
    explicit MgmtSvrInfo(const char *slotName = "");
    // Every field copied; the copy owns its own key bytes.
    MgmtSvrInfo(const MgmtSvrInfo &other);
    MgmtSvrInfo &operator=(const MgmtSvrInfo &other);
    ~MgmtSvrInfo();

    // Fills the fields from a record text. 0 parsed; 1 a keyword is missing; 2 a value is
    // empty or not valid: a host name that is not 1 to 120 of letters, digits, '.', '-',
    // '_'; an address over 19 characters; a key that is not 1 to 256 hexadecimal digits;
    // a key length that is not the number of bytes the key text converts to (half its
    // length, rounded up). Fields stored before a failing step stay stored. Any thread;
    // one record is not shared between threads while it parses.
    // Then the address is looked up (_convertHostToFQDN) and a name other than the
    // record's is traced as a warning; the record's name is kept.
    int Parse(const char *text);
    // Parse without the look-up: the fields alone (no name service is asked).
    int parseFields(const char *text);

    // The partition identity (once per process, under _static_data_mutex).
    void _initStaticData() const;

    char VSKSlotName[3];
    char VSKHostname[121];
    char VSKIPAddr[20];
    char printableSlotString[2049];
    sec_buffer_desc Key; // length and bytes owned by this record (freed with free)
    char SecretKey[257];
    int SecretKeyLength;
    char MTMS[257];
    char LPARId[26];

    static pthread_mutex_t _static_data_mutex;
    static bool _initComplete;
    static char _MTMS_[257];
    static char _LPARId_[26];

private:
    void copyFrom(const MgmtSvrInfo &other);
};

// The console host name check (the management server class checks its host names the
// same way): 1 to 255 of letters, digits, '.', '-' and '_'.
bool consoleHostNameValid(const char *name);

// A record text with every occurrence of its key text (the value of "DIZKey=", compared
// without regard to case) replaced by as many 'x'; a text without a key value unchanged.
std::string printableRecord(const char *text);

// The partition identity from the machine's type-model, serial number and partition
// number (null: unknown): mtms "<type-model>*<serial>" when both are known, else empty;
// lparId the number in three or more digits, 0 when unknown. Both cut to their sizes.
void formatPartitionIdentity(const char *typeModel, const char *serial, const unsigned int *partitionNumber,
                             char *mtms, size_t mtmsSize, char *lparId, size_t lparIdSize);

// The host's full name: a dotted IPv4 address by its reverse name, else a host name by
// its official name; an unknown host leaves out untouched. At most size - 1 characters
// and a NUL are written. Any thread.
void _convertHostToFQDN(const char *host, char *out, size_t size);
