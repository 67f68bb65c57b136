// KXV files for the movie tests, laid out field by field from the format's
// description (not with the library's writer), so a mistake in the reader
// cannot hide behind the same mistake in the fixture.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "anim/byte_builder.h"

namespace kxv {

struct Key {
  int frame = 0;
  int flag = 1;
  int number = 0;
  float pos[3] = {0, 0, 0};
  float rot[3] = {0, 0, 0};
  float extra[4] = {0, 0, 0, 0};
  float scale[3] = {1, 1, 1};
  float color[4] = {255, 255, 255, 255};
  float target[3] = {0, 0, 0};
};

struct Item {
  std::string name = "item";
  int type = 0;
  std::vector<Key> keys;
  std::string folder, file, text3;
  int settingD = 0;
  int settings[3] = {0, 0, 0};
  std::string closingName;       // older versions: the name read again at the end ("" = name)
  int closingD = -1;             // older versions: setting D read again at the end (-1 = settingD)
  int keyCountField = -1;        // -1: keys.size()
};

struct Movie {
  int version = 2010000;
  int frames = 180;
  std::vector<Item> items;
  int itemCountField = -1;       // -1: items.size()
  int musicFlag = 0;
  std::string musicFolder, musicFile;
  std::vector<std::pair<std::string, std::string>> sounds;   // sounds 1, 2, ...: folder, file
  std::vector<std::string> captions;                         // captions 1, 2, ...
  int chain = 0;
  std::string next;
  int shader = 0;
  int mapFlag = 0;
  std::string mapFolder, mapFile;
  int musicVolume = 100;
  std::vector<int> volumes;      // sounds 1, 2, ...; missing ones written as 100
};

inline bool FullKey(int version, int type) {
  return (type >= 0 && type <= 4) || (version == 2010000 && (type == 10 || type == 11));
}

inline bool FileBlock(int version, int type) {
  return (type >= 0 && type <= 4) || (type == 10 && version >= 2006060) || (type == 11 && version == 2010000);
}

inline std::string Build(const Movie& m) {
  const int v = m.version;
  ByteBuilder b;
  b.raw("KXV").i32(v).i32(m.frames).i32(m.itemCountField >= 0 ? m.itemCountField : int(m.items.size()));
  for (const Item& it : m.items) {
    b.str(it.name).i32(it.keyCountField >= 0 ? it.keyCountField : int(it.keys.size()));
    b.i32(it.type).i32(it.settings[0]).i32(it.settings[1]).i32(it.settings[2]);
    for (const Key& k : it.keys) {
      b.i32(k.frame);
      if (v >= 2006060) b.u8(uint8_t(k.flag));
      b.i32(k.number);
      auto f = [&](const float* p, int n) {
        for (int i = 0; i < n; ++i) b.f32(p[i]);
      };
      if (FullKey(v, it.type)) {
        f(k.pos, 3);
        f(k.rot, 3);
        if (v != 2004050) f(k.extra, 4);
        f(k.scale, 3);
        f(k.color, 4);
      } else if (it.type == 5) {
        f(k.pos, 3);
        f(k.target, 3);
      } else if (it.type == 6) {
        f(k.color, 4);
      }
    }
  }
  for (const Item& it : m.items)
    if (FileBlock(v, it.type)) b.str(it.folder).str(it.file).str(it.text3).i32(it.settingD);
  b.i32(m.musicFlag);
  if (m.musicFlag == 1) b.str(m.musicFolder).str(m.musicFile);
  b.i32(int(m.sounds.size()) + 1);
  for (auto& s : m.sounds) b.str(s.first).str(s.second);
  b.i32(int(m.captions.size()) + 1);
  for (auto& c : m.captions) b.str(c);
  b.i32(m.chain).str(m.next);
  if (v == 2010000) {
    b.u8(uint8_t(m.shader)).u8(uint8_t(m.mapFlag));
    if (m.mapFlag == 1) b.str(m.mapFolder).str(m.mapFile);
    b.i32(m.musicVolume);
    for (size_t s = 0; s < m.sounds.size(); ++s) b.i32(s < m.volumes.size() ? m.volumes[s] : 100);
  } else {
    for (const Item& it : m.items) b.str(it.closingName.empty() ? it.name : it.closingName).i32(it.closingD >= 0 ? it.closingD : it.settingD);
  }
  return b.bytes();
}

inline Key K(int frame, float x = 0, float y = 0) {
  Key k;
  k.frame = frame;
  k.pos[0] = x;
  k.pos[1] = y;
  return k;
}

}  // namespace kxv
