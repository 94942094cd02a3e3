// The interpreter's variable store: name prefixes, local call frames and the globals-changed flag.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "core/compute.h"
#include "framework/serializer.h"

namespace velisto {

// "g." names persist in the global file, "s." names in the system file, "t." names nowhere and
// every other name in save slots. Reads see the innermost local frame first; writes go to the
// main map.
class CVelistoVariables : public CCompute, public ISerializable {
public:
    CVelistoVariables() = default;
    CVelistoVariables(const CVelistoVariables&) = delete;
    CVelistoVariables& operator=(const CVelistoVariables&) = delete;

    CVariant* Find(const std::string& name) override;
    std::int32_t GetInt(const std::string& name) override;
    std::string GetText(const std::string& name) override;
    void SetInt(const std::string& name, std::int32_t value) override;
    void SetText(const std::string& name, const std::string& text) override;
    // Empty name: every variable but the "s." ones. Never raises the globals-changed flag.
    void Clear(const std::string& name) override;
    // The innermost frame's elements hide the main map's of the same index, as Find does.
    Elements FindElements(const std::string& array, std::int32_t count) const override;
    // Erases the variables a slot holds: every name without a "g." or "s." prefix.
    virtual void ClearLocal();

    // A new innermost frame, for a call or macro call.
    CVelistoVariables& PushLocalFrame();
    CVelistoVariables* GetLocalFrame();
    void PopLocalFrame();
    std::size_t GetLocalFrameCount() const { return m_frames.size(); }

    bool IsGlobalsChanged() const { return m_globalsChanged; }
    void SetGlobalsChanged(bool changed) { m_globalsChanged = changed; }

    std::map<std::string, std::string> ExportToMap() const;

    // Slot content: quote characters, plain variables and local frames ("g.", "s.", "t." are left out).
    void Save(CSerializer& archive) const override;
    void Load(CSerializer& archive) override;
    // The variables under one prefix, for the global and system files.
    void SaveByPrefix(CSerializer& archive, std::uint32_t key, const std::string& prefix) const;
    // Applies nothing, and returns true, when the key is absent or the archive is damaged once it is read.
    bool LoadByPrefix(CSerializer& archive, std::uint32_t key);

    // Stored data nested deeper than this loads without its frames, so crafted saves cannot
    // exhaust the stack; the engine itself never nests frames.
    static constexpr int kMaxLoadDepth = 8;

private:
    CVariant* FindMain(const std::string& name) { return CVariables::Find(name); }

    std::deque<std::unique_ptr<CVelistoVariables>> m_frames;
    bool m_globalsChanged = false;
};

} // namespace velisto
