// Map3 files (versions 2002000, 2002010, 2020000, 2020100, 2021000) and
// MapData files (2021000): readers and the MapData writer, over byte
// buffers. Map3_Load and MapData_Load/Save do the file side.
#include <algorithm>
#include <cstring>

#include "binary_reader.h"
#include "map/map3.h"

using namespace KX_Lib;

// Each of the 100 six-float rows starts as five zeros and a 5, and each five-float row as four
// zeros and a 5; the path gets the name of a new, unsaved map.
MAP3::MAP3() {
  for (auto& r : six) {
    std::fill(std::begin(r), std::end(r), 0.0f);
    r[5] = 5.0f;
  }
  for (auto& r : five) {
    std::fill(std::begin(r), std::end(r), 0.0f);
    r[4] = 5.0f;
  }
  std::strcpy(path, "新規.Map3");
}

MAPDATA::MAPDATA() { std::strcpy(path, "新規.MapData"); }

namespace {

void Floats(BinaryReader& r, float* v, int n) {
  for (int i = 0; i < n; ++i) v[i] = r.f32();
}

// Reads a 4-byte count and then that many strings, replacing the one empty string a list starts
// with, so a count of 0 leaves the list empty. Each string is cut to 255 bytes to keep the
// 256-character limit of these lists.
bool ReadStrings(BinaryReader& r, MAP3_STRINGS& list) {
  int32_t n = r.count(4);
  if (!r.ok()) return false;
  list.assign(size_t(n), std::string());
  for (std::string& s : list) {
    s = r.str();
    if (s.size() > 255) s.resize(255);
  }
  return r.ok();
}

// The form follows the file version: 1 (2020000) has only folder and file; 2 (2020100) adds the
// value and two vectors; 3 (2021000) also adds a string list. The 8 is the fewest bytes a model
// can take: two 4-byte name lengths.
bool ReadModels(BinaryReader& r, MAP3& m, int form) {
  int32_t n = r.count(8);
  if (!r.ok()) return false;
  m.models.assign(size_t(n), MAP3_MODEL{});
  for (MAP3_MODEL& e : m.models) {
    r.str_into(e.folder, sizeof e.folder);
    r.str_into(e.file, sizeof e.file);
    if (form >= 2) {
      e.value = r.i32();
      Floats(r, e.vector1, 3);
      Floats(r, e.vector2, 3);
    }
    if (form >= 3 && !ReadStrings(r, e.strings)) return false;
    if (!r.ok()) return false;
  }
  return r.ok();
}

// 41 is the fewest bytes a placement takes: model index 4, shown flag 1, and nine floats at 36.
// Only form 2 (version 2021000) adds a string list to each placement.
bool ReadPlacements(BinaryReader& r, MAP3& m, int form) {
  int32_t n = r.count(41);
  if (!r.ok()) return false;
  m.placements.assign(size_t(n), MAP3_PLACEMENT{});
  for (MAP3_PLACEMENT& p : m.placements) {
    p.model = r.i32();
    p.shown = r.u8();
    Floats(r, p.position, 3);
    Floats(r, p.rotation, 3);
    Floats(r, p.scale, 3);
    if (form >= 2 && !ReadStrings(r, p.strings)) return false;
    if (!r.ok()) return false;
  }
  return r.ok();
}

// 45 is one flag byte, nine floats (36 bytes) and the two 4-byte name lengths.
bool ReadEffects(BinaryReader& r, MAP3& m) {
  int32_t n = r.count(37 + 8);
  if (!r.ok()) return false;
  m.effects.assign(size_t(n), MAP3_EFFECT{});
  for (MAP3_EFFECT& e : m.effects) {
    e.flag = r.u8();
    Floats(r, e.position, 3);
    Floats(r, e.rotation, 3);
    Floats(r, e.vector3, 3);
    r.str_into(e.folder, sizeof e.folder);
    r.str_into(e.file, sizeof e.file);
    if (!r.ok()) return false;
  }
  return r.ok();
}

bool ReadNamed(BinaryReader& r, MAP3& m, int form) {
  int32_t n = r.count(form == 1 ? 25 + 4 + 4 : 25 + 4 + 4);
  if (!r.ok()) return false;
  m.named.assign(size_t(n), MAP3_NAMED{});
  for (MAP3_NAMED& e : m.named) {
    e.flag = r.u8();
    Floats(r, e.vector1, 3);
    Floats(r, e.vector2, 3);
    // In form 2 the name sits inside each record, between the vectors and the string list.
    if (form == 2) r.str_into(e.name, sizeof e.name);
    if (!ReadStrings(r, e.strings)) return false;
  }
  // The older form keeps the names together after the records.
  if (form == 1)
    for (MAP3_NAMED& e : m.named) r.str_into(e.name, sizeof e.name);
  return r.ok();
}

// The body is read in file order: bounds, six-float rows, five-float rows, the map model name,
// then the extra models. Version 2002000 has no bounds and no five-float rows, and versions before
// 2020000 end after the extras. Rows past 100 are still read, so that the reader stays on the next
// field. For example, with a = 150 all 150 rows are consumed, rows 0-99 are kept and sixCount
// becomes 100.
bool ReadMap3Body(BinaryReader& r, int32_t version, MAP3& m) {
  if (version != MAP3_VERSION_2002000) Floats(r, m.bounds, 6);
  int32_t a = r.count(24);
  if (!r.ok()) return false;
  for (int32_t i = 0; i < a; ++i) {
    float row[6];
    Floats(r, row, 6);
    if (i < MAP3_SIX_MAX) std::memcpy(m.six[i], row, sizeof row);
  }
  m.sixCount = std::min(a, int32_t(MAP3_SIX_MAX));
  if (version != MAP3_VERSION_2002000) {
    int32_t b = r.count(20);
    if (!r.ok()) return false;
    for (int32_t i = 0; i < b; ++i) {
      float row[5];
      Floats(r, row, 5);
      if (i < MAP3_FIVE_MAX) std::memcpy(m.five[i], row, sizeof row);
    }
    m.fiveCount = std::min(b, int32_t(MAP3_FIVE_MAX));
  }
  r.str_into(m.mapModelName, sizeof m.mapModelName);
  int32_t c = r.count(4);
  if (!r.ok()) return false;
  // An extra entry carries a name only when its flag is 1. Entries past the tenth are read so that
  // the data after them lines up, then dropped.
  for (int32_t i = 0; i < c; ++i) {
    int32_t flag = r.i32();
    char name[256] = {};
    if (flag == 1) r.str_into(name, sizeof name);
    if (!r.ok()) return false;
    if (i < MAP3_EXTRA_MAX) {
      m.extraFlags[i] = flag;
      std::memcpy(m.extraNames[i], name, sizeof name);
    }
  }
  if (version < MAP3_VERSION_2020000) return r.ok();

  const int modelForm = version == MAP3_VERSION_2020000 ? 1 : version == MAP3_VERSION_2020100 ? 2 : 3;
  if (!ReadModels(r, m, modelForm)) return false;
  if (!ReadPlacements(r, m, version == MAP3_VERSION_2021000 ? 2 : 1)) return false;
  // Version 2020000 stores the named records before the effects, and later versions store them
  // after.
  if (version == MAP3_VERSION_2020000) return ReadNamed(r, m, 1) && ReadEffects(r, m);
  return ReadEffects(r, m) && ReadNamed(r, m, 2);
}

// Writes a 4-byte length and then the bytes with no terminator. strnlen stops at the array size
// when a name fills it.
void WriteName(BinaryWriter& w, const char* s, size_t cap) {
  size_t n = strnlen(s, cap);
  w.i32(int32_t(n));
  w.bytes(s, n);
}

}  // namespace

