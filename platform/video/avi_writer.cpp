// RIFF AVI with OpenDML. The layout, for readers of the bytes:
//
//   RIFF 'AVI '
//     LIST 'hdrl'  avih, LIST 'strl' (strh, strf, strn, indx), LIST 'odml' (dmlh)
//     LIST 'movi'  00db|00dc frames ..., ix00 (this part's chunk index)
//     idx1         AVI 1.0 index of the first part's frames
//   RIFF 'AVIX'                                (only past the part limit)
//     LIST 'movi'  frames ..., ix00
//   ...
//
// The super index 'indx' is written with room for kMaxParts entries, so no
// header ever has to move; its entries point at each part's 'ix00'.
#include "video/avi_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint64_t> g_partLimit{AviWriter::kDefaultPartLimit};

constexpr uint32_t kAvihSize = 56, kStrhSize = 56, kDmlhSize = 248;
constexpr uint32_t kIndxHeader = 24, kIndxEntry = 16;
constexpr uint32_t kAVIF_HASINDEX = 0x10, kAVIIF_KEYFRAME = 0x10;

}  // namespace

void AviWriter::SetPartLimitForTesting(uint64_t bytes) { g_partLimit = bytes ? bytes : kDefaultPartLimit; }

AviWriter::~AviWriter() { Abandon(); }

bool AviWriter::Fail(const std::string& why) {
  if (error_.empty()) error_ = why;
  failed_ = true;
  return false;
}

uint64_t AviWriter::Tell() const { return file_ ? uint64_t(ftello(file_)) : 0; }

bool AviWriter::Put(const void* p, size_t n) {
  if (failed_) return false;
  if (n && std::fwrite(p, 1, n, file_) != n) return Fail(std::string("write failed: ") + std::strerror(errno));
  return true;
}

bool AviWriter::PutAt(uint64_t at, const void* p, size_t n) {
  if (failed_) return false;
  const off_t back = ftello(file_);
  if (fseeko(file_, off_t(at), SEEK_SET) != 0 || std::fwrite(p, 1, n, file_) != n || fseeko(file_, back, SEEK_SET) != 0)
    return Fail(std::string("write failed: ") + std::strerror(errno));
  return true;
}

bool AviWriter::Open(const std::string& target, const AviStreamSettings& settings) {
  Abandon();
  error_.clear();
  failed_ = limitReached_ = writeFailed_ = false;
  s_ = settings;
  if (s_.width <= 0 || s_.height <= 0 || s_.rate <= 0 || s_.scale <= 0) return Fail("bad stream settings");
  target_ = target;
  tempPath_ = target + ".XXXXXX";
  const int fd = mkstemp(tempPath_.data());
  if (fd < 0) {
    tempPath_.clear();
    return Fail("cannot create a file beside " + target + ": " + std::strerror(errno));
  }
  fchmod(fd, 0644);   // mkstemp's 0600 would follow the file through the rename
  file_ = fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    return Fail("cannot write " + target);
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  partLimit_ = g_partLimit.load();
  chunkId_ = s_.compressed ? Avi_FourCC('0', '0', 'd', 'c') : Avi_FourCC('0', '0', 'd', 'b');
  part_ = 0;
  partEntries_.clear();
  firstPart_.clear();
  super_.clear();
  totalFrames_ = maxChunk_ = 0;
  if (!WriteHeaders()) {
    Abandon();
    return false;
  }
  return true;
}

