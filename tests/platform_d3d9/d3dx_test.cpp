// D3DX arithmetic (row vectors, left-handed) and the picture loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx9.h"
#include "platform_d3d9/stb_write.h"

namespace {

::testing::AssertionResult MatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tol = 1e-5f) {
  // Scans row by row and reports only the first element whose absolute difference exceeds tol,
  // naming its row, column and both values; one absolute tolerance is used whatever the size of
  // the element.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      if (std::fabs(a.m[i][j] - b.m[i][j]) > tol)
        return ::testing::AssertionFailure() << "element " << i << "," << j << ": " << a.m[i][j] << " vs " << b.m[i][j];
  return ::testing::AssertionSuccess();
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector rather
// than an error, so the caller sees the failure only when it decodes or checks the size.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(D3DXMath, RowVectorsAndLeftHandedCamera) {
  // The library's default camera: eye (0, 0, -15) looking at the origin.
  D3DXMATRIX view;
  D3DXVECTOR3 eye(0, 0, -15), at(0, 0, 0), up(0, 1, 0);
  // With the eye on the negative z axis looking at the origin, the view is a plain shift of +15
  // along z, so (1, 2, 0) becomes (1, 2, 15): x and y are unchanged and z is the distance from the
  // eye.
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXVECTOR3 p(1, 2, 0), out;
  D3DXVec3TransformCoord(&out, &p, &view);
  EXPECT_NEAR(out.x, 1, 1e-6);   // x stays right, y up, z is the distance in front
  EXPECT_NEAR(out.y, 2, 1e-6);
  EXPECT_NEAR(out.z, 15, 1e-5);

  // Translation sits in the fourth row and applies to points, not normals.
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, 5, 6, 7);
  // The offset is stored in row four (_41, _42, _43) because points are row vectors multiplied on
  // the left of the matrix.
  EXPECT_EQ(t._41, 5.0f);
  D3DXVECTOR3 n(0, 0, 1);
  // TransformNormal uses only the upper 3 x 3 block, so the offset in row four cannot move a
  // direction.
  D3DXVec3TransformNormal(&out, &n, &t);
  EXPECT_EQ(out, D3DXVECTOR3(0, 0, 1));
  D3DXVECTOR4 v4(1, 1, 1, 1), r4;
  // With w = 1 the whole fourth row is added: (1+5, 1+6, 1+7, 1).
  D3DXVec4Transform(&r4, &v4, &t);
  EXPECT_EQ(r4, D3DXVECTOR4(6, 7, 8, 1));

  // Rotation about y by 90 degrees takes +x to -z (left-handed).
  D3DXMATRIX ry;
  D3DXMatrixRotationY(&ry, D3DX_PI / 2);
  D3DXVECTOR3 x(1, 0, 0);
  // The left-handed y rotation maps the row (1, 0, 0) to (cos, 0, -sin), which at 90 degrees is
  // (0, 0, -1).
  D3DXVec3TransformCoord(&out, &x, &ry);
  EXPECT_NEAR(out.z, -1, 1e-6);

  // Multiply applies the first matrix first.
  D3DXMATRIX s, st;
  D3DXMatrixScaling(&s, 2, 2, 2);
  // Multiply(s, t) computes s * t, so a point is scaled first and moved second: (1, 0, 0) doubles
  // to (2, 0, 0), then gains (5, 6, 7) to give (7, 6, 7); the operator* check ties the operator to
  // the same order.
  D3DXMatrixMultiply(&st, &s, &t);
  D3DXVec3TransformCoord(&out, &x, &st);
  EXPECT_EQ(out, D3DXVECTOR3(7, 6, 7));
  EXPECT_EQ(st, s * t);
}

