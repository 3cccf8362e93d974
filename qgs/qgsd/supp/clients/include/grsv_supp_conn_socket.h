// The daemon's listening socket for its local clients (QGSD_SUPP_SOCK), its file mode and
// group owner, and the admission of each connection.
//
// A client is known only by what the kernel says of it: SockAcpt::AcceptAndGetUserID
// takes the peer's user and group from SO_PEERCRED, and only when the client bound its
// own end to a 0600 socket of that user, in a directory reached without a link (that
// file, and no other, is removed). A connection without that identity is refused in
// every mode, also root's.
//
// Modes, decided once when the socket is created:
//   QGSD_FREE_SOCKET equal to the free-socket word   0666, every known user admitted
//   no client user group (QGSD_GRSVUSER_GROUP, "grsvuser")   0600, root only
//   the group found and made the file's group        0660 (the file system decides)
//   ... and QGSD_AUTH_BY_DAEMON present (any value)  0666, AuthenticateTheUser decides
// The free-socket word has no default: it is read once at start from a root-owned 0600
// file (grsv_load_free_socket_word); without it the socket is never opened to all. It is
// compared in constant time and never traced.
//
// The daemon-side check reads the group and password databases through caches that are
// revalidated against their files' status at most every 600 s of the dispatcher's clock,
// and erased by the controller's refresh (cleanup_user_authentication_cache).
//
// HandleInput accepts one connection and returns; a transient accept failure (would
// block, interrupted) is left to the next readable event, so the dispatcher never waits.
// The bounds on clients (per user and in all) are SockAcpt's.
//
// One thread (the dispatcher's).
#ifndef GRSV_SUPP_CONN_SOCKET_H
#define GRSV_SUPP_CONN_SOCKET_H

#include <grsv_dispatch.h>
#include <grsv_sockets.h>

#include <iosfwd>

class SSuppConnSocket : public QgsTSocket {
public:
    // Creates the socket at QGSD_SUPP_SOCK with its mode and group and listens: the new
    // object. Whatever leaves no listening socket ends the daemon (ha_assert).
    static SSuppConnSocket *InitSuppConnSocket();

    // The acceptor is owned from now on.
    SSuppConnSocket(long sock_fd, SockAcpt *acceptor);
    ~SSuppConnSocket() override;
    SSuppConnSocket(const SSuppConnSocket &) = delete;
    SSuppConnSocket &operator=(const SSuppConnSocket &) = delete;

    // Admits one waiting connection, or refuses it (closed at once, no message).
    void HandleInput() override;
    // "SSuppConnSocket[socketFd: N\ntotal requests[[n] good[ g]/bad[ b]]]", line ended.
    void WriteData(TraceStream &ts) override;

    // The daemon-side check: 0 admits; -110 (identity unknown) or -149 refuses.
    static int AuthenticateTheUser(unsigned int uid, unsigned int gid, int idAvailable);

    // Erases both caches (the controller's refresh): the next checks read the databases.
    static void cleanup_user_authentication_cache();

    int NumberRequests() const { return numberRequests; }
    int GoodRequests() const { return goodRequests; }
    int BadRequests() const { return badRequests; }

private:
    // One accept: the client's descriptor (> 0); 0 for a transient failure; else the
    // negated SOCK_ERROR of the failure or refusal.
    int AddSupplicant(SOCK_ERROR &sockErr);

    SockAcpt *acceptor;
    int numberRequests;
    int goodRequests;
    int badRequests;
};

TraceStream &operator<<(TraceStream &ts, SSuppConnSocket &s);
std::ostream &operator<<(std::ostream &os, SSuppConnSocket &s);

// Where the free-socket word is kept.
inline constexpr const char *kGrsvFreeSocketFile = "/var/ha/run/grsv/free_socket";

// Reads the free-socket word from path: its first line, 8 to 64 characters, of a regular
// file owned by root, mode 0600 at most, reached without a link. Anything else leaves no
// word (QGSD_FREE_SOCKET then opens nothing). The start-up calls it once; true when a
// word was taken.
bool grsv_load_free_socket_word(const char *path = kGrsvFreeSocketFile);

// The state the socket's creation decided, and the caches' sizes (for tests and traces).
bool grsv_socket_widely_open();
bool grsv_socket_auth_by_daemon();
int grsv_auth_cached_groups();
int grsv_auth_cached_users();

#endif
