// Printer 0 as the raw TCP port of a network printer.
//
// The socket is the run's own and non-blocking: every wait is a poll, with a time-out where one
// is due (the connection, the moment to tell the watch). A signal interrupts the poll, which is
// then taken up again; an ending signal that must cut the wait short ends the process itself.
#include <cerrno>
#include <cstring>

#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/printer_patience.h"
#include "platform/printer_route.h"

namespace pixtone {
namespace {

constexpr const char* kDefaultPort = "9100";
constexpr int kConnectLimitMs = 30'000;

struct Address {
    std::string host;
    std::string port;
};

constexpr const char* kBadPort = "the port is not a number from 1 to 65535";

// Splits "socket://HOST[:PORT]". The reason when it cannot be one: the resolver's own for a
// malformed host, the program's own for a port.
const char* parseName(const std::string& name, Address& address) {
    const std::string rest = name.substr(std::strlen(kSocketPrinterPrefix));
    std::size_t portAt = std::string::npos;  // where ":PORT" starts, if anywhere
    if (rest.starts_with("[")) {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos || (close + 1 < rest.size() && rest[close + 1] != ':')) {
            return gai_strerror(EAI_NONAME);
        }
        address.host = rest.substr(1, close - 1);
        portAt = close + 1 < rest.size() ? close + 1 : std::string::npos;
    } else {
        portAt = rest.find(':');
        address.host = rest.substr(0, portAt);
    }
    if (address.host.empty()) {
        return gai_strerror(EAI_NONAME);
    }
    address.port = portAt == std::string::npos ? kDefaultPort : rest.substr(portAt + 1);
    const bool digits = !address.port.empty() && address.port.size() <= 5 &&
                        address.port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stol(address.port) < 1 || std::stol(address.port) > 65535) {
        return kBadPort;
    }
    return nullptr;
}

// The host's addresses, looked up in the resolver's own thread, so that the run can tell the
// watch when a lookup that does not answer keeps it waiting. 0 and the addresses, or the
// resolver's error.
int lookUp(const Address& address, PrinterPatience& patience, addrinfo*& found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    // An address needs no resolver, and no thread to wait for one.
    if (getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found) == 0) {
        return 0;
    }
    hints.ai_flags = AI_NUMERICSERV;
    gaicb request{};
    request.ar_name = address.host.c_str();
    request.ar_service = address.port.c_str();
    request.ar_request = &hints;
    gaicb* requests[] = {&request};
    if (const int started = getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr); started != 0) {
        return started;
    }
    int error;
    while ((error = gai_error(&request)) == EAI_INPROGRESS) {
        const int leftMs = patience.msLeft();
        const timespec left{leftMs / 1000, (leftMs % 1000) * 1'000'000L};
        // Ends early on a signal, which is then seen to: an ending one ends the run.
        gai_suspend(requests, 1, leftMs < 0 ? nullptr : &left);
        patience.check();
    }
    found = request.ar_result;
    return error;
}

// Waits for the events, or for timeoutMs (-1: no limit); the revents, 0 on time-out.
short waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, timeoutMs);
    return ready > 0 ? p.revents : 0;
}

// The time-out for the next poll: the sooner of the limit and the moment to tell the watch.
int nextTimeout(const PrinterPatience& patience, std::int64_t limitMs) {
    const int toWatch = patience.msLeft();
    if (limitMs < 0) {
        return toWatch;
    }
    const std::int64_t toLimit = limitMs - PrinterPatience::nowMs();
    const int left = toLimit > 0 ? static_cast<int>(toLimit) : 0;
    return toWatch < 0 || left < toWatch ? left : toWatch;
}

// One address: 0 and the connected socket, or the error number.
int connectTo(const addrinfo& address, std::int64_t limitMs, PrinterPatience& patience,
              int& connected) {
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        error = errno;
    }
    while (error == EINPROGRESS || error == EINTR) {
        if (PrinterPatience::nowMs() >= limitMs) {
            error = ETIMEDOUT;
            break;
        }
        if (waitFor(fd, POLLOUT, nextTimeout(patience, limitMs)) != 0) {
            socklen_t length = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            break;
        }
        patience.check();
    }
    if (error != 0) {
        ::close(fd);
        return error;
    }
    connected = fd;
    return 0;
}

}  // namespace

