// The 3D renderer: every visible object instance is drawn material by
// material. Each frame the drawable materials are queued into an opaque and a
// transparent list (the transparent one sorted far to near), then flushed
// through the instance's drawing path. The paths that prepare data in advance
// (welded vertex buffers, sub-mesh buffers, system-memory fans, the
// subdivided and displaced copy) keep their per-instance records here, where
// the skinning and shadow code can reach them.
// Calls (through KX): core, device, diag, graphics2d, model, movie.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3dx/d3dx9.h"
#include "d3dx/d3dx_effect.h"
#include "graphics2d/vertex_batch.h"
#include "model/chara.h"
#include "model/model3.h"

struct ID3DXMesh;

namespace KX_Lib {

struct DRAW_ITEM {
  int32_t instance = -1;
  int32_t model = -1;
  int32_t material = 0;
  float center[3] = {0, 0, 0};
  float distance = 0.0f;
};

// The 36-byte vertex of the prepared paths: position, normal, ARGB, uv.
constexpr DWORD PATH_VERTEX_FVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;   // 0x152
struct PATH_VERTEX {
  float x, y, z;
  float nx, ny, nz;
  D3DCOLOR color;
  float u, v;
};
static_assert(sizeof(PATH_VERTEX) == 36);

// A fan vertex that remembers where it came from, so that skinning can
// refresh it from the polygon's corner: the corner number in the low byte,
// its prepared-corner flags (mirrored twin, back face) in the next.
struct PATH1_VERTEX {
  PATH_VERTEX vertex;
  int32_t polygon;
  int32_t corner;
};
static_assert(sizeof(PATH1_VERTEX) == 44);

struct PATH_POLYGON {
  uint8_t cornerCount = 0;
  int32_t vertices[4] = {0, 0, 0, 0};
};

// One material of the welded path: its own vertex copy (for skinning and
// stencil volumes) and the polygon table that indexes it.
struct PATH3_MATERIAL {
  std::vector<Float3> positions, normals;
  std::vector<Float4> colors;               // 0-255, colour rule applied
  std::vector<Float2> uvs;
  std::vector<SKIN_BIND> skin;
  std::vector<uint8_t> flags;               // per vertex: mirrored twin, back face
  int32_t vertexCount = 0;
  std::vector<PATH_POLYGON> polygons;
  int32_t polygonCount = 0;
  int32_t triangleCount = 0;
  std::vector<Float3> skinnedPositions;     // written by skinning
};

// One material of the system-memory indexed path. Vertices are numbered per
// material and drawn with 32-bit indices over their real range.
struct PATH9_MATERIAL {
  std::vector<PATH_POLYGON> polygons;
  int32_t polygonCount = 0;
  std::vector<PATH_VERTEX> vertices;
  std::vector<SKIN_BIND> skin;              // one per vertex, for skinning
  std::vector<int32_t> sourcePositions;     // model position index of each vertex
  std::vector<int32_t> sourceCorners;       // and its polygon x 4 + corner
  std::vector<uint8_t> flags;               // mirrored twin, back face
  int32_t capacity = 0;
  std::vector<uint32_t> indices;
  int32_t indexCount = 0;
};

struct PATH1_MATERIAL {
  std::vector<PATH1_VERTEX> vertices;
  int32_t vertexCount = 0;
};

// Everything a drawing path keeps for one instance.
struct PATH_RECORD {
  std::unique_ptr<std::vector<PATH3_MATERIAL>> path3;
  int32_t path8Model = -1;                  // the subdivided, displaced copy
  std::unique_ptr<std::vector<PATH1_MATERIAL>> path1;
  std::unique_ptr<std::vector<PATH9_MATERIAL>> path9;
  // Face normals of this instance's polygons (never written into a shared model).
  std::vector<Float3> faceNormals;
  // The flush serial at which drawAnimate last advanced this instance.
  uint64_t animatedSerial = 0;
};

// Which materials a pass over the draw lists draws (RENDER3D::passKind).
enum PASS_KIND : int32_t {
  PASS_NORMAL = 0,       // every drawn material
  PASS_BLOOM = 1,        // the glowing (bloom) materials
  PASS_SHADOW_MAP = 2,   // lit materials that cast shadows
};

struct RENDER3D {
  int32_t passKind = PASS_NORMAL;           // a PASS_KIND
  std::vector<PATH_RECORD> paths;           // by instance index, grown on demand
  std::vector<DRAW_ITEM> opaque, transparent;
  int32_t opaqueCount = 0, opaqueCapacity = 0;
  int32_t transparentCount = 0, transparentCapacity = 0;
  int32_t instancesQueued = 0;
  int32_t trianglesDrawn = 0;
  int32_t polygonsQueued = 0;
};

// What one material draw reads, resolved once at its top and handed to every
// helper below it, so that no level looks the instance up again. `instance`,
// `pose` and `record` are null for a draw without an instance (a KXO part,
// index -1) and `record` until a path has made one; `model` and `mat` are
// null when the handle or the material number is out of range.
struct MATERIAL_DRAW {
  int32_t index = -1;                       // the instance
  CHARA_OBJECT* instance = nullptr;
  CHARA_POSE* pose = nullptr;
  PATH_RECORD* record = nullptr;
  MODEL3* model = nullptr;
  MODEL3_TEXSET* textures = nullptr;        // the model's pictures
  MODEL3* displaced = nullptr;              // the displacement path's copy of the model
  int32_t material = 0;
  const MODEL3_MATERIAL* mat = nullptr;
  RENDER_SLOT* slot = nullptr;              // the pose's buffers of this material
  int32_t path = RENDER_PATH_IMMEDIATE;     // the instance's RENDER_PATH
};

// What the bump-mapping path keeps besides its effect (slot 3 of the effect
// table): the vertex layout of its 44-byte vertices and the handles it sets.
struct BUMPMAP_EFFECT {
  IDirect3DVertexDeclaration9* declaration = nullptr;
  D3DXHANDLE technique = nullptr;
  D3DXHANDLE wvp = nullptr, lightDir = nullptr, eyePos = nullptr, decaleTex = nullptr, normalMap = nullptr;
};

// The 44-byte vertex of the bump path: position, normal, tangent, uv.
struct BUMP_VERTEX {
  float x, y, z;
  float nx, ny, nz;
  float tx, ty, tz;
  float u, v;
};
static_assert(sizeof(BUMP_VERTEX) == 44);

// The bump-mapped ground of the BumpGround folder, loaded once and shared by
// every path-7 instance. Its effect is slot 4 of the effect table.
struct BUMP_GROUND {
  uint8_t loaded = 0;
  uint8_t reported = 0;                       // a failed load was logged

