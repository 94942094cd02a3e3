// Layer sets and script layers: name order, dotted paths, page commits, intermediate rendering, tweens and dragging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "display/layer_set.h"
#include "display/velisto_layer.h"
#include "framework/text_encoding.h"
#include "framework/tween.h"
#include "layer_fixture.h"

namespace velisto {
namespace {

using test::MakeImage;
using test::MakeLayer;
using test::MakeMask;
using test::MakeScreen;

// Appends its name to a shared log whenever it is processed or drawn.
class CRecorder : public CDisplayObject {
public:
    // Both passes write the same name, so a test reads processing and drawing order from the log
    // alone.
    CRecorder(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
    void OnProcess(const CMatrix2D&, float, int) override { m_log->push_back(m_name); }
    void OnDraw(const CMatrix2D&, float, int) override { m_log->push_back(m_name); }

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

// A container set with no renderer and no content of its own.
std::shared_ptr<CLayerSet> Container() { return std::make_shared<CLayerSet>(nullptr); }

// A set whose content is a recorder, so its place in processing and drawing shows in the log.
std::shared_ptr<CLayerSet> Leaf(const std::string& name, std::vector<std::string>* log)
{
    return std::make_shared<CLayerSet>(nullptr, std::make_shared<CRecorder>(name, log));
}

std::vector<std::string> Names(const CLayerSet::TChildren& children)
{
    std::vector<std::string> names;
    for (const auto& child : children) names.push_back(child.first);
    return names;
}

// Keeps a process encoding for one test and restores the previous one.
class CEncodingScope {
public:
    // Saves the current encoding before switching and puts it back in the destructor, even when an
    // assertion returns early.
    explicit CEncodingScope(int encoding) : m_saved(GetProcessEncoding()) { SetProcessEncoding(encoding); }
    ~CEncodingScope() { SetProcessEncoding(m_saved); }

private:
    int m_saved;
};

// Names that are all digits, an optional leading minus, or empty compare by exact value, even past
// 64 bits; they come before all other names, which compare as unsigned bytes.
TEST(LayerNameOrderTest, NumericNamesByValueThenOthersByBytes)
{
    struct Case {
        const char* name;
        std::string a, b;
        bool less;
    } const cases[] = {
        {"values not digits", "2", "10", true},
        {"negative first", "-1", "0", true},
        {"numbers before words", "10", "a", true},
        {"words by bytes", "a", "b", true},
        {"shorter prefix first", "ab", "abc", true},
        {"high bytes unsigned", "z", "\x82\xa0", true},
        {"empty name is numeric zero", "", "1", true},
        {"equal value is one name", "01", "1", false},
        {"equal value other way", "1", "01", false},
        {"minus zero is zero", "-0", "0", false},
        {"long numbers compare exactly", "99999999999999999998", "99999999999999999999", true},
        {"long negative numbers compare exactly", "-99999999999999999999", "-99999999999999999998", true},
        {"leading zeros do not make a number larger", "0009", "10", true},
        {"digits after a letter are a word", "10", "9a", true},
        {"mixed word sorts after every number", "5x", "10", false},
        {"long numbers do not overflow", "99999999999999999999", "a", true},
        {"minus alone is numeric", "-", "a", true},
    };
    // The comparator must be a strict weak order for the ordered child map, which the asymmetry
    // check below tests for each case.
    const CLayerNameLess less;
    for (const auto& c : cases) {
        EXPECT_EQ(less(c.a, c.b), c.less) << c.name;
        EXPECT_FALSE(less(c.a, c.b) && less(c.b, c.a)) << c.name << " (asymmetric)";
    }
}

// Children are inserted out of order; after the commit they draw by name order and take input in
// reverse, the topmost first.
TEST(LayerSetTest, ChildrenDrawInNameOrderAndTakeInputInReverse)
{
    std::vector<std::string> log;
    auto root = Container();
    for (const char* name : {"10", "9", "b", "a", "-2"}) root->SetByPath(name, Leaf(name, &log));
    // SetByPath fills the work children only, so a commit is needed before anything is displayed.
    root->CommitWorkPage();
    EXPECT_EQ(Names(root->GetDisplayedChildren()), (std::vector<std::string>{"-2", "9", "10", "a", "b"}));

    root->Draw(CMatrix2D(), 1.0f);
    EXPECT_EQ(log, (std::vector<std::string>{"-2", "9", "10", "a", "b"}));
    log.clear();
    root->Process(CMatrix2D(), 1.0f);
    EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "10", "9", "-2"}));
}

// A dotted path creates each missing set along the way, and none of it is displayed before the
// commit.
TEST(LayerSetTest, SetByPathMakesContainersAndShowsNothingUntilCommit)
{
    std::vector<std::string> log;
    auto root = std::make_shared<CVelistoLayer>(nullptr, nullptr);
    auto c = Leaf("c", &log);
    root->SetByPath("a.b.c", c);

    EXPECT_EQ(root->FindByPath("a.b.c"), c);
    auto a = root->FindByPath("a");
    auto ab = root->FindByPath("a.b");
    ASSERT_TRUE(a && ab);
    EXPECT_EQ(a->GetKind(), CLayerSet::KIND_CONTAINER);
    // The intermediate sets are built as CVelistoLayer because the root is one.
    EXPECT_NE(std::dynamic_pointer_cast<CVelistoLayer>(ab), nullptr) << "made of the same class as the root";
    EXPECT_TRUE(root->GetDisplayedChildren().empty());
    root->Draw(CMatrix2D(), 1.0f);
    EXPECT_TRUE(log.empty());

    root->CommitWorkPage();
    root->Draw(CMatrix2D(), 1.0f);
    EXPECT_EQ(log, std::vector<std::string>{"c"});
    // After the commit, the displayed and work child lists are the same object, so no second list
    // exists until the next change.
    EXPECT_EQ(&root->GetDisplayedChildren(), &root->GetWorkChildren());
}

// "01" finds the child stored as "1", and storing "001" replaces it: the log shows one draw, not
// two.
TEST(LayerSetTest, NamesOfEqualValueAddressOneLayer)
{
    std::vector<std::string> log;
    auto root = Container();
    auto one = Leaf("1", &log);
    root->SetByPath("1", one);
    EXPECT_EQ(root->FindByPath("01"), one);

    root->SetByPath("001", Leaf("001", &log));
    root->CommitWorkPage();
    root->Draw(CMatrix2D(), 1.0f);
    EXPECT_EQ(log, std::vector<std::string>{"001"}) << "replaced, not added beside it";
}

// Storing null removes a child from the work list; the displayed list keeps drawing it until the
// next commit.
TEST(LayerSetTest, RemovalTouchesTheWorkChildrenOnly)
{
    std::vector<std::string> log;
    auto root = Container();
    root->SetByPath("a", Leaf("a", &log));
    root->CommitWorkPage();

    root->SetByPath("a", nullptr);
    EXPECT_EQ(root->FindByPath("a"), nullptr);
    root->Draw(CMatrix2D(), 1.0f);
    EXPECT_EQ(log, std::vector<std::string>{"a"}) << "still displayed";

    log.clear();
    root->CommitWorkPage();
    root->Draw(CMatrix2D(), 1.0f);
    EXPECT_TRUE(log.empty());
}

// HasDirtyChild(false) reports a change only where it can reach the screen: a hidden or fully
// transparent container hides changes below it.
TEST(LayerSetTest, DirtyChildrenCountOnlyWhereTheyCanReachTheScreen)
{
    struct Case {
        const char* name;
        std::function<void(CLayerSet& root, CLayerSet& box, CLayerSet& leaf)> change;
        bool dirty;
    };
    // A draw followed by CommitDirty clears the dirty state that building or changing the tree
    // left.
    const auto settle = [](CLayerSet& root) {
        root.Draw(CMatrix2D(), 1.0f);
        root.CommitDirty();
    };
    const Case cases[] = {
        {"a child moves", [](CLayerSet&, CLayerSet&, CLayerSet& leaf) { leaf.SetX(2.0f); }, true},
        {"hiding the container", [](CLayerSet&, CLayerSet& box, CLayerSet&) { box.SetVisible(false); }, true},
        {"a child under a hidden container moves",
         [&](CLayerSet& root, CLayerSet& box, CLayerSet& leaf) {
             box.SetVisible(false);
             settle(root);
             leaf.SetX(2.0f);
         },
         false},
        {"showing the container again",
         [&](CLayerSet& root, CLayerSet& box, CLayerSet& leaf) {
             box.SetVisible(false);
             settle(root);
             leaf.SetX(2.0f);
             box.SetVisible(true);
         },
         true},
        {"a child under a transparent container changes",
         [&](CLayerSet& root, CLayerSet& box, CLayerSet& leaf) {
             box.SetAlpha(0.0f);
             settle(root);
             leaf.SetNegative(true);
         },
         false},
        {"a child leaves at the commit",
         [](CLayerSet& root, CLayerSet&, CLayerSet&) {
             // Removing a child counts as dirty once the commit puts the removal on screen.
             root.SetByPath("box.leaf", nullptr);
             root.CommitWorkPage();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        auto root = Container();
        auto leaf = Leaf("leaf", &log);
        root->SetByPath("box.leaf", leaf);
        root->CommitWorkPage();
        settle(*root);
        // The tree must start clean, so each expected value comes from its case's change alone.
        ASSERT_FALSE(root->HasDirtyChild(false));
        // "box" is the container that SetByPath created for the path "box.leaf".
        c.change(*root, *root->FindByPath("box"), *leaf);
        EXPECT_EQ(c.dirty, root->HasDirtyChild(false));
    }
}

// Paths that lead through an image layer and insertions that would make a cycle leave the tree
// unchanged, as the lookups below show.
TEST(LayerSetTest, PathsThroughNonContainersAndCyclesChangeNothing)
{
    std::vector<std::string> log;
    auto root = Container();
    auto image = std::make_shared<CLayerSet>(nullptr, std::shared_ptr<ILayer>(std::make_shared<CLayer>(nullptr)));
    root->SetByPath("x", image);
    root->SetByPath("x.y", Leaf("y", &log));
    // "x" is an image layer, not a container, so no child "y" can be placed under it.
    EXPECT_EQ(root->FindByPath("x.y"), nullptr);
    EXPECT_EQ(Names(root->GetWorkChildren()), std::vector<std::string>{"x"});
    // Removal never creates the containers it would pass through.
    root->SetByPath("missing.y", nullptr);
    EXPECT_EQ(root->FindByPath("missing"), nullptr) << "removing below a missing name makes nothing";

    auto a = Container();
    root->SetByPath("a", a);
    root->SetByPath("self", root);
    // Placing root, its own ancestor, under a.b, and placing a under itself are refused just as
    // "self" is.
    root->SetByPath("a.b.up", root);
    a->SetByPath("loop", a);
    EXPECT_EQ(root->FindByPath("self"), nullptr);
    EXPECT_EQ(root->FindByPath("a.b.up"), nullptr);
    EXPECT_EQ(a->FindByPath("loop"), nullptr);
}

// Whether a dot byte splits a path depends on the process encoding.
TEST(LayerSetTest, DotsInsideShiftJisCharactersDoNotSplitUnlessUtf8)
{
    std::vector<std::string> log;
    const std::string name = "\x82."; // a lead byte whose second byte is "."
    auto leaf = Leaf("x", &log);
    {
        CEncodingScope encoding(ENCODING_SHIFT_JIS);
        auto root = Container();
        // In Shift_JIS, 0x82 is a lead byte that takes the following "." as its second byte, so
        // the whole name is one child.
        root->SetByPath(name, leaf);
        EXPECT_EQ(Names(root->GetWorkChildren()), std::vector<std::string>{name});
        EXPECT_EQ(root->FindByPath(name), leaf);
    }
    {
        CEncodingScope encoding(ENCODING_UTF8);
        auto root = Container();
        // In UTF-8 the dot splits the path, leaving a child named "\x82".
        root->SetByPath(name, leaf);
        EXPECT_EQ(Names(root->GetWorkChildren()), std::vector<std::string>{"\x82"});
        EXPECT_EQ(root->FindByPath("\x82."), leaf) << "split into \\x82 and the empty name";
    }
}

// With no work page open, setters reach the single page; once one is opened, setters on the set
// reach both pages, while changes made on the work page directly stay on it until the commit.
TEST(LayerSetTest, SettersReachBothPagesButTheOpenedPageAlone)
{
    auto set = std::make_shared<CLayerSet>(nullptr, std::make_shared<CDisplayObject>());
    set->SetX(5.0f);
    EXPECT_EQ(set->GetWorkPage()->GetX(), 5.0f) << "closed: one page";

    auto work = set->OpenWorkPage();
    EXPECT_TRUE(set->IsWorkPageOpen());
    EXPECT_EQ(work->GetX(), 5.0f) << "cloned with state";
    set->SetY(7.0f);
    // Only the work page moves; the displayed X stays at 5.
    work->SetX(20.0f);
    EXPECT_EQ(set->GetX(), 5.0f);
    EXPECT_EQ(set->GetY(), 7.0f);
    EXPECT_EQ(work->GetY(), 7.0f);
    EXPECT_EQ(set->OpenWorkPage(), work) << "opening twice keeps the page";

    set->CommitWorkPage();
    EXPECT_FALSE(set->IsWorkPageOpen());
    EXPECT_EQ(set->GetX(), 20.0f);
    // The commit promotes the work page to be the displayed page rather than copying it back.
    EXPECT_EQ(set->GetWorkPage(), work);
}

// For an image layer, the work page is a separate layer object that shares the surface, and a
// commit at the root reaches nested sets.
TEST(LayerSetTest, ImageLayerPagesCloneTheLayerAndCommitRecursively)
{
    auto screen = MakeScreen(8, 8);
    ASSERT_TRUE(screen);
    auto image = MakeLayer(screen);
    image->SetSurface(MakeImage(2, 2, ISurface::PIXEL_BITS_BGRA32, [](int, int) { return 0xFF112233; }));
    auto root = Container();
    auto set = std::make_shared<CLayerSet>(screen, std::shared_ptr<ILayer>(image));
    root->SetByPath("a.b", set);
    root->CommitWorkPage();

    auto work = std::dynamic_pointer_cast<ILayer>(set->OpenWorkPage());
    ASSERT_TRUE(work);
    EXPECT_NE(work.get(), static_cast<ILayer*>(image.get()));
    EXPECT_EQ(work->GetSurface(), image->GetSurface());
    // Set on the work page only, so the displayed layer stays not draggable until the commit.
    work->SetDraggable(true);
    // Set through the set, so it reaches both the displayed layer and the work page.
    set->SetColorKey(0x00FF00);
    EXPECT_FALSE(set->IsDraggable());
    EXPECT_EQ(image->GetColorKey(), 0x00FF00);
    EXPECT_EQ(work->GetColorKey(), 0x00FF00);

    root->CommitWorkPage(); // reaches a.b through a
    EXPECT_FALSE(set->IsWorkPageOpen());
    EXPECT_TRUE(set->IsDraggable());
}

// Two overlapping opaque images and a half-transparent one under a container at (3, 2).
struct CScene {
    // A 40 x 30 screen; the group is given the screen so that it can draw its children into an
    // image of its own.
    std::shared_ptr<CGdiRenderer> screen = MakeScreen(40, 30);
    std::shared_ptr<CLayerSet> root = Container();
    std::shared_ptr<CLayerSet> group = std::make_shared<CLayerSet>(screen);

    CScene()
    {
        // Image 1 spans (0, 0)-(9, 7) in the group, image 2 spans (5, 4)-(16, 9), and image 3,
        // half-transparent red, spans (8, 1)-(13, 6).
        Add("1", 10, 8, 0, 0, [](int x, int y) { return 0xFF000000u | (x * 20) << 16 | (y * 25); });
        Add("2", 12, 6, 5, 4, [](int x, int) { return 0xFF00FF00u | x; });
        Add("3", 6, 6, 8, 1, [](int, int) { return 0x80FF0000u; });
        group->SetX(3.0f);
        group->SetY(2.0f);
        root->SetByPath("g", group);
        root->CommitWorkPage();
    }
    template <typename F>
    void Add(const char* name, int w, int h, float x, float y, F f)
    {
        auto layer = MakeLayer(screen);
        layer->SetSurface(MakeImage(w, h, ISurface::PIXEL_BITS_BGRA32, f));
        layer->SetX(x);
        layer->SetY(y);
        group->SetByPath(name, std::make_shared<CLayerSet>(screen, std::shared_ptr<ILayer>(layer)));
    }
    // The displayed pages, or with work the pages being built.
    std::vector<int> Frame(bool work = false)
    {
        // Drawing goes to the screen itself, and it is cleared so that no pixels from an earlier
        // frame are left behind.
        screen->SetRenderTarget(nullptr);
        screen->Clear();
        if (work) {
            root->ProcessWorkPage(CMatrix2D(), 1.0f);
            root->DrawWorkPage(CMatrix2D(), 1.0f);
        } else {
            root->Process(CMatrix2D(), 1.0f);
            root->Draw(CMatrix2D(), 1.0f);
        }
        // Clears the dirty marks as a full frame would, so the next frame sees only later changes.
        root->CommitDirty();
        std::vector<int> pixels;
        for (int y = 0; y < screen->GetHeight(); ++y)
            for (int x = 0; x < screen->GetWidth(); ++x)
                pixels.push_back(screen->GetPixel(TPoint<int>(x, y)) & 0xFFFFFF);
        return pixels;
    }
};

// The composed image passes through one more 8-bit blend than the direct drawing: each channel
// may lose a little to the kernels' shifts, but nothing may appear, vanish or move.
void ExpectClose(const std::vector<int>& got, const std::vector<int>& expected, const char* what)
{
    // Zero must stay zero and non-zero must stay non-zero, and no channel may differ by more than
    // 3.
    ASSERT_EQ(got.size(), expected.size());
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i] == 0, expected[i] == 0) << what << " at pixel " << i;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(((got[i] >> shift) & 0xFF) - ((expected[i] >> shift) & 0xFF)));
    }
    EXPECT_LE(worst, 3) << what;
}

