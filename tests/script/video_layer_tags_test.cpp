// [video] with a layer path on clips ffmpeg wrote: which file and source it opens, the layer and record it
// makes, and the waits and events that follow the movie to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "audio/sound_fixtures.h"
#include "display/mja_movie.h"
#include "display/theora_movie.h"
#include "script/save_fixture.h"
#include "support/patience.h"
#include "support/requirement.h"

namespace velisto::test {
namespace {

// The line logged when no candidate file for a [video] name exists; the "nothing there" and
// "missing" cases look for it.
constexpr const char* kVideoLayerFileMissing = "指定されたファイルは見つかりません。";
// The line logged when a file is found but is no movie the engine can open, such as bytes that
// start with the Ogg signature and hold nothing more.
constexpr const char* kVideoLayerUnsupported = "指定されたファイルは非対応形式です。";

// Four bytes of value, least significant first: 10 becomes 0x0A, 0, 0, 0. The hand-made MJA clip
// uses it for its frame rate and for each frame's length prefix.
std::string VideoLayerU32(std::uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
    return bytes;
}

// The clips, made by ffmpeg once per process: "red.ogv", 32x24, 5 frames at 10 per second of solid red;
// "blue.mja", 2 frames at 10 per second of a solid blue JPEG. Under the clip's name + ".bgra", ffmpeg's own
// decode of its first frame, luma taken at full range as the engine takes it.
const std::string& VideoLayerClip(const std::string& name)
{
    // Each branch fills the clip and its ".bgra" frame together, so asking for either one runs
    // ffmpeg once per pair for the whole process.
    static std::map<std::string, std::string> made;
    auto found = made.find(name);
    if (found != made.end()) return found->second;
    // ffmpeg writes into a scratch folder; only the bytes read back into the map outlive this
    // call.
    CTempDir dir;
    // Decodes only the first frame, as raw BGRA: for a 32x24 clip that is 32 * 24 * 4 = 3072
    // bytes, the size the first test asserts.
    const std::string decode = " -frames:v 1 -vf scale=in_range=pc:out_range=pc -f rawvideo -pix_fmt bgra ";
    if (name == "red.ogv" || name == "red.ogv.bgra") {
        // A false (zero) result from Ffmpeg counts as success; 0.5 s at 10 frames per second gives
        // the five frames of the Theora clip.
        EXPECT_FALSE(Ffmpeg("-f lavfi -i color=c=red:size=32x24:rate=10:duration=0.5 -c:v libtheora -q:v 10 " +
                            ShellQuote(dir / "red.ogv")));
        EXPECT_FALSE(Ffmpeg("-i " + ShellQuote(dir / "red.ogv") + decode + ShellQuote(dir / "red.raw")));
        made["red.ogv"] = ReadFileBytes(dir / "red.ogv");
        made["red.ogv.bgra"] = ReadFileBytes(dir / "red.raw");
    } else if (name == "blue.mja" || name == "blue.mja.bgra") {
        // A single JPEG frame; the MJA container below repeats it instead of asking ffmpeg for a
        // movie.
        EXPECT_FALSE(Ffmpeg("-f lavfi -i color=c=blue:size=32x24 -frames:v 1 -q:v 2 " + ShellQuote(dir / "f.jpg")));
        EXPECT_FALSE(Ffmpeg("-i " + ShellQuote(dir / "f.jpg") + decode + ShellQuote(dir / "blue.raw")));
        const std::string jpeg = ReadFileBytes(dir / "f.jpg");
        // The header is "MJA", a zero byte, then the frame rate. The zero byte is built with
        // std::string(1, '\0') because a "\0" literal would end the string at that point.
        std::string bytes = "MJA" + std::string(1, '\0') + VideoLayerU32(10);
        // Each frame is its byte length followed by the JPEG, twice over: two frames at 10 per
        // second last 200 ms.
        for (int i = 0; i < 2; ++i) bytes += VideoLayerU32(static_cast<std::uint32_t>(jpeg.size())) + jpeg;
        made["blue.mja"] = bytes;
        made["blue.mja.bgra"] = ReadFileBytes(dir / "blue.raw");
    }
    // A name neither branch knows gets an empty entry through operator[], and that empty string is
    // returned.
    return made[name];
}

// Tests write clips into the game folder under the names their scripts use, boot a script, then
// drive frames through ShowVideoFrame or ShowUntil.
class VideoLayerTagsTest : public SaveTest {
protected:
    void SetUp() override
    {
        SaveTest::SetUp();
        // Every test here opens the Theora clip, so the requirement on ffmpeg's libtheora encoder
        // is checked before any clip is made.
        VELISTO_REQUIRE(HasTheoraEncoder(), "ffmpeg with its libtheora encoder");
        // Both clips are made here, so a failed ffmpeg run fails SetUp instead of appearing later
        // as a missing-file message.
        ASSERT_FALSE(VideoLayerClip("red.ogv").empty());
        ASSERT_FALSE(VideoLayerClip("blue.mja").empty());
    }

