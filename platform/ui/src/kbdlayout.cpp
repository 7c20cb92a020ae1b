// Keyboard layouts: the names of X keyboard layouts turned into the input
// locales, layout ids and language names the dialogs show, and the source
// the layout queries read (a test's, else the display's, else one US layout).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "backend.h"

namespace plat {

namespace {

// Turns X layout names into KeyboardLayout records and answers queries about the available and
// current layouts. KeyboardLayoutOf takes a record from kKnown or builds a neutral one. Queries go
// through Source(), which prefers the source set by SetKeyboardLayoutSource, then the display's,
// then a fixed US list; where a source reports no layouts, the US one stands in.
constexpr uint32_t kNeutralLanguage = 0x04000400;  // the neutral default language in both halves

// One row of kKnown; a layout is found by its short name or by its description.
struct Known {
  const char* xkb;
  const char* description;  // the name the keymap itself gives the layout
  uint16_t lang;
  const char* language;
  const char* abbrev3;  // the locale's three-letter abbreviation
  const char* text;
};

// The layouts people meet most; others keep their own name.
constexpr Known kKnown[] = {
    {"us", "English (US)", 0x0409, "English (United States)", "ENU", "US"},
    {"gb", "English (UK)", 0x0809, "English (United Kingdom)", "ENG", "United Kingdom"},
    {"de", "German", 0x0407, "German (Germany)", "DEU", "German"},
    {"at", "German (Austria)", 0x0C07, "German (Austria)", "DEA", "German"},
    {"ch", "German (Switzerland)", 0x0807, "German (Switzerland)", "DES", "Swiss German"},
    {"fr", "French", 0x040C, "French (France)", "FRA", "French"},
    {"be", "Belgian", 0x080C, "French (Belgium)", "FRB", "Belgian French"},
    {"es", "Spanish", 0x0C0A, "Spanish (Spain)", "ESN", "Spanish"},
    {"it", "Italian", 0x0410, "Italian (Italy)", "ITA", "Italian"},
    {"nl", "Dutch", 0x0413, "Dutch (Netherlands)", "NLD", "Dutch"},
    {"pt", "Portuguese", 0x0816, "Portuguese (Portugal)", "PTG", "Portuguese"},
    {"br", "Portuguese (Brazil)", 0x0416, "Portuguese (Brazil)", "PTB", "Portuguese (Brazilian ABNT)"},
    {"ru", "Russian", 0x0419, "Russian (Russia)", "RUS", "Russian"},
    {"ua", "Ukrainian", 0x0422, "Ukrainian (Ukraine)", "UKR", "Ukrainian"},
    {"pl", "Polish", 0x0415, "Polish (Poland)", "PLK", "Polish (Programmers)"},
    {"cz", "Czech", 0x0405, "Czech (Czech Republic)", "CSY", "Czech"},
    {"hu", "Hungarian", 0x040E, "Hungarian (Hungary)", "HUN", "Hungarian"},
    {"se", "Swedish", 0x041D, "Swedish (Sweden)", "SVE", "Swedish"},
    {"no", "Norwegian", 0x0414, "Norwegian, Bokmal (Norway)", "NOR", "Norwegian"},
    {"dk", "Danish", 0x0406, "Danish (Denmark)", "DAN", "Danish"},
    {"fi", "Finnish", 0x040B, "Finnish (Finland)", "FIN", "Finnish"},
    {"gr", "Greek", 0x0408, "Greek (Greece)", "ELL", "Greek"},
    {"tr", "Turkish", 0x041F, "Turkish (Turkey)", "TRK", "Turkish Q"},
    {"jp", "Japanese", 0x0411, "Japanese (Japan)", "JPN", "Japanese"},
};

std::string Hex8(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

std::mutex gSourceLock;
std::shared_ptr<KeyboardLayoutSource> gSource;

// Hands out a shared_ptr, so a source replaced meanwhile lives on until the query using it ends.
// The lock is dropped before the display is asked.
std::shared_ptr<KeyboardLayoutSource> Source() {
  {
    std::lock_guard<std::mutex> g(gSourceLock);
    if (gSource) return gSource;
  }
  if (auto d = internal::TheBackend().DisplayLayouts()) return d;
  static auto us = std::make_shared<FixedKeyboardLayouts>(std::vector<std::string>{"us"});
  return us;
}

}  // namespace

KeyboardLayout KeyboardLayoutOf(const std::string& xkbName) {
  // "de(nodeadkeys)" is a variant of "de".
  std::string base = xkbName.substr(0, xkbName.find('('));
  for (const Known& k : kKnown) {
    // The short name is compared without its variant, the description with the whole name, since
    // descriptions hold brackets too: "German (Austria)" would be cut to "German " and match
    // nothing.
    if (base != k.xkb && xkbName != k.description) continue;
    KeyboardLayout l;
    // The language fills both halves: 0x0407 gives the id 0x04070407 and the name "00000407".
    l.id = (static_cast<uint32_t>(k.lang) << 16) | k.lang;
    l.name = Hex8(k.lang);
    l.language = k.language;
    // Two of the three letters are kept, so "DEU" becomes "DE".
    l.abbreviation = std::string(k.abbrev3, 2);
    l.text = k.text;
    return l;
  }
  KeyboardLayout l;
  // A layout without a row keeps its own name: "ro" gets the neutral id, the name "00000400", the
  // text "ro" and the abbreviation "RO".
  l.id = kNeutralLanguage;
  l.name = Hex8(0x0400);
  l.text = base.empty() ? "Unknown" : base;
  for (size_t i = 0; i < 2 && i < base.size(); ++i)
    l.abbreviation.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(base[i]))));
  return l;
}

