// The backlog: recording pages, the archive form of pages, font stacks, blocks and effect lists, the page view.
#include "text/backlog.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "framework/text_encoding.h"

namespace velisto {

namespace {

// Archive keys of the backlog's own fields. Save writes them in the order pages, font stacks, page
// records, then the four tween lists; the keys, not that order, are what Load looks up.
constexpr std::uint32_t kPagesKey = 7;
constexpr std::uint32_t kFontStacksKey = 1;
constexpr std::uint32_t kPageRecordsKey = 2;
constexpr std::uint32_t kDownInKey = 3;
constexpr std::uint32_t kDownOutKey = 4;
constexpr std::uint32_t kUpInKey = 5;
constexpr std::uint32_t kUpOutKey = 6;

// One element in its own nested block; true when the block is not there.
bool LoadElementBlock(CSerializer& archive, ISerializable& element)
{
    // True leaves the element as it was and the archive outside any block. Otherwise the element
    // reads itself inside the block, and the block is left again before the next one.
    if (archive.EnterBlock(0, true)) return true;
    element.Load(archive);
    archive.LeaveBlock();
    return false;
}

// Count, then elements until the count or the first element that cannot be read. True when the
// count itself is unreadable or more than the data can hold (the container is then empty).
template <class TContainer, class TRead>
bool ReadListBody(CSerializer& archive, TContainer& container, std::uint32_t minBytes, TRead read)
{
    // Clearing first is what makes an unreadable count leave the container empty rather than
    // keeping old entries.
    container.clear();
    std::uint32_t count = 0;
    if (archive.ReadCount(count, minBytes)) return true;
    for (std::uint32_t i = 0; i < count; ++i) {
        typename TContainer::value_type element{};
        // A failing element is not pushed, and later ones are not read. Example: count 5 with the
        // third element block missing gives a container of 2.
        if (read(element)) break;
        container.push_back(std::move(element));
    }
    return false;
}

// The same under a key; true only when the key is absent (the container is then unchanged).
template <class TContainer, class TRead>
bool LoadList(CSerializer& archive, TContainer& container, std::uint32_t key, std::uint32_t minBytes, TRead read)
{
    // The body's own result is dropped, so a key that is present but has a bad count still returns
    // false, with an empty container.
    if (archive.EnterBlock(key, false)) return true;
    ReadListBody(archive, container, minBytes, read);
    return false;
}

template <class TContainer>
bool LoadObjectList(CSerializer& archive, TContainer& container, std::uint32_t key)
{
    // A minimum of 0 bytes per element puts no size check on the count; each element still needs
    // its own nested block.
    return LoadList(archive, container, key, 0, [&archive](typename TContainer::value_type& element) {
        return LoadElementBlock(archive, element);
    });
}

template <class TContainer>
void SaveObjectList(CSerializer& archive, const TContainer& container, std::uint32_t key)
{
    // Each element goes into its own nested block, which LoadElementBlock enters with key 0 on the
    // way back.
    archive.BeginValue(key, false);
    archive.WriteCount(container.size());
    for (const auto& element : container) archive.SaveElement(element);
}

// Older archives kept the offset as an integer: alpha in 1/255, scales in 16.16 fixed point.
float LegacyDiff(int property, std::int32_t coded)
{
    // Example: 255 gives 1.0 and 128 gives about 0.502.
    if (property == CTextLayer::CTweenInfo::PROPERTY_ALPHA) return static_cast<float>(coded / 255.0);
    if (property == CTextLayer::CTweenInfo::PROPERTY_XSCALE || property == CTextLayer::CTweenInfo::PROPERTY_YSCALE) {
        // Example for a scale: 98304 (0x18000) gives whole 100 and part (32768*100)>>16 = 50, so
        // (100+50)/100 = 1.5. The fraction is cut to hundredths.
        const std::int64_t whole = (static_cast<std::int64_t>(coded) >> 16) * 100;
        const std::int64_t part = (static_cast<std::int64_t>(coded % 65536) * 100) >> 16;
        return static_cast<float>((whole + part) / 100.0);
    }
    return static_cast<float>(coded);
}

// An absent or unreadable key leaves the target as it was. Any nonzero byte counts as true.
void ReadFlagByte(CSerializer& archive, bool& target, std::uint32_t key)
{
    std::uint8_t value = 0;
    if (!archive.ReadByte(value, key)) target = value != 0;
}

// Like ReadFlagByte, a missing key keeps the target's current value, so the defaults of the object
// being loaded stay.
void ReadInt(CSerializer& archive, int& target, std::uint32_t key)
{
    std::int32_t value = 0;
    if (!archive.ReadValue32(value, key)) target = value;
}

} // namespace

// Only the CTextProperty part of the font is copied; anything CFontProperty adds stays out of the
// layer.
void ApplyFontToLayer(CTextLayer& layer, const CFontProperty& font)
{
    CTextProperty& property = layer.GetProperty();
    property = static_cast<const CTextProperty&>(font);
    if (layer.GetEncoding() != ENCODING_UTF8) return;
    // Only a face equal to the built-in default is converted. Any other face name is taken as it
    // stands, in whatever encoding it was written.
    for (std::string* face : {&property.face, &property.rubyface})
        if (*face == CTextProperty::DEFAULT_FACE) *face = ConvertSjisToUtf8(*face);
}

// ---- list operations ----

void SaveBlockVector(CSerializer& archive, const TBlockVector& blocks) { SaveObjectList(archive, blocks, 0); }

// Key 0, because a block vector is nested inside a record list or another caller's block.
bool LoadBlockVector(CSerializer& archive, TBlockVector& blocks) { return LoadObjectList(archive, blocks, 0); }

namespace {

// One font stack or page record inside a list of them: an unreadable count ends the list.
bool ReadNestedFonts(CSerializer& archive, TFontPropertyDeque& fonts)
{
    // The returned flag tells the outer list whether to stop; a stack read before the failure is
    // kept.
    return ReadListBody(archive, fonts, 0, [&archive](CFontProperty& font) { return LoadElementBlock(archive, font); });
}

bool ReadNestedBlocks(CSerializer& archive, TBlockVector& blocks)
{
    return ReadListBody(archive, blocks, 0,
                        [&archive](CScriptBlock& block) { return LoadElementBlock(archive, block); });
}

} // namespace

void SaveFontPropertyDeque(CSerializer& archive, const TFontPropertyDeque& fonts) { SaveObjectList(archive, fonts, 0); }

bool LoadFontPropertyDeque(CSerializer& archive, TFontPropertyDeque& fonts)
{
    // Returns true only when block 0 is absent, leaving the fonts unchanged; a bad count inside
    // still returns false with an empty deque.
    if (archive.EnterBlock(0, false)) return true;
    ReadNestedFonts(archive, fonts);
    return false;
}

void SaveTweenInfo(CSerializer& archive, const CTextLayer::CTweenInfo& info)
{
    // Version 1 under key 10 marks diff as stored directly; an archive without key 10 reads as
    // version 0.
    archive.WriteValue32(std::uint32_t{1}, 10);
    archive.WriteValue32(static_cast<std::int32_t>(info.property), 5);
    archive.WriteBool(info.wholeBlock, 8);
    archive.WriteValue32(static_cast<std::int32_t>(info.ease), 4);
    archive.WriteValue32(info.diff, 3);
    archive.WriteValue32(static_cast<std::int32_t>(info.time), 7);
    archive.WriteValue32(static_cast<std::int32_t>(info.delay), 6);
    archive.WriteBool(info.random, 9);
    archive.WriteValue32(static_cast<std::int32_t>(info.yoyo), 2);
    archive.WriteBool(info.out, 1);
}

void LoadTweenInfo(CSerializer& archive, CTextLayer::CTweenInfo& info)
{
    std::uint32_t version = 0;
    archive.ReadValue32(version, 10);
    // Each field whose key is missing keeps the value info already had.
    ReadInt(archive, info.property, 5);
    ReadFlagByte(archive, info.wholeBlock, 8);
    ReadInt(archive, info.ease, 4);
    // The property must be read before this point, because the legacy decoding depends on it.
    if (version == 0) {
        std::int32_t coded = 0;
        if (!archive.ReadValue32(coded, 3)) info.diff = LegacyDiff(info.property, coded);
    } else {
        // From version 1 on, diff is stored as is, so no conversion is applied.
        archive.ReadValue32(info.diff, 3);
    }
    ReadInt(archive, info.time, 7);
    ReadInt(archive, info.delay, 6);
    ReadFlagByte(archive, info.random, 9);
    ReadInt(archive, info.yoyo, 2);
    ReadFlagByte(archive, info.out, 1);
}

void SaveTweenInfoVector(CSerializer& archive, const CTextLayer::TTweenInfoList& list, std::uint32_t key)
{
    archive.BeginValue(key, false);
    archive.WriteCount(list.size());
    for (const CTextLayer::CTweenInfo& info : list) {
        // Each tween gets its own nested block, the form LoadTweenInfoVector enters.
        archive.BeginValue(0, true);
        SaveTweenInfo(archive, info);
        archive.EndBlock();
    }
}

bool LoadTweenInfoVector(CSerializer& archive, CTextLayer::TTweenInfoList& list, std::uint32_t key)
{
    return LoadList(archive, list, key, 0, [&archive](CTextLayer::CTweenInfo& info) {
        // A missing tween block ends the list; tweens read so far stay.
        if (archive.EnterBlock(0, true)) return true;
        LoadTweenInfo(archive, info);
        archive.LeaveBlock();
        return false;
    });
}

// ---- pages ----

void CBackLog::CPage::Save(CSerializer& archive) const
{
    // Only the rectangle and annotation are archived; the list box, page layer and list position
    // are rebuilt by the next layout.
    archive.WriteValue32(left, 0);
    archive.WriteValue32(top, 1);
    archive.WriteValue32(right, 2);
    archive.WriteValue32(bottom, 3);
    archive.WriteString(annotation, 4);
}

void CBackLog::CPage::Load(CSerializer& archive)
{
    // Each coordinate is zeroed before reading, so a missing key gives 0 rather than a stale
    // value; the annotation is not reset.
    float* const fields[] = {&left, &top, &right, &bottom};
    for (std::uint32_t key = 0; key < 4; ++key) {
        *fields[key] = 0;
        archive.ReadValue32(*fields[key], key);
    }
    archive.ReadString(annotation, 4);
}

// ---- recording ----

CBackLog::CBackLog(CCallbacks callbacks, const std::shared_ptr<CLinkableTextLayer>& messageLayer)
    : m_callbacks(std::move(callbacks))
{
    // Without a message layer there is no template. The scroll list then makes no page layers, and
    // the visible area comes only from the gameArea callback.
    if (!messageLayer) return;
    // A clone that is not a CLinkableTextLayer leaves the template null, with the same effect.
    m_pageTemplate = std::dynamic_pointer_cast<CLinkableTextLayer>(messageLayer->Clone(true));
    // Text the layer held now would stand on every page of the list.
    if (m_pageTemplate) m_pageTemplate->Clear();
}

void CBackLog::AddPage(const TFontStack& fontRecord, const TBlockVector& pageRecord, bool includeFont,
                       const std::string& annotation, const std::shared_ptr<CLinkableTextLayer>& layer)
{
    const auto isPrint = [](const CScriptBlock& block) { return block.GetName() == "print"; };
    // A page that printed nothing is not recorded at all, so the three queues do not grow.
    if (std::none_of(pageRecord.begin(), pageRecord.end(), isPrint)) return;
    // The check runs before the push, so the count peaks at kMaxPages. The three queues drop their
    // oldest entries together to keep index i naming one page in each.
    while (m_pages.size() >= kMaxPages) {
        m_pages.pop_front();
        if (!m_fontStacks.empty()) m_fontStacks.pop_front();
        if (!m_pageRecords.empty()) m_pageRecords.pop_front();
        ShiftListAfterDrop();
    }

    CPage page;
    page.annotation = annotation;
    if (layer) {
        TOutlineList outlines;
        // Outlines are collected with the identity matrix, so the box is in the layer's own
        // coordinates. Left and top stay 0, and right and bottom hold width and height. Example:
        // points with x from 10 to 310 and y from 20 to 120 give right 300 and bottom 100.
        layer->CollectOutline(outlines, CMatrix2D(), true);
        float minX = std::numeric_limits<float>::max(), minY = minX;
        float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
        for (const TOutline& outline : outlines) {
            for (const TOutlinePoint& point : outline.outer()) {
                minX = std::min(minX, point.x());
                minY = std::min(minY, point.y());
                maxX = std::max(maxX, point.x());
                maxY = std::max(maxY, point.y());
            }
        }
        // A layer that drew nothing has no box; the page then has no size rather than a negative one.
        if (minX <= maxX && minY <= maxY) {
            page.right = maxX - minX;
            page.bottom = maxY - minY;
        }
    }
    m_pages.push_back(std::move(page));

    TFontStack fonts;
    TBlockVector record;
    if (includeFont) {
        record = pageRecord;
        if (!fontRecord.empty()) {
            // Each [/font] with no earlier [font] on the page pops a font that was already on the
            // stack when the page began.
            std::size_t opens = 0;
            std::size_t closes = 0;
            for (const CScriptBlock& block : pageRecord) {
                if (block.GetName() == "font")
                    ++opens;
                else if (block.GetName() == "/font")
                    opens > 0 ? --opens : ++closes;
            }
            // Example: a stack of 4, with a page of [/font][/font][font][/font], gives closes 2.
            // The newest min(3,4) = 3 fonts are kept, which is the current font plus the two it
            // closes back to.
            const std::size_t keep = std::min(closes + 1, fontRecord.size());
            fonts.assign(fontRecord.end() - static_cast<std::ptrdiff_t>(keep), fontRecord.end());
        }
    } else {
        for (const CScriptBlock& block : pageRecord) {
            const std::string& name = block.GetName();
            // Without fonts, the record loses every font block and the stack stays empty. The
            // scroll list then falls back to the pageFont callback.
            if (name != "fontinit" && name != "font" && name != "/font") record.push_back(block);
        }
    }
    if (!annotation.empty()) {
        // Only the stored copy is stamped; the caller's page record is not changed.
        for (CScriptBlock& block : record)
            if (isPrint(block)) block.SetParameter("annotation", annotation);
    }
    m_fontStacks.push_back(std::move(fonts));
    m_pageRecords.push_back(std::move(record));
}

void CBackLog::Clear()
{
    m_pages.clear();
    m_fontStacks.clear();
    m_pageRecords.clear();
    // A laid-out scroll list loses its indexes. Its page layers went with the pages just cleared.
    if (!m_boundLayer && m_firstShown >= 0) {
        ForgetLayout();
        AddDirty(DIRTY_APPEARANCE);
    }
}

// The oldest page went while the scroll list is laid out: its indexes follow their pages, and pages
// recorded since wait for the next layout.
void CBackLog::ShiftListAfterDrop()
{
    // Only the scroll list's indexes move. Example: shown pages 95..100 of 101 become 94..99, and
    // the list count becomes 100. A first index of 0 stays 0.
    if (m_boundLayer || m_lastShown < 0) return;
    --m_listCount;
    --m_lastShown;
    m_firstShown = std::max(m_firstShown - 1, 0);
    AddDirty(DIRTY_APPEARANCE);
    if (m_lastShown < 0) ForgetLayout();
}

void CBackLog::SetPageCount(int count)
{
    // A negative count is treated as 0.
    const auto wanted = static_cast<std::size_t>(std::max(count, 0));
    m_pageRecords.resize(wanted);
    EqualizeQueues();
}

// ---- archive ----

void CBackLog::Save(CSerializer& archive) const
{
    SaveObjectList(archive, m_pages, kPagesKey);
    // Each font stack and page record is written as its own nested block with its own count.
    archive.BeginValue(kFontStacksKey, false);
    archive.WriteCount(m_fontStacks.size());
    for (const TFontStack& stack : m_fontStacks) SaveFontPropertyDeque(archive, stack);
    archive.BeginValue(kPageRecordsKey, false);
    archive.WriteCount(m_pageRecords.size());
    for (const TBlockVector& record : m_pageRecords) SaveBlockVector(archive, record);
    SaveTweenInfoVector(archive, downIn, kDownInKey);
    SaveTweenInfoVector(archive, downOut, kDownOutKey);
    SaveTweenInfoVector(archive, upIn, kUpInKey);
    SaveTweenInfoVector(archive, upOut, kUpOutKey);
}

void CBackLog::Load(CSerializer& archive)
{
    // The view shows indexes of the queues about to be replaced.
    if (IsOpen() || m_firstShown >= 0) Close();
    // An absent key leaves that queue as it was; EqualizeQueues then brings the queues back to one
    // length.
    LoadObjectList(archive, m_pages, kPagesKey);
    // Every nested list starts with its own 4-byte count.
    LoadList(archive, m_fontStacks, kFontStacksKey, 4,
             [&archive](TFontStack& stack) { return ReadNestedFonts(archive, stack); });
    LoadList(archive, m_pageRecords, kPageRecordsKey, 4,
             [&archive](TBlockVector& record) { return ReadNestedBlocks(archive, record); });
    LoadTweenInfoVector(archive, downIn, kDownInKey);
    LoadTweenInfoVector(archive, downOut, kDownOutKey);
    LoadTweenInfoVector(archive, upIn, kUpInKey);
    LoadTweenInfoVector(archive, upOut, kUpOutKey);
    EqualizeQueues();
}

// Index i must name one page in all three queues. The page records decide, since they are what is
// replayed; the other queues lose their oldest entries or gain empty ones in front.
void CBackLog::EqualizeQueues()
{
    // Example: 3 records, 5 pages and 1 font stack leave the 3 newest pages and put 2 empty stacks
    // in front of the one stack.
    const std::size_t size = m_pageRecords.size();
    while (m_pages.size() > size) m_pages.pop_front();
    while (m_pages.size() < size) m_pages.emplace_front();
    while (m_fontStacks.size() > size) m_fontStacks.pop_front();
    while (m_fontStacks.size() < size) m_fontStacks.emplace_front();
}

// ---- page replay and page view ----

void CBackLog::RenderPage(const TFontStack& fontStack, const TBlockVector& pageRecord, bool scroll,
                          const std::shared_ptr<CLinkableTextLayer>& layer)
{
    if (!layer) return;
    // The copy lets /font pop freely; scroll mode also zeroes every font's top here.
    TFontStack fonts = fontStack;
    if (scroll)
        for (CFontProperty& font : fonts) font.top = 0;
    if (!fonts.empty()) ApplyFontToLayer(*layer, fonts.back());
    bool ruby = false;
    std::string base;
    std::string rubyText;
    const auto pop = [&]() {
        // The last font is never popped, so an unmatched [/font] does nothing.
        if (fonts.size() <= 1) return;
        fonts.pop_back();
        ApplyFontToLayer(*layer, fonts.back());
    };
    const auto parseFont = [&](const CScriptBlock& block) {
        CFontProperty font;
        static_cast<CTextProperty&>(font) = layer->GetProperty();
        font.Parse(block.GetParameters());
        return font;
    };
    for (const CScriptBlock& block : pageRecord) {
        const std::string& name = block.GetName();
        if (name == "print") {
            // Text between [ruby] and [/ruby] gathers into one base and is added as a single unit
            // under the ruby text.
            if (ruby)
                base += block.GetParameter("data");
            else
                (void)layer->Print(block.GetParameter("data"));
        } else if (name == "rt") {
            layer->NewLine(block.HasParameter("omitblankline") && block.GetParameter("omitblankline") != "0");
        } else if (name == "font") {
            CFontProperty font = parseFont(block);
            if (scroll) font.top = 0;
            const std::string exclude = block.GetParameter("exclude_backlog");
            // An excluded font is still pushed, so its matching [/font] pops it rather than an
            // older font.
            if (exclude.empty() || exclude == "0") ApplyFontToLayer(*layer, font);
            fonts.push_back(std::move(font));
        } else if (name == "/font") {
            pop();
        } else if (name == "ruby") {
            // A [ruby] inside an open one is ignored, and so is a [/ruby] with none open.
            if (!ruby) {
                ruby = true;
                base.clear();
                rubyText = block.GetParameter("text");
            }
        } else if (name == "/ruby") {
            if (ruby) {
                ruby = false;
                (void)layer->AddUnit(base, rubyText);
            }
        } else if (name == "voice") {
            CFontProperty font = parseFont(block);
            ApplyFontToLayer(*layer, font);
            fonts.push_back(std::move(font));
            // The link holds a weak pointer and a copy of the block, so a clickable voice never
            // keeps the page layer alive.
            std::weak_ptr<CLinkableTextLayer> weak = layer;
            layer->BeginLink([this, block, weak]() { PlayVoice(block, weak); });
        } else if (name == "/voice") {
            layer->EndLink();
            pop();
        }
    }
    layer->FinishShowAndRelayout();
}

void CBackLog::PlayVoice(const CScriptBlock& block, const std::weak_ptr<CLinkableTextLayer>& layer)
{
    if (m_callbacks.playVoice) m_callbacks.playVoice(block);
    // The layer is re-enabled only if it still exists.
    if (auto shown = layer.lock()) shown->EnableLinks();
}

void CBackLog::ShowPage(int index, const CTextLayer::TTweenInfoList& reveal)
{
    // Callers pass the index of a recorded page while a layer is bound. A missing font stack
    // replays with no fonts.
    const auto at = static_cast<std::size_t>(index);
    static const TFontStack kNoFonts;
    RenderPage(at < m_fontStacks.size() ? m_fontStacks[at] : kNoFonts, m_pageRecords[at], false, m_boundLayer);
    m_boundLayer->ShowNew(reveal, true);
}

bool CBackLog::OpenPageView(const std::shared_ptr<CLinkableTextLayer>& layer)
{
    if (!layer || m_pageRecords.empty()) return true;
    m_boundLayer = layer;
    // The view opens on the newest page.
    m_firstShown = static_cast<int>(m_pageRecords.size()) - 1;
    ShowPage(m_firstShown, downIn);
    return false;
}

bool CBackLog::FlipPage(bool back, bool forward)
{
    if (!m_boundLayer) return true;
    const int newest = static_cast<int>(m_pageRecords.size()) - 1;
    if (back) {
        // At the oldest page, back stays put and keeps the view open.
        if (m_firstShown <= 0) return false;
        m_boundLayer->ClearWithTweens(downOut);
        // The min keeps the index on a page if the records have shrunk since the view opened.
        m_firstShown = std::min(m_firstShown - 1, newest);
        if (m_firstShown >= 0) ShowPage(m_firstShown, downIn);
        return false;
    }
    // Back wins when both flags are set; with neither set, nothing changes.
    if (!forward) return false;
    // Forward from the newest page asks the caller to leave the backlog.
    if (m_firstShown >= newest) return true;
    m_boundLayer->ClearWithTweens(upOut);
    m_firstShown = std::max(m_firstShown + 1, 0);
    ShowPage(m_firstShown, upIn);
    return false;
}

void CBackLog::Close()
{
    // The page view clears with the up-out tweens and unbinds. The scroll list instead drops its
    // page layers and layout, so the next pass lays it out anew.
    if (m_boundLayer) {
        m_boundLayer->ClearWithTweens(upOut);
        m_boundLayer.reset();
        m_firstShown = -1;
        return;
    }
    ReleaseShownLayers();
    ForgetLayout();
}

} // namespace velisto
