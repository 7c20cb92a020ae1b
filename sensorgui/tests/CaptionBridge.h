#pragma once
// The service's "CID_CaptionDialog" for the two-process tests while the
// device module still declares its own caption face: its DoModal sits in
// another slot than in dlgkit's caption face, which the caption object
// serves. This factory answers the class with a bridge that serves the
// device's face and hands every call to dlgkit's caption object, made by
// dlgkit.so's own entry.
#include <dlfcn.h>

#include "ClassEntry.h"
#include "ClassManager.h"
#include "CountedObject.h"
#include "Faces.h"
#include "fmpaths.h"

namespace bridge {

inline FacePtr<BaseFace> DlgkitCaption() {
  void* lib = ::dlopen(fmpaths::Find("dlgkit.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  auto create = lib ? reinterpret_cast<LibCreateInstanceFn>(::dlsym(lib, kLibCreateInstance)) : nullptr;
  if (!create) throw Error(ERROR_GENERAL, BaseString("dlgkit.so cannot be loaded."));
  FacePtr<BaseFace> out;
  create(BaseString("CID_CaptionDialog"), out);
  return out;
}

class Caption : public SensorDevCaptionDialog, public ClientCaptionDialogGetter {
 public:
  using Faces = FaceList<SensorDevCaptionDialog, ClientCaptionDialogGetter>;
  Caption() : mCaption(DlgkitCaption()), mGetter(mCaption) {}
  int32_t DoModal(const FacePtr<SensorDevContentsDialog>& contents, bool autoHide) override {
    FacePtr<ContentsDialog> same;
    same.QueryFaceOrNull(FacePtr<BaseFace>(static_cast<BaseFace*>(contents.Get())));
    return mCaption->DoModal(same, autoHide);
  }
  FacePtr<ClientCaptionDialog> Get() override { return mGetter->Get(); }

 private:
  FacePtr<CaptionDialog> mCaption;
  FacePtr<ClientCaptionDialogGetter> mGetter;
};

class Factory : public ClassFactory {
 public:
  using Faces = FaceList<ClassFactory>;
  void CreateInstance(const BaseString& cid, FacePtr<BaseFace>& out) override {
    if (std::string(cid.c_str()) == "CID_CaptionDialog") out = ModuleObject<Caption>::CreateFace();
  }
  void EnumClasses(std::vector<ClassEntry>& classes) override {
    classes.push_back(ClassEntry{BaseString("CID_CaptionDialog"), Binary(), FaceIdsOf<Caption>()});
  }
};

inline void Register() {
  GetClassMgr()->Register(FacePtr<ClassFactory>(ModuleObject<Factory>::CreateObject()));
}

}  // namespace bridge