FixedKeyboardLayouts::FixedKeyboardLayouts(std::vector<std::string> xkbNames) {
  for (const std::string& n : xkbNames) mLayouts.push_back(KeyboardLayoutOf(n));
  // At least one layout is kept, so index 0, the fallback of Switch, exists.
  if (mLayouts.empty()) mLayouts.push_back(KeyboardLayoutOf("us"));
}

std::vector<KeyboardLayout> FixedKeyboardLayouts::Layouts() { return mLayouts; }

size_t FixedKeyboardLayouts::Current() { return mCurrent.load(); }

void FixedKeyboardLayouts::Switch(size_t index) { mCurrent.store(index < mLayouts.size() ? index : 0); }

// A null source brings back the display's layouts, or the US list when it has none.
void SetKeyboardLayoutSource(std::shared_ptr<KeyboardLayoutSource> source) {
  std::lock_guard<std::mutex> g(gSourceLock);
  gSource = std::move(source);
}

std::vector<KeyboardLayout> KeyboardLayouts() {
  std::vector<KeyboardLayout> all = Source()->Layouts();
  if (all.empty()) all.push_back(KeyboardLayoutOf("us"));
  return all;
}

KeyboardLayout CurrentKeyboardLayout() {
  auto s = Source();
  std::vector<KeyboardLayout> all = s->Layouts();
  size_t i = s->Current();
  // The list and the index come from two separate calls and need not agree; an index past the end
  // falls back to the first layout, and an empty list to US.
  return i < all.size() ? all[i] : all.empty() ? KeyboardLayoutOf("us") : all[0];
}

namespace {
// Gives the file of the first layout with this id, or an empty string, which ImmIsIME takes as no
// IME. KeyboardLayoutOf sets no imeFile, so only a source can supply one.
std::string ImeFileOf(uint32_t layout) {
  for (const KeyboardLayout& l : KeyboardLayouts())
    if (l.id == layout) return l.imeFile;
  return std::string();
}
}  // namespace

bool ImmIsIME(uint32_t layout) { return !ImeFileOf(layout).empty(); }

uint32_t ImmGetIMEFileName(uint32_t layout, char* file, uint32_t size) {
  const std::string name = ImeFileOf(layout);
  if (name.empty() || !file || size == 0) return 0;
  // Leaves room for the terminator and cuts longer names: "abcdef" with size 4 stores "abc" and
  // returns 3, the terminator not counted.
  const size_t n = std::min<size_t>(name.size(), size - 1);
  name.copy(file, n);
  file[n] = 0;
  return static_cast<uint32_t>(n);
}

HICON ImeFileIcon(const std::string& imeFile) { return imeFile.empty() ? 0 : Source()->ImeIcon(imeFile); }

}  // namespace plat
