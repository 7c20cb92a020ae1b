#pragma once
// The methods of "IID_Passport" as every passport class declares them: the
// server passport (passvault) and the local passport (the passport manager)
// implement the same face, and a method added to it is declared here once.
// Used inside a class body that derives from Passport.
#include "passvault/Passport.h"

// clang-format off
#define PASSPORT_FACE_METHODS                                                                                \
  void Init(uint32_t reserved1, uint32_t reserved2, const BaseString& friendlyName, uint32_t deleteOptions,  \
            uint32_t unblockOptions, const BaseString& userName) override;                                   \
  void Delete() override;                                                                                    \
  void DeleteBlocked() override;                                                                             \
  void Logon(const Properties* params, bool securityOfficer) override;                                       \
  Binary GetImpersonatePassword() override;                                                                  \
  void LogonImpersonate2(const Binary& password) override;                                                   \
  void LogonImpersonate1(const Binary* response, Binary* challenge) override;                                \
  void Logoff() override;                                                                                    \
  void Enroll(const Properties* params) override;                                                            \
  void AdminEnroll(const Properties* params) override;                                                       \
  void UnblockAndEnroll(const Properties* params, bool unblockOnly) override;                                \
  std::vector<FacePtr<BaseFace>> FindObjects(const Properties* pattern) override;                            \
  FacePtr<BaseFace> CreateObject(const Properties* attributes) override;                                     \
  FacePtr<BaseFace> CopyObject(const FacePtr<BaseFace>& source, const Properties* attributes) override;      \
  void GenerateKeyPair(uint32_t mechanism, const Properties* publicAttributes,                               \
                       const Properties* privateAttributes, FacePtr<BaseFace>& publicKey,                    \
                       FacePtr<BaseFace>& privateKey, uint32_t reserved) override;                           \
  FacePtr<BaseFace> GenerateKey(uint32_t mechanism, const Properties* attributes, uint32_t reserved) override; \
  FacePtr<BaseFace> GetDigest(uint32_t mechanism, uint32_t reserved) override;                               \
  Binary GenerateRandom(uint32_t length) override;                                                           \
  void SeedRandom(const Binary& seed) override;                                                              \
  std::vector<MechInfo> GetMechInfo() override;                                                              \
  KeyMechInfo GetMechCipherInfo(uint32_t mechanism) override;                                                \
  HashMechInfo GetMechHashInfo(uint32_t mechanism) override;                                                 \
  MemoryProperties GetInfo() override;                                                                       \
  void Update() override;                                                                                    \
  FacePtr<BaseFace> CreateNotification() override
// clang-format on