bool AviWriter::WriteHeaders() {
  const BITMAPINFOHEADER& f0 = s_.format;
  BITMAPINFOHEADER bih = f0;
  bih.biSize = uint32_t(sizeof(BITMAPINFOHEADER) + s_.formatExtra.size());
  const uint32_t strfSize = bih.biSize;
  const uint32_t strfPadded = (strfSize + 1) & ~1u;
  const uint32_t strnSize = uint32_t(s_.name.size() + 1);
  const uint32_t strnPadded = (strnSize + 1) & ~1u;
  const uint32_t indxSize = kIndxHeader + kIndxEntry * kMaxParts;
  const uint32_t strlSize = 4 + (8 + kStrhSize) + (8 + strfPadded) + (8 + strnPadded) + (8 + indxSize);
  const uint32_t odmlSize = 4 + 8 + kDmlhSize;
  const uint32_t hdrlSize = 4 + (8 + kAvihSize) + (8 + strlSize) + (8 + odmlSize);

  Put32(Avi_FourCC('R', 'I', 'F', 'F'));
  riffSizeAt_ = Tell();
  Put32(0);
  Put32(Avi_FourCC('A', 'V', 'I', ' '));
  Put32(Avi_FourCC('L', 'I', 'S', 'T'));
  Put32(hdrlSize);
  Put32(Avi_FourCC('h', 'd', 'r', 'l'));

  // avih
  Put32(Avi_FourCC('a', 'v', 'i', 'h'));
  Put32(kAvihSize);
  Put32(uint32_t(uint64_t(1000000) * uint64_t(s_.scale) / uint64_t(s_.rate)));  // microseconds per frame
  avihMaxBytesAt_ = Tell();
  Put32(0);                          // max bytes per second, filled at Close
  Put32(0);                          // padding granularity
  Put32(kAVIF_HASINDEX);
  avihFramesAt_ = Tell();
  Put32(0);                          // frames of the first part
  Put32(0);                          // initial frames
  Put32(1);                          // streams
  avihBufferAt_ = Tell();
  Put32(0);
  Put32(uint32_t(s_.width));
  Put32(uint32_t(s_.height));
  for (int i = 0; i < 4; ++i) Put32(0);

  Put32(Avi_FourCC('L', 'I', 'S', 'T'));
  Put32(strlSize);
  Put32(Avi_FourCC('s', 't', 'r', 'l'));

  // strh
  Put32(Avi_FourCC('s', 't', 'r', 'h'));
  Put32(kStrhSize);
  Put32(Avi_FourCC('v', 'i', 'd', 's'));
  Put32(s_.handler);
  Put32(0);                          // flags
  Put32(0);                          // priority and language (two 16-bit words)
  Put32(0);                          // initial frames
  Put32(uint32_t(s_.scale));
  Put32(uint32_t(s_.rate));
  Put32(0);                          // start
  strhLengthAt_ = Tell();
  Put32(0);                          // length, filled at Close
  strhBufferAt_ = Tell();
  Put32(0);                          // suggested buffer size
  Put32(uint32_t(s_.quality));
  Put32(0);                          // sample size: frames vary in size
  const int16_t rc[4] = {0, 0, int16_t(s_.width), int16_t(s_.height)};
  Put(rc, sizeof rc);

  // strf
  Put32(Avi_FourCC('s', 't', 'r', 'f'));
  Put32(strfSize);
  Put(&bih, sizeof bih);
  Put(s_.formatExtra.data(), s_.formatExtra.size());
  if (strfPadded != strfSize) Put("", 1);

  // strn
  Put32(Avi_FourCC('s', 't', 'r', 'n'));
  Put32(strnSize);
  Put(s_.name.c_str(), strnSize);
  if (strnPadded != strnSize) Put("", 1);

  // indx: the super index, all entries reserved.
  Put32(Avi_FourCC('i', 'n', 'd', 'x'));
  Put32(indxSize);
  indxAt_ = Tell();
  const uint16_t longsPerEntry = 4;
  Put(&longsPerEntry, 2);
  const uint8_t subType = 0, type = 0;   // an index of indexes
  Put(&subType, 1);
  Put(&type, 1);
  Put32(0);                              // entries in use
  Put32(chunkId_);
  for (int i = 0; i < 3; ++i) Put32(0);
  std::vector<uint8_t> zeros(kIndxEntry * kMaxParts, 0);
  Put(zeros.data(), zeros.size());

  // odml / dmlh
  Put32(Avi_FourCC('L', 'I', 'S', 'T'));
  Put32(odmlSize);
  Put32(Avi_FourCC('o', 'd', 'm', 'l'));
  Put32(Avi_FourCC('d', 'm', 'l', 'h'));
  Put32(kDmlhSize);
  dmlhFramesAt_ = Tell();
  std::vector<uint8_t> dmlh(kDmlhSize, 0);
  Put(dmlh.data(), dmlh.size());

  Put32(Avi_FourCC('L', 'I', 'S', 'T'));
  moviSizeAt_ = Tell();
  Put32(0);
  moviStart_ = Tell();
  Put32(Avi_FourCC('m', 'o', 'v', 'i'));
  return !failed_;
}

