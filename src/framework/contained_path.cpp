// Resolving a path named by a script or a peer so that it can never leave its root folder.
#include "framework/contained_path.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "framework/file_util.h"
#include "platform/file_system.h"

namespace velisto {

namespace {

namespace fs = std::filesystem;

// Lists the forms refused before the file system is touched: empty, containing NUL, starting with
// "/", an alias or drive name, or a "." or ".." segment.
bool HasForbiddenForm(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos) return true;
    return path[0] == '/' || IsAliasOrDriveName(path) || HasDotSegment(path);
}

// Compares path elements, not text, so root /a/b holds /a/b/c but not /a/bc, whose third element
// "bc" differs from "b".
bool IsUnder(const fs::path& root, const fs::path& target)
{
    auto r = root.begin();
    auto t = target.begin();
    for (; r != root.end(); ++r, ++t) {
        // A trailing separator shows up as an empty last element.
        if (r->empty() && std::next(r) == root.end()) break;
        if (t == target.end() || *r != *t) return false;
    }
    return true;
}

} // namespace

bool HasDotSegment(std::string_view path)
{
    std::size_t start = 0;
    // The <= keeps a trailing empty segment in the loop. For "a/../b" the segments are "a", "..",
    // "b", and the second one returns true.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

bool IsAliasOrDriveName(std::string_view path)
{
    if (path.empty() || path[0] == ':') return true;
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

bool ResolveContainedPath(const std::string& root, const std::string& path, int encoding, std::string& resolved)
{
    return ResolvePathWithin(root, path, encoding, root, resolved);
}

bool ResolvePathWithin(const std::string& root, const std::string& path, int encoding, const std::string& bound,
                       std::string& resolved)
{
    if (root.empty() || bound.empty() || path.find('\0') != std::string::npos) return true;
    const std::string relative = ToSystemPath(path, encoding);
    // The lexical checks and the component cap both run before any file-system lookup.
    if (HasForbiddenForm(relative) || platform::CountPathComponents(relative) > platform::kMaxPathComponents)
        return true;
    std::string joined = (fs::path(root) / relative).string();
    std::string found;
    // On a false return, the spelling found by the case-insensitive lookup replaces joined.
    // Otherwise joined is checked as built.
    if (!platform::FindPathIgnoringCase(joined, found)) joined = found;
    std::error_code error;
    // weakly_canonical follows links in the part of the path that exists, so a link inside root
    // that points elsewhere is judged by where it leads.
    const fs::path realBound = fs::weakly_canonical(fs::path(bound), error);
    if (error) return true;
    const fs::path realTarget = fs::weakly_canonical(fs::path(joined), error);
    // bound itself is refused, as well as anything outside it.
    if (error || !IsUnder(realBound, realTarget) || realTarget == realBound) return true;
    resolved = realTarget.string();
    return false;
}

bool IsInsideFolder(const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.empty()) return false;
    std::error_code error;
    const fs::path realRoot = fs::weakly_canonical(fs::path(folder), error);
    if (error) return false;
    const fs::path realTarget = fs::weakly_canonical(fs::path(path), error);
    // Unlike ResolvePathWithin, false here means outside or failure. The folder itself counts as
    // outside.
    return !error && IsUnder(realRoot, realTarget) && realTarget != realRoot;
}

} // namespace velisto