    void WriteClip(const std::string& as, const std::string& clip) { Write(as, VideoLayerClip(clip)); }

    // One frame of the game with the scene shown, as the window's frame does it.
    void ShowVideoFrame()
    {
        // Frame advances the game. Committing the work page before Render is what moves layers the
        // script just made onto the displayed tree, so without it a new movie layer would not be
        // drawn.
        Frame();
        m_core->GetStage().GetRoot()->CommitWorkPage();
        m_core->GetStage().Render();
    }

    // Frames until the condition holds, letting the decode thread run between them; false when patience ran out.
    template <class TCondition>
    bool ShowUntil(TCondition condition)
    {
        // CPatience bounds the loop in time; the 1 ms sleep gives the Theora decoder thread a
        // chance to deliver a frame between game frames.
        for (test::CPatience patience; patience.Lasts();) {
            if (condition()) return true;
            ShowVideoFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // One last check after patience runs out, so a condition first met on the final frame
        // still counts.
        return condition();
    }

    // Returns null when nothing stands at the path, which the tests use to show that a layer is
    // gone.
    std::shared_ptr<CVelistoLayer> Layer(const std::string& path) { return m_core->GetStage().FindByPath(path); }

    // One line per recorded block: its name, then " key=value" for each parameter in the order
    // GetParameters yields them. The expected strings show that order as alphabetical, e.g. "video
    // file=red.ogv id=v loop=1".
    std::string LayerRecords(const std::string& id)
    {
        std::string text;
        for (const CScriptBlock& block : m_core->GetSaveData().GetLayerRecords()[id]) {
            text += block.GetName();
            for (const auto& [key, value] : block.GetParameters()) text += " " + key + "=" + value;
            text += "\n";
        }
        return text;
    }
};

// The lookup tries the name as given, then with ".mja", then with ".ogv". The first file that
// exists decides, even when it fails to open. The decoder follows the file's content, not its
// extension.
TEST_F(VideoLayerTagsTest, TheNameThenMjaThenOgvIsOpenedAndShowsItsFirstFrameInANewCentredLayer)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> files; // written name -> clip
        const char* file;
        const char* source; // "mja", "theora", or the message logged
        const char* clip;   // whose first frame shows; none for a failure
    };
    // For example, in "first that opens decides", "m" holds non-movie bytes, so the lookup stops
    // there with the unsupported message and never reaches m.mja, which would have played.
    const Case cases[] = {
        {"mja before ogv", {{"m.mja", "blue.mja"}, {"m.ogv", "red.ogv"}}, "m", "mja", "blue.mja"},
        {"ogv alone", {{"m.ogv", "red.ogv"}}, "m", "theora", "red.ogv"},
        {"the name as given first", {{"m", "red.ogv"}, {"m.mja", "blue.mja"}}, "m", "theora", "red.ogv"},
        {"mja data under any name", {{"m.ogv", "blue.mja"}}, "m.ogv", "mja", "blue.mja"},
        {"nothing there", {}, "m", kVideoLayerFileMissing, nullptr},
        {"not a movie", {{"m.ogv", "bgm"}}, "m", kVideoLayerUnsupported, nullptr},
        {"first that opens decides", {{"m", "bgm"}, {"m.mja", "blue.mja"}}, "m", kVideoLayerUnsupported, nullptr},
    };
    // Each case gets its own folder (c1/, c2/, ...), so files written by an earlier case cannot
    // answer a later case's lookup.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = "c" + std::to_string(++n) + "/";
        std::filesystem::create_directories(m_dir / folder);
        for (const auto& [as, clip] : c.files) {
            // "bgm" stands for bytes that begin with the Ogg signature but hold no movie, so the
            // file is found and then rejected at open.
            if (clip == "bgm")
                Write(folder + as, "OggS but not a movie at all");
            else
                WriteClip(folder + as, clip);
        }
        const std::string video = "[video id=v file=" + folder + c.file + "]";
        // A 4x4 green layer stands at v first, so a failing [video] can be seen to leave that
        // layer and its lyc record untouched.
        Boot("[lyc id=v width=4 height=4 color=0x00FF00]\n" + video + "\n[stop]\n");
        Frame();
        const auto layer = Layer("v");
        ASSERT_TRUE(layer);
        m_core->GetStage().GetRoot()->CommitWorkPage();
        const auto& movie = layer->GetAttachment();
        if (!c.clip) {
            EXPECT_TRUE(Logged(c.source)) << Log();
            EXPECT_FALSE(movie) << "the layer that stood there stays";
            EXPECT_EQ("lyc color=0x00FF00 height=4 id=v width=4\n", LayerRecords("v"));
            continue;
        }
        ASSERT_TRUE(movie) << Log();
        // Each successful case names exactly one decoder, and the attachment must be of that type
        // and not of the other.
        EXPECT_EQ(std::string(c.source) == "mja", std::dynamic_pointer_cast<CMja>(movie) != nullptr);
        EXPECT_EQ(std::string(c.source) == "theora", std::dynamic_pointer_cast<CTheora>(movie) != nullptr);
        // 32 is the clip's width, which replaces the 4x4 lyc layer. The anchor at (16, 12) is half
        // of 32x24, so the layer is centred on its position.
        EXPECT_EQ(32.0f, layer->GetWidth());
        EXPECT_EQ(16.0f, layer->GetAnchorX());
        EXPECT_EQ(12.0f, layer->GetAnchorY());
        // The record is the video block alone; the lyc record went with the layer it described.
        EXPECT_EQ("video file=" + folder + c.file + " id=v\n", LayerRecords("v"));
        auto image = std::dynamic_pointer_cast<ILayer>(layer->GetWorkPage());
        ASSERT_TRUE(image && image->GetSurface());
        // Theora decodes on its own thread, so the centre pixel stays 0 until a frame arrives. The
        // MJA case reads its first frame with no wait.
        if (const auto theora = std::dynamic_pointer_cast<CTheora>(movie)) {
            EXPECT_EQ(0, image->GetSurface()->GetPixel({16, 12})) << "clear until the first frame is decoded";
            ASSERT_TRUE(ShowUntil([&] { return theora->GetShownFrame() >= 0; }));
        }
        const std::string& oracle = VideoLayerClip(std::string(c.clip) + ".bgra");
        // 32 * 24 * 4 = 3072 bytes, one BGRA frame of the clip.
        ASSERT_EQ(32u * 24u * 4u, oracle.size());
        const auto pixel = static_cast<std::uint32_t>(image->GetSurface()->GetPixel({16, 12}));
        for (int channel = 0; channel < 3; ++channel) {
            // The centre pixel sits at byte (12 * 32 + 16) * 4 = 1600 of the oracle. Channels 0, 1
            // and 2 are blue, green and red both in the oracle's bytes and in the pixel's low
            // three bytes. A difference of 2 allows for rounding between the two decoders.
            EXPECT_NEAR(static_cast<std::uint8_t>(oracle[(12 * 32 + 16) * 4 + channel]),
                        static_cast<int>((pixel >> (8 * channel)) & 0xFF), 2)
                << std::hex << pixel;
        }
    }
}