TEST(LayerSetIntermediateTest, MatchesTheSameTreeDrawnDirectly)
{
    CScene direct;
    ASSERT_TRUE(direct.screen);
    const std::vector<int> expected = direct.Frame();
    // (9, 7) on screen is (6, 5) in the group, where images 1 and 2 overlap, so the scene cannot
    // be blank there.
    EXPECT_NE(expected[(2 + 5) * 40 + 3 + 6], 0) << "the scene draws something";

    CScene cached;
    cached.group->SetIntermediateRender(true);
    ExpectClose(cached.Frame(), expected, "first frame");
    ASSERT_TRUE(cached.group->GetSurface());
    // Image 2 reaches x = 5 + 12 = 17, the widest child, and the bounds start at the group origin,
    // not at the children's left edge.
    EXPECT_EQ(cached.group->GetSurface()->GetWidth(), 17) << "bounds of the children from the origin";
    ExpectClose(cached.Frame(), expected, "the cached image again");

    // The same move on both scenes: the cached image must be redrawn, not reused.
    cached.group->FindByPath("2")->SetX(9.0f);
    direct.group->FindByPath("2")->SetX(9.0f);
    ExpectClose(cached.Frame(), direct.Frame(), "a moved child redraws the image");
}

TEST(LayerSetIntermediateTest, ClipSelectsTheAreaAndAnEmptySetClearsItsImage)
{
    CScene scene;
    ASSERT_TRUE(scene.screen);
    scene.group->SetIntermediateRender(true);
    // A clip of 4 x 3 starting at (5, 4) in group coordinates, which is image 2's top-left corner.
    scene.group->SetClip(TRect<float>(5.0f, 4.0f, 4.0f, 3.0f));
    const std::vector<int> pixels = scene.Frame();
    // The clip's area (5, 4)-(8, 6) lands at the group's origin (3, 2).
    EXPECT_NEAR(pixels[2 * 40 + 3] >> 8, 0xFF, 2) << "green of image 2";
    EXPECT_EQ(pixels[2 * 40 + 2], 0);
    // Column 7 is 3 + 4, just past the 4-pixel clip width, so it must stay empty.
    EXPECT_EQ(pixels[5 * 40 + 7], 0);
    EXPECT_EQ(scene.group->GetSurface()->GetWidth(), 4);

    // With every child removed and committed, the image must be cleared rather than keep the old
    // drawing.
    for (const char* name : {"1", "2", "3"}) scene.group->SetByPath(name, nullptr);
    scene.group->CommitWorkPage();
    scene.Frame();
    auto image = scene.group->GetSurface();
    ASSERT_TRUE(image);
    for (int y = 0; y < image->GetHeight(); ++y)
        for (int x = 0; x < image->GetWidth(); ++x) EXPECT_EQ(image->GetPixel(TPoint<int>(x, y)), 0) << x << "," << y;
}

