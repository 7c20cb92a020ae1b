#pragma once
// The interface of one passport ("IID_Passport"), shared by the passport
// store that serves it and the passport manager and logon components that
// call it. Optional bags travel as pointers (null: not given); the two
// leading arguments of Init and the trailing ones of the key operations are
// the passport manager's and are not read by the server passport. Slots follow
// the declaration order after the three face operations.
#include <cstdint>
#include <vector>
#include "BaseFace.h"
#include "BaseString.h"
#include "Binary.h"
#include "CryptFaces.h"
#include "FacePtr.h"
#include "Properties.h"

struct Passport : BaseFace {
  FACE_ID(BaseFace, "IID_Passport");
  virtual void Init(uint32_t reserved1, uint32_t reserved2, const BaseString& friendlyName,
                    uint32_t deleteOptions, uint32_t unblockOptions, const BaseString& userName) = 0;  // 3
  virtual void Delete() = 0;                                                                           // 4
  virtual void DeleteBlocked() = 0;                                                                    // 5
  virtual void Logon(const Properties* params, bool securityOfficer) = 0;                              // 6
  virtual Binary GetImpersonatePassword() = 0;                                                         // 7
  virtual void LogonImpersonate2(const Binary& password) = 0;                                          // 8
  virtual void LogonImpersonate1(const Binary* response, Binary* challenge) = 0;                       // 9
  virtual void Logoff() = 0;                                                                           // 10
  virtual void Enroll(const Properties* params) = 0;                                                   // 11
  virtual void AdminEnroll(const Properties* params) = 0;                                              // 12
  virtual void UnblockAndEnroll(const Properties* params, bool unblockOnly) = 0;                       // 13
  virtual std::vector<FacePtr<BaseFace>> FindObjects(const Properties* pattern) = 0;                   // 14
  virtual FacePtr<BaseFace> CreateObject(const Properties* attributes) = 0;                            // 15
  virtual FacePtr<BaseFace> CopyObject(const FacePtr<BaseFace>& source,
                                       const Properties* attributes) = 0;  // 16
  virtual void GenerateKeyPair(uint32_t mechanism, const Properties* publicAttributes,
                               const Properties* privateAttributes, FacePtr<BaseFace>& publicKey,
                               FacePtr<BaseFace>& privateKey, uint32_t reserved) = 0;  // 17
  virtual FacePtr<BaseFace> GenerateKey(uint32_t mechanism, const Properties* attributes,
                                        uint32_t reserved) = 0;                    // 18
  virtual FacePtr<BaseFace> GetDigest(uint32_t mechanism, uint32_t reserved) = 0;  // 19
  virtual Binary GenerateRandom(uint32_t length) = 0;                              // 20
  virtual void SeedRandom(const Binary& seed) = 0;                                 // 21
  virtual std::vector<MechInfo> GetMechInfo() = 0;                                 // 22
  virtual KeyMechInfo GetMechCipherInfo(uint32_t mechanism) = 0;                   // 23
  virtual HashMechInfo GetMechHashInfo(uint32_t mechanism) = 0;                    // 24
  virtual MemoryProperties GetInfo() = 0;                                          // 25
  virtual void Update() = 0;                                                       // 26
  virtual FacePtr<BaseFace> CreateNotification() = 0;                              // 27
};

// Passport states (the data bag's "ST").
constexpr uint32_t kPassportVoid = 0;
constexpr uint32_t kPassportInitialized = 1;
constexpr uint32_t kPassportActive = 2;
constexpr uint32_t kPassportBlocked = 3;

// Logon mode bits.
constexpr uint32_t kLogonUser = 1;
constexpr uint32_t kLogonOfficer = 2;
