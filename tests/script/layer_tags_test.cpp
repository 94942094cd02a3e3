// Layer, transition and screen-shot tags: the layers they make, the replay records they keep and the files they write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "display/png_image.h"
#include "script/interpreter_fixture.h"
#include "support/golden_image.h"
#include "support/memory_file.h"
#include "support/test_env.h"

namespace velisto::test {
namespace {

// Logged when a tag's parameters are refused, as for a rename into the layer's own subtree or
// under a missing parent.
constexpr const char* kBadParameter = "不正なパラメータです。";

// The screen size SetUp puts in the settings; screen shots, rule images and size clamping are
// checked against it.
constexpr int kScreenWidth = 64;
constexpr int kScreenHeight = 48;

// A solid layer, so most cases need no image file.
std::string Solid(const std::string& id, const std::string& color = "FF0000")
{
    return "[lyc id=" + id + " width=4 height=4 color=" + color + "]\n";
}

// One line per record: "id: tag key=value ...", ids in order, each list in order.
std::string DumpRecords(CSaveData& data)
{
    std::string out;
    for (const auto& [id, records] : data.GetLayerRecords()) {
        for (const CScriptBlock& record : records) {
            out += id + ": " + record.GetName();
            for (const auto& [key, value] : record.GetParameters()) out += " " + key + "=" + value;
            out += "\n";
        }
    }
    return out;
}

bool ReadImage(const std::filesystem::path& path, CSurface& surface)
{
    CMemoryFile file{ReadFileBytes(path)};
    TPngTextMap texts;
    // Decode returns false on success, so the result is negated to give true when the file reads
    // as a PNG.
    return !CPng().Decode(&surface, file, texts);
}

class LayerTagsTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the settings it sets are in place before the screen size
        // and save folder change.
        InterpreterTest::SetUp();
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        // The width, height and save path are process-wide settings, so their earlier values are
        // kept for TearDown.
        m_oldWidth = settings.GetInt(settings::kWidth);
        m_oldHeight = settings.GetInt(settings::kHeight);
        m_oldSavePath = settings.GetString(settings::kSaveDataPath);
        settings.SetInt(settings::kWidth, kScreenWidth);
        settings.SetInt(settings::kHeight, kScreenHeight);
        settings.SetString(settings::kSaveDataPath, m_dir / "save");
        // The save folder must exist for the writes expected inside it, and for the listing of it
        // in the screen-shot test.
        std::filesystem::create_directories(m_dir / "save");
    }

    void TearDown() override
    {
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        // Restored before the base TearDown releases the interpreter and leaves the folder.
        settings.SetInt(settings::kWidth, m_oldWidth);
        settings.SetInt(settings::kHeight, m_oldHeight);
        settings.SetString(settings::kSaveDataPath, m_oldSavePath);
        InterpreterTest::TearDown();
    }

    // Runs the script up to its closing [stop] in one frame.
    CVelisto& Run(const std::string& script)
    {
        // The appended [stop] lets one frame run the whole script and leave it stopped.
        CVelisto& core = Boot(script + "[stop]\n");
        Frame();
        return core;
    }

    // Holds the key down for exactly one frame, then releases it so that the next frame sees it
    // up.
    void Press(int code)
    {
        m_keys->Set(code, true);
        Frame();
        m_keys->Set(code, false);
    }

    std::shared_ptr<CVelistoLayer> Find(const std::string& path) { return m_core->GetStage().FindByPath(path); }
    std::string Records() { return DumpRecords(m_core->GetSaveData()); }

    int m_oldWidth = 0;
    int m_oldHeight = 0;
    std::string m_oldSavePath;
};