  IDirect3DTexture9* decal = nullptr;
  IDirect3DTexture9* normalMap = nullptr;
  ID3DXMesh* mesh = nullptr;
  std::vector<D3DMATERIAL9> materials;
  std::vector<IDirect3DTexture9*> textures;   // per subset, may be null
  DWORD subsetCount = 0;
  float time = 0.0f;
};

// The 44-byte vertex of the skinning effect (FVF 0x1158): position, the
// first bone's weight, four bone indices (the binding's two bones, then 0,
// 0), normal, colour, uv.
constexpr DWORD BLEND_VERTEX_FVF = D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
static_assert(BLEND_VERTEX_FVF == 0x1158);
struct BLEND_VERTEX {
  float x, y, z;
  float weight;
  uint8_t bones[4];
  float nx, ny, nz;
  D3DCOLOR color;
  float u, v;
};
static_assert(sizeof(BLEND_VERTEX) == 44);

// PN triangle evaluation tables of one level: grid points without the three
// corners (ten Bernstein weights, then w2, w3) and the small triangles.
struct PN_LEVEL {
  std::vector<std::array<float, 12>> points;
  std::vector<std::array<uint16_t, 3>> triangles;
  int32_t segments = 0;
};

}  // namespace KX_Lib

class KxRender3D {
 public:
  KxRender3D();
  ~KxRender3D();
  KxRender3D(const KxRender3D&) = delete;
  KxRender3D& operator=(const KxRender3D&) = delete;

