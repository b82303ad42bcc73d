#pragma once

#include <optional>
#include <string>

namespace pixtone {

// The folder a path's last part lies in: "." for a bare name, "/" for one right under the root.
std::string folderOf(const std::string& path);

// Where the symbolic link at path points, as the link's own text; nothing when path is not a
// link (or is missing).
std::optional<std::string> linkTarget(const std::string& path);

// The path a link at path leads to: its target as it stands when absolute, else in the link's
// folder (folder, when given, is that folder already resolved).
std::string followLink(const std::string& path, const std::string& target,
                       const std::string& folder = {});

}  // namespace pixtone
