// The editor of the DIZ access control file (ztdiz.acls): it adds, replaces and removes
// entry lines of one stanza and removes whole stanzas, copying every other line through
// untouched, and asks the system resource controller to have the DIZ daemon reread the
// file. The managed-node agent, the management-domain server and the stanza command use
// it unchanged.
//
// An edit writes a new version beside the file (F.new_file) and renames it onto F, so a
// reader sees the old or the new file, never a partial one. Editors serialise on an
// exclusive flock of F (an edit gives up after 3 seconds); once it holds the lock an editor checks
// that its descriptor is still the file named F and starts again when another editor
// renamed a new version in between. The first edit through an object keeps F's former
// content as the hard link F.orig (none when F was empty).
#pragma once

#include <pthread.h>

struct StanzaEntry;

class ACLFile {
public:
    // The entry's type column: "C", "R", "*"; any other value writes nothing.
    enum PermissionType { CLASS = 0, RESOURCE = 1, BOTH = 2 };
    // The entry's permission column: "", "r", "w", "rw"; any other value writes nothing.
    enum PermissionLevel { NONE = 0, READ = 1, WRITE = 2, READ_WRITE = 3 };

    // Remembers the file's path (at most 503 characters, so that F.new_file fits in 512;
    // a longer one makes every edit answer 1; null means
    // "/var/zt/cfg/ztdiz.acls") and the template that fills a missing one (null means
    // "/usr/sbin/kestiv/cfg/ztdiz.acls"; another only in tests). Opens nothing.
    explicit ACLFile(const char *path = nullptr, const char *template_path = nullptr);
    ~ACLFile();
    ACLFile(const ACLFile &) = delete;
    ACLFile &operator=(const ACLFile &) = delete;

    // The three edits. Results: 0 done; 1 the file or its new version cannot be opened,
    // or the swap (backup link, rename) failed, F as it was; 2 the file is locked by
    // another editor for 3 seconds, or an edit through this object runs in
    // another thread; 3 reading the file failed; 4 a stanza name that does not begin
    // with a letter (or holds white space or a control character, or is longer than 128
    // characters), an empty identity or one with white space or a control character, a
    // comment with a control character: nothing is written, since such text would forge
    // lines; -1 (DeleteEntries) no memory. On any failure F is unchanged and no new
    // version is left behind. One edit at a time per object; objects on the same file,
    // in one process or several, serialise on the file lock.

    // Makes the entries part of stanza `stanza`, first in it, each replacing the first
    // old line of its identity (letter case ignored); a missing stanza is appended with
    // the entries and the two defaults (root@LOCALHOST rw, LOCALHOST r).
    int AddOrUpdateEntries(const char *stanza, const StanzaEntry *entries, int count);
    // Removes from the stanza, per identity, the first entry line of that identity.
    int DeleteEntries(const char *stanza, const char *const *identities, int count);
    // Removes the stanza's header, entry and blank lines; its comment lines stay.
    int DeleteStanza(const char *stanza);

private:
    enum Mode { ADD_OR_UPDATE, DELETE_ENTRIES, DELETE_STANZA };
    int edit(const char *stanza, const StanzaEntry *entries, int count, Mode mode);

    pthread_mutex_t _file_mutex;
    char _input_file_name[513];
    char _output_file_name[513];
    char _backup_file_name[513];
    char _template_file_name[513];
    bool _backup_file_created;
};

// One entry to write or to match.
struct StanzaEntry {
    char HostName[129];                 // the identity, the entry line's first token
    ACLFile::PermissionType PermType;   // type column
    ACLFile::PermissionLevel PermLevel; // permission column
    char Comment[129];                  // written after " # "; empty for none

    // Fills the record; each text is cut at 128 characters; null gives the empty text.
    void init(const char *identity, ACLFile::PermissionType type, ACLFile::PermissionLevel level,
              const char *comment);
    // Prints "[identity][type][level][comment]" and a line end to standard output.
    void dump() const;
};

// The column texts of a type and a level, as the tables above (static texts).
const char *get_permission_type(ACLFile::PermissionType type);
const char *get_permission_level(ACLFile::PermissionLevel level);

// Asks the system resource controller to refresh the DIZ daemon's subsystem "ztdiz":
// 0 when the request was delivered and answered, -1 otherwise. Any thread.
int refreshdiz();
