// Direct3D 9 effect source, as games ship it: HLSL functions and structs,
// parameters with initial values, semantics and annotations, sampler_state
// blocks, techniques and passes with their state assignments and
// `compile vs_x_y F(args)` shaders.
//
// The file is read in three steps:
//  1. glslang's preprocessor runs over it (#define, #if, #include), keeping
//     the lines where they were;
//  2. our reader walks the preprocessed text: it records parameters,
//     samplers, functions and techniques, and blanks out what an HLSL
//     compiler of today does not take (techniques, sampler_state blocks,
//     annotations, initial values of parameters, texture declarations),
//     again keeping every line where it was;
//  3. every shader a pass names is compiled by glslang's HLSL front end (in
//     its Direct3D 9 compatible mode: tex2D, sampler2D, COLOR and POSITION
//     semantics) to SPIR-V, and SPIRV-Cross writes it out as GLSL 3.30 for
//     the device: vertex inputs at the device's attribute locations by
//     semantic, values between the stages matched by semantic, samplers on
//     the texture stages of their registers, Direct3D clip space turned into
//     OpenGL's, and the alpha test the device applies to its own programs.
// The outcome is the same EffectDecl our own format gives, with each pass's
// programs ready. Translations are kept by a hash of the preprocessed text:
// a device reset or a second load of the same file compiles nothing again.
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "d3dx/d3dx_effect.h"
#include "d3dx/spirv_cross_library.h"

