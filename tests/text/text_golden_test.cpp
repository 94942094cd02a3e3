// A Japanese page with ruby in IPAGothic drawn by the software renderer, against a reviewed golden image
// (VELISTO_UPDATE_GOLDEN=1 rewrites it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "display/gdi_renderer.h"
#include "display/png_image.h"
#include "font_fixtures.h"
#include "framework/text_encoding.h"
#include "support/requirement.h"
#include "text/font.h"
#include "text/font_renderer.h"
#include "text/text_layer.h"

namespace velisto {
namespace {

// The same path is rewritten in update mode and then read back for the comparison below.
const std::string kGolden = std::string(VELISTO_TEST_DATA) + "/text_golden/ruby_page.png";

TEST(TextGolden, RubyPageMatchesTheReviewedImage)
{
    const std::filesystem::path font = text_test::IpaGothicFile();
    // The page is drawn only when an IPAGothic file was found; an empty path means none was.
    VELISTO_REQUIRE(!font.empty(), "the IPAGothic font (fonts-ipafont-gothic)");

    auto screen = std::make_shared<CGdiRenderer>();
    // InitOffscreen, like the other calls checked with ASSERT_FALSE here, returns false on
    // success.
    ASSERT_FALSE(screen->InitOffscreen(200, 96));
    screen->Fill(static_cast<int>(0xFF203048u));
    CTextLayer layer(text_test::FolderGlyphs(font, screen), screen);
    layer.SetEncoding(ENCODING_UTF8);
    CTextLayer::CProperty& p = layer.GetProperty();
    p.face = p.rubyface = font.filename().string();
    p.left = 8;
    p.top = 6;
    p.width = 184;
    p.height = 84;
    p.size = 16;
    p.rubysize = 8;
    p.style = CTextProperty::STYLE_SHADOW;
    p.color = 0xFFF0E0;
    ASSERT_GE(layer.Print("今日は"), 0);
    // The middle unit puts the ruby かんじ over 漢字 as one block, between the plain runs printed
    // before and after it.
    ASSERT_GE(layer.AddUnit("漢字", "かんじ"), 0);
    ASSERT_GE(layer.Print("の「テスト」です。長い行は折り返します。"), 0);
    layer.Process(CMatrix2D(), 1.0f);
    layer.Draw(CMatrix2D(), 1.0f);

    const char* update = std::getenv("VELISTO_UPDATE_GOLDEN");
    // Only a value starting with 1 rewrites the golden. It is written before the comparison, so an
    // update run compares the page with the file it has just saved.
    if (update && *update == '1') {
        CPngOutput out;
        ASSERT_FALSE(CPng().Encode(*screen, out, 9, {}));
        std::ofstream(kGolden, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data.data()), static_cast<std::streamsize>(out.written));
    }
    CFile file;
    ASSERT_FALSE(file.Open(kGolden)) << "missing " << kGolden;
    CSurface golden;
    TPngTextMap texts;
    ASSERT_FALSE(CPng().Decode(&golden, file, texts)) << "unreadable " << kGolden;
    ASSERT_EQ(golden.GetWidth(), screen->GetWidth());
    ASSERT_EQ(golden.GetHeight(), screen->GetHeight());
    int differing = 0;
    for (int y = 0; y < screen->GetHeight(); ++y)
        for (int x = 0; x < screen->GetWidth(); ++x) {
            const TPoint<int> at(x, y);
            // Alpha is masked off, so only RGB must match. The post-increment still counts every
            // differing pixel but reports just the first five.
            if ((screen->GetPixel(at) & 0xFFFFFF) != (golden.GetPixel(at) & 0xFFFFFF) && differing++ < 5)
                ADD_FAILURE() << "differs at " << x << "," << y;
        }
    EXPECT_EQ(differing, 0);
}

} // namespace
} // namespace velisto