TEST(LayerSetIntermediateTest, FormatChangeRebuildsTheSurface)
{
    CScene scene;
    ASSERT_TRUE(scene.screen);
    scene.group->SetIntermediateRender(true);
    scene.Frame();
    auto first = scene.group->GetSurface();
    scene.group->SetIntermediateFormat(ISurface::PIXEL_BITS_BGRA32);
    scene.Frame();
    // Setting the format the image already has keeps the same surface object; only a real change
    // rebuilds it.
    EXPECT_EQ(scene.group->GetSurface(), first) << "same format: nothing changes";
    scene.group->SetIntermediateFormat(ISurface::PIXEL_BITS_BGRX32);
    scene.Frame();
    ASSERT_TRUE(scene.group->GetSurface());
    EXPECT_EQ(scene.group->GetSurface()->GetBits(), ISurface::PIXEL_BITS_BGRX32);
}

TEST(LayerSetIntermediateTest, AMaskSetsTheImageSizeAndTheClipStillSelectsTheArea)
{
    CScene direct;
    ASSERT_TRUE(direct.screen);
    const std::vector<int> expected = direct.Frame();

    CScene masked;
    masked.group->SetIntermediateRender(true);
    // The mask is 20 x 10, larger than the 17-pixel-wide bounds of the children, and sets the
    // image size.
    masked.group->SetMask(MakeMask(20, 10, [](int, int) { return 255; }));
    masked.group->SetClip(TRect<float>(5.0f, 4.0f, 4.0f, 3.0f));
    const std::vector<int> pixels = masked.Frame();
    auto image = masked.group->GetSurface();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), 20);
    EXPECT_EQ(image->GetHeight(), 10);
    // As without a mask, the clip's area (5, 4)-(8, 6) lands at the group's origin (3, 2).
    std::vector<int> clipped(expected.size(), 0);
    // Screen points (8, 6)-(11, 8) of the direct frame, the group origin plus the clip origin, are
    // moved to the group origin (3, 2).
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) clipped[(2 + y) * 40 + 3 + x] = expected[(2 + 4 + y) * 40 + 3 + 5 + x];
    ExpectClose(pixels, clipped, "masked and clipped");

    // An 8 x 6 mask is smaller than the children's bounds, so the image shrinks to the mask.
    masked.group->SetMask(MakeMask(8, 6, [](int, int) { return 255; }));
    masked.Frame();
    ASSERT_TRUE(masked.group->GetSurface());
    EXPECT_EQ(masked.group->GetSurface()->GetWidth(), 8) << "a masked image is never larger than its mask";
    EXPECT_EQ(masked.group->GetSurface()->GetHeight(), 6);
}