TEST(D3DXMath, ProjectionsInverseAndYawPitchRoll) {
  D3DXMATRIX p;
  // A vertical field of view of pi/4 gives a y scale of cot(pi/8), and the x scale is that divided
  // by the 16:9 aspect; _34 = 1 and _44 = 0 copy view-space z into w for the perspective divide.
  D3DXMatrixPerspectiveFovLH(&p, D3DX_PI / 4, 16.0f / 9.0f, 0.1f, 65000.0f);
  const float ys = 1.0f / std::tan(D3DX_PI / 8);
  EXPECT_NEAR(p._22, ys, 1e-5);
  EXPECT_NEAR(p._11, ys / (16.0f / 9.0f), 1e-5);
  EXPECT_EQ(p._34, 1.0f);
  EXPECT_EQ(p._44, 0.0f);
  D3DXMATRIX q;
  // A width of 1 at near plane 1 gives _11 = 2 * 1 / 1 = 2, and _33 = far / (far - near) = 1000 /
  // 999.
  D3DXMatrixPerspectiveLH(&q, 1, 1, 1, 1000);
  EXPECT_EQ(q._11, 2.0f);
  EXPECT_NEAR(q._33, 1000.0f / 999.0f, 1e-6);

  D3DXMATRIX m, inv, id, prod;
  D3DXMatrixRotationYawPitchRoll(&m, 0.3f, -0.7f, 1.1f);
  // A translation in row four leaves the last column at (0, 0, 0, 1), so the determinant stays
  // that of the rotation alone, 1, while the inverse must also undo the shift.
  m._41 = 3;
  m._42 = -2;
  m._43 = 9;
  float det = 0;
  ASSERT_NE(D3DXMatrixInverse(&inv, &det, &m), nullptr);
  EXPECT_NEAR(det, 1.0f, 1e-5);
  D3DXMatrixMultiply(&prod, &m, &inv);
  // Identity returns its output pointer, which is dereferenced here; the same call fills id, which
  // the singular check below copies.
  EXPECT_TRUE(MatrixNear(prod, *D3DXMatrixIdentity(&id)));
  // The second row is twice the first, so the determinant is zero; Inverse must then return null,
  // leave its output as it was and accept a null determinant pointer.
  D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
  D3DXMATRIX untouched = id;
  EXPECT_EQ(D3DXMatrixInverse(&untouched, nullptr, &singular), nullptr);
  EXPECT_EQ(untouched, id);

  // Roll about z, then pitch about x, then yaw about y.
  D3DXMATRIX rz, rx, ry, zxy;
  D3DXMatrixRotationZ(&rz, 1.1f);
  D3DXMatrixRotationX(&rx, -0.7f);
  D3DXMatrixRotationY(&ry, 0.3f);
  // With row vectors the leftmost factor acts first, so this product rolls about z, then pitches
  // about x, then yaws about y, which is the order YawPitchRoll must reproduce.
  zxy = rz * rx * ry;
  D3DXMatrixRotationYawPitchRoll(&m, 0.3f, -0.7f, 1.1f);
  EXPECT_TRUE(MatrixNear(m, zxy));
}

