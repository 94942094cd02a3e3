// Tween and animation tags on a fake clock: values over time, endings, sets, frames and replay records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/animation_layer.h"
#include "display/png_image.h"
#include "display/surface.h"
#include "framework/tween.h"
#include "script/interpreter_fixture.h"

namespace velisto::test {
namespace {

// Log texts the tests search for. kAnimationMissing is expected after "add" on a plain layer and
// "end" on an id with no layer. kBadMode is expected after a mode written as "Add".
constexpr const char* kAnimationMissing = "指定されたアニメーションが見つかりません。";
constexpr const char* kBadMode = "modeパラメータが不正です。";

// Helpers on top of InterpreterTest: boot a script with layers in place, send single tags straight
// to the core, read properties in script units, and list the save records of a layer. All of them
// work on the fixture's m_core, so each one applies to the game the latest Boot started.
class TweenTagsTest : public InterpreterTest {
protected:
    // Boots the script with layers a and b in place and runs it up to its first wait.
    CVelisto& Run(const std::string& script)
    {
        // "[stop]" is appended so the interpreter halts after the given tags. Layers a and b are
        // added after Boot but before the first Frame. Since a tag naming c finds nothing while a
        // and b are found, the script's tags only run in that Frame.
        CVelisto& core = Boot(script + "\n[stop]\n");
        AddLayer("a");
        AddLayer("b");
        Frame();
        return core;
    }

    // Sends one tag to DispatchTag without any script text. The std::map hands parameters over in
    // key order. With replay true, the tag runs as a replayed one, which the record tests use to
    // show that replays leave records alone.
    void Dispatch(const std::string& tag, const std::map<std::string, std::string>& parameters, bool replay = false)
    {
        CScriptBlock block(tag);
        for (const auto& parameter : parameters) block.SetParameter(parameter.first, parameter.second);
        m_core->DispatchTag(block, replay);
    }

    // FindByPath gives a null pointer for a missing path. The delete tests rely on that to see
    // that a layer is gone.
    std::shared_ptr<CVelistoLayer> Layer(const std::string& path) { return m_core->GetStage().FindByPath(path); }

    // The property in the units scripts write it in.
    static float Read(const IDisplayObject& object, const std::string& param)
    {
        // Stored values are turned back into script units. Alpha is kept as 0 to 1, so 0.5 reads
        // as 127.5. Scales are kept as fractions, so 2.0 reads as 200. Any other name, including
        // "left", falls through to X.
        if (param == "top") return object.GetY();
        if (param == "alpha") return object.GetAlpha() * 255.0f;
        if (param == "xscale") return object.GetXScale() * 100.0f;
        if (param == "yscale") return object.GetYScale() * 100.0f;
        if (param == "rotate") return object.GetRotation();
        return object.GetX();
    }

    // True as long as at least one id still finds a tween in the shared registry. False means
    // every tween on the object has ended or been removed.
    static bool HasRunningTween(const std::set<int>& ids)
    {
        for (int id : ids)
            if (FindTween(id)) return true;
        return false;
    }

    // "tag key=value ..." for every record of the id, in order.
    std::vector<std::string> Records(const std::string& id)
    {
        // An id with no entry in the record map yields an empty list rather than an error.
        std::vector<std::string> texts;
        auto& records = m_core->GetSaveData().GetLayerRecords();
        const auto found = records.find(id);
        if (found == records.end()) return texts;
        for (const CScriptBlock& block : found->second) {
            std::string text = block.GetName();
            // Parameters come out in the order GetParameters gives them. The expected strings show
            // that this is by key, e.g. "lyprop alpha=100 id=a".
            for (const auto& parameter : block.GetParameters()) text += " " + parameter.first + "=" + parameter.second;
            texts.push_back(text);
        }
        return texts;
    }

    // The caret's state is the interpreter status compared against STATUS_WAIT, STATUS_RUNNING and
    // so on.
    std::int32_t State() { return m_core->GetCaret().state; }