// Drawing the work page makes its own image and leaves the displayed page's image untouched until
// the commit.
TEST(LayerSetIntermediateTest, TheWorkPageDrawsAnImageOfItsOwn)
{
    CScene direct;
    ASSERT_TRUE(direct.screen);
    const std::vector<int> before = direct.Frame();
    direct.group->SetByPath("2", nullptr);
    direct.root->CommitWorkPage();
    const std::vector<int> after = direct.Frame();

    CScene cached;
    cached.group->SetIntermediateRender(true);
    ExpectClose(cached.Frame(), before, "first frame");
    auto displayed = cached.group->GetSurface();
    cached.group->SetByPath("2", nullptr);
    ExpectClose(cached.Frame(true), after, "the work page without image 2");
    // The displayed page still holds the same surface after the work page was drawn.
    EXPECT_EQ(cached.group->GetSurface(), displayed);
    ExpectClose(cached.Frame(), before, "the displayed page keeps its image");
    cached.root->CommitWorkPage();
    ExpectClose(cached.Frame(), after, "committed");
}

// CollectLayers keys each set by its full dotted path, the starting path included, and reads the
// work children, so nothing needs to be committed.
TEST(VelistoLayerTest, CollectLayersListsTheSubtreeFromTheWorkChildren)
{
    auto root = std::make_shared<CVelistoLayer>(nullptr, nullptr);
    auto leaf = [] { return std::make_shared<CVelistoLayer>(nullptr, nullptr, std::make_shared<CDisplayObject>()); };
    root->SetByPath("a.b.c", leaf());
    root->SetByPath("a.b.d.e", leaf());
    root->SetByPath("a.z", leaf());

    CVelistoLayer::TLayerMap found;
    root->CollectLayers("a.b", found);
    std::set<std::string> keys;
    for (const auto& entry : found) keys.insert(entry.first);
    // "a.z" is beside "a.b", not under it, so it is left out.
    EXPECT_EQ(keys, (std::set<std::string>{"a.b", "a.b.c", "a.b.d", "a.b.d.e"}));
    EXPECT_EQ(found["a.b.d.e"], root->FindByPath("a.b.d.e"));

    found.clear();
    root->CollectLayers("nothing", found);
    EXPECT_TRUE(found.empty());
}

