// What the effect tests share: the error text of a failed creation, and
// effects made from text on the OpenGL test device.
#pragma once

#include <cstring>
#include <string>

#include "d3dx/d3dx_effect.h"
#include "platform_d3d9/gl_fixture.h"

// The text of an error buffer (released), "" without one.
inline std::string ErrorText(ID3DXBuffer* b) {
  std::string s = b ? static_cast<const char*>(b->GetBufferPointer()) : "";
  if (b) b->Release();
  return s;
}

class EffectGL : public GLDevice {
 protected:
  // The effect of `text`; its error in `error`, or expected to be none.
  ID3DXEffect* Make(const char* text, std::string* error = nullptr) {
    ID3DXEffect* fx = nullptr;
    ID3DXBuffer* errors = nullptr;
    D3DXCreateEffect(dev, text, UINT(std::strlen(text)), nullptr, nullptr, 0, nullptr, &fx, &errors);
    std::string e = ErrorText(errors);
    if (error) *error = e;
    else EXPECT_EQ(e, "");
    return fx;
  }
};
