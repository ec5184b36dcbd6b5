#pragma once
#include <cstdint>

namespace devnet {

// The SDK's socket layer: every function reports failure through SetLastError and logs through
// SdkLog. Descriptors are ints, a valid one is above 0. Waits use poll, so descriptors of any
// number work; sends never raise SIGPIPE.

// Connected blocking TCP socket with the SDK's send and receive time-outs, or -1
// (2004, 2006, 2007, 2008, 2010, 2017).
int TCPSocketCreate(const char* remoteIp, uint16_t remotePort, const char* localIp, uint16_t localPort);

// Bound non-blocking UDP socket on UdpPortForDescriptor(base, descriptor), or -1 (2006, 2007, 2008).
int UdpSocketCreate(const char* localIp, uint16_t basePort);
// base + (descriptor mod 65535), kept to 16 bits.
uint16_t UdpPortForDescriptor(uint16_t basePort, int descriptor);
// Bound non-blocking UDP socket on that port, or -1 (2006, 2007, 2008).
int UdpSocketCreateOnPort(const char* localIp, uint16_t port);

// Gathers the waiting datagrams one behind the other; datagrams from a source other than a
// non-empty peer text are dropped. Bytes gathered (0 when none; 2004 for bad arguments).
int UdpRecvFrom(int socket, uint8_t* buffer, int capacity, const char* peerIp);

// Local IPv4 address in host byte order, 0 on failure.
uint32_t SocketLocalAddress(int socket);

// Waits up to ms for data, then receives once. Bytes received; 0 on time-out (2012 when
// reportTimeout) or closed peer; negative on error (2004, 2009).
int SocketRecvTimeout(int socket, uint8_t* buffer, int capacity, int ms, bool framed, bool reportTimeout);

// 1 when every byte went out, else 0 (2004, 2011).
int SocketSendAll(int socket, const uint8_t* data, int length, bool framed);

// One receive: bytes received; 0 or negative on failure (2004, 2009).
int SocketRecvOnce(int socket, uint8_t* buffer, int capacity, bool framed);

// Closes a descriptor above 0 (logged at level 1); -1 for any other.
int SocketClose(int socket);

// Closes the socket when it is above 0 and sets it to `after`.
void SocketRelease(int& socket, int after = -1);

// poll for readability: 1 readable (or hung up), 0 time-out, -1 error. EINTR is retried.
int SocketWaitReadable(int socket, int ms);

}  // namespace devnet