TEST_F(LayerTagsTest, TagSequencesLeaveTheRecordsALoadRebuildsFrom)
{
    struct Case {
        const char* name;
        std::string script;
        std::string records;
        const char* error; // logged at level 1, or null when nothing may be
    };
    // The record that every case beginning with a single Solid("a") expects first.
    const std::string lycA = "a: lyc color=FF0000 height=4 id=a width=4\n";
    // Worked through the merge case: left=5 is overwritten by left=7 and top=3 is added while
    // alpha=100 stays, and the merged lyprop keeps its place before the lyedit. In the lyevent
    // init case, the third click replaces the first and moves behind the rollover record.
    const Case cases[] = {
        {"lyc replaces the whole list", Solid("a") + "[lyprop id=a left=5]\n" + Solid("a", "00FF00"),
         "a: lyc color=00FF00 height=4 id=a width=4\n", nullptr},
        {"lyprop merges in place, later values winning",
         Solid("a") + "[lyprop id=a left=5 alpha=100]\n[lyedit id=a mode=negative]\n[lyprop id=a left=7 top=3]\n",
         lycA +
             "a: lyprop alpha=100 id=a left=7 top=3\n"
             "a: lyedit id=a mode=negative\n",
         nullptr},
        {"lyprop on the root set and on a missing layer", "[lyprop id=! alpha=10]\n[lyprop id=nothing left=1]\n",
         "!: lyprop alpha=10 id=!\n", kLayerMissing},
        {"lyevent init keeps one record per type",
         Solid("a") +
             "[lyevent id=a type=click mode=init label=one]\n"
             "[lyevent id=a type=rollover mode=init label=two]\n"
             "[lyevent id=a type=click mode=init label=three]\n",
         lycA +
             "a: lyevent id=a label=two mode=init type=rollover\n"
             "a: lyevent id=a label=three mode=init type=click\n",
         nullptr},
        {"lyevent reset removes the type's records",
         Solid("a") +
             "[lyevent id=a type=click mode=init label=one]\n"
             "[lyevent id=a type=rollover mode=init label=two]\n"
             "[lyevent id=a type=click mode=reset]\n",
         lycA + "a: lyevent id=a label=two mode=init type=rollover\n", nullptr},
        {"lyevent disable is kept once, enable drops it",
         Solid("a") +
             "[lyevent id=a type=click mode=init label=one]\n"
             "[lyevent id=a type=click mode=disable]\n[lyevent id=a type=click mode=disable]\n"
             "[lyevent id=a type=drag mode=disable]\n[lyevent id=a type=click mode=enable]\n",
         lycA +
             "a: lyevent id=a label=one mode=init type=click\n"
             "a: lyevent id=a mode=disable type=drag\n",
         nullptr},
        {"lyevent with an unknown type, mode or layer does nothing",
         Solid("a") +
             "[lyevent id=a type=press mode=init]\n[lyevent id=a type=click mode=start]\n"
             "[lyevent id=b type=click mode=init]\n",
         lycA, nullptr},
        {"lyrename moves the subtree's records and rewrites their ids",
         Solid("a.c") + "[lyprop id=a.c left=3]\n" + Solid("a.d.e") + "[lyrename id=a to=bb]\n",
         "bb.c: lyc color=FF0000 height=4 id=bb.c width=4\n"
         "bb.c: lyprop id=bb.c left=3\n"
         "bb.d.e: lyc color=FF0000 height=4 id=bb.d.e width=4\n",
         nullptr},
        {"lyrename onto a layer replaces it and its records",
         Solid("a") + Solid("b", "00FF00") + "[lyprop id=b left=1]\n[lyrename id=a to=b]\n",
         "b: lyc color=FF0000 height=4 id=b width=4\n", nullptr},
        {"lyrename up to an ancestor's name", Solid("a.b") + "[lyrename id=a.b to=a]\n", lycA, nullptr},
        {"lyrename into its own subtree is refused", Solid("a.c") + "[lyrename id=a to=a.c.x]\n",
         "a.c: lyc color=FF0000 height=4 id=a.c width=4\n", kBadParameter},
        {"lyrename under a missing parent is refused", Solid("a") + "[lyrename id=a to=x.y]\n", lycA, kBadParameter},
        {"lyrename of a missing layer changes nothing", Solid("a") + "[lyrename id=q to=r]\n", lycA, kLayerMissing},
        {"lydel erases the records of every descendant",
         Solid("a.c") + Solid("a.d") + "[lyprop id=a.d top=2]\n" + Solid("ab") + "[lydel id=a]\n",
         "ab: lyc color=FF0000 height=4 id=ab width=4\n", nullptr},
        {"animedel removes like lydel", Solid("a") + Solid("b") + "[animedel id=a]\n",
         "b: lyc color=FF0000 height=4 id=b width=4\n", nullptr},
        {"a failed edit records nothing", Solid("a.c") + "[lyedit id=a mode=negative]\n",
         "a.c: lyc color=FF0000 height=4 id=a.c width=4\n", "このレイヤーにはサーフェイスがありません。"},
        {"a failed lyc keeps the old layer's records",
         Solid("a") +
             "[lyc id=a file=missing.png]\n[lyc id=a width=2 height=2 color=00FF00 mask=missing.png]\n"
             "[lyc id=a width=2 color=00FF00]\n",
         lycA, kLoadFailed},
        {"lydrag and lysave record nothing", Solid("a") + "[lydrag id=a]\n[lysave id=a file=a]\n", lycA, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run boots a fresh interpreter, so records from the previous case are gone.
        Run(c.script);
        EXPECT_EQ(c.records, Records());
        // A case with an error must log it; a case without one may log none of the three common
        // messages.
        if (c.error) {
            EXPECT_TRUE(Logged(c.error)) << Log();
        } else {
            for (const char* message : {kLayerMissing, kBadParameter, kLoadFailed})
                EXPECT_FALSE(Logged(message)) << Log();
        }
    }
}

TEST_F(LayerTagsTest, RenamedAndRefusedLayersStandWhereTheRecordsSay)
{
    Run(Solid("a.c") +
        "[lyprop id=a.c left=9]\n[lyrename id=a to=b]\n[lyrename id=b to=b.c.x]\n"
        "[lyrename id=b to=nothing.y]\n[flip]\n");
    // After the rename a is gone, and the refused rename under a missing parent made no "nothing"
    // layer.
    EXPECT_FALSE(Find("a"));
    EXPECT_FALSE(Find("nothing"));
    const auto moved = Find("b.c");
    ASSERT_TRUE(moved);
    // left=9 was set before the rename and is still the layer's x under its new path b.c.
    EXPECT_EQ(9.0f, moved->GetX()) << "the layer keeps its properties when it moves";
}

// Replayed blocks, dispatched with the replay flag, must change layers but leave every record
// alone.
TEST_F(LayerTagsTest, ReplayedBlocksRebuildLayersButChangeNoRecord)
{
    // The records of one real lyc are the baseline the replayed blocks must leave unchanged.
    Run(Solid("kept"));
    const std::string before = Records();
    // Builds a block from the name and its parameters and dispatches it as a replay.
    auto replay = [&](const std::string& name, std::map<std::string, std::string> attributes) {
        CScriptBlock block(name);
        block.GetParameters().insert(attributes.begin(), attributes.end());
        m_core->DispatchTag(block, true);
    };
    replay("lyc", {{"id", "r"}, {"width", "2"}, {"height", "2"}, {"color", "0000FF"}});
    replay("lyprop", {{"id", "r"}, {"left", "4"}});
    replay("lyevent", {{"id", "r"}, {"type", "click"}, {"mode", "init"}, {"label", "x"}});
    replay("lyrename", {{"id", "r"}, {"to", "s"}});
    // The replays did build, arm and rename the layer: s exists and has a click handler.
    EXPECT_TRUE(Find("s"));
    EXPECT_TRUE(Find("s")->GetEventHandler(ILayer::EVENT_CLICK));
    replay("lydel", {{"id", "kept"}});
    EXPECT_FALSE(Find("kept"));
    // None of the replayed tags, including the delete of kept, touched a record.
    EXPECT_EQ(before, Records());
}

TEST_F(LayerTagsTest, FastForwardMakesPlaceholdersKeepsRecordsAndShowsNoTransition)
{
    Run("");
    // A nonzero debug target turns skipping on, as the interpreter's skipping test shows, so these
    // tags are dispatched while fast-forwarding.
    m_core->GetDebugTags().SetSkipTarget(100);
    auto dispatch = [&](const std::string& name, std::map<std::string, std::string> attributes) {
        CScriptBlock block(name);
        block.GetParameters().insert(attributes.begin(), attributes.end());
        m_core->DispatchTag(block, false);
    };
    // missing.png cannot load, yet no error is logged and a placeholder layer stands at p.q.
    dispatch("lyc", {{"id", "p.q"}, {"file", "missing.png"}});
    dispatch("lyedit", {{"id", "p"}, {"mode", "negative"}});
    dispatch("trans", {{"type", "1"}, {"time", "100"}});
    // The transition is never started, and the script is not held waiting for it.
    EXPECT_EQ(CStage::TRANSITION_NONE, m_core->GetStage().GetTransitionState());
    EXPECT_EQ(CVelisto::STATUS_STOPPED, m_core->GetStatus());
    // Skipping is turned off again before the layer and the records are inspected.
    m_core->GetDebugTags().SetSkipTarget(0);
    EXPECT_TRUE(Find("p.q")) << "a placeholder stands where the image will be rebuilt";
    // Records are grouped by id, p before p.q, and the lyc record keeps the file name for a later
    // rebuild.
    EXPECT_EQ("p: lyedit id=p mode=negative\n"
              "p.q: lyc file=missing.png id=p.q\n",
              Records());
    EXPECT_FALSE(Logged(kLoadFailed));
}

TEST_F(LayerTagsTest, SolidColoursFollowTheDigitCountAndAnchorAtTheCentre)
{
    struct Case {
        const char* name;
        const char* color;
        int bits;
        std::uint32_t pixel;
    };
    // "F00" is taken as the number 0xF00, not expanded and with no alpha digits, so the pixel is
    // 0x00000F00 and fully transparent; six digits get an alpha of FF.
    const Case cases[] = {
        {"six digits are opaque", "FF8000", ISurface::PIXEL_BITS_BGRX32, 0xFFFF8000u},
        {"0x and six digits are opaque", "0x00FF80", ISurface::PIXEL_BITS_BGRX32, 0xFF00FF80u},
        {"eight digits carry alpha", "80FF0000", ISurface::PIXEL_BITS_BGRA32, 0x80FF0000u},
        {"three digits are fully transparent", "F00", ISurface::PIXEL_BITS_BGRA32, 0x00000F00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(std::string("[lyc id=a width=10 height=6 color=") + c.color + "]\n[flip]\n");
        const auto layer = Find("a");
        ASSERT_TRUE(layer);
        const auto surface = layer->GetSurface();
        ASSERT_TRUE(surface);
        EXPECT_EQ(c.bits, surface->GetBits());
        // (9,5) is the last pixel of the 10 by 6 surface, so the colour reaches the far corner.
        EXPECT_EQ(static_cast<int>(c.pixel), surface->GetPixel(TPoint<int>(9, 5)));
        // The anchor is half the size: 10 / 2 = 5 and 6 / 2 = 3.
        EXPECT_EQ(5.0f, layer->GetAnchorX());
        EXPECT_EQ(3.0f, layer->GetAnchorY());
    }
}

TEST_F(LayerTagsTest, PhotoshopImagesLoadAndADamagedOneIsReportedAndPassed)
{
    const std::string source = std::string(VELISTO_TEST_DATA) + "/images/psd/rgb_rle.psd";
    std::filesystem::copy_file(source, m_dir / "pic.psd");
    // The first 200 bytes of the sample, a file cut short that cannot load.
    std::string cut(200, '\0');
    {
        std::ifstream in(source, std::ios::binary);
        in.read(cut.data(), static_cast<std::streamsize>(cut.size()));
    }
    test::WriteFileBytes(m_dir / "cut.psd", cut);
    // The damaged b comes between two good layers, and c must still be made after the failure.
    Run("[lyc id=a file=pic.psd]\n[lyc id=b file=cut.psd]\n[lyc id=c width=2 height=2 color=00FF00]\n[flip]\n");
    const auto picture = Find("a");
    ASSERT_TRUE(picture);
    // The test expects the sample at 7 pixels wide, loaded without alpha as BGRX.
    EXPECT_EQ(7, picture->GetSurface()->GetWidth());
    EXPECT_EQ(ISurface::PIXEL_BITS_BGRX32, picture->GetSurface()->GetBits());
    EXPECT_TRUE(Logged(kLoadFailed)) << Log();
    EXPECT_FALSE(Find("b"));
    EXPECT_TRUE(Find("c")) << "the script goes on";
}

TEST_F(LayerTagsTest, ImageWithMaskLoadsAndAFailingMaskLeavesTheOldLayer)
{
    test::WritePngImage(m_dir / "pic.png", 8, 8, ISurface::PIXEL_BITS_BGRX32,
                        [](int x, int) { return 0xFF000000 | (x * 20); });
    // The mask value grows by 30 per column, so column 2 holds 60.
    test::WritePngImage(m_dir / "mask.png", 8, 8, ISurface::PIXEL_BITS_A8, [](int x, int) { return x * 30; });
    // File and mask are given together with a solid description, and the file is the one used.
    Run("[lyc id=a file=pic.png mask=mask.png width=1 height=1 color=FFFFFF]\n[flip]\n");
    auto layer = Find("a");
    ASSERT_TRUE(layer);
    EXPECT_EQ(8, layer->GetSurface()->GetWidth()) << "a loadable file wins over the solid description";
    ASSERT_TRUE(layer->GetMask());
    EXPECT_EQ(60, layer->GetMask()->GetPixel(TPoint<int>(2, 0)) & 0xFF);

    // On the second run a 32-bit image is given as the mask. The load fails, so a keeps the
    // 4-pixel-wide solid from before.
    Run(Solid("a") + "[lyc id=a file=pic.png mask=pic.png]\n[flip]\n");
    EXPECT_TRUE(Logged(kLoadFailed));
    layer = Find("a");
    ASSERT_TRUE(layer);
    EXPECT_EQ(4, layer->GetSurface()->GetWidth()) << "a mask that is not 8-bit keeps the old layer";
}

TEST_F(LayerTagsTest, PropertiesReachImagesContainersAndMessageLayers)
{
    Boot(Solid("img") + Solid("img2") + Solid("box.inner") +
         "[lyprop id=img left=12 alpha=51 clickablethreshold=40 draggable=1 dragarea=\"1,2,11,22\"]\n"
         "[lyprop id=img dragarea=\"5,5,9\"]\n"
         "[lyprop id=img2 dragarea=\"3\\\\,5,4,13,24\"]\n"
         "[lyprop id=box clickablethreshold=40 intermediate_render=2]\n"
         "[lyprop id=~msg left=30 draggable=1]\n[flip]\n[stop]\n");
    // The message layer is set after Boot and before the frame runs, so [lyprop id=~msg] finds it.
    m_core->GetStage().SetMessageLayer("msg", 0);
    Frame();
    const auto image = Find("img");
    ASSERT_TRUE(image);
    EXPECT_EQ(12.0f, image->GetX());
    // alpha=51 out of 255 gives 0.2, both as shown and as stored.
    EXPECT_FLOAT_EQ(0.2f, image->GetAlpha());
    EXPECT_FLOAT_EQ(0.2f, image->GetStoredAlpha());
    EXPECT_EQ(40, image->GetClickThreshold());
    EXPECT_TRUE(image->IsDraggable());
    // The three-value dragarea that followed is ignored, so the area still comes from the four
    // values.
    const TRect<float> area = image->GetDragArea();
    // "1,2,11,22" are left, top, right and bottom, with both edges inside the area: width 11 - 1 +
    // 1 = 11 and height 22 - 2 + 1 = 21.
    EXPECT_EQ(1.0f, area.GetLeft());
    EXPECT_EQ(2.0f, area.GetTop());
    EXPECT_EQ(11.0f, area.GetWidth()) << "three values leave the area as it was";
    EXPECT_EQ(21.0f, area.GetHeight());
    // The C++ literal puts two backslashes in the script. The comma after them stays in the first
    // value, which reads as 3, and the rest give top 4, width 13 - 3 + 1 = 11 and height 24 - 4 +
    // 1 = 21.
    const TRect<float> escaped = Find("img2")->GetDragArea();
    EXPECT_EQ(3.0f, escaped.GetLeft()) << "an escaped comma stays inside the first value";
    EXPECT_EQ(4.0f, escaped.GetTop());
    EXPECT_EQ(11.0f, escaped.GetWidth());
    EXPECT_EQ(21.0f, escaped.GetHeight());
    EXPECT_EQ(0, Find("box")->GetClickThreshold()) << "a container has no threshold";
    EXPECT_EQ(30.0f, m_core->GetStage().GetMessageLayer("msg")->GetX());
    // The message layer's record is kept under its id with the "~" prefix.
    EXPECT_NE(std::string::npos, Records().find("~msg: lyprop draggable=1 id=~msg left=30\n")) << Records();
}

TEST_F(LayerTagsTest, ClickEventsRunTheirHandlerOncePerFrameUnlessPenetrating)
{
    // $PEN is cut from the text before boot, so it is never evaluated as a dollar value.
    const std::string script = Solid("a") + Solid("b") +
        "[lyevent id=a type=click mode=init label=hita $PEN]\n"
        "[lyevent id=b type=click mode=init label=hitb]\n"
        "[stop]\n*hita\n[var name=t.a data=1]\n[stop]\n*hitb\n[var name=t.b data=1]\n[stop]\n";
    struct Case {
        const char* name;
        const char* penetration;
        bool bRan;
    };
    const Case cases[] = {{"the first click uses up the frame", "", false},
                          {"a penetrating click lets the next one run", "penetration=1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = script;
        // Replaces the four characters of "$PEN" with nothing or with the penetration parameter.
        text.replace(text.find("$PEN"), 4, c.penetration);
        Boot(text);
        Frame();
        // Both clicks are raised before the next frame runs their handlers.
        RaiseLayerEvent(*Find("a"), ILayer::EVENT_CLICK);
        RaiseLayerEvent(*Find("b"), ILayer::EVENT_CLICK);
        Frame();
        // Without penetration, a's handler takes the frame and hitb never runs; with penetration,
        // both run.
        EXPECT_EQ(c.bRan, Var("t.b") == "1");
        // Handling a click leaves the event armed.
        EXPECT_TRUE(Find("a")->IsEventEnabled(ILayer::EVENT_CLICK));
    }
    Run(Solid("a") + "[lyevent id=a type=click mode=init label=x]\n[lyevent id=a type=click mode=disable]\n");
    // mode=disable turns the armed click event off.
    EXPECT_FALSE(Find("a")->IsEventEnabled(ILayer::EVENT_CLICK));
}

TEST_F(LayerTagsTest, TransitionsWaitAsAskedAndEndOnTheirTween)
{
    // The rule is half the screen wide and 8-bit grey; colour.png is 32-bit and so not grey.
    test::WritePngImage(m_dir / "rule.png", kScreenWidth / 2, kScreenHeight, ISurface::PIXEL_BITS_A8,
                        [](int x, int y) { return (x * 7 + y) & 0xFF; });
    test::WritePngImage(m_dir / "colour.png", 4, 4, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0xFF102030; });
    struct Case {
        const char* name;
        const char* trans;
        bool click;
        int waitState; // after the frame that ran the tag
        int minFrames; // 16 ms frames after it (and the click) until the script goes on
        int maxFrames;
        bool skipped; // s.clickskip afterwards
        const char* error = nullptr;
    };
    // At 16 ms a frame, a 100 ms transition lasts about 6 frames, hence 5 to 9, or 4 to 8 with
    // input=0. A click ends a 1000 ms one within a frame. A missing or non-grey rule and type 3
    // start nothing, so the script never waits.
    const Case cases[] = {
        {"fade waits in state 2", "[trans type=1 time=100]", false, CVelisto::STATUS_TRANSITION, 5, 9, false},
        {"a click ends the fade", "[trans type=1 time=1000]", true, CVelisto::STATUS_TRANSITION, 0, 1, true},
        {"input 0 ignores the click", "[trans type=1 time=100 input=0]", true, CVelisto::STATUS_WAIT, 4, 8, false},
        {"input 2 without skipping waits in state 4", "[trans type=2 time=100 rule=rule.png input=2]", false,
         CVelisto::STATUS_WAIT, 5, 9, false},
        {"rule transition, clicked", "[trans type=2 time=1000 rule=rule.png vague=64]", true,
         CVelisto::STATUS_TRANSITION, 0, 1, true},
        {"type 0 shows the new screen for one frame", "[trans type=0]", false, CVelisto::STATUS_WAIT, 1, 1, false},
        {"a missing rule does not wait", "[trans type=2 time=100 rule=none.png]", false, CVelisto::STATUS_STOPPED, 0, 0,
         false, "エクスターナルトランジション用のルール画像が読み込めません。"},
        {"a colour rule does not wait", "[trans type=2 time=100 rule=colour.png]", false, CVelisto::STATUS_STOPPED, 0,
         0, false, "エクスターナルトランジション用のルール画像のフォーマットがグレースケールではありません。"},
        {"an unknown type does nothing", "[trans type=3 time=100]", false, CVelisto::STATUS_STOPPED, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boot(Solid("a") + c.trans + "\n[var name=t.after data=1]\n[stop]\n");
        Frame();
        EXPECT_EQ(c.waitState, m_core->GetStatus());
        // Press(13) presses Enter, which ends the transition when its input allows a click.
        if (c.click) Press(13);
        int frames = 0;
        // Frames are counted until the line after [trans] has run. The count stops at 20, so a
        // transition that never ends fails the range check instead of hanging.
        for (; frames < 20 && Var("t.after") != "1"; ++frames) Frame();
        EXPECT_GE(frames, c.minFrames);
        EXPECT_LE(frames, c.maxFrames);
        EXPECT_EQ(CVelisto::STATUS_STOPPED, m_core->GetStatus());
        EXPECT_EQ(CStage::TRANSITION_NONE, m_core->GetStage().GetTransitionState());
        EXPECT_TRUE(Find("a")) << "the work page became the displayed one";
        // s.clickskip is 1 only after a click ended the transition.
        EXPECT_EQ(c.skipped, Var("s.clickskip") == "1");
        // Both rule-image messages share this start, so exactly the cases with an error must have
        // logged one.
        EXPECT_EQ(c.error != nullptr, Logged("エクスターナルトランジション用のルール画像"));
        if (c.error) {
            EXPECT_TRUE(Logged(c.error));
        }
    }
}

TEST_F(LayerTagsTest, RuleImagesAreTiledToTheScreenAndSweptFromMinusVague)
{
    test::WritePngImage(m_dir / "rule.png", kScreenWidth / 2, kScreenHeight, ISurface::PIXEL_BITS_A8,
                        [](int x, int y) { return (x * 7 + y) & 0xFF; });
    Boot("[trans type=2 time=1000 rule=rule.png vague=64]\n[stop]\n");
    // Two frames in, the step has moved only a little from its start at -64, so it is at most -60.
    Frame();
    Frame();
    CStage& stage = m_core->GetStage();
    EXPECT_EQ(CStage::TRANSITION_RULE, stage.GetTransitionState());
    EXPECT_LE(stage.GetRuleStep(), -60);
    const auto& rule = stage.GetRuleSurface();
    ASSERT_EQ(kScreenWidth, rule->GetWidth());
    ASSERT_EQ(kScreenHeight, rule->GetHeight());
    // (31,47) is the last column and row of the 32 by 48 rule. Each point must hold the rule's own
    // value, (3*7+5)&0xFF = 26 at the first, and repeat 32 columns to the right.
    for (const auto& [x, y] : {std::pair<int, int>(3, 5), std::pair<int, int>(31, 47)}) {
        EXPECT_EQ((x * 7 + y) & 0xFF, rule->GetPixel(TPoint<int>(x, y)) & 0xFF);
        EXPECT_EQ(rule->GetPixel(TPoint<int>(x, y)), rule->GetPixel(TPoint<int>(x + kScreenWidth / 2, y)));
    }
    // About 532 ms in, the step has passed 64 and is still short of 255.
    Frame(500);
    EXPECT_GT(stage.GetRuleStep(), 64);
    EXPECT_LT(stage.GetRuleStep(), 255);
    // Past 1000 ms the step ends at vague + 255 = 319 and the transition is over.
    Frame(600);
    EXPECT_EQ(64 + 255, stage.GetRuleStep());
    EXPECT_EQ(CStage::TRANSITION_NONE, stage.GetTransitionState());
}

TEST_F(LayerTagsTest, FlipEndsTheRunningTransitionAndReleasesItsWait)
{
    // The flip comes from outside the script (an event handler, Lua) while the fade still runs.
    Boot(Solid("a") + "[trans type=1 time=1000 input=0]\n[var name=t.after data=1]\n[stop]\n");
    // The first frame starts the fade; with input=0 no click could end it.
    Frame();
    CScriptBlock flip("flip");
    // Dispatched directly, as a handler or Lua would, while the script waits.
    m_core->DispatchTag(flip, false);
    EXPECT_EQ(CStage::TRANSITION_NONE, m_core->GetStage().GetTransitionState());
    Frame();
    // The next frame lets the script past its wait to [var name=t.after].
    EXPECT_EQ("1", Var("t.after")) << "the ended tween released its wait";
}

TEST_F(LayerTagsTest, ScreenShotsAndLayerImagesAreWrittenInsideTheSaveFolderOnly)
{
    Boot("[savess file=early]\n[lyc id=bg width=64 height=48 color=3060C0]\n"
         "[flip]\n[wait time=10]\n[takess]\n[savess file=shots/thumb width=32 height=24]\n"
         "[savess file=big width=999 height=999]\n[savess file=pic.bmp]\n[savess file=x width=0]\n"
         "[savess file=../outside]\n[savess file=/tmp/velisto_absolute]\n[lysave id=bg file=layers/bg]\n"
         "[lysave id=none file=n]\n"
         // Control characters, C0 and C1, are refused in names as in every name a script writes.
         "[savess file=\"s\x01hot\"]\n[savess file=\"s\xC2\x9B[2Jhot\"]\n[lysave id=bg file=\"l\x7F\"]\n"
         "[lysave id=bg file=\"l\xC2\x85/bg\"]\n[stop]\n");
    Frame();
    // Render draws the flipped screen during the 10 ms wait; the next frame ends the wait and runs
    // [takess] and the rest.
    m_core->Render();
    Frame(20);
    // The first [savess] comes before any [takess] and writes nothing.
    EXPECT_TRUE(Logged("takessタグを実行せずにsavessタグが実行されました。"));
    EXPECT_TRUE(Logged(kBadParameter));
    EXPECT_TRUE(Logged(kLayerMissing));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "save/early.png"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "outside.png"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/velisto_absolute.png"));
    // Six names are refused as unwritable: ../outside, the absolute path and the four that hold
    // control characters.
    EXPECT_EQ(6, Count(Log(), kCannotWrite)) << Log();
    std::set<std::string> saved;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "save"))
        saved.insert(entry.path().filename().string());
    // Only big.png, pic.bmp and the two folders made for their files remain. early, x with width 0
    // and every refused name left nothing.
    EXPECT_EQ((std::set<std::string>{"big.png", "layers", "pic.bmp", "shots"}), saved);

    struct Case {
        const char* name;
        const char* file;
        int width;
        int height;
    };
    // The thumbnail keeps its requested size, big is clamped to 64 by 48, pic.bmp keeps its name
    // with no ".png" added, and the layer image has the screen's size.
    const Case cases[] = {
        {"thumbnail in a new folder", "shots/thumb.png", 32, 24},
        {"sizes clamped to the screen", "big.png", kScreenWidth, kScreenHeight},
        {"another extension keeps its name", "pic.bmp", kScreenWidth, kScreenHeight},
        {"layer image", "layers/bg.png", kScreenWidth, kScreenHeight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSurface image;
        ASSERT_TRUE(ReadImage(m_dir / (std::string("save/") + c.file), image));
        EXPECT_EQ(c.width, image.GetWidth());
        EXPECT_EQ(c.height, image.GetHeight());
        // The centre pixel must be bg's solid colour, with alpha ignored.
        EXPECT_EQ(0x3060C0, image.GetPixel(TPoint<int>(c.width / 2, c.height / 2)) & 0xFFFFFF);
    }
    // The shots folder holds thumb.png alone, so no temporary file is left beside it.
    EXPECT_EQ(
        1,
        std::distance(std::filesystem::directory_iterator(m_dir / "save/shots"), std::filesystem::directory_iterator()))
        << "no temporary file is left behind";
}

// A link planted where a temporary file could go must not carry a write outside the save folder.
TEST_F(LayerTagsTest, ScreenShotsAndLayerImagesNeverWriteThroughAPlantedLink)
{
    const char* const files[] = {"shot.png", "layer.png"};
    // For each name, a link called "<name>.tmp" in the save folder points to a file outside it
    // that holds "keep".
    for (const char* file : files) {
        const std::string outside = m_dir / (std::string("outside-") + file);
        WriteFileBytes(outside, "keep");
        std::filesystem::create_symlink(outside, m_dir / (std::string("save/") + file + ".tmp"));
    }
    Boot("[lyc id=bg width=64 height=48 color=3060C0]\n[flip]\n[wait time=10]\n[takess]\n"
         "[savess file=shot width=32 height=24]\n[lysave id=bg file=layer]\n[stop]\n");
    Frame();
    m_core->Render();
    Frame(20);
    for (const char* file : files) {
        SCOPED_TRACE(file);
        // The outside file still holds "keep", so nothing was written through the link.
        EXPECT_EQ("keep", ReadFileBytes(m_dir / (std::string("outside-") + file)));
        const std::string written = m_dir / (std::string("save/") + file);
        // The saved image is a regular file, not a link, and reads back as a PNG.
        EXPECT_FALSE(std::filesystem::is_symlink(written));
        CSurface image;
        EXPECT_TRUE(ReadImage(written, image)) << Log();
    }
}

} // namespace
} // namespace velisto::test
