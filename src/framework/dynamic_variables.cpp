// The process-wide settings store: typed values under text keys, filled at start-up.
#include "framework/dynamic_variables.h"

#include "platform/process_state.h"

namespace velisto {

namespace {
// Owns the store. It is null before the first GetInstance and after DestroyInstance.
std::unique_ptr<CDynamicVariables> g_instance;
}

CDynamicVariables& CDynamicVariables::GetInstance()
{
    // Lazy creation is unlocked, like the rest of the store.
    if (!g_instance) g_instance = std::make_unique<CDynamicVariables>();
    return *g_instance;
}

void CDynamicVariables::DestroyInstance() { g_instance.reset(); }

namespace {
// The initializer registers DestroyInstance with the platform's process reset under the SETTINGS
// holder during static initialisation, and the flag itself is never read. It is defined after
// g_instance in this file, so g_instance is constructed first.
[[maybe_unused]] const bool kDynamicVariablesRegistered =
    platform::RegisterProcessReset(platform::EProcessHolder::SETTINGS, &CDynamicVariables::DestroyInstance);
}

// boost::any keeps the parameter's type, so SetInt stores std::int32_t and SetString stores
// std::string even for a literal, matching the casts in the getters.
void CDynamicVariables::SetBool(const std::string& key, bool value) { m_values[key] = value; }
void CDynamicVariables::SetInt(const std::string& key, std::int32_t value) { m_values[key] = value; }
void CDynamicVariables::SetString(const std::string& key, const std::string& value) { m_values[key] = value; }
void CDynamicVariables::SetStringMap(const std::string& key, const StringMap& value) { m_values[key] = value; }

const boost::any* CDynamicVariables::Find(const std::string& key) const
{
    auto it = m_values.find(key);
    // The pointer refers to the map's own element and stays valid until that key is erased or the
    // store is destroyed.
    return it == m_values.end() ? nullptr : &it->second;
}

std::string CDynamicVariables::GetString(const std::string& key) const
{
    const boost::any* value = Find(key);
    // A present key of another type throws boost::bad_any_cast; only absence gives the default.
    return value ? boost::any_cast<const std::string&>(*value) : std::string();
}

std::int32_t CDynamicVariables::GetInt(const std::string& key) const
{
    const boost::any* value = Find(key);
    return value ? boost::any_cast<std::int32_t>(*value) : 0;
}

bool CDynamicVariables::GetBool(const std::string& key) const
{
    const boost::any* value = Find(key);
    return value ? boost::any_cast<bool>(*value) : false;
}

bool CDynamicVariables::TryGetString(const std::string& key, std::string& out) const
{
    const boost::any* value = Find(key);
    if (!value) return true;
    out = boost::any_cast<const std::string&>(*value);
    return false;
}

bool CDynamicVariables::TryGetStringMap(const std::string& key, StringMap& out) const
{
    const boost::any* value = Find(key);
    if (!value) return true;
    out = boost::any_cast<const StringMap&>(*value);
    return false;
}

} // namespace velisto