  KX_Lib::RENDER3D Render3D;

  // The library's light direction (x, y, z and w) read by the bump, skinning
  // effect and stencil shadow code. Defaults to (1, -1, 1), w 1.
  D3DXVECTOR3 LightDirection{1.0f, -1.0f, 1.0f};
  float LightDirectionW = 1.0f;
  void Light_DirectionSet(float x, float y, float z, float w = 1.0f);

  // Instance 1020 (on the displacement path: model 1020) is drawn as a
  // magenta shell pushed 0.1 along its normals, an editor's highlight that
  // games made for the library rely on. On by default.
  bool HighlightShellOn = true;
  void Render3D_HighlightShellSet(bool on) { HighlightShellOn = on; }

  // ---- Inside the library: the frame's 3D passes, shader mode, the models.

  // Toon shading: the ramp texture on stage 1, projected by the normals.
  IDirect3DTexture9* ToonTexture = nullptr;
  int ToonWidth = 32, ToonHeight = 32;
  bool Toon_Load();
  void Toon_Project();
  void Toon_Release();

  // The polygon vertex scratch. It grows to fit the largest material drawn
  // (a quad emits up to 24 vertices with mirror and double-sided copies).
  std::vector<VERTEX3D> VertexScratch;
  void Render3D_ScratchInit(int maxPolygons);

  // ---------------------------------------------------------------- lists
  void Render3D_ResetLists();
  void Render3D_BuildLists();
  bool Chara_IsDrawable(int index);
  void Render3D_Queue(int index, int model);
  void Render3D_Flush();
  void Render3D_DrawMaterial(int index, int model, int material);
  void Render3D_AlphaTestBegin(const KX_Lib::MODEL3* m, int material);
  // The material's fill mode (from the model's viewMode), blend mode and
  // depth writes; End puts back solid, Gouraud and ordinary blending.
  void Render3D_MaterialRasterBegin(const KX_Lib::MODEL3* m, int material);
  void Render3D_MaterialRasterEnd();
  void Render3D_AlphaTestEnd(const KX_Lib::MODEL3* m, int material);
  // The same test for an effect's programs, which the device's alpha test
  // does not reach: "AlphaTest" (bool) and "AlphaRef" (0..1) of the library's
  // own effects.
  void Render3D_AlphaTestEffect(ID3DXEffect* fx, const KX_Lib::MODEL3* m, int material);
  // Marks instances outside the view as culled for this frame.
  void Chara_VisibilityTest();
  // The parts of every KXO object, each with its part matrix.
  void KXO_DrawAll();

  // ---------------------------------------------------------------- paths
  bool Render3D_PathBuild(int index);
  void Render3D_PathRelease(int index);
  KX_Lib::PATH_RECORD* Render3D_PathRecord(int index, bool create = false);
  bool Displace_Build(int index);
  bool Displace_Bake(int index);
  bool Model3_Subdivide(KX_Lib::MODEL3* m);
  void Model3_FaceNormals(int index);

  // Inside a pass that a shader-mode effect has begun: hands instance
  // `index`'s bone palette to `fx` ("matWorld", and "Skinned" true) when the
  // instance is skinned on the GPU (path 5), so the effect's vertex program
  // blends its vertices; otherwise sets "Skinned" false. True when the
  // palette was set.
  bool Render3D_BonePaletteSet(int index, ID3DXEffect* fx);
  // Instance `index`'s bone palette: for every bone, translation(-rest
  // position) x its posed matrix. Empty when the instance has no ready,
  // animated model.
  void Render3D_BonePalette(int index, std::vector<D3DXMATRIX>& out);

  // ---------------------------------------------------------------- effect paths
  // Path 5: skinning on the GPU through Bone.fx.
  float BoneTime = 0.0f;
  // Path 6: bump mapping through BumpMap.fx. Init loads the effect and makes
  // its vertex layout (and draws nothing); Draw draws one material of the
  // instance.
  KX_Lib::BUMPMAP_EFFECT BumpMapEffect;
  void BumpMap_Init();
  void BumpMap_Draw(int index, int material);
  // Path 7: the bump-mapped ground in place of the instance's model.
  KX_Lib::BUMP_GROUND BumpGround;
  bool BumpGround_Load();
  void BumpGround_Draw();
  void BumpGround_Release();
  // The ground and the bump path's vertex layout; at exit.
  void Render3D_EffectPathsRelease();

