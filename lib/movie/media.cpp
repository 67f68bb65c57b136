// The media player. This build has no media decoder yet: every file fails
// to open, exactly as a file that cannot be opened does.
#include "kx.h"

bool KxMediaPlayer::Play(const char* file, bool looped) {
  std::string p = file ? file : "";
  if (!p.empty() && p == path) return true;
  KX.LogPrint("Media.Play() %s", p.c_str());
  if (!path.empty()) Stop();
  KX.LogPrint("Media.Play() *** Error ***");
  Stop();
  return false;
}

void KxMediaPlayer::Stop() {
  KX.LogPrint("Media.Stop()");
  playing = 0;
  video = false;
  path.clear();
  KX.ClockRestartRequest();
}