TEST(D3DXMath, QuaternionsAgreeWithMatrices) {
  D3DXVECTOR3 axis(1, 2, 3);
  D3DXQUATERNION qa, qb, qab;
  // The axis (1, 2, 3) is not unit length, yet the quaternion and the matrix built from it must
  // describe the same rotation.
  D3DXQuaternionRotationAxis(&qa, &axis, 0.8f);
  D3DXVECTOR3 yAxis(0, 1, 0);
  D3DXQuaternionRotationAxis(&qb, &yAxis, -1.3f);
  D3DXMATRIX ma, mb, mab, fromQ;
  D3DXMatrixRotationAxis(&ma, &axis, 0.8f);
  D3DXMatrixRotationQuaternion(&fromQ, &qa);
  EXPECT_TRUE(MatrixNear(fromQ, ma));
  // q1 then q2, in the order matrices multiply.
  D3DXMatrixRotationY(&mb, -1.3f);
  // The quaternion product qa * qb must match the matrix product ma * mb, so in both of them qa
  // acts first.
  D3DXQuaternionMultiply(&qab, &qa, &qb);
  D3DXMatrixRotationQuaternion(&mab, &qab);
  EXPECT_TRUE(MatrixNear(mab, ma * mb));
  // Slerp halfway equals the half angle; back from a matrix.
  D3DXQUATERNION id(0, 0, 0, 1), half, full, back;
  D3DXQuaternionRotationAxis(&full, &yAxis, 1.0f);
  // Slerp at t = 0.5 from the identity to a 1 radian turn about y must give a 0.5 radian turn,
  // compared through its matrix.
  D3DXQuaternionSlerp(&half, &id, &full, 0.5f);
  D3DXMATRIX mh, want;
  D3DXMatrixRotationQuaternion(&mh, &half);
  D3DXMatrixRotationY(&want, 0.5f);
  EXPECT_TRUE(MatrixNear(mh, want));
  D3DXQuaternionRotationMatrix(&back, &ma);
  D3DXQuaternionNormalize(&back, &back);
  // A quaternion and its negation are the same rotation, so the one recovered from the matrix is
  // compared by the absolute value of its dot product with qa.
  EXPECT_NEAR(std::fabs(D3DXQuaternionDot(&back, &qa)), 1.0f, 1e-5);
}

TEST(D3DXMath, ColoursAndDegenerateVectors) {
  // Channels pack as A, R, G, B from the top byte down; 0.5 * 255 = 127.5 becomes 0x80, so the
  // conversion rounds rather than truncates.
  EXPECT_EQ(DWORD(D3DXCOLOR(1.0f, 0.5f, 0.0f, 1.0f)), 0xffff8000u);
  // Red 2.0 clamps to 0xff, green -1.0 to 0, blue 0.25 * 255 = 63.75 rounds to 0x40, and alpha 0.5
  // becomes 0x80.
  EXPECT_EQ(DWORD(D3DXCOLOR(2.0f, -1.0f, 0.25f, 0.5f)), 0x80ff0040u);   // clamped, rounded
  D3DXCOLOR c(0x80402010u);
  // Unpacking a packed value, the top byte 0x80 is alpha (128/255) and the low byte 0x10 is blue
  // (16/255).
  EXPECT_NEAR(c.a, 128 / 255.0f, 1e-6);
  EXPECT_NEAR(c.b, 16 / 255.0f, 1e-6);
  EXPECT_EQ(D3DCOLOR_ARGB(0x12, 0x34, 0x56, 0x78), 0x12345678u);
  // RGBA takes its arguments in a different order but packs the same ARGB layout, so both macros
  // give the same value.
  EXPECT_EQ(D3DCOLOR_RGBA(0x34, 0x56, 0x78, 0x12), 0x12345678u);
  D3DXVECTOR3 zero(0, 0, 0), out(9, 9, 9);
  // Normalizing the zero vector must write zeros over the (9, 9, 9) already in out rather than
  // divide by a zero length.
  D3DXVec3Normalize(&out, &zero);
  EXPECT_EQ(out, zero);
  D3DXVECTOR3 a(1, 0, 0), b(0, 1, 0), cr;
  D3DXVec3Cross(&cr, &a, &b);
  EXPECT_EQ(cr, D3DXVECTOR3(0, 0, 1));
  EXPECT_EQ(D3DXVec3Dot(&a, &b), 0.0f);
  EXPECT_EQ(D3DXVec3Length(&cr), 1.0f);
}

