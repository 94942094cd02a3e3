// The key that signs persisted Lua code: the installation's key file, or a key given whole.
#include "lua/lua_persist.h"

#include <filesystem>

#include "framework/installed_files.h"
#include "platform/message_auth.h"
#include "platform/private_folder.h"

namespace velisto {

CPersistKey CPersistKey::Fixed(std::vector<std::uint8_t> key)
{
    CPersistKey fixed{std::string()};
    fixed.m_key = std::move(key);
    return fixed;
}

bool CPersistKey::Get(const std::vector<std::uint8_t>*& key, std::string& error)
{
    if (m_key.empty() &&
        (CheckPrivateFolderPlace(std::filesystem::path(m_path).parent_path().string(), error) ||
         platform::LoadOrCreateSecretKey(m_path, m_key, error)))
        return true;
    key = &m_key;
    return false;
}

std::string CPersistKey::InstallationKeyPath()
{
    const std::string folder = platform::InstallationFolderPath();
    return folder.empty() ? std::string() : folder + "/lua-persist.key";
}

} // namespace velisto
