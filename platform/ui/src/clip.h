// A clip of bitmaps and its play: the one reader and frame clock that the
// animation control and the video window share. Frames advance on a timer
// of the window system's clock, so tests drive both with the virtual one.
//
// A clip comes from a module (an animation resource and the bitmaps it
// names) or from a clip file: a resource image in the layout of
// plat/resource.h holding one animation and its bitmaps.
#pragma once

#include <cstdint>
#include <vector>

#include "plat/gfx.h"
#include "plat/resource.h"
#include "plat/ui.h"

namespace plat::internal {

class ClipPlayer {
 public:
  // The timer of the owning window that advances the frames.
  static constexpr uintptr_t kTimer = 1;

  ClipPlayer() = default;
  ClipPlayer(const ClipPlayer&) = delete;
  ClipPlayer& operator=(const ClipPlayer&) = delete;
  ~ClipPlayer() { Close(); }

  // Replace the clip; false with the last error set (ERROR_FILE_NOT_FOUND,
  // ERROR_INVALID_DATA, ERROR_NOT_ENOUGH_MEMORY) leaves none. With
  // `transparent` the first pixel's colour of each frame is see-through.
  bool OpenModule(HINSTANCE module, uint32_t id, bool transparent);
  bool OpenFile(const char* path, bool transparent);
  void Close();  // frees the frames; the caller stops the play first

  bool Loaded() const { return mCurrent >= 0; }
  int FrameCount() const { return static_cast<int>(mFrames.size()); }
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int Current() const { return mCurrent; }  // -1: no clip
  bool Playing() const { return mPlaying; }

  // Shows frame `at` and plays on to `to`, then from `from` to `to` again
  // until `plays` plays (-1 endless) are done. The caller checks
  // from <= at <= to inside the clip. A range of one frame only shows it.
  void Start(HWND h, int at, int from, int to, int plays);
  // Ends a play, holding the current frame; true when one was running.
  bool Halt(HWND h);
  // The frame timer fired: advances; true when the play has just ended.
  bool Tick(HWND h);

  // Paints the current frame at (x, y), scaled to w x hgt. In high contrast
  // an opaque frame's surround (FillSurround) takes the dialog colour.
  void Draw(HDC dc, int x, int y, int w, int hgt) const;

 private:
  struct Frame {
    HBITMAP colour = 0;  // 24-bit, the clip's size; see-through pixels black when masked
    HBITMAP mask = 0;    // white where the background shows, else black; 0 when opaque
    uint32_t delayMs = 0;
  };
  template <typename Lookup>
  bool Build(const Animation& a, bool transparent, Lookup lookup);
  static void Free(std::vector<Frame>* frames);

  std::vector<Frame> mFrames;
  int mWidth = 0, mHeight = 0;
  int mCurrent = -1;
  bool mPlaying = false;
  int mFrom = 0, mTo = 0;
  int mRemaining = 0;  // plays left including the running one; -1 endless
};

}  // namespace plat::internal
