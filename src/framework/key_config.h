// Actions mapped to sets of key codes and wheel flags, with the default table and its save data.
#pragma once

#include <map>
#include <set>

#include "framework/serializer.h"

namespace velisto {

class CInputBase;

// The actions of the key configuration the interpreter asks for; the same number may serve two states
// (the right-click action also skips a full-screen movie).
enum KEY_ACTION : int {
    ACTION_ADVANCE = 0,
    ACTION_RIGHT_CLICK = 1,
    ACTION_VIDEO_SKIP = 1,
    ACTION_LEAVE_RIGHT_CLICK = 2,
    ACTION_HIDE = 3,
    ACTION_BACKLOG = 5,
    ACTION_AUTO_ON = 9,
    ACTION_AUTO_OFF_BY_CLICK = 10,
    ACTION_AUTO_OFF = 11,
    ACTION_COMMAND_SKIP_ON = 12,
    ACTION_COMMAND_SKIP_OFF = 13,
    ACTION_CONTROL_SKIP = 14,
    ACTION_AVOID_ON = 15,
    ACTION_AVOID_OFF = 16,
};

class CKeyConfig {
public:
    // Takes the current input.
    CKeyConfig();
    virtual ~CKeyConfig() = default;

    // 136 and 137 set the wheel flags; other codes join the action's set.
    void Add(int action, int code);
    bool IsActionDown(int action);
    bool IsActionClicked(int action);

    std::map<int, std::set<int>>& GetKeyMap() { return m_keys; }
    const std::map<int, std::set<int>>& GetKeyMap() const { return m_keys; }
    std::map<int, bool>& GetWheelUp() { return m_wheelUp; }
    std::map<int, bool>& GetWheelDown() { return m_wheelDown; }

protected:
    CInputBase* m_input;
    std::map<int, std::set<int>> m_keys;
    std::map<int, bool> m_wheelUp;
    std::map<int, bool> m_wheelDown;

private:
    template <class TQuery>
    bool Test(int action, TQuery query);
};

// The game's key configuration: the default table, the Alt+Enter refusal, save data.
class CVelistoKeyConfig : public CKeyConfig, public ISerializable {
public:
    static constexpr int kActionCount = 15;

    CVelistoKeyConfig();

    // Actions bound to Enter are refused while Alt+Enter switches full screen.
    bool IsActionClicked(int action);

    // The key map only; the wheel flags stay as they are.
    void Save(CSerializer& archive) const override;
    void Load(CSerializer& archive) override;
};

} // namespace velisto
