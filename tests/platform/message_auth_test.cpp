// Tests of HMAC-SHA256 against the published vectors, and of the secret key file: made once, private,
// and refused when it is not the user's own private file.
#include "platform/message_auth.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system.h"
#include "support/test_env.h"

namespace velisto::platform {
namespace {

namespace fs = std::filesystem;

// Spells each byte as two lowercase hex digits, high half first, so a 32-byte code becomes the 64
// characters the rows expect; a byte 0xb0, for example, gives "b" then "0".
std::string HexOf(const TMac& mac)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : mac) {
        // b >> 4 keeps the high four bits and b & 15 the low four, so each index is 0 to 15 and
        // always falls inside the sixteen digits.
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Copies the characters as raw bytes, without a terminator, so a text key like "Jefe" is four
// bytes long.
std::vector<std::uint8_t> Bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// RFC 4231, test cases 1, 2 and 6 (a key longer than the block).
TEST(MessageAuthTest, HmacSha256GivesThePublishedCodes)
{
    // One published case: the key bytes, the message and its expected code in lowercase hex.
    struct Row {
        const char* name;
        std::vector<std::uint8_t> key;
        std::string data;
        const char* expected;
    } rows[] = {
        {"case 1", std::vector<std::uint8_t>(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2", Bytes("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 6", std::vector<std::uint8_t>(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Row& row : rows) {
        TMac whole{};
        // ComputeMac returns false on success, so ASSERT_FALSE stops the row on any error; the
        // message is passed as a list of (pointer, length) parts, here a single part.
        ASSERT_FALSE(ComputeMac(row.key, {{row.data.data(), row.data.size()}}, whole)) << row.name;
        EXPECT_EQ(row.expected, HexOf(whole)) << row.name;
        // Parts one after another are the same message as one part.
        TMac parts{};
        const std::size_t half = row.data.size() / 2;
        // The message is split at its midpoint, with an empty part that has no data pointer
        // between the halves; "Hi There" (8 bytes) goes in as 4 + 0 + 4, and the result must equal
        // the one-part code.
        ASSERT_FALSE(ComputeMac(
            row.key, {{row.data.data(), half}, {nullptr, 0}, {row.data.data() + half, row.data.size() - half}}, parts))
            << row.name;
        EXPECT_TRUE(MacsEqual(whole.data(), parts.data())) << row.name;
        // Flipping the lowest bit of the last byte must make the comparison fail, so MacsEqual has
        // to reach the final byte.
        parts[31] ^= 1;
        EXPECT_FALSE(MacsEqual(whole.data(), parts.data())) << row.name;
    }
}

TEST(MessageAuthTest, AKeyIsMadeOncePrivateAndReadBack)
{
    // The key lies two folders below the temporary home, and neither folder exists yet, so the
    // first load must create both before it writes the key.
    test::CTempDir home;
    const std::string path = home / "config/velisto/lua-persist.key";
    std::vector<std::uint8_t> made;
    std::string error;
    // False means success; on failure error holds the reason, which the assertion prints.
    ASSERT_FALSE(LoadOrCreateSecretKey(path, made, error)) << error;
    ASSERT_EQ(kSecretKeySize, made.size());
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    // Only the permission bits are compared: the key must be readable and writable by its owner
    // alone, and its folder below must be open to its owner alone.
    EXPECT_EQ(0600u, status.st_mode & 0777);
    ASSERT_EQ(0, stat((home / "config/velisto").c_str(), &status));
    EXPECT_EQ(0700u, status.st_mode & 0777);
    // Nothing but the key is left in its folder.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(home / "config/velisto"), fs::directory_iterator()));

    // A second load of the same path must return the stored bytes instead of making a new key.
    std::vector<std::uint8_t> again;
    ASSERT_FALSE(LoadOrCreateSecretKey(path, again, error)) << error;
    EXPECT_EQ(made, again);
    std::vector<std::uint8_t> another;
    // A path that has no file yet gets a key of its own.
    ASSERT_FALSE(LoadOrCreateSecretKey(home / "elsewhere.key", another, error)) << error;
    EXPECT_NE(made, another) << "keys come from the random source";
}

// Each row builds one bad key location in a fresh folder and names a piece of text the error must
// contain.
TEST(MessageAuthTest, AKeyFileThatIsNotTheUsersPrivateFileIsRefused)
{
    struct Row {
        const char* name;
        std::function<std::string(const test::CTempDir&)> make; // the path to load
        const char* error;
    } rows[] = {
        {"readable by others",
         [](const test::CTempDir& d) {
             // The length is right, so the 0644 mode is the only reason for the refusal.
             test::WriteFileBytes(d / "k", std::string(32, 'k'));
             chmod((d / "k").c_str(), 0644);
             return d / "k";
         },
         "can be read by other users"},
        {"too short",
         [](const test::CTempDir& d) {
             // One byte short and private, so only the length can be refused.
             test::WriteFileBytes(d / "k", std::string(31, 'k'));
             chmod((d / "k").c_str(), 0600);
             return d / "k";
         },
         "does not hold a key of 32 bytes"},
        {"a link",
         [](const test::CTempDir& d) {
             // The link's target is a valid private key, so the refusal comes from the link itself
             // and is reported as a failed open.
             test::WriteFileBytes(d / "real", std::string(32, 'k'));
             chmod((d / "real").c_str(), 0600);
             fs::create_symlink(d / "real", d / "k");
             return d / "k";
         },
         "cannot open"},
        {"a folder",
         [](const test::CTempDir& d) {
             // A folder at the key's path is refused by its type.
             fs::create_directory(d / "k");
             return d / "k";
         },
         "is no regular file"},
        {"no folder known", [](const test::CTempDir&) { return std::string(); }, "no folder for the key"},
        {"a relative path", [](const test::CTempDir&) { return std::string("velisto/k"); }, "no folder for the key"},
    };
    // A fresh folder per row keeps the files of one row out of the next.
    for (const Row& row : rows) {
        test::CTempDir dir;
        const std::string path = row.make(dir);
        std::vector<std::uint8_t> key;
        std::string error;
        // True means refused; the output key must stay empty.
        EXPECT_TRUE(LoadOrCreateSecretKey(path, key, error)) << row.name;
        EXPECT_TRUE(key.empty()) << row.name;
        EXPECT_NE(std::string::npos, error.find(row.error)) << row.name << ": " << error;
    }
}

// The key's folder is checked as ssh checks its own: a key there could be someone else's choice, or read.
TEST(MessageAuthTest, AKeyFolderThatIsNotTheUsersOwnIsRefused)
{
    // A folder holding a key that would load were the folder not checked.
    const auto folderWithKey = [](const std::string& folder, mode_t mode) {
        // Creates the folder, writes a 32-byte key with mode 0600, and only then sets the folder's
        // mode, so the row's mode applies to a folder that already holds the key.
        fs::create_directories(folder);
        test::WriteFileBytes(folder + "/lua-persist.key", std::string(32, 'k'));
        chmod((folder + "/lua-persist.key").c_str(), 0600);
        chmod(folder.c_str(), mode);
    };
    const auto folderOfMode = [&](mode_t mode) {
        // Captures the mode by value, because the returned maker runs after folderOfMode has
        // returned.
        return [=](const test::CTempDir& d) {
            folderWithKey(d / "velisto", mode);
            return d / "velisto/lua-persist.key";
        };
    };
    // Group-writable (0770) and world-writable sticky (01777) folders are refused, while 0755
    // loads.
    struct Row {
        const char* name;
        std::function<std::string(const test::CTempDir&)> make; // the key's path
        const char* error;                                      // nullptr: the key loads
    } rows[] = {
        {"a link",
         [&](const test::CTempDir& d) {
             // The real folder is a valid 0700 one, so only being reached through the link named
             // velisto causes the refusal.
             folderWithKey(d / "real", 0700);
             fs::create_symlink(d / "real", d / "velisto");
             return d / "velisto/lua-persist.key";
         },
         "velisto is a link: refused as the key's folder"},
        {"another user's",
         [&](const test::CTempDir& d) {
             // Only root can give a folder away; anyone else has one of root's at hand.
             if (geteuid() != 0) return std::string("/lua-persist.key");
             folderWithKey(d / "velisto", 0700);
             // Runs only as root; the folder gets another owner while its mode stays 0700.
             EXPECT_EQ(0, chown((d / "velisto").c_str(), 65534, 65534));
             return d / "velisto/lua-persist.key";
         },
         "is not this user's own folder"},
        {"writable by the group", folderOfMode(0770), "velisto can be written by other users"},
        {"writable by anyone, sticky", folderOfMode(01777), "velisto can be written by other users"},
        {"readable by others (as ssh allows)", folderOfMode(0755), nullptr},
        {"a link above the folder",
         [&](const test::CTempDir& d) {
             // A link above the key's folder is accepted, because the check here applies only to
             // the key's own folder.
             folderWithKey(d / "real/velisto", 0700);
             fs::create_symlink(d / "real", d / "config");
             return d / "config/velisto/lua-persist.key";
         },
         nullptr},
    };
    for (const Row& row : rows) {
        test::CTempDir dir;
        const std::string path = row.make(dir);
        std::vector<std::uint8_t> key;
        std::string error;
        // Rows without an error must load exactly the 32 'k' bytes that folderWithKey wrote.
        if (!row.error) {
            EXPECT_FALSE(LoadOrCreateSecretKey(path, key, error)) << row.name << ": " << error;
            EXPECT_EQ(std::vector<std::uint8_t>(32, 'k'), key) << row.name;
            continue;
        }
        EXPECT_TRUE(LoadOrCreateSecretKey(path, key, error)) << row.name;
        EXPECT_TRUE(key.empty()) << row.name;
        EXPECT_NE(std::string::npos, error.find(row.error)) << row.name << ": " << error;
    }
    // Refused before anything is made in it.
    test::CTempDir dir;
    fs::create_directories(dir / "velisto");
    // A world-writable folder with no key: the refusal must come before a key is made, so the
    // folder must still be empty afterwards.
    chmod((dir / "velisto").c_str(), 0777);
    std::vector<std::uint8_t> key;
    std::string error;
    EXPECT_TRUE(LoadOrCreateSecretKey(dir / "velisto/lua-persist.key", key, error));
    EXPECT_TRUE(fs::is_empty(dir / "velisto"));
}

TEST(MessageAuthTest, TheConfigurationFolderFollowsXdg)
{
    test::CTempDir home;
    // HOME points at a temporary folder so the fallback path is known; each inner scope sets or
    // clears XDG_CONFIG_HOME only until its block ends.
    test::CScopedEnv homeEnv("HOME", home.Path().string());
    {
        test::CScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(home / ".config", ConfigFolderPath());
    }
    {
        // An absolute value is used with its trailing slash dropped.
        test::CScopedEnv config("XDG_CONFIG_HOME", "/srv/cfg/");
        EXPECT_EQ("/srv/cfg", ConfigFolderPath());
    }
    {
        // A relative value is ignored, as if it were unset.
        test::CScopedEnv config("XDG_CONFIG_HOME", "relative/cfg");
        EXPECT_EQ(home / ".config", ConfigFolderPath());
    }
}

} // namespace
} // namespace velisto::platform
