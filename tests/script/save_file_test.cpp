// Save files: the "BOW" container, the three kinds of file, old versions, refused files and atomic writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <random>

#include "platform/atomic_file.h"
#include "script/save_fixture.h"

namespace velisto::test {
namespace {

using SaveFileTest = SaveTest;

TEST_F(SaveFileTest, SaveTagWritesThreeFilesThatZlibInflates)
{
    // One [save] writes the named slot plus the global and system files: g.score is a global, and
    // hero belongs to the slot.
    Boot("[var name=g.score data=5]\n[var name=hero data=Alice]\n[save file=\"slot1.dat\"]\n[stop]\n");
    Frame();
    std::string files;
    std::string inflated;
    for (const auto& [name, type] :
         {std::pair<std::string, char>{"slot1.dat", 'S'}, {"saveg.dat", 'G'}, {"system.dat", 'X'}}) {
        SCOPED_TRACE(name);
        const std::string bytes = SaveBytes(name);
        // The twelve header bytes hold the magic and type at 0-3, the version at 4 and the plain
        // size at 8. U32At reads them little-endian.
        ASSERT_GE(bytes.size(), 12u);
        EXPECT_EQ(std::string("BOW") + type, bytes.substr(0, 4));
        EXPECT_EQ(1002u, U32At(bytes, 4));
        // Each path is single-quoted for the shell, and the expected text gets one "name True"
        // line per file, in the order Python will print them.
        files += " '" + SavePath(name) + "'";
        inflated += name + " True\n";
    }
    // Python's zlib is the oracle: each file one complete stream inflating to the stated plain size.
    const std::string script = "import sys,zlib,struct\n"
                               "def ok(d):\n"
                               "  try: return len(zlib.decompress(d[12:]))==struct.unpack('<I',d[8:12])[0]\n"
                               "  except Exception: return False\n"
                               "for f in sys.argv[1:]: print(f.rsplit('/',1)[1], ok(open(f,'rb').read()))";
    // The script inflates everything from byte 12 and compares the length with the plain size
    // stored at byte 8. A damaged or trailing stream makes it print False.
    EXPECT_EQ(inflated, RunCommand(VELISTO_PYTHON " -c \"" + script + "\"" + files));
    EXPECT_FALSE(std::filesystem::exists(SavePath("slot1.dat") + ".tmp")) << "no temporary file stays";
}

TEST_F(SaveFileTest, GlobalFilesFollowTheChangedFlagUnlessForced)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    // The folder is emptied so that any file seen afterwards was written by the Save that follows.
    std::filesystem::remove_all(SaveFolder());
    // Slot 0 with an empty name writes only the global files, and even those only when a global
    // changed or the write is forced.
    core.GetSaveData().Save(0, false, "");
    EXPECT_FALSE(Exists("saveg.dat")) << "no global changed";
    core.GetVariables().SetText("g.flag", "1");
    core.GetSaveData().Save(0, false, "");
    EXPECT_TRUE(Exists("saveg.dat"));
    EXPECT_TRUE(Exists("system.dat"));
    std::filesystem::remove_all(SaveFolder());
    // The folder is gone again, and nothing changed since the last write, so an unforced save
    // writes no global file.
    core.GetSaveData().Save(0, false, "");
    EXPECT_FALSE(Exists("saveg.dat")) << "the flag was cleared by the write";
    core.GetSaveData().Save(0, true, "");
    EXPECT_TRUE(Exists("saveg.dat")) << "forced";
}

TEST_F(SaveFileTest, NamesStayInsideTheSaveFolder)
{
    struct Case {
        const char* name;
        std::string file;    // in the script's encoding type
        std::string written; // empty: refused
        int encoding = ENCODING_UTF8;
    };
    const Case cases[] = {
        {"sub-folder is created", "a/b.dat", "a/b.dat"},
        {"backslash is a separator", "c\\d.dat", "c/d.dat"},
        {"parent segment", "../escape.dat", ""},
        {"absolute path", "/tmp/velisto-escape.dat", ""},
        {"drive letter", "C:x.dat", ""},
        {"the longest name a file system takes", std::string(251, 's') + ".dat", std::string(251, 's') + ".dat"},
        // The next start-up's sweep would take it for a killed write's leftover.
        {"the form of a temporary", "slot.dat.velisto-tmp-Ab12Cd", ""},
        {"the form of a temporary as a folder", "slot.dat.velisto-tmp-Ab12Cd/", ""},
        // A name shown in a listing must not drive the terminal showing it.
        {"a start-of-heading byte", "s\x01lot.dat", ""},
        {"an escape byte", "s\x1B[2Jlot.dat", ""},
        {"a C1 control", "s\xC2\x9B[2Jlot.dat", ""},
        {"a C1 control in a folder's name", "d\xC2\x85/slot.dat", ""},
        {"letters with a byte 0x80-0x9F after the first", "\xC5\x9B\xE3\x82\x85.dat", "\xC5\x9B\xE3\x82\x85.dat"},
        {"Shift-JIS letters with lead or trail bytes 0x80-0x9F", "\x81\x85\x9B\x80.dat", "\xE2\x89\xA6\xE5\xAE\x83.dat",
         ENCODING_SHIFT_JIS},
        {"a Shift-JIS start-of-heading byte", "\x81\x85\x01.dat", "", ENCODING_SHIFT_JIS},
    };
    // Starting at -1 forces a boot for the first case. After that, the interpreter is booted again
    // only when the encoding changes, which works because the cases are grouped by encoding.
    int encoding = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.encoding != encoding) {
            encoding = c.encoding;
            // The encoding is set before Boot so that the new interpreter reads c.file in it.
            SetProcessEncoding(encoding);
            Boot("[stop]\n");
            Frame();
        }
        // Save returns true on failure. For example, "c\\d.dat" is saved as the file d.dat inside
        // the folder c, and "../escape.dat" returns true.
        const bool failed = m_core->GetSaveData().Save(1, false, c.file);
        EXPECT_EQ(c.written.empty(), failed);
        if (!c.written.empty()) {
            // For the Shift-JIS case, the file is found under its UTF-8 name, so a name is
            // converted before it reaches the file system.
            EXPECT_EQ("BOWS", SaveBytes(c.written).substr(0, 4));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir / "escape.dat"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/velisto-escape.dat"));
    EXPECT_FALSE(Exists("slot.dat.velisto-tmp-Ab12Cd"));
    // The whole tree is searched, so a refused name cannot have left a folder behind either.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SaveFolder())) {
        const std::string name = entry.path().filename().string();
        // Here char is signed, so bytes of 0x80 and above are negative and pass. The lambda
        // catches only 0x01-0x1F, and the two C1 controls are searched for in their two-byte UTF-8
        // forms.
        EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return c > 0 && c < 0x20; }) &&
                    name.find("\xC2\x85") == std::string::npos && name.find("\xC2\x9B") == std::string::npos)
            << name;
    }
}

