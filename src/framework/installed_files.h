// The record of files the engine installed into the save folder for the game: the one way a file there is
// the game's own rather than outside data.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace velisto {

// The record lives outside the save folder, in this installation's private folder (the user's own,
// checked as the persistence key's), one file per save folder: whoever holds or shares a save folder can
// neither add to it nor carry it along. Each file is recorded with its identity read from the written file
// itself, so a file replaced, changed or touched since no longer matches, whatever its name and times.
// Processes change the record in turns, each reading it afresh under a lock and judging its change by what
// the name holds then, and look-ups see what others recorded since. A change waits about a second for
// another process's turn to end, and is not made past that; once such a wait has run out, changes do not wait
// again until one has taken its turn. Paths are UTF-8 file system paths; all functions are thread-safe.
enum class EInstalled { NONE, CHANGED, UNCHANGED };

// Records the file at path, inside the save folder, as written there for the game with this identity, while
// it lies there still: when another process wrote the name since, its own entry stands. True on failure
// (the record's lock held on, the record full), with the reason in error: the file then stays outside data.
[[nodiscard]] bool RecordInstalledFile(const std::string& path, const platform::CFileIdentity& identity,
                                       std::string& error);
// The game's own deletion of the file at path, or its data written there, ends its record: called once the
// name holds what ends it, so that an entry matching the file there (another process installed it since)
// stands. True when an entry could not be ended (the record's lock held on), with the reason in error: it
// stays, matching no file.
[[nodiscard]] bool ForgetInstalledFile(const std::string& path, std::string& error);
// Whether the file at realPath (links resolved) was installed, and is still the file written.
EInstalled FindInstalledFile(const std::string& realPath, const platform::CFileIdentity& identity);

// Whether folder may hold what this installation keeps to itself (the record, the persistence key): not when
// it lies in the save folder or the game folder, or is one of them (real paths), since it would then go
// wherever they are shared. True when refused, with the reason in error.
[[nodiscard]] bool CheckPrivateFolderPlace(const std::string& folder, std::string& error);

} // namespace velisto
