/*
 * Works out where the application's files live and creates the folders for them. fromEnvironment
 * only builds path strings from the environment and the effective user; make() is the step that
 * touches the disk.
 */
#include "app_places.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pixtone_app {

namespace {

// Unset and empty read the same, so the empty() checks below cover both.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Makes path and its missing parents, as mkdir -p does.
bool makeFolder(const std::string& path, std::string& problem) {
    // The search starts at 1 to step over a leading slash. For /a/b/c the prefixes are /a, /a/b
    // and, once find gives npos, the whole path. EEXIST is no error, since parents often exist and
    // another process may make one meanwhile.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = "cannot make " + prefix + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

std::string folderOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

}  // namespace

AppPlaces AppPlaces::fromEnvironment(const std::string& baseName) {
    AppPlaces places;
    const std::string home = environment("PIXTONE_APP_HOME");
    std::string stateDir;
    if (!home.empty()) {
        stateDir = home;
        places.spoolDir_ = home + "/spool";
        places.socketDir_ = home;
    } else if (geteuid() == 0) {
        stateDir = "/var/lib/" + baseName;
        places.spoolDir_ = "/var/spool/" + baseName;
        places.socketDir_ = "/run";
    } else {
        std::string state = environment("XDG_STATE_HOME");
        if (state.empty()) {
            state = environment("HOME") + "/.local/state";
        }
        stateDir = state + "/" + baseName;
        places.spoolDir_ = stateDir + "/spool";
        places.socketDir_ = environment("XDG_RUNTIME_DIR");
        if (places.socketDir_.empty()) {
            places.socketDir_ = stateDir;
        }
    }
    places.stateFile_ = stateDir + "/" + baseName + ".state";
    places.logFile_ = stateDir + "/" + baseName + ".log";
    return places;
}

bool AppPlaces::make(std::string& problem) const {
    // The log needs no call of its own, as it shares the state file's folder.
    return makeFolder(folderOf(stateFile_), problem) && makeFolder(spoolDir_, problem) &&
           makeFolder(socketDir_, problem);
}

}  // namespace pixtone_app
