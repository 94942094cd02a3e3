// A minimal game behind the main window until the interpreter exists: input, touch, keys, close.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/game_core.h"

namespace velisto {

class CGameWindow;
class CVelistoInput;
class CVelistoTouch;
class CVelistoKeyConfig;

// Ends when a close is not vetoed (it never vetoes) or, with VELISTO_EXIT_AFTER_FRAMES=N, after N
// frames. With DEBUG_MODE=1 it reports on stderr; VELISTO_TRACE_KEYS=1 adds a line per key code
// that went down.
class CStandInCore : public IGameCore {
public:
    explicit CStandInCore(CGameWindow& window);
    ~CStandInCore() override;

    bool Start(bool restart) override;
    void Update(std::uint32_t now) override;
    void UpdateBackground(std::uint32_t now) override;
    void Render() override {}
    bool IsSkipping() const override { return false; }
    void SaveOnClose() override;
    bool OnWindowButton(int button) override;
    void OnMaximize(bool fromMaximize) override;
    void OnWindowSizeChanged() override;
    void OnMouseMoved() override {}
    int GetStatus() const override { return m_status; }
    int GetPowerSaving() const override { return m_powerSaving; }
    void SetPowerSaving(int value) override { m_powerSaving = value; }
    void RequestFrame() override {}
    bool UsesSoftwareRenderer() const override { return false; }
    void AddDialogMessageHandler(const void*, MessageHandler) override {}
    void SetCloseRequestCheck(std::function<bool()>) override {}

private:
    void Log(const char* format, ...) const;

    CGameWindow& m_window;
    std::shared_ptr<CVelistoInput> m_input;
    std::shared_ptr<CVelistoTouch> m_touch;
    std::shared_ptr<CVelistoKeyConfig> m_keyConfig;
    int m_status = 0;
    int m_powerSaving = 0;
    std::uint64_t m_frames = 0;
    std::uint64_t m_exitAfterFrames = 0;
    bool m_debug = false;
    bool m_traceKeys = false;
};

} // namespace velisto
