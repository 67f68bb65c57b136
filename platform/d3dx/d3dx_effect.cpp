// The effect object: parameters kept on the CPU, techniques and passes from
// the parsed file, and (on the OpenGL device) one linked program per pass.
//
// Uniforms are uploaded lazily: every parameter carries a version that grows
// with each Set call, every program remembers the versions it last received,
// and the device calls back right before each draw it makes with the program,
// so only what changed since that program's last draw is sent. A parameter
// set inside a pass first makes the device draw the vertices it has merged,
// so those keep the values they were issued with.
//
// Uniform blocks (std140) are filled from the parameters of the same names:
// a 128-bone palette is 512 vec4, more than OpenGL promises for the default
// block of a vertex program (1024 components), while any block may hold
// 16 KiB. Bone.fx keeps its palette in one.
#include "d3dx/d3dx_effect.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// ---------------------------------------------------------------- buffers
class Buffer final : public ID3DXBuffer {
 public:
  // Owns n bytes, which the vector zero-fills. The buffer starts with one reference, held by
  // whoever created it.
  explicit Buffer(size_t n) : bytes_(n) {}
  ULONG AddRef() override { return ++refs_; }
  // Deletes the buffer when the last reference goes, so a caller that gets 0 back must not touch
  // it again.
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  // A zero-size buffer reports a null pointer instead of the data() of an empty vector.
  void* GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  DWORD GetBufferSize() override { return DWORD(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
  std::atomic<ULONG> refs_{1};
};

// Returns a buffer with one reference that the caller owns. It holds the text plus its terminating
// NUL, so it can be read as a C string. Its size is never zero, so GetBufferPointer is never null
// and the memcpy always has a target.
ID3DXBuffer* TextBuffer(const std::string& text) {
  auto* b = new Buffer(text.size() + 1);
  std::memcpy(b->GetBufferPointer(), text.c_str(), text.size() + 1);
  return b;
}

// Tokens that stand for a pass's program on the recorder.
std::atomic<uint32_t> g_recorderTokens{0x40000000u};

using namespace d3dx_fx;

// The CPU copy of one parameter. data comes from the declaration's initial values and is never
// resized afterwards, so every writer clamps its count to data.size().
struct Param {
  ParamDecl decl;
  std::vector<float> data;                   // rows x columns x max(1, elements)
  IDirect3DBaseTexture9* texture = nullptr;  // referenced
  // Starts at 1 while each program's seen entry starts at 0, so the first draw with any program
  // uploads every parameter it uses.
  uint64_t version = 1;
  // Floats per element, e.g. 16 for a float4x4 and 3 for a float3.
  UINT perElement() const { return decl.rows * decl.columns; }
};

// Where one parameter lands in a program.
struct Slot {
  // Index into params_.
  int param;
  GLint location;     // default block: uniform location; block member: byte offset
  GLenum type;
  GLint size;         // array elements in the program
  // Filled only for uniform block members; they stay 0 for default-block uniforms.
  GLint arrayStride = 0, matrixStride = 0;
  GLint rowMajor = 0;
};

// staging is the CPU image of the block, sized to GL_UNIFORM_BLOCK_DATA_SIZE. Upload copies it
// into buffer whenever a member's parameter changed.
struct UniformBlock {
  GLuint buffer = 0;
  GLuint binding = 0;
  std::vector<uint8_t> staging;
  std::vector<Slot> members;
};

// One per pass, stored in technique order and then pass order; Program() computes the flat index.
// On OpenGL, a pass drawn with the fixed pipeline keeps both program and token at 0.
struct PassProgram {
  GLuint program = 0;       // OpenGL program, 0 on the recorder
  uint32_t token = 0;       // what the device is given
  std::vector<Slot> uniforms;
  std::vector<UniformBlock> blocks;
  // Sized to params_.size() in Build and indexed by Slot::param.
  std::vector<uint64_t> seen;   // parameter versions last uploaded, per parameter
  // What programs translated from HLSL read of the device: its alpha test
  // (OpenGL has none of its own) and, in a pass without a vertex shader,
  // the device's transforms and whether its vertices are pre-transformed.
  GLint alphaFunc = -1, alphaRef = -1, wvp = -1, rhw = -1;
};

// The scalar count of a default-block uniform that Upload knows how to send. A 0 makes Introspect
// skip the uniform in the default block, so a mat3 or unsigned uniform there is never fed. Inside
// a block, ShapeOf handles those types.
int Components(GLenum type) {
  switch (type) {
    case GL_FLOAT: case GL_INT: case GL_BOOL: return 1;
    case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_BOOL_VEC2: return 2;
    case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_BOOL_VEC3: return 3;
    case GL_FLOAT_VEC4: case GL_INT_VEC4: case GL_BOOL_VEC4: return 4;
    case GL_FLOAT_MAT4: return 16;
    default: return 0;   // samplers and types our files do not use
  }
}
// Bools count as integers because Upload sends them with glUniform*iv and BlockElement writes them
// as 32-bit ints. In both cases the stored float is truncated to an int.
bool IsIntType(GLenum type) {
  return type == GL_INT || type == GL_INT_VEC2 || type == GL_INT_VEC3 || type == GL_INT_VEC4 || type == GL_BOOL ||
         type == GL_BOOL_VEC2 || type == GL_BOOL_VEC3 || type == GL_BOOL_VEC4 || type == GL_UNSIGNED_INT ||
         type == GL_UNSIGNED_INT_VEC2 || type == GL_UNSIGNED_INT_VEC3 || type == GL_UNSIGNED_INT_VEC4;
}

// Columns and rows of a uniform's type as OpenGL counts them (a vec3 is one
// column of three); 0 columns for types no parameter feeds.
struct Shape {
  int columns, rows;
};
// OpenGL names matrices matCxR. So GL_FLOAT_MAT4x3 gives {4, 3}: four columns of three. A vec3
// gives {1, 3} and a float gives {1, 1}. A sampler has 0 components and so gives {0, 0}.
Shape ShapeOf(GLenum type) {
  switch (type) {
    case GL_FLOAT_MAT2: return {2, 2};
    case GL_FLOAT_MAT3: return {3, 3};
    case GL_FLOAT_MAT4: return {4, 4};
    case GL_FLOAT_MAT2x3: return {2, 3};
    case GL_FLOAT_MAT2x4: return {2, 4};
    case GL_FLOAT_MAT3x2: return {3, 2};
    case GL_FLOAT_MAT3x4: return {3, 4};
    case GL_FLOAT_MAT4x2: return {4, 2};
    case GL_FLOAT_MAT4x3: return {4, 3};
    case GL_UNSIGNED_INT: return {1, 1};
    case GL_UNSIGNED_INT_VEC2: return {1, 2};
    case GL_UNSIGNED_INT_VEC3: return {1, 3};
    case GL_UNSIGNED_INT_VEC4: return {1, 4};
    default: {
      const int n = Components(type);
      // A mat4 reaches here through Components returning 16.
      return n == 16 ? Shape{4, 4} : Shape{n ? 1 : 0, n};
    }
  }
}

// The name of a uniform without its "[0]".
std::string BaseName(const char* name) {
  // "Bones[0]" becomes "Bones". For "Palette.Bones[0]", the '[' is cut first, leaving
  // "Palette.Bones", and then only the part after the last dot, "Bones", is kept.
  std::string s(name);
  const size_t b = s.find('[');
  if (b != std::string::npos) s.resize(b);
  const size_t dot = s.rfind('.');   // a member of an instanced block
  if (dot != std::string::npos) s = s.substr(dot + 1);
  return s;
}

// Returns the shader, or 0 with log filled in. A failed shader is deleted here, so the caller only
// cleans up shaders that compiled.
GLuint Compile(GLenum stage, const std::string& source, std::string& log) {
  GLuint s = glCreateShader(stage);
  const char* src = source.c_str();
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint n = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &n);
    // At least one byte, so text.data() is writable even when the driver reports a zero-length
    // log. The c_str() copy below drops the trailing NUL.
    std::string text(size_t(std::max(n, 1)), '\0');
    glGetShaderInfoLog(s, n, nullptr, text.data());
    log = text.c_str();
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// ---------------------------------------------------------------- the effect
class Effect final : public ID3DXEffect {
 public:
  // Holds a device reference that the destructor releases last. Each parameter starts with its
  // declared initial values, no texture and version 1.
  Effect(IDirect3DDevice9* dev, EffectDecl decl) : dev_(dev), decl_(std::move(decl)) {
    dev_->AddRef();
    params_.reserve(decl_.params.size());
    for (const ParamDecl& p : decl_.params) {
      Param q;
      q.decl = p;
      q.data = p.initial;
      params_.push_back(std::move(q));
    }
  }

  // Compiles every pass (OpenGL device) or gives each a token (recorder).
  bool Build(std::string& error) {
    // A device that records takes tokens instead of OpenGL programs.
    const bool gl = D3D9_Recording(dev_) == nullptr;
    // Every OpenGL call in Link and Introspect needs the device's context to be current.
    if (gl && !D3D9_MakeCurrent(dev_)) {
      error = "no OpenGL context for the effect";
      return false;
    }
    for (const TechniqueDecl& t : decl_.techniques) {
      for (const PassDecl& p : t.passes) {
        PassProgram prog;
        // All zeros, which differ from every parameter's starting version of 1.
        prog.seen.assign(params_.size(), 0);
        if (!gl) {
          // Pre-increment, so the first token handed out is one past the starting value. The
          // counter is atomic, so effects built on different threads never share a token.
          prog.token = ++g_recorderTokens;
        } else if (p.hlsl && p.vertexSource.empty()) {
          // Both shaders NULL: the pass draws with the device's own pipeline.
        } else if (!Link(t, p, prog, error)) {
          programs_.push_back(std::move(prog));
          return false;
        }
        // Exactly one entry per pass in declaration order, which is the layout Program() relies
        // on.
        programs_.push_back(std::move(prog));
      }
    }
    return true;
  }

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

  // ---- descriptions and handles
  HRESULT GetDesc(D3DXEFFECT_DESC* d) override {
    if (!d) return D3DERR_INVALIDCALL;
    *d = D3DXEFFECT_DESC{"kx effect", UINT(params_.size()), UINT(decl_.techniques.size()), 0};
    return D3D_OK;
  }
  // The name and semantic pointers point into the effect's own strings and stay valid while the
  // effect lives. Class follows the shape: a float4x4 has rows 4, giving MATRIX_ROWS; a float3 has
  // rows 1 and columns 3, giving VECTOR; a float gives SCALAR. Bytes counts the stored floats
  // times 4, e.g. 16 floats give 64.
  HRESULT GetParameterDesc(D3DXHANDLE h, D3DXPARAMETER_DESC* d) override {
    Param* p = FindParam(h);
    if (!p || !d) return D3DERR_INVALIDCALL;
    *d = D3DXPARAMETER_DESC{};
    d->Name = p->decl.name.c_str();
    d->Semantic = p->decl.semantic.empty() ? nullptr : p->decl.semantic.c_str();
    d->Annotations = UINT(p->decl.annotations.size());
    d->Rows = p->decl.rows;
    d->Columns = p->decl.columns;
    d->Elements = p->decl.elements;
    switch (p->decl.type) {
      case ParamType::Bool: d->Type = D3DXPT_BOOL; break;
      case ParamType::Int: d->Type = D3DXPT_INT; break;
      case ParamType::Float: d->Type = D3DXPT_FLOAT; break;
      case ParamType::Texture: d->Type = D3DXPT_TEXTURE; break;
    }
    d->Class = p->decl.type == ParamType::Texture ? D3DXPC_OBJECT
               : p->decl.rows > 1                 ? D3DXPC_MATRIX_ROWS
               : p->decl.columns > 1              ? D3DXPC_VECTOR
                                                  : D3DXPC_SCALAR;
    d->Bytes = UINT(p->data.size() * 4);
    return D3D_OK;
  }
  HRESULT GetTechniqueDesc(D3DXHANDLE h, D3DXTECHNIQUE_DESC* d) override {
    int t = FindTechnique(h);
    if (t < 0 || !d) return D3DERR_INVALIDCALL;
    *d = D3DXTECHNIQUE_DESC{decl_.techniques[size_t(t)].name.c_str(), UINT(decl_.techniques[size_t(t)].passes.size()), 0};
    return D3D_OK;
  }
  // Matches a pass only by pointer identity with its name string. Only handles from GetPass or
  // GetPassByName resolve; a plain name string yields INVALIDCALL.
  HRESULT GetPassDesc(D3DXHANDLE h, D3DXPASS_DESC* d) override {
    if (!d || !h) return D3DERR_INVALIDCALL;
    for (const TechniqueDecl& t : decl_.techniques)
      for (const PassDecl& p : t.passes)
        if (p.name.c_str() == h) {
          *d = D3DXPASS_DESC{p.name.c_str(), 0, nullptr, nullptr};
          return D3D_OK;
        }
    return D3DERR_INVALIDCALL;
  }
  // Handles are pointers to name strings the effect owns. Only top-level parameters exist, so any
  // non-null parent yields null.
  D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT i) override {
    if (parent || i >= params_.size()) return nullptr;
    return params_[i].decl.name.c_str();
  }
  D3DXHANDLE GetParameterByName(D3DXHANDLE parent, const char* name) override {
    if (parent || !name) return nullptr;
    for (Param& p : params_)
      if (p.decl.name == name) return p.decl.name.c_str();
    return nullptr;
  }
  // Element handles are not provided; this always returns null.
  D3DXHANDLE GetParameterElement(D3DXHANDLE, UINT) override { return nullptr; }
  D3DXHANDLE GetTechnique(UINT i) override {
    return i < decl_.techniques.size() ? decl_.techniques[i].name.c_str() : nullptr;
  }
  D3DXHANDLE GetTechniqueByName(const char* name) override {
    if (!name) return nullptr;
    for (const TechniqueDecl& t : decl_.techniques)
      if (t.name == name) return t.name.c_str();
    return nullptr;
  }
  D3DXHANDLE GetPass(D3DXHANDLE tech, UINT i) override {
    int t = FindTechnique(tech);
    if (t < 0 || i >= decl_.techniques[size_t(t)].passes.size()) return nullptr;
    return decl_.techniques[size_t(t)].passes[i].name.c_str();
  }
  D3DXHANDLE GetPassByName(D3DXHANDLE tech, const char* name) override {
    int t = FindTechnique(tech);
    if (t < 0 || !name) return nullptr;
    for (const PassDecl& p : decl_.techniques[size_t(t)].passes)
      if (p.name == name) return p.name.c_str();
    return nullptr;
  }

  // ---- parameters
  HRESULT SetValue(D3DXHANDLE h, const void* data, UINT bytes) override {
    Param* p = FindParam(h);
    if (!p || !data) return D3DERR_INVALIDCALL;
    if (p->decl.type == ParamType::Texture) {
      if (bytes < sizeof(void*)) return D3DERR_INVALIDCALL;
      IDirect3DBaseTexture9* t;
      std::memcpy(&t, data, sizeof t);
      return SetTexture(h, t);
    }
    return Store(p, static_cast<const float*>(data), std::min<size_t>(bytes / 4, p->data.size()));
  }
  HRESULT GetValue(D3DXHANDLE h, void* data, UINT bytes) override {
    Param* p = FindParam(h);
    if (!p || !data) return D3DERR_INVALIDCALL;
    if (p->decl.type == ParamType::Texture) {
      if (bytes < sizeof(void*)) return D3DERR_INVALIDCALL;
      // The caller receives a reference of its own and must release it.
      if (p->texture) p->texture->AddRef();
      std::memcpy(data, &p->texture, sizeof p->texture);
      return D3D_OK;
    }
    std::memcpy(data, p->data.data(), std::min<size_t>(bytes / 4, p->data.size()) * 4);
    return D3D_OK;
  }
  // Stored as 1.0 or 0.0 in the first float; every non-texture value is kept as floats.
  HRESULT SetBool(D3DXHANDLE h, BOOL b) override { return SetFloat(h, b ? 1.0f : 0.0f); }
  HRESULT GetBool(D3DXHANDLE h, BOOL* b) override {
    float f;
    if (!b || FAILED(GetFloat(h, &f))) return D3DERR_INVALIDCALL;
    *b = f != 0.0f;
    return D3D_OK;
  }
  // Converted to float, so magnitudes above 2^24 lose precision, e.g. 16777217 reads back as
  // 16777216.
  HRESULT SetInt(D3DXHANDLE h, INT n) override { return SetFloat(h, float(n)); }
  HRESULT GetInt(D3DXHANDLE h, INT* n) override {
    float f;
    if (!n || FAILED(GetFloat(h, &f))) return D3DERR_INVALIDCALL;
    *n = INT(f);
    return D3D_OK;
  }
  HRESULT SetFloat(D3DXHANDLE h, FLOAT f) override {
    Param* p = FindParam(h);
    if (!p || p->decl.type == ParamType::Texture) return D3DERR_INVALIDCALL;
    // Writes only the first float; the rest of an array or vector is untouched.
    return Store(p, &f, 1);
  }
  HRESULT GetFloat(D3DXHANDLE h, FLOAT* f) override {
    Param* p = FindParam(h);
    // A parameter with no stored floats cannot be read.
    if (!p || !f || p->data.empty()) return D3DERR_INVALIDCALL;
    *f = p->data[0];
    return D3D_OK;
  }
  HRESULT SetFloatArray(D3DXHANDLE h, const FLOAT* f, UINT n) override {
    Param* p = FindParam(h);
    if (!p || !f || p->decl.type == ParamType::Texture) return D3DERR_INVALIDCALL;
    // Copies min(n, stored floats), so extra input is ignored.
    return Store(p, f, std::min<size_t>(n, p->data.size()));
  }
  HRESULT GetFloatArray(D3DXHANDLE h, FLOAT* f, UINT n) override {
    Param* p = FindParam(h);
    if (!p || !f) return D3DERR_INVALIDCALL;
    std::memcpy(f, p->data.data(), std::min<size_t>(n, p->data.size()) * 4);
    return D3D_OK;
  }
  HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
    Param* p = FindParam(h);
    if (!p || !v || p->decl.type == ParamType::Texture) return D3DERR_INVALIDCALL;
    const float f[4] = {v->x, v->y, v->z, v->w};
    return Store(p, f, std::min<size_t>(4, p->data.size()));
  }
  HRESULT GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override {
    Param* p = FindParam(h);
    if (!p || !v) return D3DERR_INVALIDCALL;
    // Zero-filled, so a float2 comes back as (x, y, 0, 0).
    float f[4] = {};
    std::memcpy(f, p->data.data(), std::min<size_t>(4, p->data.size()) * 4);
    *v = D3DXVECTOR4(f[0], f[1], f[2], f[3]);
    return D3D_OK;
  }
  HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override { return SetMatrixArray(h, m, 1); }
  HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override { return GetMatrixArray(h, m, 1); }
  // A 4x4 parameter copies n*16 floats straight from the contiguous matrices, clamped: a
  // 128-element float4x4 array with n = 128 takes 2048 floats.
  HRESULT SetMatrixArray(D3DXHANDLE h, const D3DXMATRIX* m, UINT n) override {
    Param* p = FindParam(h);
    if (!p || !m || p->decl.type == ParamType::Texture) return D3DERR_INVALIDCALL;
    const UINT rows = p->decl.rows, cols = p->decl.columns;
    if (rows == 4 && cols == 4) return Store(p, &m->_11, std::min<size_t>(size_t(n) * 16, p->data.size()));
    // A float4x3 (or any smaller matrix) takes the top-left part of each.
    const size_t count = std::min<size_t>(n, p->data.size() / std::max<size_t>(1, size_t(rows) * cols));
    std::vector<float> packed(count * rows * cols);
    for (size_t e = 0; e < count; ++e)
      for (UINT r = 0; r < rows && r < 4; ++r)
        for (UINT c = 0; c < cols && c < 4; ++c) packed[(e * rows + r) * cols + c] = m[e].m[r][c];
    return Store(p, packed.data(), packed.size());
  }
  // The reverse of SetMatrixArray. Cells outside the parameter's shape, and elements past the
  // stored data, come back as 0: a float4x3 reads with a zero fourth column.
  HRESULT GetMatrixArray(D3DXHANDLE h, D3DXMATRIX* m, UINT n) override {
    Param* p = FindParam(h);
    if (!p || !m) return D3DERR_INVALIDCALL;
    const size_t rows = std::min<UINT>(4, p->decl.rows), cols = std::min<UINT>(4, p->decl.columns);
    const size_t per = size_t(p->decl.rows) * p->decl.columns;
    for (UINT i = 0; i < n; ++i) {
      float f[4][4] = {};
      for (size_t r = 0; r < rows; ++r)
        for (size_t c = 0; c < cols; ++c) {
          const size_t at = i * per + r * p->decl.columns + c;
          if (at < p->data.size()) f[r][c] = p->data[at];
        }
      // 16 floats make one D3DXMATRIX.
      std::memcpy(&m[i]._11, f, 64);
    }
    return D3D_OK;
  }
  HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* t) override {
    Param* p = FindParam(h);
    if (!p || p->decl.type != ParamType::Texture) return D3DERR_INVALIDCALL;
    // Setting the same texture again leaves the reference count and version alone and flushes
    // nothing.
    if (t == p->texture) return D3D_OK;
    if (t) t->AddRef();
    if (p->texture) p->texture->Release();
    // The effect holds exactly one reference to the texture it keeps, and drops it in the
    // destructor or on the next change.
    p->texture = t;
    ++p->version;
    // Inside a pass the stage follows at once (the device draws what it
    // merged before the texture changes).
    if (inPass_)
      for (const SamplerBinding& b : CurrentPass().samplers)
        if (b.texture == p->decl.name) dev_->SetTexture(b.stage, t);
    return D3D_OK;
  }
  HRESULT GetTexture(D3DXHANDLE h, IDirect3DBaseTexture9** t) override {
    Param* p = FindParam(h);
    if (!p || !t || p->decl.type != ParamType::Texture) return D3DERR_INVALIDCALL;
    *t = p->texture;
    if (*t) (*t)->AddRef();
    return D3D_OK;
  }

  // ---- techniques and passes
  HRESULT SetTechnique(D3DXHANDLE h) override {
    int t = FindTechnique(h);
    if (t < 0) return D3DERR_INVALIDCALL;
    technique_ = t;
    return D3D_OK;
  }
  // Before any SetTechnique call this is the first technique.
  D3DXHANDLE GetCurrentTechnique() override { return decl_.techniques[size_t(technique_)].name.c_str(); }
  // Only checks that the handle resolves to a technique.
  HRESULT ValidateTechnique(D3DXHANDLE h) override { return FindTechnique(h) >= 0 ? D3D_OK : D3DERR_INVALIDCALL; }

  // Only one Begin may be open. Unless D3DXFX_DONOTSAVESTATE is given, it records the current
  // value of every render and sampler state any pass of the technique sets, and the texture on
  // every stage any pass samples, for End to restore. With the flag, End restores nothing.
  HRESULT Begin(UINT* passes, DWORD flags) override {
    if (began_) return D3DERR_INVALIDCALL;
    began_ = true;
    beganTechnique_ = technique_;
    saved_.clear();
    savedTextures_.clear();
    const TechniqueDecl& t = decl_.techniques[size_t(technique_)];
    if (!(flags & D3DXFX_DONOTSAVESTATE)) {
      for (const PassDecl& p : t.passes) {
        for (const StateSetting& s : p.states) {
          // Each render state is recorded once, even when several passes set it.
          if (std::any_of(saved_.begin(), saved_.end(), [&](const SavedState& v) { return v.kind == 0 && v.a == s.state; }))
            continue;
          DWORD v = 0;
          dev_->GetRenderState(s.state, &v);
          saved_.push_back(SavedState{0, 0, s.state, v});
        }
        for (const SamplerBinding& b : p.samplers) {
          if (std::none_of(savedTextures_.begin(), savedTextures_.end(), [&](const SavedTexture& v) { return v.stage == b.stage; })) {
            SavedTexture st{b.stage, nullptr};
            // D3D9's GetTexture returns a referenced texture; End or the destructor releases it.
            dev_->GetTexture(b.stage, &st.texture);
            savedTextures_.push_back(st);
          }
          for (const SamplerSetting& setting : b.settings) {
            const D3DSAMPLERSTATETYPE s = setting.state;
            if (std::any_of(saved_.begin(), saved_.end(),
                            [&](const SavedState& v) { return v.kind == 1 && v.stage == b.stage && v.a == s; }))
              continue;
            DWORD v = 0;
            dev_->GetSamplerState(b.stage, s, &v);
            saved_.push_back(SavedState{1, b.stage, s, v});
          }
        }
      }
    }
    // passes may be null.
    if (passes) *passes = UINT(t.passes.size());
    return D3D_OK;
  }
  // Requires an open Begin and no open pass. It applies the pass's render and sampler states and
  // binds textures named by its samplers. It then hands the device this pass's OpenGL program, or
  // its token on the recorder, together with BeforeDraw, so Upload runs before each draw. On
  // OpenGL, a fixed-pipeline pass passes 0.
  HRESULT BeginPass(UINT i) override {
    if (!began_ || inPass_) return D3DERR_INVALIDCALL;
    const TechniqueDecl& t = decl_.techniques[size_t(beganTechnique_)];
    if (i >= t.passes.size()) return D3DERR_INVALIDCALL;
    pass_ = int(i);
    const PassDecl& p = t.passes[i];
    for (const StateSetting& s : p.states) dev_->SetRenderState(s.state, s.value);
    for (const SamplerBinding& b : p.samplers) {
      // A sampler without a texture of its own reads what the program put on its stage.
      if (!b.texture.empty()) {
        const Param* tex = FindParam(b.texture.c_str());
        // A sampler naming no known parameter leaves its stage unbound.
        dev_->SetTexture(b.stage, tex ? tex->texture : nullptr);
      }
      for (const SamplerSetting& setting : b.settings) dev_->SetSamplerState(b.stage, setting.state, setting.value);
    }
    PassProgram& prog = Program(beganTechnique_, pass_);
    D3D9_SetUserProgram(dev_, prog.program ? prog.program : prog.token, &Effect::BeforeDraw, this);
    inPass_ = true;
    return D3D_OK;
  }
  // Only rebinds textures. Every other parameter reaches the program at the next draw through
  // Upload, so it needs no commit. Outside a pass this does nothing and succeeds.
  HRESULT CommitChanges() override {
    if (!inPass_) return D3D_OK;
    for (const SamplerBinding& b : CurrentPass().samplers) {
      if (b.texture.empty()) continue;
      const Param* tex = FindParam(b.texture.c_str());
      dev_->SetTexture(b.stage, tex ? tex->texture : nullptr);
    }
    return D3D_OK;
  }
  // Detaches the program from the device. States the pass set stay in place until End.
  HRESULT EndPass() override {
    if (!inPass_) return D3DERR_INVALIDCALL;
    D3D9_SetUserProgram(dev_, 0);
    inPass_ = false;
    return D3D_OK;
  }
  // Ends the current pass if one is open, then begins pass i.
  HRESULT Pass(UINT i) override {
    if (inPass_) EndPass();
    return BeginPass(i);
  }
  // Ends an open pass first, then restores saved states in the order they were recorded. Each
  // saved texture is put back on its stage and its reference from GetTexture is released.
  HRESULT End() override {
    if (!began_) return D3DERR_INVALIDCALL;
    if (inPass_) EndPass();
    for (const SavedState& s : saved_) {
      if (s.kind == 0) dev_->SetRenderState(D3DRENDERSTATETYPE(s.a), s.value);
      else dev_->SetSamplerState(s.stage, D3DSAMPLERSTATETYPE(s.a), s.value);
    }
    for (SavedTexture& t : savedTextures_) {
      dev_->SetTexture(t.stage, t.texture);
      if (t.texture) t.texture->Release();
    }
    saved_.clear();
    savedTextures_.clear();
    began_ = false;
    return D3D_OK;
  }

  // The caller receives a device reference.
  HRESULT GetDevice(IDirect3DDevice9** d) override {
    if (!d) return D3DERR_INVALIDCALL;
    *d = dev_;
    dev_->AddRef();
    return D3D_OK;
  }
  // Nothing the effect keeps is rebuilt across a device reset, so both calls only report success.
  HRESULT OnLostDevice() override { return D3D_OK; }
  HRESULT OnResetDevice() override { return D3D_OK; }

  // Returns the same value BeginPass hands the device, or 0 for an unknown technique or pass.
  uint32_t Token(const char* technique, UINT pass) {
    int t = FindTechnique(technique);
    if (t < 0 || pass >= decl_.techniques[size_t(t)].passes.size()) return 0;
    PassProgram& p = Program(t, int(pass));
    return p.program ? p.program : p.token;
  }

 private:
  // a holds a render-state or sampler-state enum, according to kind. stage is 0 for render states.
  struct SavedState {
    int kind;        // 0 render state, 1 sampler state
    DWORD stage;
    DWORD a;
    DWORD value;
  };
  struct SavedTexture {
    DWORD stage;
    IDirect3DBaseTexture9* texture;   // referenced
  };

  // Runs only from Release. It detaches from the device if a pass is open and drops every texture
  // reference the effect holds. OpenGL objects are deleted only when the device's context can be
  // made current, and the device is then told its OpenGL state changed. The device reference goes
  // last, because the steps before it use the device.
  ~Effect() {
    if (inPass_) D3D9_SetUserProgram(dev_, 0);
    for (SavedTexture& t : savedTextures_)
      if (t.texture) t.texture->Release();
    for (Param& p : params_)
      if (p.texture) p.texture->Release();
    if (D3D9_MakeCurrent(dev_)) {
      for (PassProgram& p : programs_) {
        if (p.program) glDeleteProgram(p.program);
        for (UniformBlock& b : p.blocks)
          if (b.buffer) glDeleteBuffers(1, &b.buffer);
      }
      D3D9_GLStateInvalidated(dev_);
    }
    dev_->Release();
  }

  // Tries pointer identity first, so handles from GetParameter* resolve, then a string compare, so
  // plain names work too. Texture parameters are found as well.
  Param* FindParam(D3DXHANDLE h) {
    if (!h) return nullptr;
    for (Param& p : params_)
      if (p.decl.name.c_str() == h) return &p;
    for (Param& p : params_)
      if (p.decl.name == h) return &p;
    return nullptr;
  }
  int FindTechnique(D3DXHANDLE h) const {
    if (!h) return -1;
    for (size_t i = 0; i < decl_.techniques.size(); ++i)
      if (decl_.techniques[i].name.c_str() == h) return int(i);
    for (size_t i = 0; i < decl_.techniques.size(); ++i)
      if (decl_.techniques[i].name == h) return int(i);
    return -1;
  }
  const PassDecl& CurrentPass() const { return decl_.techniques[size_t(beganTechnique_)].passes[size_t(pass_)]; }
  // Flattens (technique, pass): if technique 0 has 2 passes, technique 1 pass 1 maps to 2 + 1 = 3.
  // This relies on Build having pushed one entry per pass in order.
  PassProgram& Program(int technique, int pass) {
    size_t k = 0;
    for (int t = 0; t < technique; ++t) k += decl_.techniques[size_t(t)].passes.size();
    return programs_[k + size_t(pass)];
  }

  // Requires n <= p->data.size(); every caller clamps. The flush must come before the copy, or
  // merged draws would pick up the new values. The version bump makes each program upload this
  // parameter at its next draw.
  HRESULT Store(Param* p, const float* f, size_t n) {
    if (inPass_) D3D9_Flush(dev_);   // merged draws keep the values they were issued with
    std::memcpy(p->data.data(), f, n * 4);
    ++p->version;
    return D3D_OK;
  }

  // On failure, error reads e.g. "technique T, pass P, vertex program:" followed by the driver's
  // log. When the fragment stage fails, the vertex shader is deleted here so nothing leaks.
  bool Link(const TechniqueDecl& t, const PassDecl& p, PassProgram& prog, std::string& error) {
    std::string log;
    const std::string where = "technique " + t.name + ", pass " + p.name;
    GLuint vs = Compile(GL_VERTEX_SHADER, StageSource(decl_, p, true), log);
    if (!vs) {
      error = where + ", vertex program:\n" + log;
      return false;
    }
    GLuint fs = Compile(GL_FRAGMENT_SHADER, StageSource(decl_, p, false), log);
    if (!fs) {
      glDeleteShader(vs);
      error = where + ", fragment program:\n" + log;
      return false;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // The shaders are only marked for deletion here; OpenGL frees them together with the program
    // they are attached to.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      GLint n = 0;
      glGetProgramiv(program, GL_INFO_LOG_LENGTH, &n);
      std::string text(size_t(std::max(n, 1)), '\0');
      glGetProgramInfoLog(program, n, nullptr, text.data());
      error = where + ", link:\n" + text.c_str();
      glDeleteProgram(program);
      return false;
    }
    prog.program = program;
    // Uniform queries need a linked program, so introspection runs only after the link succeeds.
    Introspect(prog);
    return true;
  }

  // Texture parameters are excluded, so a sampler uniform never becomes a slot. The first
  // parameter with the name wins.
  int ParamIndex(const std::string& name) const {
    for (size_t i = 0; i < params_.size(); ++i)
      if (params_[i].decl.name == name && params_[i].decl.type != ParamType::Texture) return int(i);
    return -1;
  }

  // Finds where each parameter lives in the linked program.
  void Introspect(PassProgram& prog) {
    const GLuint program = prog.program;
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    GLint blocks = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    prog.blocks.resize(size_t(std::max(blocks, 0)));
    for (GLint b = 0; b < blocks; ++b) {
      UniformBlock& ub = prog.blocks[size_t(b)];
      GLint size = 0;
      glGetActiveUniformBlockiv(program, GLuint(b), GL_UNIFORM_BLOCK_DATA_SIZE, &size);
      ub.staging.assign(size_t(std::max(size, 0)), 0);
      ub.binding = GLuint(b);
      glUniformBlockBinding(program, GLuint(b), ub.binding);
      glGenBuffers(1, &ub.buffer);
      glBindBuffer(GL_UNIFORM_BUFFER, ub.buffer);
      glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(ub.staging.size()), ub.staging.data(), GL_DYNAMIC_DRAW);
      glBindBuffer(GL_UNIFORM_BUFFER, 0);
    }
    for (GLint i = 0; i < count; ++i) {
      char name[256];
      GLint size = 0;
      GLenum type = 0;
      glGetActiveUniform(program, GLuint(i), sizeof name, nullptr, &size, &type, name);
      // Uniforms starting with "kx_" are fed from device state at the end of Upload. A zero column
      // count skips samplers and types no parameter feeds.
      if (std::strncmp(name, "kx_", 3) == 0 || ShapeOf(type).columns == 0) continue;
      const int param = ParamIndex(BaseName(name));
      // A uniform with no parameter of its name keeps its OpenGL default.
      if (param < 0) continue;
      GLuint index = GLuint(i);
      GLint block = -1;
      glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_BLOCK_INDEX, &block);
      Slot slot{param, -1, type, size};
      // For a block member, location holds the byte offset within the block, as Slot documents.
      if (block >= 0 && block < blocks) {
        glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &slot.location);
        glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_ARRAY_STRIDE, &slot.arrayStride);
        glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_MATRIX_STRIDE, &slot.matrixStride);
        glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_IS_ROW_MAJOR, &slot.rowMajor);
        prog.blocks[size_t(block)].members.push_back(slot);
      } else if (Components(type) != 0) {
        slot.location = glGetUniformLocation(program, name);
        if (slot.location >= 0) prog.uniforms.push_back(slot);
      }
    }
    // Upload tests only alphaFunc and wvp. If alphaRef or rhw is -1, OpenGL silently ignores the
    // glUniform call for that location.
    prog.alphaFunc = glGetUniformLocation(program, "kx_alphaFunc");
    prog.alphaRef = glGetUniformLocation(program, "kx_alphaRef");
    prog.wvp = glGetUniformLocation(program, "kx_wvp");
    prog.rhw = glGetUniformLocation(program, "kx_rhw");
  }

  // Writes element `element` of a parameter into a uniform block member.
  // A matrix M of the parameter (rows after rows, as D3DX keeps it) is the
  // program's matrix transposed, whatever its storage: that makes `G * v`
  // in GLSL Direct3D's `mul(v, M)`.
  static void BlockElement(const Param& p, const Slot& s, GLint element, std::vector<uint8_t>& staging) {
    const Shape shape = ShapeOf(s.type);
    const size_t per = p.perElement();
    const size_t base = size_t(element) * per;
    const size_t at = size_t(s.location) + size_t(element) * size_t(s.arrayStride);
    const bool integer = IsIntType(s.type);
    auto put = [&](size_t offset, float v) {
      // Values that would land past the block's storage are dropped.
      if (offset + 4 > staging.size()) return;
      if (integer) {
        const GLint n = GLint(v);
        std::memcpy(staging.data() + offset, &n, 4);
      } else {
        std::memcpy(staging.data() + offset, &v, 4);
      }
    };
    // Vector path: a float3 parameter into a vec4 member writes its 3 values and then 0.
    if (shape.columns == 1) {
      for (int k = 0; k < shape.rows; ++k) put(at + size_t(k) * 4, k < int(per) && base + size_t(k) < p.data.size() ? p.data[base + size_t(k)] : 0.0f);
      return;
    }
    const UINT mRows = p.decl.rows, mCols = p.decl.columns;
    for (int c = 0; c < shape.columns; ++c)
      for (int r = 0; r < shape.rows; ++r) {
        // OpenGL column c, row r takes the parameter's row c, column r; this is the transpose. A
        // float4x3 (mRows 4, mCols 3) into a mat4x3 (4 columns of 3) maps each cell. Into a mat4,
        // row 3 is past mCols and gets 0.
        const size_t from = base + size_t(c) * mCols + size_t(r);
        const float v = UINT(c) < mRows && UINT(r) < mCols && from < p.data.size() ? p.data[from] : 0.0f;
        // Column-major std140 places cell (c, r) at at + c*matrixStride + r*4, e.g. at + c*16 +
        // r*4 for a mat4.
        put(s.rowMajor ? at + size_t(r) * size_t(s.matrixStride) + size_t(c) * 4
                       : at + size_t(c) * size_t(s.matrixStride) + size_t(r) * 4,
            v);
      }
  }

  // The values of one element of a parameter as the program's type wants them.
  static void Element(const Param& p, GLint element, int comps, float* out) {
    std::fill(out, out + comps, 0.0f);
    const size_t per = p.perElement();
    const size_t base = size_t(element) * per;
    if (base >= p.data.size()) return;
    const size_t n = std::min<size_t>({size_t(comps), per, p.data.size() - base});
    std::memcpy(out, p.data.data() + base, n * 4);
  }

  // self is the effect that BeginPass registered.
  static void BeforeDraw(void* self) { static_cast<Effect*>(self)->Upload(); }

  // Sends each default-block uniform whose parameter version differs from this program's seen
  // entry. For blocks, it rewrites the staging bytes of changed members and re-specifies the
  // buffer only when something changed. Every block is bound on each call. All versions are then
  // recorded. The alpha test and transforms come from device state and are sent on every draw,
  // with no versioning.
  void Upload() {
    if (!inPass_) return;
    PassProgram& prog = Program(beganTechnique_, pass_);
    std::vector<float> scratch;
    std::vector<GLint> ints;
    for (const Slot& s : prog.uniforms) {
      const Param& p = params_[size_t(s.param)];
      if (prog.seen[size_t(s.param)] == p.version) continue;
      const int comps = Components(s.type);
      // min(program array size, declared elements, at least 1). A program declaring Bones[60] for
      // a 128-element parameter receives 60; a scalar parameter sends 1.
      const GLint elements = std::min<GLint>(s.size, GLint(std::max<UINT>(1, p.decl.elements)));
      scratch.assign(size_t(elements) * size_t(comps), 0.0f);
      for (GLint e = 0; e < elements; ++e) Element(p, e, comps, scratch.data() + size_t(e) * size_t(comps));
      if (IsIntType(s.type)) {
        ints.assign(scratch.size(), 0);
        // The float-to-int conversion truncates.
        for (size_t k = 0; k < scratch.size(); ++k) ints[k] = GLint(scratch[k]);
        switch (comps) {
          case 1: glUniform1iv(s.location, elements, ints.data()); break;
          case 2: glUniform2iv(s.location, elements, ints.data()); break;
          case 3: glUniform3iv(s.location, elements, ints.data()); break;
          // Integer uniforms have at most 4 components, so the default case is vec4.
          default: glUniform4iv(s.location, elements, ints.data()); break;
        }
      } else {
        switch (comps) {
          case 1: glUniform1fv(s.location, elements, scratch.data()); break;
          case 2: glUniform2fv(s.location, elements, scratch.data()); break;
          case 3: glUniform3fv(s.location, elements, scratch.data()); break;
          case 4: glUniform4fv(s.location, elements, scratch.data()); break;
          // Only mat4 has 16 components, so only mat4 reaches the default case.
          default: glUniformMatrix4fv(s.location, elements, GL_FALSE, scratch.data()); break;
        }
      }
    }
    for (UniformBlock& b : prog.blocks) {
      bool changed = false;
      for (const Slot& s : b.members) {
        const Param& p = params_[size_t(s.param)];
        if (prog.seen[size_t(s.param)] == p.version) continue;
        changed = true;
        const GLint elements = std::min<GLint>(s.size, GLint(std::max<UINT>(1, p.decl.elements)));
        for (GLint e = 0; e < elements; ++e) BlockElement(p, s, e, b.staging);
      }
      glBindBuffer(GL_UNIFORM_BUFFER, b.buffer);
      // New storage for every change: rewriting storage that a draw still in
      // flight reads makes the driver wait for that draw first (a bone
      // palette changes before every skinned draw).
      if (changed) glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(b.staging.size()), b.staging.data(), GL_DYNAMIC_DRAW);
      // Binding points equal block indices, so another program's block with the same index shares
      // the point; binding on every draw makes it this program's buffer again.
      glBindBufferBase(GL_UNIFORM_BUFFER, b.binding, b.buffer);
    }
    // Versions of parameters this program does not use are recorded too, which leaves nothing
    // pending for them.
    for (size_t i = 0; i < params_.size(); ++i) prog.seen[i] = params_[i].version;
    if (prog.alphaFunc >= 0) {
      DWORD on = FALSE, func = D3DCMP_ALWAYS, ref = 0;
      dev_->GetRenderState(D3DRS_ALPHATESTENABLE, &on);
      dev_->GetRenderState(D3DRS_ALPHAFUNC, &func);
      dev_->GetRenderState(D3DRS_ALPHAREF, &ref);
      // D3DCMPFUNC values start at 1, so 0 tells the program the test is off.
      glUniform1i(prog.alphaFunc, on ? GLint(func) : 0);
      glUniform1f(prog.alphaRef, float(ref & 0xFF));   // compared with the alpha in bytes
    }
    if (prog.wvp >= 0) {
      // World times view times projection in D3DX's row-vector order. It is sent untransposed, so
      // GLSL sees the transpose, the same convention as parameters.
      D3DXMATRIX w, v, p, wv, wvp;
      dev_->GetTransform(D3DTS_WORLD, &w);
      dev_->GetTransform(D3DTS_VIEW, &v);
      dev_->GetTransform(D3DTS_PROJECTION, &p);
      D3DXMatrixMultiply(&wv, &w, &v);
      D3DXMatrixMultiply(&wvp, &wv, &p);
      glUniformMatrix4fv(prog.wvp, 1, GL_FALSE, &wvp._11);
      DWORD fvf = 0;
      dev_->GetFVF(&fvf);
      // 1 when the device's FVF position is XYZRHW, meaning the vertices are already transformed.
      glUniform1i(prog.rhw, (fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZRHW ? 1 : 0);
    }
  }

  IDirect3DDevice9* dev_;
  EffectDecl decl_;
  std::vector<Param> params_;
  std::vector<PassProgram> programs_;
  std::atomic<ULONG> refs_{1};
  int technique_ = 0, beganTechnique_ = 0, pass_ = 0;
  bool began_ = false, inPass_ = false;
  std::vector<SavedState> saved_;
  std::vector<SavedTexture> savedTextures_;
};

