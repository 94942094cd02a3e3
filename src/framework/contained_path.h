// Resolving a path named by a script or a peer so that it can never leave its root folder.
#pragma once

#include <string>
#include <string_view>

namespace velisto {

// True when a "/"-separated path has a "." or ".." segment.
bool HasDotSegment(std::string_view path);

// True for an empty name, a ":alias" name or one that starts with a drive letter.
bool IsAliasOrDriveName(std::string_view path);

// Joins a relative path in the given encoding type to root and checks that the result stays
// there. Refused: an empty path, NUL bytes, absolute paths, drive letters, ":alias" names, and
// "." or ".." segments; then the joined real path (symbolic links followed, a name differing
// only in ASCII case found) must still lie under the real root. resolved gets the UTF-8 path.
// Returns true when the path is refused.
[[nodiscard]] bool ResolveContainedPath(const std::string& root, const std::string& path, int encoding,
                                        std::string& resolved);
// The same for a path relative to root that must lead below another folder, bound: the joined real path is
// judged against bound's real path, wherever links in root or bound lead.
[[nodiscard]] bool ResolvePathWithin(const std::string& root, const std::string& path, int encoding,
                                     const std::string& bound, std::string& resolved);

// True when the UTF-8 path lies below folder, both taken as real paths (links followed).
bool IsInsideFolder(const std::string& folder, const std::string& path);

} // namespace velisto
