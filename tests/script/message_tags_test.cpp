// Message layer tags: [chgmsg] and its stack, layered windows, effect lists, [scein]/[sceout], links, backlog
// writing, and what a load rebuilds of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/save_fixture.h"
#include "tags/backlog_tags.h"

namespace velisto::test {
namespace {

// Expected log line for each switch of the current message layer; Format puts the new layer id in
// place of %s. A switch to the layer that is already current still logs one.
constexpr const char* kChanged = "メッセージレイヤーが %s に変更されました。";
// Expected log line when [/chgmsg] finds nothing to pop. Its %s is filled with the id that stays
// current, so the check also proves the layer did not change.
constexpr const char* kNoPair = "対になるchgmsgタグが見つかりません。現在のメッセージレイヤーは %s です。";

// Replaces only the first %s in the format. Both formats above hold exactly one, so
// Format(kChanged, "b") yields the switch line for "b".
std::string Format(const char* format, const std::string& id)
{
    std::string text = format;
    return text.replace(text.find("%s"), 2, id);
}

// Maps a recorded block list to its tag names in order, so a whole page can be compared at once,
// e.g. with {"link", "print", "/link"}.
std::vector<std::string> Names(const CSaveData::TBlockList& blocks)
{
    std::vector<std::string> names;
    for (const CScriptBlock& block : blocks) names.push_back(block.GetName());
    return names;
}

// Fixture for message layer tags on top of the save fixture. Its helpers all read m_core rather
// than a core passed in, so each check looks at the core from the latest Boot or Run.
class MessageTagsTest : public SaveTest {
protected:
    // The base setup runs first, then every test in this fixture switches to the window-sized
    // screen.
    void SetUp() override
    {
        SaveTest::SetUp();
        UseWindowSizedScreen();
    }

    // Runs the script up to its closing [stop].
    CVelisto& Run(const std::string& script)
    {
        // The script gets a closing [stop] appended, and one Frame is enough for these short
        // scripts to reach it. Tests that need waits, clicks or later frames call Boot and Frame
        // themselves.
        CVelisto& core = Boot(script + "[stop]\n");
        Frame();
        return core;
    }

    CVelisto& Core() { return *m_core; }
    // The id kept by the message tags. The tests compare it with the s.current_message_layer
    // variable and with the stage's current layer to show that all three agree.
    const std::string& Current() { return m_core->GetMessageTags().GetMessageLayerId(); }
    // Copies the stack oldest entry first, so EXPECT_EQ can compare it with a vector literal. For
    // example, after [chgmsg id=w] then [chgmsg id=v], starting from "", the result is {"", "w"}.
    std::vector<std::string> Stack()
    {
        const auto& stack = m_core->GetMessageTags().GetMessageLayerStack();
        return std::vector<std::string>(stack.begin(), stack.end());
    }
    // -1 no such message layer, 0 drawn by the stage after the scene, 1 standing in the layer tree.
    int Place(const std::string& name)
    {
        const auto& layers = m_core->GetStage().GetMessageLayers();
        const auto found = layers.find(name);
        // An id missing from the stage's map gives -1. For a present id, the inTree flag picks 1
        // or 0.
        return found == layers.end() ? -1 : found->second.inTree ? 1 : 0;
    }

