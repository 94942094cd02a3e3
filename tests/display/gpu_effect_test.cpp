// The layer effect's text, numbering and layer pass choice.
#include <gtest/gtest.h>

#include <string>

#include "display/gpu_effect.h"

namespace velisto {
namespace {

// Checks the generated effect text: its total size, how it begins and ends, the first pass and
// shader it holds, and the last shader number.
TEST(GpuEffectTest, TextHasItsLengthHeaderAndEnds)
{
    const std::string text = BuildEffectText();
    // The exact size is pinned, so any change to the generated text, even one character, fails
    // here first.
    EXPECT_EQ(158480u, text.size());
    // The texture and sampler declarations must open the text at offset 0, before any shader that
    // uses them.
    EXPECT_EQ(0u, text.find("texture textureBack; texture textureFore; texture textureMask; sampler samplerBack"));
    EXPECT_NE(std::string::npos,
              text.find("void blend_0_mask_0_nega_0_gray_0_multiply_0(float2 texCoord0 : TEXCOORD0, float2 texCoord1 "
                        ": TEXCOORD1, out float4 result : COLOR0) { float4 fore = tex2D(samplerFore,texCoord1); fore.a "
                        "*= alpha; result = fore; }"));
    // Pass 0 is the pass whose flags are all zero: it samples only the fore texture and scales its
    // alpha.
    EXPECT_EQ("pass p0 { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 "
              "blend_0_mask_0_nega_0_gray_0_multiply_0(); CullMode = NONE; ZEnable = false; AlphaBlendEnable = true; "
              "Texture[0] = (textureFore); MagFilter[0] = LINEAR; MinFilter[0] = LINEAR; AddressU[0] = CLAMP; "
              "AddressV[0] = CLAMP; }",
              BuildEffectPass(0));
    // 167 is the highest shader number the test reads, and it maps to the name with every flag
    // set.
    EXPECT_EQ("blend_7_mask_2_nega_1_gray_1_multiply_1", EffectShaderName(167));
    const std::string last = BuildEffectShader(167);
    // That last shader must reference all three samplers, including the back and mask ones that
    // pass 0 does not use.
    for (const char* sampler : {"samplerBack", "samplerFore", "samplerMask"})
        EXPECT_NE(std::string::npos, last.find(sampler)) << sampler;
    // The text must end in its final closing brace, with nothing after it.
    EXPECT_EQ(text.size() - 1, text.rfind("}"));
}

// The cases pin the pass arithmetic: modes step by 24 (multiply on the screen 48, multiply into an
// alpha target 144), a mask adds 8 or 16, and negative, grey and multiply together add 7.
TEST(GpuEffectTest, PassNumbersOfTheLayerCases)
{
    const struct {
        const char* name;
        int expected;
        int actual;
    } cases[] = {
        {"mask with vague -1 adds 8", 8, EffectLayerPass(EffectBasePass(0, false), true, -1, false, false, 0)},
        {"mask with vague 16 adds 16", 16, EffectLayerPass(EffectBasePass(0, false), true, 16, false, false, 0)},
        {"negative, grey, multiply, add mode on the screen", 7,
         EffectLayerPass(EffectBasePass(1, false), false, -1, true, true, 0x808080)},
        {"multiply into a target with alpha", 144,
         EffectLayerPass(EffectBasePass(2, true), false, -1, false, false, 0)},
        {"screen on the screen", 24, EffectBasePass(4, false)},
        {"multiply on the screen", 48, EffectBasePass(2, false)},
        {"colour key into a target with alpha", 72, EffectBasePass(3, true)},
        {"add into a target with alpha", 96, EffectBasePass(1, true)},
        {"screen into a target with alpha", 120, EffectBasePass(4, true)},
        {"an unknown mode", 0, EffectBasePass(9, true)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.actual) << c.name;
    // Every pass number must survive the round trip through its state and back, across the whole
    // range.
    for (int n = 0; n < kEffectPassCount; ++n) EXPECT_EQ(n, EffectPassNumber(EffectPassOf(n))) << n;
    // Only passes that read the back texture set `back`: 72 is the first pass of colour key into
    // an alpha target, and 71 is the pass just before it.
    EXPECT_FALSE(EffectPassStateOf(71).back);
    EXPECT_TRUE(EffectPassStateOf(72).back);
}

} // namespace
} // namespace velisto