TEST_F(SaveFileTest, FilesOfEveryVersionFromOurGeneratorLoad)
{
    struct Case {
        const char* name;
        char type;
        int version;
    };
    const Case cases[] = {
        {"global 1000", 'G', 1000}, {"global 1001", 'G', 1001}, {"global 1002", 'G', 1002},
        {"system 1000", 'X', 1000}, {"system 1001", 'X', 1001}, {"system 1099", 'X', 1099},
        {"slot 1000", 'S', 1000},   {"slot 1001", 'S', 1001},   {"slot 1002", 'S', 1002},
    };
    // Every kind is built in one Python run up front, because MakeBows keeps its results for the
    // whole test binary and starting Python is slow.
    std::vector<std::pair<char, int>> kinds;
    for (const Case& c : cases) kinds.emplace_back(c.type, c.version);
    MakeBows(kinds);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The three prints give a slot a script position to return to; the generated slots expect
        // index 2 in main.iet.
        CVelisto& core = Boot("[print data=a]\n[print data=b]\n[print data=c]\n[stop]\n");
        MakeBow("made.dat", c.type, c.version);
        // Load returns false on success.
        ASSERT_FALSE(core.GetSaveData().Load(false, "made.dat"));
        EXPECT_EQ(c.version, core.GetSaveData().GetLoadedVersion());
        if (c.type == 'G') {
            EXPECT_EQ("42", Var("g.score"));
            EXPECT_EQ("py", Var("g.name"));
            const auto read = core.GetAlreadyRead().find("main.iet");
            ASSERT_NE(read, core.GetAlreadyRead().end());
            EXPECT_EQ((std::set<std::int32_t>{1, 3}), read->second);
        } else if (c.type == 'X') {
            EXPECT_EQ("7", Var("s.flag"));
        } else {
            EXPECT_EQ("Alice", Var("hero"));
            EXPECT_EQ("main.iet", core.GetCaret().file);
            EXPECT_EQ(2, core.GetCaret().index);
            EXPECT_EQ("msg", Var("s.current_message_layer"));
        }
    }
}