namespace d3dx_fx {
namespace {

// ================================================================ small helpers
std::string Upper(std::string_view s) {
  // Works on ASCII letters only: every other byte, including UTF-8 sequences, is copied unchanged,
  // so the case-insensitive lookups below match only plain English words.
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}
// The size check runs first, so words of different lengths are rejected without building two
// upper-case copies.
bool IEquals(std::string_view a, std::string_view b) { return a.size() == b.size() && Upper(a) == Upper(b); }

// Thrown by the reader and filled by the later steps; `line` is a line of the effect file as
// mapped through `#line`, and ParseHlsl turns the pair into "LINE: message".
struct Failure {
  int line;
  std::string message;
};

// ================================================================ tokens
struct Token {
  // End marks the one sentinel token Tokenize appends, so lookahead past the last real token
  // always finds it.
  enum Kind : uint8_t { Ident, Number, String, Punct, End } kind = End;
  // Views into the string handed to Tokenize, so that string must outlive every token (the Reader
  // keeps it in text_).
  std::string_view text;
  // Lets the reader cut raw text out of the source (Text) and blank ranges of it (Blank) without
  // re-tokenizing.
  size_t offset = 0;   // in the preprocessed text
  int line = 1;
};

// Splits preprocessed text into tokens; `#line N` directives set the line
// numbers (errors name the lines of the file), other directives are skipped.
std::vector<Token> Tokenize(std::string_view s) {
  // Only the main loop advances `line` on '\n', except inside block comments, which count their
  // own newlines; each branch below leaves the newline that ends it for that loop.
  std::vector<Token> out;
  int line = 1;
  size_t i = 0;
  // A '#' is a directive only as the first non-blank character of a line; any token or comment
  // clears this and the next newline sets it again.
  bool lineStart = true;
  // Digits count as identifier characters so names like float4x4 stay whole; the number branch
  // reuses this so hex digits and suffixes such as 1.0f stay in one token.
  auto isIdent = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9'); };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
      lineStart = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    if (c == '#' && lineStart) {
      // The directive runs to the end of its line; `i` is left on the '\n', so the main loop still
      // counts that line.
      size_t end = s.find('\n', i);
      if (end == std::string_view::npos) end = s.size();
      std::string_view d = s.substr(i + 1, end - i - 1);
      while (!d.empty() && (d.front() == ' ' || d.front() == '\t')) d.remove_prefix(1);
      if (d.substr(0, 4) == "line") {
        d.remove_prefix(4);
        while (!d.empty() && (d.front() == ' ' || d.front() == '\t')) d.remove_prefix(1);
        int n = 0;
        auto r = std::from_chars(d.data(), d.data() + d.size(), n);
        if (r.ec == std::errc() && n > 0 && n < (1 << 24)) line = n - 1;   // the next line is N
      }
      i = end;
      continue;
    }
    lineStart = false;
    // Stops on the '\n' without consuming it, so the line count stays right.
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
      continue;
    }
    // An unclosed block comment swallows the rest of the text; the clamp keeps `i` from running
    // past the end.
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      i += 2;
      while (i < s.size() && !(s[i] == '*' && i + 1 < s.size() && s[i + 1] == '/')) {
        if (s[i] == '\n') ++line;
        ++i;
      }
      i = std::min(s.size(), i + 2);
      continue;
    }
    Token t;
    t.offset = i;
    t.line = line;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      size_t j = i;
      while (j < s.size() && isIdent(s[j])) ++j;
      t.kind = Token::Ident;
      t.text = s.substr(i, j - i);
    } else if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')) {
      size_t j = i;
      while (j < s.size() && (isIdent(s[j]) || s[j] == '.' ||
                              ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E') &&
                               !(s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')))))
        ++j;
      t.kind = Token::Number;
      t.text = s.substr(i, j - i);
    } else if (c == '"') {
      size_t j = i + 1;
      while (j < s.size() && s[j] != '"' && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      j = std::min(s.size(), j + 1);
      t.kind = Token::String;
      t.text = s.substr(i, j - i);
    } else {
      // Every other character is a one-character token, so "<=" or "::" come out as two tokens;
      // the reader never needs them joined.
      t.kind = Token::Punct;
      t.text = s.substr(i, 1);
    }
    // Continues right after the token just cut.
    i = t.offset + t.text.size();
    out.push_back(t);
  }
  // The End sentinel sits at offset s.size() and on the last line, so errors "at the end of the
  // file" still report a line.
  Token end;
  end.offset = s.size();
  end.line = line;
  out.push_back(end);
  return out;
}

// Accepts true/false (1/0), 0x hex read as an unsigned 32-bit integer, or a decimal with HLSL
// suffixes stripped; the decimal must be consumed whole, e.g. "0.5f" gives 0.5 but "1.2.3" fails.
bool ParseNumber(std::string_view s, float& out) {
  if (s == "true" || s == "TRUE") { out = 1; return true; }
  if (s == "false" || s == "FALSE") { out = 0; return true; }
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    uint32_t v = 0;
    auto r = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
    if (r.ec != std::errc()) return false;
    out = float(v);
    return true;
  }
  // Strips every trailing suffix letter, so "1.0h", "2u" and "3L" all parse.
  while (!s.empty() && (s.back() == 'f' || s.back() == 'F' || s.back() == 'h' || s.back() == 'H' ||
                        s.back() == 'l' || s.back() == 'L' || s.back() == 'u' || s.back() == 'U'))
    s.remove_suffix(1);
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// ================================================================ state names
struct Named {
  // One row of a lookup table: an upper-case word and the DWORD it stands for.
  const char* name;
  DWORD value;
};
// Words meaning the same value for any state; StateValue and SamplerValue look here only after the
// table for the state's own kind, so NONE for a filter and ZERO for a stencil op take their
// meaning from those tables.
const Named kValueNames[] = {
    {"TRUE", 1}, {"FALSE", 0},
    // blend
    {"ZERO", D3DBLEND_ZERO}, {"ONE", D3DBLEND_ONE}, {"SRCCOLOR", D3DBLEND_SRCCOLOR}, {"INVSRCCOLOR", D3DBLEND_INVSRCCOLOR},
    {"SRCALPHA", D3DBLEND_SRCALPHA}, {"INVSRCALPHA", D3DBLEND_INVSRCALPHA}, {"DESTALPHA", D3DBLEND_DESTALPHA},
    {"INVDESTALPHA", D3DBLEND_INVDESTALPHA}, {"DESTCOLOR", D3DBLEND_DESTCOLOR}, {"INVDESTCOLOR", D3DBLEND_INVDESTCOLOR},
    {"SRCALPHASAT", 11}, {"BLENDFACTOR", 14}, {"INVBLENDFACTOR", 15},
    // cull, fill, shade
    {"NONE", D3DCULL_NONE}, {"CW", D3DCULL_CW}, {"CCW", D3DCULL_CCW},
    {"POINT", D3DFILL_POINT}, {"WIREFRAME", D3DFILL_WIREFRAME}, {"SOLID", D3DFILL_SOLID},
    {"FLAT", D3DSHADE_FLAT}, {"GOURAUD", D3DSHADE_GOURAUD},
    // colour write
    {"RED", D3DCOLORWRITEENABLE_RED}, {"GREEN", D3DCOLORWRITEENABLE_GREEN}, {"BLUE", D3DCOLORWRITEENABLE_BLUE},
    {"ALPHA", D3DCOLORWRITEENABLE_ALPHA},
};
// Words whose value depends on the state they are given to.
const Named kCmpNames[] = {{"NEVER", D3DCMP_NEVER}, {"LESS", D3DCMP_LESS}, {"EQUAL", D3DCMP_EQUAL},
                           {"LESSEQUAL", D3DCMP_LESSEQUAL}, {"GREATER", D3DCMP_GREATER},
                           {"NOTEQUAL", D3DCMP_NOTEQUAL}, {"GREATEREQUAL", D3DCMP_GREATEREQUAL},
                           {"ALWAYS", D3DCMP_ALWAYS}};
// Searched before kValueNames for stencil-op states, so ZERO here wins over the blend factor of
// the same name.
const Named kStencilOpNames[] = {{"KEEP", D3DSTENCILOP_KEEP}, {"ZERO", D3DSTENCILOP_ZERO},
                                 {"REPLACE", D3DSTENCILOP_REPLACE}, {"INCRSAT", D3DSTENCILOP_INCRSAT},
                                 {"DECRSAT", D3DSTENCILOP_DECRSAT}, {"INVERT", D3DSTENCILOP_INVERT},
                                 {"INCR", D3DSTENCILOP_INCR}, {"DECR", D3DSTENCILOP_DECR}};
const Named kBlendOpNames[] = {{"ADD", D3DBLENDOP_ADD}, {"SUBTRACT", D3DBLENDOP_SUBTRACT},
                               {"REVSUBTRACT", D3DBLENDOP_REVSUBTRACT}, {"MIN", D3DBLENDOP_MIN},
                               {"MAX", D3DBLENDOP_MAX}};
// Looked up only for the three filter sampler states.
const Named kFilterNames[] = {{"NONE", D3DTEXF_NONE}, {"POINT", D3DTEXF_POINT}, {"LINEAR", D3DTEXF_LINEAR},
                              {"ANISOTROPIC", D3DTEXF_ANISOTROPIC}, {"PYRAMIDALQUAD", D3DTEXF_PYRAMIDALQUAD},
                              {"GAUSSIANQUAD", D3DTEXF_GAUSSIANQUAD}};
// Looked up for every sampler state that is not a filter.
const Named kAddressNames[] = {{"WRAP", D3DTADDRESS_WRAP}, {"MIRROR", D3DTADDRESS_MIRROR},
                               {"CLAMP", D3DTADDRESS_CLAMP}, {"BORDER", D3DTADDRESS_BORDER},
                               {"MIRRORONCE", D3DTADDRESS_MIRRORONCE}};

// Which table StateValue consults before kValueNames; Float stores the value as the bits of a
// 32-bit float instead of an integer.
enum class Words : uint8_t { Plain, Cmp, StencilOp, BlendOp, Float };
struct RenderStateName {
  const char* name;
  D3DRENDERSTATETYPE state;
  Words words;
};
// Render states a pass may set, matched against the upper-cased name in Assignment; names not
// listed are ignored there.
const RenderStateName kRenderStates[] = {
    {"ZENABLE", D3DRS_ZENABLE, Words::Plain},
    {"ZWRITEENABLE", D3DRS_ZWRITEENABLE, Words::Plain},
    {"ZFUNC", D3DRS_ZFUNC, Words::Cmp},
    {"FILLMODE", D3DRS_FILLMODE, Words::Plain},
    {"SHADEMODE", D3DRS_SHADEMODE, Words::Plain},
    {"ALPHATESTENABLE", D3DRS_ALPHATESTENABLE, Words::Plain},
    {"ALPHAREF", D3DRS_ALPHAREF, Words::Plain},
    {"ALPHAFUNC", D3DRS_ALPHAFUNC, Words::Cmp},
    {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE, Words::Plain},
    {"SRCBLEND", D3DRS_SRCBLEND, Words::Plain},
    {"DESTBLEND", D3DRS_DESTBLEND, Words::Plain},
    {"BLENDOP", D3DRS_BLENDOP, Words::BlendOp},
    {"SEPARATEALPHABLENDENABLE", D3DRS_SEPARATEALPHABLENDENABLE, Words::Plain},
    {"SRCBLENDALPHA", D3DRS_SRCBLENDALPHA, Words::Plain},
    {"DESTBLENDALPHA", D3DRS_DESTBLENDALPHA, Words::Plain},
    {"BLENDOPALPHA", D3DRS_BLENDOPALPHA, Words::BlendOp},
    {"BLENDFACTOR", D3DRS_BLENDFACTOR, Words::Plain},
    {"CULLMODE", D3DRS_CULLMODE, Words::Plain},
    {"DITHERENABLE", D3DRS_DITHERENABLE, Words::Plain},
    {"LIGHTING", D3DRS_LIGHTING, Words::Plain},
    {"SPECULARENABLE", D3DRS_SPECULARENABLE, Words::Plain},
    {"FOGENABLE", D3DRS_FOGENABLE, Words::Plain},
    {"STENCILENABLE", D3DRS_STENCILENABLE, Words::Plain},
    {"STENCILFAIL", D3DRS_STENCILFAIL, Words::StencilOp},
    {"STENCILZFAIL", D3DRS_STENCILZFAIL, Words::StencilOp},
    {"STENCILPASS", D3DRS_STENCILPASS, Words::StencilOp},
    {"STENCILFUNC", D3DRS_STENCILFUNC, Words::Cmp},
    {"STENCILREF", D3DRS_STENCILREF, Words::Plain},
    {"STENCILMASK", D3DRS_STENCILMASK, Words::Plain},
    {"STENCILWRITEMASK", D3DRS_STENCILWRITEMASK, Words::Plain},
    {"TWOSIDEDSTENCILMODE", D3DRS_TWOSIDEDSTENCILMODE, Words::Plain},
    {"CCW_STENCILFAIL", D3DRS_CCW_STENCILFAIL, Words::StencilOp},
    {"CCW_STENCILZFAIL", D3DRS_CCW_STENCILZFAIL, Words::StencilOp},
    {"CCW_STENCILPASS", D3DRS_CCW_STENCILPASS, Words::StencilOp},
    {"CCW_STENCILFUNC", D3DRS_CCW_STENCILFUNC, Words::Cmp},
    {"TEXTUREFACTOR", D3DRS_TEXTUREFACTOR, Words::Plain},
    {"COLORWRITEENABLE", D3DRS_COLORWRITEENABLE, Words::Plain},
    {"SCISSORTESTENABLE", D3DRS_SCISSORTESTENABLE, Words::Plain},
    {"DEPTHBIAS", D3DRS_DEPTHBIAS, Words::Float},
    {"SLOPESCALEDEPTHBIAS", D3DRS_SLOPESCALEDEPTHBIAS, Words::Float},
    {"SRGBWRITEENABLE", D3DRS_SRGBWRITEENABLE, Words::Plain},
    {"POINTSIZE", D3DRS_POINTSIZE, Words::Float},
};
// Used both inside sampler_state blocks and for stage-indexed assignments in a pass (MinFilter[0]
// = Linear).
const Named kSamplerStates[] = {{"ADDRESSU", D3DSAMP_ADDRESSU},     {"ADDRESSV", D3DSAMP_ADDRESSV},
                                {"ADDRESSW", D3DSAMP_ADDRESSW},     {"BORDERCOLOR", D3DSAMP_BORDERCOLOR},
                                {"MAGFILTER", D3DSAMP_MAGFILTER},   {"MINFILTER", D3DSAMP_MINFILTER},
                                {"MIPFILTER", D3DSAMP_MIPFILTER},   {"MIPMAPLODBIAS", D3DSAMP_MIPMAPLODBIAS},
                                {"MAXMIPLEVEL", D3DSAMP_MAXMIPLEVEL}, {"MAXANISOTROPY", D3DSAMP_MAXANISOTROPY},
                                {"SRGBTEXTURE", D3DSAMP_SRGBTEXTURE}};

// Case-insensitive linear lookup; the result points into the static table, or is nullptr when the
// word is absent.
template <size_t N>
const Named* Find(const Named (&table)[N], std::string_view word) {
  const std::string u = Upper(word);
  for (const Named& n : table)
    if (u == n.name) return &n;
  return nullptr;
}

// A state's value as written: numbers, TRUE/FALSE, the value's name with or
// without its prefix (D3DCMP_LESS, LESS), several joined with '|', in
// parentheses or not.
bool StateValue(const std::vector<Token>& v, Words words, DWORD& out) {
  // Values are OR-ed, so "RED | GREEN | BLUE" gives their union; for Float states each number
  // replaces the earlier float bits, so only the last one counts.
  DWORD value = 0;
  bool any = false;
  for (const Token& t : v) {
    if (t.kind == Token::Punct) {
      if (t.text == "|" || t.text == "(" || t.text == ")") continue;
      // The minus is applied to the number after it by looking one token back.
      if (t.text == "-") continue;   // a negative depth bias below
      return false;
    }
    if (t.kind == Token::Number) {
      float f;
      if (!ParseNumber(t.text, f)) return false;
      // Relies on `v` being contiguous: DepthBias = -0.0001 becomes the float bits of -0.0001.
      if (&t != &v.front() && (&t)[-1].text == "-") f = -f;
      if (words == Words::Float) std::memcpy(&value, &f, 4);
      else value |= t.text.find('.') != std::string_view::npos ? DWORD(f) : DWORD(int64_t(f));
      any = true;
      continue;
    }
    if (t.kind != Token::Ident) return false;
    std::string_view w = t.text;
    const size_t us = w.find('_');
    const Named* n = nullptr;
    // First tries the word as written, then everything after its first underscore: D3DCMP_LESS
    // fails as a whole and is found as LESS in kCmpNames on the second pass.
    for (int pass = 0; pass < 2 && !n; ++pass) {
      switch (words) {
        case Words::Cmp: n = Find(kCmpNames, w); break;
        case Words::StencilOp: n = Find(kStencilOpNames, w); break;
        case Words::BlendOp: n = Find(kBlendOpNames, w); break;
        default: break;
      }
      if (!n) n = Find(kValueNames, w);
      if (!n && us != std::string_view::npos) w = w.substr(us + 1);   // D3DBLEND_ONE -> ONE
      else break;
    }
    if (!n) return false;
    if (words == Words::Float) {
      // A named value given to a float state is stored as that float, e.g. TRUE becomes the bits
      // of 1.0f.
      const float f = float(n->value);
      std::memcpy(&value, &f, 4);
    } else {
      value |= n->value;
    }
    any = true;
  }
  out = value;
  // Fails when only brackets, bars or minus signs were given.
  return any;
}

// For an identifier only the first token counts: a D3DTEXF_ or D3DTADDRESS_ prefix is removed, the
// filter or address table is searched by state, then kValueNames (TRUE/FALSE for SRGBTexture);
// numbers go to StateValue, as float bits for the LOD bias.
bool SamplerValue(const std::vector<Token>& v, D3DSAMPLERSTATETYPE state, DWORD& out) {
  if (v.empty()) return false;
  std::string_view w = v.front().text;
  if (v.front().kind == Token::Ident) {
    const size_t us = w.find('_');
    if (us != std::string_view::npos && (IEquals(w.substr(0, us), "D3DTEXF") || IEquals(w.substr(0, us), "D3DTADDRESS")))
      w = w.substr(us + 1);
    const Named* n = state == D3DSAMP_MAGFILTER || state == D3DSAMP_MINFILTER || state == D3DSAMP_MIPFILTER
                         ? Find(kFilterNames, w)
                         : Find(kAddressNames, w);
    if (!n) n = Find(kValueNames, w);
    if (!n) return false;
    out = n->value;
    return true;
  }
  Words words = state == D3DSAMP_MIPMAPLODBIAS ? Words::Float : Words::Plain;
  return StateValue(v, words, out);
}

// ================================================================ what the reader records
struct FunctionParam {
  // The parameter exactly as written (e.g. "float2 uv : TEXCOORD0"), copied into the entry
  // wrapper's parameter list.
  std::string text;   // as written, for the wrapper
  // The last identifier before any ':', '=' or '[', i.e. the parameter's name.
  std::string name;
  // Set by the `uniform` keyword; compile arguments are handed to these parameters in order.
  bool uniform = false;
};
struct FunctionDecl {
  // returnType is the raw text from the type to the name (no qualifiers); tail keeps the semantic
  // so the wrapper can repeat it.
  std::string name, returnType, tail;   // tail: what follows ')' (": COLOR0")
  std::vector<FunctionParam> params;
};
struct SamplerDecl {
  std::string name, texture;
  // Only an 's' register is read; s8 and above make the declaration fail, because stages are
  // tracked in an 8-bit mask.
  int reg = -1;                          // register(sN)
  // From the sampler_state block, at most 32.
  std::vector<SamplerSetting> settings;
};
struct ShaderRef {
  // Stays true for NULL, for a shader never assigned, and for a variable declared without
  // `compile`.
  bool null = true;
  // The raw text between the parentheses of `compile profile F(...)`, split later by
  // PassBuilder::Spirv.
  std::string profile, function, args;
  int line = 0;
};
struct PassSource {
  ShaderRef vs, ps;
  // Keyed by the bracket index; a bare `Sampler = s` goes to stage 0.
  std::map<UINT, std::string> stageSampler;   // Sampler[i] = (s)
  std::map<UINT, std::string> stageTexture;   // Texture[i] = <t>
  // Sampler states written in the pass itself, appended after the sampler's own settings.
  std::map<UINT, std::vector<SamplerSetting>> stageSettings;
};

struct TypeInfo {
  // Set only for numeric types with 1..4 rows and columns.
  bool known = false;
  enum { Numeric, Texture, Sampler, Shader, String, Other } kind = Other;
  d3dx_fx::ParamType type = d3dx_fx::ParamType::Float;
  // Columns for vectors; a matrix fills both, e.g. float4x3 gives rows 4, columns 3.
  UINT rows = 1, columns = 1;
  bool vertexShader = false;
};

// Object type names match in any case, scalar names only in lower case; the scalar is the longest
// listed prefix and the rest must be a valid size, so "float5" or a struct name come back as
// Other.
TypeInfo TypeOf(std::string_view name, const std::vector<Token>& templ) {
  TypeInfo t;
  const std::string u = Upper(name);
  if (u == "TEXTURE" || u == "TEXTURE1D" || u == "TEXTURE2D" || u == "TEXTURE3D" || u == "TEXTURECUBE") {
    t.kind = TypeInfo::Texture;
    t.type = ParamType::Texture;
    return t;
  }
  if (u == "SAMPLER" || u == "SAMPLER1D" || u == "SAMPLER2D" || u == "SAMPLER3D" || u == "SAMPLERCUBE" ||
      u == "SAMPLER_STATE") {
    t.kind = TypeInfo::Sampler;
    return t;
  }
  if (u == "VERTEXSHADER" || u == "PIXELSHADER") {
    t.kind = TypeInfo::Shader;
    t.vertexShader = u == "VERTEXSHADER";
    return t;
  }
  if (u == "STRING") {
    t.kind = TypeInfo::String;
    return t;
  }
  std::string_view base = name;
  // `templ` holds the tokens between '<' and '>': its last identifier is the scalar and its
  // numbers the sizes, e.g. matrix<float, 4, 3> gives rows 4, columns 3.
  if (name == "vector" || name == "matrix") {
    // vector<float, 3>, matrix<float, 4, 3>; bare: float4, float4x4.
    std::vector<UINT> dims;
    std::string_view scalar = "float";
    for (const Token& k : templ) {
      if (k.kind == Token::Ident) scalar = k.text;
      float f;
      if (k.kind == Token::Number && ParseNumber(k.text, f)) dims.push_back(UINT(f));
    }
    base = scalar;
    if (name == "vector") {
      t.columns = dims.empty() ? 4 : dims[0];
    } else {
      t.rows = dims.size() >= 1 ? dims[0] : 4;
      t.columns = dims.size() >= 2 ? dims[1] : 4;
    }
  }
  std::string_view scalar;
  for (std::string_view s : {"float", "half", "double", "int", "uint", "dword", "bool", "min16float"})
    if (base.substr(0, s.size()) == s && (scalar.empty() || s.size() > scalar.size())) scalar = s;
  if (scalar.empty()) return t;
  std::string_view dims = base.substr(scalar.size());
  // vector and matrix already took their sizes from the template; a suffix is read only for names
  // like float3 or float2x4.
  if (name != "vector" && name != "matrix" && !dims.empty()) {
    if (dims.size() == 1 && dims[0] >= '1' && dims[0] <= '4') {
      t.columns = UINT(dims[0] - '0');
    } else if (dims.size() == 3 && dims[1] == 'x' && dims[0] >= '1' && dims[0] <= '4' && dims[2] >= '1' && dims[2] <= '4') {
      t.rows = UINT(dims[0] - '0');
      t.columns = UINT(dims[2] - '0');
    } else {
      return t;
    }
  }
  // Catches template sizes outside 1..4, e.g. vector<float, 5>, leaving the type unknown.
  if (t.rows < 1 || t.rows > 4 || t.columns < 1 || t.columns > 4) return t;
  t.kind = TypeInfo::Numeric;
  // bool maps to Bool, the integer scalars to Int, and half, double and min16float to Float.
  t.type = scalar == "bool" ? d3dx_fx::ParamType::Bool
           : (scalar == "int" || scalar == "uint" || scalar == "dword") ? d3dx_fx::ParamType::Int
                                                                         : d3dx_fx::ParamType::Float;
  t.known = true;
  return t;
}

// ================================================================ the reader
class Reader {
 public:
  // Tokens view text_, which is never changed; only the copy in source_ is blanked, so parsing is
  // not disturbed by blanking.
  explicit Reader(std::string_view text) : text_(text), source_(text), toks_(Tokenize(text)) {}

  // The HLSL left after blanking: the same length and the same line breaks as the preprocessed
  // text.
  std::string_view Source() const { return source_; }
  // Receives parameters and techniques; each pass is marked hlsl and gets its programs later from
  // PassBuilder.
  EffectDecl fx;
  std::vector<FunctionDecl> functions;
  std::vector<SamplerDecl> samplers;
  // Shaders declared as `VertexShader v = compile ...`, found by name only in passes read after
  // them.
  std::map<std::string, ShaderRef> namedShaders;
  // Parallel to fx.techniques: passes[t][p] holds the shader and stage source of
  // fx.techniques[t].passes[p].
  std::vector<std::vector<PassSource>> passes;   // per technique

  // Declarations are read until the End sentinel; the first Fail anywhere unwinds to here as a
  // Failure.
  bool Run(Failure& f) {
    try {
      while (Peek().kind != Token::End) TopLevel();
    } catch (const Failure& e) {
      f = e;
      return false;
    }
    if (fx.techniques.empty()) {
      f = {1, "the file declares no technique"};
      return false;
    }
    return true;
  }

 private:
  // ---- tokens
  const Token& Peek(size_t ahead = 0) const { return toks_[std::min(pos_ + ahead, toks_.size() - 1)]; }
  // Never steps past the End sentinel, so reading past the end keeps returning End and loops stop
  // on it.
  const Token& Next() {
    const Token& t = toks_[pos_];
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  // Strings never match, so a quoted "{" is not taken for a brace.
  bool Is(std::string_view s, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind != Token::End && t.kind != Token::String && t.text == s;
  }
  [[noreturn]] void Fail(const Token& at, const std::string& message) const { throw Failure{at.line, message}; }
  void Expect(std::string_view s) {
    if (!Is(s)) Fail(Peek(), "expected '" + std::string(s) + "'" + Near());
    Next();
  }
  // Appended to messages so they show the token found, or that the file ended.
  std::string Near() const {
    const Token& t = Peek();
    return t.kind == Token::End ? " at the end of the file" : " before '" + std::string(t.text) + "'";
  }
  // The identifier is copied out because the caller keeps it past later token reads.
  std::string Ident(const char* what) {
    if (Peek().kind != Token::Ident) Fail(Peek(), std::string("expected ") + what + Near());
    return std::string(Next().text);
  }
  // Skips a bracketed group starting at the current '(' '{' '[' or '<'.
  void SkipGroup() {
    // Only brackets of the opening kind are counted, so a '<' group closes at the first matching
    // '>' whatever ( or { comes between; an unclosed group fails at the opening token's line.
    const char open = Peek().text.empty() ? 0 : Peek().text[0];
    const char close = open == '(' ? ')' : open == '{' ? '}' : open == '[' ? ']' : '>';
    const Token& start = Next();
    int depth = 1;
    while (depth > 0) {
      const Token& t = Next();
      if (t.kind == Token::End) Fail(start, std::string("'") + open + "' is not closed");
      if (t.kind != Token::Punct) continue;
      if (t.text[0] == open) ++depth;
      else if (t.text[0] == close) --depth;
    }
  }
  // Tokens up to (not including) one of `ends` at bracket depth 0.
  std::vector<Token> Until(std::string_view ends) {
    // Only ( { [ are counted, not < >, so Until(">") ends a template at the first top-level '>';
    // an end character is tested before the bracket count changes, so ')' can end a list. The end
    // token is left for the caller.
    std::vector<Token> out;
    int depth = 0;
    while (true) {
      const Token& t = Peek();
      if (t.kind == Token::End) Fail(t, "unexpected end of the file");
      if (t.kind == Token::Punct) {
        const char c = t.text[0];
        if (depth == 0 && ends.find(c) != std::string_view::npos) return out;
        if (c == '(' || c == '{' || c == '[') ++depth;
        if (c == ')' || c == '}' || c == ']') {
          if (--depth < 0) Fail(t, "unbalanced '" + std::string(t.text) + "'");
        }
      }
      out.push_back(Next());
    }
  }
  // Replaces [from, to) by spaces, keeping the line ends.
  void Blank(size_t from, size_t to) {
    for (size_t k = from; k < to && k < source_.size(); ++k)
      if (source_[k] != '\n') source_[k] = ' ';
  }
  // Cuts from the unblanked text, so recorded names and arguments are as written.
  std::string Text(size_t from, size_t to) const { return std::string(text_.substr(from, to - from)); }

  // ---- top level
  void TopLevel() {
    const Token& t = Peek();
    // A stray ';' between declarations is accepted.
    if (t.kind == Token::Punct && t.text == ";") {
      Next();
      return;
    }
    if (t.kind != Token::Ident) Fail(t, "expected a declaration" + Near());
    const std::string word = Upper(t.text);
    // Any spelling of technique, technique10 or technique11 is read the same way.
    if (word == "TECHNIQUE" || word == "TECHNIQUE9" || word == "TECHNIQUE10" || word == "TECHNIQUE11") {
      Technique();
    } else if (t.text == "struct") {
      Next();
      if (Peek().kind == Token::Ident) Next();
      if (!Is("{")) Fail(Peek(), "expected '{' after struct" + Near());
      SkipGroup();
      Until(";");
      Next();
    } else if (t.text == "typedef") {
      Until(";");
      Next();
    } else if (t.text == "cbuffer" || t.text == "tbuffer") {
      Next();
      Until("{");
      SkipGroup();
      if (Is(";")) Next();
    } else {
      Declaration();
    }
  }

  void Declaration() {
    // Where the statement starts, for blanking it whole when it is dropped.
    const size_t start = Peek().offset;
    bool isStatic = false, isConst = false;
    static const char* const kQualifiers[] = {"uniform", "static", "const", "extern", "shared", "volatile",
                                              "row_major", "column_major", "inline", "precise", "nointerpolation",
                                              "groupshared"};
    // Offset of the `shared` keyword; only its six letters are blanked, the rest of the
    // declaration is read as usual.
    size_t sharedAt = std::string::npos;
    while (Peek().kind == Token::Ident &&
           std::any_of(std::begin(kQualifiers), std::end(kQualifiers), [&](const char* q) { return Peek().text == q; })) {
      if (Peek().text == "static") isStatic = true;
      if (Peek().text == "const") isConst = true;
      if (Peek().text == "shared") sharedAt = Peek().offset;   // effect pools: not HLSL
      Next();
    }
    if (sharedAt != std::string::npos) Blank(sharedAt, sharedAt + 6);
    const Token& typeTok = Peek();
    const std::string typeName = Ident("a type");
    std::vector<Token> templ;
    // A '<' after other types starts annotations, which are read later.
    if (Is("<") && (typeName == "vector" || typeName == "matrix" || typeName.rfind("Texture", 0) == 0)) {
      Next();
      templ = Until(">");
      Next();
    }
    // The name's offset, so Text(type, typeEnd) gives the full type including any template.
    const size_t typeEnd = Peek().offset;
    const Token& nameTok = Peek();
    std::string name = Ident("a name");
    // A '(' after the name makes this a function definition or prototype.
    if (Is("(")) {
      Function(typeTok.offset, typeEnd, name);
      return;
    }
    const TypeInfo type = TypeOf(typeName, templ);
    // static and const variables stay in the source as written and are not recorded as parameters.
    const bool parameter = !isStatic && !isConst;
    // Textures, strings and shader variables are recorded (or not) but their whole statement is
    // blanked after the last declarator.
    const bool dropStatement = parameter && (type.kind == TypeInfo::Texture || type.kind == TypeInfo::String ||
                                             type.kind == TypeInfo::Shader);
    // Points at the current declarator, so errors name its line.
    const Token* declTok = &nameTok;
    while (true) {
      UINT elements = 0;
      // Multidimensional arrays multiply their sizes: float a[2][3] gives 1*2 = 2, then 2*3 = 6
      // elements.
      while (Is("[")) {
        Next();
        std::vector<Token> n = Until("]");
        Next();
        float f = 0;
        if (n.size() != 1 || !ParseNumber(n[0].text, f) || f < 1 || f > float(kMaxElements))
          Fail(*declTok, "the array size of '" + name + "' is not a number from 1 to " + std::to_string(kMaxElements));
        elements = std::max<UINT>(1, elements) * UINT(f);
        if (elements > kMaxElements) Fail(*declTok, "the array '" + name + "' is too large");
      }
      // Name and array sizes end here: for kept declarations, everything from here to the end of
      // this declarator (semantic, register, annotations, initial value) is blanked.
      const size_t keptEnd = Peek().offset;
      std::string semantic;
      int reg = -1;
      // Each ':' clause is a register, a packoffset or a semantic; a later semantic replaces an
      // earlier one, and registers other than s-registers are ignored.
      while (Is(":")) {
        Next();
        const std::string word = Ident("a semantic or register");
        if (word == "register" || word == "packoffset") {
          Expect("(");
          std::vector<Token> r = Until(")");
          Next();
          if (word == "register" && !r.empty() && r[0].kind == Token::Ident && (r[0].text[0] == 's' || r[0].text[0] == 'S')) {
            int n = -1;
            // "s3" gives 3; when no number follows the letter, reg stays -1.
            std::from_chars(r[0].text.data() + 1, r[0].text.data() + r[0].text.size(), n);
            reg = n;
          }
        } else {
          semantic = word;
        }
      }
      std::vector<Annotation> annotations;
      if (Is("<")) annotations = Annotations();
      std::vector<Token> init;
      bool samplerState = false;
      SamplerDecl sampler;
      ShaderRef shader;
      // An initial value may be a sampler_state block, a compile expression or any expression up
      // to ',' or ';' at bracket depth 0, so "{1, 2, 3}" is read whole.
      if (Is("=")) {
        Next();
        if (Peek().kind == Token::Ident && IEquals(Peek().text, "sampler_state")) {
          Next();
          SamplerState(sampler);
          samplerState = true;
        } else if (Peek().kind == Token::Ident && Peek().text == "compile") {
          shader = Compile();
        } else {
          init = Until(",;");
        }
      }
      const size_t declEnd = Peek().offset;
      // Only non-static, non-const declarations are recorded.
      if (parameter) {
        if (type.kind == TypeInfo::Sampler) {
          if (samplers.size() >= kMaxParams) Fail(*declTok, "too many samplers");
          sampler.name = name;
          sampler.reg = reg;
          // The stage mask built for each pass has only 8 bits.
          if (reg > 7) Fail(*declTok, "sampler '" + name + "' is on register s" + std::to_string(reg) + " (s0-s7)");
          samplers.push_back(std::move(sampler));
          Blank(keptEnd, declEnd);
        } else if (type.kind == TypeInfo::Shader) {
          // The statement is dropped from the source anyway; only a `compile` initial value is
          // worth keeping.
          if (!shader.null) namedShaders[name] = shader;
        } else if (type.kind == TypeInfo::Numeric || type.kind == TypeInfo::Texture) {
          // Textures are recorded so sampler bindings can check their names; their statement is
          // dropped, while numeric parameters keep their declaration minus what follows the name.
          AddParam(*declTok, name, type, elements, semantic, std::move(annotations), init);
          if (!dropStatement) Blank(keptEnd, declEnd);
        } else if (type.kind == TypeInfo::Other) {
          Blank(keptEnd, declEnd);   // a struct: kept for the code, not a parameter of ours
        }
        (void)samplerState;
      }
      // Further declarators share the type and qualifiers: "float a = 1, b;" records a and b.
      if (Is(",")) {
        Next();
        declTok = &Peek();
        name = Ident("a name");
        continue;
      }
      if (!Is(";")) Fail(Peek(), "expected ';' after '" + name + "'" + Near());
      // One past the ';', so a dropped statement is blanked with its semicolon.
      const size_t end = Peek().offset + 1;
      Next();
      if (dropStatement) Blank(start, end);
      return;
    }
  }

  void AddParam(const Token& at, const std::string& name, const TypeInfo& type, UINT elements,
                const std::string& semantic, std::vector<Annotation> annotations, const std::vector<Token>& init) {
    // A duplicate name fails here with the line of the second one.
    if (fx.params.size() >= kMaxParams) Fail(at, "too many parameters");
    for (const ParamDecl& q : fx.params)
      if (q.name == name) Fail(at, "parameter '" + name + "' declared twice");
    ParamDecl p;
    p.name = name;
    p.line = at.line;
    p.type = type.type;
    p.rows = type.rows;
    p.columns = type.columns;
    p.elements = elements;
    p.semantic = semantic;
    p.annotations = std::move(annotations);
    if (type.kind != TypeInfo::Texture) {
      // One float per component of every element, starting at zero, e.g. float3 a[2] gives 6
      // zeros.
      p.initial.assign(size_t(p.rows) * p.columns * std::max<UINT>(1, elements), 0.0f);
      // Initial values: the numbers of the initialiser in order; anything
      // beyond numbers, signs, braces and constructors leaves zeros.
      std::vector<float> values;
      bool plain = true;
      for (size_t k = 0; k < init.size() && plain; ++k) {
        const Token& t = init[k];
        float f;
        // The minus is read from the token before, so "float3(0.5, -1, 2)" gives 0.5, -1, 2; a '+'
        // is accepted and changes nothing.
        if (t.kind == Token::Number || t.text == "true" || t.text == "false") {
          if (!ParseNumber(t.text, f)) plain = false;
          else values.push_back(k > 0 && init[k - 1].text == "-" ? -f : f);
        } else if (t.kind == Token::Punct) {
          plain = t.text == "{" || t.text == "}" || t.text == "(" || t.text == ")" || t.text == "," ||
                  t.text == "-" || t.text == "+";
        } else if (t.kind == Token::Ident) {
          // A type constructor such as float3 is allowed; any other name (another parameter, a
          // function) leaves all zeros.
          plain = TypeOf(t.text, {}).kind == TypeInfo::Numeric;
        } else {
          plain = false;
        }
      }
      // Fewer values than components leave the rest at zero; extra values are dropped.
      if (plain) {
        // A single value fills every component (float4 v = 1;).
        if (values.size() == 1) std::fill(p.initial.begin(), p.initial.end(), values[0]);
        else std::copy_n(values.begin(), std::min(values.size(), p.initial.size()), p.initial.begin());
      }
    }
    fx.params.push_back(std::move(p));
  }

  std::vector<Annotation> Annotations() {
    // Each annotation is "type name [=] value;" and its value is kept as the raw text, quotes
    // included for strings; more than 64 are read but not kept.
    Next();   // '<'
    std::vector<Annotation> out;
    while (!Is(">")) {
      if (Peek().kind == Token::End) Fail(Peek(), "annotations are not closed with '>'");
      Annotation a;
      a.type = Ident("an annotation type");
      a.name = Ident("an annotation name");
      if (Is("[")) SkipGroup();
      Expect("=");
      std::vector<Token> v = Until(";");
      Next();
      // An empty value leaves a.value as it was default-built.
      if (!v.empty()) a.value = Text(v.front().offset, v.back().offset + v.back().text.size());
      if (out.size() < 64) out.push_back(std::move(a));
    }
    Next();
    return out;
  }

  // Texture = <t> or (t): the last identifier is taken as the texture name; state names not in
  // kSamplerStates are skipped, while a known name with a bad value fails.
  void SamplerState(SamplerDecl& s) {
    Expect("{");
    while (!Is("}")) {
      const Token& at = Peek();
      const std::string state = Ident("a sampler state");
      if (Is("[")) SkipGroup();
      Expect("=");
      std::vector<Token> v = Until(";");
      Next();
      if (IEquals(state, "Texture")) {
        for (const Token& t : v)
          if (t.kind == Token::Ident) s.texture = std::string(t.text);
        continue;
      }
      const Named* n = Find(kSamplerStates, state);
      if (!n) continue;   // states without a counterpart here are ignored, as unknown names would fail nothing
      DWORD value = 0;
      if (!SamplerValue(v, D3DSAMPLERSTATETYPE(n->value), value))
        Fail(at, "bad value for sampler state " + state);
      // Settings beyond 32 are read but not kept.
      if (s.settings.size() < 32) s.settings.push_back({D3DSAMPLERSTATETYPE(n->value), value});
    }
    Next();
  }

  // Reads `compile profile F(args)` from the `compile` keyword on; the arguments stay unparsed
  // text.
  ShaderRef Compile() {
    ShaderRef s;
    s.line = Peek().line;
    Next();   // compile
    s.null = false;
    s.profile = Ident("a shader profile");
    s.function = Ident("a function");
    if (!Is("(")) Fail(Peek(), "expected '(' after " + s.function);
    const size_t open = Peek().offset;
    SkipGroup();
    // After SkipGroup the token just consumed is the closing ')', so the arguments are the text
    // strictly between the parentheses.
    const size_t close = toks_[pos_ - 1].offset;
    s.args = Text(open + 1, close);
    return s;
  }

  // Functions stay in the source for the HLSL compiler; only definitions are recorded, for
  // building entry wrappers, and at most 4096 of them.
  void Function(size_t typeStart, size_t typeEnd, const std::string& name) {
    FunctionDecl f;
    f.name = name;
    f.returnType = Text(typeStart, typeEnd);
    Next();   // '('
    while (!Is(")")) {
      // Each parameter ends at a top-level ',' or ')'; an empty list "()" gives no tokens.
      std::vector<Token> p = Until(",)");
      if (!p.empty()) {
        FunctionParam fp;
        fp.text = Text(p.front().offset, p.back().offset + p.back().text.size());
        for (size_t k = 0; k < p.size(); ++k) {
          if (p[k].text == "uniform") fp.uniform = true;
          // Stops at a semantic, default value or array size, so "in float2 uv : TEXCOORD0" names
          // uv.
          if (p[k].text == ":" || p[k].text == "=" || p[k].text == "[") break;
          if (p[k].kind == Token::Ident) fp.name = std::string(p[k].text);
        }
        // "(void)" counts as no parameters.
        if (!(p.size() == 1 && p[0].text == "void")) f.params.push_back(std::move(fp));
      }
      if (Is(",")) Next();
    }
    Next();   // ')'
    const size_t tailStart = Peek().offset;
    // The tail ends before the body or the ';' of a prototype, e.g. ": COLOR0".
    std::vector<Token> tail = Until(";{");
    f.tail = tail.empty() ? "" : Text(tailStart, tail.back().offset + tail.back().text.size());
    if (Is(";")) {
      Next();
      return;
    }
    SkipGroup();
    if (functions.size() < 4096) functions.push_back(std::move(f));
  }

  // ---- techniques
  void Technique() {
    // The whole block is blanked once read, because HLSL source has no techniques; annotations are
    // read and dropped.
    const Token& head = Next();
    const size_t start = head.offset;
    TechniqueDecl tech;
    tech.line = head.line;
    if (Peek().kind == Token::Ident) tech.name = std::string(Next().text);
    else tech.name = "";   // unnamed techniques are reached by index
    if (Is("<")) Annotations();
    Expect("{");
    std::vector<PassSource> sources;
    while (!Is("}")) {
      const Token& passTok = Peek();
      if (!(passTok.kind == Token::Ident && IEquals(passTok.text, "pass"))) Fail(passTok, "expected 'pass'" + Near());
      Next();
      PassDecl pass;
      pass.hlsl = true;
      pass.line = passTok.line;
      if (Peek().kind == Token::Ident) pass.name = std::string(Next().text);
      else pass.name = "P" + std::to_string(tech.passes.size());
      if (Is("<")) Annotations();
      Expect("{");
      PassSource src;
      while (!Is("}")) Assignment(pass, src);
      Next();
      // The limit is checked after the pass is read, so its errors come first.
      if (tech.passes.size() >= kMaxPasses) Fail(passTok, "too many passes");
      for (const PassDecl& p : tech.passes)
        if (p.name == pass.name) Fail(passTok, "pass '" + pass.name + "' declared twice");
      tech.passes.push_back(std::move(pass));
      sources.push_back(std::move(src));
    }
    const size_t end = Peek().offset + 1;
    Next();
    if (tech.passes.empty()) Fail(head, "technique '" + tech.name + "' has no pass");
    if (fx.techniques.size() >= kMaxTechniques) Fail(head, "too many techniques");
    for (const TechniqueDecl& t : fx.techniques)
      if (t.name == tech.name) Fail(head, "technique '" + tech.name + "' declared twice");
    fx.techniques.push_back(std::move(tech));
    passes.push_back(std::move(sources));
    // Blanks from the keyword through the closing brace.
    Blank(start, end);
  }

  // Reads one `State[index] = value;`; the index must be 0..7 and means a texture stage.
  void Assignment(PassDecl& pass, PassSource& src) {
    const Token& at = Peek();
    const std::string state = Ident("a state name");
    int index = -1;
    if (Is("[")) {
      Next();
      std::vector<Token> n = Until("]");
      Next();
      float f;
      if (n.size() != 1 || !ParseNumber(n[0].text, f) || f < 0 || f > 7) Fail(at, state + "[...] takes a stage from 0 to 7");
      index = int(f);
    }
    Expect("=");
    const std::string u = Upper(state);
    if (u == "VERTEXSHADER" || u == "PIXELSHADER") {
      ShaderRef s;
      if (Peek().kind == Token::Ident && Peek().text == "compile") {
        s = Compile();
      } else if (Peek().kind == Token::Ident && IEquals(Peek().text, "asm")) {
        Fail(at, "shader assembly (asm) is not supported");
      } else {
        // A shader named by variable, in parentheses or not: its last identifier is looked up;
        // NULL or nothing leaves the shader null.
        std::vector<Token> v = Until(";");
        std::string ref;
        for (const Token& t : v)
          if (t.kind == Token::Ident) ref = std::string(t.text);
        if (!ref.empty() && !IEquals(ref, "NULL")) {
          auto it = namedShaders.find(ref);
          if (it == namedShaders.end()) Fail(at, "no shader '" + ref + "' declared above");
          s = it->second;
        }
      }
      (u == "VERTEXSHADER" ? src.vs : src.ps) = s;
      // The value was read without its ';', so it is consumed here.
      Expect(";");
      return;
    }
    std::vector<Token> v = Until(";");
    Next();
    // The last non-NULL identifier names the sampler or texture; `= NULL` stores an empty name for
    // the stage.
    if (u == "SAMPLER" || u == "TEXTURE") {
      std::string ref;
      for (const Token& t : v)
        if (t.kind == Token::Ident && !IEquals(t.text, "NULL")) ref = std::string(t.text);
      (u == "SAMPLER" ? src.stageSampler : src.stageTexture)[UINT(std::max(index, 0))] = ref;
      return;
    }
    // Sampler states written in the pass, e.g. MinFilter[0] = Linear, appended to that stage's
    // list.
    if (const Named* n = Find(kSamplerStates, u)) {
      DWORD value = 0;
      if (!SamplerValue(v, D3DSAMPLERSTATETYPE(n->value), value)) Fail(at, "bad value for " + state);
      src.stageSettings[UINT(std::max(index, 0))].push_back({D3DSAMPLERSTATETYPE(n->value), value});
      return;
    }
    for (const RenderStateName& r : kRenderStates) {
      if (u != r.name) continue;
      DWORD value = 0;
      if (!StateValue(v, r.words, value)) Fail(at, "bad value for " + state);
      // Render states beyond 64 are read but not kept.
      if (pass.states.size() < 64) pass.states.push_back({r.state, value});
      return;
    }
    // Fixed-function states of a pass (lights, materials, transforms,
    // texture stage operations) have no part in a pass with shaders: ignored.
  }

  // The preprocessed text, read-only; tokens and Text() refer to it.
  std::string_view text_;
  // The copy that is blanked and later compiled.
  std::string source_;
  std::vector<Token> toks_;
  // Index into toks_; Next never takes it past the End sentinel.
  size_t pos_ = 0;
};

// ================================================================ glslang
void InitGlslang() {
  // glslang needs process-wide initialisation once before any TShader; call_once makes concurrent
  // first loads wait for it.
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

// HLSL input, Direct3D 9 compatibility and SPIR-V rules, shared by preprocessing, parsing and
// linking so all three read the text alike.
constexpr EShMessages kMessages = EShMessages(EShMsgReadHlsl | EShMsgHlslDX9Compatible | EShMsgSpvRules);

// "#include" from the effect's own folder, at most 16 deep.
class FolderIncluder : public glslang::TShader::Includer {
 public:
  // One includer serves one preprocess run; an empty folder makes every #include fail.
  explicit FolderIncluder(std::string folder) : folder_(std::move(folder)) {}
  IncludeResult* includeLocal(const char* header, const char*, size_t depth) override { return Open(header, depth); }
  IncludeResult* includeSystem(const char* header, const char*, size_t depth) override { return Open(header, depth); }
  // Frees the text string held in userData and the result that pointed into it.
  void releaseInclude(IncludeResult* r) override {
    if (!r) return;
    delete static_cast<std::string*>(r->userData);
    delete r;
  }

 private:
  IncludeResult* Open(const char* header, size_t depth) {
    // Nesting deeper than 16 and more than 256 includes in one run both fail.
    if (folder_.empty() || depth > 16 || (total_ += 1) > 256) return nullptr;
    std::string name(header);
    std::replace(name.begin(), name.end(), '\\', '/');
    // Backslashes become slashes; a path starting with '/' is opened as it is, any other relative
    // to the effect's folder.
    const std::string path = name.size() && name[0] == '/' ? name : folder_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    auto* text = new std::string;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text->size() <= kMaxFileBytes) text->append(buf, n);
    std::fclose(f);
    if (text->size() > kMaxFileBytes) {
      delete text;
      return nullptr;
    }
    // The result points into the string it owns through userData, so the text lives until
    // releaseInclude.
    return new IncludeResult(path, text->data(), text->size(), text);
  }
  std::string folder_;
  size_t total_ = 0;
};

// glslang's first error as "LINE: message".
Failure FirstError(const char* log, int fallbackLine) {
  std::string_view s = log ? log : "";
  size_t at = s.find("ERROR: ");
  std::string_view line = at == std::string_view::npos ? s : s.substr(at + 7);
  line = line.substr(0, line.find('\n'));
  // "0:12: 'x' : undeclared identifier" or "file:12: ..."
  int number = fallbackLine;
  const size_t c1 = line.find(':');
  if (c1 != std::string_view::npos) {
    const size_t c2 = line.find(':', c1 + 1);
    int n = 0;
    if (c2 != std::string_view::npos) {
      auto r = std::from_chars(line.data() + c1 + 1, line.data() + c2, n);
      if (r.ec == std::errc() && r.ptr == line.data() + c2 && n > 0) {
        number = n;
        line = line.substr(c2 + 1);
      }
    }
  }
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  return {number, line.empty() ? "the shader does not compile" : std::string(line)};
}

// Only preprocesses, so the stage given is arbitrary; the result keeps the line layout that the
// reader and its errors rely on.
bool Preprocess(std::string_view text, const std::string& folder, std::string& out, Failure& f) {
  InitGlslang();
  glslang::TShader sh(EShLangFragment);
  const std::string src(text);
  const char* s = src.c_str();
  const int len = int(src.size());
  sh.setStringsWithLengths(&s, &len, 1);
  sh.setEnvInput(glslang::EShSourceHlsl, EShLangFragment, glslang::EShClientOpenGL, 100);
  FolderIncluder includer(folder);
  if (!sh.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, kMessages, &out, includer)) {
    f = FirstError(sh.getInfoLog(), 1);
    return false;
  }
  return true;
}

// Compiles one entry point of the blanked source; `line` is the pass line reported when glslang
// names none.
bool ToSpirv(const std::string& source, bool vertex, const std::string& entry, std::vector<uint32_t>& spirv,
             Failure& f, int line) {
  const EShLanguage stage = vertex ? EShLangVertex : EShLangFragment;
  glslang::TShader sh(stage);
  const char* s = source.c_str();
  const int len = int(source.size());
  sh.setStringsWithLengths(&s, &len, 1);
  sh.setEntryPoint(entry.c_str());
  sh.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientOpenGL, 100);
  sh.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
  sh.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  sh.setEnvTargetHlslFunctionality1();   // keeps the semantics on the inputs and outputs
  // Inputs, outputs and uniforms without explicit locations or bindings get them automatically,
  // which link and mapIO need before SPIR-V is written.
  sh.setAutoMapLocations(true);
  sh.setAutoMapBindings(true);
  if (!sh.parse(GetDefaultResources(), 100, false, kMessages)) {
    f = FirstError(sh.getInfoLog(), line);
    return false;
  }
  glslang::TProgram program;
  program.addShader(&sh);
  // mapIO assigns those locations and bindings; it must run after a successful link.
  if (!program.link(kMessages) || !program.mapIO()) {
    f = FirstError(program.getInfoLog(), line);
    return false;
  }
  glslang::SpvOptions options;
  // Unoptimised and unvalidated SPIR-V keeps the variables and semantic decorations SPIRV-Cross
  // reads back.
  options.disableOptimizer = true;
  options.validate = false;
  glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &options);
  if (spirv.empty()) {
    f = {line, "the shader could not be translated"};
    return false;
  }
  return true;
}

