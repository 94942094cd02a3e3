// [caption], [openbrowser], [keyconfig], [mouse], [rclick], [avoid], [autosave]: the window, the cursor, the keys,
// the right-click routine, the avoid screen and autosaving.
#include "tags/system_tags.h"

#include <cctype>
#include <vector>

#include "core/save_data.h"
#include "core/velisto_variables.h"
#include "framework/input.h"
#include "framework/key_config.h"
#include "framework/string_util.h"
#include "framework/system_util.h"
#include "framework/window.h"
#include "platform/cursor.h"
#include "platform/native_window.h"
#include "stage/stage.h"
#include "tags/sound_tags.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

constexpr const char* kRoleMissing = "roleパラメータが必要です。";
constexpr const char* kUrlRefused = "only http, https and mailto addresses can be opened";

bool StartsWithIgnoringCase(const std::string& text, const char* prefix)
{
    std::size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

} // namespace

// Any control byte (0x00 to 0x1F) or DEL anywhere refuses the address. Bytes from 0x80 up pass. An
// empty string has no scheme and is refused.
bool IsOpenableUrl(const std::string& url)
{
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return StartsWithIgnoringCase(url, "http://") || StartsWithIgnoringCase(url, "https://") ||
        StartsWithIgnoringCase(url, "mailto:");
}

CSystemTags::CSystemTags(CTagContext& context, CWindow& window, CVelistoInput& input, CVelistoKeyConfig& keys,
                         CSoundTags& sound)
    : m_context(context), m_window(window), m_input(input), m_keys(keys), m_sound(sound)
{}

void CSystemTags::Register(CTagTable& table)
{
    table.Add("caption", *this, &CSystemTags::TagCaption);
    table.Add("openbrowser", *this, &CSystemTags::TagOpenBrowser);
    table.Add("keyconfig", *this, &CSystemTags::TagKeyConfig);
    table.Add("mouse", *this, &CSystemTags::TagMouse);
    table.Add("rclick", *this, &CSystemTags::TagRClick);
    table.Add("avoid", *this, &CSystemTags::TagAvoid);
    table.Add("autosave", *this, &CSystemTags::TagAutoSave);
}

// The settings go back to their defaults except the avoid flag and its window button, which
// outlive a restart as the sound mute does. The avoid file is not kept. The cursor is shown again
// to match the fresh hide setting.
void CSystemTags::Restart()
{
    m_rightClick = CRightClickState();
    CSystemSettings fresh;
    fresh.avoid = m_settings.avoid;
    fresh.avoidWindowButton = m_settings.avoidWindowButton;
    m_settings = fresh;
    platform::ShowSystemCursor(true);
}

void CSystemTags::TagCaption(CScriptBlock& block, bool)
{
    // Without a window nothing happens. The title is converted from the script's encoding to UTF-8
    // for the platform call.
    if (!m_window.GetHandle()) return;
    platform::SetWindowTitle(m_window.GetHandle(), m_context.ScriptTextToUtf8(block.GetParameter("data")));
}

bool CSystemTags::OpenBrowser(const std::string& url)
{
    // True means refused, and the tag reports it; false only means the opener was asked.
    if (!IsOpenableUrl(url)) return true;
    // A failure of the opener itself is not reported, as on other systems.
    (void)ShellOpen(url, std::string(), false, m_context.GetScriptEncoding());
    return false;
}

void CSystemTags::TagOpenBrowser(CScriptBlock& block, bool)
{
    if (OpenBrowser(block.GetParameter("url"))) m_context.ScriptError(1, block, "%s", kUrlRefused);
}

void CSystemTags::TagKeyConfig(CScriptBlock& block, bool)
{
    if (!block.HasParameter("role")) {
        m_context.ScriptError(1, block, "%s", kRoleMissing);
        return;
    }
    const int action = tags::ReadInt(block, "role");
    // The role's keys and wheel flags are cleared first, so [keyconfig role=n] without keys leaves
    // the role unbound.
    m_keys.GetKeyMap()[action].clear();
    m_keys.GetWheelUp()[action] = false;
    m_keys.GetWheelDown()[action] = false;
    if (!block.HasParameter("keys")) return;
    std::vector<std::string> codes;
    SplitString(block.GetParameter("keys"), codes, ",", m_context.GetScriptEncoding());
    // Add sets the wheel flags for 136 and 137 and binds every other code.
    for (const std::string& code : codes) m_keys.Add(action, attributes::ParseInt(code));
}

std::uint32_t CSystemTags::MoveTime() const
{
    const std::uint32_t now = m_context.GetNow();
    // 0 in lastMouseMove means "already hidden, no timer running", so a real time of 0 is stored
    // as 1.
    return now == 0 ? 1 : now;
}

void CSystemTags::TagMouse(CScriptBlock& block, bool)
{
    // The cursor moves only when both coordinates are written.
    if (block.HasParameter("left") && block.HasParameter("top")) {
        m_input.SetCursorPosition(static_cast<float>(tags::ReadInt(block, "left")),
                                  static_cast<float>(tags::ReadInt(block, "top")));
    }
    if (block.HasParameter("hide")) {
        m_settings.cursorHidden = tags::ReadFlag(block, "hide", false);
        platform::ShowSystemCursor(!m_settings.cursorHidden);
    }
    if (block.HasParameter("autohide")) {
        m_settings.mouseAutoHideTime = static_cast<std::uint32_t>(tags::ReadInt(block, "autohide"));
        // A nonzero autohide starts the idle timer now; 0 turns auto-hide off and shows the
        // cursor.
        if (m_settings.mouseAutoHideTime != 0)
            m_settings.lastMouseMove = MoveTime();
        else
            platform::ShowSystemCursor(true);
    }
}

