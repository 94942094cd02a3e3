// Actions mapped to sets of key codes and wheel flags, with the default table and its save data.
#include "framework/key_config.h"

#include "framework/input.h"

#include <initializer_list>

namespace velisto {

namespace {

// Only the Alt+Enter check in CVelistoKeyConfig::IsActionClicked uses these two codes.
enum : int { KEY_ENTER = 13, KEY_ALT = 18 };

struct DefaultAction {
    int action;
    std::initializer_list<int> codes;
};

// Every default code: buttons, keys, and the touch gestures.
constexpr int kAllCodes[] = {1, 2, 13, 16, 17, 27, 32, 38, 40, 65, 139, 140, 143, 151, 152, 153, 154};

} // namespace

CKeyConfig::CKeyConfig() : m_input(CInputBase::GetCurrent()) {}

// A code added twice is kept once, since the set and the flag maps ignore duplicates. Wheel codes
// land in the flag maps, not in m_keys, so Save and Load do not carry them.
void CKeyConfig::Add(int action, int code)
{
    if (code == KEY_WHEEL_UP)
        m_wheelUp[action] = true;
    else if (code == KEY_WHEEL_DOWN)
        m_wheelDown[action] = true;
    else
        m_keys[action].insert(code);
}

// Both IsActionDown and IsActionClicked use this; the query they pass decides which key state
// counts. A set wheel flag answers before any key, and the keys are then tried in ascending code
// order (std::set) until the first hit.
template <class TQuery>
bool CKeyConfig::Test(int action, TQuery query)
{
    // With no current input at construction, every action reads as neither down nor clicked.
    if (!m_input) return false;
    // Both wheel tests run (each may consume its notch) before either answers.
    const auto up = m_wheelUp.find(action);
    const bool wheelUp = up != m_wheelUp.end() && up->second && query(KEY_WHEEL_UP);
    const auto down = m_wheelDown.find(action);
    const bool wheelDown = down != m_wheelDown.end() && down->second && query(KEY_WHEEL_DOWN);
    if (wheelUp || wheelDown) return true;
    const auto keys = m_keys.find(action);
    if (keys == m_keys.end()) return false;
    for (int code : keys->second) {
        if (query(code)) return true;
    }
    return false;
}

bool CKeyConfig::IsActionDown(int action)
{
    return Test(action, [this](int code) { return m_input->IsDown(code); });
}

bool CKeyConfig::IsActionClicked(int action)
{
    return Test(action, [this](int code) { return m_input->IsClicked(code); });
}

CVelistoKeyConfig::CVelistoKeyConfig()
{
    // Actions missing from this table (for example 15 and 16) get no entry, so Test returns false
    // for them until codes are added.
    const DefaultAction table[] = {
        {0, {1, 13, KEY_WHEEL_DOWN}},
        {1, {2, 27, 139}},
        {2, {2, 27, 139}},
        {3, {32, 154}},
        {5, {38, 151, KEY_WHEEL_UP}},
        {6, {2, 27, 139}},
        {7, {38, 151, KEY_WHEEL_UP}},
        {8, {40, 153, KEY_WHEEL_DOWN}},
        {9, {65, 143}},
        {12, {16, 152}},
        {14, {17, 140}},
    };
    for (const DefaultAction& entry : table) {
        for (int code : entry.codes) Add(entry.action, code);
    }
    // These four actions take every default code and wheel up. Action 11 leaves out codes 1 and 13
    // and wheel down, so, for example, a click of code 13 answers action 10 but not action 11.
    for (int action : {4, 10, 11, 13}) {
        for (int code : kAllCodes) {
            if (action == 11 && (code == 1 || code == 13)) continue;
            Add(action, code);
        }
        Add(action, KEY_WHEEL_UP);
        if (action != 11) Add(action, KEY_WHEEL_DOWN);
    }
}

bool CVelistoKeyConfig::IsActionClicked(int action)
{
    // m_input is dereferenced below only after the base answered true, which it never does while
    // m_input is null.
    if (!CKeyConfig::IsActionClicked(action)) return false;
    const auto keys = m_keys.find(action);
    // Only an action whose set holds KEY_ENTER is refused. Example: action 0 holds 13, so Alt held
    // with Enter clicked gives false; action 3 holds no 13, so it stays true.
    if (keys == m_keys.end() || keys->second.count(KEY_ENTER) == 0) return true;
    return !(m_input->IsDown(KEY_ALT) && m_input->IsClicked(KEY_ENTER));
}

void CVelistoKeyConfig::Save(CSerializer& archive) const { archive.SaveIntSetMap(m_keys); }

void CVelistoKeyConfig::Load(CSerializer& archive) { archive.LoadIntSetMap(m_keys); }

} // namespace velisto