// ================================================================ SPIRV-Cross
// "TEXCOORD" + index, upper case: TEXCOORD -> TEXCOORD0, SV_Target1 -> COLOR1.
std::string Semantic(const char* s) {
  // A null semantic becomes "0"; "SV_Position" becomes POSITION0 and "texcoord" becomes TEXCOORD0.
  std::string u = Upper(s ? s : "");
  if (u.rfind("SV_", 0) == 0) u = u.substr(3);
  size_t digits = u.size();
  while (digits > 0 && u[digits - 1] >= '0' && u[digits - 1] <= '9') --digits;
  std::string base = u.substr(0, digits), index = digits < u.size() ? u.substr(digits) : "0";
  if (base == "TARGET") base = "COLOR";
  if (base == "POSITIONT") base = "POSITION";
  return base + index;
}

// The device's attribute location for a vertex input.
int AttributeLocation(const std::string& semantic, int& spare) {
  auto is = [&](const char* base, int& index) {
    const size_t n = std::strlen(base);
    // A semantic equal to the base alone is rejected, though Semantic always adds an index.
    if (semantic.compare(0, n, base) != 0 || semantic.size() == n) return false;
    index = std::atoi(semantic.c_str() + n);
    return std::all_of(semantic.begin() + long(n), semantic.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  int i = 0;
  if (is("POSITION", i) && i == 0) return 0;
  if (is("BLENDWEIGHT", i) && i == 0) return 1;
  if (is("BLENDINDICES", i) && i == 0) return 2;
  if (is("NORMAL", i) && i == 0) return 3;
  if (is("PSIZE", i) && i == 0) return 4;
  if (is("COLOR", i) && i < 2) return 5 + i;
  if (is("TEXCOORD", i) && i < 8) return 7 + i;
  if (is("TANGENT", i) && i == 0) return 15;
  // Nothing the device feeds (BINORMAL, a second normal...): a slot of the
  // last texture coordinates, which reads (0, 0, 0, 1) unless they are given.
  return spare > 7 ? spare-- : 14;
}

struct Varying {
  std::string semantic;
  // Chosen from base type and width by GlslType.
  std::string type;   // GLSL: float, vec2 ... ivec4
  // The vector width, clamped to 1..4.
  int size = 4;
  // FP16, FP32 and FP64 count as float; every other base type becomes int or ivec.
  bool isFloat = true;
};

// Example: (false, 3) gives "ivec3"; a single component is a scalar.
std::string GlslType(bool isFloat, int n) {
  if (n == 1) return isFloat ? "float" : "int";
  return std::string(isFloat ? "vec" : "ivec") + char('0' + n);
}

// The expression that turns a value of `n` float components into `m` (the
// missing ones 0, w 1, as Direct3D fills an unwritten register).
std::string Resize(const std::string& v, int n, int m) {
  if (n == m) return v;
  if (m < n) return v + (m == 1 ? ".x" : m == 2 ? ".xy" : ".xyz");
  std::string r = GlslType(true, m) + "(" + v;
  for (int k = n; k < m; ++k) r += k == 3 ? ", 1.0" : ", 0.0";
  return r + ")";
}

// The cases follow the D3DCMP order of kCmpNames; ALWAYS and any other value pass. Alpha is
// rounded to 0..255 first, so 0.5 becomes floor(127.5 + 0.5) = 128, compared with kx_alphaRef on
// the same scale.
const char kAlphaTest[] = R"(uniform int kx_alphaFunc;
uniform float kx_alphaRef;
bool kx_AlphaPasses(float alpha) {
  float a = floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);
  switch (kx_alphaFunc) {
    case 1: return false;
    case 2: return a < kx_alphaRef;
    case 3: return a == kx_alphaRef;
    case 4: return a <= kx_alphaRef;
    case 5: return a > kx_alphaRef;
    case 6: return a != kx_alphaRef;
    case 7: return a >= kx_alphaRef;
    default: return true;
  }
}
)";

