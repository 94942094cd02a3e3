// The Lua methods on surfaces, keys, the mouse and touches, called from Lua as a game calls them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "display/png_image.h"
#include "display/surface_manager.h"
#include "script/save_fixture.h"
#include "support/patience.h"
#include "text/font_renderer.h"

namespace velisto::test {
namespace {

// Every game below keeps the engine's object in the global E, as a game keeps it from its first call.
constexpr const char* kKeepObject = "[lua]\nfunction init(obj) E = obj end\n[/lua]\n[calllua function=init]\n";

// Test fixture for these Lua tests, built on SaveTest so that it can write files into the game
// folder. Start boots a game whose first call stores the engine object in E. The other helpers
// count lines in the log, write a small PNG, and read how often the surface manager holds a
// surface.
class LuaInputTest : public SaveTest {
protected:
    // Prepends kKeepObject to the rest of the script and steps one frame after booting, so the
    // init call has run before a test's Lua touches E.
    CVelisto& Start(const std::string& rest = "[stop]\n")
    {
        CVelisto& core = Boot(std::string(kKeepObject) + rest);
        Frame();
        return core;
    }
    void ExpectLua(const std::string& code)
    {
        CLua& lua = LuaOf(*m_core);
        // DoString answers false on success, so a failed chunk reports both the code and the Lua
        // error.
        EXPECT_FALSE(lua.DoString(code)) << code << "\n" << lua.GetLastError();
    }
    std::size_t Count(const std::string& text) const
    {
        std::size_t count = 0;
        // Each search starts one character past the last hit, so overlapping hits count: "aa" in a
        // log of "aaa" counts 2.
        for (std::size_t at = Log().find(text); at != std::string::npos; at = Log().find(text, at + 1)) ++count;
        return count;
    }
    // Writes a 4×2 PNG of one colour under the name, for the surface tests to load.
    void WritePng(const std::string& name)
    {
        CSurface surface;
        ASSERT_FALSE(surface.Create(4, 2, ISurface::PIXEL_BITS_BGRA32, 0));
        surface.Lock();
        surface.Fill(static_cast<int>(0xFF336699u));
        CPngOutput output;
        ASSERT_FALSE(CPng().Encode(surface, output, -1, {}));
        // Only the first `written` bytes of the output buffer are the encoded PNG, so the copy
        // stops there.
        Write(name, std::string(output.data.begin(), output.data.begin() + static_cast<long>(output.written)));
    }
    // Gives 0 when the manager does not hold the name; otherwise gives the manager's count for
    // that surface.
    int UseCount(const std::string& name)
    {
        CSurfaceManager& manager = *m_core->GetStage().GetSurfaceManager();
        // Plain auto copies what GetInUse returns, so the lookup below works on a snapshot of the
        // held names.
        const auto held = manager.GetInUse();
        const auto found = held.find(name);
        return found == held.end() ? 0 : manager.GetUseCount(found->second.get());
    }
};

TEST_F(LuaInputTest, ArgumentsThatAreNoKeyIndexAreRefusedNotCut)
{
    // All five queries take one key index and share the same checks.
    const char* methods[] = {"isPush", "isDown", "isDownEdge", "isUpEdge", "isDecide"};
    // Each makes every key query log its error and answer nil.
    const char* refused[] = {"'70'", "nil", "true", "{}", "io.stdout", "0/0", "1/0", "-1/0", "2^31", "-2^31-1", "2^40"};
    Start();
    m_keys->Set(70, true);
    // The key state only reaches the queries through a frame's input update.
    Frame();
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        for (const char* argument : refused) {
            SCOPED_TRACE(argument);
            const std::size_t before = Count(std::string(method) + "の引数が不正です");
            ExpectLua(std::string("assert(E:") + method + "(" + argument + ") == nil)");
            // A refused argument adds exactly one error line per call.
            EXPECT_EQ(before + 1, Count(std::string(method) + "の引数が不正です")) << Log();
        }
        // Out of the code space but an int: no key there, so no state.
        ExpectLua(std::string("assert(E:") + method + "(-5) == false and E:" + method + "(320) == false)");
        // The lowest int comes from text: as a constant in a chunk it trips Lua's own table code.
        ExpectLua(std::string("assert(E:") + method + "(2^31-1) == false and E:" + method +
                  "(tonumber('-2147483648')) == false)");
    }
    // 70 went down this frame; a fraction names the same key as lua_tointeger rounds it.
    ExpectLua("assert(E:isPush(70) and E:isDown(70.2) and E:isDownEdge(70) and not E:isUpEdge(70))");
    // A missing argument raises a Lua error, which pcall catches. A wrong argument instead only
    // logs the error and answers nil.
    ExpectLua("assert(not pcall(E.isPush, E))");
    Frame();
    // Still held on the next frame, the key stays down but no longer counts as just pressed.
    ExpectLua("assert(E:isDown(70) and not E:isDownEdge(70))");
    m_keys->Set(70, false);
    Frame();
    // Releasing it gives the up edge in the frame that sees the release.
    ExpectLua("assert(not E:isDown(70) and E:isUpEdge(70))");
}

TEST_F(LuaInputTest, OverrideKeyAnswersForTheRestOfTheFrame)
{
    // One override call and what the queries must answer in the same frame. The refused field
    // marks the cases that must log exactly one overrideKey error.
    struct Case {
        const char* name;
        const char* override;
        const char* expect; // a Lua condition, checked in the same frame
        bool refused;
    };
    // Status 6 is bits 2 and 4 and answers push and down. Status 7 adds bit 0 and answers the
    // same.
    const Case cases[] = {
        {"push and down of key 1", "{key = 1, status = 6}",
         "E:isPush(1) and E:isDown(1) and not E:isDownEdge(1) and not E:isUpEdge(1) and not E:isDecide(1)", false},
        {"bit 0 of the status does not matter", "{key = 1, status = 7}", "E:isPush(1) and not E:isDownEdge(1)", false},
        {"each bit answers its query", "{key = 319, status = 8 + 16 + 32 + 64}",
         "not E:isPush(319) and not E:isDown(319) and E:isDownEdge(319) and E:isUpEdge(319) and E:isDecide(319)",
         false},
        {"no key: every key, no state", "{status = 0}", "not E:isDown(70) and not E:isDown(1) and not E:isPush(300)",
         false},
        {"no status: no override", "{key = 70}", "E:isDown(70)", false},
        {"an empty table removes every override", "{}", "E:isDown(70)", false},
        {"key -1 removes every override", "{key = -1}", "E:isDown(70)", false},
        {"a text key is ignored", "{key = '1', status = 2}", "E:isPush(70) and E:isPush(1)", false},
        {"other entries are ignored", "{1, 2, key = 3, status = 4, other = 5}", "E:isDown(3) and E:isDown(70)", false},
        {"key 320", "{key = 320, status = 2}", "E:isDown(70)", true},
        {"key -2", "{key = -2, status = 2}", "E:isDown(70)", true},
        {"key beyond an int", "{key = 2^32 + 1, status = 2}", "E:isDown(70) and not E:isDown(1)", true},
        {"status beyond an int", "{key = 1, status = 2^40 + 2}", "E:isDown(70) and not E:isDown(1)", true},
        {"status NaN", "{key = 70, status = 0/0}", "E:isDown(70)", true},
        {"not a table", "65", "E:isDown(70)", true},
        {"nil", "nil", "E:isDown(70)", true},
    };
    Start();
    m_keys->Set(70, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh frame clears any override left by the previous case.
        Frame();
        // Every case starts from a frame with key 70 held and nothing overridden.
        ExpectLua("assert(E:isDown(70) and not E:isDown(1))");
        const std::size_t before = Count("overrideKeyの引数が不正です");
        // The two removal cases first set {status = 0}, which makes every key answer no state.
        // isDown(70) coming back true then shows that the override was removed, not just never
        // set.
        if (std::string(c.name) == "an empty table removes every override" ||
            std::string(c.name) == "key -1 removes every override") {
            ExpectLua("E:overrideKey{status = 0}");
        }
        ExpectLua(std::string("E:overrideKey(") + c.override + ")");
        ExpectLua(std::string("assert(") + c.expect + ")");
        EXPECT_EQ(before + (c.refused ? 1 : 0), Count("overrideKeyの引数が不正です")) << Log();
    }
    // The next frame's input update clears the table.
    ExpectLua("E:overrideKey{status = 0}");
    Frame();
    ExpectLua("assert(E:isDown(70))");
}

TEST_F(LuaInputTest, OverrideDrivesTheEnginesOwnClickWait)
{
    // Once the test sets the global click, the enter-frame handler overrides key 13 with status
    // 62, that is 2+4+8+16+32, every bit up to 32 except bit 0. The script waits for a click at
    // [@] and sets `after` only after that.
    Start("[lua]\nfunction tick(obj) if click then obj:overrideKey{key = 13, status = 62} end end\n"
          "function hook(obj) obj:setEventHandler{onEnterFrame = 'tick'} end\n[/lua]\n"
          "[calllua function=hook]\n[@]\n[var name=after data=1]\n[stop]\n");
    Frame();
    // Two frames: one runs the hook call, the next reaches the click wait.
    Frame();
    EXPECT_EQ(CVelisto::STATUS_CLICK_WAIT, m_core->GetStatus());
    ExpectLua("click = true");
    // In this frame the handler's override is what the engine's own click wait sees, so the script
    // moves on to the var tag.
    Frame();
    EXPECT_EQ("1", Var("after")) << Log();
}

TEST_F(LuaInputTest, MousePointIsInGameCoordinates)
{
    Start();
    CVelistoInput& input = m_core->GetInput();
    input.SetScale(0.5f);
    input.SetOffset(4.0f, 1.0f);
    m_keys->cursorX = 15;
    m_keys->cursorY = 8;
    Frame();
    // A game point is (cursor − offset) × scale: (15 − 4) × 0.5 = 5.5 and (8 − 1) × 0.5 = 3.5.
    ExpectLua("local p = E:getMousePoint() assert(p.x == 5.5 and p.y == 3.5, p.x .. ',' .. p.y)");
    // Without focus the cursor is nowhere.
    m_keys->focus = false;
    Frame();
    ExpectLua("local p = E:getMousePoint() assert(p.x == -1 and p.y == -1, p.x .. ',' .. p.y)");
    // An extra argument raises a Lua error, not a logged refusal.
    ExpectLua("assert(not pcall(E.getMousePoint, E, 1))");
}

TEST_F(LuaInputTest, TouchPointsAndTheGestureSettings)
{
    Start();
    CVelistoInput& input = m_core->GetInput();
    CVelistoTouch& touch = m_core->GetTouch();
    input.SetScale(2.0f);
    input.SetOffset(10.0f, 0.0f);
    ExpectLua("assert(E:getTouchCount() == 0 and next(E:getTouchPoint()) == nil)");
    touch.TouchDown(3, TPoint<int>(100, 50), 1000);
    touch.TouchDown(9, TPoint<int>(14, 7), 1010);
    ExpectLua("assert(E:getTouchCount() == 2)");
    // Same mapping as the mouse: touch 3 gives (100 − 10) × 2 = 180 and 50 × 2 = 100. Touch 9
    // gives (14 − 10) × 2 = 8 and 7 × 2 = 14.
    ExpectLua("local t = E:getTouchPoint() assert(t[3].x == 180 and t[3].y == 100 and t[9].x == 8 and t[9].y == 14)");
    // Halves go up.
    input.SetScale(0.5f);
    // Touch 9 now gives x = (14 − 10) × 0.5 = 2, and y = 7 × 0.5 = 3.5, which rounds up to 4.
    ExpectLua("local t = E:getTouchPoint() assert(t[9].x == 2 and t[9].y == 4, t[9].x .. ',' .. t[9].y)");
    // An id a Lua number cannot hold is left out, with a line, rather than stored under another id.
    touch.TouchDown(std::int64_t{1} << 60, TPoint<int>(1, 1), 1020);
    // The count stays at the two earlier touches.
    ExpectLua("local n = 0 for id in pairs(E:getTouchPoint()) do n = n + 1 end assert(n == 2, n)");
    EXPECT_TRUE(Logged("touch id 1152921504606846976 cannot be a Lua number")) << Log();
    // Clears every touch so that the settings below start from none.
    touch.CancelAll();

    ExpectLua("E:setUseMultiTouch(1) E:setFlickSensitivity(25) E:setUseTouchHold(true)");
    EXPECT_EQ(1, touch.GetMaxTouches());
    EXPECT_EQ(25, touch.GetFlickThreshold());
    EXPECT_EQ(1, touch.GetLongPressEnabled());
    touch.TouchDown(1, TPoint<int>(5, 5), 2000);
    touch.TouchDown(2, TPoint<int>(6, 6), 2001);
    // With the maximum set to 1, the second touch is not counted.
    ExpectLua("assert(E:getTouchCount() == 1)");
    touch.CancelAll();
    ExpectLua("E:setUseTouchHold(false) E:setFlickSensitivity(-1.4)");
    EXPECT_EQ(0, touch.GetLongPressEnabled());
    // −1.4 becomes −1, so the value is cut toward zero rather than floored to −2.
    EXPECT_EQ(-1, touch.GetFlickThreshold());

    struct Refusal {
        const char* call;
        const char* message;
    };
    const Refusal refusals[] = {
        {"E:setUseMultiTouch('2')", "setUseMultiTouchの引数が不正です"},
        {"E:setUseMultiTouch(2^31)", "setUseMultiTouchの引数が不正です"},
        {"E:setUseTouchHold(1)", "setUseTouchHoldの引数が不正です"},
        {"E:setUseTouchHold(io.stdout)", "setUseTouchHoldの引数が不正です"},
        {"E:setFlickSensitivity(nil)", "setFlickSensitivityの引数が不正です"},
        {"E:setFlickSensitivity(0/0)", "setFlickSensitivityの引数が不正です"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.call);
        const std::size_t before = Count(r.message);
        ExpectLua(r.call);
        // Each refused call adds one line naming its own method.
        EXPECT_EQ(before + 1, Count(r.message)) << Log();
    }
    // None of the refused calls changed a setting.
    EXPECT_EQ(1, touch.GetMaxTouches());
    EXPECT_EQ(0, touch.GetLongPressEnabled());
    EXPECT_EQ(-1, touch.GetFlickThreshold());
}

TEST_F(LuaInputTest, SurfacesAreHeldByTheManagerForLua)
{
    WritePng("a.png");
    WritePng("b.png");
    WritePng("c.png");
    WritePng("d.png");
    Start();
    ExpectLua("E:bindSurface('a.png') E:bindSurface('a.png')");
    // Each bind adds one use of the same surface, so binding twice gives 2.
    EXPECT_EQ(2, UseCount("a.png"));
    ExpectLua("E:unbindSurface('a.png')");
    EXPECT_EQ(1, UseCount("a.png")) << "bound twice, unbound once: still held";
    ExpectLua("E:unbindSurface('a.png')");
    EXPECT_EQ(0, UseCount("a.png"));
    ExpectLua("E:bindSurface('missing.png') E:unbindSurface('missing.png')");
    // A name that fails to load is never held, and unbinding it changes nothing.
    EXPECT_EQ(0, UseCount("missing.png"));

    // Queued loads: a cleared queue has nothing pending at once, whatever the loader was doing.
    // The loader may already have taken "c.png" when the queue is cleared and hold it after all, so the
    // names checked below are others.
    ExpectLua("E:bindSurfaceAsync('c.png') E:bindSurfaceAsync('d.png') E:clearSurfaceLoadQueue()");
    ExpectLua("assert(E:isLoadingSurface(nil) == false and E:isLoadingSurface('d.png') == false)");
    ExpectLua("E:bindSurfaceAsync('b.png')");
    // The loader thread takes the request; wait for it rather than for any given time.
    for (test::CPatience patience; patience.Lasts() && UseCount("b.png") == 0;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(1, UseCount("b.png"));
    // Once b.png is loaded it is no longer loading. A non-text name answers false instead of being
    // refused.
    ExpectLua("assert(E:isLoadingSurface('b.png') == false and E:isLoadingSurface(5) == false)");
    ExpectLua("assert(not pcall(E.isLoadingSurface, E))");

    const struct {
        const char* call;
        const char* message;
    } refusals[] = {
        {"E:bindSurface(5)", "bindSurfaceの引数が不正です"},
        {"E:bindSurfaceAsync({})", "bindSurfaceAsyncの引数が不正です"},
        {"E:unbindSurface(nil)", "unbindSurfaceの引数が不正です"},
        {"E:unbindSurface(io.stdout)", "unbindSurfaceの引数が不正です"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.call);
        const std::size_t before = Count(r.message);
        ExpectLua(r.call);
        EXPECT_EQ(before + 1, Count(r.message)) << Log();
    }
    // The refused unbind calls left b.png held once.
    EXPECT_EQ(1, UseCount("b.png"));
}

TEST_F(LuaInputTest, RestoreFontCacheReadsAFolderTheEngineSaved)
{
    Start();
    // Two glyphs on a page of the stage's renderer, saved into the game folder.
    auto page = m_core->GetStage().GetRenderer()->CreateSurface();
    ASSERT_FALSE(page->Create(8, 8, ISurface::PIXEL_BITS_BGRA32, 0));
    page->Lock();
    page->Fill(static_cast<int>(0xFF00FF00u));
    // Two keys that differ only in the last field, each clipping its own rectangle of the same
    // page.
    CFontRenderer::GlyphCache().emplace(CFontRenderer::CGlyphKey("f", 1, 2, 3, 65),
                                        CFontRenderer::CClippedSurface(page, TRect<float>(0, 0, 4, 4)));
    CFontRenderer::GlyphCache().emplace(CFontRenderer::CGlyphKey("f", 1, 2, 3, 66),
                                        CFontRenderer::CClippedSurface(page, TRect<float>(4, 0, 4, 8)));
    ASSERT_FALSE(CFontRenderer::SaveGlyphCache("fonts/", ENCODING_UTF8));
    // Empties the cache so that whatever it holds afterwards comes from the restore.
    CFontRenderer::GlyphCache().clear();

    ExpectLua("E:restoreFontCache('fonts/')");
    const auto& cache = CFontRenderer::GlyphCache();
    ASSERT_EQ(2u, cache.size());
    const auto b = cache.find(CFontRenderer::CGlyphKey("f", 1, 2, 3, 66));
    ASSERT_NE(b, cache.end());
    EXPECT_TRUE(b->second.GetRect().Equals(TRect<float>(4, 0, 4, 8)));
    EXPECT_EQ(static_cast<int>(0xFF00FF00u), b->second.GetSurface()->GetPixel(TPoint<int>(7, 7)));
    // The restored glyph gets a surface of its own, not the page that was saved.
    EXPECT_NE(page, b->second.GetSurface());

    // A folder without files is no fault; a damaged index and a bad argument are logged.
    ExpectLua("E:restoreFontCache('nothing/')");
    Write("fonts/index.dat", "broken");
    ExpectLua("E:restoreFontCache('fonts/')");
    // Exactly one line for the damaged index, with the folder named in it.
    EXPECT_EQ(1u, Count("restoreFontCache: fonts/: the glyph index is damaged; no glyph was restored\n")) << Log();
    ExpectLua("E:restoreFontCache(1)");
    EXPECT_EQ(1u, Count("loadFontCacheの引数が不正です")) << Log();
    // Neither the damaged index nor the bad argument changed the two glyphs restored earlier.
    EXPECT_EQ(2u, cache.size());
}

} // namespace
} // namespace velisto::test
