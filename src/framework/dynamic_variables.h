// The process-wide settings store: typed values under text keys, filled at start-up.
#pragma once

#include <boost/any.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace velisto {

// Each key has one type for the life of the process; reading it as another type is a programming
// error and throws boost::bad_any_cast. Not locked: the store is written on the main thread during
// start-up only, before any other thread exists, and only read afterwards.
class CDynamicVariables {
public:
    using StringMap = std::map<std::string, std::string>;

    // The store, created empty on the first call; valid until DestroyInstance.
    static CDynamicVariables& GetInstance();
    // Deletes the store; the next GetInstance starts an empty one.
    static void DestroyInstance();

    CDynamicVariables() = default;
    virtual ~CDynamicVariables() = default;

    // Create the key or replace its value, whatever type it had.
    void SetBool(const std::string& key, bool value);
    void SetInt(const std::string& key, std::int32_t value);
    void SetString(const std::string& key, const std::string& value);
    void SetStringMap(const std::string& key, const StringMap& value);

    // An absent key reads as empty text, 0 or false.
    std::string GetString(const std::string& key) const;
    std::int32_t GetInt(const std::string& key) const;
    bool GetBool(const std::string& key) const;

    // True when the key is absent (out left unchanged); otherwise out gets a copy of the value.
    [[nodiscard]] bool TryGetString(const std::string& key, std::string& out) const;
    [[nodiscard]] bool TryGetStringMap(const std::string& key, StringMap& out) const;

private:
    const boost::any* Find(const std::string& key) const;

    std::unordered_map<std::string, boost::any> m_values;
};

} // namespace velisto
