// kxtool info FILE.fx / FILE.fxo: an effect file as the library reads it
// (D3DXCreateEffectFromFileA on a headless OpenGL device, so the programs
// are compiled and linked too): its techniques with their passes, its
// parameters, and whether it compiles, with the error when it does not.
#include <cstdio>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx_effect.h"
#include "kxtool.h"

namespace {

// Only bool, int and texture have names here; every other parameter type is reported as "float".
const char* TypeName(D3DXPARAMETER_TYPE t) {
  switch (t) {
    case D3DXPT_BOOL: return "bool";
    case D3DXPT_INT: return "int";
    case D3DXPT_TEXTURE: return "texture";
    default: return "float";
  }
}

int InfoEffect(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr, "usage: kxtool info FILE.fx\n");
    return 2;
  }
  kxtool::UseHeadless();
  const std::string& file = args[0];
  // The device exists only to compile the effect on, so a 16x16 windowed back buffer is enough.
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 16;
  pp.BackBufferHeight = 16;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  IDirect3DDevice9* dev = nullptr;
  if (!d3d || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev))) {
    std::fprintf(stderr, "kxtool info: no device to compile the effect on\n");
    if (d3d) d3d->Release();
    return 1;
  }
  ID3DXEffect* fx = nullptr;
  ID3DXBuffer* errors = nullptr;
  // D3DXSHADER_DEBUG is passed, and compile messages come back in errors.
  const HRESULT hr = D3DXCreateEffectFromFileA(dev, file.c_str(), nullptr, nullptr, D3DXSHADER_DEBUG, nullptr, &fx, &errors);
  // The message is copied into a std::string before the buffer is released.
  std::string error = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
  if (errors) errors->Release();
  // A failure with no compiler text is taken to mean the file could not be read.
  if (FAILED(hr) && error.empty()) error = file + ": cannot be read";
  // Success is judged by whether an effect came back, not by hr.
  const bool ok = fx != nullptr;
  std::string out = "{\"file\": " + kxtool::JsonString(file) + ", \"compiles\": " + (ok ? "true" : "false");
  if (!ok) {
    out += ", \"error\": " + kxtool::JsonString(error);
  } else {
    D3DXEFFECT_DESC desc{};
    fx->GetDesc(&desc);
    out += ", \"techniques\": [";
    for (UINT t = 0; t < desc.Techniques; ++t) {
      D3DXHANDLE tech = fx->GetTechnique(t);
      D3DXTECHNIQUE_DESC td{};
      fx->GetTechniqueDesc(tech, &td);
      out += std::string(t ? ", " : "") + "{\"name\": " + kxtool::JsonString(td.Name) + ", \"passes\": [";
      for (UINT p = 0; p < td.Passes; ++p) {
        D3DXPASS_DESC pd{};
        fx->GetPassDesc(fx->GetPass(tech, p), &pd);
        out += std::string(p ? ", " : "") + kxtool::JsonString(pd.Name);
      }
      out += "]}";
    }
    out += "], \"parameters\": [";
    for (UINT i = 0; i < desc.Parameters; ++i) {
      D3DXPARAMETER_DESC pd{};
      fx->GetParameterDesc(fx->GetParameter(nullptr, i), &pd);
      out += std::string(i ? ", " : "") + "{\"name\": " + kxtool::JsonString(pd.Name) + ", \"type\": \"" +
             TypeName(pd.Type) + "\"";
      // Texture parameters carry no rows or columns, so those two fields are printed only for the
      // other types.
      if (pd.Type != D3DXPT_TEXTURE)
        out += ", \"rows\": " + std::to_string(pd.Rows) + ", \"columns\": " + std::to_string(pd.Columns);
      // elements appears only for arrays (nonzero count), and semantic only when the parameter has
      // one.
      if (pd.Elements) out += ", \"elements\": " + std::to_string(pd.Elements);
      if (pd.Semantic) out += ", \"semantic\": " + kxtool::JsonString(pd.Semantic);
      out += "}";
    }
    out += "]";
    fx->Release();
  }
  std::printf("%s}\n", out.c_str());
  // The JSON goes to stdout, and the error is repeated on stderr for a reader of the terminal.
  if (!ok) std::fprintf(stderr, "%s\n", error.c_str());
  // The device is released before the Direct3D object that created it.
  dev->Release();
  d3d->Release();
  return ok ? 0 : 1;
}

const kxtool::Registration infoEffect{"info", {"fx", "fxo"}, &InfoEffect};

}  // namespace
