// Reveal and clear effects of text layers: order numbers, one tween per character or block, leaving lines.
#include "text/text_layer.h"

#include <algorithm>
#include <random>

#include "framework/tween.h"

namespace velisto {

namespace {

struct CPropertyAccess {
    float (IDisplayObject::*get)() const;
    void (IDisplayObject::*set)(float);
};

// Indexed by CTweenInfo::PROPERTY.
const CPropertyAccess PROPERTY_ACCESS[] = {
    {&IDisplayObject::GetX, &IDisplayObject::SetX},
    {&IDisplayObject::GetY, &IDisplayObject::SetY},
    {&IDisplayObject::GetAlpha, &IDisplayObject::SetAlpha},
    {&IDisplayObject::GetXScale, &IDisplayObject::SetXScale},
    {&IDisplayObject::GetYScale, &IDisplayObject::SetYScale},
    {&IDisplayObject::GetRotation, &IDisplayObject::SetRotation},
};

template <typename T>
T TakeFront(std::deque<T>& orders)
{
    // Too few orders give delay 0.
    if (orders.empty()) return T(0);
    const T value = orders.front();
    orders.pop_front();
    return value;
}

// One generator per element type, seeded once per process; the input deque is left unchanged.
template <typename T>
std::deque<T> Shuffled(const std::deque<T>& orders)
{
    static std::mt19937 generator{std::random_device{}()};
    std::deque<T> copy = orders;
    std::shuffle(copy.begin(), copy.end(), generator);
    return copy;
}

} // namespace

// Returns 0 for an unknown property, otherwise the id from RegisterTween. An "in" tween sets
// target to value+diff at once and moves back to value, e.g. alpha 255 with diff -255 fades in
// from 0. An "out" tween moves from value to value+diff.
int CreateTextTween(int property, IDisplayObject& target, int ease, float diff, int time, int delay, int yoyo, bool out)
{
    if (property < 0 || property >= static_cast<int>(std::size(PROPERTY_ACCESS))) return 0;
    const CPropertyAccess access = PROPERTY_ACCESS[property];
    const float value = (target.*access.get)();
    IDisplayObject* object = &target;
    // The layer finishes its tweens before it deletes their targets.
    auto setter = [object, access](float v) { (object->*access.set)(v); };
    if (!out) setter(value + diff);
    auto tween =
        std::make_unique<TTween<float>>(setter, out ? value : value + diff, out ? value + diff : value, time, delay);
    tween->SetEase(ease);
    tween->SetYoyo(yoyo);
    return RegisterTween(std::move(tween));
}

// Every base character takes an order, even one without a glyph, so the deque stays in step with
// CollectCharOrder. A whole-block tween takes one block start instead.
void CTextLayer::COneBlock::ApplyTween(const CTweenInfo& info, std::deque<int>& orders, std::deque<float>& rubyOrders,
                                       TIdSet& ids)
{
    auto make = [&](IDisplayObject& target, int delay) {
        if (const int id =
                CreateTextTween(info.property, target, info.ease, info.diff, info.time, delay, info.yoyo, info.out))
            ids.insert(id);
    };
    if (info.wholeBlock) {
        make(*this, info.delay * TakeFront(orders));
        return;
    }
    for (const auto& c : m_base) {
        const int order = TakeFront(orders);
        if (c->m_glyph) make(*c, info.delay * order);
    }
    for (const auto& c : m_ruby) {
        const float order = TakeFront(rubyOrders);
        if (c->m_glyph) make(*c, static_cast<int>(static_cast<float>(info.delay) * order));
    }
}

// Skips the same blocks as CollectCharOrder, so the orders line up with the blocks visited.
void CTextLayer::COneLine::ApplyTween(std::uint32_t from, const CTweenInfo& info, std::deque<int>& orders,
                                      std::deque<float>& rubyOrders, TIdSet& ids)
{
    for (const auto& b : m_blocks)
        if (b->FirstCharNo() >= from) b->ApplyTween(info, orders, rubyOrders, ids);
}

// Numbers base characters 0, 1, 2 and so on across the blocks from "from" onward; blockStarts gets
// each block's first number. Ruby orders are spread over their block: 2 base characters starting
// at 5 with 4 ruby give 5, 5.5, 6, 6.5.
void CTextLayer::CollectCharOrder(std::uint32_t from, std::deque<int>& orders, std::deque<float>& rubyOrders,
                                  std::deque<int>& blockStarts) const
{
    orders.clear();
    rubyOrders.clear();
    blockStarts.clear();
    int n = 0;
    for (const auto& line : m_lines) {
        for (const auto& b : line->m_blocks) {
            if (b->FirstCharNo() < from) continue;
            blockStarts.push_back(n);
            float r = static_cast<float>(n);
            const std::size_t bases = b->m_base.size();
            for (std::size_t i = 0; i < bases; ++i) orders.push_back(n++);
            if (b->m_ruby.empty()) continue;
            const float step = static_cast<float>(bases) / static_cast<float>(b->m_ruby.size());
            for (std::size_t i = 0; i < b->m_ruby.size(); ++i, r += step) rubyOrders.push_back(r);
        }
    }
}

void CTextLayer::PlayList(const TTweenInfoList& list, std::uint32_t from, TIdSet& ids)
{
    std::deque<int> orders;
    std::deque<float> rubyOrders;
    std::deque<int> blockStarts;
    CollectCharOrder(from, orders, rubyOrders, blockStarts);
    // One permutation per call, shared by every random definition.
    const std::deque<int> shuffledOrders = Shuffled(orders);
    const std::deque<float> shuffledRuby = Shuffled(rubyOrders);
    const std::deque<int> shuffledStarts = Shuffled(blockStarts);
    // Each definition gets its own copy, because TakeFront consumes it.
    for (const CTweenInfo& info : list) {
        std::deque<int> useOrders =
            info.wholeBlock ? (info.random ? shuffledStarts : blockStarts) : (info.random ? shuffledOrders : orders);
        std::deque<float> useRuby = info.random ? shuffledRuby : rubyOrders;
        for (const auto& line : m_lines) line->ApplyTween(from, info, useOrders, useRuby, ids);
    }
}

// onlyNew false replays from the first character. Afterwards m_shownFrom moves to m_nextChar, so
// the next call reveals only text printed later.
void CTextLayer::ShowNew(const TTweenInfoList& list, bool onlyNew)
{
    if (!m_layoutDone) Layout();
    if (!onlyNew) m_shownFrom = 0;
    PlayList(list, m_shownFrom, m_revealTweens);
    m_shownFrom = m_nextChar;
}

void CTextLayer::ClearWithTweens(const TTweenInfoList& list)
{
    // An empty page is left as it is, including its tweens.
    if (m_nextChar == 0 && m_currentLine == 0) return;
    // Running tweens are finished before earlier leaving lines are released.
    FinishShow();
    for (int id : m_clearTweens) FinishTween(id);
    m_clearTweens.clear();
    m_leavingLines.clear();
    if (list.empty()) {
        m_lines.clear();
    } else {
        if (!m_layoutDone) Layout();
        PlayList(list, 0, m_clearTweens);
        // Leaving lines stay alive in m_leavingLines until the next clear finishes their tweens.
        m_leavingLines = std::move(m_lines);
        m_lines.clear();
    }
    m_layoutDone = false;
    m_nextChar = 0;
    m_shownFrom = 0;
    m_currentLine = 0;
    m_currentTop = 0;
    m_lines.push_back(CreateLine());
    // An indent open at the page end goes on; the spacer must not change the line-start flag.
    if (!m_indentPosition.empty()) {
        const bool lineStart = m_lineStart;
        AppendIndentSpacer();
        m_lineStart = lineStart;
    }
}

void CTextLayer::Clear() { ClearWithTweens({}); }

void CTextLayer::FinishShow()
{
    for (int id : m_revealTweens) FinishTween(id);
    m_revealTweens.clear();
}

void CTextLayer::FinishShowAndRelayout()
{
    FinishShow();
    m_layoutDone = false;
}

// The ids are not pruned here; the show is done once no id can still be found.
bool CTextLayer::IsShowDone() const
{
    return std::none_of(m_revealTweens.begin(), m_revealTweens.end(), [](int id) { return FindTween(id) != nullptr; });
}

bool CTextLayer::IsClearDone() const
{
    return std::none_of(m_clearTweens.begin(), m_clearTweens.end(), [](int id) { return FindTween(id) != nullptr; });
}

} // namespace velisto
