// Recording one install (a new file at a name) in a record of 10,000 live entries against writing the same
// record bytes with the private folder's atomic write alone.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/dynamic_variables.h"
#include "framework/installed_files.h"
#include "framework/setting_keys.h"
#include "platform/private_folder.h"
#include "platform/process_state.h"
#include "ratio_reporter.h"

namespace {

using namespace velisto;
namespace fs = std::filesystem;

constexpr int kEntries = 10000;

struct CInstalled {
    fs::path saves;
    std::string folder; // the private folder
    std::vector<std::string> paths;
    std::vector<platform::CFileIdentity> identities;
    std::string recordBytes;
    std::string error; // why the set-up failed
};

void UseFolders(const fs::path& base)
{
    setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    settings.SetString(settings::kGameDataPath, (base / "game").string());
    settings.SetString(settings::kSaveDataPath, (base / "save").string());
}

platform::CFileIdentity IdentityOf(const std::string& path)
{
    platform::CFileIdentity identity;
    const platform::FileHandle file = platform::OpenFileForReading(path);
    if (file) (void)platform::GetFileIdentity(fileno(file.get()), identity);
    return identity;
}

// The save folder with kEntries files and a record naming them all. The record is written here in its own
// form at once: recording them one by one would rewrite it kEntries times.
std::unique_ptr<CInstalled> MakeInstalled()
{
    auto made = std::make_unique<CInstalled>();
    const fs::path base = fs::temp_directory_path() / "velisto-installed-bench";
    fs::remove_all(base);
    made->saves = base / "save";
    fs::create_directories(made->saves);
    fs::create_directories(base / "game");
    UseFolders(base);
    made->folder = platform::InstallationFolderPath();
    for (int i = 0; i < kEntries; ++i) {
        made->paths.push_back((made->saves / ("installed-" + std::to_string(i) + ".iet")).string());
        std::ofstream(made->paths.back()) << "[return]\n";
        made->identities.push_back(IdentityOf(made->paths.back()));
    }
    if (RecordInstalledFile(made->paths[0], made->identities[0], made->error)) return made;
    std::string name;
    for (const fs::directory_entry& entry : fs::directory_iterator(made->folder)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("installed-", 0) == 0 && file.find('.') == std::string::npos) name = file;
    }
    std::string text = "velisto installed files 1\n" + fs::canonical(made->saves).string() + "\n";
    char fields[128];
    for (int i = 0; i < kEntries; ++i) {
        const platform::CFileIdentity& identity = made->identities[i];
        std::snprintf(fields, sizeof fields, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " ",
                      identity.device, identity.inode, identity.size, identity.modified, identity.changed);
        text += fields + made->paths[i].substr(made->saves.string().size() + 1) + "\n";
    }
    if (name.empty() || platform::WritePrivateFile(made->folder, name, text, made->error)) {
        if (made->error.empty()) made->error = "no record file was made";
        return made;
    }
    made->recordBytes = text;
    // A process that starts now reads the record afresh: it must hold every entry.
    platform::ResetProcessState();
    UseFolders(base);
    if (FindInstalledFile(fs::canonical(made->paths.back()).string(), made->identities.back()) != EInstalled::UNCHANGED)
        made->error = "the record written does not read back";
    return made;
}

CInstalled& Installed()
{
    static const std::unique_ptr<CInstalled> installed = MakeInstalled();
    return *installed;
}

void BM_RecordInstall(benchmark::State& state)
{
    CInstalled& installed = Installed();
    if (!installed.error.empty()) {
        state.SkipWithError(installed.error.c_str());
        return;
    }
    // Each time a new file at one name, as a copy writes it, so that the record has a change to write; the
    // file's writing is not timed.
    const std::string path = (installed.saves / "replaced.iet").string();
    std::string error;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(path + ".new") << "[return]\n";
        fs::rename(path + ".new", path);
        const platform::CFileIdentity identity = IdentityOf(path);
        state.ResumeTiming();
        if (RecordInstalledFile(path, identity, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

void BM_Reference_PrivateWrite(benchmark::State& state)
{
    CInstalled& installed = Installed();
    if (!installed.error.empty()) {
        state.SkipWithError(installed.error.c_str());
        return;
    }
    std::string error;
    for (auto _ : state) {
        if (platform::WritePrivateFile(installed.folder, "reference-record", installed.recordBytes, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
}

BENCHMARK(BM_RecordInstall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference_PrivateWrite)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    reporter.AddRatio("install at 10,000 entries / private write of its record", "BM_RecordInstall",
                      "BM_Reference_PrivateWrite");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
