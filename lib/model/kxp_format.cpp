// KXP, the library's own model file: the readers of its six versions, the
// writer of the current one (2020000), and the sub-mesh build that runs
// before every save.
//
// One reader serves every version: each version differs from the next newer
// one by a short list of fields, and the flags below name those differences.
// The reader fills a copy of the record and hands it over only when the whole
// file was sound, so a damaged file never leaves a half-read model.
#include <cstring>
#include <memory>
#include <unordered_map>

#include "binary_reader.h"
#include "model/model3.h"

namespace KX_Lib {

namespace {

// Per-version switches for the one reader: each flag says whether a field or an encoding is
// present. For example For(2008000) gives 32-bit vertex counts, 7-byte skin, a 16-bit polygon
// count, current polygons, texture options, material bytes and two appended loops, but no
// sub-meshes, no material tail and no loop fields inside motions.
struct KxpLayout {
  bool smallCounts;      // the four vertex counts are i16
  bool wideSkin;         // bindings are u16, u16, f32, i32
  bool polyCount16;      // the polygon count is i16
  bool oldPolygons;      // polygons start with an i32 and use i16 corner indices
  bool textureOptions;   // textureOption and textureScale are present
  bool materialBytes;    // the byte/short render fields follow the eleven i32
  bool materialSubMesh;  // materials carry their sub-mesh
  bool materialTail;     // alphaTest/alphaRef/zWrite and the scroll fields inside the material
  bool tessLevel;
  bool motions;          // the file has motions
  bool motionMaterialKeys;
  bool motionLoop;       // loop flag and next motion inside the motion
  bool fullBones;        // bones carry name, parent and rest transform
  int appendedLoops;     // loops after the bones: 0, 2 (2008000) or 4 (2009000)