// The recording device makes textures without any display.
class D3DXLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder is switched on before Direct3DCreate9 so that the object and the device made
    // below are recording ones; the config reset keeps the settings of an earlier test out of this
    // one.
    D3D9_UseRecorder(true);
    D3D9_RecorderConfigReset();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    // A 16 x 16 windowed back buffer with no window handle is enough, because these tests only
    // create and read textures.
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 16;
    pp.BackBufferHeight = 16;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
  }
  void TearDown() override {
    // Released in the reverse order of creation; the null checks cover a SetUp that stopped before
    // either pointer was set.
    if (dev) dev->Release();
    if (d3d) d3d->Release();
    // Turns the recorder off again, undoing the switch made in SetUp.
    D3D9_UseRecorder(false);
  }
  // Reads one 32-bit texel of a level, so it is only meaningful for 32-bit formats. Rows are Pitch
  // bytes apart, which may be more than four times the width, so the row offset uses Pitch. The
  // results of the lock are not checked.
  uint32_t Texel(IDirect3DTexture9* t, UINT level, UINT x, UINT y) {
    D3DLOCKED_RECT lr;
    t->LockRect(level, &lr, nullptr, D3DLOCK_READONLY);
    uint32_t v = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x];
    t->UnlockRect(level);
    return v;
  }
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
};

TEST_F(D3DXLoad, EveryPictureFormatOfTheCorpus) {
  struct Case { const char* file; UINT w, h; D3DXIMAGE_FILEFORMAT ff; };
  // Each case gives the picture's own size and the file format its header reports; every texture
  // is asked for a full mip chain (levels 0) in A8R8G8B8.
  const Case cases[] = {{"rgba_5x3.png", 5, 3, D3DXIFF_PNG}, {"rgb_5x3.bmp", 5, 3, D3DXIFF_BMP},
                        {"rgba_5x3.tga", 5, 3, D3DXIFF_TGA}, {"rgb_5x3.jpg", 5, 3, D3DXIFF_JPG},
                        {"rgb_2x2.gif", 2, 2, D3DXIFF_TGA}, {"argb_2x2.dds", 2, 2, D3DXIFF_DDS}};
  for (const Case& c : cases) {
    std::string path = std::string(KX_SOURCE_DIR) + "/fuzz/corpus/texture_load/" + c.file;
    D3DXIMAGE_INFO header{}, info{};
    // The header info comes from GetImageInfo and the second info from the create call; both must
    // report the size of the picture, not of the texture.
    ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &header), D3D_OK) << c.file;
    EXPECT_EQ(header.Width, c.w) << c.file;
    EXPECT_EQ(header.ImageFileFormat, c.ff) << c.file;
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileExA(dev, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 0, 0, D3DFMT_A8R8G8B8,
                                           D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_POINT, 0, &info, nullptr, &tex),
              D3D_OK)
        << c.file;
    EXPECT_EQ(info.Width, c.w) << c.file;
    EXPECT_EQ(info.Height, c.h) << c.file;
    D3DSURFACE_DESC d;
    tex->GetLevelDesc(0, &d);
    // With D3DX_DEFAULT the 5-wide pictures are stored 8 wide, while a width of 2 is already a
    // power of two.
    EXPECT_EQ(d.Width, c.w == 5 ? 8u : 2u) << c.file;   // rounded up to a power of two
    EXPECT_EQ(d.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(d.Pool, D3DPOOL_MANAGED);
    tex->Release();
  }
  // The PNG's first texel, exactly (a lossless format).
  IDirect3DTexture9* tex = nullptr;
  std::string png = std::string(KX_SOURCE_DIR) + "/fuzz/corpus/texture_load/rgba_5x3.png";
  // NONPOW2 keeps the size at 5 x 3, and with one level and FILTER_NONE the texels are the file's
  // pixels untouched, so they can be compared exactly.
  ASSERT_EQ(D3DXCreateTextureFromFileExA(dev, png.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                         D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0,
                                         nullptr, nullptr, &tex),
            D3D_OK);
  EXPECT_EQ(Texel(tex, 0, 0, 0), 0x8000ff00u);   // r 0, g 255, b 0, alpha 128
  EXPECT_EQ(Texel(tex, 0, 1, 0), 0xff11f505u);
  tex->Release();
}

