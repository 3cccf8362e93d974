// topoapi_keyseg: the daemon's own key segment code (secStatus, secInitSharedMem, a
// refresh's secStatus) over a typed key file, for the client library's key tests: the
// keys come out of the segment exactly as tpsvd puts them there.
//
//   topoapi_keyseg SOCKET_PATH KEY_FILE
// prints "ready SEQUENCE" once the segment holds the file's active key; each "refresh"
// line on standard input re-reads the file as a refresh does ("ok SEQUENCE"); "quit" (or
// the end of the input) removes the segment.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <string>

#include <tpsv_globals.h>
#include <tpsv_refresh.h>
#include <tpsv_security.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: topoapi_keyseg SOCKET_PATH KEY_FILE\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s", argv[1]);
    setenv("HB_ZTKF_PATH", argv[2], 1);
    tsRealm = TS_REALM_CLUSTER;
    secStatus(0, 1);
    secInitSharedMem();
    printf("ready %u\n", security_info->sequence_number);
    for (std::string line; std::getline(std::cin, line) && line != "quit";) {
        if (line == "refresh") {
            secStatus(1, 1);
            printf("ok %u\n", security_info->sequence_number);
        } else {
            printf("error unknown command %s\n", line.c_str());
        }
    }
    secEnd();
    return 0;
}
