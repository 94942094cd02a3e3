// The backlog: recorded message pages with their font stacks, its archive form, the page view and the scroll list.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/display_object.h"
#include "framework/geometry.h"
#include "framework/script_block.h"
#include "framework/serializer.h"
#include "text/font_property.h"
#include "text/linkable_text_layer.h"

namespace velisto {

// Archive list operations shared with the save manager. Each list is a u32 count followed by one
// nested block per element. Readers leave the container unchanged when the key is absent and stop at
// the first element block they cannot enter, so a damaged count never makes empty elements.
using TBlockVector = std::vector<CScriptBlock>;
using TFontPropertyDeque = std::deque<CFontProperty>;

void SaveBlockVector(CSerializer& archive, const TBlockVector& blocks);
bool LoadBlockVector(CSerializer& archive, TBlockVector& blocks);
void SaveFontPropertyDeque(CSerializer& archive, const TFontPropertyDeque& fonts);
bool LoadFontPropertyDeque(CSerializer& archive, TFontPropertyDeque& fonts);
void SaveTweenInfo(CSerializer& archive, const CTextLayer::CTweenInfo& info);
void LoadTweenInfo(CSerializer& archive, CTextLayer::CTweenInfo& info);
void SaveTweenInfoVector(CSerializer& archive, const CTextLayer::TTweenInfoList& list, std::uint32_t key);
bool LoadTweenInfoVector(CSerializer& archive, CTextLayer::TTweenInfoList& list, std::uint32_t key);

// Makes the font the layer's property. The built-in default face is kept in Shift-JIS; a layer of
// another encoding gets it in its own, as a new text layer has it.
void ApplyFontToLayer(CTextLayer& layer, const CFontProperty& font);

// Also a display object: the scroll list, where every page has a place in one tall list and only the
// pages in view own a text layer. Its vertical position is the scroll position.
class CBackLog : public CDisplayObject, public ISerializable {
public:
    using TFontStack = std::deque<CFontProperty>;

    class CPage : public ISerializable {
    public:
        void Save(CSerializer& archive) const override;
        void Load(CSerializer& archive) override;

        float left = 0;
        float top = 0;
        float right = 0;
        float bottom = 0;
        // The page's place in the scroll list; not saved.
        struct {
            float left = 0, top = 0, right = 0, bottom = 0;
        } box;
        std::string annotation;
        std::shared_ptr<CLinkableTextLayer> pageLayer;
        float listY = 0;
    };

    // What the backlog asks of the interpreter; an empty member does nothing.
    struct CCallbacks {
        // A voice link of a replayed page was clicked; the block is the page's [voice].
        std::function<void(const CScriptBlock& voice)> playVoice;
        // The game area in screen pixels (the screen less its side bars); without it the whole
        // screen of the page template's renderer.
        std::function<TRect<float>()> gameArea;
        // The font in which the scroll list shows a page recorded without its fonts; without it the
        // message layer's font as it was when the backlog was made.
        std::function<CFontProperty()> pageFont;
    };

    // The newest pages kept: one more is added after the oldest goes, so this many at most.
    static constexpr std::size_t kMaxPages = 101;

    // The scroll list's page layers are clones of the message layer's clone taken here.
    explicit CBackLog(CCallbacks callbacks = {}, const std::shared_ptr<CLinkableTextLayer>& messageLayer = nullptr);

    // Records a page that printed text; the font record is the stack as the page began.
    void AddPage(const TFontStack& fontRecord, const TBlockVector& pageRecord, bool includeFont,
                 const std::string& annotation, const std::shared_ptr<CLinkableTextLayer>& layer);
    void Save(CSerializer& archive) const override;
    // Closes an open view first; the three queues come out the same length (see the source).
    void Load(CSerializer& archive) override;

    // Replays a page record into the layer; the scroll flag puts every font at the top.
    void RenderPage(const TFontStack& fontStack, const TBlockVector& pageRecord, bool scroll,
                    const std::shared_ptr<CLinkableTextLayer>& layer);
    // True when the view stays closed: no layer or no page.
    bool OpenPageView(const std::shared_ptr<CLinkableTextLayer>& layer);
    // True asks the caller to leave the backlog.
    bool FlipPage(bool back, bool forward);
    void Close();
    bool IsOpen() const { return m_boundLayer != nullptr; }

    // Scroll list. True when there is no page to show (nothing changes then).
    bool ResetScroll();
    // Moves the list within scrollLimit..0; a list that fits on the screen does not move.
    void SetY(float v) override;
    void ProcessChildren(const CMatrix2D& world, float alpha);
    void PaintChildren(const CMatrix2D& world, float alpha);
    void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits) override;
    void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits) override;
    int GetDirty() const override;
    void CommitDirty() override;

    // Every page gone, as [backloglayer]'s clear does while nothing is shown.
    void Clear();
    // Trims to the newest count pages or pads with empty ones; only tests use it.
    void SetPageCount(int count);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }

    std::deque<CPage>& GetPages() { return m_pages; }
    std::deque<TFontStack>& GetFontStacks() { return m_fontStacks; }
    std::deque<TBlockVector>& GetPageRecords() { return m_pageRecords; }
    int GetFirstShown() const { return m_firstShown; }
    int GetLastShown() const { return m_lastShown; }
    // Pages laid out by the scroll list; pages recorded later join at its next layout.
    int GetListCount() const { return m_listCount; }
    const std::shared_ptr<CLinkableTextLayer>& GetBoundLayer() const { return m_boundLayer; }

    float marginTop = 0;
    float marginMiddle = 0;
    float marginBottom = 0;
    float scrollLimit = 0;
    CTextLayer::TTweenInfoList downIn;
    CTextLayer::TTweenInfoList downOut;
    CTextLayer::TTweenInfoList upIn;
    CTextLayer::TTweenInfoList upOut;

private:
    void ShowPage(int index, const CTextLayer::TTweenInfoList& reveal);
    void PlayVoice(const CScriptBlock& block, const std::weak_ptr<CLinkableTextLayer>& layer);
    void EqualizeQueues();
    TOutline VisibleArea(const CMatrix2D& world) const;
    void LayOut(const CMatrix2D& world, TOutline& visible);
    bool PageInView(int index, const TOutline& visible) const;
    void MakePageLayer(int index);
    void ReleasePageLayer(int index);
    void ReleaseShownLayers();
    void ForgetLayout();
    void ShiftListAfterDrop();

    CCallbacks m_callbacks;
    std::deque<CPage> m_pages;
    std::deque<TFontStack> m_fontStacks;
    std::deque<TBlockVector> m_pageRecords;
    int m_firstShown = -1;
    int m_lastShown = -1;
    int m_listCount = 0;
    std::shared_ptr<CLinkableTextLayer> m_boundLayer;
    std::shared_ptr<CLinkableTextLayer> m_pageTemplate;
};

} // namespace velisto