TEST_F(D3DXLoad, FiltersMipsAndFailures) {
  // 3 x 1: red, green, blue. FILTER_NONE puts it at the top left of a 4 x 1
  // texture over transparent black; POINT stretches it.
  std::vector<uint32_t> px = {0xffff0000, 0xff00ff00, 0xff0000ff};
  std::string path = std::string(::testing::TempDir()) + "/three.bmp";
  // The helper writes the three ARGB pixels as a 3 x 1 BMP in the test's temporary folder, which
  // is removed at the end.
  ASSERT_TRUE(D3DX_SavePixelsBMP(path.c_str(), px, 3, 1));
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileExA(dev, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
                                         D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr, nullptr, &tex),
            D3D_OK);
  // Under FILTER_NONE the texture is 4 x 1 and the three pixels keep columns 0 to 2, so column 2
  // is blue and column 3 is left at zero.
  EXPECT_EQ(Texel(tex, 0, 2, 0), 0xff0000ffu);
  EXPECT_EQ(Texel(tex, 0, 3, 0), 0u);
  tex->Release();
  ASSERT_EQ(D3DXCreateTextureFromFileExA(dev, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 0, 0, D3DFMT_A8R8G8B8,
                                         D3DPOOL_MANAGED, D3DX_FILTER_POINT, D3DX_FILTER_POINT, 0, nullptr, nullptr, &tex),
            D3D_OK);
  // POINT stretches 3 columns over 4, so the first column stays red and the last is blue; levels 0
  // asks for the whole chain down to 1 x 1.
  EXPECT_EQ(Texel(tex, 0, 0, 0), 0xffff0000u);
  EXPECT_EQ(Texel(tex, 0, 3, 0), 0xff0000ffu);
  EXPECT_EQ(tex->GetLevelCount(), 3u);   // 4x1, 2x1, 1x1
  tex->Release();

  // Not a picture, missing, empty: the output stays null.
  const uint8_t junk[] = {'B', 'M', 1, 2, 3, 4, 5};
  // The pointer is preset to a nonzero value so that the check below proves the failing call wrote
  // null into it.
  tex = reinterpret_cast<IDirect3DTexture9*>(1);
  EXPECT_TRUE(FAILED(D3DXCreateTextureFromFileInMemory(dev, junk, sizeof junk, &tex)));
  EXPECT_EQ(tex, nullptr);
  tex = reinterpret_cast<IDirect3DTexture9*>(1);
  EXPECT_TRUE(FAILED(D3DXCreateTextureFromFileA(dev, "/no/such/picture.png", &tex)));
  EXPECT_EQ(tex, nullptr);
  std::remove(path.c_str());
}

