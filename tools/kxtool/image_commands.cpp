// kxtool info and render for pictures: the library's raw kxi, PSD, and
// every format the texture loader reads through D3DX.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/resolve.h"
#include "kx.h"
#include "kxtool.h"
#include "scene.h"

namespace {

int Channels(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A16B16G16R16:
    case D3DFMT_DXT1:
    case D3DFMT_DXT3:
    case D3DFMT_DXT5:
      return 4;
    case D3DFMT_R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_X8B8G8R8:
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
      return 3;
    case D3DFMT_A8L8:
      return 2;
    case D3DFMT_L8:
    case D3DFMT_P8:
    case D3DFMT_A8:
    case D3DFMT_L16:
      return 1;
    default:
      return 0;
  }
}

const char* FormatName(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8: return "A8R8G8B8";
    case D3DFMT_X8R8G8B8: return "X8R8G8B8";
    case D3DFMT_R8G8B8: return "R8G8B8";
    case D3DFMT_A8B8G8R8: return "A8B8G8R8";
    case D3DFMT_X8B8G8R8: return "X8B8G8R8";
    case D3DFMT_R5G6B5: return "R5G6B5";
    case D3DFMT_X1R5G5B5: return "X1R5G5B5";
    case D3DFMT_A1R5G5B5: return "A1R5G5B5";
    case D3DFMT_A4R4G4B4: return "A4R4G4B4";
    case D3DFMT_L8: return "L8";
    case D3DFMT_A8L8: return "A8L8";
    case D3DFMT_P8: return "P8";
    case D3DFMT_A8: return "A8";
    case D3DFMT_DXT1: return "DXT1";
    case D3DFMT_DXT3: return "DXT3";
    case D3DFMT_DXT5: return "DXT5";
    default: return "unknown";
  }
}

void PrintInfo(const std::string& file, const char* kind, long w, long h, int channels, const char* format) {
  std::printf("{\"file\": %s, \"kind\": \"%s\", \"width\": %ld, \"height\": %ld, \"channels\": %d, \"format\": \"%s\"}\n",
              kxtool::JsonString(file).c_str(), kind, w, h, channels, format);
}

// Answers from the loader a game uses (Texture_LoadFile): what it refuses,
// this refuses, with the library's own log lines on stderr.
int Info(const std::vector<std::string>& args) {
  const std::string file = kxtool::AbsolutePath(args[0]);
  kxtool::UseHeadless();
  D3D9_UseRecorder(true);   // the texels are not looked at: no OpenGL needed
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) {
    std::fprintf(stderr, "kxtool: the library could not start\n");
    return 1;
  }
  IDirect3DTexture9* tex = nullptr;
  D3DXIMAGE_INFO info{};
  KX.Texture_LoadFile(&tex, file.c_str(), &info);
  if (!tex) {
    std::fprintf(stderr, "*** ERROR *** %s Loadできませんでした。\n", args[0].c_str());
    return 1;
  }
  tex->Release();
  const std::string ext = kxtool::Extension(file);
  // The raw and PSD roads fill only the size: their texels are A8R8G8B8.
  const D3DFORMAT format = info.Format ? info.Format : D3DFMT_A8R8G8B8;
  PrintInfo(args[0], ext.empty() ? "picture" : ext.c_str(), long(info.Width), long(info.Height), Channels(format),
            FormatName(format));
  return 0;
}

// Loads the picture through Image_Load and draws it with Image_Draw at the
// top left, in the real frame loop (kxtool::RunScene). Without --size the
// frame grows to hold a picture larger than 1280x720, the design size
// growing with it so that one texel stays one pixel; with --size a larger
// picture is cropped, and the tool says so.
int Render(const std::vector<std::string>& args) {
  static const char* usage = "kxtool render PICTURE OUT.png [--size WxH] [--background R,G,B] [--seed S]";
  kxtool::Scene scene;
  if (int status = kxtool::SceneParse(args, scene, usage)) return status;
  const bool sized = !kxtool::Option(args, "--size").empty();
  if (kxtool::Option(args, "--background").empty()) scene.background[0] = scene.background[1] = scene.background[2] = 0;
  // The picture's size from the same loader, before the frame is made.
  int pw = 0, ph = 0;
  {
    std::vector<uint8_t> bytes;
    File_ReadAll(scene.file, bytes);
    const std::string ext = kxtool::Extension(scene.file);
    KxiPicture kxi;
    PSD_PICTURE psd;
    D3DXIMAGE_INFO info{};
    if (ext == "kxi" && KXI_Decode(bytes.data(), bytes.size(), kxi)) {
      pw = kxi.width;
      ph = kxi.height;
    } else if (ext == "psd" && PSD_Decode(bytes.data(), bytes.size(), psd)) {
      pw = psd.width;
      ph = psd.height;
    } else if (!bytes.empty() && SUCCEEDED(D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), &info))) {
      pw = int(info.Width);
      ph = int(info.Height);
    }
  }
  if (!sized && (pw > scene.width || ph > scene.height)) {
    scene.width = std::min(8192, std::max(scene.width, pw));
    scene.height = std::min(8192, std::max(scene.height, ph));
  } else if (sized && (pw > scene.width || ph > scene.height)) {
    std::fprintf(stderr, "kxtool render: the picture (%dx%d) is larger than the frame (%dx%d): cropped\n", pw, ph,
                 scene.width, scene.height);
  }
  int index = -1;
  scene.load = [&] {
    // One texel, one pixel: the design size is the frame's.
    KX.DesignWidth = KX.WindowWidth;
    KX.DesignHeight = KX.WindowHeight;
    KX.Draw_ScaleUpdate();
    KX.AntiAliasSet(false);
    index = KX.Image_Load(scene.file.c_str());
    if (index < 0) std::fprintf(stderr, "*** ERROR *** %s Loadできませんでした。\n", scene.file.c_str());
    return index >= 0;
  };
  scene.draw = [&] { KX.ImageHandles[index].Image_Draw(0, 0); };
  return kxtool::RunScene(scene);
}

const kxtool::Registration infoReg{"info", {"kxi", "psd", "bmp", "png", "jpg", "jpeg", "tga", "gif", "dds"}, &Info};
const kxtool::Registration renderReg{"render", {"kxi", "psd", "bmp", "png", "jpg", "jpeg", "tga", "gif", "dds"},
                                     &Render};

}  // namespace
