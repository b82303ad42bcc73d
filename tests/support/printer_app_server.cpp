/*
 * Runs the printer application as a child process on a loopback port and talks to it as an IPP
 * client through CUPS. The constructor starts the process and waits until its port accepts
 * connections; printers are then added by running the same program as a command, while jobs are
 * sent, watched and cancelled by IPP requests. Each request opens a connection of its own and uses
 * port_, so it needs a server that has started. The home folder ties the server, the commands and
 * the log together.
 */
#include "support/printer_app_server.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "support/files.h"
#include "support/private_spooler.h"

namespace testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A bare connect, closed at once: it shows that something listens on the port, not that it speaks
// IPP.
bool accepting(int port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

// One connection for each request, so that the tests' threads share nothing.
class Connection {
public:
    // Blocking, without encryption, and given 30000 ms to connect. http_ is null when that fails,
    // hence the test in the destructor.
    explicit Connection(int port)
        : http_(httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000,
                             nullptr)) {}
    ~Connection() {
        if (http_ != nullptr) {
            httpClose(http_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    http_t* get() const { return http_; }

private:
    http_t* http_;
};

// ippNewRequest puts the charset and language first, and the printer's URI follows them, the order
// IPP asks for. The caller hands the result to cupsDoRequest or cupsDoFileRequest, which frees it,
// so callers delete only the response.
ipp_t* request(ipp_op_t operation, const std::string& uri) {
    ipp_t* r = ippNewRequest(operation);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
    return r;
}

// Serves both as the path in the printer's URI and as the HTTP resource the request is posted to,
// so the two agree.
std::string resourceOf(const std::string& printer) {
    return "/ipp/print/" + printer;
}

}  // namespace

PrinterAppServer::PrinterAppServer(std::string program, fs::path home)
    : home_(std::move(home)), program_(std::move(program)) {
    std::error_code ignored;
    // The folder has to exist before start(), which sends the server's output to a file in it.
    fs::create_directories(home_, ignored);
    // A free port may be taken by someone else before the server binds it: then another.
    for (int attempt = 0; attempt < 3 && !start(program_); ++attempt) {
    }
}

PrinterAppServer::~PrinterAppServer() {
    // Empty when every attempt to start failed, as start() resets it then.
    if (server_) {
        server_->stop(SIGTERM, 10s);
    }
}

// Tries one port. True once the server accepts connections; on failure the process is stopped,
// server_ is empty and error_ holds the reason with the log, ready for another attempt.
bool PrinterAppServer::start(const std::string& program) {
    port_ = unusedLoopbackPort();
    ProcessOptions options;
    options.argv = {program, "server",
                    "-o",    "server-port=" + std::to_string(port_),
                    "-o",    "listen-hostname=127.0.0.1",
                    "-o",    "log-level=debug"};
    options.environment = {"PIXTONE_APP_HOME=" + home_.string()};
    // Both streams go to one file, so that log() shows them together.
    options.out = {Output::File, (home_ / "server.out").string()};
    options.err = {Output::File, (home_ / "server.out").string()};
    options.endsWithTheTest = true;
    options.timeLimit = 1h;  // it serves until the test stops it
    server_.emplace(options);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!accepting(port_)) {
        // A server that has exited ends the wait at once; one that runs without listening gets 20
        // seconds.
        if (!server_->running() || std::chrono::steady_clock::now() > deadline) {
            server_->stop(SIGKILL, 1s);
            server_.reset();
            error_ = "the server does not listen on port " + std::to_string(port_) + ":\n" + log();
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Drops the message of an earlier failed attempt, since an empty error means that the server
    // is up.
    error_.clear();
    return true;
}

std::string PrinterAppServer::printerUri(const std::string& printer) const {
    return "ipp://127.0.0.1:" + std::to_string(port_) + resourceOf(printer);
}

// The console output comes first, then the application's own log file from the home folder.
std::string PrinterAppServer::log() const {
    return readFile((home_ / "server.out").string()) +
           readFile((home_ / "pixtone-printer-app.log").string());
}

ProcessResult PrinterAppServer::command(const std::vector<std::string>& words) const {
    // The same program with the same home as the server, so that both work from one folder.
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), words.begin(), words.end());
    return runProcess(argv, {"PIXTONE_APP_HOME=" + home_.string()});
}

std::string PrinterAppServer::addPrinter(const std::string& name,
                                         const std::string& deviceUri) const {
    // An empty result means success; otherwise it carries the exit status and all that the command
    // printed.
    const ProcessResult added = command({"add", "-d", name, "-m", "pixtone_pcl", "-v", deviceUri});
    return added.status == 0
               ? std::string()
               : "add: status " + std::to_string(added.status) + ": " + added.out + added.err;
}

// Returns the new job's id, or 0 when the response has none; then *problem, if given, gets the
// last CUPS error text.
int PrinterAppServer::print(const std::string& printer, const std::string& file,
                            const std::string& format, const JobOptions& options,
                            std::string* problem) const {
    Connection http(port_);
    ipp_t* r = request(IPP_OP_PRINT_JOB, printerUri(printer));
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format.c_str());
    // The temporary path lives until the call ends, which is enough because ippAddString copies
    // the string.
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                 fs::path(file).filename().c_str());
    cups_option_t* encoded = nullptr;
    int count = 0;
    for (const auto& [name, value] : options) {
        // CUPS may move the array as it grows, so it takes the pointer's address and returns the
        // new count. A name given twice keeps its last value.
        count = cupsAddOption(name.c_str(), value.c_str(), count, &encoded);
    }
    // Only options that belong to the job group are encoded here. The request holds its own
    // copies, so the list can be freed before sending.
    cupsEncodeOptions2(r, count, encoded, IPP_TAG_JOB);
    cupsFreeOptions(count, encoded);
    ipp_t* response = cupsDoFileRequest(http.get(), r, resourceOf(printer).c_str(), file.c_str());
    int id = 0;
    // Finding an attribute in a null response gives null, so a request that got no answer also
    // takes the branch that reports the problem.
    if (ipp_attribute_t* attr = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) {
        id = ippGetInteger(attr, 0);
    } else if (problem != nullptr) {
        *problem = cupsLastErrorString();
    }
    ippDelete(response);
    return id;
}