SocketRoute::~SocketRoute() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

PrinterOutcome SocketRoute::open(const FileIdentity&, PrinterWatch& watch) {
    if (fd_ >= 0) {
        return {};
    }
    Address address;
    if (const char* fault = parseName(name_, address); fault != nullptr) {
        return {fault};
    }
    // The lookup and the connection wait as one: the watch is told 5 s after the start of both.
    PrinterPatience patience(watch);
    addrinfo* found = nullptr;
    if (const int resolved = lookUp(address, patience, found); resolved != 0) {
        return resolved == EAI_SYSTEM ? PrinterOutcome::systemError(errno)
                                      : PrinterOutcome{gai_strerror(resolved)};
    }
    const std::int64_t limitMs = PrinterPatience::nowMs() + kConnectLimitMs;
    int error = ETIMEDOUT;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        error = connectTo(*a, limitMs, patience, fd_);
        if (error == 0 || error == ETIMEDOUT) {
            break;
        }
    }
    freeaddrinfo(found);
    return error == 0 ? PrinterOutcome{} : PrinterOutcome::systemError(error);
}

PrinterOutcome SocketRoute::write(const std::uint8_t* bytes, std::size_t count,
                                  PrinterWatch& watch) {
    PrinterPatience patience(watch);
    while (count > 0) {
        const ssize_t done = send(fd_, bytes, count, MSG_NOSIGNAL);
        if (done > 0) {
            bytes += done;
            count -= static_cast<std::size_t>(done);
            continue;
        }
        if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return PrinterOutcome::systemError(errno);
        }
        if (done < 0 && errno != EINTR) {
            waitFor(fd_, POLLOUT, nextTimeout(patience, -1));
        }
        patience.check();
    }
    return {};
}

PrinterOutcome SocketRoute::finish(PrinterWatch& watch) {
    if (fd_ < 0) {
        return {};
    }
    // The end of the page goes out behind the last byte. The bytes still queued here are
    // delivered only if the connection lives until the printer has acknowledged them: closing
    // with unread input (a printer's status reply) would reset it. So every byte is waited for,
    // and whatever the printer sends meanwhile is read and dropped.
    if (shutdown(fd_, SHUT_WR) != 0) {
        return PrinterOutcome::systemError(errno);
    }
    PrinterPatience patience(watch);
    bool peerDone = false;
    int sliceMs = 1;
    for (;;) {
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
        int queued = 0;  // bytes not yet acknowledged, the end of the stream included
        if (error == 0 && ioctl(fd_, SIOCOUTQ, &queued) != 0) {
            error = errno;
        }
        if (error == 0 && queued == 0) {
            break;
        }
        tcp_info info{};
        length = sizeof info;
        if (error == 0 && getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
            info.tcpi_state == TCP_CLOSE) {
            error = ECONNRESET;  // gone, with bytes the printer never acknowledged
        }
        if (error != 0) {
            return PrinterOutcome::systemError(error);
        }
        // No event tells of an acknowledgement: look again soon, then less and less often.
        const int toWatch = patience.msLeft();
        const int timeout = toWatch >= 0 && toWatch < sliceMs ? toWatch : sliceMs;
        if (!peerDone && (waitFor(fd_, POLLIN, timeout) & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char dropped[512];
            const ssize_t got = recv(fd_, dropped, sizeof dropped, 0);
            if (got == 0) {
                peerDone = true;
            } else if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return PrinterOutcome::systemError(errno);
            }
        } else if (peerDone) {
            poll(nullptr, 0, timeout);
        }
        sliceMs = sliceMs < 200 ? sliceMs * 2 : 200;
        patience.check();
    }
    ::close(fd_);
    fd_ = -1;
    return {};
}

}  // namespace pixtone
