// The audit log file: one memory map (kestiv_base::CMemMap) holding every audit record of
// every subsystem, one record per block, in one doubly linked chain ordered by time. The
// file is checked when it is opened, converted from the older "AUDT" form, or rebuilt
// from whatever sound records it still holds; from then on records are added, linked,
// walked and removed in place. What the file needs to know of subsystems and templates
// (which are defined, the field types of a template) and what it reports back (each
// record's subsystem, time and block size) goes through the LogSchema handlers the
// owner registers; this layer knows nothing of the resource manager framework.
//
// Threads: none of its own and no lock: the owner serialises every call (the log's
// reader/writer lock). An allocation may move the mapping: addresses are derived from
// offsets again after allocRecord.
#ifndef AUDITRM_AUDITLOGFILE_H
#define AUDITRM_AUDITLOGFILE_H

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <CMemMap.h>

#include "AuditLogLayout.h"

namespace auditrm {

// What the log needs of its owner. Called from the log's operations only.
class LogSchema {
public:
    virtual ~LogSchema();
    // The shape of template `templateId` of the subsystem at index `subsystem`, or null
    // when the subsystem or the template is not defined. The shape lives at least as
    // long as the owner's lock on the log.
    virtual const RecordShape *shapeOf(uint32_t subsystem, uint32_t templateId) = 0;
    // Counts: everything zeroed (the total, and each subsystem's count, bytes and times).
    virtual void resetCounts() = 0;
    // One record of the subsystem, with its time and its block's size.
    virtual void countRecord(uint32_t subsystem, int64_t time, uint32_t blockSize) = 0;
    // A walk's times (mode 1): reset for one subsystem, or every one (-1); widened by
    // the time of a record that stays.
    virtual void resetTimes(int64_t subsystem) = 0;
    virtual void updateTimes(uint32_t subsystem, int64_t time) = 0;
    // Trace texts of the open, check, conversion and rebuild.
    virtual void note(const char *text) = 0;
};

// A failure of the log's start that ends the daemon: the operation and the failing call.
class LogError : public std::runtime_error {
public:
    LogError(const char *operation, const char *call, int code);
    const char *operation;
    const char *call;
    int code;
};

// How prepare found the file, for the trace and the tests.
enum class Opened { Created, Sound, Converted, Rebuilt };

class AuditLog {
public:
    // Nothing is opened yet (prepare does).
    AuditLog(std::string path, std::string bakPath, LogSchema *schema);
    // Writes the map back and closes it.
    ~AuditLog();
    AuditLog(const AuditLog &) = delete;
    AuditLog &operator=(const AuditLog &) = delete;

    // The start: a lone ".bak" becomes the log, a ".bak" beside the log is removed; the
    // log is opened (made, mode 0600, when missing), then by its header's magic
    // converted ("AUDT"), checked and when unsound rebuilt ("AUD2"), or begun (a new
    // file). A file whose map cannot be used (damaged map, no map header) is rebuilt
    // from its bytes, so that no sound record is lost. Throws the map's exceptions when
    // the file cannot be opened at all and LogError when a rebuild or conversion fails.
    Opened prepare();
    // Whether the chain is sound (see the .cpp); counts each record through the schema
    // while it walks.
    bool checkLogOk();
    // Rebuilds the log into the ".bak" file from every sound record the current bytes
    // hold, in time order, then puts it in the log's place.
    void recoverLog();
    // Rewrites an "AUDT" log in the current form.
    void convertLog();

    kestiv_base::CMemMap *map() { return itsMap.get(); }
    unsigned char *base();
    LogHeader header();
    void setHeader(const LogHeader &h);
    RecordHeader record(uint32_t off);
    CommonValues common(uint32_t off);
    // The block size of the record at off (header included).
    uint32_t blockSize(uint32_t off);

    // A block for a record of size bytes, as the record actions ask for one: with room
    // in the file, first without growing it (compress between two tries); then growing
    // it. 0 when there is none (also when the file would pass kMaxFileSize).
    uint32_t allocRecord(uint32_t size, bool mayGrow);
    // Links a filled record into the chain by its time, walking back from the newest.
    void linkByTime(uint32_t off, int64_t time);
    // Writes a record of `size` bytes (recordSize) into the block at off with the next
    // sequence number (stored back in the header) and links it by its time; returns the
    // sequence number. The record is whole before the header and the links change, so
    // a process killed on the way leaves no record or a whole one.
    int64_t placeRecord(uint32_t off, uint32_t size, CommonValues common, const RecordShape &shape,
                        const zt_value_t *values);
    // Unlinks the record, zeroes its magic and body length and frees its block; returns
    // the block's size.
    uint32_t removeRecord(uint32_t off);

    // The walks: every record, those of one subsystem, those of one subsystem and
    // template. Each reads the next offset before it calls fn, so fn may remove the record
    // it is given (fn returns true when it did). In mode 1 the covered subsystems' times
    // are reset first and widened by every record that stays.
    using Visit = std::function<bool(uint32_t off, const CommonValues &c)>;
    void scanAllRecords(int mode, const Visit &fn);
    void scanSSRecords(uint32_t subsystem, int mode, const Visit &fn);
    void scanTPRecords(uint32_t subsystem, uint32_t templateId, int mode, const Visit &fn);

    // Writes the map back (msync).
    void sync();

private:
    void scan(int64_t subsystem, int64_t templateId, int mode, const Visit &fn);
    void openMap();
    void rebuildFrom(const unsigned char *bytes, uint64_t size, bool headerTrusted);
    void replaceWithBak(std::unique_ptr<kestiv_base::CMemMap> fresh);

    std::string itsPath;
    std::string itsBakPath;
    LogSchema *itsSchema;
    std::unique_ptr<kestiv_base::CMemMap> itsMap;
};

} // namespace auditrm

#endif
