// The result code and boolean of the topology daemon's interfaces, on their own so that
// the code the daemon shares with its client library and modules (the socket bases of
// hb_sock_base.h) can use them without the daemon's headers.
#ifndef TPSV_RC_H
#define TPSV_RC_H

enum Hb_Rc { Hb_Success = 2, Hb_Failure = 3 };
enum Hb_Boolean { Hb_False = 0, Hb_True = 1 };

#endif
