#pragma once

#include <string>

namespace pixtone_app {

// Where the application keeps its state file, spool, log and local socket, decided once from
// the environment: PIXTONE_APP_HOME puts them all in one folder; otherwise the system's places
// as root and the user's state and runtime folders for anyone else.
class AppPlaces {
public:
    // baseName names the files, as PAPPL's command line names the socket in socketDir.
    static AppPlaces fromEnvironment(const std::string& baseName);

    const std::string& stateFile() const { return stateFile_; }
    const std::string& spoolDir() const { return spoolDir_; }
    const std::string& logFile() const { return logFile_; }
    const std::string& socketDir() const { return socketDir_; }

    // Makes the folders that are missing; false, with the reason in `problem`, when one cannot
    // be made.
    bool make(std::string& problem) const;

private:
    std::string stateFile_;
    std::string spoolDir_;
    std::string logFile_;
    std::string socketDir_;
};

}  // namespace pixtone_app
