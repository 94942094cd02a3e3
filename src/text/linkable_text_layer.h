// Text layers with links: runs of characters that light up under the pointer and call a handler when clicked.
#pragma once

#include <memory>
#include <vector>

#include <boost/function.hpp>

#include "text/text_layer.h"

namespace velisto {

class CLinkableTextLayer : public CTextLayer, public std::enable_shared_from_this<CLinkableTextLayer> {
public:
    using THandler = boost::function<void()>;

    // A character that may belong to a link; made in link mode it carries a white additive highlight.
    class CLinkableOneChar : public COneChar {
    public:
        CLinkableOneChar() = default;
        CLinkableOneChar(CLinkableTextLayer& layer, std::uint16_t code, bool ruby);
        ~CLinkableOneChar() override;

        std::unique_ptr<COneChar> CloneChar(bool copyState) const override;
        int GetDirty() const override;
        void CommitDirty() override;
        void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits) override;
        void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits) override;

        virtual void EnableLink();
        virtual void DisableLink();
        virtual void HoverTweenStart();
        virtual void HoverTweenReverse();
        virtual void SetClicked() { m_clicked = true; }
        virtual void SetHover() { m_hover = true; }
        virtual void ClearHover() { m_hover = false; }

        bool IsClicked() const { return m_clicked; }
        void ClearClicked() { m_clicked = false; }
        bool IsHover() const { return m_hover; }
        const std::shared_ptr<ILayer>& GetHighlight() const { return m_highlight; }

    private:
        void StopHoverTween();

        bool m_clicked = false;
        bool m_hover = false;
        std::shared_ptr<ILayer> m_highlight;
        int m_hoverTween = 0;
    };

    class COneLink {
    public:
        COneLink(CLinkableTextLayer&, THandler handler) : m_handler(std::move(handler)) {}
        virtual ~COneLink() = default;

        // One process pass; true when a character was clicked (the owner then disables links and calls the handler).
        virtual bool Update();

        std::vector<CLinkableOneChar*>& GetChars() { return m_chars; }
        const THandler& GetHandler() const { return m_handler; }
        bool IsHovered() const { return m_hovered; }
        void SetHovered(bool hovered) { m_hovered = hovered; }

    private:
        // Not owned: the lines own the characters, the layer owns the link.
        std::vector<CLinkableOneChar*> m_chars;
        THandler m_handler;
        bool m_hovered = false;
    };

    CLinkableTextLayer(std::shared_ptr<CFontRenderer> glyphRenderer,
                       std::shared_ptr<IGraphicsRenderer> graphicsRenderer);
    ~CLinkableTextLayer() override;

    std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
    void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits) override;
    [[nodiscard]] bool AddBlock(std::unique_ptr<COneBlock> block) override;
    void ClearWithTweens(const TTweenInfoList& list) override;
    std::unique_ptr<COneChar> CreateChar(std::uint16_t code, bool ruby) override;
    void Layout() override;

    virtual bool GetLinksEnabled() const { return m_linksEnabled; }
    virtual void SetLinksEnabled(bool enabled) { m_linksEnabled = enabled; }
    virtual void BeginLink(THandler handler);
    virtual void EndLink() { m_linkMode = false; }
    virtual void EnableLinks();
    virtual void DisableLinks();

    bool IsLinkMode() const { return m_linkMode; }
    const std::vector<std::shared_ptr<COneLink>>& GetLinks() const { return m_links; }

private:
    bool m_linksEnabled = true;
    std::vector<std::shared_ptr<COneLink>> m_links;
    bool m_linkMode = false;
};

} // namespace velisto
