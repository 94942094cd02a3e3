// The user's own folder where this installation keeps what nobody else may choose or read: its secret key
// and its records.
#pragma once

#include <cstddef>
#include <string>

#include "platform/descriptor.h"

namespace velisto::platform {

// The folder of this installation's own: "velisto" in the user's configuration folder; empty when there is
// none (neither XDG_CONFIG_HOME nor HOME is set).
std::string InstallationFolderPath();

// The folder at its absolute path, open and checked as ssh checks its own: a link, another user's folder or
// one that group or others may write to is refused, since someone else could then choose what it holds.
// Made (with the folders on its way, each mode 0700) when missing. True on failure, with the reason in error.
[[nodiscard]] bool OpenPrivateFolder(const std::string& folder, CDescriptor& directory, std::string& error);

// The whole of the file name in the private folder, at most maxSize bytes; a missing file reads as empty.
// A file that is no regular file of this user, or larger, is refused. True on failure, with the reason.
[[nodiscard]] bool ReadPrivateFile(const std::string& folder, const std::string& name, std::size_t maxSize,
                                   std::string& bytes, std::string& error);

// Replaces the file name in the private folder all at once (mode 0600, flushed, renamed into place); the
// writers of one name in a process take turns. True on failure, with the reason in error; the old file then
// stays.
[[nodiscard]] bool WritePrivateFile(const std::string& folder, const std::string& name, const std::string& bytes,
                                    std::string& error);

} // namespace velisto::platform