  // ---------------------------------------------------------------- shader mode
  // Draws the geometry of one material of instance `index` for its path
  // (0-4, 8, 9; 5 from its blend-vertex buffer; 6 like 4 when it has sub-mesh
  // buffers, else like 0; 7 like 0) inside a pass an effect has begun, with
  // no fixed-function state of its own. The current passKind chooses the
  // materials as the flush does. True when triangles were drawn.
  bool Render3D_DrawGeometry(int index, int model, int material);
  // Whether the current passKind draws the material (PASS_NORMAL: drawType,
  // PASS_BLOOM: bloom, PASS_SHADOW_MAP: drawType, lit model and castShadow).
  bool Render3D_PassDraws(const KX_Lib::MODEL3* m, int material) const;
  // The picture the material is drawn with (a motion's texture key, else its
  // texture slot; null when none is loaded or textureOn is 0).
  IDirect3DBaseTexture9* Render3D_MaterialTexture(int index, int model, int material);
  // The world matrix the flush draws the instance with (billboards face the
  // camera). False without a pose or a model.
  bool Render3D_WorldOf(int index, int model, D3DXMATRIX* world);
  // Whether the vertices the path draws already carry the material's uv
  // scroll (the immediate paths add it, skinning writes it into the prepared
  // paths of animated models), so an effect must not add it again.
  bool Render3D_ScrollBaked(int index, int model, int material);
  // Starts a frame drawn without the flush: instances that animate while
  // drawn advance once more.
  void Render3D_ShaderFrameBegin() { ++flushSerial_; }

  // ---------------------------------------------------------------- PN triangles
  bool PN_TablesBuild();
  void PN_TablesFree();
  void PN_Tessellate(const VERTEX3D* v, int level);
  bool PN_Built = false;
  KX_Lib::PN_LEVEL PN_Levels[13];   // levels 1..12

 private:
  uint64_t flushSerial_ = 0;
  std::vector<KX_Lib::BUMP_VERTEX> bumpScratch_;
  std::vector<D3DXMATRIX> paletteScratch_;
  // Resolves the draw context of material `material` of `model` drawn for
  // instance `index`.
  KX_Lib::MATERIAL_DRAW DrawResolve(int index, int model, int material);
  void DrawFixed(const KX_Lib::MATERIAL_DRAW& d, int path);
  void DrawPathGeometry(const KX_Lib::MATERIAL_DRAW& d, int path);
  void MaterialStagesSet(const KX_Lib::MATERIAL_DRAW& d);
  void DrawBone(const KX_Lib::MATERIAL_DRAW& d);
  void BonePalette(const KX_Lib::MATERIAL_DRAW& d, std::vector<D3DXMATRIX>& out);
  void BumpMapDraw(const KX_Lib::MATERIAL_DRAW& d);
  int FirstQueuedMaterial(const KX_Lib::MODEL3* m) const;
  void AnimateWhileDrawn(KX_Lib::MATERIAL_DRAW& d);
  void DrawImmediate(const KX_Lib::MATERIAL_DRAW& d, KX_Lib::MODEL3* geometry, bool skinned);
  void DrawPointsAndLines(const KX_Lib::MATERIAL_DRAW& d, KX_Lib::MODEL3* geometry, bool skinned);
  IDirect3DBaseTexture9* MaterialTexture(const KX_Lib::MATERIAL_DRAW& d);
  void BuildPath1(int index, KX_Lib::MODEL3* m);
  void BuildPath2(int index, KX_Lib::MODEL3* m);
  void BuildPath3(int index, KX_Lib::MODEL3* m);
  void BuildPath4(int index, KX_Lib::MODEL3* m, bool blend);
  void BuildPath9(int index, KX_Lib::MODEL3* m);
  void ReleasePathBuffers(int index, KX_Lib::MODEL3* m);
};
