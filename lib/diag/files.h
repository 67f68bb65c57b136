// Path utilities, file tests and the open/save/folder dialogs.
//
// Results of the text operations live in a buffer of the operation, valid
// until its next call, as games written for the library expect.
// Calls (through KX): core.
#pragma once

#include <string>

struct KxWindow;

class KxFiles {
 public:
  // Dialogs. On a desktop with zenity installed they are real dialogs;
  // otherwise (headless, tests, no zenity) they answer "" as a cancel does.
  const char* File_OpenDialog(KxWindow* owner, const char* ext, const char* title, const char* initialName);
  const char* File_OpenMultiDialog(KxWindow* owner, const char* ext, const char* title, const char* initialName);
  const char* File_OpenFilterDialog(KxWindow* owner, const char* filter, const char* title, const char* initialName);
  const char* File_SaveDialog(KxWindow* owner, const char* ext, const char* title, const char* initialName);
  bool Folder_Dialog(char* buffer256);
  void Folder_DialogSet(const char* folder);

  // Whether a file can be opened for reading, and deleting one. Paths are
  // Windows paths as games write them: '\\' or '/', any letter case.
  bool File_Exists(const char* path);
  bool File_Delete(const char* path);
  // Deletes every file of the folder whose extension has one to three characters.
  void File_DeleteAll(const char* folder);
  long File_Size(const char* path);          // -1 when missing
  int File_LineCount(const char* path);      // -1 when the file cannot be opened
  const char* File_Ext(const char* path);
  const char* File_StripExt(const char* path);
  const char* File_Folder(const char* path);
  int Dir_Set(const char* folder);            // 0 on success
  bool Desktop_Folder(char* buffer256);

  // The boxes every loader of the library's own formats shows for a file of
  // another format, a version older than the oldest it reads and one newer
  // than the newest ("KXA", "Map3", ...).
  enum class FormatMessage { NotFormat, TooOld, TooNew };
  void File_FormatMessage(FormatMessage kind, const char* format, const char* path);

  std::string DialogFolder;                   // initial folder of the open and save dialogs

 private:
  std::string extBuf_, stripBuf_, folderBuf_, openBuf_, multiBuf_, filterBuf_, saveBuf_;
};

