#include "web_pages.h"

#include <cstring>
#include <string>

#include "printer_app.h"

namespace pixtone_app {

namespace {

constexpr const char* kAddPrinterPath = "/addprinter";

// Null problem means no banner. The start-form call opens the form element and the literal markup
// below closes it, so the two must change together.
void showForm(pappl_client_t* client, const char* problem) {
    papplClientHTMLHeader(client, "Add Printer", 0);
    papplClientHTMLPuts(client,
                        "    <div class=\"content\">\n"
                        "      <div class=\"row\">\n"
                        "        <div class=\"col-12\">\n"
                        "          <h1 class=\"title\">Add Printer</h1>\n");
    if (problem != nullptr) {
        papplClientHTMLPrintf(client, "          <div class=\"banner\">%s</div>\n", problem);
    }
    papplClientHTMLStartForm(client, kAddPrinterPath, false);
    papplClientHTMLPuts(
        client,
        "          <table class=\"form\">\n"
        "            <tbody>\n"
        "              <tr><th><label for=\"printer_name\">Name:</label></th>"
        "<td><input type=\"text\" name=\"printer_name\" required pattern=\"[A-Za-z0-9_.-]+\" "
        "placeholder=\"laser\"></td></tr>\n"
        "              <tr><th><label for=\"device_uri\">Printer:</label></th>"
        "<td><input type=\"text\" name=\"device_uri\" required "
        "placeholder=\"socket://192.0.2.10\"><br>"
        "a printer that takes raw PCL on a TCP port: socket://HOST or "
        "socket://HOST:PORT</td></tr>\n"
        "              <tr><th>Driver:</th><td>pixtone PCL halftone</td></tr>\n"
        "              <tr><th></th><td><input type=\"submit\" value=\"Add Printer\"></td></tr>\n"
        "            </tbody>\n"
        "          </table>\n"
        "        </form>\n"
        "        </div>\n"
        "      </div>\n"
        "    </div>\n");
    papplClientHTMLFooter(client);
}

// Accepts 1 to 127 characters from the listed set, the same set as the form's pattern, checked
// again here because a client can post without the browser's check.
bool validName(const char* name) {
    if (name == nullptr || *name == '\0' || std::strlen(name) > 127) {
        return false;
    }
    for (const char* c = name; *c != '\0'; ++c) {
        if (std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-", *c) ==
            nullptr) {
            return false;
        }
    }
    return true;
}

// The application's own /addprinter: a name and a socket:// URI, with no search for devices,
// which in PAPPL 1.3.1 browses DNS-SD and aborts the server when no Avahi daemon runs.
bool addPrinterPage(pappl_client_t* client, void*) {
    // On false PAPPL has already answered the client, so the request counts as handled and nothing
    // more may be written.
    if (!papplClientHTMLAuthorize(client)) {
        return true;
    }
    const char* problem = nullptr;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        cups_option_t* form = nullptr;
        const int count = papplClientGetForm(client, &form);
        const char* name = cupsGetOption("printer_name", count, form);
        const char* uri = cupsGetOption("device_uri", count, form);
        pappl_system_t* system = papplClientGetSystem(client);
        if (!papplClientIsValidForm(client, count, form)) {
            problem = "The form has expired: please try again.";
        } else if (!validName(name)) {
            // The name and URI point into the form's options, so those are freed only after the
            // last use; the messages are literals and outlive them.
            problem = "A name is letters, digits, '_', '.' and '-'.";
        } else if (uri == nullptr || std::strncmp(uri, "socket://", 9) != 0 || uri[9] == '\0') {
            problem = "The printer is socket://HOST or socket://HOST:PORT.";
        } else if (papplSystemFindPrinter(system, nullptr, 0, uri) != nullptr) {
            // Null and 0 leave out the resource path and the ID, so the search goes by URI alone.
            problem = "A printer with that URI is already there.";
        } else if (pappl_printer_t* printer = papplPrinterCreate(
                       system, 0, name, PrinterApp::kDriverName, PrinterApp::kDeviceId, uri)) {
            cupsFreeOptions(count, form);
            char path[256];
            papplClientRespondRedirect(client, HTTP_STATUS_FOUND,
                                       papplPrinterGetPath(printer, nullptr, path, sizeof path));
            return true;
        } else {
            problem = "The printer could not be added: is the name already taken?";
        }
        cupsFreeOptions(count, form);
    }
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) {
        return false;
    }
    showForm(client, problem);
    return true;
}

}  // namespace

void addWebPages(pappl_system_t* system, void* app) {
    papplSystemAddResourceCallback(system, kAddPrinterPath, "text/html", addPrinterPage, app);
}

}  // namespace pixtone_app