// Puts `lines` after the version and extension lines of GLSL text.
void InsertHead(std::string& glsl, const std::string& lines) {
  // Skips every line at the very top that starts with '#' (#version, #extension), so the lines go
  // after them.
  size_t at = 0;
  while (at < glsl.size() && glsl[at] == '#') {
    const size_t nl = glsl.find('\n', at);
    at = nl == std::string::npos ? glsl.size() : nl + 1;
  }
  glsl.insert(at, lines);
}
// Puts `lines` at the end of main().
bool InsertAtEndOfMain(std::string& glsl, const std::string& lines) {
  // The first "void main()" is taken; the insertion goes before the brace that closes its body,
  // found by counting braces from its opening one.
  size_t at = glsl.find("void main()");
  if (at == std::string::npos) return false;
  at = glsl.find('{', at);
  if (at == std::string::npos) return false;
  int depth = 0;
  for (size_t k = at; k < glsl.size(); ++k) {
    if (glsl[k] == '{') ++depth;
    else if (glsl[k] == '}' && --depth == 0) {
      glsl.insert(k, lines);
      return true;
    }
  }
  // Callers do not check this result; text without main() is left unchanged.
  return false;
}
// Replaces the line declaring `name` (an input SPIRV-Cross wrote).
void ReplaceDeclaration(std::string& glsl, const std::string& name, const std::string& with) {
  // The first " name;" in the text picks the line, and the whole line is replaced, any layout
  // qualifier included.
  const std::string key = " " + name + ";";
  const size_t at = glsl.find(key);
  if (at == std::string::npos) return;
  size_t start = glsl.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  const size_t end = glsl.find('\n', at);
  glsl.replace(start, (end == std::string::npos ? glsl.size() : end) - start, with);
}

