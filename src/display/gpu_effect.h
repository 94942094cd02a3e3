// The layer effect as a table: pass numbering, each pass's statements and states, the effect text and its GLSL.
#pragma once

#include <string>
#include <vector>

namespace velisto {

// Blend numbers by index k; 0, 2 and 3 go through the blender, 4 to 7 compute against the target's back copy.
inline constexpr int kEffectBlends[] = {0, 2, 3, 4, 5, 6, 7};
inline constexpr int kEffectBlendCount = 7;
inline constexpr int kEffectPassCount = 168;
inline constexpr int kEffectFirstBackBlend = 4;

enum EFFECT_MASK { EFFECT_MASK_NONE = 0, EFFECT_MASK_PLAIN = 1, EFFECT_MASK_RULE = 2 };

struct SEffectPass {
    int blend = 0; // the blend number B (not its index)
    int mask = EFFECT_MASK_NONE;
    bool negative = false;
    bool grayscale = false;
    bool multiply = false;
};

// n = k x 24 + M x 8 + N x 4 + G x 2 + X; -1 for a blend number that is not one.
int EffectPassNumber(const SEffectPass& pass);
// The inverse of EffectPassNumber for 0..167.
SEffectPass EffectPassOf(int number);

// The pass's texture stages: which textures it samples and whether it writes through the blender.
struct SEffectPassState {
    bool blend = true;
    bool back = false; // sampled with nearest filtering
    bool fore = true;
    bool mask = false;
};
SEffectPassState EffectPassStateOf(int number);

// blend_B_mask_M_nega_N_gray_G_multiply_X
std::string EffectShaderName(int number);
// The statements of shader n in order, in the effect's own language.
std::vector<std::string> EffectStatements(int number);
// The whole effect text: header, 168 shaders, the technique with its 168 passes.
std::string BuildEffectText();
std::string BuildEffectShader(int number);
std::string BuildEffectPass(int number);

// GLSL 3.30 of the same statements, with guards against dividing by a zero alpha or vague and with the
// colour key applied to the sampled texel.
std::string BuildGlslVertexShader();
std::string BuildGlslFragmentShader(int number);

// The layer's choice of pass: the base by layer mode and target kind, then mask, negative, greyscale
// and colour multiply added.
int EffectBasePass(int layerMode, bool alphaTarget);
int EffectLayerPass(int base, bool hasMask, int ruleVague, bool negative, bool grayscale, int colorMultiply);

} // namespace velisto