// The version is checked against the known range before `out` takes it. A value inside the range
// that names no known layout, such as 2010000, falls to the default case and returns Ok with only
// the version set.
ReadResult MAP3_Read(const uint8_t* data, size_t size, MAP3& out) {
  BinaryReader r(data, size);
  r.skip(3);   // the tag is not checked
  int32_t version = r.i32();
  if (!r.ok()) return {ReadStatus::Damaged, version};
  if (version < MAP3_VERSION_2002000) return {ReadStatus::TooOld, version};
  if (version > MAP3_VERSION_2021000) return {ReadStatus::TooNew, version};
  out.version = version;
  switch (version) {
    case MAP3_VERSION_2002000:
    case MAP3_VERSION_2002010:
    case MAP3_VERSION_2020000:
    case MAP3_VERSION_2020100:
    case MAP3_VERSION_2021000:
      return {ReadMap3Body(r, version, out) ? ReadStatus::Ok : ReadStatus::Damaged, version};
    default:
      return {ReadStatus::Ok, version};   // a version between the known ones: nothing more to read
  }
}

ReadResult MAPDATA_Read(const uint8_t* data, size_t size, MAPDATA& out) {
  BinaryReader r(data, size);
  r.skip(3);
  int32_t version = r.i32();
  if (!r.ok()) return {ReadStatus::Damaged, version};
  if (version < MAPDATA_VERSION_2021000) return {ReadStatus::TooOld, version};
  if (version > MAPDATA_VERSION_2021000) return {ReadStatus::TooNew, version};
  out.version = version;
  // 48 is the fewest bytes an entry takes: two name lengths (8), nine floats (36) and the string
  // count (4).
  int32_t n = r.count(8 + 36 + 4);
  if (!r.ok()) return {ReadStatus::Damaged, version};
  out.entries.assign(size_t(n), MAPDATA_ENTRY{});
  for (MAPDATA_ENTRY& e : out.entries) {
    r.str_into(e.folder, sizeof e.folder);
    r.str_into(e.file, sizeof e.file);
    Floats(r, e.offset, 3);
    Floats(r, e.vector2, 3);
    Floats(r, e.vector3, 3);
    if (!ReadStrings(r, e.strings)) return {ReadStatus::Damaged, version};
  }
  return {r.ok() ? ReadStatus::Ok : ReadStatus::Damaged, version};
}

// Writes the "MD3" tag, the given version and the entry count, then each entry's fields in the
// order MAPDATA_Read takes them.
std::vector<uint8_t> MAPDATA_Write(const MAPDATA& d, int32_t version) {
  BinaryWriter w;
  w.bytes("MD3", 3);
  w.i32(version);
  w.i32(int32_t(d.entries.size()));
  for (const MAPDATA_ENTRY& e : d.entries) {
    WriteName(w, e.folder, sizeof e.folder);
    WriteName(w, e.file, sizeof e.file);
    for (float f : e.offset) w.f32(f);
    for (float f : e.vector2) w.f32(f);
    for (float f : e.vector3) w.f32(f);
    w.i32(int32_t(e.strings.size()));
    for (const std::string& s : e.strings) w.str(s);
  }
  return std::move(w.buffer());
}