// Returns false when the file cannot be opened, when a read error occurs, or when the total would
// exceed kMaxFileBytes. On failure, out may hold part of the file.
bool ReadFile(const char* path, std::string& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    // Names written on Windows may still carry backslashes.
    std::string alt(path);
    std::replace(alt.begin(), alt.end(), '\\', '/');
    // The retry happens only when the replacement changed the path.
    if (alt != path) f = std::fopen(alt.c_str(), "rb");
  }
  if (!f) return false;
  out.clear();
  char buf[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (out.size() + n > kMaxFileBytes) {
      ok = false;
      break;
    }
    out.append(buf, n);
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

// Classify picks a parser, or an error for empty files and bytecode. Parse errors begin with
// "line: ", so "12: unexpected token" with label "a.fx" becomes "a.fx(12): error: unexpected
// token". An error with no ": " keeps the label and the whole text.
HRESULT Create(IDirect3DDevice9* dev, std::string_view text, const std::string& label, const std::string& folder,
               ID3DXEffect** out, ID3DXBuffer** errors) {
  EffectDecl decl;
  std::string error;
  bool parsed = false;
  switch (Classify(text)) {
    case FileKind::Empty: error = "1: the file is empty"; break;
    case FileKind::Bytecode: error = "1: compiled effect bytecode is not translated (ship the effect's HLSL source)"; break;
    case FileKind::KxText: parsed = Parse(text, decl, error); break;
    case FileKind::Hlsl: parsed = ParseHlsl(text, folder, decl, error); break;
  }
  if (!parsed) {
    // As compilers write it: "file(line): error: message".
    const size_t colon = error.find(": ");
    if (errors)
      *errors = TextBuffer(colon == std::string::npos
                               ? label + ": error: " + error
                               : label + "(" + error.substr(0, colon) + "): error: " + error.substr(colon + 2));
    return D3DXERR_INVALIDDATA;
  }
  // Build errors carry no line number and get only the label as a prefix. On failure, Release
  // drops the only reference, which deletes the effect and whatever it compiled so far.
  auto* fx = new Effect(dev, std::move(decl));
  if (!fx->Build(error)) {
    fx->Release();
    if (errors) *errors = TextBuffer(label + ": " + error);
    return D3DXERR_INVALIDDATA;
  }
  *out = fx;
  return D3D_OK;
}

}  // namespace

