// The interpreter's variable store: name prefixes, local call frames and the globals-changed flag.
#include "core/velisto_variables.h"

#include <unordered_map>

namespace velisto {

namespace {

// Only the first two bytes are compared, so every prefix passed in must have at least two
// characters, and a name shorter than two bytes never matches.
bool HasPrefix(const std::string& name, const char* prefix)
{
    return name.size() >= 2 && name[0] == prefix[0] && name[1] == prefix[1];
}

// "t." names count as slot names here, so ClearLocal erases them; Save drops them with its own
// separate test.
bool IsSlotName(const std::string& name) { return !HasPrefix(name, "g.") && !HasPrefix(name, "s."); }

// The nesting depth of Load on this thread; frames load recursively through LoadObjectDeque, and
// each level raises it once.
thread_local int t_loadDepth = 0;

} // namespace

// Only the innermost frame is searched before the main map; outer frames are never read.
CVariant* CVelistoVariables::Find(const std::string& name)
{
    if (!m_frames.empty())
        if (CVariant* variable = m_frames.back()->FindMain(name)) return variable;
    return FindMain(name);
}

std::int32_t CVelistoVariables::GetInt(const std::string& name)
{
    const CVariant* variable = Find(name);
    return variable ? variable->ToInt() : 0;
}

std::string CVelistoVariables::GetText(const std::string& name)
{
    const CVariant* variable = Find(name);
    return variable ? variable->ToText() : std::string();
}

// The test reads only the main map, where the write lands, so a frame variable of the same name
// never stops the write. A value already held returns early, which keeps the globals-changed flag
// down for a "g." name set to its current value.
void CVelistoVariables::SetInt(const std::string& name, std::int32_t value)
{
    if (const CVariant* variable = FindMain(name))
        if (variable->Equals(value)) return;
    if (HasPrefix(name, "g.")) m_globalsChanged = true;
    m_variables[name].SetInt(value);
}

void CVelistoVariables::SetText(const std::string& name, const std::string& text)
{
    // The comparison goes through the text form, so the kind the variable is stored as plays no
    // part in it.
    if (const CVariant* variable = FindMain(name))
        if (variable->ToText() == text) return;
    if (HasPrefix(name, "g.")) m_globalsChanged = true;
    m_variables[name].SetText(text);
}

// Both lists arrive in index order and the merge keeps that order; on an equal index the frame's
// element is kept and the main one skipped. Example: main {0, 2} and frame {2, 3} give 0 from
// main, then 2 and 3 from the frame.
CVariables::Elements CVelistoVariables::FindElements(const std::string& array, std::int32_t count) const
{
    Elements main = CVariables::FindElements(array, count);
    if (m_frames.empty()) return main;
    const Elements frame = m_frames.back()->CVariables::FindElements(array, count);
    Elements merged;
    merged.reserve(main.size() + frame.size());
    auto m = main.begin();
    auto f = frame.begin();
    while (m != main.end() || f != frame.end()) {
        // Main's element goes first when the frame list is used up or main's index is smaller.
        if (f == frame.end() || (m != main.end() && m->first < f->first)) {
            merged.push_back(*m++);
            continue;
        }
        if (m != main.end() && m->first == f->first) ++m;
        merged.push_back(*f++);
    }
    return merged;
}

void CVelistoVariables::Clear(const std::string& name)
{
    // A non-empty name goes to the base prefix clear, which erases matching "s." names as well.
    if (!name.empty()) {
        CVariables::Clear(name);
        return;
    }
    for (auto it = m_variables.begin(); it != m_variables.end();) {
        if (HasPrefix(it->first, "s."))
            ++it;
        else
            it = m_variables.erase(it);
    }
}

void CVelistoVariables::ClearLocal()
{
    for (auto it = m_variables.begin(); it != m_variables.end();) {
        if (IsSlotName(it->first))
            it = m_variables.erase(it);
        else
            ++it;
    }
}

// Each frame is owned by the deque through a unique_ptr, so the returned reference stays valid
// until PopLocalFrame removes that frame.
CVelistoVariables& CVelistoVariables::PushLocalFrame()
{
    m_frames.push_back(std::make_unique<CVelistoVariables>());
    return *m_frames.back();
}

CVelistoVariables* CVelistoVariables::GetLocalFrame() { return m_frames.empty() ? nullptr : m_frames.back().get(); }

void CVelistoVariables::PopLocalFrame()
{
    // Popping with no frame left does nothing.
    if (!m_frames.empty()) m_frames.pop_back();
}

std::map<std::string, std::string> CVelistoVariables::ExportToMap() const
{
    std::map<std::string, std::string> result;
    // std::map returns the names sorted, whatever the hash order of the store.
    for (const auto& [name, value] : m_variables) result.emplace(name, value.ToText());
    return result;
}

void CVelistoVariables::Save(CSerializer& archive) const
{
    // Load reads in this same order: quote characters, the map under key 2, then the frames.
    archive.SaveByteSet(m_quoteChars);
    std::unordered_map<std::string, std::string> plain;
    for (const auto& [name, value] : m_variables)
        if (IsSlotName(name) && !HasPrefix(name, "t.")) plain.emplace(name, value.ToText());
    archive.SaveStringHashMap(plain, 2);
    archive.SaveObjectDeque(m_frames);
}

void CVelistoVariables::Load(CSerializer& archive)
{
    archive.LoadByteSet(m_quoteChars);
    // Slot variables are erased first so names missing from the save do not survive it; "g." and
    // "s." values stay.
    ClearLocal();
    std::unordered_map<std::string, std::string> plain;
    archive.LoadStringHashMap(plain, 2);
    // Loaded values are stored as they are: no comparison, no globals-changed flag.
    for (const auto& [name, text] : plain) m_variables[name].SetText(text);
    m_frames.clear();
    // Past the depth limit the frames stay empty; the guard lowers the depth again however
    // LoadObjectDeque leaves.
    if (t_loadDepth >= kMaxLoadDepth) return;
    struct CDepthGuard {
        CDepthGuard() { ++t_loadDepth; }
        ~CDepthGuard() { --t_loadDepth; }
    } guard;
    archive.LoadObjectDeque(m_frames);
}

void CVelistoVariables::SaveByPrefix(CSerializer& archive, std::uint32_t key, const std::string& prefix) const
{
    std::unordered_map<std::string, std::string> selected;
    for (const auto& [name, value] : m_variables)
        if (name.compare(0, prefix.size(), prefix) == 0) selected.emplace(name, value.ToText());
    archive.SaveStringHashMap(selected, key);
}

bool CVelistoVariables::LoadByPrefix(CSerializer& archive, std::uint32_t key)
{
    std::unordered_map<std::string, std::string> loaded;
    // On success the loaded values are laid over the existing ones; names absent from the archive
    // are kept.
    if (archive.LoadStringHashMap(loaded, key) || archive.IsDamaged()) return true;
    for (const auto& [name, text] : loaded) m_variables[name].SetText(text);
    return false;
}

} // namespace velisto
