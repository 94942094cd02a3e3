// A headless interpreter on scripts written into a temporary game folder, with a fake clock, keys and a
// mixer that plays sounds as the frames advance.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_mixer.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_key_source.h"
#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "framework/text_encoding.h"
#include "framework/window.h"
#include "lua/lua_binding.h"
#include "script/velisto.h"
#include "support/test_env.h"
#include "tags/debug_tags.h"
#include "tags/message_tags.h"

namespace velisto::test {

// The key code of Enter, which advances a click wait.
constexpr int kEnter = 13;
// The key code of Space, which hides the message window.
constexpr int kSpace = 32;
// Logged for a label or file that is not there, a layer that is not there, and an image that cannot load.
constexpr const char* kPlaceNotFound = "指定された場所は見つかりません。";
constexpr const char* kLayerMissing = "指定されたレイヤーが見つかりません。";
constexpr const char* kLoadFailed = "指定されたファイルは見つからないか、非対応形式です。";
// The alpha of every character block of the current message layer, line by line.
inline std::vector<float> BlockAlphas(CVelisto& core)
{
    std::vector<float> alphas;
    for (const auto& line : core.GetStage().GetCurrentMessageLayer()->GetLines())
        for (const auto& block : line->GetBlocks()) alphas.push_back(block->GetAlpha());
    return alphas;
}
// The key code of the left mouse button.
constexpr int kLeftButton = 1;

// The screen as large as the fake window's client area, so that pointer and game pixels are the same.
// The process state reset before every test puts the size back.
inline void UseWindowSizedScreen()
{
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    settings.SetInt(settings::kWidth, 640);
    settings.SetInt(settings::kHeight, 480);
}
// Logged when a file the script writes cannot be made.
constexpr const char* kCannotWrite = "書き込み先ファイルが作成できません。";

// The fake game window; it hands a message to the handlers objects added to it, as the system would.
class CInterpreterWindow : public CWindow {
public:
    // True when no handler took the message.
    bool Deliver(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0)
    {
        std::intptr_t result = 0;
        return Route(platform::WindowMessage{nullptr, message, wParam, lParam}, result);
    }
};

// Debug mode 2 gathers the log as tool text, which the tests read; level 3 includes the trace.
class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_oldFolder = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.Path());
        SetProcessEncoding(ENCODING_UTF8);
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        settings.SetString(settings::kBoot, "main.iet");
        settings.SetInt(settings::kDebugMode, 2);
        settings.SetInt(settings::kDebugLevel, 3);
        settings.SetString(settings::kGameDataPath, m_dir.Path().string());
    }

    void TearDown() override
    {
        m_core.reset();
        std::filesystem::current_path(m_oldFolder);
    }

    void Write(const std::string& name, const std::string& text) { WriteFileBytes(m_dir / name, text); }

    // Writes main.iet, builds the interpreter and starts it.
    CVelisto& Boot(const std::string& mainScript)
    {
        Write("main.iet", mainScript);
        // The first input made is the current one: the old interpreter's must be gone first.
        m_core.reset();
        m_keys = std::make_shared<fakes::FakeKeySource>();
        m_core = std::make_shared<CVelisto>(m_window, MakeLua, m_keys, m_mixer);
        EXPECT_FALSE(m_core->Start(false));
        return *m_core;
    }

    // The audio of the advance is rendered first, as a device would have pulled it meanwhile.
    void Frame(std::uint32_t advance = 16)
    {
        const std::size_t frames = static_cast<std::size_t>(advance) * m_mixer->GetDeviceRate() / 1000;
        m_audio.resize(2 * frames);
        m_mixer->Render(m_audio.data(), frames);
        m_clock.Advance(advance);
        m_core->Update(m_clock.Now());
    }

    // An image layer at the path under the stage's root, as [lyc] makes one.
    std::shared_ptr<CVelistoLayer> AddLayer(const std::string& path)
    {
        CStage& stage = m_core->GetStage();
        auto layer = std::make_shared<CVelistoLayer>(stage.GetRenderer(), stage.GetSurfaceManager(),
                                                     stage.GetRenderer()->CreateLayer());
        stage.GetRoot()->SetByPath(path, layer);
        return layer;
    }

    // What the pointer pass does when it reaches the layer with an armed event.
    static void RaiseLayerEvent(CVelistoLayer& layer, int type)
    {
        if (auto handler = layer.GetEventHandler(type)) handler();
    }

    std::string Var(const std::string& name) { return m_core->GetVariables().GetText(name); }
    const std::string& Log() const { return m_core->GetDebugTags().GetToolText(); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

    CTempDir m_dir;
    // The installation's own folder, where files the game installs into its save folder are recorded: the
    // test's, not the user's.
    CTempDir m_configHome;
    CScopedEnv m_configHomeEnv{"XDG_CONFIG_HOME", m_configHome.Path().string()};
    std::filesystem::path m_oldFolder;
    fakes::FakeClock m_clock{1000};
    CInterpreterWindow m_window;
    std::shared_ptr<fakes::FakeKeySource> m_keys;
    // Sounds play here rather than on the process's audio device, so they end when the frames say so.
    std::shared_ptr<CSoundMixer> m_mixer = std::make_shared<CSoundMixer>(44100);
    std::vector<std::int16_t> m_audio;
    std::shared_ptr<CVelisto> m_core;
};

} // namespace velisto::test
