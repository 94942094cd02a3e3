// The main window: the frame loop's application, the game window, and the modal-loop worker.
#include "framework/main_window.h"

#include "framework/dynamic_variables.h"
#include "framework/engine_messages.h"
#include "framework/input.h"
#include "framework/setting_keys.h"
#include "platform/message_box.h"
#include "platform/native_window.h"
#include "platform/process_state.h"
#include "platform/thread_start.h"
#include "platform/window_messages.h"

#include <cstdio>

namespace velisto {

namespace {

// Shown when the software renderer's window came out at a size other than the one asked for: the
// desktop resolution is too small to start.
constexpr const char* kResolutionText = "デスクトップ解像度が不足しているため起動できません。";
// Shown when video setup or window creation fails; it names a too-low desktop resolution as a
// possible cause.
constexpr const char* kWindowFailedText =
    "ウィンドウの生成に失敗しました。\nデスクトップ解像度が低すぎることが原因の可能性があります。";

// Keeps the low 16 bits. Example: 0x00C80064 gives 100, and the same value shifted right by 16
// gives 200.
int LowWord(std::uintptr_t value) { return static_cast<int>(value & 0xFFFFu); }

// A function-local static, so the factory exists before any static registration below reads or
// clears it.
GameCoreFactory& RegisteredFactory()
{
    static GameCoreFactory factory;
    return factory;
}

// Registers, during static initialization, the clearing of the stored factory when the process
// state is reset.
[[maybe_unused]] const bool kMainWindowRegistered =
    platform::RegisterProcessReset(platform::EProcessHolder::GAME_CORE_FACTORY, [] { RegisteredFactory() = nullptr; });

} // namespace

CMainWindow::CMainWindow(std::uint32_t rate, GameCoreFactory factory)
    : CGameApplication(rate), m_factory(std::move(factory))
{}

CMainWindow::~CMainWindow()
{
    // The worker must not outlive what it updates.
    StopWorker();
    // The core is released explicitly, only after the worker that calls it has been joined.
    m_core.reset();
}

bool CMainWindow::Create(int x, int y, int width, int height, const std::string& className, const std::string& title,
                         std::uint32_t style, int showCommand, platform::WindowHandle parent)
{
    // Base creation reports failure as true, and so does this method; RunMainWindow tells the
    // cases apart by whether a handle exists.
    if (CGameWindow::Create(x, y, width, height, className, title, style, showCommand, parent)) return true;
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    SetFixedAspect(settings.GetBool(settings::kFixedAspectRatio));
    m_screenSaver = settings.GetBool(settings::kScreenSaver);
    m_destroyed = false;
    m_core = m_factory ? m_factory(*this) : nullptr;
    if (!m_core) return true;
    // The software renderer needs the exact size asked for. A window that came out different is
    // refused; otherwise the thick frame and maximize box are removed so its size cannot change.
    if (m_core->UsesSoftwareRenderer()) {
        if (GetWidth() != width || GetHeight() != height) {
            platform::ShowMessageBox("", kResolutionText, platform::MessageIcon::NONE);
            return true;
        }
        Restyle(x, y, width, height, GetStyle() & ~(wm::WS_THICKFRAME | wm::WS_MAXIMIZEBOX));
    }
    m_core->SetCloseRequestCheck(platform::HasCloseRequest);
    m_core->AddDialogMessageHandler(this, [this](const platform::WindowMessage& message, std::intptr_t& result) {
        return OnDialogMessage(message, result);
    });
    // Create's result is the core's Start result, once the close check and the dialog message
    // handler are in place.
    return m_core->Start(false);
}

void CMainWindow::Update()
{
    // A modal loop that ended without its end message.
    if (m_workerReason != 0) StopWorker();
    if (!m_core) return;
    // The frame rate is free-running while the core skips, and paced otherwise.
    m_core->Update(m_fps->GetNow());
    if (m_core->GetStatus() == IGameCore::STATUS_ENDED) PostDestroy();
    m_fps->SetFreeRun(m_core->IsSkipping());
}

void CMainWindow::Render()
{
    if (m_core) m_core->Render();
}

void CMainWindow::PostDestroy() { platform::PostMessage(GetHandle(), wm::DESTROY, 0, 0); }

// The core's OnWindowButton returning true refuses the button, and the handler then returns false.
bool CMainWindow::AskButton(int button) { return !m_core->OnWindowButton(button); }

void CMainWindow::StartWorker(int reason)
{
    if (m_workerReason != 0) return;
    // Joins any earlier thread first so that m_worker can take a new one.
    if (m_worker.joinable()) m_worker.join();
    m_workerReason = reason;
    // Without a thread the game waits for the modal loop to end, as it would without a worker.
    if (platform::StartThread(m_worker, [this] { WorkerBody(); })) m_workerReason = 0;
}

void CMainWindow::StopWorker()
{
    // The reason is cleared before the join so the worker loop sees it and ends after its current
    // pass.
    m_workerReason = 0;
    if (m_worker.joinable()) m_worker.join();
}

// Runs on the worker thread while the main loop is held in a modal loop. It keeps the core updated
// in the background, and renders only when the frame is not late.
void CMainWindow::WorkerBody()
{
    while (m_workerReason != 0) {
        m_fps->Wait();
        if (!m_core) continue;
        m_core->UpdateBackground(m_fps->GetNow());
        if (!m_fps->IsLate()) m_core->Render();
    }
}

bool CMainWindow::OnMessage(const platform::WindowMessage& message, std::intptr_t& result)
{
    // The base window sees every message first. Without a core no handler runs, so each handler
    // below may use m_core without a check.
    CGameWindow::OnMessage(message, result);
    if (!m_core) return true;
    const MessageHandler handler = FindHandler(message.message);
    return handler ? (this->*handler)(message) : true;
}

// Looked up by a linear search of the table; a message not listed gets nullptr and OnMessage
// returns true. Paint and display change share one handler, as do key and mouse-button presses.
CMainWindow::MessageHandler CMainWindow::FindHandler(std::uint32_t message)
{
    static constexpr struct {
        std::uint32_t message;
        MessageHandler handler;
    } kHandlers[] = {
        {wm::DESTROY, &CMainWindow::OnDestroy},
        {wm::SIZE, &CMainWindow::OnSize},
        {wm::PAINT, &CMainWindow::OnPictureLost},
        {wm::DISPLAYCHANGE, &CMainWindow::OnPictureLost},
        {wm::CLOSE, &CMainWindow::OnClose},
        {wm::NCLBUTTONDOWN, &CMainWindow::OnNonClientLeftButton},
        {wm::NCRBUTTONDOWN, &CMainWindow::OnNonClientRightButton},
        {wm::KEYDOWN, &CMainWindow::OnPress},
        {wm::SYSKEYDOWN, &CMainWindow::OnSysKeyDown},
        {wm::SYSCOMMAND, &CMainWindow::OnSysCommand},
        {wm::MOUSEMOVE, &CMainWindow::OnMouseMove},
        {wm::LBUTTONDOWN, &CMainWindow::OnPress},
        {wm::RBUTTONDOWN, &CMainWindow::OnPress},
        {wm::MBUTTONDOWN, &CMainWindow::OnPress},
        {wm::MOUSEWHEEL, &CMainWindow::OnMouseWheel},
        {wm::ENTERMENULOOP, &CMainWindow::OnEnterModalLoop},
        {wm::ENTERSIZEMOVE, &CMainWindow::OnEnterModalLoop},
        {wm::EXITMENULOOP, &CMainWindow::OnExitMenuLoop},
        {wm::CAPTURECHANGED, &CMainWindow::OnCaptureChanged},
        {wm::EXITSIZEMOVE, &CMainWindow::OnExitSizeMove},
    };
    for (const auto& entry : kHandlers)
        if (entry.message == message) return entry.handler;
    return nullptr;
}

bool CMainWindow::OnDestroy(const platform::WindowMessage&)
{
    // One save per close, however many destroy messages were queued meanwhile.
    if (m_destroyed) return true;
    m_destroyed = true;
    // The save runs only when the game has not already ended by itself.
    if (m_core->GetStatus() != IGameCore::STATUS_ENDED) m_core->SaveOnClose();
    platform::PostQuitMessage(0);
    return true;
}

bool CMainWindow::OnSize(const platform::WindowMessage& message)
{
    m_core->RequestFrame();
    // Size messages that arrive during a modal move or size, or during the Alt+Enter switch, are
    // not passed on. OnExitSizeMove and OnMaximize(false) report the final state instead.
    if (m_workerReason == 0 && !m_switching) {
        if (message.wParam == wm::SIZE_RESTORED)
            m_core->OnWindowSizeChanged();
        else if (message.wParam == wm::SIZE_MAXIMIZED)
            m_core->OnMaximize(true);
    }
    return true;
}

bool CMainWindow::OnPictureLost(const platform::WindowMessage&)
{
    m_core->RequestFrame();
    if (m_core->GetPowerSaving() != 0) m_core->SetPowerSaving(2);
    return true;
}

bool CMainWindow::OnClose(const platform::WindowMessage&)
{
    if (!AskButton(IGameCore::BUTTON_CLOSE)) return false;
    PostDestroy();
    return true;
}

bool CMainWindow::OnNonClientLeftButton(const platform::WindowMessage& message)
{
    const std::uintptr_t hit = message.wParam;
    // Only these hit-test values start a worker; OnCaptureChanged stops it when mouse capture
    // moves.
    if ((hit == 8 || hit == 9 || hit == 20) && m_workerReason == 0) StartWorker(wm::NCLBUTTONDOWN);
    return true;
}

bool CMainWindow::OnNonClientRightButton(const platform::WindowMessage& message)
{
    const std::uintptr_t hit = message.wParam;
    if ((hit == 2 || hit == 3 || hit == 8 || hit == 9) && m_workerReason == 0) StartWorker(wm::NCRBUTTONDOWN);
    return true;
}

bool CMainWindow::OnPress(const platform::WindowMessage&)
{
    // In screen-saver mode any key or mouse-button press closes the window.
    if (m_screenSaver) PostDestroy();
    return true;
}

bool CMainWindow::OnSysKeyDown(const platform::WindowMessage& message)
{
    if (m_screenSaver) PostDestroy();
    switch (message.wParam) {
    case 0x0D: // Alt+Enter
        if (!AskButton(IGameCore::BUTTON_MAXIMIZE)) return false;
        // m_switching makes OnSize ignore the size messages that the full-screen switch itself
        // causes.
        m_switching = true;
        m_core->OnMaximize(false);
        m_switching = false;
        return true;
    case 0x73: // Alt+F4, as the close box
        return OnClose(message);
    case 0x12: // Alt alone and F10 never open the system menu.
    case 0x79: return false;
    default: return true;
    }
}

bool CMainWindow::OnSysCommand(const platform::WindowMessage& message)
{
    // The low four bits of the command are masked off before comparing.
    const std::uintptr_t command = message.wParam & 0xFFF0u;
    if (command == wm::SC_MINIMIZE) return AskButton(IGameCore::BUTTON_MINIMIZE);
    if (command == wm::SC_MAXIMIZE) return AskButton(IGameCore::BUTTON_MAXIMIZE);
    return true;
}

bool CMainWindow::OnMouseMove(const platform::WindowMessage& message)
{
    if (m_screenSaver) {
        const auto lParam = static_cast<std::uintptr_t>(message.lParam);
        const TPoint<int> position(LowWord(lParam), LowWord(lParam >> 16));
        // A stored origin counts as no position yet, so the first move only records where the
        // mouse is; a later move to a different point closes the window.
        if (m_lastMouse.GetX() == 0 && m_lastMouse.GetY() == 0) {
            m_lastMouse = position;
        } else if (position.GetX() != m_lastMouse.GetX() || position.GetY() != m_lastMouse.GetY()) {
            PostDestroy();
        }
    }
    m_core->OnMouseMoved();
    return true;
}

bool CMainWindow::OnMouseWheel(const platform::WindowMessage& message)
{
    if (m_screenSaver) PostDestroy();
    // The signed high word of wParam is the wheel delta. Example: 0xFF880000 gives 0xFF88, that is
    // -120, so the wheel-down key is pressed. Deltas other than exactly 120 or -120 set no key.
    const auto delta = static_cast<std::int16_t>(LowWord(message.wParam >> 16));
    CInputBase* input = CInputBase::GetCurrent();
    if (input && delta == 120) input->SetKeyState(KEY_WHEEL_UP, KEY_STATE_PRESSED);
    if (input && delta == -120) input->SetKeyState(KEY_WHEEL_DOWN, KEY_STATE_PRESSED);
    return true;
}

bool CMainWindow::OnEnterModalLoop(const platform::WindowMessage& message)
{
    // The entering message itself becomes the reason, so only the matching exit message stops this
    // worker.
    if (m_workerReason == 0) StartWorker(static_cast<int>(message.message));
    return true;
}

bool CMainWindow::OnExitMenuLoop(const platform::WindowMessage&)
{
    if (m_workerReason == static_cast<int>(wm::ENTERMENULOOP)) StopWorker();
    return true;
}

bool CMainWindow::OnCaptureChanged(const platform::WindowMessage&)
{
    if (m_workerReason == static_cast<int>(wm::NCLBUTTONDOWN) || m_workerReason == static_cast<int>(wm::NCRBUTTONDOWN))
        StopWorker();
    return true;
}

bool CMainWindow::OnExitSizeMove(const platform::WindowMessage&)
{
    if (m_workerReason == static_cast<int>(wm::ENTERSIZEMOVE)) StopWorker();
    // The move or size that ended is reported once here, in place of the size messages OnSize
    // skipped meanwhile.
    if (platform::IsWindowMaximized(GetHandle()))
        m_core->OnMaximize(true);
    else
        m_core->OnWindowSizeChanged();
    return true;
}

// Applies the same worker scheme to messages the core forwards from its dialogs. The reason is
// read once, at the start, and every case tests that value.
bool CMainWindow::OnDialogMessage(const platform::WindowMessage& message, std::intptr_t&)
{
    const int reason = m_workerReason;
    switch (message.message) {
    case wm::CONTEXTMENU:
    case wm::ENTERMENULOOP:
    case wm::ENTERSIZEMOVE:
        if (reason == 0) StartWorker(static_cast<int>(message.message));
        break;
    case wm::NCRBUTTONDOWN:
        if ((message.wParam == 2 || message.wParam == 6 || message.wParam == 7) && reason == 0) {
            StartWorker(wm::NCRBUTTONDOWN);
        }
        break;
    case wm::HSCROLL:
    case wm::VSCROLL:
        // Scroll code 8 stops a worker that scrolling started; any other scroll code starts one
        // when none is running.
        if (LowWord(message.wParam) == 8) {
            if (reason == static_cast<int>(wm::HSCROLL) || reason == static_cast<int>(wm::VSCROLL)) StopWorker();
        } else if (reason == 0) {
            StartWorker(static_cast<int>(message.message));
        }
        break;
    case wm::EXITMENULOOP:
        if (reason == static_cast<int>(wm::ENTERMENULOOP)) StopWorker();
        break;
    case wm::CAPTURECHANGED:
        if (reason == static_cast<int>(wm::CONTEXTMENU) || reason == static_cast<int>(wm::NCRBUTTONDOWN)) StopWorker();
        break;
    case wm::EXITSIZEMOVE:
        if (reason == static_cast<int>(wm::ENTERSIZEMOVE)) StopWorker();
        if (m_core) m_core->OnWindowSizeChanged();
        break;
    default: break;
    }
    return true;
}

void SetGameCoreFactory(GameCoreFactory factory) { RegisteredFactory() = std::move(factory); }

int RunMainWindow(int showCommand, const std::function<void()>& showBootFailure)
{
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    // The style is popup when frameless is set, else the resizable style, else this default.
    std::uint32_t style = 0x00CA0000u;
    if (settings.GetBool(settings::kFrameless))
        style = wm::WS_POPUP;
    else if (settings.GetBool(settings::kResizable))
        style = 0x00CF0000u;
    // InitVideo reports failure as true; the window is never created then.
    if (platform::InitVideo()) {
        platform::ShowMessageBox(messages::kStartErrorCaption, kWindowFailedText, platform::MessageIcon::STOP);
        return kStartFailedStatus;
    }
    int status = 0;
    {
        // The window lives in this scope, so it and its core are destroyed before QuitVideo runs.
        auto window = std::make_unique<CMainWindow>(60, RegisteredFactory());
        const bool failed =
            window->Create(CWindow::CENTERED, CWindow::CENTERED, settings.GetInt(settings::kWidth),
                           settings.GetInt(settings::kHeight), "Velisto", "", style, showCommand, nullptr);
        if (!failed) {
            if (settings.GetInt(settings::kDebugMode) == 1) {
                int width = 0;
                int height = 0;
                platform::GetClientSize(window->GetHandle(), width, height);
                std::fprintf(stderr, "velisto: window %dx%d\n", width, height);
                std::fflush(stderr);
            }
            window->Run();
        } else if (!window->GetHandle()) {
            platform::ShowMessageBox(messages::kStartErrorCaption, kWindowFailedText, platform::MessageIcon::STOP);
            status = kStartFailedStatus;
        } else {
            if (showBootFailure) showBootFailure();
            status = kStartFailedStatus;
        }
    }
    platform::QuitVideo();
    return status;
}

} // namespace velisto
