// Text-input cleaning and the caret, selection and deletion keys of the one-line editor.
#include "framework/text_edit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velisto {
namespace {

// Each case names an input and the bytes CleanTextInput should keep from it.
struct CleanCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(TextEditClean, KeepsWholeCharactersAndDropsControlsAndBrokenSequences)
{
    // The explicit length 9 in the line-break case keeps the NUL and the bytes after it; the
    // literal alone would end at the NUL. Controls, including the two-byte C1 one, are dropped,
    // while the no-break space, also two bytes, is kept.
    const std::vector<CleanCase> cases = {
        {"plain", "abc", "abc"},
        {"japanese_kept_whole", "\xE3\x81\x82\xE3\x81\x84", "\xE3\x81\x82\xE3\x81\x84"},
        {"four_byte_emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"line_break_tab_and_nul", std::string("a\nb\tc\0d\re", 9), "abcde"},
        {"delete_and_c1_controls",
         "a\x7F"
         "b\xC2\x85"
         "c",
         "abc"},
        {"no_break_space_kept",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},
        {"truncated_tail", "ab\xE3\x81", "ab"},
        {"lone_continuation",
         "a\x81"
         "b",
         "ab"},
        {"overlong_slash",
         "a\xC0\xAF"
         "b",
         "ab"},
        {"surrogate",
         "a\xED\xA0\x80"
         "b",
         "ab"},
        {"beyond_unicode",
         "a\xF4\x90\x80\x80"
         "b",
         "ab"},
    };
    // A broken sequence is dropped without a replacement character: "ab\xE3\x81" leaves "ab".
    for (const CleanCase& c : cases) EXPECT_EQ(CleanTextInput(c.input), c.expected) << c.name;
}

TEST(TextEditDecode, GivesTheLengthAndCharacterOfAWellFormedSequenceAndZeroForABrokenOne)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t at;
        std::size_t length;
        std::uint32_t code; // when the length is not 0
    };
    // Length 0 marks a broken sequence; overlong forms, surrogates and values past U+10FFFF are
    // rejected although their byte patterns look well formed, while U+10FFFF itself is accepted
    // with length 4.
    const std::vector<Case> cases = {
        {"ascii", "xA", 1, 1, 0x41},
        {"two_bytes", "\xC3\xA9", 0, 2, 0xE9},
        {"three_bytes_after_ascii", "a\xE3\x81\x82", 1, 3, 0x3042},
        {"four_bytes", "\xF0\x9F\x98\x80", 0, 4, 0x1F600},
        {"last_character", "\xF4\x8F\xBF\xBF", 0, 4, 0x10FFFF},
        {"cut_short", "\xE3\x81", 0, 0, 0},
        {"bad_continuation",
         "\xC3"
         "A",
         0, 0, 0},
        {"lone_continuation", "\x81", 0, 0, 0},
        {"overlong", "\xC0\xAF", 0, 0, 0},
        {"overlong_three_bytes", "\xE0\x80\xAF", 0, 0, 0},
        {"surrogate", "\xED\xA0\x80", 0, 0, 0},
        {"beyond_unicode", "\xF4\x90\x80\x80", 0, 0, 0},
        {"five_byte_lead", "\xF8\x88\x80\x80\x80", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The decoded value is compared only when the length is nonzero; for broken input its
        // value is not checked.
        std::uint32_t code = 0;
        EXPECT_EQ(c.length, DecodeUtf8(c.text, c.at, code)) << c.name;
        if (c.length != 0) {
            EXPECT_EQ(c.code, code) << c.name;
        }
    }
}

struct KeyStep {
    int key;
    unsigned modifiers;
};

struct KeyCase {
    const char* name;
    // Caret and anchor are byte offsets; they are equal when nothing is selected, and lastChanged
    // is the flag after the whole key sequence.
    std::string start; // caret at its end
    std::vector<KeyStep> keys;
    std::string text;
    std::size_t caret;
    std::size_t anchor;
    bool lastChanged;
};

// "あ" is three bytes: every caret stop must be a character boundary.
const std::string kA = "\xE3\x81\x82";

TEST(TextEditKeys, MoveSelectAndDeleteByWholeCharacters)
{
    // Traced: "abcd" has its caret at 4; LEFT puts it at 3, two Shift+LEFTs move it to 1 with the
    // anchor at 3, and BACK removes "bc", leaving "ad" with the caret at 1. For "x" plus "あ", BACK
    // removes all three bytes of "あ".
    const std::vector<KeyCase> cases = {
        {"backspace_removes_a_multibyte_character", "x" + kA, {{textkey::BACK, 0}}, "x", 1, 1, true},
        {"backspace_at_start_changes_nothing", "ab", {{textkey::HOME, 0}, {textkey::BACK, 0}}, "ab", 0, 0, false},
        {"left_steps_over_a_whole_character", "x" + kA, {{textkey::LEFT, 0}}, "x" + kA, 1, 1, false},
        {"delete_after_left_removes_the_character",
         "x" + kA + "y",
         {{textkey::LEFT, 0}, {textkey::LEFT, 0}, {textkey::DELETE_KEY, 0}},
         "xy",
         1,
         1,
         true},
        {"delete_at_end_changes_nothing", "ab", {{textkey::DELETE_KEY, 0}}, "ab", 2, 2, false},
        {"shift_left_selects",
         "abc",
         {{textkey::LEFT, KEYMOD_SHIFT}, {textkey::LEFT, KEYMOD_SHIFT}},
         "abc",
         1,
         3,
         false},
        {"left_collapses_a_selection_to_its_start",
         "abc",
         {{textkey::LEFT, KEYMOD_SHIFT}, {textkey::LEFT, 0}},
         "abc",
         2,
         2,
         false},
        {"right_collapses_a_selection_to_its_end",
         "abc",
         {{textkey::HOME, KEYMOD_SHIFT}, {textkey::RIGHT, 0}},
         "abc",
         3,
         3,
         false},
        {"backspace_removes_the_selection",
         "abcd",
         {{textkey::LEFT, 0}, {textkey::LEFT, KEYMOD_SHIFT}, {textkey::LEFT, KEYMOD_SHIFT}, {textkey::BACK, 0}},
         "ad",
         1,
         1,
         true},
        {"ctrl_a_then_delete_clears", kA + "b", {{textkey::A, KEYMOD_CTRL}, {textkey::DELETE_KEY, 0}}, "", 0, 0, true},
        {"shift_home_end", "abc", {{textkey::HOME, 0}, {textkey::END, KEYMOD_SHIFT}}, "abc", 3, 0, false},
        {"right_stops_at_end", "ab", {{textkey::RIGHT, 0}}, "ab", 2, 2, false},
    };
    for (const KeyCase& c : cases) {
        CTextEdit edit;
        // SetText leaves the caret at the end of the text.
        edit.SetText(c.start);
        bool changed = false;
        // Every key in these cases is an editing key, so OnKey must return true for each of them.
        for (const KeyStep& step : c.keys) EXPECT_TRUE(edit.OnKey(step.key, step.modifiers, changed)) << c.name;
        EXPECT_EQ(edit.GetText(), c.text) << c.name;
        EXPECT_EQ(edit.GetCaret(), c.caret) << c.name;
        EXPECT_EQ(edit.GetAnchor(), c.anchor) << c.name;
        EXPECT_EQ(changed, c.lastChanged) << c.name;
    }
}

TEST(TextEditKeys, OtherKeysAreNotEditingKeys)
{
    CTextEdit edit;
    edit.SetText("ab");
    // changed starts true, so the final check shows that non-editing keys set it back to false.
    bool changed = true;
    EXPECT_FALSE(edit.OnKey(textkey::A, 0, changed)); // typed letters come as text input
    EXPECT_FALSE(edit.OnKey(textkey::RETURN, 0, changed));
    EXPECT_FALSE(edit.OnKey(textkey::TAB, 0, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(edit.GetText(), "ab");
}

TEST(TextEditInsert, AWholeEventReplacesTheSelectionAtTheCaret)
{
    CTextEdit edit;
    edit.SetText("ad");
    bool changed = false;
    // After LEFT the caret sits between "a" and "d".
    edit.OnKey(textkey::LEFT, 0, changed);
    EXPECT_TRUE(edit.Insert("b" + kA + "c"));
    EXPECT_EQ(edit.GetText(), "ab" + kA + "cd");
    // The caret lands after the inserted text: 1 for "a", then "b", the 3 bytes of "あ" and "c",
    // giving 6.
    EXPECT_EQ(edit.GetCaret(), 1 + 1 + kA.size() + 1);

    // Shift+Home from 6 selects back to 0, everything but "d".
    edit.OnKey(textkey::HOME, KEYMOD_SHIFT, changed);
    EXPECT_EQ(edit.GetSelectedText(), "ab" + kA + "c");
    EXPECT_TRUE(edit.Insert("z"));
    EXPECT_EQ(edit.GetText(), "zd");
    EXPECT_FALSE(edit.HasSelection());

    // Nothing left after cleaning: the selection and text stay.
    edit.OnKey(textkey::END, KEYMOD_SHIFT, changed);
    EXPECT_FALSE(edit.Insert("\r\n"));
    EXPECT_EQ(edit.GetText(), "zd");
    EXPECT_TRUE(edit.HasSelection());
}

} // namespace
} // namespace velisto