void CSystemTags::OnMouseMoved()
{
    // A cursor hidden by [mouse hide] stays hidden. The timer restarts on each move, even with
    // auto-hide off.
    if (!m_settings.cursorHidden) platform::ShowSystemCursor(true);
    m_settings.lastMouseMove = MoveTime();
}

void CSystemTags::HideIdleCursor()
{
    const std::uint32_t hideTime = m_settings.mouseAutoHideTime;
    // The unsigned difference stays correct across a wrap of the tick count. Example: autohide
    // 3000, last move 1000, now 4000 gives 3000, so the cursor hides. Zeroing lastMouseMove makes
    // it hide once until the next move.
    if (hideTime != 0 && m_settings.lastMouseMove != 0 && m_context.GetNow() - m_settings.lastMouseMove >= hideTime) {
        platform::ShowSystemCursor(false);
        m_settings.lastMouseMove = 0;
    }
}

void CSystemTags::TagRClick(CScriptBlock& block, bool)
{
    m_rightClick.allowed = tags::ReadFlag(block, "allow", true);
    // Without file, the routine file set earlier stays.
    if (block.HasParameter("file")) m_rightClick.file = block.GetParameter("file");
}

bool CSystemTags::RunRightClick()
{
    if (!m_rightClick.inRoutine) {
        // A request starts the routine even when right-click is not allowed. Nothing starts while
        // the caret is already in the routine's own file.
        if ((m_rightClick.allowed && m_keys.IsActionClicked(ACTION_RIGHT_CLICK)) || m_rightClick.request) {
            m_rightClick.request = false;
            if (m_rightClick.file != m_context.GetCaret().file) {
                if (m_context.CallLabel(m_rightClick.file, std::string())) {
                    m_context.Log(1, "%s: the right-click scenario cannot be opened", m_rightClick.file.c_str());
                } else {
                    m_rightClick.inRoutine = true;
                    m_rightClick.depth = 0;
                    return true;
                }
            }
        }
        return false;
    }
    if (!m_keys.IsActionClicked(ACTION_LEAVE_RIGHT_CLICK) && !m_rightClick.request) return false;
    m_rightClick.request = false;
    // Calls made inside the routine are unwound first; the loop stops at depth 0 or when Return
    // fails (true).
    while (m_rightClick.depth > 0 && !m_context.Return()) {}
    if (m_context.Jump("leave", m_rightClick.file)) {
        // Without its leave label the routine could never end: return from it instead.
        m_context.Log(1, "%s: the label \"leave\" is missing; the right-click routine returns",
                      m_rightClick.file.c_str());
        (void)m_context.Return();
    }
    return true;
}

void CSystemTags::OnCall()
{
    // Calls count only inside the routine, so OnReturn can tell the routine's own return (depth 0)
    // from nested ones.
    if (m_rightClick.inRoutine) ++m_rightClick.depth;
}

void CSystemTags::OnReturn()
{
    if (!m_rightClick.inRoutine) return;
    if (m_rightClick.depth == 0) {
        m_rightClick.inRoutine = false;
        // Leaving the routine also writes the save data, unforced.
        m_context.GetSaveData().Save(0, false, std::string());
    } else {
        --m_rightClick.depth;
    }
}

void CSystemTags::TagAvoid(CScriptBlock& block, bool)
{
    SetAvoidSettings(block.GetParameter("file"), tags::ReadInt(block, "windowbutton"));
}

void CSystemTags::SetAvoidSettings(const std::string& file, std::int32_t windowButton)
{
    m_settings.avoidFile = file;
    m_settings.avoidWindowButton = windowButton;
}

void CSystemTags::SetAvoid(bool on)
{
    // Returning on no change keeps the overlay from being created twice or released when absent.
    if (on == m_settings.avoid) return;
    m_settings.avoid = on;
    CStage& stage = m_context.GetStage();
    if (on) {
        auto overlay = stage.GetRenderer()->CreateLayer();
        overlay->SetSurface(stage.GetSurfaceManager()->Get(m_settings.avoidFile));
        stage.SetAvoidOverlay(overlay);
    } else if (auto overlay = std::dynamic_pointer_cast<ILayer>(stage.GetAvoidOverlay())) {
        // The overlay's surface goes back to the surface manager that handed it out when avoid was
        // turned on.
        stage.GetSurfaceManager()->Release(overlay->GetSurface().get());
        stage.SetAvoidOverlay(nullptr);
    }
    // While avoiding, dragging is suspended and every sound is muted; "s.status.avoid" lets the
    // script see the state as 1 or 0.
    stage.SuspendDragging(on);
    m_sound.SetMute(on);
    m_context.GetVariables().SetInt("s.status.avoid", on ? 1 : 0);
}

bool CSystemTags::HandleAvoidKeys()
{
    // Without an avoid file the keys do nothing and false is returned. Otherwise the result tells
    // whether the avoid screen is up after this call.
    if (m_settings.avoidFile.empty()) return false;
    if (!m_settings.avoid) {
        if (!m_keys.IsActionClicked(ACTION_AVOID_ON)) return false;
        SetAvoid(true);
        return true;
    }
    if (m_keys.IsActionClicked(ACTION_AVOID_OFF)) SetAvoid(false);
    return m_settings.avoid;
}

void CSystemTags::TagAutoSave(CScriptBlock& block, bool)
{
    const std::string allow = block.GetParameter("allow");
    // Only exactly "0", "1" or "2" change the mode, read as the digit's value; any other value
    // leaves it as it was.
    if (allow == "0" || allow == "1" || allow == "2") m_settings.autosaveMode = allow[0] - '0';
}

} // namespace velisto
