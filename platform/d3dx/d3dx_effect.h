// Effects as D3DX hands them to the library: an object with techniques,
// passes and named parameters, created from an effect file. Two kinds of
// file are read:
//  - Direct3D 9 effect source, as games ship it (HLSL with parameters,
//    sampler_state blocks, techniques and passes): each shader is compiled by
//    glslang's HLSL front end to SPIR-V and turned into GLSL 3.30 by
//    SPIRV-Cross (d3dx_effect_hlsl.cpp);
//  - the library's own text format holding GLSL 3.30 programs (described in
//    d3dx_effect_format.md beside this header), in which its built-in effects
//    are written.
// Compiled effect bytecode (.fxo) is refused with a clear error. The same
// object works on the recording device: the file is read (and HLSL
// translated) and the parameters are kept, only the GLSL is not compiled.
//
// How an effect draws: Begin saves the render and sampler states that the
// technique's passes change; BeginPass (or the older Pass) sets the pass's
// states and textures and makes the device draw with the pass's program
// instead of its fixed-function one; EndPass gives the device its own program
// back; End restores the saved states. Parameters set inside a pass take
// effect for the next draw (the device first draws what it has merged).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx9.h"

// ---------------------------------------------------------------- buffers
struct ID3DXBuffer : IUnknown {
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;
};
using LPD3DXBUFFER = ID3DXBuffer*;
HRESULT D3DXCreateBuffer(DWORD NumBytes, ID3DXBuffer** ppBuffer);

// ---------------------------------------------------------------- effects
// A handle is either a name or a handle the effect gave out; both work
// wherever a handle is asked for, as in D3DX.
using D3DXHANDLE = const char*;

#define D3DXSHADER_DEBUG (1u << 0)
#define D3DXFX_DONOTSAVESTATE (1u << 0)
#define D3DXFX_DONOTSAVESHADERSTATE (1u << 1)
#define D3DXFX_DONOTSAVESAMPLERSTATE (1u << 2)

struct D3DXMACRO {
  const char* Name;
  const char* Definition;
};
struct ID3DXInclude;
struct ID3DXEffectPool;

struct D3DXEFFECT_DESC {
  const char* Creator;
  UINT Parameters;
  UINT Techniques;
  UINT Functions;
};
struct D3DXTECHNIQUE_DESC {
  const char* Name;
  UINT Passes;
  UINT Annotations;
};
struct D3DXPASS_DESC {
  const char* Name;
  UINT Annotations;
  const DWORD* pVertexShaderFunction;
  const DWORD* pPixelShaderFunction;
};
enum D3DXPARAMETER_CLASS : uint32_t {
  D3DXPC_SCALAR = 0,
  D3DXPC_VECTOR = 1,
  D3DXPC_MATRIX_ROWS = 2,
  D3DXPC_MATRIX_COLUMNS = 3,
  D3DXPC_OBJECT = 4,
  D3DXPC_STRUCT = 5,
};
enum D3DXPARAMETER_TYPE : uint32_t {
  D3DXPT_VOID = 0,
  D3DXPT_BOOL = 1,
  D3DXPT_INT = 2,
  D3DXPT_FLOAT = 3,
  D3DXPT_STRING = 4,
  D3DXPT_TEXTURE = 5,
};
struct D3DXPARAMETER_DESC {
  const char* Name;
  const char* Semantic;
  D3DXPARAMETER_CLASS Class;
  D3DXPARAMETER_TYPE Type;
  UINT Rows;
  UINT Columns;
  UINT Elements;       // 0 for a parameter that is not an array
  UINT Annotations;
  UINT StructMembers;
  DWORD Flags;
  UINT Bytes;
};

struct ID3DXEffect : IUnknown {
  virtual HRESULT GetDesc(D3DXEFFECT_DESC* pDesc) = 0;
  virtual HRESULT GetParameterDesc(D3DXHANDLE hParameter, D3DXPARAMETER_DESC* pDesc) = 0;
  virtual HRESULT GetTechniqueDesc(D3DXHANDLE hTechnique, D3DXTECHNIQUE_DESC* pDesc) = 0;
  virtual HRESULT GetPassDesc(D3DXHANDLE hPass, D3DXPASS_DESC* pDesc) = 0;
  virtual D3DXHANDLE GetParameter(D3DXHANDLE hParameter, UINT Index) = 0;
  virtual D3DXHANDLE GetParameterByName(D3DXHANDLE hParameter, const char* pName) = 0;
  virtual D3DXHANDLE GetParameterElement(D3DXHANDLE hParameter, UINT ElementIndex) = 0;
  virtual D3DXHANDLE GetTechnique(UINT Index) = 0;
  virtual D3DXHANDLE GetTechniqueByName(const char* pName) = 0;
  virtual D3DXHANDLE GetPass(D3DXHANDLE hTechnique, UINT Index) = 0;
  virtual D3DXHANDLE GetPassByName(D3DXHANDLE hTechnique, const char* pName) = 0;