// One stage on its way through SPIRV-Cross.
class CrossStage {
 public:
  // Destroying the context also frees the compiler, resources and IR created in it.
  ~CrossStage() {
    if (ctx_) Cross()->spvc_context_destroy(ctx_);
  }
  // Must succeed before any other member is used; on failure `f` holds the library's error or,
  // when it cannot be loaded, the message SpirvCross wrote.
  bool Open(const std::vector<uint32_t>& spirv, Failure& f, int line) {
    const SpirvCrossApi* api = Cross(&f.message);
    if (!api) {
      f.line = line;
      return false;
    }
    spvc_parsed_ir ir = nullptr;
    // The resources cover only the variables the entry point uses, so unused samplers and inputs
    // are neither named nor bound.
    if (api->spvc_context_create(&ctx_) != SPVC_SUCCESS ||
        api->spvc_context_parse_spirv(ctx_, spirv.data(), spirv.size(), &ir) != SPVC_SUCCESS ||
        api->spvc_context_create_compiler(ctx_, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &comp_) !=
            SPVC_SUCCESS ||
        api->spvc_compiler_get_active_interface_variables(comp_, &active_) != SPVC_SUCCESS ||
        api->spvc_compiler_create_shader_resources_for_active_variables(comp_, &res_, active_) != SPVC_SUCCESS) {
      f = {line, std::string("SPIRV-Cross: ") + (ctx_ ? api->spvc_context_get_last_error_string(ctx_) : "no context")};
      return false;
    }
    return true;
  }
  // Copies the list, since renaming may change the library's storage.
  std::vector<spvc_reflected_resource> List(spvc_resource_type type) const {
    const spvc_reflected_resource* list = nullptr;
    size_t n = 0;
    Cross()->spvc_resources_get_resource_list_for_type(res_, type, &list, &n);
    return std::vector<spvc_reflected_resource>(list, list + n);
  }
  // Reads the HLSL semantic decoration the SPIR-V keeps, normalised by Semantic, e.g. COLOR0 or
  // TEXCOORD1.
  std::string SemanticOf(spvc_variable_id id) const {
    return Semantic(Cross()->spvc_compiler_get_decoration_string(comp_, id, SpvDecorationHlslSemanticGOOGLE));
  }
  Varying VaryingOf(const spvc_reflected_resource& r) const {
    Varying v;
    v.semantic = SemanticOf(r.id);
    spvc_type t = Cross()->spvc_compiler_get_type_handle(comp_, r.type_id);
    // The width comes from the declared type and is clamped to 1..4.
    v.size = int(std::clamp<unsigned>(Cross()->spvc_type_get_vector_size(t), 1, 4));
    const spvc_basetype b = Cross()->spvc_type_get_basetype(t);
    v.isFloat = b == SPVC_BASETYPE_FP32 || b == SPVC_BASETYPE_FP16 || b == SPVC_BASETYPE_FP64;
    v.type = GlslType(v.isFloat, v.size);
    return v;
  }
  void Name(spvc_variable_id id, const std::string& name) { Cross()->spvc_compiler_set_name(comp_, id, name.c_str()); }
  void Location(spvc_variable_id id, unsigned n) {
    Cross()->spvc_compiler_set_decoration(comp_, id, SpvDecorationLocation, n);
  }
  // glslang gathers loose globals into a block named "$Global"; each stage renames its block and
  // instance so the two programs use different names.
  void NameBlock(const std::string& block, const std::string& instance) {
    for (const spvc_reflected_resource& r : List(SPVC_RESOURCE_TYPE_UNIFORM_BUFFER)) {
      if (std::strcmp(r.name, "$Global") != 0) continue;
      Cross()->spvc_compiler_set_name(comp_, r.base_type_id, block.c_str());
      Name(r.id, instance);
    }
  }
  // Must run after every rename and location set here; later calls no longer reach the text
  // already written.
  bool Glsl(std::string& out, Failure& f, int line) {
    const SpirvCrossApi* api = Cross();
    spvc_compiler_options options = nullptr;
    api->spvc_compiler_create_compiler_options(comp_, &options);
    api->spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 330);
    api->spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
    // Desktop GLSL 3.30 without the 420pack extension.
    api->spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ENABLE_420PACK_EXTENSION, SPVC_FALSE);
    api->spvc_compiler_install_compiler_options(comp_, options);
    const char* text = nullptr;
    if (api->spvc_compiler_compile(comp_, &text) != SPVC_SUCCESS || !text) {
      f = {line, std::string("SPIRV-Cross: ") + api->spvc_context_get_last_error_string(ctx_)};
      return false;
    }
    out = text;
    return true;
  }

 private:
  // Every call goes through the loaded library; with no library, the error is written to `error`
  // and nullptr returned.
  static const SpirvCrossApi* Cross(std::string* error = nullptr) { return SpirvCross(error); }
  spvc_context ctx_ = nullptr;
  spvc_compiler comp_ = nullptr;
  spvc_resources res_ = nullptr;   // what the entry point uses, not all the file declares
  // The active-variable set that res_ was built from.
  spvc_set active_ = nullptr;
};

