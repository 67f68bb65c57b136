// kxtool info and render for pictures: the library's raw kxi, PSD, and
// every format the texture loader reads through D3DX.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/resolve.h"
#include "kx.h"
#include "kxtool.h"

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

int Info(const std::vector<std::string>& args) {
  const std::string& file = args[0];
  std::vector<uint8_t> bytes;
  if (!File_ReadAll(file, bytes)) {
    std::fprintf(stderr, "%s を開くことができませんでした。\n", file.c_str());
    return 1;
  }
  const std::string ext = kxtool::Extension(file);
  if (ext == "kxi") {
    KxiPicture pic;
    if (!KXI_Decode(bytes.data(), bytes.size(), pic)) {
      std::fprintf(stderr, "*** ERROR *** %s Loadできませんでした。\n", file.c_str());
      return 1;
    }
    PrintInfo(file, "kxi", pic.width, pic.height, 4, "A8R8G8B8");
    return 0;
  }
  if (ext == "psd") {
    PSD_PICTURE pic;
    if (PSD_Decode(bytes.data(), bytes.size(), pic)) {
      // What the loader makes of it: alpha from the fourth channel, or from
      // black for a three-channel picture.
      PrintInfo(file, "psd", pic.width, pic.height, pic.channels, "A8R8G8B8");
      return 0;
    }
    // The loader hands a PSD it refuses to D3DX; so does this tool.
  }
  D3DXIMAGE_INFO info{};
  if (FAILED(D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), &info))) {
    std::fprintf(stderr, "*** ERROR *** %s Loadできませんでした。\n", file.c_str());
    return 1;
  }
  PrintInfo(file, ext.empty() ? "picture" : ext.c_str(), long(info.Width), long(info.Height), Channels(info.Format),
            FormatName(info.Format));
  return 0;
}

// Loads the picture through the library's texture loader and draws it with
// Image_Draw at the top left of a headless frame; the picture's rectangle of
// the frame becomes the PNG.
int Render(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: kxtool render PICTURE OUT.png [--background RRGGBB]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string in = fs::absolute(Path_Resolve(args[0]), ec).string();
  const std::string out = fs::absolute(args[1], ec).string();
  const unsigned long bg = std::strtoul(kxtool::Option(args, "--background", "000000").c_str(), nullptr, 16);
  setenv("KX_HEADLESS", "1", 1);
  setenv("KX_LOG_QUIET", "1", 0);
  Headless_Reload();
  KX.LogWindow_Create();
  if (!KX.LibInit(nullptr)) {
    std::fprintf(stderr, "初期化に失敗しました。\n");
    return 1;
  }
  // Edges through pixel centres would be half covered under anti-aliasing.
  KX.AntiAliasSet(false);
  const int index = KX.Image_Load(in.c_str());
  if (index < 0) {
    std::fprintf(stderr, "*** ERROR *** %s Loadできませんでした。\n", args[0].c_str());
    return 1;
  }
  float fw, fh;
  KX.Image_GetSize(index, &fw, &fh);
  std::vector<uint32_t> frame;
  unsigned w = 0, h = 0;
  if (!kxtool::RenderFrame(0xFF000000u | uint32_t(bg), [&] { KX.ImageHandles[index].Image_Draw(0, 0); }, frame, w, h)) {
    std::fprintf(stderr, "kxtool render: the frame could not be read back\n");
    return 1;
  }
  // The picture at its design size, as it lands on the back buffer.
  const UINT pw = std::min(w, UINT(float(int(fw)) * KX.ScreenScaleX));
  const UINT ph = std::min(h, UINT(float(int(fh)) * KX.ScreenScaleY));
  std::vector<uint32_t> crop(size_t(pw) * ph);
  for (UINT y = 0; y < ph; ++y)
    for (UINT x = 0; x < pw; ++x) crop[size_t(y) * pw + x] = frame[size_t(y) * w + x];
  if (!D3DX_SavePixelsPNG(out.c_str(), crop, pw, ph)) {
    std::fprintf(stderr, "kxtool render: %s could not be written\n", args[1].c_str());
    return 1;
  }
  std::printf("{\"file\": %s, \"out\": %s, \"width\": %u, \"height\": %u}\n", kxtool::JsonString(args[0]).c_str(),
              kxtool::JsonString(args[1]).c_str(), pw, ph);
  return 0;
}

const kxtool::Registration infoReg{"info", {"kxi", "psd", "bmp", "png", "jpg", "jpeg", "tga", "gif", "dds"}, &Info};
const kxtool::Registration renderReg{"render", {"kxi", "psd", "bmp", "png", "jpg", "jpeg", "tga", "gif", "dds"},
                                     &Render};

}  // namespace