// A valid compressed global file of ours, to damage in the cases below.
std::string ValidGlobalFile(CSaveData& data, CVelisto& core, const std::string& path)
{
    core.GetVariables().SetText("g.mark", "original");
    // A forced write puts out the global file even when no global changed, so this file always
    // holds g.mark as "original".
    data.Save(0, true, "");
    return ReadFileBytes(path);
}

TEST_F(SaveFileTest, DamagedOrOversizedFilesAreRefusedAndChangeNothing)
{
    CVelisto& core = Boot("[stop]\n");
    const std::string good = ValidGlobalFile(core.GetSaveData(), core, SavePath("saveg.dat"));
    // Writes value little-endian over four bytes of a copy of good. For example, withU32(4, 999)
    // puts E7 03 00 00 at offsets 4-7.
    const auto withU32 = [&good](std::size_t offset, std::uint32_t value) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Versions 999 and 1100 are refused, while the generator's 1000 and 1099 load in the earlier
    // test, so the accepted range lies between them.
    const Case cases[] = {
        {"seven bytes", good.substr(0, 7)},
        {"not BOW", "BOX" + good.substr(3)},
        {"version 999", withU32(4, 999)},
        {"version 1100", withU32(4, 1100)},
        {"stream cut short", good.substr(0, good.size() - 6)},
        {"header only", good.substr(0, 12)},
        {"plain size larger than the stream gives", withU32(8, U32At(good, 8) + 1)},
        {"plain size smaller than the stream gives", withU32(8, U32At(good, 8) - 1)},
        {"plain size past the cap", withU32(8, CSaveData::kMaxPlainSize + 1)},
        {"plain size past the ratio", withU32(8, static_cast<std::uint32_t>((good.size() - 12) * 1033))},
        {"zero plain size", withU32(8, 0)},
        {"stream bytes damaged", good.substr(0, 14) + std::string(good.size() - 14, '\x55')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // g.mark is reset before each case, so a file that applied even part of its values would
        // show here.
        core.GetVariables().SetText("g.mark", "unchanged");
        WriteSave("bad.dat", c.bytes);
        // Load returns true when it refuses a file.
        EXPECT_TRUE(core.GetSaveData().Load(false, "bad.dat"));
        EXPECT_EQ("unchanged", Var("g.mark"));
    }
    // A missing file is refused too.
    EXPECT_TRUE(core.GetSaveData().Load(false, "missing.dat"));
    WriteSave("good.dat", good);
    EXPECT_FALSE(core.GetSaveData().Load(false, "good.dat"));
    EXPECT_EQ("original", Var("g.mark")) << "the undamaged file does load";
}

// A FIFO or a folder named as a save never opens, and the open never waits for a writer.
TEST_F(SaveFileTest, SpecialFilesNamedAsSavesAreRefusedWithoutWaiting)
{
    CVelisto& core = Boot("[stop]\n");
    std::filesystem::create_directories(SavePath("folder.dat"));
    ASSERT_EQ(mkfifo(SavePath("pipe.dat").c_str(), 0600), 0);
    // The loads run on another thread, so an open that blocks on the FIFO cannot hang the test
    // itself.
    auto refused = std::async(std::launch::async, [&core] {
        // Because of the &&, the folder is tried only after the FIFO was refused, and the result
        // is true only if both were refused.
        return core.GetSaveData().Load(false, "pipe.dat") && core.GetSaveData().Load(false, "folder.dat");
    });
    // Only a guard so the test ends: a waiting open is released by a writer of our own. A minute, so that
    // only an open that waits reaches it on a loaded machine.
    bool waited = false;
    while (refused.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        waited = true;
        // For a FIFO, a non-blocking write-only open succeeds only while a reader has it open, so
        // this releases a load that is waiting on it and does nothing otherwise.
        const int writer = open(SavePath("pipe.dat").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
    }
    EXPECT_FALSE(waited) << "open waited for a writer of a FIFO";
    EXPECT_TRUE(refused.get());
}

TEST_F(SaveFileTest, UnknownTypeIsAcceptedAndAppliesNothing)
{
    CVelisto& core = Boot("[stop]\n");
    std::string bytes = ValidGlobalFile(core.GetSaveData(), core, SavePath("saveg.dat"));
    // Byte 3 is the type letter after "BOW". An unknown type still loads without error but sets no
    // variables.
    bytes[3] = 'Q';
    core.GetVariables().SetText("g.mark", "unchanged");
    WriteSave("odd.dat", bytes);
    EXPECT_FALSE(core.GetSaveData().Load(false, "odd.dat"));
    EXPECT_EQ("unchanged", Var("g.mark"));
}

TEST_F(SaveFileTest, NoSaveWritesNothing)
{
    CVelisto& core = Boot("[stop]\n");
    core.GetSaveData().SetNoSave(true);
    core.GetVariables().SetText("g.flag", "1");
    // Even a forced slot save writes nothing, and the folder is not created.
    core.GetSaveData().Save(1, true, "slot.dat");
    EXPECT_FALSE(std::filesystem::exists(SaveFolder()));
    EXPECT_FALSE(core.GetVariables().IsGlobalsChanged()) << "cleared as if written";
}

TEST_F(SaveFileTest, SlotSizeHintDoublesPastTheLastPlainSize)
{
    CVelisto& core = Boot("[stop]\n");
    // The hint starts at 20480 and doubles until it passes the last plain size. With a plain size
    // between 40960 and 81920, 20480 becomes 40960 and then 81920.
    EXPECT_EQ(20480u, core.GetSaveData().GetSlotSizeHint());
    core.GetVariables().SetText("big", std::string(50000, 'x'));
    core.GetSaveData().Save(0, false, "big.dat");
    const std::uint32_t plain = U32At(SaveBytes("big.dat"), 8);
    ASSERT_GT(plain, 40960u);
    ASSERT_LE(plain, 81920u);
    EXPECT_EQ(81920u, core.GetSaveData().GetSlotSizeHint());
}

TEST_F(SaveFileTest, FailedWriteKeepsTheOldFileAndIsLogged)
{
    CVelisto& core = Boot("[stop]\n");
    core.GetSaveData().Save(0, false, "keep.dat");
    const std::string old = SaveBytes("keep.dat");
    // A folder where the file would go: the rename fails, as a full or read-only disk would.
    std::filesystem::create_directories(SavePath("blocked.dat/inside"));
    // Save returns true because the rename onto the folder fails.
    EXPECT_TRUE(core.GetSaveData().Save(0, false, "blocked.dat"));
    EXPECT_TRUE(Logged("blocked.dat"));
    EXPECT_TRUE(std::filesystem::is_directory(SavePath("blocked.dat/inside")));
    EXPECT_EQ(old, SaveBytes("keep.dat"));
    // Every temporary is named after its .dat file plus a suffix, so no ".dat." in any name means
    // that no temporary was left behind.
    for (const auto& entry : std::filesystem::directory_iterator(SaveFolder()))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find(".dat.")) << entry.path();
}

// The next save would replace a global or system file that does not load: it is kept under another name.
TEST_F(SaveFileTest, DamagedGlobalFilesAreKeptAsideAtStartAndLogged)
{
    CVelisto& core = Boot("[stop]\n");
    const std::string good = ValidGlobalFile(core.GetSaveData(), core, SavePath("saveg.dat"));
    // Cutting the last six bytes leaves the header whole but the stream short.
    const std::string damaged = good.substr(0, good.size() - 6);
    const std::string system = SaveBytes("system.dat");
    WriteSave("saveg.dat", damaged);
    // Because saveg.dat.damaged is taken, the kept copy must go to the next free name,
    // saveg.dat.damaged.1.
    WriteSave("saveg.dat.damaged", "an earlier one");
    // The file keeps only its first fourteen bytes: the magic, the header and two bytes of the
    // stream.
    WriteSave("system.dat", "BOWX" + system.substr(4, 10));
    // The [save] in this boot rewrites both global files, so the check is that the damaged ones
    // were moved aside before that write.
    Boot("[var name=g.new data=1]\n[save]\n[stop]\n");
    Frame();
    EXPECT_EQ(damaged, SaveBytes("saveg.dat.damaged.1")) << Log();
    EXPECT_EQ("an earlier one", SaveBytes("saveg.dat.damaged")) << "an earlier one stays";
    EXPECT_EQ("BOWX" + system.substr(4, 10), SaveBytes("system.dat.damaged"));
    EXPECT_TRUE(Logged("file:saveg.dat (saveg.dat.damaged.1")) << Log();
    EXPECT_TRUE(Logged("file:system.dat (system.dat.damaged")) << Log();
    // A false return means the newly written global file loads whole.
    EXPECT_FALSE(m_core->GetSaveData().Load(false, "saveg.dat")) << "the new global file is whole";
    EXPECT_EQ("1", Var("g.new"));

    // Missing files are a first start; under NO_SAVE a damaged file is only logged, and stays.
    std::filesystem::remove_all(SaveFolder());
    Boot("[stop]\n");
    EXPECT_FALSE(Logged("壊れ")) << Log();
    // A first start with no files writes nothing until something is saved.
    EXPECT_FALSE(std::filesystem::exists(SaveFolder())) << "nothing written";
    WriteSave("saveg.dat", damaged);
    // NO_SAVE is set for this one boot only and cleared right after, so later boots write again.
    CDynamicVariables::GetInstance().SetBool(settings::kNoSave, true);
    Boot("[stop]\n");
    CDynamicVariables::GetInstance().SetBool(settings::kNoSave, false);
    EXPECT_TRUE(Logged("file:saveg.dat")) << Log();
    EXPECT_EQ(damaged, SaveBytes("saveg.dat"));
    EXPECT_FALSE(Exists("saveg.dat.damaged"));
}

// Every byte of a global or system file damaged in turn: the game starts with the file's values whole, or
// keeps the damaged file aside; never with part of them and the damaged file left to be replaced.
TEST_F(SaveFileTest, EveryDamagedByteOfTheGlobalAndSystemFilesIsFoundAtStart)
{
    CVelisto& core = Boot("[stop]\n");
    core.GetVariables().SetText("g.mark", "original");
    core.GetVariables().SetText("s.mark", "system");
    // The already-read set is part of the global data, so a partly applied file would show here as
    // well.
    core.GetAlreadyRead()["main.iet"] = {1, 2};
    ASSERT_FALSE(core.GetSaveData().Save(0, true, ""));
    for (const char* file : {"saveg.dat", "system.dat"}) {
        const std::string good = SaveBytes(file);
        const std::string other = file == std::string("saveg.dat") ? "system.dat" : "saveg.dat";
        const std::string otherBytes = SaveBytes(other);
        for (std::size_t i = 0; i < good.size(); ++i) {
            SCOPED_TRACE(std::string(file) + " byte " + std::to_string(i));
            std::string damaged = good;
            // Flipping all eight bits makes sure that every byte really differs from the original.
            damaged[i] = static_cast<char>(damaged[i] ^ 0xFF);
            WriteSave(file, damaged);
            // The other file is rewritten intact, and any earlier .damaged copy is removed, so
            // this round's result depends only on byte i.
            WriteSave(other, otherBytes);
            std::filesystem::remove(SavePath(std::string(file) + ".damaged"));
            CVelisto& started = Boot("[stop]\n");
            const bool whole = Var("g.mark") == "original" && Var("s.mark") == "system" &&
                started.GetAlreadyRead() == std::map<std::string, std::set<std::int32_t>>{{"main.iet", {1, 2}}};
            const bool keptAside = Exists(std::string(file) + ".damaged");
            // Exactly one of the two must hold: either the values loaded whole, or the damaged
            // file was kept aside with its exact bytes.
            EXPECT_TRUE(whole != keptAside) << Log();
            if (keptAside) {
                EXPECT_EQ(damaged, SaveBytes(std::string(file) + ".damaged"));
            }
        }
    }
}

// Temporaries of writers killed mid-write go when the folder is first used; nothing else there does.
TEST_F(SaveFileTest, StaleTemporariesGoWhenTheSaveFolderIsFirstUsed)
{
    // These names look like temporaries but lack the ".velisto-tmp-" form, so the sweep must leave
    // them alone.
    const char* const kept[] = {"slot1.dat.backup", "slot1.dat.Ab12Cd", "shot.png.tmp", "notes.txt"};
    WriteSave("slot1.dat.velisto-tmp-Ab12Cd", "half a slot");
    WriteSave("saveg.dat.velisto-tmp-x0Y1z2", "half a global file");
    for (const char* name : kept) WriteSave(name, "mine");
    // Booting alone is enough to sweep the save folder.
    Boot("[stop]\n");
    EXPECT_FALSE(Exists("slot1.dat.velisto-tmp-Ab12Cd"));
    EXPECT_FALSE(Exists("saveg.dat.velisto-tmp-x0Y1z2"));
    for (const char* name : kept) EXPECT_EQ("mine", SaveBytes(name)) << name;
}

// A child process replaces a slot and is killed at a random moment: the slot is the old one or the new
// one, never a mix or nothing.
TEST(SaveCrashTest, KilledWriterLeavesTheOldOrTheNewFile)
{
    CTempDir dir;
    const std::string path = dir / "slot.dat";
    // A fixed seed makes a failing round repeat with the same sizes and delays.
    std::mt19937 random(12345);
    std::string previous(3000, 'a');
    std::string error;
    // WriteFileAtomically returns true on failure and puts the reason in error.
    ASSERT_FALSE(platform::WriteFileAtomically(path, {{previous.data(), previous.size()}}, error)) << error;
    for (int round = 0; round < 100; ++round) {
        // The fill letter cycles through 'b' to 'u', so each round's content differs from what is
        // on disk. Round 0, for example, writes 'b' over the initial 'a'.
        std::string next(2000 + random() % 6000, static_cast<char>('b' + round % 20));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // _exit leaves the child without running the exit handlers and the test framework's
            // teardown that it shares with the parent.
            _exit(platform::WriteFileAtomically(path, {{next.data(), next.size()}}, error) ? 1 : 0);
        }
        // A delay of 0-1499 microseconds makes the kill land at different points: before the
        // write, during it, or after it.
        usleep(random() % 1500);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const std::string now = ReadFileBytes(path);
        ASSERT_TRUE(now == previous || now == next) << "round " << round << ": " << now.size() << " bytes";
        // The next round compares against whatever survived, old or new.
        previous = now;
    }
}

} // namespace
} // namespace velisto::test
