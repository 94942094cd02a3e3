// Lua value persistence offered to scripts: the global table "pluto" with persist and unpersist.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;

namespace velisto {

// The key that signs persisted code as written by this installation. The installation's key lives in
// a file outside the save folder (players share saves, never this file), read or made on first use.
class CPersistKey {
public:
    // The key in the file at path, read or made when first needed; refused while its folder lies in the save
    // or game folder (CheckPrivateFolderPlace), where it would travel with them.
    explicit CPersistKey(std::string path) : m_path(std::move(path)) {}
    // A key given whole, for tests and fuzzing.
    static CPersistKey Fixed(std::vector<std::uint8_t> key);

    // The key; true on failure, with the reason in error. A failure is tried again at the next call.
    [[nodiscard]] bool Get(const std::vector<std::uint8_t>*& key, std::string& error);

    // The installation's key file: in the user's configuration folder, empty when there is none.
    static std::string InstallationKeyPath();

private:
    std::string m_path;
    std::vector<std::uint8_t> m_key;
};

// Registers the global table "pluto" in the state, its functions keyed with key, which must outlive the
// state; leaves the stack as it was.
void OpenPersistence(lua_State* L, CPersistKey& key);

// The two functions as Lua sees them: persist (permanents, root) -> string and
// unpersist (permanents, data) -> value. Each raises a Lua error on failure; both take the key as their
// first upvalue (see OpenPersistence).
int PersistValue(lua_State* L);
int UnpersistValue(lua_State* L);

} // namespace velisto
