/*
 * Gives the dialog tests their fixtures: one-time plug-in registration, callback and canceler
 * objects, and helpers to reach a dialog's window. A test sets the answer fields of a callback,
 * runs the dialog and then reads the recorded fields. As modal loops block the test, scripts given
 * to WhenIdle act on the dialog from inside the loop, usually polling WindowOf until the window
 * exists.
 */
#pragma once
// Shared pieces of the dialog tests: registration of the plug-ins, callback
// objects that record what the dialogs pass them, and small helpers.
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <string>
#include <vector>
#include "ClassManager.h"
#include "CountedObject.h"
#include "dlgkit/DlgFaces.h"
#include "fmtest.h"
#include "plat/ui.h"
#include "plat/uitest.h"

// The static initialiser runs once per process, so each suite can call this without registering
// twice.
inline void DlgRegister() {
  static const bool done = [] {
    GetClassMgr()->Register(BaseString(fmtest::BinPath("resmanager.so").c_str()));
    GetClassMgr()->Register(BaseString(fmtest::BinPath("dlgkit.so").c_str()));
    return true;
  }();
  (void)done;
}

template <class T>
FacePtr<T> Make(const char* cid, const char* location = "") {
  return FacePtr<T>(BaseString(cid), BaseString(location));
}

// Answers with what the test put in; records every call.
class ParamCallback : public CdParamCallback {
 public:
  using Faces = FaceList<CdParamCallback>;
  bool OnCommand(uint32_t cancelled, const std::vector<BaseString>& values, BaseString& message) override {
    ++calls;
    lastCancelled = cancelled;
    lastValues.clear();
    for (const BaseString& v : values) lastValues.emplace_back(v.c_str());
    // Thrown after recording, so a call that fails is counted too.
    if (throwError) throw *throwError;
    message = BaseString(answerMessage.c_str());
    return accept;
  }
  bool accept = true;
  std::string answerMessage;
  // Not owned: the test's Error has to live until the dialog has ended.
  const Error* throwError = nullptr;
  int calls = 0;
  // Starts at a value other than 0, so a check for an accepted call can't pass when no call came.
  uint32_t lastCancelled = 99;
  std::vector<std::string> lastValues;
};

// Both overloads end in Record; the one with a single text leaves second empty.
class UserCallback : public CdUserIdCallback, public CdPasswordCallback, public CdUserIdPasswordCallback {
 public:
  using Faces = FaceList<CdUserIdCallback, CdPasswordCallback, CdUserIdPasswordCallback>;
  bool OnCommand(uint32_t cancelled, const BaseString& text, BaseString& message) override {
    return Record(cancelled, text.c_str(), "", message);
  }
  bool OnCommand(uint32_t cancelled, const BaseString& user, const BaseString& password,
                 BaseString& message) override {
    return Record(cancelled, user.c_str(), password.c_str(), message);
  }
  bool Record(uint32_t cancelled, const std::string& a, const std::string& b, BaseString& message) {
    ++calls;
    lastCancelled = cancelled;
    first = a;
    second = b;
    message = BaseString(answerMessage.c_str());
    return accept;
  }
  bool accept = true;
  std::string answerMessage;
  int calls = 0;
  uint32_t lastCancelled = 99;
  std::string first, second;
};

class TestCanceler : public CaptionCanceler {
 public:
  using Faces = FaceList<CaptionCanceler>;
  bool IsCanceled() override {
    // Counted before the throw, so asked includes the failed polls.
    ++asked;
    if (fail) throw Error(0xE7990001, BaseString("canceler gone"));
    return cancel.load();
  }
  std::atomic<bool> cancel{false};
  bool fail = false;
  std::atomic<int> asked{0};
};

// The window of a dialog object.
inline plat::HWND WindowOf(const FacePtr<BaseFace>& face) {
  // Gives 0 for an object that is no dialog as well as for a dialog without a window, so scripts
  // can simply poll it.
  FacePtr<DialogFace> d;
  d.QueryFaceOrNull(face);
  return d ? d->GetWindow() : 0;
}

// Runs script at the idle point of the modal loops until it answers true.
inline void WhenIdle(std::function<bool()> script) { plat::uitest::OnIdle(std::move(script)); }

// Turns the outcome into a number to compare: the code of the Error, or 0 if none was thrown.
// Other exceptions pass through.
inline uint32_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.GetCode();
  }
  return 0;
}