// ================================================================ a pass
class PassBuilder {
 public:
  // One builder per pass; the Reader must outlive it, and the source is the blanked text the entry
  // wrappers are appended to.
  PassBuilder(const Reader& r, std::string source) : r_(r), source_(std::move(source)) {}

  // Order matters: SPIR-V, then sampler stages, then renaming of globals, inputs and outputs, then
  // GLSL text; renames made after Glsl would not show in the text.
  bool Build(PassDecl& pass, const PassSource& src, Failure& f) {
    const bool haveVs = !src.vs.null, havePs = !src.ps.null;
    // A readable summary such as "vs_2_0 VS(true)", or NULL.
    pass.vertexEntry = haveVs ? src.vs.profile + " " + src.vs.function + "(" + src.vs.args + ")" : "NULL";
    pass.fragmentEntry = havePs ? src.ps.profile + " " + src.ps.function + "(" + src.ps.args + ")" : "NULL";
    // Pass-level sampler stages without shaders still set their textures and states.
    std::vector<SamplerBinding> bindings;
    // Without shaders no program is written; only the pass's own stage settings are kept.
    if (!haveVs && !havePs) {
      AddPassStages(src, bindings);
      pass.samplers = std::move(bindings);
      return true;
    }
    // A vertex slot needs a vs_ profile and a pixel slot a ps_ one; a profile is checked by prefix
    // only.
    if (haveVs && src.vs.profile.rfind("vs_", 0) != 0) {
      f = {src.vs.line, "VertexShader needs a vs_ profile, not " + src.vs.profile};
      return false;
    }
    if (havePs && src.ps.profile.rfind("ps_", 0) != 0) {
      f = {src.ps.line, "PixelShader needs a ps_ profile, not " + src.ps.profile};
      return false;
    }
    std::vector<uint32_t> vsSpirv, psSpirv;
    if (haveVs && !Spirv(src.vs, true, vsSpirv, f)) return false;
    if (havePs && !Spirv(src.ps, false, psSpirv, f)) return false;
    CrossStage vs, ps;
    if (haveVs && !vs.Open(vsSpirv, f, src.vs.line)) return false;
    if (havePs && !ps.Open(psSpirv, f, src.ps.line)) return false;

    // Samplers: their register's stage, or the lowest one free, in the
    // order they are declared.
    std::vector<std::pair<CrossStage*, spvc_reflected_resource>> used;
    for (CrossStage* st : {haveVs ? &vs : nullptr, havePs ? &ps : nullptr}) {
      if (!st) continue;
      if (!st->List(SPVC_RESOURCE_TYPE_SEPARATE_IMAGE).empty()) {
        // SEPARATE_IMAGE resources come from Texture2D-style objects, which have no Direct3D 9
        // stage binding here.
        f = {havePs ? src.ps.line : src.vs.line, "Texture objects of Direct3D 10 and later are not supported"};
        return false;
      }
      for (const spvc_reflected_resource& r : st->List(SPVC_RESOURCE_TYPE_SAMPLED_IMAGE)) used.emplace_back(st, r);
    }
    std::map<std::string, UINT> stageOf;
    uint32_t taken = 0;
    // Step one: samplers used by either stage and declared with a register take that stage and
    // mark it taken.
    for (const auto& [st, r] : used)
      for (const SamplerDecl& d : r_.samplers)
        if (d.name == r.name && d.reg >= 0) {
          stageOf[d.name] = UINT(d.reg);
          taken |= 1u << d.reg;
        }
    // Step two: used samplers without a register take the lowest free stage in declaration order;
    // e.g. A on s1 with B and C unregistered gives A 1, B 0, C 2.
    for (const SamplerDecl& d : r_.samplers) {
      if (stageOf.count(d.name)) continue;
      const bool isUsed = std::any_of(used.begin(), used.end(), [&](const auto& u) { return d.name == u.second.name; });
      if (!isUsed) continue;
      UINT stage = 0;
      while (stage < 8 && (taken & (1u << stage))) ++stage;
      if (stage >= 8) {
        f = {havePs ? src.ps.line : src.vs.line, "the pass uses more than 8 samplers"};
        return false;
      }
      stageOf[d.name] = stage;
      taken |= 1u << stage;
    }
    // Every sampled image becomes kx_tex<stage>, so a sampler used by both stages gets the same
    // name in each.
    for (auto& [st, r] : used) {
      auto it = stageOf.find(r.name);
      UINT stage = 0;
      if (it == stageOf.end()) {   // a sampler the reader did not see (inside a struct...)
        while (stage < 8 && (taken & (1u << stage))) ++stage;
        // When all eight stages are taken, such samplers share stage 7.
        if (stage >= 8) stage = 7;
        taken |= 1u << stage;
        stageOf[r.name] = stage;
      } else {
        stage = it->second;
      }
      st->Name(r.id, "kx_tex" + std::to_string(stage));
    }
    // One binding per sampler stage, with texture and settings from its sampler_state when the
    // reader saw it.
    for (const auto& [name, stage] : stageOf) {
      SamplerBinding b;
      b.stage = stage;
      for (const SamplerDecl& d : r_.samplers)
        if (d.name == name) {
          b.texture = d.texture;
          b.settings = d.settings;
        }
      bindings.push_back(std::move(b));
    }
    // Pass-level Sampler[i], Texture[i] and states are applied after, so they change the texture
    // and add settings to the stages above.
    AddPassStages(src, bindings);
    for (SamplerBinding& b : bindings) {
      // A sampler may name a texture that is not a parameter (a typing slip
      // in a game's file): its stage then keeps what the program put there.
      const bool known = std::any_of(r_.fx.params.begin(), r_.fx.params.end(), [&](const ParamDecl& p) {
        return p.name == b.texture && p.type == ParamType::Texture;
      });
      // An empty name leaves the stage's texture as it was.
      if (!known) b.texture.clear();
    }
    pass.samplers = std::move(bindings);

    // Values between the stages, by semantic.
    std::vector<Varying> vsOut, psIn;
    std::string position;   // the vertex shader's POSITION output, when it is not gl_Position
    if (haveVs) {
      vs.NameBlock("KX_GLOBALS_VS", "KX_globals_vs");
      // The first unknown input semantic takes location 13; see AttributeLocation.
      int spare = 13;
      for (const spvc_reflected_resource& r : vs.List(SPVC_RESOURCE_TYPE_STAGE_INPUT))
        vs.Location(r.id, unsigned(AttributeLocation(vs.SemanticOf(r.id), spare)));
      for (const spvc_reflected_resource& r : vs.List(SPVC_RESOURCE_TYPE_STAGE_OUTPUT)) {
        Varying v = vs.VaryingOf(r);
        // Outputs are named by semantic, e.g. kx_v_TEXCOORD0, which the fragment side declares as
        // its input.
        vs.Name(r.id, "kx_v_" + v.semantic);
        if (v.semantic == "POSITION0") position = "kx_v_POSITION0";
        vsOut.push_back(v);
      }
    }
    std::string color0;
    if (havePs) {
      ps.NameBlock("KX_GLOBALS_PS", "KX_globals_ps");
      // Inputs get a kx_p_ name that the fragment text later replaces with a declaration of the
      // vertex side's variable.
      for (const spvc_reflected_resource& r : ps.List(SPVC_RESOURCE_TYPE_STAGE_INPUT)) {
        Varying v = ps.VaryingOf(r);
        ps.Name(r.id, "kx_p_" + v.semantic);
        psIn.push_back(v);
      }
      for (const spvc_reflected_resource& r : ps.List(SPVC_RESOURCE_TYPE_STAGE_OUTPUT)) {
        const std::string s = ps.SemanticOf(r.id);
        if (s.rfind("COLOR", 0) == 0) {
          const int n = std::atoi(s.c_str() + 5);
          // COLORn goes to draw buffer n, clamped to 0..3; other outputs keep their automatic
          // locations.
          ps.Location(r.id, unsigned(std::clamp(n, 0, 3)));
          if (n == 0) {
            ps.Name(r.id, "kx_color0");
            color0 = "kx_color0";
          }
        }
      }
    }

    // The vertex program.
    if (haveVs) {
      if (!vs.Glsl(pass.vertexSource, f, src.vs.line)) return false;
      InsertHead(pass.vertexSource, kGlslClipHelpers);
      // A shader that writes SV_Position may already reach gl_Position without any POSITION0
      // output.
      const bool builtin = pass.vertexSource.find("gl_Position") != std::string::npos;
      if (position.empty() && !builtin) {
        f = {src.vs.line, "the vertex shader " + src.vs.function + " writes no POSITION"};
        return false;
      }
      // The Direct3D clip-space position is converted as the last statement of main, after the
      // shader's own writes.
      InsertAtEndOfMain(pass.vertexSource,
                        "    gl_Position = kx_ClipFromD3D(" + (position.empty() ? std::string("gl_Position") : position) +
                            ");\n");
    } else {
      // Without a vertex shader, the generated one writes an output for each fragment input.
      pass.vertexSource = FixedFunctionVertex(psIn);
    }

    // The fragment program.
    if (havePs) {
      if (!ps.Glsl(pass.fragmentSource, f, src.ps.line)) return false;
      for (const Varying& in : psIn) {
        // Example: the vertex shader writes float4 TEXCOORD0 and the pixel shader reads float2;
        // the input becomes "in vec4 kx_v_TEXCOORD0;" with kx_p_TEXCOORD0 defined as
        // kx_v_TEXCOORD0.xy.
        const auto out = std::find_if(vsOut.begin(), vsOut.end(), [&](const Varying& v) { return v.semantic == in.semantic; });
        const std::string p = "kx_p_" + in.semantic, v = "kx_v_" + in.semantic;
        std::string decl;
        // Without a vertex shader the generated one declares exactly the input's type, so the
        // plain form matches.
        if (!haveVs || (out != vsOut.end() && out->type == in.type)) {
          decl = "in " + in.type + " " + v + ";\n#define " + p + " " + v;
        } else if (out != vsOut.end() && out->isFloat && in.isFloat) {
          decl = "in " + out->type + " " + v + ";\n#define " + p + " " + Resize(v, out->size, in.size);
        } else if (out != vsOut.end()) {
          // Float to int or the reverse: converted through a constructor of the input's type.
          decl = "in " + out->type + " " + v + ";\n#define " + p + " " + in.type + "(" + Resize(v, out->size, in.size) + ")";
        } else {
          // Read but never written: what Direct3D gives, (0, 0, 0, 1).
          decl = "#define " + p + " " + Resize("vec4(0.0, 0.0, 0.0, 1.0)", 4, in.size);
        }
        ReplaceDeclaration(pass.fragmentSource, p, decl);
      }
      // The alpha test runs on COLOR0 only; shaders without a COLOR0 output skip it.
      InsertHead(pass.fragmentSource, kAlphaTest);
      if (!color0.empty()) InsertAtEndOfMain(pass.fragmentSource, "    if (!kx_AlphaPasses(" + color0 + ".a)) discard;\n");
    } else {
      pass.fragmentSource = FixedFunctionFragment(vsOut);
    }
    return true;
  }

