// Text layers: message text as a tree of lines, blocks and characters, each character one glyph layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "display/display_object.h"
#include "display/graphics_renderer.h"
#include "display/layer.h"
#include "text/font_property.h"
#include "text/font_renderer.h"

namespace velisto {

class CTextLayer : public CDisplayObject {
public:
    using CProperty = CTextProperty;

    // One text effect: a display property moved from or to an offset, per character or per block.
    class CTweenInfo {
    public:
        enum PROPERTY : int {
            PROPERTY_X,
            PROPERTY_Y,
            PROPERTY_ALPHA,
            PROPERTY_XSCALE,
            PROPERTY_YSCALE,
            PROPERTY_ROTATION,
            PROPERTY_NONE
        };

        int property = PROPERTY_NONE;
        bool wholeBlock = false;
        int ease = 31;
        float diff = 0;
        int time = 0;
        int delay = 0;
        bool random = false;
        int yoyo = 0;
        bool out = false;
    };
    using TTweenInfoList = std::vector<CTweenInfo>;
    using TIdSet = std::unordered_set<int>;
    using TTextSet = std::unordered_set<std::string>;
    using TIndentPairs = std::unordered_map<std::string, std::string>;

    enum BLOCK_FLAG : int {
        FLAG_HEAD_FORBIDDEN = 1,
        FLAG_END_FORBIDDEN = 2,
        FLAG_INDENT_OPEN = 4,
        FLAG_INDENT_CLOSE = 8,
    };
    enum PRINT_RESULT : int { PRINT_TOO_WIDE = -1, PRINT_PAGE_FULL = -2 };
    // A unit holds at most this many bytes.
    static constexpr std::size_t MAX_UNIT = 1023;

    class COneLine : public CDisplayObject {
    public:
        class COneBlock : public CDisplayObject {
        public:
            class COneChar : public CDisplayObject {
            public:
                COneChar() = default;
                // Takes the next number of the layer and renders the glyph with its current property.
                COneChar(CTextLayer& layer, std::uint16_t code, bool ruby);

                std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
                virtual std::unique_ptr<COneChar> CloneChar(bool copyState) const;
                virtual void Place();

                float GetWidth() const override { return m_advance; }
                int GetDirty() const override;
                void CommitDirty() override;
                void ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied) override;
                void CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied) override;
                void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits) override;
                void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits) override;

                std::uint32_t GetNumber() const { return m_number; }
                float GetPosX() const { return m_posX; }
                float GetPosY() const { return m_posY; }
                float GetAdvance() const { return m_advance; }
                const std::shared_ptr<ILayer>& GetGlyphLayer() const { return m_glyph; }

            protected:
                void CopyCharFrom(const COneChar& other);

            private:
                friend class CTextLayer;
                friend class COneBlock;

