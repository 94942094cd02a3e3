// A minimal game behind the main window until the interpreter exists: input, touch, keys, close.
#include "stand_in_core.h"

#include "framework/dynamic_variables.h"
#include "framework/input.h"
#include "framework/key_config.h"
#include "framework/setting_keys.h"
#include "framework/touch.h"
#include "framework/window.h"
#include "platform/joystick.h"
#include "platform/key_source.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velisto {

namespace {

// An unset variable gives 0, as does text that does not start with a decimal number. "12x" gives
// 12.
std::uint64_t EnvNumber(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::strtoull(value, nullptr, 10) : 0;
}

} // namespace

CStandInCore::CStandInCore(CGameWindow& window) : m_window(window)
{
    // Debug output is on only when the setting is exactly 1, and Log writes nothing otherwise.
    m_debug = CDynamicVariables::GetInstance().GetInt(settings::kDebugMode) == 1;
    // Key tracing also needs debug mode, because its lines go through Log.
    m_traceKeys = m_debug && EnvNumber("VELISTO_TRACE_KEYS") == 1;
    // A value of 0 leaves the frame limit off.
    m_exitAfterFrames = EnvNumber("VELISTO_EXIT_AFTER_FRAMES");
    m_input = std::make_shared<CVelistoInput>(platform::CreateSystemKeySource(window.GetHandle()),
                                              platform::OpenFirstJoystick());
    m_touch = std::make_shared<CVelistoTouch>(window);
    // The input keeps this touch object until the destructor clears the link.
    m_input->SetTouch(m_touch);
    m_keyConfig = std::make_shared<CVelistoKeyConfig>();
}

CStandInCore::~CStandInCore()
{
    // The input keeps the touch object; drop that link before the touch leaves its window.
    m_input->SetTouch(nullptr);
}

void CStandInCore::Log(const char* format, ...) const
{
    if (!m_debug) return;
    std::va_list args;
    va_start(args, format);
    std::fputs("velisto: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    va_end(args);
}

bool CStandInCore::Start(bool)
{
    // Resetting the status and frame count lets a restarted game run its full frame limit again.
    m_status = 0;
    m_frames = 0;
    if (m_traceKeys) {
        Log("native window %llu", static_cast<unsigned long long>(platform::GetNativeWindowId(m_window.GetHandle())));
    }
    return false;
}

void CStandInCore::Update(std::uint32_t now)
{
    // Once ended, frames stop counting and input is no longer polled.
    if (m_status == STATUS_ENDED) return;
    m_touch->Update();
    m_input->Update(now);
    if (m_traceKeys) {
        // Every input code is checked each frame, so a key held over several frames logs one line
        // per frame.
        for (int code = 0; code < INPUT_CODE_COUNT; ++code) {
            if (m_input->IsPressed(code)) Log("key down %d", code);
        }
    }
    ++m_frames;
    // With N = 3, the third Update sets the status to ended.
    if (m_exitAfterFrames != 0 && m_frames >= m_exitAfterFrames) {
        m_status = STATUS_ENDED;
        Log("script ended after %llu frames", static_cast<unsigned long long>(m_frames));
    }
}

void CStandInCore::UpdateBackground(std::uint32_t) {}

void CStandInCore::SaveOnClose() { Log("save on close"); }

bool CStandInCore::OnWindowButton(int button)
{
    Log("window button %d", button);
    return false;
}

// A request from the maximise box while already in full screen changes nothing. Every other
// request toggles full screen.
void CStandInCore::OnMaximize(bool fromMaximize)
{
    // Alt+Enter toggles; the maximise box only enters full screen.
    if (!fromMaximize || !m_window.IsFullScreen()) m_window.SwitchFullScreen();
    Log("full screen %d", m_window.IsFullScreen() ? 1 : 0);
}

void CStandInCore::OnWindowSizeChanged()
{
    int width = 0;
    int height = 0;
    // The size is read from the platform after each change rather than stored.
    platform::GetClientSize(m_window.GetHandle(), width, height);
    Log("window size %dx%d", width, height);
}

} // namespace velisto