 private:
  void AddPassStages(const PassSource& src, std::vector<SamplerBinding>& bindings) const {
    // Finds the binding for a stage, appending an empty one when there is none.
    auto at = [&](UINT stage) -> SamplerBinding& {
      for (SamplerBinding& b : bindings)
        if (b.stage == stage) return b;
      bindings.push_back(SamplerBinding{});
      bindings.back().stage = stage;
      return bindings.back();
    };
    // Sampler[i] copies the sampler's texture and sampler_state settings onto stage i; a later
    // Texture[i] then replaces the texture.
    for (const auto& [stage, name] : src.stageSampler)
      for (const SamplerDecl& d : r_.samplers)
        if (d.name == name) {
          at(stage).texture = d.texture;
          at(stage).settings = d.settings;
        }
    for (const auto& [stage, name] : src.stageTexture) at(stage).texture = name;
    for (const auto& [stage, settings] : src.stageSettings)
      for (const SamplerSetting& s : settings) at(stage).settings.push_back(s);
  }

  // glslang compiles an entry point; `compile ps_2_0 F(a, b)` hands a and b
  // to F's uniform parameters, through a small function written after the
  // file's text (so its lines stay those of the file).
  bool Spirv(const ShaderRef& s, bool vertex, std::vector<uint32_t>& spirv, Failure& f) {
    // Without arguments F itself is the entry point and the source is compiled unchanged.
    std::string entry = s.function;
    std::string source = source_;
    std::string args = s.args;
    if (args.find_first_not_of(" \t\r\n") != std::string::npos) {
      std::vector<std::string> values;
      int depth = 0;
      std::string cur;
      // Arguments split at commas outside brackets, so "float2(1, 2), true" gives two values.
      for (char c : args) {
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (c == ',' && depth == 0) {
          values.push_back(cur);
          cur.clear();
        } else {
          cur += c;
        }
      }
      values.push_back(cur);
      const FunctionDecl* fn = nullptr;
      // The overload is the one whose uniform-parameter count equals the argument count; when
      // several match, the last defined wins.
      for (const FunctionDecl& d : r_.functions) {
        if (d.name != s.function) continue;
        const size_t uniforms = size_t(std::count_if(d.params.begin(), d.params.end(), [](const FunctionParam& p) { return p.uniform; }));
        if (uniforms == values.size()) fn = &d;
      }
      if (!fn) {
        f = {s.line, s.function + " has no overload with " + std::to_string(values.size()) + " uniform parameters"};
        return false;
      }
      entry = "kx_entry_" + std::string(vertex ? "vs" : "ps");
      std::string params, call;
      size_t next = 0;
      // Example: float4 PS(float2 uv : TEXCOORD0, uniform bool lit) : COLOR0 with compile ps_2_0
      // PS(true) gives "float4 kx_entry_ps(float2 uv : TEXCOORD0) : COLOR0 { return PS(uv,
      // (true)); }".
      for (const FunctionParam& p : fn->params) {
        if (!call.empty()) call += ", ";
        if (p.uniform) {
          call += "(" + values[next++] + ")";
        } else {
          if (!params.empty()) params += ", ";
          params += p.text;
          call += p.name;
        }
      }
      // Any return type containing "void" gets no return.
      const bool isVoid = fn->returnType.find("void") != std::string::npos;
      source += "\n" + fn->returnType + " " + entry + "(" + params + ") " + fn->tail + " { " +
                (isVoid ? "" : "return ") + s.function + "(" + call + "); }\n";
    }
    return ToSpirv(source, vertex, entry, spirv, f, s.line);
  }