TEST_F(VideoLayerTagsTest, ANewMovieReplacesTheLayerAndItsRecordsAndTakesLoopAndDelayMargin)
{
    WriteClip("red.ogv", "red.ogv");
    WriteClip("blue.mja", "blue.mja");
    // In this script, lyc makes v.x under v, and the first [video] at v replaces it. lyprop then
    // adds a record. The second [video] at v starts over with loop and delaymargin. w gets an
    // empty loop attribute and u gets none.
    Boot("[lyc id=v.x width=4 height=4 color=0x00FF00]\n[video id=v file=red.ogv]\n[lyprop id=v left=10]\n"
         "[video id=v file=red.ogv loop=1 delaymargin=50]\n[video id=w file=blue.mja loop=]\n"
         "[video id=u file=blue.mja]\n[stop]\n");
    ShowVideoFrame();
    EXPECT_EQ("video delaymargin=50 file=red.ogv id=v loop=1\n", LayerRecords("v")) << "exactly the last block";
    // Replacing v also removed the child v.x together with its record.
    EXPECT_EQ(0u, m_core->GetSaveData().GetLayerRecords().count("v.x"));
    EXPECT_FALSE(Layer("v.x"));
    const auto theora = std::dynamic_pointer_cast<CTheora>(Layer("v")->GetAttachment());
    ASSERT_TRUE(theora);
    EXPECT_EQ(50, theora->GetDelayMargin());
    // Two MJA frames last 200 ms; a second later the looping one still plays and the other has stopped.
    for (int i = 0; i < 70; ++i) ShowVideoFrame();
    // The movie with an empty loop= still plays a second later, so it counts as looping. u, with
    // no loop attribute, stopped after its 200 ms.
    EXPECT_TRUE(Layer("w")->IsAttachmentPlaying());
    EXPECT_FALSE(Layer("u")->IsAttachmentPlaying());
    // The clip has five frames, numbered 0 to 4, so a shown frame of 6 or more can only come from
    // a second pass through it.
    EXPECT_TRUE(ShowUntil([&] { return theora->GetShownFrame() >= 6; })) << "the looping Theora movie starts over";
    EXPECT_TRUE(theora->IsPlaying());
}