  // The thresholds are only ever met with the six versions KnownVersion accepts, since KXP_Parse
  // rejects the rest before building a layout.
  static KxpLayout For(int v) {
    KxpLayout l{};
    l.smallCounts = v < 2006000;
    l.wideSkin = v <= 2006000;
    l.polyCount16 = v <= 2008000;
    l.oldPolygons = v < 2006000;
    l.textureOptions = v >= 2006000;
    l.materialBytes = v >= 2008000;
    l.materialSubMesh = v >= 2009000;
    l.materialTail = v >= 2020000;
    l.tessLevel = v >= 2006000;
    l.motions = v >= 2005000;
    l.motionMaterialKeys = v >= 2006000;
    l.motionLoop = v >= 2020000;
    l.fullBones = v >= 2005000;
    l.appendedLoops = v == 2009000 ? 4 : v == 2008000 ? 2 : 0;
    return l;
  }
};

// KXP_Parse calls anything at or below 2004001 too old, anything above the current version too
// new, and any other version not listed here unknown.
bool KnownVersion(int v) {
  return v == 2004002 || v == 2005000 || v == 2006000 || v == 2008000 || v == 2009000 || v == 2020000;
}

// A count that can only be as large as what is left of the file allows.
int32_t Count(BinaryReader& r, bool small, size_t minRecord) {
  int32_t n = small ? int32_t(r.i16()) : r.i32();
  // A failed read, or a count of zero or less, gives 0, so every loop driven by the count does
  // nothing.
  if (!r.ok() || n <= 0) return 0;
  // Each record needs at least minRecord bytes, so no more than remaining / minRecord can fit:
  // with 20 bytes left and minRecord 5, a count of 5 fails the reader. A minRecord of 0 skips the
  // test; the vertex counts are checked together later.
  if (minRecord && size_t(n) > r.remaining() / minRecord) {
    r.fail();
    return 0;
  }
  return n;
}

void ReadFloats(BinaryReader& r, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = r.f32();
}

// Wide bindings take 12 bytes (two u16 bones, f32 weight, i32 flag) and narrow ones take 7 (two u8
// bones, f32 weight, u8 flag); the size checks in KXP_Parse use these figures. In the wide form a
// bone outside MODEL3_MAX_BONES becomes bone 0 and any nonzero flag becomes 1.
SKIN_BIND ReadSkin(BinaryReader& r, bool wide) {
  SKIN_BIND s;
  if (wide) {
    uint16_t b0 = r.u16(), b1 = r.u16();
    s.weight = r.f32();
    int32_t flag = r.i32();
    s.b0 = b0 < MODEL3_MAX_BONES ? uint8_t(b0) : 0;
    s.b1 = b1 < MODEL3_MAX_BONES ? uint8_t(b1) : 0;
    s.flag = flag != 0 ? 1 : 0;
  } else {
    s.b0 = r.u8();
    s.b1 = r.u8();
    s.weight = r.f32();
    s.flag = r.u8();
  }
  return s;
}

// Old polygons start with an i32 that is read and dropped. Every corner the file lists is read so
// the stream stays in step, but only the first four are kept, each as position, normal, colour and
// uv indices.
void ReadPolygon(BinaryReader& r, const KxpLayout& l, MODEL3_POLYGON& p) {
  if (l.oldPolygons) r.i32();
  int n = r.u8();
  p.cornerCount = uint8_t(n < 4 ? n : 4);
  for (int k = 0; k < n && r.ok(); ++k) {
    int32_t v[4];
    for (int32_t& x : v) x = l.oldPolygons ? int32_t(r.i16()) : r.i32();
    if (k < 4) {
      p.corners[k].position = v[0];
      p.corners[k].normal = v[1];
      p.corners[k].color = v[2];
      p.corners[k].uv = v[3];
    }
  }
  p.material = r.i32();
}

void ReadPolygons(BinaryReader& r, const KxpLayout& l, std::vector<MODEL3_POLYGON>& out) {
  // Each polygon takes at least 5 bytes (its corner-count byte and material i32), which bounds the
  // count.
  int32_t n = Count(r, l.polyCount16, 5);
  out.assign(size_t(n), MODEL3_POLYGON{});
  for (int32_t i = 0; i < n && r.ok(); ++i) ReadPolygon(r, l, out[size_t(i)]);
}

// Fills n elements, reading N floats into each; T must expose data() over N floats, as Float2,
// Float3 and Float4 do.
template <class T, int N>
void ReadArray(BinaryReader& r, std::vector<T>& out, int32_t n) {
  out.assign(size_t(n), T{});
  for (auto& e : out) ReadFloats(r, e.data(), N);
}

// The field order is the file order and has to match what KXP_Serialize writes; the optional
// blocks follow the layout flags.
void ReadMaterial(BinaryReader& r, const KxpLayout& l, MODEL3_MATERIAL& m) {
  r.str_into(m.name, sizeof m.name);
  m.textureSlot = r.i32();
  ReadFloats(r, m.diffuse, 4);
  m.drawType = r.i32();
  m.importByte = r.u8();
  m.valueA = r.i32();
  m.valueB = r.i32();
  m.floatA = r.f32();
  m.floatB = r.f32();
  m.doubleSided = r.i32();
  m.valueC = r.i32();
  m.mirror = r.i32();
  m.specularOn = r.i32();
  for (int32_t& c : m.specular) c = r.i32();
  if (l.materialBytes) {
    m.textureOn = r.u8();
    m.blendMode = r.i16();
    m.castShadow = r.u8();
    m.shadowValue = r.i16();
    m.bloom = r.u8();
    m.bloomValue = r.f32();
    m.bloomByte = r.u8();
    m.bloomValue2 = r.f32();
    m.bumpOn = r.u8();
    m.bumpTexture = r.i16();
    m.displaceOn = r.u8();
    m.displaceTexture = r.i16();
    m.displaceScale = r.f32();
    m.reflective = r.u8();
    m.reflectValue = r.i16();
    m.reflectByte = r.u8();
    m.reflectivity = r.f32();
  }
  if (l.materialTail) {
    m.alphaTest = r.u8();
    m.alphaRef = r.i16();
    m.zWrite = r.u8();
  }
  if (l.materialSubMesh) {
    // A sub-vertex needs 55 bytes over its five arrays (12 + 12 + 16 + 8 + 7), which bounds n. The
    // work arrays are sized to n as well, so one index serves every per-vertex array.
    int32_t n = Count(r, false, 12 + 12 + 16 + 8 + 7);
    ReadArray<Float3, 3>(r, m.subPositions, n);
    ReadArray<Float3, 3>(r, m.subNormals, n);
    ReadArray<Float4, 4>(r, m.subColors, n);
    ReadArray<Float2, 2>(r, m.subUvs, n);
    m.subSkin.assign(size_t(n), SKIN_BIND{});
    for (auto& s : m.subSkin) s = ReadSkin(r, false);
    ReadPolygons(r, l, m.subPolygons);
    m.workPositions.assign(size_t(n), Float3{});
    m.workNormals.assign(size_t(n), Float3{});
  }
  if (l.materialTail) {
    m.scrollOn = r.u8();
    // The U and V scroll values exist only when the flag is exactly 1; the writer applies the same
    // test.
    if (m.scrollOn == 1) {
      m.scrollU = r.i32();
      m.scrollV = r.i32();
    }
  }
}

void ReadMaterialKey(BinaryReader& r, MATERIAL_KEY& k) {
  k.frame = r.i32();
  k.value = r.i16();
  k.textureSlot = r.i16();
  for (int32_t& v : k.values) v = r.i32();
}

void ReadBoneKey(BinaryReader& r, BONE_KEY& k) {
  k.frame = r.i32();
  ReadFloats(r, k.translation, 3);
  ReadFloats(r, k.rotation, 4);
  ReadFloats(r, k.scale, 3);
}

// Any index outside [0, count) becomes 0: a corner position of 12 in a model with 10 positions
// reads as 0.
template <class T>
void Fix(T& index, int32_t count) {
  if (index < 0 || index >= count) index = 0;
}

void FixPolygon(MODEL3_POLYGON& p, int32_t pc, int32_t nc, int32_t cc, int32_t uc, int32_t mc) {
  for (auto& c : p.corners) {
    Fix(c.position, pc);
    Fix(c.normal, nc);
    Fix(c.color, cc);
    Fix(c.uv, uc);
  }
  Fix(p.material, mc);
}

}  // namespace

// Every index a record holds is brought inside the record, so nothing that
// reads the model later can be sent outside its arrays by a file.
void Model3_Sanitize(MODEL3_DATA& m) {
  // The counts are taken once: top-level polygons are checked against these arrays, sub-polygons
  // against their own material's sub-vertex count.
  int32_t pc = m.positionCount(), nc = m.normalCount(), cc = m.colorCount(), uc = m.uvCount();
  int32_t mc = m.materialCount(), tc = m.textureCount();
  if (m.boneCount < 0) m.boneCount = 0;
  if (m.boneCount > MODEL3_MAX_BONES) m.boneCount = MODEL3_MAX_BONES;
  // One binding per position afterwards, padded with default bindings or cut.
  m.skin.resize(size_t(pc));
  for (auto& s : m.skin) {
    if (s.b0 >= MODEL3_MAX_BONES) s.b0 = 0;
    if (s.b1 >= MODEL3_MAX_BONES) s.b1 = 0;
  }
  for (auto& p : m.polygons) FixPolygon(p, pc, nc, cc, uc, mc);
  for (auto& mat : m.materials) {
    Fix(mat.textureSlot, tc);
    Fix(mat.bumpTexture, int16_t(tc));
    Fix(mat.displaceTexture, int16_t(tc));
    // Every sub array is forced to the sub-position count so a sub-polygon index is valid in all
    // of them.
    int32_t n = int32_t(mat.subPositions.size());
    mat.subNormals.resize(size_t(n));
    mat.subColors.resize(size_t(n));
    mat.subUvs.resize(size_t(n));
    mat.subSkin.resize(size_t(n));
    mat.workPositions.resize(size_t(n));
    mat.workNormals.resize(size_t(n));
    for (auto& s : mat.subSkin) {
      if (s.b0 >= MODEL3_MAX_BONES) s.b0 = 0;
      if (s.b1 >= MODEL3_MAX_BONES) s.b1 = 0;
    }
    for (auto& p : mat.subPolygons) FixPolygon(p, n, n, n, n, mc);
  }
  int32_t motionCount = m.motionCount();
  for (auto& mo : m.motions) {
    // A next of -1 means no follow-on motion; anything else outside the motion list becomes -1.
    if (mo.next < -1 || mo.next >= motionCount) mo.next = -1;
    // Every motion ends with one track per material slot, each holding at most
    // MODEL3_MAX_MATERIAL_KEYS keys.
    mo.materialTracks.resize(MODEL3_MAX_MATERIALS);
    for (auto& t : mo.materialTracks) {
      if (t.keys.size() > MODEL3_MAX_MATERIAL_KEYS) t.keys.resize(MODEL3_MAX_MATERIAL_KEYS);
      for (auto& k : t.keys) Fix(k.textureSlot, int16_t(tc));
    }
  }
  for (int i = 0; i < MODEL3_MAX_BONES; ++i) {
    auto& b = m.bones[size_t(i)];
    // Forces a terminator so a name taken from the file can be used as a C string.
    b.name[sizeof b.name - 1] = 0;
    // With no bones the parent must be 0; otherwise it must lie in [0, boneCount).
    if (b.parent < 0 || b.parent >= (m.boneCount > 0 ? m.boneCount : 1)) b.parent = 0;
    Fix(b.firstChild, MODEL3_MAX_BONES);
    Fix(b.nextSibling, MODEL3_MAX_BONES);
  }
  if (m.nameCount < 0) m.nameCount = 0;
  if (m.nameCount > MODEL3_MAX_NAMES) m.nameCount = MODEL3_MAX_NAMES;
  // Afterwards every bone has one track per motion, padded with single-key tracks.
  m.TracksFit();
}

// The version is judged before any byte is read: too old, too new or unknown returns at once with
// `out` untouched.
ReadResult KXP_Parse(MODEL3_DATA& out, int version, const uint8_t* data, size_t size) {
  if (version <= 2004001) return {ReadStatus::TooOld, version};
  if (version > MODEL3_CURRENT_VERSION) return {ReadStatus::TooNew, version};
  if (!KnownVersion(version)) return {ReadStatus::UnknownVersion, version};
  const KxpLayout l = KxpLayout::For(version);
  BinaryReader r(data, size);
  // Reads into a copy of `out`, so fields a version lacks keep the values `out` already had, and
  // `out` changes only after the whole file has been read.
  auto m = std::make_unique<MODEL3_DATA>(out);

  // Skips the three-byte tag that KXP_Serialize writes ahead of the version.
  r.skip(3);
  r.i32();   // the version was read by the caller

  // Vertex arrays.
  int32_t pc = Count(r, l.smallCounts, 0), nc = Count(r, l.smallCounts, 0);
  int32_t cc = Count(r, l.smallCounts, 0), uc = Count(r, l.smallCounts, 0);
  const size_t skinBytes = l.wideSkin ? 12 : 7;
  // All vertex data is checked against the remaining bytes in one test, in 64-bit so large counts
  // cannot wrap: 10 positions with wide skin need 10 * 24 = 240 bytes before the other arrays.
  if (!r.ok() || uint64_t(pc) * (12 + skinBytes) + uint64_t(nc) * 12 + uint64_t(cc) * 16 + uint64_t(uc) * 8 >
                     r.remaining())
    return {ReadStatus::Damaged, version};
  ReadArray<Float3, 3>(r, m->positions, pc);
  ReadArray<Float3, 3>(r, m->normals, nc);
  ReadArray<Float4, 4>(r, m->colors, cc);
  ReadArray<Float2, 2>(r, m->uvs, uc);
  m->skin.assign(size_t(pc), SKIN_BIND{});
  for (auto& s : m->skin) s = ReadSkin(r, l.wideSkin);

  ReadPolygons(r, l, m->polygons);

  // Textures: names longer than the record's field are shortened.
  int32_t tc = Count(r, true, 4);
  m->textures.clear();
  for (int32_t i = 0; i < tc && r.ok(); ++i) {
    MODEL3_TEXTURE t;
    t.use = r.i32() != 0 ? 1 : 0;
    if (t.use) r.str_into(t.file, sizeof t.file);
    if (i < MODEL3_MAX_TEXTURES) m->textures.push_back(t);
  }
  if (l.textureOptions) {
    m->textureOption = r.i16();
    m->textureScale = r.f32();
  }

  // Materials (surplus ones beyond the table are read and dropped).
  int32_t fileMaterials = Count(r, false, 73);
  m->materials.clear();
  for (int32_t i = 0; i < fileMaterials && r.ok(); ++i) {
    MODEL3_MATERIAL mat;
    ReadMaterial(r, l, mat);
    if (i < MODEL3_MAX_MATERIALS) m->materials.push_back(std::move(mat));
  }

  m->lighting = r.i32();
  m->colorSource = r.i32();
  m->value1 = r.i32();
  m->value2 = r.f32();
  if (l.tessLevel) m->tessLevel = r.i16();

  // Motions.
  int32_t fileMotions = 0;
  if (l.motions) {
    // Each motion needs at least 12 bytes. Its leading i32 is read and ignored; the writer puts 1
    // there.
    fileMotions = Count(r, false, 4 + 4 + 4);
    m->motions.clear();
    for (int32_t i = 0; i < fileMotions && r.ok(); ++i) {
      MODEL3_MOTION mo;
      r.i32();
      if (l.motionMaterialKeys) {
        // Key tracks follow the file's material count, not the kept one, so keys of dropped
        // materials are read and thrown away.
        for (int32_t j = 0; j < fileMaterials && r.ok(); ++j) {
          int32_t keys = Count(r, false, 24);
          for (int32_t k = 0; k < keys && r.ok(); ++k) {
            MATERIAL_KEY key;
            ReadMaterialKey(r, key);
            if (j < MODEL3_MAX_MATERIALS && k < MODEL3_MAX_MATERIAL_KEYS)
              mo.materialTracks[size_t(j)].keys.push_back(key);
          }
        }
      }
      r.str_into(mo.name, sizeof mo.name);
      mo.frameCount = r.i32();
      if (l.motionLoop) {
        mo.loop = r.u8();
        mo.next = r.i16();
      }
      if (i < MODEL3_MAX_MOTIONS) m->motions.push_back(std::move(mo));
    }
  }
  // Bone tracks are kept only for kept motions, so track k of each bone still belongs to motion k.
  const int32_t keptMotions = m->motionCount();

  // Bones.
  int32_t fileBones = Count(r, false, 4);
  // Bones past MODEL3_MAX_BONES are read into a scratch record and discarded.
  m->boneCount = fileBones < MODEL3_MAX_BONES ? fileBones : MODEL3_MAX_BONES;
  for (int32_t i = 0; i < fileBones && r.ok(); ++i) {
    MODEL3_BONE scratch;
    MODEL3_BONE& b = i < MODEL3_MAX_BONES ? m->bones[size_t(i)] : scratch;
    b.tracks.clear();
    if (l.fullBones) {
      r.str_into(b.name, sizeof b.name);
      b.parent = r.i32();
      ReadFloats(r, b.restTranslation, 3);
      ReadFloats(r, b.restRotation, 4);
      ReadFloats(r, b.restScale, 3);
      for (int32_t mo = 0; mo < fileMotions && r.ok(); ++mo) {
        // Each bone key takes 44 bytes: an i32 frame and ten floats.
        int32_t keys = Count(r, false, 44);
        std::vector<BONE_KEY> track(static_cast<size_t>(keys));
        for (auto& k : track) ReadBoneKey(r, k);
        if (mo < keptMotions) b.tracks.push_back(std::move(track));
      }
    } else {
      // The oldest files only say how many keys each bone had.
      int32_t keys = r.i32();
      if (keys < 0) keys = 0;
      if (keys > 65536) {
        r.fail();
        break;
      }
      b.tracks.assign(1, std::vector<BONE_KEY>(size_t(keys)));
    }
  }

  // What older versions appended after the bones.
  if (l.appendedLoops >= 2) {
    for (int32_t j = 0; j < fileMaterials && r.ok(); ++j) {
      uint8_t test = r.u8();
      int16_t ref = r.i16();
      if (j < m->materialCount()) {
        m->materials[size_t(j)].alphaTest = test;
        m->materials[size_t(j)].alphaRef = ref;
      }
    }
    for (int32_t i = 0; i < fileMotions && r.ok(); ++i) {
      uint8_t loop = r.u8();
      int16_t next = r.i16();
      if (i < keptMotions) {
        m->motions[size_t(i)].loop = loop;
        m->motions[size_t(i)].next = next;
      }
    }
  }
  // Version 2009000 also appends every material's scroll values and then its zWrite byte.
  if (l.appendedLoops >= 4) {
    for (int32_t j = 0; j < fileMaterials && r.ok(); ++j) {
      uint8_t on = r.u8();
      int32_t u = 0, v = 0;
      if (on == 1) {
        u = r.i32();
        v = r.i32();
      }
      if (j < m->materialCount()) {
        auto& mat = m->materials[size_t(j)];
        mat.scrollOn = on;
        mat.scrollU = u;
        mat.scrollV = v;
      }
    }
    for (int32_t j = 0; j < fileMaterials && r.ok(); ++j) {
      uint8_t z = r.u8();
      if (j < m->materialCount()) m->materials[size_t(j)].zWrite = z;
    }
  }
  // A short read anywhere makes the whole file damaged, and `out` keeps what it held.
  if (!r.ok()) return {ReadStatus::Damaged, version};

  m->version = version;
  // Indices are clamped here, before the record is handed over, so later readers of the model need
  // not check them.
  Model3_Sanitize(*m);
  out = std::move(*m);
  return {ReadStatus::Ok, version};
}

namespace {

void WriteFloats(BinaryWriter& w, const float* f, int n) {
  for (int i = 0; i < n; ++i) w.f32(f[i]);
}
void WriteSkin(BinaryWriter& w, const SKIN_BIND& s) {
  w.u8(s.b0);
  w.u8(s.b1);
  w.f32(s.weight);
  w.u8(s.flag);
}
void WritePolygon(BinaryWriter& w, const MODEL3_POLYGON& p) {
  int n = p.cornerCount > 4 ? 4 : p.cornerCount;
  w.u8(uint8_t(n));
  for (int k = 0; k < n; ++k) {
    w.i32(p.corners[k].position);
    w.i32(p.corners[k].normal);
    w.i32(p.corners[k].color);
    w.i32(p.corners[k].uv);
  }
  w.i32(p.material);
}
// Writes at most cap characters, so a field lacking a terminator is not read past its end.
void WriteName(BinaryWriter& w, const char* text, size_t cap) { w.str(std::string(text, strnlen(text, cap))); }

}  // namespace

// Always writes the current layout: 32-bit counts apart from the i16 texture count, 7-byte skin,
// and every optional block that KxpLayout enables for 2020000, in the order the reader expects.
std::vector<uint8_t> KXP_Serialize(const MODEL3_DATA& m) {
  BinaryWriter w;
  w.bytes("KXP", 3);
  w.i32(MODEL3_CURRENT_VERSION);
  w.i32(m.positionCount());
  w.i32(m.normalCount());
  w.i32(m.colorCount());
  w.i32(m.uvCount());
  for (auto& p : m.positions) WriteFloats(w, p.data(), 3);
  for (auto& n : m.normals) WriteFloats(w, n.data(), 3);
  for (auto& c : m.colors) WriteFloats(w, c.data(), 4);
  for (auto& u : m.uvs) WriteFloats(w, u.data(), 2);
  for (int32_t i = 0; i < m.positionCount(); ++i)
    WriteSkin(w, size_t(i) < m.skin.size() ? m.skin[size_t(i)] : SKIN_BIND{});
  w.i32(m.polygonCount());
  for (auto& p : m.polygons) WritePolygon(w, p);
  w.i16(int16_t(m.textureCount()));
  for (auto& t : m.textures) {
    w.i32(t.use);
    if (t.use == 1) WriteName(w, t.file, sizeof t.file);
  }
  w.i16(m.textureOption);
  w.f32(m.textureScale);
  w.i32(m.materialCount());
  for (auto& mat : m.materials) {
    WriteName(w, mat.name, sizeof mat.name);
    w.i32(mat.textureSlot);
    WriteFloats(w, mat.diffuse, 4);
    w.i32(mat.drawType);
    w.u8(mat.importByte);
    w.i32(mat.valueA);
    w.i32(mat.valueB);
    w.f32(mat.floatA);
    w.f32(mat.floatB);
    w.i32(mat.doubleSided);
    w.i32(mat.valueC);
    w.i32(mat.mirror);
    w.i32(mat.specularOn);
    for (int32_t c : mat.specular) w.i32(c);
    w.u8(mat.textureOn);
    w.i16(mat.blendMode);
    w.u8(mat.castShadow);
    w.i16(mat.shadowValue);
    w.u8(mat.bloom);
    w.f32(mat.bloomValue);
    w.u8(mat.bloomByte);
    w.f32(mat.bloomValue2);
    w.u8(mat.bumpOn);
    w.i16(mat.bumpTexture);
    w.u8(mat.displaceOn);
    w.i16(mat.displaceTexture);
    w.f32(mat.displaceScale);
    w.u8(mat.reflective);
    w.i16(mat.reflectValue);
    w.u8(mat.reflectByte);
    w.f32(mat.reflectivity);
    w.u8(mat.alphaTest);
    w.i16(mat.alphaRef);
    w.u8(mat.zWrite);
    size_t n = mat.subPositions.size();
    w.i32(int32_t(n));
    for (size_t i = 0; i < n; ++i) WriteFloats(w, mat.subPositions[i].data(), 3);
    // Short sub arrays are padded with zeros so each array writes exactly n entries, the count the
    // reader takes for all five.
    for (size_t i = 0; i < n; ++i) WriteFloats(w, i < mat.subNormals.size() ? mat.subNormals[i].data() : Float3{}.data(), 3);
    for (size_t i = 0; i < n; ++i) WriteFloats(w, i < mat.subColors.size() ? mat.subColors[i].data() : Float4{}.data(), 4);
    for (size_t i = 0; i < n; ++i) WriteFloats(w, i < mat.subUvs.size() ? mat.subUvs[i].data() : Float2{}.data(), 2);
    for (size_t i = 0; i < n; ++i) WriteSkin(w, i < mat.subSkin.size() ? mat.subSkin[i] : SKIN_BIND{});
    w.i32(int32_t(mat.subPolygons.size()));
    for (auto& p : mat.subPolygons) WritePolygon(w, p);
    w.u8(mat.scrollOn);
    if (mat.scrollOn == 1) {
      w.i32(mat.scrollU);
      w.i32(mat.scrollV);
    }
  }
  w.i32(m.lighting);
  w.i32(m.colorSource);
  w.i32(m.value1);
  w.f32(m.value2);
  w.i16(m.tessLevel);
  w.i32(m.motionCount());
  for (auto& mo : m.motions) {
    // Fills the i32 that the reader skips at the start of each motion.
    w.i32(1);
    // One key count per material, 0 where the motion has no track for that material.
    for (int32_t j = 0; j < m.materialCount(); ++j) {
      const auto* keys = size_t(j) < mo.materialTracks.size() ? &mo.materialTracks[size_t(j)].keys : nullptr;
      int32_t n = keys ? int32_t(keys->size()) : 0;
      w.i32(n);
      for (int32_t k = 0; k < n; ++k) {
        const MATERIAL_KEY& key = (*keys)[size_t(k)];
        w.i32(key.frame);
        w.i16(key.value);
        w.i16(key.textureSlot);
        for (int32_t v : key.values) w.i32(v);
      }
    }
    WriteName(w, mo.name, sizeof mo.name);
    w.i32(mo.frameCount);
    w.u8(mo.loop);
    w.i16(mo.next);
  }
  // The bone count is clamped to 0..MODEL3_MAX_BONES, and each bone gets one track per motion,
  // empty where it has fewer tracks.
  int32_t bones = m.boneCount < 0 ? 0 : m.boneCount > MODEL3_MAX_BONES ? MODEL3_MAX_BONES : m.boneCount;
  w.i32(bones);
  for (int32_t i = 0; i < bones; ++i) {
    const MODEL3_BONE& b = m.bones[size_t(i)];
    WriteName(w, b.name, sizeof b.name);
    w.i32(b.parent);
    WriteFloats(w, b.restTranslation, 3);
    WriteFloats(w, b.restRotation, 4);
    WriteFloats(w, b.restScale, 3);
    for (int32_t mo = 0; mo < m.motionCount(); ++mo) {
      const std::vector<BONE_KEY>* track = size_t(mo) < b.tracks.size() ? &b.tracks[size_t(mo)] : nullptr;
      int32_t n = track ? int32_t(track->size()) : 0;
      w.i32(n);
      for (int32_t k = 0; k < n; ++k) {
        const BONE_KEY& key = (*track)[size_t(k)];
        w.i32(key.frame);
        WriteFloats(w, key.translation, 3);
        WriteFloats(w, key.rotation, 4);
        WriteFloats(w, key.scale, 3);
      }
    }
  }
  return std::move(w.buffer());
}

namespace {

// Exact comparison of float tuples, as the library always compared vertices:
// -0 equals 0 and a NaN equals nothing.
template <size_t N>
struct ExactKey {
  std::array<float, N> v;
  bool operator==(const ExactKey& o) const {
    for (size_t i = 0; i < N; ++i)
      if (!(v[i] == o.v[i])) return false;
    return true;
  }
};
template <size_t N>
struct ExactHash {
  // Mixes each float's bit pattern in turn; folding -0 first keeps equal keys in one bucket, as
  // operator== needs. A NaN never compares equal, so every corner holding one becomes its own
  // vertex.
  size_t operator()(const ExactKey<N>& k) const {
    size_t h = 1469598103934665603ull;
    for (float f : k.v) {
      if (f == 0.0f) f = 0.0f;   // -0 and 0 hash alike
      uint32_t u;
      std::memcpy(&u, &f, 4);
      h = (h ^ u) * 1099511628211ull;
    }
    return h;
  }
};

}  // namespace

// For each material, rebuilds a vertex array holding each distinct mix of position, normal, colour
// and uv once, plus a triangle list indexing it. KXP_Write runs it before each save. A quad with
// corners 0, 1, 2, 3 becomes the triangles (0,1,2) and (0,2,3).
void Model3_SubMeshBuild(MODEL3_DATA& m, int maxPolygons) {
  for (int32_t j = 0; j < m.materialCount(); ++j) {
    MODEL3_MATERIAL& mat = m.materials[size_t(j)];
    mat.subPositions.clear();
    mat.subNormals.clear();
    mat.subColors.clear();
    mat.subUvs.clear();
    mat.subSkin.clear();
    mat.subPolygons.clear();
    std::unordered_map<ExactKey<12>, int32_t, ExactHash<12>> seen;
    auto vertexOf = [&](const MODEL3_CORNER& c) -> int32_t {
      // A model may lack normals, colours or uvs: those read as zero.
      ExactKey<12> key{};
      // Key layout: floats 0-2 position, 3-5 normal, 6-9 colour, 10-11 uv; an index outside its
      // array leaves those floats at zero.
      if (c.position >= 0 && c.position < m.positionCount())
        std::memcpy(&key.v[0], m.positions[size_t(c.position)].data(), 12);
      if (c.normal >= 0 && c.normal < m.normalCount()) std::memcpy(&key.v[3], m.normals[size_t(c.normal)].data(), 12);
      if (c.color >= 0 && c.color < m.colorCount()) std::memcpy(&key.v[6], m.colors[size_t(c.color)].data(), 16);
      if (c.uv >= 0 && c.uv < m.uvCount()) std::memcpy(&key.v[10], m.uvs[size_t(c.uv)].data(), 8);
      auto it = seen.find(key);
      if (it != seen.end()) return it->second;
      int32_t index = int32_t(mat.subPositions.size());
      seen.emplace(key, index);
      mat.subPositions.push_back({key.v[0], key.v[1], key.v[2]});
      mat.subNormals.push_back({key.v[3], key.v[4], key.v[5]});
      mat.subColors.push_back({key.v[6], key.v[7], key.v[8], key.v[9]});
      mat.subUvs.push_back({key.v[10], key.v[11]});
      // The binding comes from the corner's position index, so corners sharing a position share
      // its binding.
      mat.subSkin.push_back(c.position >= 0 && size_t(c.position) < m.skin.size() ? m.skin[size_t(c.position)]
                                                                                  : SKIN_BIND{});
      return index;
    };
    for (const MODEL3_POLYGON& p : m.polygons) {
      // Only this material's polygons with three or more corners; corners past the fourth are
      // ignored.
      if (p.material != j || p.cornerCount < 3) continue;
      int corners = p.cornerCount > 4 ? 4 : p.cornerCount;
      for (int k = 0; k + 2 < corners; ++k) {
        MODEL3_POLYGON t;
        t.cornerCount = 3;
        t.material = j;
        const int order[3] = {0, k + 1, k + 2};
        for (int c = 0; c < 3; ++c) t.corners[c].position = vertexOf(p.corners[order[c]]);
        mat.subPolygons.push_back(t);
      }
    }
    // A mirrored material gets a second copy of every sub-vertex with the x of position and normal
    // negated and a default skin binding.
    if (mat.mirror) {
      const int32_t n = int32_t(mat.subPositions.size());
      for (int32_t i = 0; i < n; ++i) {
        Float3 pos = mat.subPositions[size_t(i)], nor = mat.subNormals[size_t(i)];
        pos[0] = -pos[0];
        nor[0] = -nor[0];
        mat.subPositions.push_back(pos);
        mat.subNormals.push_back(nor);
        mat.subColors.push_back(mat.subColors[size_t(i)]);
        mat.subUvs.push_back(mat.subUvs[size_t(i)]);
        mat.subSkin.push_back(SKIN_BIND{});
      }
      const size_t triangles = mat.subPolygons.size();
      // Mirrored triangles stop once the material holds maxPolygons triangles, the originals
      // counted in.
      for (size_t t = 0; t < triangles && int(mat.subPolygons.size()) < maxPolygons; ++t) {
        MODEL3_POLYGON src = mat.subPolygons[t];
        MODEL3_POLYGON q;
        q.cornerCount = src.cornerCount;
        q.material = src.material;
        for (int c = 0; c < 3; ++c) {
          // Corners are taken in reverse (2, 1, 0) and shifted by n, reversing the winding: with n
          // = 4, triangle (0,1,2) becomes (6,5,4).
          int32_t copy = src.corners[2 - c].position + n;
          q.corners[c] = {copy, copy, copy, copy, 0};
        }
        mat.subPolygons.push_back(q);
      }
    }
    // The work arrays are reset to the new sub-vertex count, mirrored copies included.
    mat.workPositions.assign(mat.subPositions.size(), Float3{});
    mat.workNormals.assign(mat.subPositions.size(), Float3{});
  }
}

}  // namespace KX_Lib
