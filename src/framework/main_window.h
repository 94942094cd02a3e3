// The main window: the frame loop's application, the game window, and the modal-loop worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "framework/fps.h"
#include "framework/game_core.h"
#include "framework/geometry.h"
#include "framework/window.h"

namespace velisto {

class CMainWindow : public CGameApplication, public CGameWindow {
public:
    // Without a factory the window runs a bare core that draws nothing (window tests).
    explicit CMainWindow(std::uint32_t rate = 60, GameCoreFactory factory = GameCoreFactory());
    ~CMainWindow() override;

    // Creates the window and the game and starts it; true on failure.
    [[nodiscard]] bool Create(int x, int y, int width, int height, const std::string& className,
                              const std::string& title, std::uint32_t style, int showCommand,
                              platform::WindowHandle parent) override;
    void Update() override;
    void Render() override;
    bool OnMessage(const platform::WindowMessage& message, std::intptr_t& result) override;
    // Handler on the text-input dialog: its modal loops start and stop the worker too.
    bool OnDialogMessage(const platform::WindowMessage& message, std::intptr_t& result);

    const std::shared_ptr<IGameCore>& GetCore() const { return m_core; }
    int GetWorkerReason() const { return m_workerReason; }

private:
    using MessageHandler = bool (CMainWindow::*)(const platform::WindowMessage& message);

    // The handler of a message id; null for the ids the window leaves alone.
    static MessageHandler FindHandler(std::uint32_t message);
    // Each answers what OnMessage returns: false swallows the message.
    bool OnDestroy(const platform::WindowMessage& message);
    bool OnSize(const platform::WindowMessage& message);
    // A paint or a display-mode change: the picture must be drawn again.
    bool OnPictureLost(const platform::WindowMessage& message);
    bool OnClose(const platform::WindowMessage& message);
    bool OnNonClientLeftButton(const platform::WindowMessage& message);
    bool OnNonClientRightButton(const platform::WindowMessage& message);
    // A key or mouse button: any press ends a screen saver.
    bool OnPress(const platform::WindowMessage& message);
    bool OnSysKeyDown(const platform::WindowMessage& message);
    bool OnSysCommand(const platform::WindowMessage& message);
    bool OnMouseMove(const platform::WindowMessage& message);
    bool OnMouseWheel(const platform::WindowMessage& message);
    bool OnEnterModalLoop(const platform::WindowMessage& message);
    bool OnExitMenuLoop(const platform::WindowMessage& message);
    bool OnCaptureChanged(const platform::WindowMessage& message);
    bool OnExitSizeMove(const platform::WindowMessage& message);

    void PostDestroy();
    // Closing vetoed by the script answers false (swallow).
    bool AskButton(int button);
    void StartWorker(int reason);
    void StopWorker();
    void WorkerBody();

    GameCoreFactory m_factory;
    std::shared_ptr<IGameCore> m_core;
    std::thread m_worker;
    std::atomic<int> m_workerReason{0};
    bool m_switching = false;
    bool m_screenSaver = false;
    bool m_destroyed = false;
    TPoint<int> m_lastMouse{0, 0};
};

// The game every later RunMainWindow creates; the engine registers the interpreter here, since
// this layer cannot name it. Empty: the bare core.
void SetGameCoreFactory(GameCoreFactory factory);

// The process status when the game could not start, so launchers and scripts can tell.
constexpr int kStartFailedStatus = 1;

// Creates the main window from the settings (size, style, fixed aspect), runs the frame loop and
// deletes the window again. showBootFailure runs when the window exists but the game could not
// start. Returns the process status: 0, or kStartFailedStatus when there was no window or no game.
[[nodiscard]] int RunMainWindow(int showCommand = 1, const std::function<void()>& showBootFailure = {});

} // namespace velisto
