// What a socket-library back end shares with the common part (common.cpp).
#pragma once

namespace tcpip::backend {

// Records error as the calling thread's sock_errno() (and errno); returns -1.
int Fail(int error);

} // namespace tcpip::backend