// For each decoder: [wait video] holds the script until the movie ends, a looping movie never
// finishes, and a finish handler still runs when an event filter deletes the layer.
TEST_F(VideoLayerTagsTest, AWaitEndsWithTheMovieAndTheFinishEventFollowsOnlyAMovieThatEnds)
{
    WriteClip("red.ogv", "red.ogv");
    WriteClip("blue.mja", "blue.mja");
    for (const char* file : {"red.ogv", "blue.mja"}) {
        SCOPED_TRACE(file);
        // Left without its closing bracket, so each script below can append attributes.
        const std::string video = std::string("[video id=v file=") + file;
        Boot(video + "]\n[wait video=v]\n[var name=t.waited data=1]\n[stop]\n");
        // Two frames start the movie and bring the script to its wait.
        ShowVideoFrame();
        ShowVideoFrame();
        // Movies keep the wall clock: on a slow machine this one may be over already, and its wait with it.
        if (Layer("v") && Layer("v")->IsAttachmentPlaying()) {
            EXPECT_EQ("", Var("t.waited")) << "the movie still plays";
        }
        // The one-shot clip ends by itself, and then the wait lets the var line run.
        EXPECT_TRUE(ShowUntil([&] { return Var("t.waited") == "1"; })) << Log();

        // A looping movie holds its wait and never finishes.
        Boot(video + "]\n[video id=looping loop=1 file=" + file + "]\n[setonvideofinish id=v label=done]\n" +
             "[setonvideofinish id=looping label=wrong]\n[wait video=looping]\n[var name=t.waited data=1]\n"
             "[stop]\n*done\n[var name=t.done data=1]\n[stop]\n*wrong\n[var name=t.wrong data=1]\n[stop]\n");
        // In this script v ends and its finish event jumps to *done. The wait on "looping" never
        // ends, so t.waited stays empty, and *wrong is never reached.
        EXPECT_TRUE(ShowUntil([&] { return Var("t.done") == "1"; })) << Log();
        // Forty more frames pass without the looping movie firing its event or releasing the wait.
        for (int i = 0; i < 40; ++i) ShowVideoFrame();
        EXPECT_EQ("", Var("t.waited"));
        EXPECT_EQ("", Var("t.wrong"));

        // The movie ends while the layer tree is drawn; an event filter removing its layer runs after that walk.
        Boot("[lua]\nfunction init(obj) obj:setEventFilter(function(o, name, t)\n"
             "  if t.id == 'v' then o:tag({'lydel', id = 'v'}) end return 0 end) end\n[/lua]\n"
             "[calllua function=init]\n" +
             video + "]\n[setonvideofinish id=v label=done]\n[stop]\n*done\n[var name=t.done data=1]\n[stop]\n");
        // The filter deletes v when its event for v arrives, yet the jump to *done still happens,
        // and afterwards no layer stands at v.
        EXPECT_TRUE(ShowUntil([&] { return Var("t.done") == "1"; })) << Log();
        EXPECT_FALSE(Layer("v"));
    }
}

