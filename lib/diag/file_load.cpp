// The loaders' common start and end. See file_load.h.
#include "diag/file_load.h"

#include <string>

#include "diag/resolve.h"
#include "kx.h"

bool File_LoadName(const char* path) {
  if (path && *path) return true;
  KX.MessageShow("ファイル名が指定されていません。");
  return false;
}

bool File_LoadOpen(const char* path, std::vector<uint8_t>& bytes) {
  if (!File_LoadName(path)) return false;
  if (File_ReadAll(path, bytes)) return true;
  KX.LogPrint("%s を開くことができませんでした。", path);
  return false;
}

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