                std::uint32_t m_number = 0;
                float m_posX = 0;
                float m_posY = 0;
                std::shared_ptr<ILayer> m_glyph;
                float m_advance = 0;
                float m_alphaField = 1.0f;
                float m_xscaleField = 1.0f;
                float m_yscaleField = 1.0f;
                float m_rotationField = 0;
            };

            COneBlock() = default;
            // Makes the characters of both rows and measures the block (see CTextLayer::CreateBlock).
            COneBlock(CTextLayer& layer, const std::string& base, const std::string& ruby);

            std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
            virtual std::unique_ptr<COneBlock> CloneBlock(bool copyState) const;
            virtual void Place();
            virtual void AttachObject(std::shared_ptr<IDisplayObject> object, bool nextRow);
            virtual void ApplyTween(const CTweenInfo& info, std::deque<int>& orders, std::deque<float>& rubyOrders,
                                    TIdSet& ids);
            virtual std::uint32_t FirstCharNo() const;
            virtual std::uint32_t LastCharNo() const;

            float GetWidth() const override { return m_width; }
            float GetHeight() const override { return m_height; }
            int GetDirty() const override;
            void CommitDirty() override;
            void ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied) override;
            void CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied) override;
            void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits) override;
            void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits) override;

            float GetPosX() const { return m_posX; }
            float GetPosY() const { return m_posY; }
            int GetFlags() const { return m_flags; }
            std::uint32_t GetStyle() const { return m_style; }
            const std::vector<std::unique_ptr<COneChar>>& GetBaseChars() const { return m_base; }
            const std::vector<std::unique_ptr<COneChar>>& GetRubyChars() const { return m_ruby; }
            const std::shared_ptr<IDisplayObject>& GetAttached() const { return m_attached; }

        protected:
            void CopyBlockFrom(const COneBlock& other);

        private:
            friend class CTextLayer;
            friend class COneLine;

            float m_width = 0;
            float m_height = 0;
            float m_posX = 0;
            float m_posY = 0;
            int m_flags = 0;
            std::vector<std::unique_ptr<COneChar>> m_base;
            std::vector<std::unique_ptr<COneChar>> m_ruby;
            float m_alphaField = 1.0f;
            float m_xscaleField = 1.0f;
            float m_yscaleField = 1.0f;
            float m_rotationField = 0;
            std::uint32_t m_style = 0;
            std::shared_ptr<IDisplayObject> m_attached;
        };

        COneLine() = default;

        std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
        virtual std::unique_ptr<COneLine> CloneLine(bool copyState) const;
        virtual void Place(const CProperty& property);
        // Runs the effect on every block whose first character is numbered from or above.
        virtual void ApplyTween(std::uint32_t from, const CTweenInfo& info, std::deque<int>& orders,
                                std::deque<float>& rubyOrders, TIdSet& ids);
        virtual void AddBlock(std::unique_ptr<COneBlock> block);
        // The line must have a block.
        virtual std::unique_ptr<COneBlock> PopBlock();
        virtual void Finish(const CProperty& property);
        virtual void AttachObject(std::shared_ptr<IDisplayObject> object);

        float GetWidth() const override { return m_width; }
        float GetHeight() const override { return m_height; }
        int GetDirty() const override;
        void CommitDirty() override;
        void ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied) override;
        void CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied) override;
        void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits) override;
        void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits) override;

        int GetCharCount() const { return m_charCount; }
        const std::vector<std::unique_ptr<COneBlock>>& GetBlocks() const { return m_blocks; }
        const std::shared_ptr<IDisplayObject>& GetAttached() const { return m_attached; }

    private:
        friend class CTextLayer;

        float m_width = 0;
        float m_height = 0;
        int m_charCount = 0;
        std::vector<std::unique_ptr<COneBlock>> m_blocks;
        std::shared_ptr<IDisplayObject> m_attached;
    };
    using COneBlock = COneLine::COneBlock;
    using COneChar = COneBlock::COneChar;

    CTextLayer(std::shared_ptr<CFontRenderer> glyphRenderer, std::shared_ptr<IGraphicsRenderer> graphicsRenderer);
    ~CTextLayer() override;

    std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
    int GetDirty() const override;
    void CommitDirty() override;
    void ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied) override;
    void CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied) override;
    void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits) override;
    void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits) override;

    virtual float GetTextWidth() const;
    virtual float GetTextBottom() const;
    virtual int GetEncoding() const { return m_encoding; }
    virtual void SetEncoding(int encoding);
    // An empty set installs the defaults of the layer's encoding.
    virtual void SetProhibit(const TTextSet& head, const TTextSet& end);
    virtual void ResetProhibit();
    virtual void SetIndent(const TIndentPairs& pairs, int range, bool nest);
    virtual void SetWordParts(const TTextSet& parts);
    // True when the page is full; the block is then deleted.
    [[nodiscard]] virtual bool AddBlock(std::unique_ptr<COneBlock> block);
    // The next character number, or PRINT_TOO_WIDE / PRINT_PAGE_FULL with stop at the unit that did not fit.
    [[nodiscard]] virtual int Print(const std::string& text, std::size_t* stop);
    [[nodiscard]] virtual int Print(const std::string& text);
    [[nodiscard]] virtual int AddUnit(const std::string& unit, const std::string& ruby);
    virtual void NewLine(bool onlyWhenNotEmpty);
    virtual void AttachGlyph(std::shared_ptr<IDisplayObject> glyph);
    // Plays the list on the characters not revealed yet (onlyNew), or on the whole page.
    virtual void ShowNew(const TTweenInfoList& list, bool onlyNew);
    // Ends the previous clear, lets the current lines leave with the list and starts an empty page.
    virtual void ClearWithTweens(const TTweenInfoList& list);
    virtual void Clear();
    virtual void FinishShow();
    virtual void FinishShowAndRelayout();
    virtual bool IsShowDone() const;
    virtual bool IsClearDone() const;
    virtual std::unique_ptr<COneLine> CreateLine();
    virtual std::unique_ptr<COneBlock> CreateBlock(const std::string& base, const std::string& ruby);
    virtual std::unique_ptr<COneChar> CreateChar(std::uint16_t code, bool ruby);
    virtual void Layout();
    virtual void CollectCharOrder(std::uint32_t from, std::deque<int>& orders, std::deque<float>& rubyOrders,
                                  std::deque<int>& blockStarts) const;

    CProperty& GetProperty() { return m_property; }
    const CProperty& GetProperty() const { return m_property; }
    const std::shared_ptr<CFontRenderer>& GetGlyphRenderer() const { return m_glyphRenderer; }
    const std::shared_ptr<IGraphicsRenderer>& GetGraphicsRenderer() const { return m_graphicsRenderer; }
    const TTextSet& GetHeadForbidden() const { return m_headForbidden; }
    const TTextSet& GetEndForbidden() const { return m_endForbidden; }
    const std::vector<std::unique_ptr<COneLine>>& GetLines() const { return m_lines; }
    int GetCurrentLineIndex() const { return m_currentLine; }
    float GetCurrentLineTop() const { return m_currentTop; }
    std::uint32_t GetNextCharNo() const { return m_nextChar; }
    bool IsLayoutDone() const { return m_layoutDone; }
    std::size_t GetOpenIndentCount() const { return m_indentClose.size(); }
    std::uint32_t GetShownFrom() const { return m_shownFrom; }
    const std::vector<std::unique_ptr<COneLine>>& GetLeavingLines() const { return m_leavingLines; }

