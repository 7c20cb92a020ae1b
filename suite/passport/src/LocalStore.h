#pragma once
// The local passports' store: <data root>/passport, a folder of the
// service's account alone (0700), one file per passport (0600), each
// replaced whole so that a crash leaves the old or the new passport.
//
// A file holds the passport's record (a property bag) encrypted with the
// store key (Blowfish-CBC through cryptkit, a fresh IV per write); the plain
// text opens with a SHA-1 digest of the record, so a damaged file or one
// made with another key is refused, never read as a passport. The store key
// material is 32 random bytes in "store.key" (0600), made once.
#include <string>
#include <vector>
#include "BaseString.h"
#include "Properties.h"

namespace passport::local {

// The store's folder, created (or its mode narrowed) on first use; an Error
// when the name is taken by a link, something other than a folder, or a
// folder of another account.
std::string Folder();
// The file of the passport name (names compare without regard to case).
std::string FileOf(const BaseString& name);

// Names travel inside identification strings and name files: an Error for
// an empty name, one too long for its file's name (121 bytes), one that
// begins or ends with a blank, or one with a control character, ';' or '='.
void CheckName(const BaseString& name);

bool Exists(const BaseString& name);
// False when the passport has no file; damaged files throw.
bool Read(const BaseString& name, MemoryProperties& record);
void Write(const BaseString& name, const Properties& record);
// A missing file is no error.
void Remove(const BaseString& name);
// The names of the stored passports (as their records keep them), in file
// order; damaged files are skipped.
std::vector<BaseString> List();

// For tests: the record's file as encrypted bytes, and back.
Binary Seal(const Binary& plain);
Binary Open(const Binary& sealed);

}  // namespace passport::local
