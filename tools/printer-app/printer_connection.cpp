/*
 * Carries print data to a network printer over a TCP socket, as PAPPL's handler for socket URIs.
 * Opening a device connects at once but succeeds even when the printer cannot be reached; the
 * failure is kept in problem_ until serve() puts it in a job. serve() must come before a job's
 * writes, because it sets the job that write() and waitForRoom() report to and connects again if
 * the socket was lost. fd_ is -1 while there is no connection. Deleting the object waits for the
 * printer to acknowledge the last bytes.
 */
#include "printer_connection.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pixtone_app {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kConnectTime = 30s;      // as pixtone allows a printer to answer
constexpr auto kPatience = 5s;          // a stall this long is shown as waiting for the printer
constexpr auto kEndOfPageGrace = 5s;    // a cancelled job's printer has this long for the page end
constexpr auto kAcknowledgeTime = 10s;  // for the printer to take the last bytes at the end
constexpr int kDefaultPort = 9100;
constexpr int kSendBuffer = 65536;
constexpr const char* kWaitingMessage = "waiting for printer";

int milliseconds(Clock::duration d) {
    // Rounds down, so less than a millisecond left becomes 0, which connectTo() counts as timed
    // out.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool openSocket(pappl_device_t* device, const char* uri, const char*) {
    auto* connection = new PrinterConnection(uri);
    // The device holds the only pointer to the connection, and closeSocket() deletes it.
    papplDeviceSetData(device, connection);
    return true;  // an unreachable printer is the job's to report
}

void closeSocket(pappl_device_t* device) {
    delete static_cast<PrinterConnection*>(papplDeviceGetData(device));
}

ssize_t writeSocket(pappl_device_t* device, const void* bytes, std::size_t size) {
    return static_cast<PrinterConnection*>(papplDeviceGetData(device))->write(bytes, size);
}

ssize_t readSocket(pappl_device_t*, void*, std::size_t) {
    return 0;
}

// PAPPL 1.3.1 browses DNS-SD with a client that it does not check, which aborts the whole
// server when no Avahi daemon runs: the scheme is left out, from the device lists and as a URI.
bool listNoDnssd(pappl_device_cb_t, void*, pappl_deverror_cb_t, void*) {
    return false;
}

bool openNoDnssd(pappl_device_t* device, const char*, const char*) {
    papplDeviceError(device, "dnssd: printers are not supported here: use socket://HOST");
    return false;
}

void closeNothing(pappl_device_t*) {}

ssize_t writeNothing(pappl_device_t*, const void*, std::size_t) {
    return -1;
}

}  // namespace

void PrinterConnection::addSchemes() {
    // The null after openSocket's neighbour type means this scheme lists no devices: a printer is
    // named by its URI.
    papplDeviceAddScheme("socket", PAPPL_DEVTYPE_SOCKET, nullptr, openSocket, closeSocket,
                         readSocket, writeSocket, nullptr, nullptr);
    papplDeviceAddScheme("dnssd", PAPPL_DEVTYPE_DNS_SD, listNoDnssd, openNoDnssd, closeNothing,
                         nullptr, writeNothing, nullptr, nullptr);
}

PrinterConnection* PrinterConnection::of(pappl_job_t* job, pappl_device_t* device) {
    const char* uri = papplPrinterGetDeviceURI(papplJobGetPrinter(job));
    if (device == nullptr || uri == nullptr || std::strncmp(uri, "socket://", 9) != 0) {
        return nullptr;
    }
    return static_cast<PrinterConnection*>(papplDeviceGetData(device));
}

PrinterConnection::PrinterConnection(const char* uri) : uri_(uri) {
    connectTo(uri);
}

bool PrinterConnection::serve(pappl_job_t* job) {
    job_ = job;
    waitingShown_ = false;
    canceledAt_ = {};
    // While justOpened_ is set, the attempt made at opening counts as this job's. Without it, a
    // printer that does not answer would be waited for twice, up to 30 seconds each time.
    if (fd_ < 0 && !justOpened_) {
        problem_.clear();
        connectTo(uri_.c_str());
    }
    justOpened_ = false;
    if (fd_ < 0) {
        papplJobSetReasons(job, PAPPL_JREASON_ABORTED_BY_SYSTEM, PAPPL_JREASON_NONE);
        papplJobSetMessage(job, "%s", problem_.c_str());
        return false;
    }
    return true;
}

PrinterConnection::~PrinterConnection() {
    if (fd_ >= 0) {
        finish();
        close(fd_);
    }
}