protected:
    // The layer's fields without its lines, for clones of derived layers.
    void CopyLayerFrom(const CTextLayer& other);

private:
    friend class COneLine::COneBlock;
    friend class COneLine::COneBlock::COneChar;

    COneLine& CurrentLine() { return *m_lines[static_cast<std::size_t>(m_currentLine)]; }
    const COneLine& CurrentLine() const { return *m_lines[static_cast<std::size_t>(m_currentLine)]; }
    // Finishes the current line and starts the next one below it.
    void AdvanceLine();
    void AppendIndentSpacer();
    // Runs each definition of the list on the lines from the given number, ids into the set.
    void PlayList(const TTweenInfoList& list, std::uint32_t from, TIdSet& ids);
    // Like AddBlock, but a block that does not fit is handed back in block instead of being deleted.
    [[nodiscard]] bool PlaceBlock(std::unique_ptr<COneBlock>& block);
    // Places a block that was already on the page; one that no longer fits stays on the current line.
    void Replace(std::unique_ptr<COneBlock> block);
    bool IsLineStartEmpty(const COneLine& line) const;
    float DefaultLineHeight() const;
    // The byte count of the character at text[pos], never past the end of the text.
    std::size_t CharLength(const std::string& text, std::size_t pos) const;

    std::shared_ptr<CFontRenderer> m_glyphRenderer;
    std::shared_ptr<IGraphicsRenderer> m_graphicsRenderer;
    CProperty m_property;
    int m_encoding = 0;
    TTextSet m_headForbidden;
    TTextSet m_endForbidden;
    TIndentPairs m_indentPairs;
    int m_indentRange = 0;
    bool m_indentNest = false;
    TTextSet m_wordParts;
    bool m_layoutDone = false;
    bool m_lineStart = false;
    bool m_pullDown = false;
    std::deque<std::string> m_indentClose;
    std::deque<float> m_indentPosition;
    int m_currentLine = 0;
    float m_currentTop = 0;
    std::uint32_t m_nextChar = 0;
    std::uint32_t m_shownFrom = 0;
    std::vector<std::unique_ptr<COneLine>> m_lines;
    std::vector<std::unique_ptr<COneLine>> m_leavingLines;
    TIdSet m_revealTweens;
    TIdSet m_clearTweens;
};

// A tween of one display property of target, registered in the tween registry; 0 for an unknown property.
// Arriving tweens set the property to its value + diff at once and move back; leaving ones move to value + diff.
int CreateTextTween(int property, IDisplayObject& target, int ease, float diff, int time, int delay, int yoyo,
                    bool out);

} // namespace velisto