  virtual HRESULT SetValue(D3DXHANDLE hParameter, const void* pData, UINT Bytes) = 0;
  virtual HRESULT GetValue(D3DXHANDLE hParameter, void* pData, UINT Bytes) = 0;
  virtual HRESULT SetBool(D3DXHANDLE hParameter, BOOL b) = 0;
  virtual HRESULT GetBool(D3DXHANDLE hParameter, BOOL* pb) = 0;
  virtual HRESULT SetInt(D3DXHANDLE hParameter, INT n) = 0;
  virtual HRESULT GetInt(D3DXHANDLE hParameter, INT* pn) = 0;
  virtual HRESULT SetFloat(D3DXHANDLE hParameter, FLOAT f) = 0;
  virtual HRESULT GetFloat(D3DXHANDLE hParameter, FLOAT* pf) = 0;
  virtual HRESULT SetFloatArray(D3DXHANDLE hParameter, const FLOAT* pf, UINT Count) = 0;
  virtual HRESULT GetFloatArray(D3DXHANDLE hParameter, FLOAT* pf, UINT Count) = 0;
  virtual HRESULT SetVector(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector) = 0;
  virtual HRESULT GetVector(D3DXHANDLE hParameter, D3DXVECTOR4* pVector) = 0;
  virtual HRESULT SetMatrix(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
  virtual HRESULT GetMatrix(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix) = 0;
  virtual HRESULT SetMatrixArray(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix, UINT Count) = 0;
  virtual HRESULT GetMatrixArray(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix, UINT Count) = 0;
  virtual HRESULT SetTexture(D3DXHANDLE hParameter, IDirect3DBaseTexture9* pTexture) = 0;
  // The texture is AddRef'd for the caller.
  virtual HRESULT GetTexture(D3DXHANDLE hParameter, IDirect3DBaseTexture9** ppTexture) = 0;

  virtual HRESULT SetTechnique(D3DXHANDLE hTechnique) = 0;
  virtual D3DXHANDLE GetCurrentTechnique() = 0;
  virtual HRESULT ValidateTechnique(D3DXHANDLE hTechnique) = 0;
  virtual HRESULT Begin(UINT* pPasses, DWORD Flags) = 0;
  virtual HRESULT BeginPass(UINT Pass) = 0;
  virtual HRESULT CommitChanges() = 0;
  virtual HRESULT EndPass() = 0;
  // The older form: ends the pass in progress, if any, and begins this one.
  virtual HRESULT Pass(UINT Pass) = 0;
  virtual HRESULT End() = 0;

  virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
  virtual HRESULT OnLostDevice() = 0;
  virtual HRESULT OnResetDevice() = 0;
};
using LPD3DXEFFECT = ID3DXEffect*;

// Reads and compiles an effect file. On failure *ppEffect is null and, when
// ppCompilationErrors is given, it receives the error text (a zero-ended
// string; null when the file could not be opened at all). Defines, include
// handler, flags and pool are accepted and not used.
HRESULT D3DXCreateEffectFromFileA(IDirect3DDevice9* pDevice, const char* pSrcFile, const D3DXMACRO* pDefines,
                                  ID3DXInclude* pInclude, DWORD Flags, ID3DXEffectPool* pPool,
                                  ID3DXEffect** ppEffect, ID3DXBuffer** ppCompilationErrors);
// The same from text in memory.
HRESULT D3DXCreateEffect(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataLen,
                         const D3DXMACRO* pDefines, ID3DXInclude* pInclude, DWORD Flags, ID3DXEffectPool* pPool,
                         ID3DXEffect** ppEffect, ID3DXBuffer** ppCompilationErrors);

// ---------------------------------------------------------------- the effect file, parsed
// What an effect file says, before anything is compiled. Kept public for the
// tests and the fuzz target; the library only goes through D3DXCreateEffect*.
namespace d3dx_fx {

enum class ParamType : uint8_t { Bool, Int, Float, Texture };

struct Annotation {
  std::string type, name, value;   // the value as written
};

struct ParamDecl {
  std::string name;
  ParamType type = ParamType::Float;
  UINT rows = 1, columns = 1;     // float4x4: 4 x 4; float3: 1 x 3; float4x3: 4 x 3
  UINT elements = 0;              // 0: not an array
  std::vector<float> initial;     // rows x columns x max(1, elements) values, row after row
  int line = 0;
  std::string semantic;           // HLSL: "WORLDVIEWPROJECTION" in `float4x4 m : WORLDVIEWPROJECTION;`
  std::vector<Annotation> annotations;
};

struct GlslBlock {
  std::string name;
  std::string code;
  int firstLine = 0;              // file line of the block's first code line
};

struct StateSetting {
  D3DRENDERSTATETYPE state;
  DWORD value;
};

struct SamplerSetting {
  D3DSAMPLERSTATETYPE state;
  DWORD value;
};

struct SamplerBinding {
  UINT stage = 0;                 // 0..7: the device's texture stage, kx_texN in GLSL
  std::string texture;            // a texture parameter; empty: the stage keeps what the device has
  std::vector<SamplerSetting> settings;   // set at BeginPass, restored at End
};

struct PassDecl {
  std::string name;
  std::vector<std::string> vertex;     // GLSL blocks joined in order
  std::vector<std::string> fragment;
  std::vector<StateSetting> states;
  std::vector<SamplerBinding> samplers;
  int line = 0;
  // Passes of Direct3D 9 effect source carry their programs ready, as GLSL
  // translated from the HLSL (and `vertex`/`fragment` stay empty). Both
  // empty with `hlsl` set: both shaders NULL, the device draws on its own.
  bool hlsl = false;
  std::string vertexSource, fragmentSource;
  std::string vertexEntry, fragmentEntry;   // as written: "vs_2_0 VS()", for tools
};

struct TechniqueDecl {
  std::string name;
  std::vector<PassDecl> passes;
  int line = 0;
};

struct EffectDecl {
  std::vector<ParamDecl> params;
  std::vector<GlslBlock> blocks;
  std::vector<TechniqueDecl> techniques;
};

// Limits that keep a damaged or hostile file small (both kinds of file).
constexpr size_t kMaxFileBytes = size_t(1) << 20;
constexpr size_t kMaxParams = 256;
constexpr size_t kMaxTechniques = 64;
constexpr size_t kMaxPasses = 16;
constexpr UINT kMaxElements = 1024;

// Parses effect text. On failure returns false and `error` holds
// "LINE: message" (LINE counted from 1), and `out` is left empty.
bool Parse(std::string_view text, EffectDecl& out, std::string& error);

// Reads Direct3D 9 effect source and translates every shader of every pass
// to GLSL (d3dx_effect_hlsl.cpp). `folder` is where #include looks (empty:
// includes are refused). On failure returns false, `out` is left empty and
// `error` holds "LINE: message" with the first error (the compiler's first
// one when a shader does not compile). Translations are kept by content, so
// the same text is compiled once per run.
bool ParseHlsl(std::string_view text, const std::string& folder, EffectDecl& out, std::string& error);

// The kind of an effect file by its first bytes.
enum class FileKind { KxText, Hlsl, Bytecode, Empty };
FileKind Classify(std::string_view text);

// GLSL that every vertex program gets: the uniforms kx_viewport and
// kx_clipControl and the helpers kx_ClipFromD3D and kx_ClipFromPixels.
extern const char kGlslClipHelpers[];

// The GLSL source of one stage of a pass, as it is compiled: the version
// line, our prelude (attribute locations and the clip-space helpers for the
// vertex stage) and the pass's blocks, each after a #line directive that
// keeps error lines those of the file.
std::string StageSource(const EffectDecl& fx, const PassDecl& pass, bool vertex);

}  // namespace d3dx_fx

// The recorder keeps, per draw, the token of the effect pass drawing it
// (D3D9State::userProgram). This gives the token of a pass of an effect made
// on the recorder (0 for an unknown technique or pass).
uint32_t D3DX_EffectPassToken(ID3DXEffect* effect, const char* technique, UINT pass);