TEST(VelistoLayerTest, TweensStopWithTheLayerAndFinishOnRequest)
{
    float stopped = 0.0f, finished = 0.0f;
    auto layer = std::make_shared<CVelistoLayer>(nullptr, nullptr);
    layer->AddTweenId(
        RegisterTween(std::make_unique<TTween<float>>([&](float v) { finished = v; }, 0.0f, 9.0f, 100, 0)));
    // Finishing a tween runs it to its final value of 9 and drops its id from the layer.
    layer->FinishTweens();
    EXPECT_EQ(finished, 9.0f);
    EXPECT_TRUE(layer->GetTweenIds().empty());
    layer->FinishTweens(); // nothing left: nothing happens

    layer->AddTweenId(
        RegisterTween(std::make_unique<TTween<float>>([&](float v) { stopped = v; }, 1.0f, 2.0f, 100, 0)));
    // Destroying the layer stops its tweens, so the tick afterwards never calls the callback.
    layer.reset();
    TickTweens(50);
    EXPECT_EQ(stopped, 0.0f) << "stopped, never updated";
    EXPECT_EQ(FindTween(2), nullptr);
}

// Suspending twice must not overwrite the remembered states; resuming restores only the layers
// that were draggable.
TEST(VelistoLayerTest, SuspendDraggingRestoresOnlyWhatWasDraggable)
{
    auto make = [](bool draggable) {
        auto image = std::make_shared<CLayer>(nullptr);
        image->SetDraggable(draggable);
        return std::make_shared<CVelistoLayer>(nullptr, nullptr, std::shared_ptr<ILayer>(image));
    };
    auto root = std::make_shared<CVelistoLayer>(nullptr, nullptr);
    root->SetByPath("on", make(true));
    root->SetByPath("g.off", make(false));
    root->SuspendDragging(true);
    root->SuspendDragging(true);
    EXPECT_FALSE(root->FindByPath("on")->IsDraggable());
    root->SuspendDragging(false);
    EXPECT_TRUE(root->FindByPath("on")->IsDraggable());
    EXPECT_FALSE(root->FindByPath("g.off")->IsDraggable());
}

