// [slider], [uidel], [ime]: controls bound to script variables, drawn above the layers, and the entry of text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/tag_context.h"
#include "core/tag_table.h"
#include "framework/geometry.h"

namespace velisto {

class CIme;
class CTextField;
class CVelistoTouch;

class CUiTags : public CTagFamily {
public:
    CUiTags(CTagContext& context, CVelistoTouch& touch);
    ~CUiTags() override;
    CUiTags(const CUiTags&) = delete;
    CUiTags& operator=(const CUiTags&) = delete;

    void Register(CTagTable& table) override;
    // Both entries go at once, without a callback.
    void Restart() override;

    // The open text field moves to its script rectangle as the stage now maps it.
    void PlaceTextField();
    // Once a frame: the entries closed since the last frame are released, outside their own callbacks.
    void ReleaseClosedEntries();
    const std::shared_ptr<CTextField>& GetTextField() const { return m_textField; }
    const std::shared_ptr<CIme>& GetIme() const { return m_ime; }

private:
    void TagSlider(CScriptBlock& block, bool replay);
    void TagUiDel(CScriptBlock& block, bool replay);
    void TagIme(CScriptBlock& block, bool replay);
    // The text-entry callbacks of [ime]: the variable receives the text in the script's encoding; a closed
    // entry is released at the next frame and the wait ends.
    void SetTextVariable(const std::string& name, const std::string& utf8);
    void OnTextFieldClosed();

    CTagContext& m_context;
    CVelistoTouch& m_touch;
    // The entry in the message layer, or the text field with its script rectangle (game coordinates).
    std::shared_ptr<CIme> m_ime;
    std::shared_ptr<CTextField> m_textField;
    TRect<int> m_textFieldRect{0, 0, 0, 0};
    // Entries closed since the last frame.
    std::vector<std::shared_ptr<void>> m_closed;
};

} // namespace velisto
