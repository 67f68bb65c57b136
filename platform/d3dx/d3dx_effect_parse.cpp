// The effect file reader: our text format (d3dx_effect_format.md) into an
// EffectDecl. It reads nothing but the text it is given, checks every name
// it meets against what the file declared, and keeps every count under the
// limits of d3dx_effect.h, so any file, however damaged, gives either a
// complete declaration or an error with its line.
#include <charconv>
#include <cstring>
#include <unordered_set>

#include "d3dx/d3dx_effect.h"

namespace d3dx_fx {
namespace {

struct Line {
  std::string_view text;   // without the line end
  int number;
};

// Strips spaces, tabs and carriage returns from both ends; dropping the carriage return lets a
// file with CRLF line ends read the same as one with LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits on runs of spaces, tabs and carriage returns and never yields an empty word, so any line
// that is not empty after Trim has at least one word, which Run and Technique rely on when they
// read w[0]; for example "state  ZFUNC\tLESS" gives three words.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t' && s[j] != '\r') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// A name is 1 to 64 characters: a letter or underscore first, then letters, digits or underscores;
// "_a1" passes and "1a" fails.
bool IsName(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// The whole word must be decimal digits: an empty word, a sign, trailing characters such as "12x"
// or a value above the unsigned range all fail, and out is left untouched on failure.
bool ParseUInt(std::string_view s, UINT& out) {
  unsigned v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  out = v;
  return true;
}

bool ParseFloat(std::string_view s, float& out) {
  // The boolean words read as 1 and 0, so bool parameters and float states accept true/false.
  if (s == "true" || s == "TRUE") { out = 1.0f; return true; }
  if (s == "false" || s == "FALSE") { out = 0.0f; return true; }
  // std::from_chars rejects a leading plus but accepts a minus, so only the plus is removed here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // from_chars reads the C locale's form whatever the program's locale is.
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // The number must use the whole word: "1.5f" fails because the 'f' is left over.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

struct NamedValue {
  const char* name;
  DWORD value;
};

// Render states a pass may set, and the words each accepts beside numbers.
enum ValueKind { VNumber, VBool, VBlend, VCmp, VCull, VBlendOp, VFill, VShade, VFloat };
// kind selects the word table StateValue consults for this state's value.
struct StateName {
  const char* name;
  D3DRENDERSTATETYPE state;
  ValueKind kind;
};
// Only these states may appear on a 'state' line; names are matched exactly, with case.
const StateName kStates[] = {
    {"ZENABLE", D3DRS_ZENABLE, VBool},
    {"ZWRITEENABLE", D3DRS_ZWRITEENABLE, VBool},
    {"ZFUNC", D3DRS_ZFUNC, VCmp},
    {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE, VBool},
    {"SRCBLEND", D3DRS_SRCBLEND, VBlend},
    {"DESTBLEND", D3DRS_DESTBLEND, VBlend},
    {"BLENDOP", D3DRS_BLENDOP, VBlendOp},
    {"ALPHATESTENABLE", D3DRS_ALPHATESTENABLE, VBool},
    {"ALPHAREF", D3DRS_ALPHAREF, VNumber},
    {"ALPHAFUNC", D3DRS_ALPHAFUNC, VCmp},
    {"CULLMODE", D3DRS_CULLMODE, VCull},
    {"FILLMODE", D3DRS_FILLMODE, VFill},
    {"SHADEMODE", D3DRS_SHADEMODE, VShade},
    {"LIGHTING", D3DRS_LIGHTING, VBool},
    {"SPECULARENABLE", D3DRS_SPECULARENABLE, VBool},
    {"FOGENABLE", D3DRS_FOGENABLE, VBool},
    {"STENCILENABLE", D3DRS_STENCILENABLE, VBool},
    {"COLORWRITEENABLE", D3DRS_COLORWRITEENABLE, VNumber},
    {"DEPTHBIAS", D3DRS_DEPTHBIAS, VFloat},
    {"SLOPESCALEDEPTHBIAS", D3DRS_SLOPESCALEDEPTHBIAS, VFloat},
};
const NamedValue kBools[] = {{"TRUE", 1}, {"FALSE", 0}};
const NamedValue kBlends[] = {{"ZERO", D3DBLEND_ZERO},
                              {"ONE", D3DBLEND_ONE},
                              {"SRCCOLOR", D3DBLEND_SRCCOLOR},
                              {"INVSRCCOLOR", D3DBLEND_INVSRCCOLOR},
                              {"SRCALPHA", D3DBLEND_SRCALPHA},
                              {"INVSRCALPHA", D3DBLEND_INVSRCALPHA},
                              {"DESTALPHA", D3DBLEND_DESTALPHA},
                              {"INVDESTALPHA", D3DBLEND_INVDESTALPHA},
                              {"DESTCOLOR", D3DBLEND_DESTCOLOR},
                              {"INVDESTCOLOR", D3DBLEND_INVDESTCOLOR}};
const NamedValue kCmps[] = {{"NEVER", D3DCMP_NEVER},     {"LESS", D3DCMP_LESS},
                            {"EQUAL", D3DCMP_EQUAL},     {"LESSEQUAL", D3DCMP_LESSEQUAL},
                            {"GREATER", D3DCMP_GREATER}, {"NOTEQUAL", D3DCMP_NOTEQUAL},
                            {"GREATEREQUAL", D3DCMP_GREATEREQUAL}, {"ALWAYS", D3DCMP_ALWAYS}};
const NamedValue kCulls[] = {{"NONE", D3DCULL_NONE}, {"CW", D3DCULL_CW}, {"CCW", D3DCULL_CCW}};
const NamedValue kBlendOps[] = {{"ADD", D3DBLENDOP_ADD},
                                {"SUBTRACT", D3DBLENDOP_SUBTRACT},
                                {"REVSUBTRACT", D3DBLENDOP_REVSUBTRACT},
                                {"MIN", D3DBLENDOP_MIN},
                                {"MAX", D3DBLENDOP_MAX}};
const NamedValue kFills[] = {{"POINT", D3DFILL_POINT}, {"WIREFRAME", D3DFILL_WIREFRAME}, {"SOLID", D3DFILL_SOLID}};
const NamedValue kShades[] = {{"FLAT", D3DSHADE_FLAT}, {"GOURAUD", D3DSHADE_GOURAUD}};

template <size_t N>
bool Lookup(const NamedValue (&table)[N], std::string_view word, DWORD& out) {
  for (const NamedValue& v : table)
    if (word == v.name) {
      out = v.value;
      return true;
    }
  return false;
}

// Named kinds try their word table first and fall back to a number; VNumber goes straight to
// numbers; VFloat takes only a float and stores its bits. Examples: ZFUNC LESS gives D3DCMP_LESS,
// ZFUNC 4 gives 4, COLORWRITEENABLE 0xF gives 15, and DEPTHBIAS -0.5 gives the bit pattern of
// -0.5f.
bool StateValue(ValueKind kind, std::string_view word, DWORD& out) {
  bool named = false;
  switch (kind) {
    case VBool: named = Lookup(kBools, word, out); break;
    case VBlend: named = Lookup(kBlends, word, out); break;
    case VCmp: named = Lookup(kCmps, word, out); break;
    case VCull: named = Lookup(kCulls, word, out); break;
    case VBlendOp: named = Lookup(kBlendOps, word, out); break;
    case VFill: named = Lookup(kFills, word, out); break;
    case VShade: named = Lookup(kShades, word, out); break;
    case VFloat: {
      float f;
      if (!ParseFloat(word, f)) return false;
      // Direct3D reads float render states as the float's bit pattern held in the DWORD; memcpy
      // moves the 4 bytes without reinterpreting pointers.
      std::memcpy(&out, &f, 4);
      return true;
    }
    case VNumber: break;
  }
  if (named) return true;
  UINT v;
  // A 0x or 0X prefix selects base 16; a bare "0x" is too short for this branch, reaches ParseUInt
  // and fails there.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    auto r = std::from_chars(word.data() + 2, word.data() + word.size(), v, 16);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return false;
    out = v;
    return true;
  }
  if (!ParseUInt(word, v)) return false;
  out = v;
  return true;
}

// Splits the text into numbered lines once; Run then walks them with an index that Block and
// Technique move past everything they consume.
class Parser {
 public:
  explicit Parser(std::string_view text) {
    int n = 1;
    size_t i = 0;
    while (i <= text.size()) {
      size_t j = text.find('\n', i);
      if (j == std::string_view::npos) j = text.size();
      lines_.push_back(Line{text.substr(i, j - i), n++});
      i = j + 1;
    }
  }

  // At top level, blank lines and lines starting with # or // are skipped. glsl and technique
  // consume lines up to their end word and leave i past it, while parameter takes one line. The
  // first error ends the parse.
  bool Run(EffectDecl& fx, std::string& error) {
    size_t i = 0;
    while (i < lines_.size()) {
      const Line& line = lines_[i];
      std::string_view t = Trim(line.text);
      if (t.empty() || t[0] == '#' || t.substr(0, 2) == "//") {
        ++i;
        continue;
      }
      std::vector<std::string_view> w = Words(t);
      if (w[0] == "glsl") {
        if (!Block(fx, i, error)) return false;
      } else if (w[0] == "parameter") {
        if (!Param(fx, w, line.number, error)) return false;
        ++i;
      } else if (w[0] == "technique") {
        if (!Technique(fx, i, error)) return false;
      } else {
        return Fail(error, line.number, "unknown word '" + std::string(w[0]) + "'");
      }
    }
    // Checks that need the whole file run only after every line has been read.
    return Check(fx, error);
  }

 private:
  // Formats the error as "LINE: message" and always returns false, so callers can return its
  // result directly.
  static bool Fail(std::string& error, int line, const std::string& message) {
    error = std::to_string(line) + ": " + message;
    return false;
  }

  // The block name must be unique, and at most 256 blocks are allowed. Body lines are copied
  // untrimmed, comments included, each followed by '\n', until a line that trims to endglsl.
  // firstLine is the line after the header and is used for the #line directive in StageSource.
  bool Block(EffectDecl& fx, size_t& i, std::string& error) {
    const Line& head = lines_[i];
    std::vector<std::string_view> w = Words(Trim(head.text));
    if (w.size() != 2 || !IsName(w[1])) return Fail(error, head.number, "expected 'glsl NAME'");
    for (const GlslBlock& b : fx.blocks)
      if (b.name == w[1]) return Fail(error, head.number, "glsl block '" + std::string(w[1]) + "' declared twice");
    if (fx.blocks.size() >= 256) return Fail(error, head.number, "too many glsl blocks");
    GlslBlock block;
    block.name = std::string(w[1]);
    block.firstLine = head.number + 1;
    for (++i; i < lines_.size(); ++i) {
      if (Trim(lines_[i].text) == "endglsl") {
        ++i;
        fx.blocks.push_back(std::move(block));
        return true;
      }
      block.code.append(lines_[i].text);
      block.code.push_back('\n');
    }
    // Reaching the end of the file without endglsl is reported at the block's header line.
    return Fail(error, head.number, "glsl block '" + block.name + "' has no 'endglsl'");
  }

  // Reads 'parameter TYPE NAME[N] [= VALUES]'. The value count is rows × columns × max(1,
  // elements); for example 'parameter float4x4 m[2] = 1 0' holds 4 × 4 × 2 = 32 floats, with the
  // first two set and the rest zero.
  bool Param(EffectDecl& fx, const std::vector<std::string_view>& w, int line, std::string& error) {
    if (w.size() < 3) return Fail(error, line, "expected 'parameter TYPE NAME'");
    if (fx.params.size() >= kMaxParams) return Fail(error, line, "too many parameters");
    ParamDecl p;
    p.line = line;
    const std::string_view type = w[1];
    if (type == "bool") p.type = ParamType::Bool;
    else if (type == "int") p.type = ParamType::Int;
    else if (type == "float") p.type = ParamType::Float;
    else if (type == "float2") p.columns = 2;
    else if (type == "float3") p.columns = 3;
    else if (type == "float4") p.columns = 4;
    else if (type == "float4x4") p.rows = p.columns = 4;
    else if (type == "texture") p.type = ParamType::Texture;
    else return Fail(error, line, "unknown parameter type '" + std::string(type) + "'");
    std::string_view name = w[2];
    // An array suffix must be digits between '[' and a final ']', from 1 to kMaxElements; "w[0]"
    // and "w[3" are both rejected.
    const size_t open = name.find('[');
    if (open != std::string_view::npos) {
      if (name.back() != ']' || !ParseUInt(name.substr(open + 1, name.size() - open - 2), p.elements) ||
          p.elements == 0 || p.elements > kMaxElements)
        return Fail(error, line, "bad array size in '" + std::string(name) + "'");
      if (p.type == ParamType::Texture) return Fail(error, line, "arrays of textures are not supported");
      name = name.substr(0, open);
    }
    if (!IsName(name)) return Fail(error, line, "bad parameter name '" + std::string(name) + "'");
    for (const ParamDecl& q : fx.params)
      if (q.name == name) return Fail(error, line, "parameter '" + std::string(name) + "' declared twice");
    p.name = std::string(name);
    const size_t count = size_t(p.rows) * p.columns * std::max<UINT>(1, p.elements);
    // A texture holds no values; for other types, any value not given stays zero.
    p.initial.assign(p.type == ParamType::Texture ? 0 : count, 0.0f);
    if (w.size() > 3) {
      // '=' must be its own word and be followed by at least one value; fewer values than the
      // parameter holds are allowed, more are not.
      if (w[3] != "=" || w.size() == 4) return Fail(error, line, "expected '= VALUES' after the name");
      if (p.type == ParamType::Texture) return Fail(error, line, "a texture has no initial value");
      if (w.size() - 4 > count) return Fail(error, line, "more initial values than the parameter holds");
      for (size_t k = 4; k < w.size(); ++k)
        if (!ParseFloat(w[k], p.initial[k - 4]))
          return Fail(error, line, "bad number '" + std::string(w[k]) + "'");
    }
    fx.params.push_back(std::move(p));
    return true;
  }

  // Reads lines until endtechnique. A pass opens with 'pass NAME' and closes with 'endpass', and
  // each pass needs a vertex line and a fragment line. Blocks and texture parameters must appear
  // earlier in the file, because the lookups only see fx as built so far.
  bool Technique(EffectDecl& fx, size_t& i, std::string& error) {
    const Line& head = lines_[i];
    std::vector<std::string_view> w = Words(Trim(head.text));
    if (w.size() != 2 || !IsName(w[1])) return Fail(error, head.number, "expected 'technique NAME'");
    if (fx.techniques.size() >= kMaxTechniques) return Fail(error, head.number, "too many techniques");
    for (const TechniqueDecl& t : fx.techniques)
      if (t.name == w[1]) return Fail(error, head.number, "technique '" + std::string(w[1]) + "' declared twice");
    TechniqueDecl tech;
    tech.name = std::string(w[1]);
    tech.line = head.number;
    // pass points into tech.passes. A new pass is only added when none is open, so emplace_back
    // never moves storage that a live pointer still refers to.
    PassDecl* pass = nullptr;
    for (++i; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      std::string_view t = Trim(line.text);
      if (t.empty() || t[0] == '#' || t.substr(0, 2) == "//") continue;
      std::vector<std::string_view> v = Words(t);
      const std::string_view word = v[0];
      if (word == "endtechnique") {
        if (pass) return Fail(error, line.number, "pass '" + pass->name + "' has no 'endpass'");
        // A technique with no pass is reported at its header line, not at endtechnique.
        if (tech.passes.empty()) return Fail(error, head.number, "technique '" + tech.name + "' has no pass");
        ++i;
        fx.techniques.push_back(std::move(tech));
        return true;
      }
      if (word == "pass") {
        if (pass) return Fail(error, line.number, "pass '" + pass->name + "' has no 'endpass'");
        if (v.size() != 2 || !IsName(v[1])) return Fail(error, line.number, "expected 'pass NAME'");
        if (tech.passes.size() >= kMaxPasses) return Fail(error, line.number, "too many passes");
        for (const PassDecl& p : tech.passes)
          if (p.name == v[1]) return Fail(error, line.number, "pass '" + std::string(v[1]) + "' declared twice");
        tech.passes.emplace_back();
        pass = &tech.passes.back();
        pass->name = std::string(v[1]);
        pass->line = line.number;
        continue;
      }
      // Every word other than pass and endtechnique needs an open pass.
      if (!pass) return Fail(error, line.number, "'" + std::string(word) + "' outside a pass");
      if (word == "endpass") {
        // A pass lacking a stage is reported at the pass's own line.
        if (pass->vertex.empty() || pass->fragment.empty())
          return Fail(error, pass->line, "pass '" + pass->name + "' needs a vertex and a fragment program");
        pass = nullptr;
      } else if (word == "vertex" || word == "fragment") {
        std::vector<std::string>& list = word == "vertex" ? pass->vertex : pass->fragment;
        // Each stage takes one line per pass, naming 1 to 16 glsl blocks that were declared above;
        // StageSource joins them in the order listed.
        if (!list.empty() || v.size() < 2) return Fail(error, line.number, "one '" + std::string(word) + " BLOCK...' per pass");
        if (v.size() > 17) return Fail(error, line.number, "too many glsl blocks");
        for (size_t k = 1; k < v.size(); ++k) {
          bool found = false;
          for (const GlslBlock& b : fx.blocks) found = found || b.name == v[k];
          if (!found) return Fail(error, line.number, "no glsl block '" + std::string(v[k]) + "' above");
          list.emplace_back(v[k]);
        }
      } else if (word == "state") {
        if (v.size() != 3) return Fail(error, line.number, "expected 'state NAME VALUE'");
        // A pass may set at most 64 states.
        if (pass->states.size() >= 64) return Fail(error, line.number, "too many states");
        const StateName* s = nullptr;
        for (const StateName& n : kStates)
          if (v[1] == n.name) s = &n;
        if (!s) return Fail(error, line.number, "unknown render state '" + std::string(v[1]) + "'");
        DWORD value = 0;
        if (!StateValue(s->kind, v[2], value))
          return Fail(error, line.number, "bad value '" + std::string(v[2]) + "' for " + s->name);
        pass->states.push_back(StateSetting{s->state, value});
      } else if (word == "sampler") {
        if (!Sampler(fx, *pass, v, line.number, error)) return false;
      } else {
        return Fail(error, line.number, "unknown word '" + std::string(word) + "' in a pass");
      }
    }
    return Fail(error, head.number, "technique '" + tech.name + "' has no 'endtechnique'");
  }

  bool Sampler(const EffectDecl& fx, PassDecl& pass, const std::vector<std::string_view>& v, int line,
               std::string& error) {
    // Reads 'sampler STAGE TEXTURE' followed by key/value pairs in any order. For example,
    // 'sampler 1 diffuse filter linear address clamp' binds stage 1 with four settings: MAGFILTER
    // and MINFILTER linear, ADDRESSU and ADDRESSV clamp.
    SamplerBinding b;
    if (v.size() < 3 || !ParseUInt(v[1], b.stage) || b.stage > 7)
      return Fail(error, line, "expected 'sampler STAGE(0-7) TEXTURE [filter F] [address A]'");
    for (const SamplerBinding& o : pass.samplers)
      if (o.stage == b.stage) return Fail(error, line, "stage " + std::to_string(b.stage) + " bound twice");
    const ParamDecl* p = nullptr;
    for (const ParamDecl& q : fx.params)
      if (q.name == v[2]) p = &q;
    if (!p || p->type != ParamType::Texture)
      return Fail(error, line, "'" + std::string(v[2]) + "' is not a texture parameter declared above");
    b.texture = p->name;
    for (size_t k = 3; k < v.size(); k += 2) {
      // A key left without a value at the end of the line is an error.
      if (k + 1 >= v.size()) return Fail(error, line, "'" + std::string(v[k]) + "' needs a value");
      const std::string_view key = v[k], value = v[k + 1];
      if (key == "filter") {
        DWORD f;
        if (value == "point") f = D3DTEXF_POINT;
        else if (value == "linear") f = D3DTEXF_LINEAR;
        else return Fail(error, line, "filter is 'point' or 'linear'");
        b.settings.push_back({D3DSAMP_MAGFILTER, f});
        b.settings.push_back({D3DSAMP_MINFILTER, f});
      } else if (key == "address") {
        DWORD a;
        if (value == "wrap") a = D3DTADDRESS_WRAP;
        else if (value == "clamp") a = D3DTADDRESS_CLAMP;
        else if (value == "mirror") a = D3DTADDRESS_MIRROR;
        else if (value == "border") a = D3DTADDRESS_BORDER;
        else return Fail(error, line, "address is 'wrap', 'clamp', 'mirror' or 'border'");
        b.settings.push_back({D3DSAMP_ADDRESSU, a});
        b.settings.push_back({D3DSAMP_ADDRESSV, a});
      } else {
        return Fail(error, line, "unknown sampler setting '" + std::string(key) + "'");
      }
    }
    pass.samplers.push_back(std::move(b));
    return true;
  }

  static bool Check(const EffectDecl& fx, std::string& error) {
    if (fx.techniques.empty()) return Fail(error, 1, "the file declares no technique");
    return true;
  }

  std::vector<Line> lines_;
};

// Vertex inputs named kx_* at fixed attribute locations, placed ahead of every GLSL vertex stage;
// the comments give the Direct3D meaning of each input.
const char kVertexPrelude[] = R"(
layout(location = 0) in vec4 kx_position;   // POSITION, or POSITIONT (x, y, z, rhw in pixels)
layout(location = 1) in vec4 kx_weights;
layout(location = 2) in vec4 kx_indices;    // UBYTE4 blend indices, as 0..255
layout(location = 3) in vec3 kx_normal;
layout(location = 5) in vec4 kx_color0;     // D3DCOLOR as rgba 0..1
layout(location = 6) in vec4 kx_color1;
layout(location = 7) in vec4 kx_texcoord0;
layout(location = 8) in vec4 kx_texcoord1;
layout(location = 15) in vec3 kx_tangent;
)";

}  // namespace

// kx_viewport holds the target's x and y offset in xy and its width and height in zw.
// kx_ClipFromD3D flips y and adds 1/width and 1/height in NDC, half a pixel since NDC spans 2
// across the viewport, scaled by w so the shift survives the divide. When kx_clipControl is 0, it
// maps z from 0..w to -w..w. In kx_ClipFromPixels, with viewport (0,0,640,480) and
// p=(320,240,z,1), ndc is (0,0); an rhw of 0 is treated as 1.
const char kGlslClipHelpers[] = R"(uniform vec4 kx_viewport;
uniform int kx_clipControl;
// Direct3D clip coordinates to OpenGL's (y down, pixel centres on integers, z 0..1).
vec4 kx_ClipFromD3D(vec4 c) {
  c.y = -c.y;
  c.xy += vec2(1.0 / kx_viewport.z, 1.0 / kx_viewport.w) * c.w;
  if (kx_clipControl == 0) c.z = 2.0 * c.z - c.w;
  return c;
}
// A pre-transformed vertex (x, y in pixels of the target, z, rhw) to Direct3D clip coordinates.
vec4 kx_ClipFromPixels(vec4 p) {
  float w = p.w != 0.0 ? 1.0 / p.w : 1.0;
  vec2 ndc = vec2((p.x - kx_viewport.x) / kx_viewport.z * 2.0 - 1.0, 1.0 - (p.y - kx_viewport.y) / kx_viewport.w * 2.0);
  return vec4(ndc * w, p.z * w, w);
}
)";

bool Parse(std::string_view text, EffectDecl& out, std::string& error) {
  out = EffectDecl{};
  error.clear();
  if (text.size() > kMaxFileBytes) {
    error = "1: the file is larger than an effect file may be";
    return false;
  }
  if (text.find('\0') != std::string_view::npos) {
    error = "1: the file is not text";
    return false;
  }
  EffectDecl fx;
  Parser p(text);
  if (!p.Run(fx, error)) return false;
  out = std::move(fx);
  return true;
}

std::string StageSource(const EffectDecl& fx, const PassDecl& pass, bool vertex) {
  if (pass.hlsl) return vertex ? pass.vertexSource : pass.fragmentSource;
  std::string s = "#version 330 core\n";
  if (vertex) {
    s += kVertexPrelude;
    s += kGlslClipHelpers;
  }
  for (const std::string& name : vertex ? pass.vertex : pass.fragment) {
    for (const GlslBlock& b : fx.blocks) {
      if (b.name != name) continue;
      s += "#line " + std::to_string(b.firstLine) + "\n";
      s += b.code;
    }
  }
  return s;
}

}  // namespace d3dx_fx
