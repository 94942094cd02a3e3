// The [file] tag: installing a game file into the save folder, deleting a saved file, emptying the pack
// caches. Names are relative to the game folder, as every name a script reads; what is written or deleted
// lies in the save folder.
#include "tags/file_tags.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "framework/engine_messages.h"
#include "framework/file.h"
#include "framework/file_util.h"
#include "framework/installed_files.h"
#include "framework/pack_file.h"
#include "framework/save_folder.h"
#include "platform/file_system.h"

namespace velisto {

namespace {

constexpr const char* kSourceMissing = "ファイルが見つかりません。";
constexpr const char* kNotDeleted = "[file] deletes nothing";
constexpr const char* kOntoItself = "the destination is the source itself";
// A printf format taking the name a script wrote and the reason: the name no longer holds a file the game
// installed, but the record of it stays (it matches no file, so nothing opens as the game's through it).
constexpr const char* kRecordNotEnded = "%s no longer holds the file the game installed, but its record stays (%s)";

// The file the opened source reads from: its pack for an entry, else the loose file itself.
std::string SourceSystemPath(const CVelistoPackFile& source)
{
    const std::string& pack = source.GetFileInfo().path;
    const std::string named = InGameFolder(ToSystemPath(pack.empty() ? source.GetPath() : pack, source.GetEncoding()));
    std::string opened;
    return platform::OpenFileForReading(named, &opened) ? opened : std::string();
}

bool IsSameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, error) && !error;
}

void Copy(CTagContext& core, const CScriptBlock& block)
{
    CVelistoPackFile source;
    if (source.Open(block.GetParameter("src"))) {
        core.ScriptError(1, block, "%s", kSourceMissing);
        return;
    }
    const CSaveFolder saves = CSaveFolder::Saves();
    std::string target;
    std::string refusal;
    if (CSaveFolder::ResolveScriptWrite(block.GetParameter("dst"), core.GetScriptEncoding(), target, refusal)) {
        core.ScriptError(1, block, "%s (%s)", messages::kCannotWrite, refusal.c_str());
        return;
    }
    // The new content replaces the old only once complete, so a copy onto its source would read
    // the old bytes; it is refused all the same, as it can only be a mistake.
    if (IsSameFile(SourceSystemPath(source), target)) {
        core.ScriptError(1, block, "%s (%s)", messages::kCannotWrite, kOntoItself);
        return;
    }
    std::string error;
    bool installs = false;
    std::string recordError;
    if (saves.InstallCopy(source, target, error, installs, recordError)) {
        core.ScriptError(1, block, "%s (%s)", messages::kCannotWrite, error.c_str());
    } else if (!recordError.empty()) {
        core.ScriptError(1, block, installs ? messages::kNotInstalled : kRecordNotEnded,
                         block.GetParameter("dst").c_str(), recordError.c_str());
    }
}

// Whether the file was there or went is not reported; a name outside the save folder is.
void Delete(CTagContext& core, const CScriptBlock& block)
{
    std::string path;
    std::string refusal;
    if (CSaveFolder::ResolveScriptWrite(block.GetParameter("target"), core.GetScriptEncoding(), path, refusal)) {
        core.ScriptError(1, block, "%s (%s)", kNotDeleted, refusal.c_str());
        return;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return;
    std::filesystem::remove(path, error);
    std::string recordError;
    if (ForgetInstalledFile(path, recordError))
        core.ScriptError(1, block, kRecordNotEnded, block.GetParameter("target").c_str(), recordError.c_str());
}

} // namespace

void CFileTags::Register(CTagTable& table) { table.Add("file", *this, &CFileTags::TagFile); }

void CFileTags::TagFile(CScriptBlock& block, bool)
{
    const std::string command = block.GetParameter("command");
    if (command == "copy")
        Copy(m_context, block);
    else if (command == "delete")
        Delete(m_context, block);
    else if (command == "clear_cache")
        ClearPackCaches();
}

} // namespace velisto
