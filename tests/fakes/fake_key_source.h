// A key source whose keys, focus and cursor the test sets.
#pragma once

#include <bitset>

#include "platform/key_source.h"

namespace velisto::fakes {

// Tests drive the fake by setting its public fields directly. refreshes and cursorReads count
// calls, so a test can check how often the code under test polls.
class FakeKeySource : public platform::IKeySource {
public:
    void Refresh() override { ++refreshes; }
    // Codes outside 0..255 read as up rather than reaching bitset::test, which would throw
    // std::out_of_range.
    bool IsKeyDown(int code) const override { return code >= 0 && code < 256 && down.test(code); }
    bool HasFocus() const override { return focus; }
    bool GetCursor(int& x, int& y) const override
    {
        x = cursorX;
        y = cursorY;
        ++cursorReads;
        return true;
    }
    void GetClientSize(int& w, int& h) const override
    {
        w = width;
        h = height;
    }
    void MoveCursor(int x, int y) override
    {
        cursorX = x;
        cursorY = y;
    }

    void Set(int code, bool isDown) { down.set(code, isDown); }

    std::bitset<256> down;
    bool focus = true;
    int cursorX = 10;
    int cursorY = 10;
    int width = 640;
    int height = 480;
    int refreshes = 0;
    // mutable because GetCursor, which counts reads, is const.
    mutable int cursorReads = 0;
};

} // namespace velisto::fakes
