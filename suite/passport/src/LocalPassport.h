#pragma once
// One local passport ("PASSTYPE=LocalPassport"): its record lives in the
// local store (LocalStore.h) and changes reach the file only with Update.
// The owner proves himself with a finger on the configured biometric device,
// matched against the passport's own template set.
//
// Record keys: "NM" passport name, "FN" friendly name, "UN" user name,
// "ST" state, "DO"/"UO" delete and unblock options, "BI" the template set's
// export, "PB"/"PR" the saved public and private objects.
#include <memory>
#include <mutex>
#include "Properties.h"
#include "passvault/Objects.h"
#include "passvault/PassportMethods.h"
#include "sensordev/SensorDevFaces.h"

namespace passport {

// The first configured biometric device that opens.
FacePtr<ZerEd::Device> OpenDevice();

class LocalPassport : public Passport, public passvault::ObjectOwner {
 public:
  using Faces = FaceList<Passport>;
  // A passport of the store (record read from its file) or a new one (empty
  // record, no file until Update).
  LocalPassport(const BaseString& dsn, const BaseString& name, const MemoryProperties& record, bool stored);

  PASSPORT_FACE_METHODS;

  // The stored passport whose templates hold the finger, among names; empty
  // when none does. The device's dialog runs in the caller's caption window;
  // buttons are extra buttons of that dialog: pressing the k-th answers k in
  // *button. Cancel throws ERROR_CANCELLED.
  static BaseString Identify(const std::vector<BaseString>& names, const std::vector<BaseString>& buttons,
                             uint32_t* button);

  // The manager identified the owner by his finger: he is logged on.
  void ProvedByFinger();

  uint32_t GetLogonMode() override;
  void LogonAgain() override;

 private:
  // The device's verification with operation (a FindOperation).
  static BaseString Match(const FacePtr<ZerEd::TemplateOperation>& operation,
                          const std::vector<BaseString>& buttons, uint32_t* button);
  uint32_t State();
  void CheckLoggedOn(uint32_t modes);
  void RunEnroll(const Properties* params);
  // Objects: the list's context, and the checks before a change.
  passvault::ObjectContext Context();
  void CheckObjectsUsable();
  void CheckPrivate(const Properties& bag);

  std::recursive_mutex mLock;
  BaseString mDsn;
  BaseString mName;
  MemoryProperties mRecord;
  std::shared_ptr<passvault::ObjectList> mObjects = std::make_shared<passvault::ObjectList>();
  bool mStored;
  bool mDeleted = false;
  uint32_t mLogonMode = 0;
};

}  // namespace passport
