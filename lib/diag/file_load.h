// The road every loader of the library's own formats takes: open the file,
// hand its bytes to the format's reader, and report what the reader made
// of them with the format's own messages.
//
//   std::vector<uint8_t> bytes;
//   if (!File_LoadOpen(path, bytes)) return -1;
//   MAP3 read;
//   if (!File_LoadReport(MAP3_Read(bytes.data(), bytes.size(), read), "Map3", path)) return -1;
//
// A reader never shows anything itself: it says what it found in a
// ReadResult, and the loader (or kxtool, or a test) decides what to say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What a reader made of a file image.
enum class ReadStatus {
  Ok,
  NotFormat,        // another format's tag
  TooOld,           // a version older than the oldest the reader knows
  TooNew,           // newer than the newest
  Damaged,          // tag and version are right, the records are not
  UnknownVersion,   // a version between known ones that the format reads nothing of
  TooManyItems,     // more records than the library's table holds
};

// The status and the version word the file holds (0 when it is too short
// to hold one), so that nobody reads the header again to learn it.
struct ReadResult {
  ReadStatus status = ReadStatus::Ok;
  int32_t version = 0;

  ReadResult() = default;
  ReadResult(ReadStatus s, int32_t v) : status(s), version(v) {}
  explicit operator bool() const { return status == ReadStatus::Ok; }
  bool operator==(ReadStatus s) const { return status == s; }
};

// The start that most formats share: a three-letter tag and the version
// word. NotFormat for another tag (or none), TooOld and TooNew outside
// oldest..newest, otherwise Ok; the version in every case.
ReadResult File_ReadHeader(const uint8_t* data, size_t size, const char* tag, int32_t oldest, int32_t newest);

// The start of every load: without a name, the box "ファイル名が指定されていません。";
// a file that cannot be read, "<path> を開くことができませんでした。" in the log.
// Either fails the load. File_LoadName is the first half alone, for loaders
// that set up their slot between the two.
bool File_LoadName(const char* path);
bool File_LoadOpen(const char* path, std::vector<uint8_t>& bytes);

// The end: another format's tag, a version too old or too new show the box
// the library shows for them ("<path> は、<format>形式ではありません。", ...);
// damaged records are the log line "*** Load Error *** <path> : <format>形式
// のデータが壊れています。" (only "*** Load Error *** <path>" for the formats
// whose line never named the format: pass namesFormat false). True when the
// load goes on: Ok, or a version the format reads nothing of.
bool File_LoadReport(const ReadResult& result, const char* format, const char* path, bool namesFormat = true);