// The buffer is zero-filled and holds one reference, owned by the caller.
HRESULT D3DXCreateBuffer(DWORD n, ID3DXBuffer** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = new Buffer(n);
  return D3D_OK;
}

// Macros, the include handler, flags and the pool are ignored. folder is the directory part with
// backslashes made forward slashes: "fx\\a.fx" gives "fx", and "a.fx" gives ".". It goes to the
// HLSL parser, while errors are labelled with path as given.
HRESULT D3DXCreateEffectFromFileA(IDirect3DDevice9* dev, const char* path, const D3DXMACRO*, ID3DXInclude*, DWORD,
                                  ID3DXEffectPool*, ID3DXEffect** out, ID3DXBuffer** errors) {
  if (errors) *errors = nullptr;
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!dev || !path || !*path) return D3DERR_INVALIDCALL;
  std::string text;
  // An unreadable or oversized file reports D3DERR_NOTFOUND.
  if (!ReadFile(path, text)) return D3DERR_NOTFOUND;
  std::string folder(path);
  std::replace(folder.begin(), folder.end(), '\\', '/');
  const size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : folder.substr(0, slash);
  return Create(dev, text, path, folder, out, errors);
}

// Null data is accepted only when size is 0. Text from memory has the label "(memory)" and an
// empty folder.
HRESULT D3DXCreateEffect(IDirect3DDevice9* dev, const void* data, UINT size, const D3DXMACRO*, ID3DXInclude*,
                         DWORD, ID3DXEffectPool*, ID3DXEffect** out, ID3DXBuffer** errors) {
  if (errors) *errors = nullptr;
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!dev || (!data && size)) return D3DERR_INVALIDCALL;
  return Create(dev, std::string_view(static_cast<const char*>(data), size), "(memory)", "", out, errors);
}

// Anything not created by this file yields 0, as does an unknown technique or pass.
uint32_t D3DX_EffectPassToken(ID3DXEffect* effect, const char* technique, UINT pass) {
  auto* fx = dynamic_cast<Effect*>(effect);
  return fx ? fx->Token(technique, pass) : 0;
}