    // Each call sets the cursor and the left button and then runs one frame, so the engine sees
    // every button state on a frame of its own.
    void Pointer(int x, int y, bool down)
    {
        m_keys->cursorX = x;
        m_keys->cursorY = y;
        m_keys->Set(kLeftButton, down);
        Frame();
    }
    // A press and release on the first character of the current message layer's text.
    void ClickFirstCharacter()
    {
        // Starting from a released frame makes the press a fresh edge, even if a previous step
        // left the button down.
        Pointer(4, 12, false);
        Pointer(4, 12, true);
        Pointer(4, 12, false);
    }
};

TEST_F(MessageTagsTest, ChgMsgSwitchesAndStacksTheCurrentMessageLayer)
{
    struct Case {
        const char* name;
        std::string script;
        std::string current;
        std::vector<std::string> stack;
        int changes; // switch lines logged
        bool unpaired;
    };
    // Traces for the cases. In "push and pop", a pushes "" (switch 1), b pushes a (switch 2), and
    // the pop returns to a (switch 3), leaving {""}. With stack=0 the switch pushes nothing, so
    // the later pop is unpaired and the log names a. "The same id" still pushes a and logs a
    // switch, even though nothing visibly changes.
    const Case cases[] = {
        {"push and pop", "[chgmsg id=a]\n[chgmsg id=b]\n[/chgmsg]\n", "a", {""}, 3, false},
        {"pop back to the start layer", "[chgmsg id=a]\n[/chgmsg]\n", "", {}, 2, false},
        {"stack=0 leaves no way back", "[chgmsg id=a stack=0]\n[/chgmsg]\n", "a", {}, 1, true},
        {"stack present and empty pushes", "[chgmsg id=a stack=\"\"]\n", "a", {""}, 1, false},
        {"the same id pushes itself", "[chgmsg id=a]\n[chgmsg id=a]\n[/chgmsg]\n", "a", {""}, 3, false},
        {"an empty stack keeps the layer", "[/chgmsg]\n", "", {}, 0, true},
    };
    // Run boots each case from its own script, so the cases do not share a stack.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(c.script);
        EXPECT_EQ(c.current, Current());
        EXPECT_EQ(c.stack, Stack());
        EXPECT_EQ(c.current, Var("s.current_message_layer"));
        // The stage pointer looked up by id must be the very layer the stage treats as current.
        EXPECT_EQ(Core().GetStage().GetMessageLayer(c.current), Core().GetStage().GetCurrentMessageLayer());
        // Counts the fixed tail of the switch line, so switches to any id are included.
        EXPECT_EQ(c.changes, Count(Log(), "に変更されました。")) << Log();
        EXPECT_EQ(c.unpaired, Logged(Format(kNoPair, c.current))) << Log();
    }
    // The first push and the pop back to a both log the switch to a, so a appears twice and b
    // once.
    Run("[chgmsg id=a]\n[chgmsg id=b]\n[/chgmsg]\n");
    EXPECT_TRUE(Logged(Format(kChanged, "b")));
    EXPECT_EQ(2, Count(Log(), Format(kChanged, "a")));
}

TEST_F(MessageTagsTest, NewMessageLayersStartFromTheDefaultFont)
{
    // Both [chgmsg] tags have no id, so each one makes a layer with a generated name. Each layer
    // is made after [fontdefault size=30].
    Run("[fontdefault size=30]\n[chgmsg]\n[chgmsg]\n");
    const auto& layers = Core().GetStage().GetMessageLayers();
    // The first [chgmsg] pushes "", and the second pushes the first generated name.
    ASSERT_EQ(2u, Stack().size());
    const std::vector<std::string> made = {Stack()[1], Current()};
    EXPECT_EQ("", Stack()[0]);
    // Two random names, which may be equal.
    EXPECT_EQ(made[0] == made[1] ? 3u : 4u, layers.size());
    for (const std::string& name : made) {
        SCOPED_TRACE(name);
        // The round trip through std::to_string rejects forms like "007" or "+5". Together with
        // the range check, each name must be a plain decimal between 0 and 65535.
        const int number = std::stoi(name);
        EXPECT_EQ(name, std::to_string(number)) << "a decimal number";
        EXPECT_TRUE(number >= 0 && number <= 65535);
        // The default font reaches three places: the layer's own property, a one-entry font stack,
        // and one font stack record in the save data.
        EXPECT_EQ(30, layers.at(name).layer->GetProperty().size);
        ASSERT_EQ(1u, Core().GetMessageTags().GetFontStack(name).size());
        EXPECT_EQ(30, Core().GetMessageTags().GetFontStack(name).front().size);
        ASSERT_EQ(1u, Core().GetSaveData().GetFontStackRecords()[name].size());
    }

    // A layer used before keeps its fonts: the default font of the moment applies at first use only.
    Run("[chgmsg id=w]\n[font size=40]\n[fontdefault size=12]\n[chgmsg id=w]\n");
    EXPECT_EQ(40, Core().GetStage().GetCurrentMessageLayer()->GetProperty().size);
    EXPECT_EQ(2u, Core().GetMessageTags().GetFontStack("w").size());
}

TEST_F(MessageTagsTest, LayeredPlacesTheWindowAndOutOfTheTreeDropsItsLayerRecords)
{
    struct Case {
        const char* name;
        std::string script;
        int place;
        int records; // of the layer id "w"
    };
    // The [lyprop] makes one layer record for w. The switch to x means the chgmsg lines that
    // follow are real switches back to w.
    const std::string layered = "[chgmsg id=w layered=\"\"]\n[lyprop id=w left=5]\n[chgmsg id=x]\n";
    // Only layered=0 takes w out and drops the records it had. An absent layered attribute keeps
    // whatever place w already has; a new layer starts out of the tree.
    const Case cases[] = {
        {"absent: out of the tree at first use", "[chgmsg id=w]\n", 0, 0},
        {"present and empty puts it in", "[chgmsg id=w layered=\"\"]\n", 1, 0},
        {"1 puts it in", "[chgmsg id=w layered=1]\n", 1, 0},
        {"its layer records are kept while in", layered, 1, 1},
        {"absent keeps it in", layered + "[chgmsg id=w]\n", 1, 1},
        {"0 takes it out and drops its records", layered + "[chgmsg id=w layered=0]\n", 0, 0},
        {"absent keeps it out", layered + "[chgmsg id=w layered=0]\n[chgmsg id=x]\n[chgmsg id=w]\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(c.script);
        EXPECT_EQ(c.place, Place("w"));
        // A window in the tree is the only case where a path lookup for w finds a layer.
        EXPECT_EQ(c.place == 1, Core().GetStage().FindByPath("w") != nullptr);
        EXPECT_EQ(c.records, Core().GetSaveData().GetLayerRecordCount("w"));
    }
}

TEST_F(MessageTagsTest, OnlyAChgMsgThatSwitchesHidesTheClickGlyph)
{
    // [@] stops in click wait with glyph g shown. The glyph layer must exist before the frames
    // that reach the wait, so it is added between Boot and Frame.
    CVelisto& core = Boot("[glyph layer=g]\n[print data=a]\n[@]\n");
    AddLayer("g")->SetVisible(false);
    Frame();
    Frame();
    ASSERT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus()) << Log();
    ASSERT_EQ("g", core.GetMessageTags().GetShownGlyph());
    // With an empty stack, [/chgmsg] switches nothing, so the glyph stays shown.
    core.DispatchTag(CScriptBlock("/chgmsg"), false);
    EXPECT_EQ("g", core.GetMessageTags().GetShownGlyph()) << "an empty stack changes nothing";
    // A real switch clears the shown glyph name and also hides layer g.
    core.DispatchTag(CScriptBlock("chgmsg", "id", "b"), false);
    EXPECT_EQ("", core.GetMessageTags().GetShownGlyph());
    EXPECT_FALSE(core.GetStage().FindByPath("g")->IsVisible());
}

TEST_F(MessageTagsTest, SceTweenBuildsEffectsFromItsAttributes)
{
    using Info = CTextLayer::CTweenInfo;
    struct Case {
        const char* name;
        std::string attributes;
        int property;
        bool whole;
        int ease;
        float diff;
        int time;
        int delay;
        bool random;
    };
    // Traces: diff=-255 on alpha is divided by 255, giving -1.0. diff=50 on a scale becomes 0.5
    // and 200 becomes 2.0, so scale diffs are in percent. Other params keep diff as written.
    // Params starting with "entire" set wholeBlock. No ease, "linear" and unknown names all give
    // the same fallback code. time wins over msec, and randomdelay counts as on only when present
    // and not 0.
    const Case cases[] = {
        {"alpha diff in 0-255", "param=alpha diff=-255", 2, false, 31, -1.0f, 0, 0, false},
        {"entire scale in percent", "param=entirexscale diff=50", 3, true, 31, 0.5f, 0, 0, false},
        {"yscale in percent", "param=yscale diff=200", 4, false, 31, 2.0f, 0, 0, false},
        {"left as written", "param=left diff=-12.5", 0, false, 31, -12.5f, 0, 0, false},
        {"entiretop", "param=entiretop diff=8", 1, true, 31, 8.0f, 0, 0, false},
        {"rotate as written", "param=entirerotate diff=90", 5, true, 31, 90.0f, 0, 0, false},
        {"unknown param", "param=entirecolor diff=5", 6, false, 31, 5.0f, 0, 0, false},
        {"absent param", "diff=5", 6, false, 31, 5.0f, 0, 0, false},
        {"ease none", "param=top ease=none", 1, false, 0, 0.0f, 0, 0, false},
        {"ease easein_quad", "param=top ease=easein_quad", 1, false, 1, 0.0f, 0, 0, false},
        {"ease easeinout_quad", "param=top ease=easeinout_quad", 1, false, 3, 0.0f, 0, 0, false},
        {"ease easein_cubic", "param=top ease=easein_cubic", 1, false, 4, 0.0f, 0, 0, false},
        {"ease easeout_expo", "param=top ease=easeout_expo", 1, false, 14, 0.0f, 0, 0, false},
        {"ease easeinout_bounce", "param=top ease=easeinout_bounce", 1, false, 30, 0.0f, 0, 0, false},
        {"ease linear is no name", "param=top ease=linear", 1, false, 31, 0.0f, 0, 0, false},
        {"ease unknown", "param=top ease=wobble", 1, false, 31, 0.0f, 0, 0, false},
        {"time before msec", "param=top time=300 msec=700", 1, false, 31, 0.0f, 300, 0, false},
        {"msec alone", "param=top msec=700", 1, false, 31, 0.0f, 700, 0, false},
        {"delay and random", "param=top delay=30 randomdelay=\"\"", 1, false, 31, 0.0f, 0, 30, true},
        {"randomdelay 0", "param=top randomdelay=0", 1, false, 31, 0.0f, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With no [chgmsg], the effect is added to the in list of the start layer "".
        CVelisto& core = Run("[scetween mode=add type=in " + c.attributes + "]\n");
        const auto& in = core.GetMessageTags().GetMessageEffects().in;
        ASSERT_EQ(1u, in.count(""));
        ASSERT_EQ(1u, in.at("").size());
        const Info& info = in.at("").front();
        EXPECT_EQ(c.property, info.property);
        EXPECT_EQ(c.whole, info.wholeBlock);
        EXPECT_EQ(c.ease, info.ease);
        EXPECT_FLOAT_EQ(c.diff, info.diff);
        EXPECT_EQ(c.time, info.time);
        EXPECT_EQ(c.delay, info.delay);
        EXPECT_EQ(c.random, info.random);
        // The in type never sets yoyo or the outgoing flag.
        EXPECT_EQ(0, info.yoyo);
        EXPECT_FALSE(info.out);
    }
}

TEST_F(MessageTagsTest, SceTweenFillsAndEmptiesTheListItsTypeNames)
{
    // One "add" to every list, then the script's own lines; the lengths in the order in, out, show, hide,
    // backlog down in, down out, up in, up out, and whether each list's effects are outgoing.
    const std::vector<std::string> types = {
        "in", "out", "show", "hide", "backlog_down_in", "backlog_down_out", "backlog_up_in", "backlog_up_out"};
    std::string all;
    // One [scetween mode=add] per type, so every list starts at length 1 before each case's own
    // lines run.
    for (const std::string& type : types) all += "[scetween mode=add type=" + type + " param=alpha]\n";
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::size_t> sizes;
    };
    // init empties only the list it names. An unknown type, a missing mode and the differently
    // cased "Init" all change nothing. After switching to b, init and add act on b's lists, so the
    // start layer's lists keep length 1.
    const Case cases[] = {
        {"one each", "", {1, 1, 1, 1, 1, 1, 1, 1}},
        {"add appends", "[scetween mode=add type=in param=top]\n", {2, 1, 1, 1, 1, 1, 1, 1}},
        {"init empties one backlog list only", "[scetween mode=init type=backlog_up_in]\n", {1, 1, 1, 1, 1, 1, 0, 1}},
        {"init empties one layer list only", "[scetween mode=init type=hide]\n", {1, 1, 1, 0, 1, 1, 1, 1}},
        {"unknown type",
         "[scetween mode=add type=backlog param=top]\n[scetween mode=init type=ins]\n",
         {1, 1, 1, 1, 1, 1, 1, 1}},
        {"no mode", "[scetween type=in param=top]\n[scetween mode=Init type=in]\n", {1, 1, 1, 1, 1, 1, 1, 1}},
        {"lists belong to the layer",
         "[chgmsg id=b]\n[scetween mode=init type=in]\n[scetween mode=add type=out]\n",
         {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVelisto& core = Run(all + c.script);
        const CMessageTags::CMessageEffects& effects = core.GetMessageTags().GetMessageEffects();
        CBackLog& backlog = core.GetBackLog();
        // The first four lists are looked up under the layer id "". The backlog lists are single
        // lists on the backlog, not kept per layer.
        const std::vector<const CVelisto::EffectList*> lists = {
            &effects.in.at(""), &effects.out.at(""), &effects.show.at(""), &effects.hide.at(""),
            &backlog.downIn,    &backlog.downOut,    &backlog.upIn,        &backlog.upOut};
        std::vector<std::size_t> sizes;
        for (const auto* list : lists) sizes.push_back(list->size());
        EXPECT_EQ(c.sizes, sizes);
        for (std::size_t i = 0; i < lists.size(); ++i) {
            // Odd indexes are out, hide, backlog down out and backlog up out. Only those lists may
            // hold outgoing effects.
            for (const auto& info : *lists[i]) EXPECT_EQ(i % 2 == 1, info.out) << types[i];
        }
    }
    // The add to b's out list creates an entry for b only. The start layer gets no out entry,
    // because nothing was added to it in this run.
    CVelisto& core = Run("[chgmsg id=b]\n[scetween mode=add type=out param=top]\n");
    EXPECT_EQ(1u, core.GetMessageTags().GetMessageEffects().out.at("b").size());
    EXPECT_EQ(0u, core.GetMessageTags().GetMessageEffects().out.count(""));
}

// Whole-block alpha effects need no glyph: the alphas of the page's blocks tell what ran.
TEST_F(MessageTagsTest, SceInAndSceOutRunTheirListOnTheWholePageAndAreRecorded)
{
    // Both effects fade whole blocks over 1000 ms. Hide lowers alpha by 255/255, to 0. Show starts
    // from that lowered alpha and returns to 1.
    const std::string effects = "[scetween mode=add type=show param=entirealpha diff=-255 time=1000]\n"
                                "[scetween mode=add type=hide param=entirealpha diff=-255 time=1000]\n";
    CVelisto& core = Boot(effects + "[print data=ab]\n[wait time=0]\n[print data=cd]\n[wait time=0]\n[stop]\n");
    // Three frames are enough to pass both [wait time=0] tags and reach [stop].
    for (int i = 0; i < 3; ++i) Frame();
    ASSERT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << Log();
    ASSERT_EQ(2u, BlockAlphas(core).size());
    ASSERT_EQ((std::vector<float>{1.0f, 1.0f}), BlockAlphas(core)) << "no in list: shown at once";

    // Four 400 ms frames total 1600 ms, more than the 1000 ms fade, so both blocks end at alpha 0.
    core.DispatchTag(CScriptBlock("sceout"), false);
    for (int i = 0; i < 4; ++i) Frame(400);
    EXPECT_EQ((std::vector<float>{0.0f, 0.0f}), BlockAlphas(core)) << "revealed text included";

    core.DispatchTag(CScriptBlock("scein"), false);
    // After 500 of the 1000 ms, every block is still below full alpha, which shows that the show
    // list runs as a timed effect.
    Frame(500);
    for (float alpha : BlockAlphas(core)) EXPECT_LT(alpha, 1.0f);
    for (int i = 0; i < 4; ++i) Frame(400);
    EXPECT_EQ((std::vector<float>{1.0f, 1.0f}), BlockAlphas(core));

    // A tag dispatched with the second argument true is left out of the print records. The page
    // keeps exactly the four blocks recorded so far.
    core.DispatchTag(CScriptBlock("sceout"), true);
    EXPECT_EQ((std::vector<std::string>{"print", "print", "sceout", "scein"}),
              Names(core.GetSaveData().GetPrintRecords()[""]))
        << "replayed blocks are not recorded again";
}

TEST_F(MessageTagsTest, WriteBacklogReadsModeAsAnOffByDefaultFlag)
{
    struct Case {
        const char* name;
        const char* tag;
        bool writing;
    };
    // The flag is on with no tag at all, but a bare [writebacklog] turns it off. Only mode present
    // and empty, or mode=1, turns it back on.
    const Case cases[] = {
        {"no tag: on", "", true},
        {"mode absent: off", "[writebacklog]\n", false},
        {"mode present and empty: on", "[writebacklog]\n[writebacklog mode=\"\"]\n", true},
        {"mode 0: off", "[writebacklog mode=0]\n", false},
        {"mode 1: on", "[writebacklog]\n[writebacklog mode=1]\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVelisto& core = Run(std::string(c.tag) + "[print data=ab]\n[rp]\n");
        EXPECT_EQ(c.writing, core.GetBacklogTags().IsBacklogWriting());
        // [rp] makes a backlog page only while writing is on: one page when on, none when off.
        EXPECT_EQ(c.writing ? 1 : 0, core.GetBackLog().GetPageCount()) << "[rp] follows the flag";
    }
}

TEST_F(MessageTagsTest, LinksAreRecordedWithTheirFile)
{
    struct Case {
        const char* name;
        std::string link;
        std::string file;
    };
    const Case cases[] = {
        {"file absent: the scenario it runs in", "[link label=there]", "sub.iet"},
        {"file kept", "[link file=main.iet label=there]", "main.iet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the link, the print and the closing [/link] are recorded. The [linkdisable],
        // [linkenable] and [linkreset] that follow add nothing to the page.
        Write("sub.iet", c.link + "\n[print data=ab]\n[/link]\n[linkdisable]\n[linkenable]\n[linkreset]\n[stop]\n");
        // The link sits in sub.iet, reached by a jump, so a link without a file records the
        // scenario it runs in rather than main.iet.
        CVelisto& core = Run("[jump file=sub.iet]\n");
        const CSaveData::TBlockList& page = core.GetSaveData().GetPrintRecords()[""];
        ASSERT_EQ((std::vector<std::string>{"link", "print", "/link"}), Names(page)) << Log();
        EXPECT_EQ(c.file, page[0].GetParameter("file"));
        EXPECT_EQ("there", page[0].GetParameter("label"));
        // [/link] ends link mode on the current layer.
        EXPECT_FALSE(core.GetStage().GetCurrentMessageLayer()->IsLinkMode());
    }
}

TEST_F(MessageTagsTest, AClickOnALinkRunsItsLabelUnlessLinksAreDisabled)
{
    struct Case {
        const char* name;
        std::string before; // tags before the link
        std::string after;  // tags after the link text
        std::string went;
    };
    const Case cases[] = {
        {"jump", "", "", "jumped"},
        {"jump from a layered window, shown by [flip]", "[chgmsg id=w layered=1]\n[flip]\n", "", "jumped"},
        {"disabled", "", "[linkdisable]\n", ""},
        {"disabled, then enabled", "", "[linkdisable]\n[linkenable]\n", "jumped"},
        {"disabled, then reset", "", "[linkdisable]\n[linkreset]\n", "jumped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The [stop] sits before *target, so only a click on the link can set went.
        CVelisto& core = Run(c.before + "[link label=target]\n[print data=ab]\n[/link]\n" + c.after +
                             "[stop]\n*target\n[var name=went data=jumped]\n");
        const auto& links = core.GetStage().GetCurrentMessageLayer()->GetLinks();
        ASSERT_EQ(1u, links.size());
        // "ab" gives the link two characters. ClickFirstCharacter aims at the first of them.
        ASSERT_EQ(2u, links[0]->GetChars().size()) << Log();
        ClickFirstCharacter();
        // Without a jump went was never set, so Var yields "".
        EXPECT_EQ(c.went, Var("went")) << Log();
    }

    // With call, the label runs as a subroutine and [return] comes back.
    Run("[link label=target call=1]\n[print data=ab]\n[/link]\n[stop]\n[var name=back data=1]\n[stop]\n"
        "*target\n[var name=went data=called]\n[return]\n");
    // The call case expects [return] to resume at the interrupted [stop]. That is why back, set
    // after that [stop], stays empty.
    ClickFirstCharacter();
    EXPECT_EQ("called", Var("went")) << Log();
    EXPECT_EQ("", Var("back")) << "the [stop] the call interrupted is where it returns to";
}

TEST_F(MessageTagsTest, ALoadRestoresTheMessageLayersTheirEffectsAndLinks)
{
    // The link is made in sub.iet; the game then stops in main.iet, whose *target the click must not reach.
    Write("sub.iet",
          "[chgmsg id=v]\n[link label=target]\n[print data=ab]\n[/link]\n"
          "[scetween mode=add type=in param=entirealpha diff=-255 time=300]\n"
          "[scetween mode=add type=backlog_up_out param=top diff=5]\n"
          "[jump file=main.iet label=back]\n*target\n[var name=went data=sub]\n[stop]\n");
    const std::string main = "[chgmsg id=w layered=1]\n[print data=xy]\n[jump file=sub.iet]\n*back\n[stop]\n"
                             "*target\n[var name=went data=main]\n[stop]\n";
    // main.iet makes w layered and prints xy, then jumps to sub.iet. Sub makes v current, adds the
    // link and two effects, and jumps back to *back, where the game stops.
    CVelisto& core = Boot(main);
    Frame();
    ASSERT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << Log();
    ASSERT_EQ("v", Current());
    ASSERT_EQ(0u, core.GetMessageTags().GetGlyphSettings().count("w"));
    // Mode 1 keeps the backlog, and its effect lists with it.
    core.GetSaveData().Save(1, false, "layers.dat");

    // The same script is booted fresh, and all later state must come from the file. The test
    // treats a false return from Load as success.
    CVelisto& fresh = Boot(main);
    ASSERT_FALSE(fresh.GetSaveData().Load(false, "layers.dat"));
    Frame();
    EXPECT_EQ("v", Current());
    EXPECT_EQ("v", Var("s.current_message_layer"));
    // The stack is rebuilt oldest first: "" was pushed by the switch to w, and w by the switch to
    // v.
    EXPECT_EQ((std::vector<std::string>{"", "w"}), Stack());
    EXPECT_EQ(1, Place("w"));
    EXPECT_EQ(0, Place("v"));
    ASSERT_NE(nullptr, fresh.GetStage().FindByPath("w"));
    // The layered window w gets its recorded text back, one block for "xy".
    EXPECT_EQ(1u, fresh.GetStage().GetMessageLayer("w")->GetLines().front()->GetBlocks().size());
    ASSERT_EQ(1u, fresh.GetMessageTags().GetMessageEffects().in.at("v").size());
    // The in effect on v comes back with the same property code as the entirealpha param it was
    // made with.
    EXPECT_EQ(2, fresh.GetMessageTags().GetMessageEffects().in.at("v").front().property);
    ASSERT_EQ(1u, fresh.GetBackLog().upOut.size());
    // The backlog up out effect comes back with diff 5 unscaled, since its param is top.
    EXPECT_FLOAT_EQ(5.0f, fresh.GetBackLog().upOut.front().diff);

    const auto& links = fresh.GetStage().GetCurrentMessageLayer()->GetLinks();
    ASSERT_EQ(1u, links.size());
    // The link was recorded with file sub.iet, so the click reaches sub's *target and not main's.
    ClickFirstCharacter();
    EXPECT_EQ("sub", Var("went")) << Log();
}

TEST_F(MessageTagsTest, RenamingALayeredMessageLayerMovesItsEntryAndState)
{
    // Before the rename, w has an in effect, a font pushed to size 40 and one printed block. Each
    // of these is checked below under the new name m.
    CVelisto& core = Run("[chgmsg id=w layered=1]\n[scetween mode=add type=in param=top]\n[font size=40]\n"
                         "[print data=ab]\n[lyrename id=w to=m]\n");
    EXPECT_EQ(-1, Place("w"));
    EXPECT_EQ(1, Place("m"));
    EXPECT_EQ("m", Current());
    EXPECT_EQ("m", Var("s.current_message_layer"));
    EXPECT_EQ(core.GetStage().GetMessageLayer("m"), core.GetStage().GetCurrentMessageLayer());
    EXPECT_EQ(2u, core.GetMessageTags().GetFontStack("m").size());
    EXPECT_EQ(1u, core.GetMessageTags().GetMessageEffects().in.count("m"));
    EXPECT_EQ(0u, core.GetMessageTags().GetMessageEffects().in.count("w"));
    EXPECT_EQ((std::vector<std::string>{"font", "print"}), Names(core.GetSaveData().GetPrintRecords()["m"]));
    EXPECT_EQ(0u, core.GetSaveData().GetPrintRecords().count("w"));
    // A layered window made by [chgmsg] has no layer records, so there are none to move.
    EXPECT_EQ(0, core.GetSaveData().GetLayerRecordCount("m")) << "no layer records made for it";

    // Text goes on into the moved window, and a load puts it back at its new name.
    core.DispatchTag(CScriptBlock("print", "data", "cd"), false);
    // Mode 0 is enough here. The boot script is only [stop], so everything checked after the load
    // comes from the save file.
    core.GetSaveData().Save(0, false, "renamed.dat");
    CVelisto& fresh = Boot("[stop]\n");
    ASSERT_FALSE(fresh.GetSaveData().Load(false, "renamed.dat"));
    EXPECT_EQ(1, Place("m"));
    EXPECT_EQ(-1, Place("w"));
    EXPECT_EQ("m", Current());
    ASSERT_NE(nullptr, fresh.GetStage().FindByPath("m"));
    // Two blocks: "ab" from the script and "cd" dispatched after the rename.
    EXPECT_EQ(2u, fresh.GetStage().GetMessageLayer("m")->GetLines().front()->GetBlocks().size());
    EXPECT_EQ(40, fresh.GetStage().GetMessageLayer("m")->GetProperty().size);
}

TEST_F(MessageTagsTest, RemovingALayeredWindowsPathTakesItOutOfTheTree)
{
    // After the removal the name w may hold an image, which the message layer's old place must not reach.
    struct Case {
        const char* name;
        std::string script;
        std::string window;
        bool imageAtW;
        int placeZ; // of a message layer named z
    };
    const std::string layered = "[chgmsg id=w layered=1]\n[print data=ab]\n";
    const std::string image = "[lyc id=w width=4 height=4 color=FF0000]\n";
    // Traces: [lydel] of w or of its container ui leaves the window alive but out of the tree.
    // [lyc] makes an image at w that the window's old place must not reach. layered=0 afterwards
    // does not remove that image. Renaming the image to z moves no message layer, so z stays -1
    // and nothing remains at w.
    const Case cases[] = {
        {"lydel", layered + "[lydel id=w]\n", "w", false, -1},
        {"lydel of its container", "[chgmsg id=ui.w layered=1]\n[print data=ab]\n[lydel id=ui]\n", "ui.w", false, -1},
        {"an image made over it", layered + image, "w", true, -1},
        {"taking it out again leaves the image", layered + image + "[chgmsg id=w layered=0]\n", "w", true, -1},
        {"renaming the image moves no window", layered + image + "[lyrename id=w to=z]\n", "w", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVelisto& core = Run(c.script);
        EXPECT_EQ(0, Place(c.window)) << "drawn by the stage after the scene";
        EXPECT_EQ(c.placeZ, Place("z"));
        EXPECT_EQ(c.imageAtW, core.GetStage().FindByPath("w") != nullptr);
        // In every case the window is still the current layer and still holds its one printed
        // block.
        const auto window = core.GetStage().GetMessageLayer(c.window);
        ASSERT_NE(nullptr, window);
        EXPECT_EQ(window, core.GetStage().GetCurrentMessageLayer());
        ASSERT_FALSE(window->GetLines().empty());
        EXPECT_EQ(1u, window->GetLines().front()->GetBlocks().size()) << "the text stays";
    }
}

TEST_F(MessageTagsTest, RenamingALayeredWindowMovesTheSettingsKeptUnderItsName)
{
    struct Case {
        const char* name;
        std::string settings;
        std::string renamed; // the layered window renamed to "m"
        const char* command;
        bool opensBacklog;
    };
    // Traces: the auto mode and backlog indicators were set while w was current, and must follow w
    // to m. In the third case, the backlog window log is itself renamed to m, so the backlog must
    // bind m. In the other backlog case it keeps binding log.
    const Case cases[] = {
        {"auto mode indicator", "[automode allow=1 layer=icon stopbystop=0]\n", "w", "automode", false},
        {"backlog indicator", "[backlog allow=1 messagelayer=log layer=icon]\n", "w", "backlog", true},
        {"the backlog's window", "[chgmsg id=log layered=1]\n[/chgmsg]\n[backlog allow=1 messagelayer=log]\n", "log",
         "backlog", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A backlog request is carried out by the next stop.
        CVelisto& core =
            Boot("[chgmsg id=w layered=1]\n" + c.settings + "[print data=ab]\n[rp]\n[lyrename id=" + c.renamed +
                 " to=m]\n[exec command=" + c.command + "]\n[stop]\n");
        // The icon layer starts hidden. Its visibility at the end shows whether the indicator
        // setting followed the rename.
        auto icon = AddLayer("icon");
        icon->SetVisible(false);
        // Three frames run the script through [exec] and the [stop] that carries out a backlog
        // request.
        for (int i = 0; i < 3; ++i) Frame();
        if (c.opensBacklog) {
            ASSERT_EQ(CVelisto::STATUS_BACKLOG, core.GetStatus()) << Log();
            EXPECT_EQ(core.GetStage().GetMessageLayer(c.renamed == "log" ? "m" : "log"),
                      core.GetBackLog().GetBoundLayer());
        } else {
            ASSERT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << Log();
        }
        // Only the cases whose settings name layer=icon may show the icon; the backlog window case
        // leaves it hidden.
        EXPECT_EQ(c.settings.find("layer=icon") != std::string::npos, icon->IsVisible());
    }
}

} // namespace
} // namespace velisto::test