    int Count(const std::string& text) const
    {
        int count = 0;
        // The search resumes one character after each hit, so overlapping matches are counted too.
        for (auto at = Log().find(text); at != std::string::npos; at = Log().find(text, at + 1)) ++count;
        return count;
    }
};

TEST_F(TweenTagsTest, ValuesOverTimeForEachEasingLoopAndYoyoForm)
{
    struct Sample {
        // Milliseconds the fake clock moves before the value is read. Samples add up, so each one
        // counts from the previous sample.
        std::uint32_t advance;
        float value;
    };
    struct Case {
        const char* name;
        const char* attributes;
        const char* param;
        // Value expected right after the tag ran, before the clock has moved at all.
        float immediate;
        std::vector<Sample> samples;
        // Whether the tween should have left the registry once the last sample has been read.
        bool endsAfterSamples;
    };
    // Trace of the delay case: at 0 ms and 50 ms the start value 0 shows. At 100 ms in total the
    // tween is 50 of 100 ms in, so 127.5. At 150 ms it reaches 255. In "loop 2 runs three times",
    // each 100 ms run wraps back to 0, so the samples alternate between 50 and 0.
    const Case cases[] = {
        {"linear", "from=0 to=100 time=100", "left", 0, {{0, 0}, {50, 50}, {25, 75}, {25, 100}}, true},
        {"delay shows the start value at once",
         "param=alpha from=0 to=255 time=100 delay=50",
         "alpha",
         0,
         {{0, 0}, {50, 0}, {50, 127.5f}, {50, 255}},
         true},
        {"msec gives the duration without time",
         "from=0 to=100 msec=200",
         "left",
         0,
         {{0, 0}, {100, 50}, {100, 100}},
         true},
        {"time wins over msec", "from=0 to=100 time=100 msec=400", "left", 0, {{0, 0}, {100, 100}}, true},
        {"loop 2 runs three times",
         "from=0 to=100 time=100 loop=2",
         "left",
         0,
         {{0, 0}, {50, 50}, {50, 0}, {50, 50}, {50, 0}, {50, 50}},
         false},
        {"loop 2 ends at the end value",
         "from=0 to=100 time=100 loop=2",
         "left",
         0,
         {{100, 0}, {100, 0}, {100, 100}},
         true},
        {"repeat counts like loop", "from=0 to=100 time=100 repeat=1", "left", 0, {{150, 50}, {50, 100}}, true},
        {"yoyo 1 comes back", "from=0 to=100 time=100 yoyo=1", "left", 0, {{100, 100}, {50, 50}, {50, 0}}, true},
        {"yoyo 2 goes out again", "from=0 to=100 time=100 yoyo=2", "left", 0, {{150, 50}, {50, 0}, {100, 100}}, true},
        {"loop wins over yoyo", "from=0 to=100 time=100 loop=1 yoyo=1", "left", 0, {{150, 50}, {50, 100}}, true},
        {"repeat wins over yoyo", "from=0 to=100 time=100 repeat=1 yoyo=5", "left", 0, {{150, 50}, {50, 100}}, true},
        {"loopdelay pauses between runs",
         "from=0 to=100 time=100 loop=1 loopdelay=50",
         "left",
         0,
         {{100, 0}, {50, 0}, {50, 50}, {50, 100}},
         true},
        {"negative loopdelay is no pause",
         "from=0 to=100 time=100 loop=1 loopdelay=-500",
         "left",
         0,
         {{100, 0}, {50, 50}, {50, 100}},
         true},
        {"endless loop", "from=0 to=100 time=100 loop=-1", "left", 0, {{10000, 0}, {50, 50}}, false},
        {"endless yoyo", "from=0 to=100 time=100 yoyo=-1", "left", 0, {{10000, 100}, {50, 50}}, false},
        {"easing by name", "from=0 to=100 time=100 ease=easeout_quad", "left", 0, {{50, 75}, {50, 100}}, true},
        {"an unknown easing is linear", "from=0 to=100 time=100 ease=EaseOut_Quad", "left", 0, {{50, 50}}, false},
        {"alpha is written 0 to 255", "param=alpha from=255 to=0 time=100", "alpha", 255, {{50, 127.5f}}, false},
        {"scales are in percent", "param=xscale from=100 to=300 time=100", "xscale", 100, {{50, 200}}, false},
        {"rotation in degrees", "param=rotate from=0 to=90 time=100", "rotate", 0, {{50, 45}}, false},
        {"top", "param=top from=-20 to=20 time=100", "top", -20, {{50, 0}}, false},
        {"zero duration ends at once", "from=0 to=100", "left", 0, {{0, 0}, {1, 100}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string attributes = c.attributes;
        // " param=left" is added only when the case names no param, so the alpha, scale, rotate
        // and top cases keep their own.
        const std::string param = attributes.find("param=") == std::string::npos ? " param=left" : "";
        Run("[lytween id=a " + attributes + param + "]");
        auto layer = Layer("a");
        ASSERT_TRUE(layer);
        EXPECT_NEAR(c.immediate, Read(*layer, c.param), 0.01f) << "set at once";
        // A frame with no clock advance runs before the samples. The first sample of most cases
        // then reads the value at time 0.
        Frame(0);
        for (const Sample& sample : c.samples) {
            Frame(sample.advance);
            EXPECT_NEAR(sample.value, Read(*layer, c.param), 0.01f) << "after " << sample.advance;
        }
        // Cases that end are expected to have no tween left. Endless and unfinished ones are
        // expected to have one still running.
        EXPECT_EQ(!c.endsAfterSamples, HasRunningTween(layer->GetTweenIds()));
        // The registry is shared across boots. Clearing it keeps one case's tweens from running on
        // into the next case.
        ClearTweenRegistry();
    }
}

TEST_F(TweenTagsTest, TargetsTheRootSetAndMessageLayersAndReportsMissingOnes)
{
    CVelisto& core = Run("");
    CStage& stage = core.GetStage();
    stage.SetMessageLayer("msg", 1);
    auto message = stage.GetMessageLayer("msg");
    ASSERT_TRUE(message);

    // "!" names the root and "~msg" the message layer registered above. The next three tags fail
    // in different ways. Only "nothing" and "~nothing" log the missing-layer text, while the
    // unknown param "width" is dropped without a message, which is why the count below is 2.
    Dispatch("lytween", {{"id", "!"}, {"param", "left"}, {"from", "0"}, {"to", "40"}, {"time", "100"}});
    Dispatch("lytween", {{"id", "~msg"}, {"param", "alpha"}, {"from", "0"}, {"to", "255"}, {"time", "100"}});
    Dispatch("lytween", {{"id", "nothing"}, {"param", "left"}, {"to", "1"}});
    Dispatch("lytween", {{"id", "~nothing"}, {"param", "left"}, {"to", "1"}});
    Dispatch("lytween", {{"id", "a"}, {"param", "width"}, {"to", "1"}});
    EXPECT_EQ(1u, stage.GetRoot()->GetTweenIds().size());
    // Message-layer tweens are kept in a map keyed by the layer name, not on the layer itself.
    EXPECT_EQ(1u, stage.GetMessageLayerTweens()["msg"].size());
    EXPECT_TRUE(Layer("a")->GetTweenIds().empty()) << "an unknown param does nothing";
    EXPECT_TRUE(Records("a").empty());
    EXPECT_EQ(2, Count(kLayerMissing)) << "a missing path and a missing message layer";

    Frame(0);
    Frame(50);
    // Halfway through 100 ms: root X is 20 of 0 to 40, and alpha is 0.5, the stored form of 127.5.
    EXPECT_NEAR(20.0f, stage.GetRoot()->GetX(), 0.01f);
    EXPECT_NEAR(0.5f, message->GetAlpha(), 0.01f);
    // lytweendel finishes a tween at its end value instead of freezing it: alpha jumps to 1 and X
    // to 40.
    Dispatch("lytweendel", {{"id", "~msg"}});
    Dispatch("lytweendel", {{"id", "!"}});
    EXPECT_FLOAT_EQ(1.0f, message->GetAlpha());
    EXPECT_FLOAT_EQ(40.0f, stage.GetRoot()->GetX());
    EXPECT_TRUE(stage.GetRoot()->GetTweenIds().empty());
    // There is no expectation after this tag; deleting on a missing message layer only has to run
    // through.
    Dispatch("lytweendel", {{"id", "~nothing"}});

    // A layer really named "!" is found before the root set.
    auto bang = AddLayer("!");
    // The tween attaches to the layer named "!", and its from value is applied at once.
    Dispatch("lytween", {{"id", "!"}, {"param", "top"}, {"from", "5"}, {"to", "6"}, {"time", "100"}});
    EXPECT_FLOAT_EQ(5.0f, bang->GetY());
    EXPECT_EQ(1u, bang->GetTweenIds().size());
}

TEST_F(TweenTagsTest, SyncWaitsUntilTheTweenEndsOrIsFinished)
{
    struct Case {
        const char* name;
        bool finishByTag;
    };
    for (const Case& c : {Case{"the tween ends", false}, Case{"[lytweendel] finishes it", true}}) {
        SCOPED_TRACE(c.name);
        Run("[lytween id=a param=left from=0 to=100 time=100 sync=1]\n[var name=t.after data=1]");
        // The sync wait starts in the same frame as the tag, within Run.
        EXPECT_EQ(CVelisto::STATUS_WAIT, State());
        Frame(0);
        // At 60 of 100 ms the script is still held and t.after is unset.
        Frame(60);
        EXPECT_EQ(CVelisto::STATUS_WAIT, State());
        EXPECT_EQ("", Var("t.after"));
        if (c.finishByTag) {
            Dispatch("lytweendel", {{"id", "a"}});
            // Finishing the tween releases the wait at once. A frame with no time advance then
            // lets the var tag run.
            EXPECT_EQ(CVelisto::STATUS_RUNNING, State());
            Frame(0);
        } else {
            // The remaining 40 ms bring the tween to its end, and the wait ends in this frame.
            Frame(40);
        }
        EXPECT_EQ("1", Var("t.after")) << "the script goes on in the frame the wait ends";
        // Both routes leave X at the end value 100.
        EXPECT_FLOAT_EQ(100.0f, Layer("a")->GetX());
        ClearTweenRegistry();
    }
}

TEST_F(TweenTagsTest, SyncEndLeavesOtherWaitsAlone)
{
    Run("[lytween id=a param=left from=0 to=100 time=100 sync=1]\n[wait time=5000]\n[var name=t.after data=1]");
    // The tween's wait was cut short (as a debug fast-forward does) and the script waits on a timer.
    m_core->GetCaret().SetStatus(CVelisto::STATUS_RUNNING);
    Frame(0);
    ASSERT_EQ(CVelisto::STATUS_WAIT, State());
    ASSERT_NE(0u, m_core->GetCaret().deadline);
    // 150 ms passes the tween's 100 ms end but is far from the 5000 ms deadline.
    Frame(150);
    EXPECT_EQ(CVelisto::STATUS_WAIT, State()) << "the tween's end does not end the timed wait";
    EXPECT_EQ("", Var("t.after"));
}

TEST_F(TweenTagsTest, DeleteAndEventEndings)
{
    // The delete ending runs [lydel] with the replay flag of the moment it fires.
    struct Case {
        const char* name;
        bool loadingWhenItFires;
        std::size_t recordsLeft;
    };
    for (const Case& c : {Case{"normal run", false, 0}, Case{"during a load replay", true, 1}}) {
        SCOPED_TRACE(c.name);
        // A tween with delete=1 is recorded as itself, so one record stands before it ends.
        Run("[lytween id=a param=left from=0 to=100 time=100 delete=1]");
        ASSERT_EQ(1u, Records("a").size());
        // In the loading case the ending fires while the state is STATUS_LOADING. The [lydel] it
        // runs is then treated as a replay and leaves the record, so recordsLeft is 1 instead of
        // 0.
        if (c.loadingWhenItFires) m_core->GetCaret().state = CVelisto::STATUS_LOADING;
        Dispatch("lytweendel", {{"id", "a"}}, true);
        EXPECT_FALSE(Layer("a")) << "the end removed the layer";
        EXPECT_EQ(c.recordsLeft, Records("a").size());
        // The state is put back so that the loading state does not carry into the next case or the
        // boot that follows.
        m_core->GetCaret().state = CVelisto::STATUS_STOPPED;
    }

    Run("[lytween id=a param=left from=0 to=100 time=100 delete=1]");
    Frame(0);
    // At 99 of 100 ms the layer still stands; the last millisecond removes it.
    Frame(99);
    EXPECT_TRUE(Layer("a"));
    Frame(1);
    EXPECT_FALSE(Layer("a"));

    // The [stop] after the tween halts the main flow. Only the tween's ending can reach *done and
    // set t.done.
    Run("[lytween id=a param=left from=0 to=100 time=100 label=done]\n[stop]\n*done\n[var name=t.done data=1]");
    Frame(0);
    Frame(50);
    EXPECT_EQ("", Var("t.done"));
    Frame(50);
    EXPECT_EQ("1", Var("t.done")) << "the end ran the block as an event";
    EXPECT_TRUE(Layer("a")) << "an event ending does not delete";
}

TEST_F(TweenTagsTest, TweenSetRunsItsTweensInSequence)
{
    // Timeline: a runs from 0 to 100 ms. The delay of b starts when a ends and lasts until 150 ms.
    // b then runs from 150 to 250 ms, reading 25 at 200 ms and 50 at 250 ms.
    Run("[tweenset]\n[lytween id=a param=left from=0 to=100 time=100]\n[tweenset]\n"
        "[lytween id=b param=top from=0 to=50 time=100 delay=50]\n[/tweenset]");
    auto a = Layer("a");
    auto b = Layer("b");
    ASSERT_EQ(1u, a->GetTweenIds().size());
    // The set appears as a single tween id shared by every layer it moves.
    EXPECT_EQ(a->GetTweenIds(), b->GetTweenIds()) << "one set, attached to both layers";
    Frame(0);
    Frame(50);
    EXPECT_FLOAT_EQ(50.0f, a->GetX());
    EXPECT_FLOAT_EQ(0.0f, b->GetY());
    Frame(50);
    EXPECT_FLOAT_EQ(100.0f, a->GetX());
    Frame(50);
    EXPECT_FLOAT_EQ(0.0f, b->GetY()) << "the delay counts from the end of the previous tween";
    Frame(50);
    EXPECT_FLOAT_EQ(25.0f, b->GetY());
    Frame(50);
    EXPECT_FLOAT_EQ(50.0f, b->GetY());
    EXPECT_FALSE(HasRunningTween(a->GetTweenIds()));

    // Inside a set nothing is touched until the set runs; finishing one layer finishes the sequence.
    Run("");
    // Setting Y to 7 first shows that the set's from=30 is not applied when the tag is dispatched.
    Layer("b")->SetY(7.0f);
    Dispatch("tweenset", {});
    Dispatch("lytween", {{"id", "a"}, {"param", "left"}, {"from", "10"}, {"to", "20"}, {"time", "100"}});
    Dispatch("lytween", {{"id", "b"}, {"param", "top"}, {"from", "30"}, {"to", "40"}, {"time", "100"}});
    EXPECT_FLOAT_EQ(7.0f, Layer("b")->GetY());
    EXPECT_TRUE(Layer("a")->GetTweenIds().empty());
    Dispatch("/tweenset", {});
    Dispatch("/tweenset", {});
    // Finishing b brings both tweens in the sequence to their end values, so a is at 20 as well as
    // b at 40.
    Dispatch("lytweendel", {{"id", "b"}});
    EXPECT_FLOAT_EQ(20.0f, Layer("a")->GetX());
    EXPECT_FLOAT_EQ(40.0f, Layer("b")->GetY());

    // A sync tween inside a set would wait for a set that never starts: it does not wait.
    Dispatch("tweenset", {});
    // Without time, the tween would wait on a set that is never closed and started, so the status
    // must not become STATUS_WAIT.
    Dispatch("lytween", {{"id", "a"}, {"param", "left"}, {"to", "1"}, {"sync", "1"}});
    EXPECT_NE(CVelisto::STATUS_WAIT, State());
    Dispatch("/tweenset", {});
}

TEST_F(TweenTagsTest, RecordsTheEndStateOfFiniteTweensAndEndlessOnesAsThemselves)
{
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> records;
    };
    // The record is the value the tween rests at. With yoyo 3, an odd count, it rests at from=5.
    // With yoyo 2, an even count, it rests at to=100. When loop is given, loop wins and the rest
    // value is to. Tweens that never end, and delete tweens, are kept as lytween records.
    const Case cases[] = {
        {"finite: the to value", "[lytween id=a param=left from=5 to=100 time=10]", {"lyprop id=a left=100"}},
        {"yoyo 3 rests at from", "[lytween id=a param=left from=5 to=100 yoyo=3]", {"lyprop id=a left=5"}},
        {"yoyo 2 rests at to", "[lytween id=a param=left from=5 to=100 yoyo=2]", {"lyprop id=a left=100"}},
        {"loop 2 rests at to", "[lytween id=a param=alpha from=5 to=100 loop=2 yoyo=3]", {"lyprop alpha=100 id=a"}},
        {"merged into one lyprop",
         "[lytween id=a param=left to=100]\n[lytween id=a param=top to=7]",
         {"lyprop id=a left=100 top=7"}},
        {"endless loop is itself",
         "[lytween id=a param=left from=5 to=100 loop=-1]",
         {"lytween from=5 id=a loop=-1 param=left to=100"}},
        {"endless yoyo is itself",
         "[lytween id=a param=left to=100 yoyo=-1]",
         {"lytween id=a param=left to=100 yoyo=-1"}},
        {"a negative count other than -1 is endless",
         "[lytween id=a param=left to=100 loop=-3]",
         {"lytween id=a loop=-3 param=left to=100"}},
        {"delete is itself",
         "[lytween id=a param=left to=100 delete=1 time=9999]",
         {"lytween delete=1 id=a param=left time=9999 to=100"}},
        {"lytweendel drops tweens, keeps lyprop",
         "[lytween id=a param=left to=100 loop=-1]\n[lytween id=a param=top to=3]\n"
         "[lytween id=a param=left to=100 yoyo=-1]\n[lytweendel id=a]",
         {"lyprop id=a top=3"}},
        {"a missing layer records nothing", "[lytween id=c param=left to=100]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(c.script);
        // Layer c never exists, so a tween naming it must leave neither a record for a nor one for
        // c.
        EXPECT_EQ(c.records, Records("a"));
        EXPECT_TRUE(Records("c").empty());
        ClearTweenRegistry();
    }

    // A replayed tween starts again but changes no record.
    Run("");
    // Both replayed tweens attach to the layer, but neither the endless one nor the finite one
    // adds a record. A replayed lytweendel on b changes nothing either.
    Dispatch("lytween", {{"id", "a"}, {"param", "left"}, {"from", "5"}, {"to", "9"}, {"loop", "-1"}, {"time", "10"}},
             true);
    Dispatch("lytween", {{"id", "a"}, {"param", "left"}, {"to", "9"}}, true);
    Dispatch("lytweendel", {{"id", "b"}}, true);
    EXPECT_TRUE(Records("a").empty());
    EXPECT_FALSE(Layer("a")->GetTweenIds().empty());
}

// Frame images of distinct widths, so the shown frame can be told by its width.
class AnimeTagTest : public TweenTagsTest {
protected:
    // Writes f1.png to f4.png with widths 1 to 4 and a height of 2. The width alone tells which
    // frame is shown.
    void SetUp() override
    {
        TweenTagsTest::SetUp();
        for (int width = 1; width <= 4; ++width) WritePng("f" + std::to_string(width) + ".png", width);
    }

    void WritePng(const std::string& name, int width)
    {
        CSurface surface;
        // Create and Encode return false when they succeed, so a true result stops the setup.
        ASSERT_FALSE(surface.Create(width, 2, ISurface::PIXEL_BITS_BGRA32, 0));
        surface.Lock();
        surface.Fill(static_cast<int>(0xFF336699u));
        CPngOutput output;
        ASSERT_FALSE(CPng().Encode(surface, output, -1, {}));
        // Only the first output.written bytes of the buffer make up the PNG file.
        Write(name, std::string(output.data.begin(), output.data.begin() + static_cast<long>(output.written)));
    }

    std::shared_ptr<CAnimationLayer> Animation(const std::string& path)
    {
        auto layer = Layer(path);
        // The animation is the layer's work page. The result is null when the layer is missing or
        // its page is not a CAnimationLayer.
        return layer ? std::dynamic_pointer_cast<CAnimationLayer>(layer->GetWorkPage()) : nullptr;
    }

    // Width of the frame the animation shows after the clock moved on; 0 for none.
    int ShownAfter(CAnimationLayer& animation, std::uint32_t advance)
    {
        // The shared fake clock is moved before Advance, so the animation picks its frame from the
        // new time.
        m_clock.Advance(advance);
        animation.Advance();
        const auto frame = std::dynamic_pointer_cast<ILayer>(animation.GetCurrentFrame());
        return frame && frame->GetSurface() ? frame->GetSurface()->GetWidth() : 0;
    }

    // True while the surface manager still holds the named image. Frames that are refused or
    // dropped are expected to release their image.
    bool InUse(const std::string& name) { return m_core->GetStage().GetSurfaceManager()->GetInUse().count(name) != 0; }
};

TEST_F(AnimeTagTest, FramesFollowTheClockByLoopCount)
{
    struct Sample {
        std::uint32_t advance;
        int width;
    };
    struct Case {
        const char* name;
        const char* init;
        bool end;
        std::vector<Sample> samples;
    };
    // Frames start at 0, 100 and 200 ms, and end=300 makes each cycle 300 ms. With loop 2, the
    // times 0, 300 and 600 each start a cycle on f1, 850 is in f3, and from 900 f3 stays. Without
    // loop it repeats: 3400 mod 300 is 100, which is f2.
    const Case cases[] = {
        {"loop 0 plays one cycle", "loop=0", true, {{0, 1}, {100, 2}, {100, 3}, {150, 3}, {1000, 3}}},
        {"no loop repeats", "", true, {{0, 1}, {150, 2}, {100, 3}, {50, 1}, {100, 2}, {3000, 2}}},
        {"loop 2 plays three cycles", "loop=2", true, {{0, 1}, {300, 1}, {300, 1}, {250, 3}, {50, 3}, {300, 3}}},
        {"without end the last frame stays", "", false, {{0, 1}, {199, 2}, {1, 3}, {5000, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(std::string("[anime id=x mode=init file=f1.png ") + c.init +
            "]\n[anime id=x mode=add file=f2.png time=100]\n" + "[anime id=x mode=add file=f3.png time=200]\n" +
            (c.end ? "[anime id=x mode=end time=300]" : ""));
        auto animation = Animation("x");
        ASSERT_TRUE(animation);
        for (const Sample& sample : c.samples)
            EXPECT_EQ(sample.width, ShownAfter(*animation, sample.advance)) << "after " << sample.advance;
    }
}

TEST_F(AnimeTagTest, FramesTakeTheirAttributesAndImagesGoBack)
{
    // Frames are keyed by their time. The f3 at time 0 is refused, and the f3 at 200 replaces the
    // f4 at 200. Since frames.at(0), at(100) and at(200) all exist below, the f4 tag without a
    // time is not kept either.
    Run("[anime id=x mode=init file=f1.png left=5]\n[anime id=x mode=add file=f2.png time=100 left=10 alpha=0]\n"
        "[anime id=x mode=add file=f3.png time=0]\n[anime id=x mode=add file=f4.png]\n"
        "[anime id=x mode=add file=f4.png time=200]\n[anime id=x mode=add file=f3.png time=200]");
    auto layer = Layer("x");
    auto animation = Animation("x");
    ASSERT_TRUE(animation);
    const auto& frames = animation->GetFrames();
    ASSERT_EQ(3u, frames.size()) << "time 0 is refused and 200 was replaced";
    EXPECT_FLOAT_EQ(5.0f, frames.at(0)->GetX());
    EXPECT_FLOAT_EQ(10.0f, frames.at(100)->GetX());
    EXPECT_FLOAT_EQ(0.0f, frames.at(100)->GetAlpha());
    // 1.5 is half the width 3 of f3, which confirms that f3 took the 200 ms place.
    EXPECT_FLOAT_EQ(1.5f, frames.at(200)->GetAnchorX()) << "anchored at its centre";
    EXPECT_FLOAT_EQ(0.0f, layer->GetX()) << "the animation layer itself stays";
    EXPECT_FLOAT_EQ(1.0f, layer->GetAlpha());
    EXPECT_FALSE(InUse("f4.png")) << "refused and replaced frames hand their images back";
    EXPECT_TRUE(InUse("f3.png"));
    // All six tags are recorded, the refused ones included.
    EXPECT_EQ(6u, Records("x").size()) << "refused frames are still recorded";

    // "add" where no animation stands reports it and hands its frame back.
    AddLayer("img");
    // img is a plain layer, so "add" finds no animation. Its f4 image is released and nothing is
    // recorded.
    Dispatch("anime", {{"id", "img"}, {"mode", "add"}, {"file", "f4.png"}, {"time", "50"}});
    Dispatch("anime", {{"id", "none"}, {"mode", "end"}, {"time", "50"}});
    EXPECT_TRUE(Logged(kAnimationMissing));
    EXPECT_FALSE(InUse("f4.png"));
    EXPECT_TRUE(Records("img").empty());

    // A missing frame file and a missing mask both log the load failure. In the mask case the f4
    // image already taken is released.
    Dispatch("anime", {{"id", "x"}, {"mode", "add"}, {"file", "missing.png"}, {"time", "50"}});
    Dispatch("anime", {{"id", "x"}, {"mode", "add"}, {"file", "f4.png"}, {"mask", "missing.png"}, {"time", "50"}});
    EXPECT_TRUE(Logged(kLoadFailed));
    EXPECT_FALSE(InUse("f4.png")) << "a failed mask hands the frame image back";
    // Modes are matched case by case, so "Add" is rejected; the frames and records stay as they
    // were.
    Dispatch("anime", {{"id", "x"}, {"mode", "Add"}, {"file", "f4.png"}});
    EXPECT_TRUE(Logged(kBadMode));
    EXPECT_EQ(3u, animation->GetFrames().size());
    EXPECT_EQ(6u, Records("x").size()) << "failures record nothing";
}

TEST_F(AnimeTagTest, InitReplacesTheLayerAndItsRecords)
{
    Run("[anime id=x mode=init file=f1.png]\n[anime id=x mode=add file=f2.png time=100]\n"
        "[anime id=x mode=init file=f3.png loop=1]\n"
        "[anime id=x mode=end time=50]");
    auto animation = Animation("x");
    ASSERT_TRUE(animation);
    EXPECT_EQ(1, animation->GetLoopCount());
    // The second init drops the first init's frames. With its f3 and the end tag, two entries
    // stand, and only those two tags remain recorded.
    EXPECT_EQ(2u, animation->GetFrames().size());
    EXPECT_EQ((std::vector<std::string>{"anime file=f3.png id=x loop=1 mode=init", "anime id=x mode=end time=50"}),
              Records("x"));

    // A replayed init rebuilds the animation without touching the records.
    Dispatch("anime", {{"id", "x"}, {"mode", "init"}, {"file", "f4.png"}}, true);
    EXPECT_EQ(1u, Animation("x")->GetFrames().size());
    EXPECT_EQ(2u, Records("x").size());

    // While fast-forwarding nothing loads: a placeholder stands and every mode records.
    m_core->GetDebugTags().SetSkipTarget(1000);
    Dispatch("anime", {{"id", "y"}, {"mode", "init"}, {"file", "missing.png"}});
    Dispatch("anime", {{"id", "y"}, {"mode", "bogus"}});
    m_core->GetDebugTags().SetSkipTarget(0);
    EXPECT_TRUE(Layer("y"));
    // Layer y stands, but its page is a plain placeholder rather than an animation.
    EXPECT_FALSE(Animation("y"));
    EXPECT_EQ(2u, Records("y").size());
}

} // namespace
} // namespace velisto::test
