// The user's own folder where this installation keeps what nobody else may choose or read: its secret key
// and its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/descriptor.h"
#include "platform/file_system.h"

namespace velisto::platform {

// The folder of this installation's own: "velisto" in the user's configuration folder; empty when there is
// none (neither XDG_CONFIG_HOME nor HOME is set).
std::string InstallationFolderPath();

// The folder at its absolute path, open and checked as ssh checks its own: a link, another user's folder or
// one that group or others may write to is refused, since someone else could then choose what it holds.
// Made (with the folders on its way, each mode 0700) when missing. True on failure, with the reason in error.
[[nodiscard]] bool OpenPrivateFolder(const std::string& folder, CDescriptor& directory, std::string& error);

// The file name in the private folder, open for reading in file, and its identity; a missing file leaves both
// unset. A file that is no regular file of this user's own is refused. True on failure, with the reason.
[[nodiscard]] bool OpenPrivateFile(const std::string& folder, const std::string& name, CDescriptor& file,
                                   CFileIdentity& identity, std::string& error);

// The identity of the file name in the private folder, unset when there is none (see GetFileIdentityAt). True
// when it cannot be told, with the reason.
[[nodiscard]] bool GetPrivateFileIdentity(const std::string& folder, const std::string& name, CFileIdentity& identity,
                                          std::string& error);

// Locks the file name in the private folder (made, mode 0600, when missing) for this holder alone, waiting
// while another holds it, in this process or another, for up to waitMilliseconds: a holder that stopped or
// hangs must not hold the caller too. Closing lock ends the hold. True on failure, the wait's end among
// them, with the reason in error.
[[nodiscard]] bool LockPrivateFile(const std::string& folder, const std::string& name, std::uint32_t waitMilliseconds,
                                   CDescriptor& lock, std::string& error);

// Replaces the file name in the private folder all at once (mode 0600, flushed, renamed into place). The
// writers of a name take turns under a lock they all take (LockPrivateFile), so a write first removes the
// temporaries that writers of the name killed mid-write left. True on failure, with the reason in error; the
// old file then stays.
[[nodiscard]] bool WritePrivateFile(const std::string& folder, const std::string& name, const std::string& bytes,
                                    std::string& error);

} // namespace velisto::platform