bool AviWriter::BeginPart() {
  ++part_;
  Put32(Avi_FourCC('R', 'I', 'F', 'F'));
  riffSizeAt_ = Tell();
  Put32(0);
  Put32(Avi_FourCC('A', 'V', 'I', 'X'));
  Put32(Avi_FourCC('L', 'I', 'S', 'T'));
  moviSizeAt_ = Tell();
  Put32(0);
  moviStart_ = Tell();
  Put32(Avi_FourCC('m', 'o', 'v', 'i'));
  partEntries_.clear();
  return !failed_;
}

bool AviWriter::EndPart() {
  // The part's standard index ('ix00'), last in its 'movi' list.
  const uint64_t ixAt = Tell();
  const uint32_t n = uint32_t(partEntries_.size());
  const uint32_t ixSize = 24 + 8 * n;
  Put32(Avi_FourCC('i', 'x', '0', '0'));
  Put32(ixSize);
  const uint16_t longsPerEntry = 2;
  Put(&longsPerEntry, 2);
  const uint8_t subType = 0, type = 1;   // an index of chunks
  Put(&subType, 1);
  Put(&type, 1);
  Put32(n);
  Put32(chunkId_);
  const uint64_t base = moviStart_;
  Put(&base, 8);
  Put32(0);
  std::vector<uint32_t> entries;
  entries.reserve(size_t(n) * 2);
  for (const Entry& e : partEntries_) {
    entries.push_back(uint32_t(e.offset - base));
    entries.push_back(e.size | (e.key ? 0u : 0x80000000u));
  }
  Put(entries.data(), entries.size() * 4);
  super_.push_back({ixAt, 8 + ixSize, n});

  const uint64_t moviEnd = Tell();
  const uint32_t moviSize = uint32_t(moviEnd - moviStart_);
  PutAt(moviSizeAt_, &moviSize, 4);

  if (part_ == 0) {
    // The AVI 1.0 index: offsets from the 'movi' four-character code.
    Put32(Avi_FourCC('i', 'd', 'x', '1'));
    Put32(uint32_t(16 * firstPart_.size()));
    std::vector<uint32_t> idx;
    idx.reserve(firstPart_.size() * 4);
    for (const Entry& e : firstPart_) {
      idx.push_back(chunkId_);
      idx.push_back(e.key ? kAVIIF_KEYFRAME : 0);
      idx.push_back(uint32_t(e.offset - 8 - moviStart_));
      idx.push_back(e.size);
    }
    Put(idx.data(), idx.size() * 4);
  }
  const uint32_t riffSize = uint32_t(Tell() - riffSizeAt_ - 4);
  PutAt(riffSizeAt_, &riffSize, 4);
  return !failed_;
}

bool AviWriter::WriteFrame(const void* data, size_t size, bool keyFrame) {
  if (!file_) return Fail("no file is open");
  if (failed_ || limitReached_) return false;
  if (size > 0x7fffffffu) return Fail("frame too large");
  const uint64_t padded = (size + 1) & ~uint64_t(1);
  // What the part still has to hold after this frame: its chunk index and,
  // in the first part, the AVI 1.0 index.
  auto indexBytes = [&](size_t frames) {
    return uint64_t(32 + 8 * frames) + (part_ == 0 ? uint64_t(8 + 16 * frames) : 0);
  };
  const uint64_t used = Tell() - (riffSizeAt_ - 4);
  if (!partEntries_.empty() && used + 8 + padded + indexBytes(partEntries_.size() + 1) > partLimit_) {
    if (super_.size() + 1 >= kMaxParts) {
      // Not a failure of what was written: the file closes cleanly.
      limitReached_ = true;
      if (error_.empty()) error_ = "the recording reached its size limit";
      return false;
    }
    // Should the next part fail to start, Close finishes this one as it was.
    const PartState before{part_, riffSizeAt_, moviSizeAt_, moviStart_, super_.size(), partEntries_};
    if (!EndPart() || !BeginPart()) {
      part_ = before.part;
      riffSizeAt_ = before.riffSizeAt;
      moviSizeAt_ = before.moviSizeAt;
      moviStart_ = before.moviStart;
      super_.resize(before.superEntries);
      partEntries_ = before.entries;
      return false;
    }
  }
  Put32(chunkId_);
  Put32(uint32_t(size));
  const uint64_t at = Tell();
  Put(data, size);
  if (padded != size) Put("", 1);
  if (failed_) return false;
  const Entry e{at, uint32_t(size), keyFrame};
  partEntries_.push_back(e);
  if (part_ == 0) firstPart_.push_back(e);
  ++totalFrames_;
  if (size > maxChunk_) maxChunk_ = uint32_t(size);
  return true;
}

