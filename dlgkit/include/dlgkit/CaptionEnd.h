#pragma once
// Ends the caption window that a service's getter handed to this thread
// with the operation it shows, on every way out.
//
// The window lives in this thread, but its last reference is the service's:
// the service gives it back once it has seen this process let go of the
// getter, and the remote manager runs that release here only while this
// thread waits in a remote call (else it is posted to a queue that may not be
// pumped again, or run on the connection's thread, where the window cannot be
// destroyed). One call to the same service after letting go is answered after
// that release, so the window is destroyed before the operation returns. It
// is hidden first, for a service that can no longer answer.
//
// Header-only (and so without traces of its own): each deliverable that
// shows a service's caption window compiles its own copy.
#include <functional>
#include <utility>
#include "Error.h"
#include "FacePtr.h"
#include "dlgkit/DlgFaces.h"

class CaptionEnd {
 public:
  // answer: one call to the service the getter came from.
  CaptionEnd(FacePtr<ClientCaptionDialogGetter>& getter, FacePtr<ClientCaptionDialog>& window,
             std::function<void()> answer)
      : mGetter(getter), mWindow(window), mAnswer(std::move(answer)) {}
  CaptionEnd(const CaptionEnd&) = delete;
  CaptionEnd& operator=(const CaptionEnd&) = delete;
  ~CaptionEnd() {
    // A service that cannot answer any more dropped its references with the
    // connection: the window goes here, through the release below.
    try {
      if (mWindow) mWindow->Show(false);
    } catch (const Error&) {
    }
    mGetter.Release();
    BaseFace* window = mWindow.Detach();
    if (!window || window->Release() || !mAnswer) return;
    try {
      mAnswer();
    } catch (const Error&) {
    }
  }

 private:
  FacePtr<ClientCaptionDialogGetter>& mGetter;
  FacePtr<ClientCaptionDialog>& mWindow;
  std::function<void()> mAnswer;
};