  // A pass without a vertex shader: the device's vertices go to the pixel
  // shader as the fixed pipeline would hand them (pre-transformed positions
  // in pixels, or the device's world, view and projection; colours and
  // texture coordinates as they are).
  static std::string FixedFunctionVertex(const std::vector<Varying>& psIn) {
    // Input locations match AttributeLocation: 0 position, 5 and 6 colours, 7 to 14 texture
    // coordinates.
    std::string s = "#version 330 core\n";
    s += "layout(location = 0) in vec4 kx_position;\nlayout(location = 5) in vec4 kx_color0;\n"
         "layout(location = 6) in vec4 kx_color1;\n";
    for (int i = 0; i < 8; ++i)
      s += "layout(location = " + std::to_string(7 + i) + ") in vec4 kx_texcoord" + std::to_string(i) + ";\n";
    s += "uniform mat4 kx_wvp;\nuniform int kx_rhw;\n";
    s += kGlslClipHelpers;
    // kx_rhw chooses between positions already in pixels and positions transformed by kx_wvp.
    std::string body = "  vec4 clip = kx_rhw != 0 ? kx_ClipFromPixels(kx_position) : kx_wvp * vec4(kx_position.xyz, 1.0);\n";
    for (const Varying& v : psIn) {
      std::string from = "vec4(0.0, 0.0, 0.0, 1.0)";
      if (v.semantic == "COLOR0") from = "kx_color0";
      else if (v.semantic == "COLOR1") from = "kx_color1";
      else if (v.semantic == "POSITION0") from = "clip";
      else if (v.semantic.rfind("TEXCOORD", 0) == 0 && v.semantic.size() == 9 && v.semantic[8] < '8')
        from = "kx_texcoord" + v.semantic.substr(8);
      s += "out " + v.type + " kx_v_" + v.semantic + ";\n";
      // Example: a float2 TEXCOORD1 input gives "out vec2 kx_v_TEXCOORD1;" and "kx_v_TEXCOORD1 =
      // kx_texcoord1.xy;".
      body += "  kx_v_" + v.semantic + " = " + (v.isFloat ? Resize(from, 4, v.size) : v.type + "(" + Resize(from, 4, v.size) + ")") + ";\n";
    }
    return s + "void main() {\n" + body + "  gl_Position = kx_ClipFromD3D(clip);\n}\n";
  }

  // A pass without a pixel shader: the first texture stage's default
  // operation, the texture times the diffuse colour.
  static std::string FixedFunctionFragment(const std::vector<Varying>& vsOut) {
    std::string s = "#version 330 core\nuniform sampler2D kx_tex0;\nuniform int kx_texMask;\n";
    s += kAlphaTest;
    std::string color = "vec4(1.0)", uv;
    for (const Varying& v : vsOut) {
      // Only float COLOR0 and TEXCOORD0 outputs of the vertex shader are read; every other output
      // is not declared here.
      if (!v.isFloat || (v.semantic != "COLOR0" && v.semantic != "TEXCOORD0")) continue;
      s += "in " + v.type + " kx_v_" + v.semantic + ";\n";
      // A missing colour stays white; a one-component TEXCOORD0 is declared but not sampled.
      if (v.semantic == "COLOR0") color = Resize("kx_v_COLOR0", v.size, 4);
      else if (v.size >= 2) uv = Resize("kx_v_TEXCOORD0", v.size, 2);
    }
    s += "layout(location = 0) out vec4 kx_color0;\nvoid main() {\n  vec4 c = " + color + ";\n";
    // Bit 0 of kx_texMask decides whether stage 0's texture is sampled at all.
    if (!uv.empty()) s += "  if ((kx_texMask & 1) != 0) c *= texture(kx_tex0, " + uv + ");\n";
    return s + "  kx_color0 = c;\n  if (!kx_AlphaPasses(c.a)) discard;\n}\n";
  }

  // The reader's samplers, functions and parameters, read-only.
  const Reader& r_;
  // The blanked text; each entry wrapper is appended to a copy of it.
  std::string source_;
};

// ================================================================ the cache
struct Translation {
  // Failures are cached too, so the same broken file fails again without compiling anything.
  bool ok = false;
  EffectDecl decl;
  Failure failure;
};

// A 64-bit xor-and-multiply hash over the text, a zero byte and the folder, so the same text
// loaded from two folders gets two keys.
uint64_t Hash(std::string_view s, std::string_view folder) {
  uint64_t h = 1469598103934665603ull;
  for (std::string_view part : {s, std::string_view("\0", 1), folder})
    for (unsigned char c : part) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Steps: preprocess, read, then build every pass in order; the first failure stops all and is
// returned with the technique and pass appended.
std::shared_ptr<const Translation> Translate(std::string_view text, const std::string& folder) {
  auto t = std::make_shared<Translation>();
  std::string pre;
  if (!Preprocess(text, folder, pre, t->failure)) return t;
  Reader r(pre);
  if (!r.Run(t->failure)) return t;
  const std::string source(r.Source());
  for (size_t ti = 0; ti < r.fx.techniques.size(); ++ti) {
    TechniqueDecl& tech = r.fx.techniques[ti];
    for (size_t pi = 0; pi < tech.passes.size(); ++pi) {
      PassBuilder b(r, source);
      // Each builder gets its own copy of the source, so a wrapper appended for one pass does not
      // reach the next.
      if (!b.Build(tech.passes[pi], r.passes[ti][pi], t->failure)) {
        t->failure.message += " (technique " + tech.name + ", pass " + tech.passes[pi].name + ")";
        return t;
      }
    }
  }
  // The declaration is filled only once every pass has built.
  t->decl = std::move(r.fx);
  t->ok = true;
  return t;
}

}  // namespace

FileKind Classify(std::string_view text) {
  // A UTF-8 byte order mark is skipped before looking at the first bytes.
  if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
  if (text.size() >= 4) {
    uint32_t v;
    std::memcpy(&v, text.data(), 4);
    // An effect (fx_2_0), a vertex or pixel shader token stream, or the
    // container of Direct3D 10 and later.
    if (v == 0xFEFF0901u || (v & 0xFFFF0000u) == 0xFFFE0000u || (v & 0xFFFF0000u) == 0xFFFF0000u ||
        text.substr(0, 4) == "DXBC")
      return FileKind::Bytecode;
  }
  // Any NUL byte marks the file as binary.
  if (text.find('\0') != std::string_view::npos) return FileKind::Bytecode;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return FileKind::Empty;
  // Our own format: lines of words, '#' comments; its first statement is a
  // parameter, a glsl block or a technique without a brace.
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    i = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // Blank lines and // comments do not decide the kind.
    if (line.empty() || line.substr(0, 2) == "//") continue;
    if (line[0] == '#') {
      std::string_view d = line.substr(1);
      while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
      for (const char* directive : {"define", "include", "if", "ifdef", "ifndef", "pragma", "line", "undef", "error", "elif", "else", "endif"}) {
        const size_t n = std::strlen(directive);
        // A preprocessor directive, with a space, tab, '(' or nothing after its name, marks HLSL;
        // "#if(X)" counts, "#iffy" does not.
        if (d.substr(0, n) == directive && (d.size() == n || d[n] == ' ' || d[n] == '\t' || d[n] == '('))
          return FileKind::Hlsl;
      }
      continue;   // a comment of ours
    }
    const size_t sp = line.find_first_of(" \t");
    const std::string_view first = line.substr(0, sp);
    if (first == "parameter" || first == "glsl") return FileKind::KxText;
    // "technique Main" with nothing after the name counts as our format; "technique Main {",
    // "technique A B" or a bare "technique" fall through to HLSL.
    if (first == "technique" && sp != std::string_view::npos &&
        line.find_first_of(" \t{", line.find_first_not_of(" \t", sp)) == std::string_view::npos)
      return FileKind::KxText;
    // The first line that decides anything decides everything.
    return FileKind::Hlsl;
  }
  return FileKind::KxText;   // comments only: our reader says what is missing
}

bool ParseHlsl(std::string_view text, const std::string& folder, EffectDecl& out, std::string& error) {
  // Output and error are reset first, so a failure never leaves an old declaration behind.
  out = EffectDecl{};
  error.clear();
  if (text.size() > kMaxFileBytes) {
    error = "1: the file is larger than an effect file may be";
    return false;
  }
  // The cache lives for the whole process and is shared by all threads under this mutex.
  static std::mutex mutex;
  static std::unordered_map<uint64_t, std::shared_ptr<const Translation>> cache;
  const uint64_t key = Hash(text, folder);
  std::shared_ptr<const Translation> t;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(key);
    if (it != cache.end()) t = it->second;
  }
  // Translation runs outside the lock, so two threads may translate the same file at once; emplace
  // keeps the first result stored.
  if (!t) {
    t = Translate(text, folder);
    std::lock_guard<std::mutex> lock(mutex);
    // Clearing drops only the map's references; translations a caller still holds stay alive
    // through their shared_ptr.
    if (cache.size() >= 256) cache.clear();   // a program that makes endless effects keeps no endless cache
    cache.emplace(key, t);
  }
  if (!t->ok) {
    // Example: "12: 'x' : undeclared identifier".
    error = std::to_string(t->failure.line) + ": " + t->failure.message;
    return false;
  }
  // Each caller gets its own copy; the cached translation is never changed.
  out = t->decl;
  return true;
}

}  // namespace d3dx_fx