bool AviWriter::Finish() {
  const size_t parts = super_.size();
  EndPart();
  // The super index, the frame counts and the buffer sizes.
  const uint32_t inUse = uint32_t(super_.size());
  PutAt(indxAt_ + 4, &inUse, 4);
  for (size_t i = 0; i < super_.size(); ++i) {
    uint8_t e[16];
    std::memcpy(e, &super_[i].offset, 8);
    std::memcpy(e + 8, &super_[i].size, 4);
    std::memcpy(e + 12, &super_[i].duration, 4);
    PutAt(indxAt_ + kIndxHeader + kIndxEntry * i, e, 16);
  }
  const uint32_t firstFrames = uint32_t(firstPart_.size());
  PutAt(avihFramesAt_, &firstFrames, 4);
  PutAt(strhLengthAt_, &totalFrames_, 4);
  PutAt(dmlhFramesAt_, &totalFrames_, 4);
  const uint32_t buffer = maxChunk_ + 8;
  PutAt(avihBufferAt_, &buffer, 4);
  const uint64_t perSecond = uint64_t(maxChunk_) * uint64_t(s_.rate) / uint64_t(s_.scale);
  const uint32_t maxBytes = perSecond > 0xffffffffu ? 0xffffffffu : uint32_t(perSecond);
  PutAt(avihMaxBytesAt_, &maxBytes, 4);
  if (!failed_ && (std::fflush(file_) != 0 || fsync(fileno(file_)) != 0))
    Fail(std::string("write failed: ") + std::strerror(errno));
  if (failed_) super_.resize(parts);   // the last part is indexed again on the next try
  return !failed_;
}

bool AviWriter::KeepWholeFrames(size_t keep) {
  // The stream may still hold bytes it could not write: drop it and look at
  // what the file really has.
  std::fclose(file_);
  file_ = std::fopen(tempPath_.c_str(), "r+b");
  struct stat st {};
  if (!file_ || fstat(fileno(file_), &st) != 0) return false;
  const uint64_t size = uint64_t(st.st_size);
  auto endOf = [](const Entry& e) { return e.offset + ((uint64_t(e.size) + 1) & ~uint64_t(1)); };
  keep = std::min(keep, partEntries_.size());
  while (keep > 0 && endOf(partEntries_[keep - 1]) > size) --keep;
  const uint64_t end = keep ? endOf(partEntries_[keep - 1]) : moviStart_ + 4;
  // Without whole headers (and the part's start) there is nothing to keep.
  if (end > size) return false;
  totalFrames_ -= uint32_t(partEntries_.size() - keep);
  partEntries_.resize(keep);
  if (part_ == 0) firstPart_.resize(keep);
  if (ftruncate(fileno(file_), off_t(end)) != 0 || fseeko(file_, off_t(end), SEEK_SET) != 0) return false;
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  failed_ = false;
  return true;
}

bool AviWriter::Salvage() {
  // The frames that reached the file whole stay. Each pass makes room for
  // the indexes by giving up the last frame, which is far larger than what
  // the indexes need for it; earlier parts are complete already.
  size_t keep = partEntries_.size();
  for (;;) {
    if (!KeepWholeFrames(keep)) return false;
    if (Finish()) return true;
    if (partEntries_.empty()) return false;
    keep = partEntries_.size() - 1;
  }
}

bool AviWriter::Close() {
  if (!file_) return Fail("no file is open");
  const bool wroteAll = !failed_ && Finish();
  const bool done = wroteAll || Salvage();
  const bool closed = file_ && std::fclose(file_) == 0;
  file_ = nullptr;
  if (!done || !closed) {
    if (!closed) Fail(std::string("write failed: ") + std::strerror(errno));
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    return false;
  }
  writeFailed_ = !wroteAll;
  if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    error_ = "cannot rename the recording to " + target_ + ": " + why;
    return false;
  }
  tempPath_.clear();
  return true;
}

void AviWriter::Abandon() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
}
