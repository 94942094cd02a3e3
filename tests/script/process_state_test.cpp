// The process-wide holders of every layer: each one set, the one reset, and each back at its start.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_player.h"
#include "core/save_data.h"
#include "display/decode_budget.h"
#include "display/surface.h"
#include "framework/dynamic_variables.h"
#include "framework/file.h"
#include "framework/input.h"
#include "framework/installed_files.h"
#include "framework/main_window.h"
#include "framework/pack_file.h"
#include "framework/setting_keys.h"
#include "framework/text_encoding.h"
#include "framework/tween.h"
#include "framework/window.h"
#include "platform/clock.h"
#include "platform/cursor.h"
#include "platform/file_system.h"
#include "platform/key_source.h"
#include "platform/native_window.h"
#include "platform/process_state.h"
#include "platform/single_instance.h"
#include "script/velisto.h"
#include "support/test_env.h"
#include "text/font.h"
#include "text/font_renderer.h"
#include "text/rendered_font.h"
#include "text/system_font.h"

namespace velisto::test {
namespace {

using platform::EHolderKind;
using platform::EProcessHolder;

// Folder times are set back by hand: a listing read within seconds of a change is never kept.
void SetFolderTime(const std::string& folder, std::time_t seconds)
{
    // Access and modification times are both set, and flags 0 makes utimensat follow a symlink.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, folder.c_str(), times, 0)) << folder;
}

// True when another open of the lock file could take the lock: nobody in the process holds it.
bool LockIsFree(const std::string& name)
{
    // No O_CREAT: a lock file that does not exist cannot be held, so the lock counts as free.
    const int fd = open(platform::InstanceLockPath(name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    // flock locks belong to an open file description, so this fresh open conflicts even with a
    // lock this same process holds. Closing the descriptor drops any lock taken here.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// The dynamic loader, not our module list, says whether the module is still in the process.
bool ModuleUnloaded(const std::string& path)
{
    // RTLD_NOLOAD returns a handle only for a module that is already loaded. That handle adds a
    // reference, which the dlclose gives back.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle == nullptr;
}

class ProcessStateTest : public ::testing::Test {
protected:
    // One holder's entry: its enumerator, the kind the registry should report, and optional set
    // and probe steps.
    struct Row {
        EProcessHolder holder;
        EHolderKind kind;
        // Moves the holder away from its start; empty where no test can (owned and kept holders).
        std::function<void()> set;
        // Reads the holder through what its users see; empty where nothing outside it can tell.
        std::function<bool()> atStart;
    };

    ProcessStateTest()
    {
        // Listed holds Alpha.txt and Added0.txt. Outside.txt lies beside the game folder rather
        // than in it. Native.so is copied in for the native-modules row.
        std::filesystem::create_directories(m_dir / "listed");
        WriteFileBytes(m_dir / "listed/Alpha.txt", "a");
        WriteFileBytes(m_dir / "listed/Added0.txt", "b");
        WriteFileBytes(m_dir / "outside.txt", "outside");
        std::filesystem::create_directories(m_dir / "game");
        std::filesystem::copy_file(VELISTO_TEST_NATIVE, m_dir / "native.so");
    }

    std::vector<Row> Rows()
    {
        const std::string listed = m_dir / "listed";
        // The process id keeps the lock name apart from other test processes running at the same
        // time.
        const std::string lockName = "process state test " + std::to_string(getpid());
        // The key is read before any row runs, so the pack probe compares against the value the
        // process starts with.
        const TPackKey defaultKey = GetPackIndexKey();
        // Rows must follow the enumerator order of EProcessHolder, and the first test checks this
        // index by index.
        return {
            {EProcessHolder::CLOCK_SOURCE, EHolderKind::RESET, [] { platform::SetClockSource([] { return 7u; }); },
             [] { return platform::NowMilliseconds() != 7u; }},
            {EProcessHolder::KEY_LATCH, EHolderKind::RESET, [] { platform::LatchKeyDown('K'); },
             [] {
                 // A fresh key source refreshed from the system shows whether the 'K' latch is
                 // still down.
                 auto keys = platform::CreateSystemKeySource(nullptr);
                 keys->Refresh();
                 return !keys->IsKeyDown('K');
             }},
            {EProcessHolder::LISTING_CACHE, EHolderKind::RESET,
             [this, listed] {
                 // Listed while settled, then changed behind the cache's back: the same folder time.
                 SetFolderTime(listed, 1000000000);
                 std::string found;
                 // The first lookup loads the folder's listing into the cache at a settled folder
                 // time.
                 ASSERT_FALSE(platform::FindPathIgnoringCase(listed + "/alpha.txt", found));
                 // m_added grows on every set, so each call writes a name the cached listing has
                 // never seen.
                 WriteFileBytes(m_dir / ("listed/Added" + std::to_string(++m_added) + ".txt"), "b");
                 // Setting the same time back makes the cached listing look current even though
                 // the folder changed.
                 SetFolderTime(listed, 1000000000);
             },
             [this, listed] {
                 std::string found;
                 // The probe asks for the newest Added name in lowercase, so its answer depends on
                 // whether the stale listing is still cached.
                 return !platform::FindPathIgnoringCase(listed + "/added" + std::to_string(m_added) + ".txt", found);
             }},
            {EProcessHolder::MESSAGE_QUEUE, EHolderKind::RESET, [] { platform::PostQuitMessage(3); },
             [] { return !platform::HasCloseRequest(); }},
            {EProcessHolder::NATIVE_WINDOWS, EHolderKind::OWNED, nullptr, nullptr},
            {EProcessHolder::WINDOW_PROCEDURE, EHolderKind::KEPT, nullptr, nullptr},
            {EProcessHolder::CURSOR, EHolderKind::RESET, [] { platform::ShowSystemCursor(false); },
             [] { return platform::IsSystemCursorShown(); }},
            {EProcessHolder::INSTANCE_LOCKS, EHolderKind::RESET,
             [lockName] { ASSERT_EQ(platform::InstanceLock::ACQUIRED, platform::AcquireInstanceLock(lockName)); },
             [lockName] { return LockIsFree(lockName); }},
            {EProcessHolder::FONT_CONFIGURATION, EHolderKind::KEPT, nullptr, nullptr},
            {EProcessHolder::SETTINGS, EHolderKind::RESET,
             [this] { CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, m_dir / "save"); },
             [] { return CDynamicVariables::GetInstance().GetString(settings::kSaveDataPath).empty(); }},
            {EProcessHolder::PROCESS_ENCODING, EHolderKind::RESET, [] { SetProcessEncoding(ENCODING_SHIFT_JIS); },
             [] { return GetProcessEncoding() == ENCODING_UTF8; }},
            {EProcessHolder::READ_ROOTS, EHolderKind::RESET,
             [this] {
                 SetReadRoots({m_dir / "game"});
                 // The read roots and the game folder are both moved to "game", which leaves
                 // outside.txt outside every root.
                 SetGameFolder(m_dir / "game");
             },
             [this] {
                 CFile file;
                 return !file.Open(m_dir / "outside.txt") && GetGameFolder().empty();
             }},
            {EProcessHolder::PACK_STATE, EHolderKind::RESET,
             [] {
                 SetRootPackName("other.pfs");
                 TPackKey key{};
                 key[0] = 1;
                 // Changing one byte of the key makes it differ from defaultKey captured before
                 // the row ran.
                 SetPackIndexKey(key);
                 SetPackAlias("voice", "snd");
             },
             [defaultKey] {
                 std::string folder;
                 return GetRootPackName() == "root.pfs" && GetPackIndexKey() == defaultKey &&
                     GetPackAlias("voice", folder);
             }},
            {EProcessHolder::INSTALLED_FILES, EHolderKind::RESET,
             [this] {
                 // Recorded: the record read or written last stays open, so that its identity cannot pass to
                 // another file, until a reset lets it go.
                 CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, m_dir / "saves");
                 // Records live under XDG_CONFIG_HOME, which m_config points at the temporary
                 // folder's config directory.
                 std::filesystem::create_directories(m_dir / "saves");
                 WriteFileBytes(m_dir / "saves/dlc.pfs", "pack");
                 std::string error;
                 ASSERT_FALSE(RecordInstalledFile(m_dir / "saves/dlc.pfs", InstalledIdentity(), error)) << error;
             },
             [this] {
                 const std::string records = m_dir / "config/";
                 std::error_code error;
                 // The error_code overloads keep the scan from throwing when a descriptor, such as
                 // the iterator's own, vanishes mid-scan.
                 for (const auto& open : std::filesystem::directory_iterator("/proc/self/fd", error)) {
                     // rfind with position 0 is a prefix test: any descriptor pointing into the
                     // records folder means a record is still open.
                     if (std::filesystem::read_symlink(open.path(), error).string().rfind(records, 0) == 0)
                         return false;
                 }
                 return true;
             }},
            {EProcessHolder::TWEENS, EHolderKind::RESET,
             [] { RegisterTween(std::make_unique<TTween<int>>([](int) {}, 0, 1, 100, 0)); },
             [] { return FindTween(1) == nullptr; }},
            {EProcessHolder::WINDOW_STACK, EHolderKind::OWNED, nullptr,
             [] { return GetWindowCount() == 0 && GetFirstWindow() == nullptr; }},
            {EProcessHolder::CURRENT_INPUT, EHolderKind::OWNED, nullptr,
             [] { return CInputBase::GetCurrent() == nullptr; }},
            // Only a main window reads it.
            {EProcessHolder::GAME_CORE_FACTORY, EHolderKind::RESET,
             [] { SetGameCoreFactory([](CGameWindow&) { return std::shared_ptr<IGameCore>(); }); }, nullptr},
            {EProcessHolder::DECODE_BUDGET, EHolderKind::OWNED, nullptr, [] { return GetDecodeBytesInUse() == 0; }},
            {EProcessHolder::SOUND_OUTPUT, EHolderKind::RESET,
             [this] {
                 // Only a weak reference is kept, so the probe sees the mixer expire once nothing
                 // else holds it.
                 m_mixer = GetDefaultSoundMixer();
                 // The first player on the process mixer starts its silence, which keeps the mixer too.
                 auto player = CSoundPlayerFactory().Create();
                 // The player is local and goes away when this step returns. Per the comment
                 // above, the silence it started keeps the mixer alive.
                 ASSERT_FALSE(player->SetSource(std::make_shared<CSoundPlayer::CSilence>(), true));
             },
             [this] { return m_mixer.expired(); }},
            {EProcessHolder::SOUND_MANAGERS, EHolderKind::OWNED, nullptr, nullptr},
            {EProcessHolder::GLYPH_CACHE, EHolderKind::RESET,
             [] {
                 auto atlas =
                     std::make_shared<CFontRenderer::CAtlas>([] { return std::make_shared<CSurface>(); }, 8, 8);
                 CFontRenderer::Atlases()[1] = atlas;
                 CFontRenderer::GlyphCache()[CFontRenderer::CGlyphKey{"face", 1, 2, 3, 4}] = atlas->Allocate(2, 2);
             },
             [] {
                 // The probe requires the atlas map, the glyph map and the counted atlas memory to
                 // all be back at zero.
                 return CFontRenderer::Atlases().empty() && CFontRenderer::GlyphCache().empty() &&
                     CFontRenderer::AtlasMemory() == 0;
             }},
            {EProcessHolder::FONT_FACES, EHolderKind::RESET, [] { CFreeTypeFont::Faces()["face.ttf"] = nullptr; },
             [] { return CFreeTypeFont::Faces().empty(); }},
            {EProcessHolder::RENDERED_FONT_CHARSETS, EHolderKind::RESET,
             [] { CRenderedFontFile::CharsetCache()["face_24.rft"] = true; },
             [] { return CRenderedFontFile::CharsetCache().empty(); }},
            {EProcessHolder::SYSTEM_FONTS, EHolderKind::RESET, [] { CSystemFont::InstalledFonts().insert("Family"); },
             [] { return CSystemFont::InstalledFonts().empty(); }},
            {EProcessHolder::REVEAL_SHUFFLE, EHolderKind::KEPT, nullptr, nullptr},
            {EProcessHolder::SERIALIZER_EXTENSIONS, EHolderKind::RESET,
             [] { GetSerializerExtensions().push_back(std::make_shared<CSaveData::CTweenInfoSerializer>()); },
             [] { return GetSerializerExtensions().empty(); }},
            {EProcessHolder::NATIVE_MODULES, EHolderKind::RESET,
             [this] {
                 // The game data path is pointed at the temporary folder so that "native.so"
                 // resolves to the copy made in the constructor.
                 CDynamicVariables::GetInstance().SetString(settings::kGameDataPath, m_dir.Path().string());
                 std::string refusal;
                 ASSERT_EQ("cba", CallNativeFunction("native.so", "Reverse", "abc", refusal));
             },
             [this] { return ModuleUnloaded(m_dir / "native.so"); }},
        };
    }

    // The identity of the file the installed-files row records.
    platform::CFileIdentity InstalledIdentity()
    {
        platform::CFileIdentity identity;
        const platform::FileHandle file = platform::OpenFileForReading(m_dir / "saves/dlc.pfs");
        // If the open fails or the identity cannot be read, the expectation fails and a default
        // identity is returned.
        EXPECT_FALSE(!file || platform::GetFileIdentity(fileno(file.get()), identity));
        return identity;
    }

    // Declared first so that it is built before m_config, which names a folder inside it.
    CTempDir m_dir;
    CScopedEnv m_config{"XDG_CONFIG_HOME", m_dir / "config"};
    int m_added = 0;
    std::weak_ptr<CSoundMixer> m_mixer;
    // The dummy SDL audio driver lets the sound row create a mixer without a sound device.
    CScopedEnv m_audio{"SDL_AUDIODRIVER", std::string("dummy")};
};

TEST_F(ProcessStateTest, EveryHolderIsListedOnceWithItsKind)
{
    const std::vector<Row> rows = Rows();
    // There must be exactly one row per enumerator before COUNT.
    ASSERT_EQ(static_cast<std::size_t>(EProcessHolder::COUNT), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const auto& info = platform::GetProcessHolderInfo(row.holder);
        SCOPED_TRACE(info.name);
        EXPECT_EQ(static_cast<std::size_t>(row.holder), i) << "rows follow the holders' order";
        EXPECT_EQ(row.kind, info.kind);
        // Every holder with a reset is linked into this program, so its file registered it.
        EXPECT_EQ(info.kind == EHolderKind::RESET, platform::IsProcessResetRegistered(row.holder));
        // A set step exists exactly for the reset holders.
        EXPECT_EQ(info.kind == EHolderKind::RESET, static_cast<bool>(row.set));
        if (row.atStart) {
            // Each test starts from the defaults, so every probe must already pass before any
            // row's set step runs.
            EXPECT_TRUE(row.atStart()) << "each test starts from the defaults";
        }
    }
}

TEST_F(ProcessStateTest, OneResetReturnsEveryHolderToItsStart)
{
    const std::vector<Row> rows = Rows();
    // Each change shows through its probe, so a probe that passes after the reset means something.
    for (const Row& row : rows) {
        // Rows missing either step are skipped, because a change cannot be shown without both.
        if (!row.set || !row.atStart) continue;
        SCOPED_TRACE(platform::GetProcessHolderInfo(row.holder).name);
        row.set();
        // The probe must notice the change; otherwise a passing probe after the reset would prove
        // nothing.
        EXPECT_FALSE(row.atStart());
        // Resetting after each row gives the next row a clean start.
        platform::ResetProcessState();
    }

    for (const Row& row : rows) {
        // This time every set step runs, including the factory row that has no probe, before a
        // single reset.
        if (row.set) row.set();
    }
    platform::ResetProcessState();
    for (const Row& row : rows) {
        SCOPED_TRACE(platform::GetProcessHolderInfo(row.holder).name);
        if (row.atStart) {
            // One ResetProcessState call must bring back every probed holder at once.
            EXPECT_TRUE(row.atStart());
        }
    }
}

} // namespace
} // namespace velisto::test
