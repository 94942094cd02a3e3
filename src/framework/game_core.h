// What the main window asks of the game it runs: frame updates, close, maximise and size events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "framework/window.h"

namespace velisto {

class CGameWindow;

class IGameCore {
public:
    enum STATUS : int { STATUS_ENDED = 14 };
    enum WINDOW_BUTTON : int { BUTTON_CLOSE = 0, BUTTON_MAXIMIZE = 1, BUTTON_MINIMIZE = 2 };

    virtual ~IGameCore() = default;

    // True when the game could not be started.
    [[nodiscard]] virtual bool Start(bool restart) = 0;
    // One frame with input and script.
    virtual void Update(std::uint32_t now) = 0;
    // What keeps running while the main thread is held: no script, no input.
    virtual void UpdateBackground(std::uint32_t now) = 0;
    // The stage's render.
    virtual void Render() = 0;
    virtual bool IsSkipping() const = 0;
    virtual void SaveOnClose() = 0;
    // True when the script vetoes the button.
    virtual bool OnWindowButton(int button) = 0;
    virtual void OnMaximize(bool fromMaximize) = 0;
    virtual void OnWindowSizeChanged() = 0;
    virtual void OnMouseMoved() = 0;
    virtual int GetStatus() const = 0;
    // The stage's power-saving value; 2 requests a redraw.
    virtual int GetPowerSaving() const = 0;
    virtual void SetPowerSaving(int value) = 0;
    // The window lost or resized its picture: the next frame is drawn and presented whatever changed.
    virtual void RequestFrame() = 0;
    // The software renderer cannot scale, so the window must have exactly the requested size.
    virtual bool UsesSoftwareRenderer() const = 0;
    // Adds a handler to the text-input dialog's window.
    virtual void AddDialogMessageHandler(const void* owner, MessageHandler handler) = 0;
    // Asked now and then while a script runs on without waiting: true when a close request waits,
    // so the game ends the frame and the main loop can serve it.
    virtual void SetCloseRequestCheck(std::function<bool()> check) = 0;
};

using GameCoreFactory = std::function<std::shared_ptr<IGameCore>(CGameWindow& window)>;

} // namespace velisto
