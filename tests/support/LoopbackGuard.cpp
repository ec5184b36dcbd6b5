// Test binaries may talk to loopback only. connect, sendto and sendmsg are wrapped here: a
// destination outside 127.0.0.0/8 (or ::1) aborts the test process before anything leaves the
// machine. Wildcard binds stay allowed; what matters is where datagrams and connections go.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isLoopback(const sockaddr* sa, socklen_t len) {
  if (sa == nullptr) return true;  // connected socket: the connect already passed the check
  if (sa->sa_family == AF_UNIX || sa->sa_family == AF_UNSPEC || sa->sa_family == AF_NETLINK) return true;
  if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
    return false;
  }
  return false;
}

[[noreturn]] void refuse(const char* what, const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  std::fprintf(stderr, "LoopbackGuard: %s to non-loopback address %s refused; tests use 127.0.0.0/8 only\n",
               what, text);
  std::abort();
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* sa, socklen_t len) {
  static auto real = next<int (*)(int, const sockaddr*, socklen_t)>("connect");
  if (!isLoopback(sa, len)) refuse("connect", sa);
  return real(fd, sa, len);
}

extern "C" ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* sa, socklen_t len) {
  static auto real = next<ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t)>("sendto");
  if (!isLoopback(sa, len)) refuse("sendto", sa);
  return real(fd, buf, n, flags, sa, len);
}

extern "C" ssize_t sendmsg(int fd, const msghdr* msg, int flags) {
  static auto real = next<ssize_t (*)(int, const msghdr*, int)>("sendmsg");
  if (msg != nullptr && !isLoopback(static_cast<const sockaddr*>(msg->msg_name), msg->msg_namelen))
    refuse("sendmsg", static_cast<const sockaddr*>(msg->msg_name));
  return real(fd, msg, flags);
}

namespace skyhop_test {
// Referenced from the test main so the linker always keeps this object.
int loopbackGuardAnchor = 0;
}