// Level 0 keyed texel by texel, and each mip level from the one above it:
// the 2x2 box average, (sum + 2) / 4 per channel, or the top-left texel for
// POINT. First a picture worked by hand, then a larger one with odd sizes
// and alpha against the rule written plainly, on every road: stb_image's
// buffer converted in place (the texture's own size), the point stretch to
// powers of two, PNG read from the file and from memory.
TEST_F(D3DXLoad, MipChainsComeFromTheKeyedPicture) {
  // Opaque magenta marks the keyed texels; the expected values treat each keyed texel as 0,
  // transparent black, before any mip averaging.
  const uint32_t key = 0xffff00ff;
  {
    const std::vector<uint32_t> px = {0xff102030, 0xff405060, key,       0xff000000,
                                      0xff80a0c0, 0xff204060, 0xff0000ff, 0xffffffff};
    const std::string path = std::string(::testing::TempDir()) + "/four.bmp";
    ASSERT_TRUE(D3DX_SavePixelsBMP(path.c_str(), px, 4, 2));
    struct Case {
      D3DFORMAT format;
      DWORD mipFilter;
      uint32_t keyed, level1[2], level2;   // 16-bit formats: the low half
    };
    // For the A8R8G8B8 box case, the left block is 0xff102030, 0xff405060, 0xff80a0c0 and
    // 0xff204060, so red is (0x10+0x40+0x80+0x20+2)/4 = 242/4 = 60 = 0x3c, giving 0xff3c546c. The
    // right block holds the keyed 0, so its alpha is (0+3*255+2)/4 = 191 = 0xbf. Level 2 is built
    // from a 2 x 1 level whose single row repeats, so alpha is (2*255+2*191+2)/4 = 223 = 0xdf.
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, D3DX_FILTER_BOX, 0u, {0xff3c546c, 0xbf404080}, 0xdf3e4a76},
        {D3DFMT_A8R8G8B8, D3DX_FILTER_POINT, 0u, {0xff102030, 0u}, 0xff102030},
        {D3DFMT_X8R8G8B8, D3DX_FILTER_BOX, 0xff000000u, {0xff3c546c, 0xff404080}, 0xff3e4a76},
        {D3DFMT_R5G6B5, D3DX_FILTER_BOX, 0u, {0x3aad, 0x4210}, 0x3a4e},
    };
    // POINT takes the top-left texel of each block, so the right texel of level 1 is the keyed 0
    // and level 2 is the first pixel. X8R8G8B8 averages the same colours, keyed black included,
    // but reads back with the top byte 0xff. The 16-bit values equal the A8R8G8B8 averages cut to
    // 5, 6 and 5 bits: 0x3c, 0x54 and 0x6c give 7, 21 and 13, packed as 0x3aad.
    for (const Case& c : cases) {
      IDirect3DTexture9* tex = nullptr;
      ASSERT_EQ(D3DXCreateTextureFromFileExA(dev, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 0, 0, c.format,
                                             D3DPOOL_MANAGED, D3DX_FILTER_POINT, c.mipFilter, key, nullptr, nullptr,
                                             &tex),
                D3D_OK);
      // Levels 0 on a 4 x 2 picture gives 4 x 2, 2 x 1 and 1 x 1.
      ASSERT_EQ(tex->GetLevelCount(), 3u);
      // For R5G6B5 the two bytes at the row start plus x * 2 are copied with memcpy and returned
      // zero-extended, which is why the 16-bit expectations are only the low half.
      auto at = [&](UINT level, UINT x, UINT y) -> uint32_t {
        if (c.format != D3DFMT_R5G6B5) return Texel(tex, level, x, y);
        D3DLOCKED_RECT lr;
        tex->LockRect(level, &lr, nullptr, D3DLOCK_READONLY);
        uint16_t v;
        std::memcpy(&v, static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 2, 2);
        tex->UnlockRect(level);
        return v;
      };
      // Level 0 is checked only for the 32-bit formats; for R5G6B5 only the mip levels are
      // compared.
      if (c.format != D3DFMT_R5G6B5) {
        EXPECT_EQ(at(0, 1, 1), 0xff204060u);
        EXPECT_EQ(at(0, 2, 0), c.keyed) << "the colour key";
      }
      EXPECT_EQ(at(1, 0, 0), c.level1[0]) << c.format << " " << c.mipFilter;
      EXPECT_EQ(at(1, 1, 0), c.level1[1]) << c.format << " " << c.mipFilter;
      EXPECT_EQ(at(2, 0, 0), c.level2) << c.format << " " << c.mipFilter;
      tex->Release();
    }
    std::remove(path.c_str());
  }

  const UINT sw = 37, sh = 11;
  std::vector<uint32_t> pic(size_t(sw) * sh);
  uint32_t seed = 12345;
  for (uint32_t& c : pic) {
    // A fixed linear congruential step gives the same picture on every run.
    seed = seed * 1664525u + 1013904223u;
    // About one texel in seven becomes the key, and the rest get an alpha of at least 1, so a zero
    // alpha in the expectations can only come from a keyed texel.
    c = (seed >> 8) % 7 == 0 ? key : (seed ^ (seed >> 13)) | 0x01000000u;   // some keyed, every alpha but 0
  }
  std::vector<uint8_t> rgba(pic.size() * 4);
  for (size_t i = 0; i < pic.size(); i++) {
    // stb's PNG writer takes bytes in R, G, B, A order, so each ARGB word is split into that
    // order.
    rgba[i * 4] = uint8_t(pic[i] >> 16);
    rgba[i * 4 + 1] = uint8_t(pic[i] >> 8);
    rgba[i * 4 + 2] = uint8_t(pic[i]);
    rgba[i * 4 + 3] = uint8_t(pic[i] >> 24);
  }
  const std::string path = std::string(::testing::TempDir()) + "/odd.png";
  ASSERT_TRUE(stbi_write_png(path.c_str(), int(sw), int(sh), 4, rgba.data(), int(sw * 4)));
  // The same PNG bytes, used for the in-memory road.
  const std::vector<uint8_t> file = ReadFile(path);
  // There are eight combinations: box runs load from the file and point runs from memory, so each
  // road is tried with both formats and both sizes.
  for (UINT size : {UINT(D3DX_DEFAULT_NONPOW2), UINT(D3DX_DEFAULT)})
    for (DWORD mipFilter : {DWORD(D3DX_FILTER_BOX), DWORD(D3DX_FILTER_POINT)})
      for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
        const bool fromFile = mipFilter == D3DX_FILTER_BOX;
        IDirect3DTexture9* tex = nullptr;
        const HRESULT hr =
            fromFile ? D3DXCreateTextureFromFileExA(dev, path.c_str(), size, size, 0, 0, format, D3DPOOL_MANAGED,
                                                    D3DX_FILTER_POINT, mipFilter, key, nullptr, nullptr, &tex)
                     : D3DXCreateTextureFromFileInMemoryEx(dev, file.data(), UINT(file.size()), size, size, 0, 0, format,
                                                           D3DPOOL_MANAGED, D3DX_FILTER_POINT, mipFilter, key, nullptr,
                                                           nullptr, &tex);
        ASSERT_EQ(hr, D3D_OK);
        const std::string what = std::string(size == D3DX_DEFAULT ? "64x16" : "37x11") +
                                 (mipFilter == D3DX_FILTER_BOX ? " box" : " point") +
                                 (format == D3DFMT_X8R8G8B8 ? " X8R8G8B8" : " A8R8G8B8");
        // Level 0: the texel under each texel's centre, keyed.
        UINT w = size == D3DX_DEFAULT ? 64 : sw, h = size == D3DX_DEFAULT ? 16 : sh;
        std::vector<uint32_t> want(size_t(w) * h);
        for (UINT y = 0; y < h; y++)
          for (UINT x = 0; x < w; x++) {
            // Sampling at the centre picks source column floor((2x + 1) * sw / (2w)). At w = 64, x
            // = 0 gives 37/128 = 0 and x = 63 gives 127*37/128 = 36; at w = sw it gives x itself,
            // an unscaled copy.
            uint32_t c = pic[size_t((2 * y + 1) * sh / (2 * h)) * sw + (2 * x + 1) * sw / (2 * w)];
            if (c == key) c = 0;
            // The key becomes 0 first; X8R8G8B8 then reads back with the top byte 0xff.
            want[size_t(y) * w + x] = format == D3DFMT_X8R8G8B8 ? c | 0xff000000u : c;
          }
        for (UINT l = 0; l < tex->GetLevelCount(); l++) {
          if (l > 0) {
            // Each level halves with floor and never goes below 1: 37 x 11 becomes 18 x 5, then 9
            // x 2, 4 x 1, 2 x 1 and 1 x 1.
            const UINT nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
            std::vector<uint32_t> next(size_t(nw) * nh);
            for (UINT y = 0; y < nh; y++)
              for (UINT x = 0; x < nw; x++) {
                // The second index is clamped to the last row or column, so a dimension already at
                // 1 repeats its texel; because halving uses floor, the last column of an odd width
                // such as 37 falls in no block.
                const UINT x0 = 2 * x, x1 = std::min(w - 1, 2 * x + 1), y0 = 2 * y, y1 = std::min(h - 1, 2 * y + 1);
                const uint32_t q[4] = {want[y0 * w + x0], want[y0 * w + x1], want[y1 * w + x0], want[y1 * w + x1]};
                uint32_t c = 0;
                for (int s = 0; s < 32; s += 8) {
                  uint32_t sum = 0;
                  for (uint32_t v : q) sum += (v >> s) & 0xff;
                  // Box rounds each channel to the nearest value by adding 2 before dividing by 4,
                  // and POINT keeps the top-left texel q[0]; alpha follows the same rule as the
                  // colours.
                  c |= (mipFilter == D3DX_FILTER_POINT ? (q[0] >> s) & 0xff : (sum + 2) / 4) << s;
                }
                next[size_t(y) * nw + x] = c;
              }
            // The expected level becomes the base of the next one, so the expectations are built
            // level by level the same way the mip chain is.
            want.swap(next);
            w = nw;
            h = nh;
          }
          D3DSURFACE_DESC d;
          ASSERT_EQ(tex->GetLevelDesc(l, &d), D3D_OK);
          // ASSERT rather than EXPECT, so one wrong size or texel ends the test instead of
          // reporting thousands of failures.
          ASSERT_EQ(d.Width, w) << what;
          ASSERT_EQ(d.Height, h) << what;
          for (UINT y = 0; y < h; y++)
            for (UINT x = 0; x < w; x++)
              ASSERT_EQ(Texel(tex, l, x, y), want[size_t(y) * w + x]) << what << ", level " << l << " texel " << x << "," << y;
        }
        tex->Release();
      }
  std::remove(path.c_str());
}