// Records what is given back instead of counting.
class CReleaseLog : public CSurfaceManager {
public:
    CReleaseLog() : CSurfaceManager([] { return std::make_shared<CSurface>(); }, nullptr, 0) {}
    // Records every surface handed back, instead of counting references, so the test can check the
    // order and the number of releases.
    void Release(const ISurface* surface) override { released.push_back(surface); }
    std::vector<const ISurface*> released;
};

// When the work page shares the displayed image, that image is released once; when the work page
// holds its own image, both are released, the original first.
TEST(VelistoLayerTest, DestructionGivesEachImageBackOnce)
{
    auto manager = std::make_shared<CReleaseLog>();
    auto surface = MakeImage(2, 2, ISurface::PIXEL_BITS_BGRA32, [](int, int) { return 0xFF000000u; });
    auto image = std::make_shared<CLayer>(nullptr);
    image->SetSurface(surface);
    auto layer = std::make_shared<CVelistoLayer>(nullptr, manager, std::shared_ptr<ILayer>(image));
    layer->OpenWorkPage(); // the work page shares the image
    layer.reset();
    EXPECT_EQ(manager->released, std::vector<const ISurface*>{surface.get()});

    auto replaced = MakeImage(2, 2, ISurface::PIXEL_BITS_BGRA32, [](int, int) { return 0xFF000000u; });
    manager->released.clear();
    layer = std::make_shared<CVelistoLayer>(nullptr, manager, std::shared_ptr<ILayer>(image));
    std::dynamic_pointer_cast<ILayer>(layer->OpenWorkPage())->SetSurface(replaced);
    layer.reset();
    EXPECT_EQ(manager->released, (std::vector<const ISurface*>{surface.get(), replaced.get()}));
}

TEST(VelistoLayerTest, EventSwitchReachesTheWholeSubtree)
{
    auto root = std::make_shared<CVelistoLayer>(nullptr, nullptr);
    root->SetByPath(
        "g.h.img",
        std::make_shared<CVelistoLayer>(nullptr, nullptr, std::shared_ptr<ILayer>(std::make_shared<CLayer>(nullptr))));
    // Switching one event off at the root must reach the image three levels down, while other
    // events stay on.
    root->SetEventEnabled(ILayer::EVENT_CLICK, false);
    EXPECT_FALSE(root->FindByPath("g.h.img")->IsEventEnabled(ILayer::EVENT_CLICK));
    EXPECT_TRUE(root->FindByPath("g.h.img")->IsEventEnabled(ILayer::EVENT_ROLLOVER));
}

} // namespace
} // namespace velisto