// A file that fails to open ends its wait and logs the message for its cause. A clip that opens
// but cannot decode its pictures still ends its wait.
TEST_F(VideoLayerTagsTest, AMovieThatCannotPlayEndsItsWaitWithAnErrorLine)
{
    std::string damaged = VideoLayerClip("red.ogv");
    // The header pages stay; the last page, picture data, is noise.
    for (std::size_t i = damaged.rfind("OggS") + 4; i < damaged.size(); ++i) damaged[i] = static_cast<char>(i * 7);
    // The noise starts four bytes past the last "OggS", so every earlier page and the last page's
    // signature stay intact. Each later byte becomes i * 7 cut to a char.
    Write("damaged.ogv", damaged);
    // The Ogg signature followed by 200 'x' bytes: the file is found and starts like Ogg, but it
    // has no header to open.
    Write("broken.ogv", "OggS" + std::string(200, 'x'));
    struct Case {
        const char* file;
        const char* message;
    };
    for (const Case& c : {Case{"damaged.ogv", ""}, Case{"broken.ogv", kVideoLayerUnsupported},
                          Case{"missing", kVideoLayerFileMissing}}) {
        SCOPED_TRACE(c.file);
        Boot(std::string("[video id=v file=") + c.file + "]\n[wait video=v]\n[var name=t.waited data=1]\n[stop]\n");
        ShowVideoFrame();
        // Only the damaged clip has no message text, and only it is expected to open an
        // attachment.
        EXPECT_EQ(*c.message == 0, Layer("v") && Layer("v")->GetAttachment()) << "a damaged movie still opens";
        // In all three cases the wait ends.
        EXPECT_TRUE(ShowUntil([&] { return Var("t.waited") == "1"; })) << Log();
        EXPECT_TRUE(Logged(c.message));
    }
}

// Loading a slot saved during a looping movie rebuilds the layer with its attachment and records.
// Under the debug fast-forward, [video] leaves only a placeholder layer and its record.
TEST_F(VideoLayerTagsTest, ASavedSlotBringsTheMovieLayerBackAndAFastForwardOnlyRecordsIt)
{
    WriteClip("red.ogv", "red.ogv");
    Boot("[video id=v file=red.ogv loop=1]\n[lyprop id=v left=10]\n[wait scenario=1]\n[save file=s.dat]\n[stop]\n");
    ShowVideoFrame();
    // A slot is outside data: a movie record without its layer path, as a changed file could hold, plays nothing.
    CScriptBlock fullScreen("video");
    fullScreen.SetParameter("file", "red.ogv");
    m_core->GetSaveData().GetLayerRecords()["w"] = {fullScreen};
    // Frames run until [save] has written s.dat, which then also carries the record planted under
    // "w".
    ASSERT_TRUE(ShowUntil([&] { return Exists("s.dat"); })) << Log();
    // A new boot that only loads the slot, so the layer can only come back from what the save
    // holds.
    Boot("[load file=s.dat]\n[stop]\n");
    ShowVideoFrame();
    const auto layer = Layer("v");
    ASSERT_TRUE(layer) << Log();
    EXPECT_TRUE(std::dynamic_pointer_cast<CTheora>(layer->GetAttachment()));
    // Both records return in their original order, and the layer is rebuilt from them.
    EXPECT_EQ("video file=red.ogv id=v loop=1\nlyprop id=v left=10\n", LayerRecords("v"));
    EXPECT_TRUE(ShowUntil([&] { return layer->IsAttachmentPlaying(); }));
    // The record without a layer path is reported in the log, and no layer appears at w.
    EXPECT_TRUE(Logged("ロードデータの記録を再生しません: [video]")) << Log();
    EXPECT_FALSE(Layer("w"));

    Boot("[stop]\n");
    // With a skip target set, the tag is dispatched as a fast-forward would; the target is cleared
    // right after.
    m_core->GetDebugTags().SetSkipTarget(100);
    CScriptBlock block("video");
    block.SetParameter("id", "p");
    block.SetParameter("file", "red.ogv");
    m_core->DispatchTag(block, false);
    m_core->GetDebugTags().SetSkipTarget(0);
    ASSERT_TRUE(Layer("p")) << "a placeholder stands where the movie will be";
    EXPECT_FALSE(Layer("p")->GetAttachment());
    // The record matches that of a played movie, although nothing plays.
    EXPECT_EQ("video file=red.ogv id=p\n", LayerRecords("p"));
}

} // namespace
} // namespace velisto::test