TEST_F(D3DXLoad, SavedSurfacesReadBack) {
  IDirect3DTexture9* tex = nullptr;
  // One 4 x 2 level; each texel below gets red x * 60 and blue y * 200, so both its row and its
  // column can be told apart after the round trip.
  ASSERT_EQ(D3DXCreateTexture(dev, 4, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex), D3D_OK);
  D3DLOCKED_RECT lr;
  tex->LockRect(0, &lr, nullptr, 0);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xff000000u | uint32_t(x * 60) << 16 | uint32_t(y * 200);
  tex->UnlockRect(0);
  for (D3DXIMAGE_FILEFORMAT ff : {D3DXIFF_BMP, D3DXIFF_PNG}) {
    std::string path = std::string(::testing::TempDir()) + (ff == D3DXIFF_BMP ? "/saved.bmp" : "/saved.png");
    // BMP stores rows bottom-up and PNG top-down; decoding both into top-down order checks that
    // the saver writes the rows the right way round.
    ASSERT_EQ(D3DXSaveTextureToFileA(path.c_str(), ff, tex, nullptr), D3D_OK);
    auto bytes = ReadFile(path);
    std::vector<uint32_t> back;
    UINT w = 0, h = 0;
    ASSERT_TRUE(D3DX_DecodePicture(bytes.data(), bytes.size(), back, w, h, nullptr));
    ASSERT_EQ(w, 4u);
    ASSERT_EQ(h, 2u);
    // back[3] is column 3 of row 0: red is 3 * 60 = 180 = 0xb4.
    EXPECT_EQ(back[3], 0xffb40000u);        // top row stays on top
    // back[5] is column 1 of row 1: red is 60 = 0x3c and blue is 200 = 0xc8.
    EXPECT_EQ(back[4 + 1], 0xff3c00c8u);
    std::remove(path.c_str());
  }
  // A save that cannot be written leaves nothing behind and fails.
  EXPECT_TRUE(FAILED(D3DXSaveTextureToFileA("/no/such/folder/x.bmp", D3DXIFF_BMP, tex, nullptr)));
  tex->Release();
}