// Ends either with fd_ set or with the reason in problem_. It expects fd_ to be negative on entry,
// as the address loop does not run otherwise.
void PrinterConnection::connectTo(const char* uri) {
    char scheme[32], user[256], host[256], resource[256];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, user, sizeof user, host,
                        sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK ||
        host[0] == '\0') {
        problem_ = std::string("cannot reach printer ") + uri + ": not a socket://HOST[:PORT] URI";
        return;
    }
    if (port <= 0) {
        port = kDefaultPort;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int failed = getaddrinfo(host, service.c_str(), &hints, &found); failed != 0) {
        problem_ = std::string("cannot reach printer ") + uri + ": " + gai_strerror(failed);
        return;
    }
    std::string reason = "no address";
    // One deadline covers all addresses: if the first takes 20 seconds to fail, 10 are left for
    // the rest. The name lookup above is not counted.
    const auto deadline = Clock::now() + kConnectTime;
    for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        int error = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (error == EINPROGRESS) {
            pollfd writable{fd, POLLOUT, 0};
            const int left = milliseconds(deadline - Clock::now());
            if (left <= 0 || poll(&writable, 1, left) <= 0) {
                error = ETIMEDOUT;
            } else {
                socklen_t length = sizeof error;
                // A socket also becomes writable when its connection fails, so the real result is
                // read from SO_ERROR, where 0 means connected.
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
        }
        if (error == 0) {
            // A cancel ends the page on the sheet soon, not megabytes later, and a printer that
            // stops taking bytes is seen to.
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
            // Ends the loop. The socket stays non-blocking, which is what lets write() notice a
            // stall.
            fd_ = fd;
        } else {
            // A later address overwrites this, so the message gives the reason of the last one
            // tried.
            reason = std::strerror(error);
            close(fd);
        }
    }
    freeaddrinfo(found);
    if (fd_ < 0) {
        problem_ = std::string("cannot reach printer ") + uri + ": " + reason;
    }
}

// Waits until a send is worth trying again; false makes write() give up. Without a cancel there is
// no time limit, since a printer out of paper may stall for as long as it takes someone to refill
// it.
bool PrinterConnection::waitForRoom() {
    const auto stalledSince = Clock::now();
    for (;;) {
        pollfd writable{fd_, POLLOUT, 0};
        // Wakes four times a second to look for a cancel and to show the waiting message.
        if (poll(&writable, 1, 250) > 0) {
            // An error that comes with POLLOUT still gives true, which leaves it to the next send
            // to find the error.
            return (writable.revents & (POLLERR | POLLHUP)) == 0 || (writable.revents & POLLOUT);
        }
        pappl_job_t* job = job_;
        if (job == nullptr) {
            continue;
        }
        const auto now = Clock::now();
        if (papplJobIsCanceled(job)) {
            // Set at the first stall that sees the cancel and kept for the job's later stalls, so
            // they share one grace of 5 seconds. It is checked only here, so a printer that keeps
            // taking bytes is not cut off.
            if (canceledAt_ == Clock::time_point{}) {
                canceledAt_ = now;
            }
            if (now - canceledAt_ > kEndOfPageGrace) {
                return false;
            }
        } else if (!waitingShown_ && now - stalledSince >= kPatience) {
            papplJobSetMessage(job, "%s", kWaitingMessage);
            waitingShown_ = true;
        }
    }
}

// Returns the full size or -1, never a part: when the socket takes 3000 of 8192 bytes, the loop
// goes on with the 5192 left.
ssize_t PrinterConnection::write(const void* bytes, std::size_t size) {
    if (fd_ < 0) {
        return -1;
    }
    const auto* at = static_cast<const char*>(bytes);
    std::size_t left = size;
    while (left > 0) {
        // MSG_NOSIGNAL turns a broken connection into an error here; the SIGPIPE sent otherwise
        // would by default end the whole server.
        const ssize_t sent = send(fd_, at, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            at += sent;
            left -= static_cast<std::size_t>(sent);
            if (waitingShown_) {
                // Cleared as soon as bytes move, so a later stall can show the waiting message
                // again.
                waitingShown_ = false;
                if (pappl_job_t* job = job_) {
                    papplJobSetMessage(job, "printing");
                }
            }
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitForRoom()) {
                return -1;
            }
        } else {
            // Gone: the next job connects anew.
            close(fd_);
            // The -1 tells serve() to connect again and keeps the destructor from finishing or
            // closing a socket that is gone.
            fd_ = -1;
            return -1;
        }
    }
    return static_cast<ssize_t>(size);
}

// Tells the printer the document is complete and waits until it has acknowledged every byte:
// closing with a reply of the printer's unread would reset the connection and lose the end.
void PrinterConnection::finish() {
    if (shutdown(fd_, SHUT_WR) != 0) {
        return;
    }
    const auto deadline = Clock::now() + kAcknowledgeTime;
    char drain[4096];
    bool peerDone = false;
    for (;;) {
        int queued = 0;
        // SIOCOUTQ counts the bytes the printer has not yet acknowledged, sent or not. The wait
        // ends when it reaches 0, when it cannot be read, or after 10 seconds.
        if (ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued == 0 || Clock::now() > deadline) {
            return;
        }
        pollfd readable{fd_, POLLIN, 0};
        if (!peerDone && poll(&readable, 1, 10) > 0) {
            // Replies are read only to be thrown away, so that none is left unread at the close.
            const ssize_t n = read(fd_, drain, sizeof drain);
            peerDone = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
        } else if (peerDone) {
            // Once the printer has closed its side, poll() would return at once each time; the
            // sleep keeps the loop from spinning.
            usleep(10000);
        }
    }
}

}  // namespace pixtone_app
