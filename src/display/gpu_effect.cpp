// The layer effect as a table: statement conditions, pass states, and the effect text and GLSL built from them.
#include "display/gpu_effect.h"

namespace velisto {

namespace {

// Shared opening of the effect text: the three textures and their samplers, the uniforms any
// shader may read, and the one pass-through vertex shader vs that every pass compiles.
const char* const kHeader =
    "texture textureBack; texture textureFore; texture textureMask; sampler samplerBack = sampler_state { texture = "
    "<textureBack>; }; sampler samplerFore = sampler_state { texture = <textureFore>; }; sampler samplerMask = "
    "sampler_state { texture = <textureMask>; }; float alpha; float3 colorMultiply; float maskTransitionVague; float "
    "maskTransitionStep; void vs(float4 position : POSITION, float2 texCoord0 : TEXCOORD0, float2 texCoord1 : "
    "TEXCOORD1, out float4 resultPosition : POSITION, out float2 resultTexCoord0 : TEXCOORD0, out float2 "
    "resultTexCoord1 : TEXCOORD1) { resultPosition = position; resultTexCoord0 = texCoord0; resultTexCoord1 = "
    "texCoord1; }";

// The signature of every pixel shader: texCoord0 addresses the target's back copy, texCoord1 the
// layer and its mask.
const char* const kParameters =
    "(float2 texCoord0 : TEXCOORD0, float2 texCoord1 : TEXCOORD1, out float4 result : COLOR0)";

// Statement roles the GLSL form treats specially.
enum ROLE { ROLE_PLAIN, ROLE_FORE, ROLE_MASK, ROLE_RULE, ROLE_BACK_BLEND };

// One candidate statement: it is emitted when present returns true for the pass, in table order,
// so each shader is an ordered subset of kStatements.
struct SStatement {
    bool (*present)(const SEffectPass&);
    const char* text;
    // Chooses the GLSL replacement in BuildGlslFragmentShader; ROLE_PLAIN statements are only
    // respelled by ToGlsl.
    ROLE role;
};

// A linear ramp of width 2 x vague around step: with vague 0.1 and step 0.5, a mask.a of 0.4 gives
// saturate((0.6 - 0.4) / 0.2) = 1 and 0.6 gives 0, so low mask values show first.
const char* const kRule = "fore.a *= saturate((1.0 / (maskTransitionVague * 2.0)) * ((maskTransitionStep + "
                          "maskTransitionVague) - mask.a));";

// The order is the evaluation order: back, fore and mask are read before any use, alpha and colour
// effects then change fore, and one result statement picked by the blend number ends it. Blends 0,
// 2 and 3 only hand result to the blender; 4 to 7 compute the whole blend against back, which is
// why the first entry reads back for them.
const SStatement kStatements[] = {
    {[](const SEffectPass& p) { return p.blend >= kEffectFirstBackBlend; },
     "float4 back = tex2D(samplerBack,texCoord0);", ROLE_PLAIN},
    {[](const SEffectPass&) { return true; }, "float4 fore = tex2D(samplerFore,texCoord1);", ROLE_FORE},
    {[](const SEffectPass& p) { return p.mask != EFFECT_MASK_NONE; }, "float4 mask = tex2D(samplerMask,texCoord1);",
     ROLE_MASK},
    {[](const SEffectPass& p) { return p.mask == EFFECT_MASK_PLAIN; }, "fore.a *= mask.a;", ROLE_PLAIN},
    {[](const SEffectPass& p) { return p.mask == EFFECT_MASK_RULE; }, kRule, ROLE_RULE},
    {[](const SEffectPass&) { return true; }, "fore.a *= alpha;", ROLE_PLAIN},
    {[](const SEffectPass& p) { return p.negative; }, "fore.rgb = 1.0 - fore.rgb;", ROLE_PLAIN},
    {[](const SEffectPass& p) { return p.grayscale; },
     "float gray = fore.r * 0.298912 + fore.g * 0.586611 + fore.b * 0.114478; fore.rgb = float3(gray,gray,gray);",
     ROLE_PLAIN},
    {[](const SEffectPass& p) { return p.multiply; }, "fore.rgb *= colorMultiply.rgb;", ROLE_PLAIN},
    {[](const SEffectPass& p) { return p.blend == 0; }, "result = fore;", ROLE_PLAIN},
    {[](const SEffectPass& p) { return p.blend == 2; }, "result.rgb = fore.rgb * fore.a; result.a = 0.0;", ROLE_PLAIN},
    {[](const SEffectPass& p) { return p.blend == 3; },
     "result.rgb = fore.rgb + (1.0 - fore.rgb) * (1.0 - fore.a); result.a = 1.0;", ROLE_PLAIN},
    {[](const SEffectPass& p) { return p.blend == 4; },
     "result.a = back.a * (1.0 - fore.a) + fore.a; result.rgb = (back.rgb * back.a * (1.0 - fore.a) + fore.rgb * "
     "fore.a) / result.a;",
     ROLE_BACK_BLEND},
    {[](const SEffectPass& p) { return p.blend == 5; },
     "result.a = back.a * (1.0 - fore.a) + fore.a; result.rgb = (saturate(back.rgb + fore.rgb) * back.a * fore.a + "
     "back.rgb * back.a * (1.0 - fore.a) + fore.rgb * fore.a * (1.0 - back.a)) / result.a;",
     ROLE_BACK_BLEND},
    {[](const SEffectPass& p) { return p.blend == 6; },
     "result.a = back.a * (1.0 - fore.a) + fore.a; result.rgb = ((1.0 - (1.0 - back.rgb) * (1.0 - fore.rgb)) * "
     "back.a * fore.a + back.rgb * back.a * (1.0 - fore.a) + fore.rgb * fore.a * (1.0 - back.a)) / result.a;",
     ROLE_BACK_BLEND},
    {[](const SEffectPass& p) { return p.blend == 7; },
     "result.a = back.a * (1.0 - fore.a) + fore.a; result.rgb = ((back.rgb * back.a) * (fore.rgb * fore.a) + "
     "back.rgb * back.a * (1.0 - fore.a) + fore.rgb * fore.a * (1.0 - back.a)) / result.a;",
     ROLE_BACK_BLEND},
};

// Stages of a blender pass: the layer on stage 0 and the mask on stage 1, both filtered linearly
// and clamped.
const char* const kForeStage = "Texture[0] = (textureFore); MagFilter[0] = LINEAR; MinFilter[0] = LINEAR; "
                               "AddressU[0] = CLAMP; AddressV[0] = CLAMP;";
const char* const kMaskStage1 = "Texture[1] = (textureMask); MagFilter[1] = LINEAR; MinFilter[1] = LINEAR; "
                                "AddressU[1] = CLAMP; AddressV[1] = CLAMP;";
// Stages of a back-copy pass: the back copy on stage 0 with point filtering, then the layer on
// stage 1 and the mask on stage 2.
const char* const kBackStage = "Texture[0] = (textureBack); MagFilter[0] = POINT; MinFilter[0] = POINT; "
                               "AddressU[0] = CLAMP; AddressV[0] = CLAMP;";
const char* const kForeStage1 = "Texture[1] = (textureFore); MagFilter[1] = LINEAR; MinFilter[1] = LINEAR; "
                                "AddressU [1] = CLAMP; AddressV [1] = CLAMP;";
const char* const kMaskStage2 = "Texture[2] = (textureMask); MagFilter[2] = LINEAR; MinFilter[2] = LINEAR; "
                                "AddressU[2] = CLAMP; AddressV[2] = CLAMP;";

// Replaces each occurrence, resuming after the inserted text, so a replacement that contains from
// is not matched again.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The effect's language to GLSL: only the few names the statements use differ.
std::string ToGlsl(std::string text)
{
    // The statements use only these three spellings that differ: tex2D( becomes texture(, float4
    // and float3 become vec4 and vec3; saturate is given as a function in the GLSL header instead.
    ReplaceAll(text, "tex2D(", "texture(");
    ReplaceAll(text, "float4", "vec4");
    ReplaceAll(text, "float3", "vec3");
    return text;
}

// A vague of 0 makes the ramp a step at the rule's value (as the software rule alpha does), without 0 / 0.
const char* const kGlslRule =
    "fore.a *= maskTransitionVague > 0.0 ? saturate((1.0 / (maskTransitionVague * 2.0)) * ((maskTransitionStep + "
    "maskTransitionVague) - mask.a)) : (mask.a <= maskTransitionStep + 0.5 / 255.0 ? 1.0 : 0.0);";

// The layer's texture and its mask are read as the software resampler reads them: filtered, bilinear between
// texel centres, up to half a texel past the readable columns and rows showing the edge, the last column and
// row copied; unfiltered (an untransformed layer, placed on whole pixels) texel copies. Past that, nothing.
const char* const kGlslSampling =
    "uniform vec4 foreBounds;\n"
    "uniform int foreFilter;\n"
    "bool sampleInside;\n"
    "bool sampleNearest;\n"
    "ivec2 sampleCell;\n"
    "vec2 sampleAt;\n"
    "void placeSample(vec2 coord, vec2 size) {\n"
    "vec2 s = coord * size - 0.5;\n"
    "if (foreFilter == 0) s = floor(coord * size);\n"
    "vec2 low = foreBounds.xy - (foreFilter != 0 ? 1.0 : 0.0);\n"
    "sampleInside = all(greaterThanEqual(s, low)) && all(lessThan(s, foreBounds.zw + 1.0));\n"
    "s = max(s, foreBounds.xy);\n"
    "vec2 cell = floor(s);\n"
    "sampleCell = ivec2(cell);\n"
    "sampleNearest = foreFilter == 0 || cell.x + 1.0 > foreBounds.z || cell.y + 1.0 > foreBounds.w;\n"
    "sampleAt = (s + 0.5) / size;\n"
    "}\n"
    "vec4 sampleLayer(sampler2D tex) {\n"
    "if (!sampleInside) return vec4(0.0);\n"
    "return sampleNearest ? texelFetch(tex, sampleCell, 0) : texture(tex, sampleAt);\n"
    "}\n";

// placeSample leaves its results in the shader-wide sampleInside, sampleNearest, sampleCell and
// sampleAt, so the mask statement after it reads the mask at the layer's texel, placed by the
// layer texture's size.
const char* const kGlslFore =
    "placeSample(texCoord1, vec2(textureSize(samplerFore, 0))); vec4 fore = sampleLayer(samplerFore);";
// Must come after kGlslFore, whose placeSample it reuses; the table order of fore before mask
// keeps that.
const char* const kGlslMask = "vec4 mask = sampleLayer(samplerMask);";

// Mode 3's key, tested on the texel itself so filtering cannot blur it; the source alpha plays no part.
const char* const kGlslColorKey =
    "if (colorKey.a > 0.5) { ivec2 size = textureSize(samplerFore, 0); vec3 texel = texelFetch(samplerFore, "
    "min(ivec2(texCoord1 * vec2(size)), size - 1), 0).rgb; fore.a = all(lessThan(abs(texel - colorKey.rgb), "
    "vec3(0.5 / 255.0))) ? 0.0 : 1.0; }\n"
    "if (!sampleInside) fore = vec4(0.0);";

} // namespace

// Finds the blend's index k, then packs mask and flags below it; for blend 4 with a rule mask and
// negative, k = 3 and the number is 3 x 24 + 2 x 8 + 4 = 92.
int EffectPassNumber(const SEffectPass& pass)
{
    int k = -1;
    for (int i = 0; i < kEffectBlendCount; ++i)
        if (kEffectBlends[i] == pass.blend) k = i;
    // A mask outside 0..2 would reach into the next blend's 24 numbers, so it also gives -1.
    if (k < 0 || pass.mask < 0 || pass.mask > 2) return -1;
    return k * 24 + pass.mask * 8 + (pass.negative ? 4 : 0) + (pass.grayscale ? 2 : 0) + (pass.multiply ? 1 : 0);
}

// Splits a number by the same layout: 92 / 24 = 3 gives kEffectBlends[3] = 4, (92 % 24) / 8 = 2
// the rule mask, and the bits 4, 2, 1 the flags, here only negative. Numbers outside 0..167 give
// the default pass, blend 0 with no effects.
SEffectPass EffectPassOf(int number)
{
    SEffectPass pass;
    if (number < 0 || number >= kEffectPassCount) return pass;
    pass.blend = kEffectBlends[number / 24];
    pass.mask = (number % 24) / 8;
    pass.negative = (number & 4) != 0;
    pass.grayscale = (number & 2) != 0;
    pass.multiply = (number & 1) != 0;
    return pass;
}

// Blends below kEffectFirstBackBlend go through the blender; the rest read the back copy and write
// without blending. fore keeps its default true, as every shader reads the layer.
SEffectPassState EffectPassStateOf(int number)
{
    const SEffectPass pass = EffectPassOf(number);
    SEffectPassState state;
    state.blend = pass.blend < kEffectFirstBackBlend;
    state.back = !state.blend;
    state.mask = pass.mask != EFFECT_MASK_NONE;
    return state;
}

// Every field is spelled out, so each number has its own name; 92 gives
// blend_4_mask_2_nega_1_gray_0_multiply_0.
std::string EffectShaderName(int number)
{
    const SEffectPass p = EffectPassOf(number);
    return "blend_" + std::to_string(p.blend) + "_mask_" + std::to_string(p.mask) + "_nega_" +
        std::to_string(p.negative ? 1 : 0) + "_gray_" + std::to_string(p.grayscale ? 1 : 0) + "_multiply_" +
        std::to_string(p.multiply ? 1 : 0);
}

std::vector<std::string> EffectStatements(int number)
{
    const SEffectPass pass = EffectPassOf(number);
    std::vector<std::string> out;
    // The same filter as BuildGlslFragmentShader, so both forms of a number run the same steps.
    for (const SStatement& s : kStatements)
        if (s.present(pass)) out.emplace_back(s.text);
    return out;
}

std::string BuildEffectShader(int number)
{
    // One line of text: void, the name, kParameters, then the statements joined by spaces inside
    // braces.
    std::string text = "void " + EffectShaderName(number) + kParameters + " {";
    for (const std::string& statement : EffectStatements(number)) text += " " + statement;
    return text + " }";
}

// A pass refers to vs and to its shader by name, so those must already be in the text before the
// technique.
std::string BuildEffectPass(int number)
{
    const SEffectPassState state = EffectPassStateOf(number);
    std::string text = "pass p" + std::to_string(number) +
        " { VertexShader = compile vs_2_0 vs(); PixelShader = compile ps_2_0 " + EffectShaderName(number) +
        "(); CullMode = NONE; ZEnable = false; ";
    // Blender passes turn alpha blending on and bind the layer from stage 0; back-copy passes turn
    // it off, since their shader computed the final colour, and move layer and mask up one stage.
    if (state.blend) {
        text += "AlphaBlendEnable = true; ";
        text += kForeStage;
        if (state.mask) text += std::string(" ") + kMaskStage1;
    } else {
        text += "AlphaBlendEnable = false; ";
        text += std::string(kBackStage) + " " + kForeStage1;
        if (state.mask) text += std::string(" ") + kMaskStage2;
    }
    return text + " }";
}

std::string BuildEffectText()
{
    std::string text = kHeader;
    // Every shader is emitted before the technique that names them.
    for (int n = 0; n < kEffectPassCount; ++n) text += BuildEffectShader(n);
    // One technique whose passes are named p0 to p167, so a pass's index equals its number.
    text += "technique technique0 {";
    for (int n = 0; n < kEffectPassCount; ++n) text += BuildEffectPass(n);
    return text + "}";
}

// Maps pixel positions to clip space as position / size x 2 - 1: with targetSize 800 x 600, the
// point (400, 0) lands at (0, -1).
std::string BuildGlslVertexShader()
{
    // Positions are target pixels; row 0 of every target is its top row and the first row GL stores.
    return "#version 330 core\n"
           "uniform vec2 targetSize;\n"
           "in vec2 position;\n"
           "in vec2 texCoord0;\n"
           "in vec2 texCoord1;\n"
           "out vec2 passTexCoord0;\n"
           "out vec2 passTexCoord1;\n"
           "void main() { gl_Position = vec4(position / targetSize * 2.0 - 1.0, 0.0, 1.0); passTexCoord0 = "
           "texCoord0; passTexCoord1 = texCoord1; }\n";
}

// Declares the effect's uniforms plus colorKey, GLSL forms of saturate and the sampling helpers,
// then emits the pass's statements in table order inside main, each respelled or replaced by its
// role.
std::string BuildGlslFragmentShader(int number)
{
    const SEffectPass pass = EffectPassOf(number);
    std::string text = "#version 330 core\n"
                       "uniform sampler2D samplerBack;\n"
                       "uniform sampler2D samplerFore;\n"
                       "uniform sampler2D samplerMask;\n"
                       "uniform float alpha;\n"
                       "uniform vec3 colorMultiply;\n"
                       "uniform float maskTransitionVague;\n"
                       "uniform float maskTransitionStep;\n"
                       "uniform vec4 colorKey;\n"
                       "in vec2 passTexCoord0;\n"
                       "in vec2 passTexCoord1;\n"
                       "out vec4 result;\n"
                       "float saturate(float v) { return clamp(v, 0.0, 1.0); }\n"
                       "vec3 saturate(vec3 v) { return clamp(v, 0.0, 1.0); }\n";
    text += kGlslSampling;
    text += "void main() {\n"
            "vec2 texCoord0 = passTexCoord0;\n"
            "vec2 texCoord1 = passTexCoord1;\n";
    for (const SStatement& s : kStatements) {
        if (!s.present(pass)) continue;
        switch (s.role) {
        case ROLE_PLAIN: text += ToGlsl(s.text); break;
        // The colour key test and the zeroing of fore outside the readable texels follow the layer
        // read at once, before any mask, alpha or colour statement changes fore.
        case ROLE_FORE: text += std::string(kGlslFore) + "\n" + kGlslColorKey; break;
        case ROLE_MASK: text += kGlslMask; break;
        case ROLE_RULE: text += kGlslRule; break;
        case ROLE_BACK_BLEND: {
            // Where nothing covers the pixel (both alphas 0) the target stays as it was.
            std::string statement = ToGlsl(s.text);
            // Where result.a is 0 the division uses 1.0e-6 instead of zero.
            ReplaceAll(statement, "/ result.a;", "/ max(result.a, 1.0e-6);");
            // The back pixel is kept where result.a is below half of one 8-bit step.
            text += statement + "\nif (result.a < 0.5 / 255.0) result = back;";
            break;
        }
        }
        text += "\n";
    }
    return text + "}\n";
}

// Returns a multiple of 24, the first pass of one blend. On alpha targets 72, 96, 120 and 144 are
// blends 4, 5, 6 and 7; on other targets 24 and 48 are blends 2 and 3, and 0 is blend 0. Unknown
// modes get pass 0.
int EffectBasePass(int layerMode, bool alphaTarget)
{
    // Layer modes 0 normal, 1 add, 2 multiply, 3 colour key (drawn as normal), 4 screen.
    if (alphaTarget) {
        switch (layerMode) {
        case 0:
        case 3: return 72;
        case 1: return 96;
        case 2: return 144;
        case 4: return 120;
        default: return 0;
        }
    }
    switch (layerMode) {
    case 2: return 48;
    case 4: return 24;
    default: return 0;
    }
}

// Adds the flag parts of EffectPassNumber to a base from EffectBasePass; ruleVague counts only
// with a mask, negative meaning a plain mask (8) and any other value a rule mask (16). Base 72
// with a mask, vague 10 and greyscale gives 72 + 16 + 2 = 90.
int EffectLayerPass(int base, bool hasMask, int ruleVague, bool negative, bool grayscale, int colorMultiply)
{
    int pass = base;
    if (hasMask) pass += ruleVague < 0 ? 8 : 16;
    if (negative) pass += 4;
    if (grayscale) pass += 2;
    if (colorMultiply != 0) pass += 1;
    return pass;
}

} // namespace velisto
