// The loaders' common start and end. See file_load.h.
#include "diag/file_load.h"

#include <cstring>
#include <string>

#include "binary_reader.h"
#include "diag/resolve.h"
#include "kx.h"

// The version is read before the tag is compared, so it is returned with every status: a version 6
// file read with oldest 2 and newest 5 gives TooNew, 6.
ReadResult File_ReadHeader(const uint8_t* data, size_t size, const char* tag, int32_t oldest, int32_t newest) {
  BinaryReader r(data, size);
  char magic[3];
  r.bytes(magic, 3);
  const int32_t version = r.i32();
  if (std::memcmp(magic, tag, 3) != 0) return {ReadStatus::NotFormat, version};
  if (version < oldest) return {ReadStatus::TooOld, version};
  if (version > newest) return {ReadStatus::TooNew, version};
  return {ReadStatus::Ok, version};
}

// An empty string fails the same way a null one does, with the same box.
bool File_LoadName(const char* path) {
  if (path && *path) return true;
  KX.MessageShow("ファイル名が指定されていません。");
  return false;
}

bool File_LoadOpen(const char* path, std::vector<uint8_t>& bytes) {
  // Without a name, only the box is shown; the log line is for a name whose file cannot be read.
  if (!File_LoadName(path)) return false;
  if (File_ReadAll(path, bytes)) return true;
  KX.LogPrint("%s を開くことができませんでした。", path);
  return false;
}

// UnknownVersion passes as Ok does. Damaged and TooManyItems leave the switch for the log line,
// and the three header failures show a box instead.
bool File_LoadReport(const ReadResult& result, const char* format, const char* path, bool namesFormat) {
  switch (result.status) {
    case ReadStatus::Ok:
    case ReadStatus::UnknownVersion:
      return true;
    case ReadStatus::NotFormat:
      KX.File_FormatMessage(KxFiles::FormatMessage::NotFormat, format, path);
      return false;
    case ReadStatus::TooOld:
      KX.File_FormatMessage(KxFiles::FormatMessage::TooOld, format, path);
      return false;
    case ReadStatus::TooNew:
      KX.File_FormatMessage(KxFiles::FormatMessage::TooNew, format, path);
      return false;
    case ReadStatus::Damaged:
    case ReadStatus::TooManyItems:
      break;
  }
  if (namesFormat)
    KX.LogPrint("*** Load Error *** %s : %s形式のデータが壊れています。", path, format);
  else
    KX.LogPrint("*** Load Error *** %s", path);
  return false;
}
