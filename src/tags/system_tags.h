// [caption], [openbrowser], [keyconfig], [mouse], [rclick], [avoid], [autosave]: the window, the cursor, the keys,
// the right-click routine, the avoid screen and autosaving.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/tag_context.h"
#include "core/tag_table.h"

namespace velisto {

class CSoundTags;
class CVelistoInput;
class CVelistoKeyConfig;
class CWindow;

// Only http, https and mailto addresses without control characters go to the desktop's opener.
bool IsOpenableUrl(const std::string& url);

class CSystemTags : public CTagFamily {
public:
    // The sound family's sounds are muted while the avoid screen covers the game.
    CSystemTags(CTagContext& context, CWindow& window, CVelistoInput& input, CVelistoKeyConfig& keys,
                CSoundTags& sound);

    void Register(CTagTable& table) override;
    // Keeps whether avoid is on and its window-button rule; shows the cursor again.
    void Restart() override;

    template <class TVisit>
    void Visit(TVisit& visit)
    {
        visit.Flag({6, 11}, m_rightClick.allowed);
        visit.GameFile({51, 12}, m_rightClick.file);
        visit.Flag({7, 13}, m_rightClick.inRoutine);
        visit.Number({8, 14}, m_rightClick.depth);
        visit.Number({5, 15}, m_settings.autosaveMode);
        visit.GameFile({81, 22}, m_settings.avoidFile);
        visit.Number({82, 23}, m_settings.avoidWindowButton);
        visit.Number({79, 40}, m_settings.mouseAutoHideTime);
    }

    // Opens an http, https or mailto URL with the desktop's handler; true when the URL is refused.
    [[nodiscard]] bool OpenBrowser(const std::string& url);

    // The right-click routine: [exec command=rclick] asks for it at the next wait.
    void RequestRightClick() { m_rightClick.request = true; }
    // At a wait: starts the routine on its key or a request, or leaves it; true when the pass starts again.
    bool RunRightClick();
    // A call or an event handler entered, or a return left one, while the routine runs; the routine's own
    // return ends it with an automatic save.
    void OnCall();
    void OnReturn();
    bool IsInRightClick() const { return m_rightClick.inRoutine; }
    bool IsRightClickAllowed() const { return m_rightClick.allowed; }
    const std::string& GetRightClickFile() const { return m_rightClick.file; }

    // The avoid screen: its picture over the game, the sounds muted, the game's drags held.
    void SetAvoid(bool on);
    void SetAvoidSettings(const std::string& file, std::int32_t windowButton);
    // The avoid keys, once a frame; true while the avoid screen covers the game, so that no script runs.
    bool HandleAvoidKeys();
    bool IsAvoid() const { return m_settings.avoid; }
    const std::string& GetAvoidFile() const { return m_settings.avoidFile; }
    std::int32_t GetAvoidWindowButton() const { return m_settings.avoidWindowButton; }

    std::int32_t GetAutosaveMode() const { return m_settings.autosaveMode; }

    // The cursor: shown on movement unless the script hid it, hidden after the auto-hide time without one.
    void OnMouseMoved();
    void HideIdleCursor();
    bool IsCursorHidden() const { return m_settings.cursorHidden; }
    std::uint32_t GetMouseAutoHideTime() const { return m_settings.mouseAutoHideTime; }

private:
    // [rclick] and the right-click routine it runs.
    struct CRightClickState {
        bool allowed = false;
        std::string file = "rclick.iet";
        bool inRoutine = false;
        std::int32_t depth = 0;
        bool request = false;
    };
    // [autosave], [avoid], [mouse].
    struct CSystemSettings {
        std::int32_t autosaveMode = 0;
        bool avoid = false;
        std::string avoidFile;
        std::int32_t avoidWindowButton = 0;
        std::uint32_t mouseAutoHideTime = 0;
        std::uint32_t lastMouseMove = 0;
        bool cursorHidden = false;
    };

    void TagCaption(CScriptBlock& block, bool replay);
    void TagOpenBrowser(CScriptBlock& block, bool replay);
    void TagKeyConfig(CScriptBlock& block, bool replay);
    void TagMouse(CScriptBlock& block, bool replay);
    void TagRClick(CScriptBlock& block, bool replay);
    void TagAvoid(CScriptBlock& block, bool replay);
    void TagAutoSave(CScriptBlock& block, bool replay);
    // 0 means "no movement seen", so the countdown never starts at time 0.
    std::uint32_t MoveTime() const;

    CTagContext& m_context;
    CWindow& m_window;
    CVelistoInput& m_input;
    CVelistoKeyConfig& m_keys;
    CSoundTags& m_sound;
    CRightClickState m_rightClick;
    CSystemSettings m_settings;
};

} // namespace velisto
