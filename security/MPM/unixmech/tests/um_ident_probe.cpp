// Test tool: accepts one TCP connection on the port given and asks the peer host's IDENT
// service who owns it (the module's sec__query_remote_ident), printing "ident=<result>",
// "user=<userid@host>" or "error=<message identifier>" and "seconds=<time taken>".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <cu_error.h>

#include "um_internal.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: um_ident_probe PORT\n");
        return 2;
    }
    const int lfd = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(atoi(argv[1])));
    if (bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lfd, 1) != 0)
        return 3;
    printf("listening=1\n");
    fflush(stdout);
    const int fd = accept(lfd, nullptr, nullptr);
    struct sockaddr_in own = {}, peer = {};
    socklen_t ol = sizeof own, pl = sizeof peer;
    getsockname(fd, reinterpret_cast<sockaddr *>(&own), &ol);
    getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl);
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    char *user = nullptr;
    const int rc = sec__query_remote_ident(&own, &peer, &user);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    printf("ident=%d\n", rc);
    if (rc == 0) {
        printf("user=%s\n", user);
    } else {
        cu_error_t *e = nullptr;
        cu_get_error_1(&e);
        char *msg = nullptr;
        cu_get_errmsg_1(e, &msg);
        const std::string text = msg != nullptr ? msg : "";
        printf("error=%s\n", text.substr(0, text.find(' ')).c_str());
        cu_rel_errmsg_1(msg);
        cu_rel_error_1(e);
    }
    printf("seconds=%ld\n", long(t1.tv_sec - t0.tv_sec));
    free(user);
    close(fd);
    return 0;
}