std::optional<JobStatus> PrinterAppServer::job(const std::string& printer, int id) const {
    Connection http(port_);
    ipp_t* r = request(IPP_OP_GET_JOB_ATTRIBUTES, printerUri(printer));
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ipp_t* response = cupsDoRequest(http.get(), r, resourceOf(printer).c_str());
    std::optional<JobStatus> status;
    // No job-state in the answer, or no answer, leaves the status empty, which differs from a job
    // in some state.
    if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
        status.emplace();
        // Turns the number into its IPP keyword: 9 becomes "completed".
        status->state = ippEnumString("job-state", ippGetInteger(state, 0));
        if (ipp_attribute_t* m = ippFindAttribute(response, "job-state-message", IPP_TAG_TEXT)) {
            status->message = ippGetString(m, 0, nullptr);
        }
        ipp_attribute_t* reasons = ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD);
        // ippGetCount gives 0 for a null attribute, so a response without reasons leaves the list
        // empty.
        for (int i = 0; i < ippGetCount(reasons); ++i) {
            status->reasons.emplace_back(ippGetString(reasons, i, nullptr));
        }
    }
    ippDelete(response);
    return status;
}

// Asks every 50 ms until the job has ended or the wait is over. After a timeout it returns the
// last status seen, or a default one if none came, so the caller must still check ended().
JobStatus PrinterAppServer::waitForEnd(const std::string& printer, int id,
                                       std::chrono::seconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    JobStatus last;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto status = job(printer, id)) {
            // A query without an answer leaves the earlier status in place.
            last = *status;
            if (last.ended()) {
                break;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    return last;
}

bool PrinterAppServer::cancel(const std::string& printer, int id) const {
    Connection http(port_);
    ipp_t* r = request(IPP_OP_CANCEL_JOB, printerUri(printer));
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippDelete(cupsDoRequest(http.get(), r, resourceOf(printer).c_str()));
    // CUPS keeps the last status for each thread, so it can still be read after the response is
    // deleted. IPP's success codes run from 0 up to this one.
    return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

bool PrinterAppServer::answers(const std::string& printer) const {
    Connection http(port_);
    ipp_t* r = request(IPP_OP_GET_PRINTER_ATTRIBUTES, printerUri(printer));
    ipp_t* response = cupsDoRequest(http.get(), r, resourceOf(printer).c_str());
    // Judged by the attribute, not the status code: no response, or one without printer-state,
    // counts as no answer.
    const bool ok = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM) != nullptr;
    ippDelete(response);
    return ok;
}

}  // namespace testing_support
