// Parser of the resource text format. It follows the shape of Windows'
// resource scripts for the statements the suite uses:
//
//   STRINGTABLE
//   BEGIN
//     1 "&Details <<"
//   END
//
//   DIALOG 101, 0, 0, 344, 170
//   STYLE WS_POPUP | WS_CAPTION | DS_MODALFRAME
//   EXSTYLE WS_EX_TOOLWINDOW
//   CAPTION "Title"
//   FONT 8, "MS Shell Dlg" [, weight [, italic]]
//   CLASS "name"
//   BEGIN
//     DEFPUSHBUTTON "OK", 1, 229, 63, 52, 14 [, style [, exstyle]]
//     CONTROL "text", id, "class", style, x, y, cx, cy [, exstyle]
//   END
//
//   BITMAP 23504 "header.png"          (a PNG or BMP file beside the .rc)
//   RCDATA 31002 "tab.rtf"              (any file beside the .rc, kept as it is)
//
//   ANIMATION 300, 32, 32              (id, width, height)
//   BEGIN
//     FRAME 100, 301                   (delay in ms, id of one of the BITMAPs)
//   END
//
// Statements with a default style OR the given style into it; "NOT X" takes
// bits away. Comments run from // to the end of the line. Strings are UTF-8
// with \" \\ \n \t \r escapes and "" for a quote.
#include "rcparse.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "plat/unicode.h"

namespace plat::internal {

namespace {

constexpr int64_t kMaxPointSize = 72;  // of a dialog's font

// One token of the text. For a string, text holds the contents with the escapes already resolved;
// value is set only for numbers; line is where the token starts, for error messages.
struct Tok {
  enum Kind { kEnd, kIdent, kNumber, kString, kComma, kBar } kind;
  std::string text;
  int64_t value = 0;
  int line = 0;
};

// The names Term accepts in place of a number, matched with case. The map is built on first use
// and lives as long as the program, so iterators into it stay valid. A new style name must be
// added here before a resource text can use it.
const std::map<std::string, uint32_t>& Symbols() {
  static const std::map<std::string, uint32_t> m = {{"WS_OVERLAPPED", WS_OVERLAPPED},
                                                    {"WS_POPUP", WS_POPUP},
                                                    {"WS_CHILD", WS_CHILD},
                                                    {"WS_MINIMIZE", WS_MINIMIZE},
                                                    {"WS_VISIBLE", WS_VISIBLE},
                                                    {"WS_DISABLED", WS_DISABLED},
                                                    {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
                                                    {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
                                                    {"WS_CAPTION", WS_CAPTION},
                                                    {"WS_BORDER", WS_BORDER},
                                                    {"WS_DLGFRAME", WS_DLGFRAME},
                                                    {"WS_VSCROLL", WS_VSCROLL},
                                                    {"WS_HSCROLL", WS_HSCROLL},
                                                    {"WS_SYSMENU", WS_SYSMENU},
                                                    {"WS_THICKFRAME", WS_THICKFRAME},
                                                    {"WS_GROUP", WS_GROUP},
                                                    {"WS_TABSTOP", WS_TABSTOP},
                                                    {"WS_MINIMIZEBOX", WS_MINIMIZEBOX},
                                                    {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
                                                    {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME},
                                                    {"WS_EX_TOPMOST", WS_EX_TOPMOST},
                                                    {"WS_EX_TRANSPARENT", WS_EX_TRANSPARENT},
                                                    {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW},
                                                    {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
                                                    {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
                                                    {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT},
                                                    {"WS_EX_CONTEXTHELP", WS_EX_CONTEXTHELP},
                                                    {"WS_EX_APPWINDOW", WS_EX_APPWINDOW},
                                                    {"WS_EX_LAYERED", WS_EX_LAYERED},
                                                    {"DS_ABSALIGN", DS_ABSALIGN},
                                                    {"DS_SYSMODAL", DS_SYSMODAL},
                                                    {"DS_3DLOOK", DS_3DLOOK},
                                                    {"DS_FIXEDSYS", DS_FIXEDSYS},
                                                    {"DS_NOFAILCREATE", DS_NOFAILCREATE},
                                                    {"DS_SETFONT", DS_SETFONT},
                                                    {"DS_MODALFRAME", DS_MODALFRAME},
                                                    {"DS_NOIDLEMSG", DS_NOIDLEMSG},
                                                    {"DS_SETFOREGROUND", DS_SETFOREGROUND},
                                                    {"DS_CONTROL", DS_CONTROL},
                                                    {"DS_CENTER", DS_CENTER},
                                                    {"DS_CENTERMOUSE", DS_CENTERMOUSE},
                                                    {"DS_CONTEXTHELP", DS_CONTEXTHELP},
                                                    {"DS_SHELLFONT", DS_SHELLFONT},
                                                    {"BS_PUSHBUTTON", BS_PUSHBUTTON},
                                                    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
                                                    {"BS_CHECKBOX", BS_CHECKBOX},
                                                    {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
                                                    {"BS_RADIOBUTTON", BS_RADIOBUTTON},
                                                    {"BS_3STATE", BS_3STATE},
                                                    {"BS_AUTO3STATE", BS_AUTO3STATE},
                                                    {"BS_GROUPBOX", BS_GROUPBOX},
                                                    {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
                                                    {"BS_OWNERDRAW", BS_OWNERDRAW},
                                                    {"BS_MULTILINE", BS_MULTILINE},
                                                    {"BS_NOTIFY", BS_NOTIFY},
                                                    {"SS_LEFT", SS_LEFT},
                                                    {"SS_CENTER", SS_CENTER},
                                                    {"SS_RIGHT", SS_RIGHT},
                                                    {"SS_ICON", SS_ICON},
                                                    {"SS_BLACKRECT", SS_BLACKRECT},
                                                    {"SS_GRAYRECT", SS_GRAYRECT},
                                                    {"SS_WHITERECT", SS_WHITERECT},
                                                    {"SS_BLACKFRAME", SS_BLACKFRAME},
                                                    {"SS_LEFTNOWORDWRAP", SS_LEFTNOWORDWRAP},
                                                    {"SS_OWNERDRAW", SS_OWNERDRAW},
                                                    {"SS_BITMAP", SS_BITMAP},
                                                    {"SS_ETCHEDFRAME", SS_ETCHEDFRAME},
                                                    {"SS_NOPREFIX", SS_NOPREFIX},
                                                    {"SS_NOTIFY", SS_NOTIFY},
                                                    {"SS_CENTERIMAGE", SS_CENTERIMAGE},
                                                    {"SS_SUNKEN", SS_SUNKEN},
                                                    {"ES_LEFT", ES_LEFT},
                                                    {"ES_CENTER", ES_CENTER},
                                                    {"ES_RIGHT", ES_RIGHT},
                                                    {"ES_MULTILINE", ES_MULTILINE},
                                                    {"ES_UPPERCASE", ES_UPPERCASE},
                                                    {"ES_LOWERCASE", ES_LOWERCASE},
                                                    {"ES_PASSWORD", ES_PASSWORD},
                                                    {"ES_AUTOVSCROLL", ES_AUTOVSCROLL},
                                                    {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
                                                    {"ES_NOHIDESEL", ES_NOHIDESEL},
                                                    {"ES_READONLY", ES_READONLY},
                                                    {"ES_WANTRETURN", ES_WANTRETURN},
                                                    {"ES_NUMBER", ES_NUMBER},
                                                    {"LBS_NOTIFY", LBS_NOTIFY},
                                                    {"LBS_SORT", LBS_SORT},
                                                    {"LBS_MULTIPLESEL", LBS_MULTIPLESEL},
                                                    {"LBS_HASSTRINGS", LBS_HASSTRINGS},
                                                    {"LBS_EXTENDEDSEL", LBS_EXTENDEDSEL},
                                                    {"LBS_NOSEL", LBS_NOSEL},
                                                    {"CBS_SIMPLE", CBS_SIMPLE},
                                                    {"CBS_DROPDOWN", CBS_DROPDOWN},
                                                    {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
                                                    {"CBS_AUTOHSCROLL", CBS_AUTOHSCROLL},
                                                    {"CBS_SORT", CBS_SORT},
                                                    {"CBS_HASSTRINGS", CBS_HASSTRINGS},
                                                    {"IDOK", 1},
                                                    {"IDCANCEL", 2},
                                                    {"IDABORT", 3},
                                                    {"IDRETRY", 4},
                                                    {"IDIGNORE", 5},
                                                    {"IDYES", 6},
                                                    {"IDNO", 7},
                                                    {"IDHELP", 9},
                                                    {"IDC_STATIC", 0xFFFFFFFF}};
  return m;
}

// A recursive-descent parser with one token of lookahead in mTok. Each reading method starts with
// mTok on its first token and leaves it on the first token after what it read; a new method must
// do the same. Errors are thrown as std::string and become a return value only in Run.
class Parser {
 public:
  explicit Parser(const std::string& text) : mText(text) {}

  bool Run(Resources* out, std::string* error) {
    try {
      // Loads the first token; the reading methods expect mTok to be filled already.
      Next();
      while (mTok.kind != Tok::kEnd) {
        std::string word = Word();
        if (word == "STRINGTABLE") {
          StringTable(out);
        } else if (word == "DIALOG" || word == "DIALOGEX") {
          Dialog(out);
        } else if (word == "BITMAP") {
          Bitmap(out);
        } else if (word == "RCDATA") {
          Data(out);
        } else if (word == "ANIMATION") {
          Animation(out);
        } else {
          Fail("unknown statement " + word);
        }
      }
      // Checked only after the whole text is read, so an ANIMATION may stand before the BITMAPs
      // its frames name. A FRAME 100, 301 needs a BITMAP 301 anywhere in the text.
      for (const auto& [id, a] : out->animations) {
        for (const auto& f : a.frames) {
          if (!out->bitmaps.count(f.second)) {
            Fail("animation " + std::to_string(id) + " names missing bitmap " + std::to_string(f.second));
          }
        }
      }
      return true;
    } catch (const std::string& e) {
      // What was parsed before the error stays in out, which is why ParseResources hands in a
      // scratch object.
      if (error) *error = e;
      return false;
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& what) { FailAt(mTok.line ? mTok.line : mLine, what); }
  [[noreturn]] void FailAt(int line, const std::string& what) {
    // The thrown type must stay std::string: Run catches nothing else, and another type would pass
    // through it to the caller.
    throw "line " + std::to_string(line) + ": " + what;
  }

  void Next() {
    // Skip space and comments.
    for (;;) {
      // The cast matters because the character functions are undefined for negative values, which
      // the bytes of UTF-8 text can be where char is signed. Line ends are plain space to the
      // grammar and serve only to count lines.
      while (mPos < mText.size() && std::isspace(static_cast<unsigned char>(mText[mPos]))) {
        if (mText[mPos] == '\n') ++mLine;
        ++mPos;
      }
      if (mPos + 1 < mText.size() && mText[mPos] == '/' && mText[mPos + 1] == '/') {
        while (mPos < mText.size() && mText[mPos] != '\n') ++mPos;
        // Round again, since space and further comments may follow the one just skipped.
        continue;
      }
      break;
    }
    // Set before the token is read, so that a Fail from inside Next names the right line. At the
    // end of the text it stays kEnd, and further calls give kEnd again.
    mTok = Tok{Tok::kEnd, "", 0, mLine};
    if (mPos >= mText.size()) return;
    char c = mText[mPos];
    if (c == ',') {
      mTok.kind = Tok::kComma;
      ++mPos;
    } else if (c == '|') {
      mTok.kind = Tok::kBar;
      ++mPos;
    } else if (c == '"') {
      mTok.kind = Tok::kString;
      ++mPos;
      for (;;) {
        // A string must close on its own line; a line break in its value is written as \n. This
        // stops a forgotten quote from swallowing the statements that follow.
        if (mPos >= mText.size() || mText[mPos] == '\n') Fail("unterminated string");
        char d = mText[mPos++];
        if (d == '"') {
          // A doubled quote stands for one quote and the string goes on: "say ""hi""" reads as say
          // "hi".
          if (mPos < mText.size() && mText[mPos] == '"') {
            mTok.text += '"';
            ++mPos;
            continue;
          }
          break;
        }
        if (d == '\\' && mPos < mText.size()) {
          char e = mText[mPos++];
          mTok.text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
          continue;
        }
        mTok.text += d;
      }
    } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
      // Letters are taken into the token as well, so that 0x1F is read whole, and 12ab fails as
      // one bad number instead of splitting into 12 and a name.
      size_t start = mPos;
      ++mPos;
      while (mPos < mText.size() && std::isalnum(static_cast<unsigned char>(mText[mPos]))) ++mPos;
      std::string num = mText.substr(start, mPos - start);
      char* end = nullptr;
      // Base 0 follows the C prefixes: 0x1F is 31, and a leading zero means octal, so 010 is 8.
      long long v = std::strtoll(num.c_str(), &end, 0);
      // The conversion must use up the whole token; in 12ab it stops at the a and the number is
      // refused.
      if (!end || *end || num == "-") Fail("bad number " + num);
      // Admits both signed and unsigned 32-bit values, so -1 and 0xFFFFFFFF are each accepted and
      // become the same uint32_t. A number too long for strtoll comes back as its limit value and
      // is refused here too.
      if (v < -0x80000000LL || v > 0xFFFFFFFFLL) Fail("number out of range " + num);
      mTok.kind = Tok::kNumber;
      mTok.value = v;
      mTok.text = num;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '#') {
      size_t start = mPos;
      while (mPos < mText.size() && (std::isalnum(static_cast<unsigned char>(mText[mPos])) ||
                                     mText[mPos] == '_' || mText[mPos] == '#')) {
        ++mPos;
      }
      mTok.kind = Tok::kIdent;
      mTok.text = mText.substr(start, mPos - start);
    } else {
      // Also reached by bytes outside ASCII, unless the C locale counts them as letters: such text
      // belongs in strings and comments.
      Fail(std::string("unexpected character '") + c + "'");
    }
  }

  std::string Word() {
    if (mTok.kind != Tok::kIdent) Fail("a keyword expected");
    // Copied before Next, which overwrites mTok with the following token.
    std::string w = mTok.text;
    Next();
    return w;
  }
  bool IsWord(const char* w) const { return mTok.kind == Tok::kIdent && mTok.text == w; }
  void Expect(const char* w) {
    if (!IsWord(w)) Fail(std::string(w) + " expected");
    Next();
  }
  void OptComma() {
    // Commas between operands may be left out, so "101 0 0" reads like "101, 0, 0". Where a comma
    // announces an optional operand, the callers test for it themselves.
    if (mTok.kind == Tok::kComma) Next();
  }
  std::string Str() {
    if (mTok.kind != Tok::kString) Fail("a string expected");
    std::string s = mTok.text;
    Next();
    return s;
  }
  // One operand, either a literal number or a name from Symbols. The range is only that of 32-bit
  // values; each caller checks its own narrower limits before casting.
  int64_t Term() {
    if (mTok.kind == Tok::kNumber) {
      int64_t v = mTok.value;
      Next();
      return v;
    }
    if (mTok.kind == Tok::kIdent) {
      auto it = Symbols().find(mTok.text);
      // Fails before moving on, so the message carries the line of the unknown name.
      if (it == Symbols().end()) Fail("unknown name " + mTok.text);
      Next();
      return it->second;
    }
    Fail("a number expected");
  }
  // number | NAME | NOT NAME, joined by '|'. Returns (set, cleared).
  std::pair<uint32_t, uint32_t> Flags() {
    // "WS_CHILD | NOT WS_VISIBLE" returns WS_CHILD as set and WS_VISIBLE as cleared. NOT covers
    // just the one term after it. The callers that use both parts OR in set first and then take
    // clear away, so a NOT wins wherever it stands in the list.
    uint32_t set = 0, clear = 0;
    for (;;) {
      if (IsWord("NOT")) {
        Next();
        clear |= static_cast<uint32_t>(Term());
      } else {
        set |= static_cast<uint32_t>(Term());
      }
      if (mTok.kind != Tok::kBar) break;
      Next();
    }
    return {set, clear};
  }
  int16_t Coord() {
    int64_t v = Term();
    // Checked in 64 bits before the cast, which would otherwise wrap: 40000 would turn into
    // -25536.
    if (v < INT16_MIN || v > INT16_MAX) Fail("coordinate out of range");
    return static_cast<int16_t>(v);
  }
  void StringTable(Resources* out) {
    Expect("BEGIN");
    while (!IsWord("END")) {
      // Gives a missing END its own message; otherwise the text's end would be reported as a
      // missing number.
      if (mTok.kind == Tok::kEnd) Fail("END expected");
      // Remembered now, because once the string is read mTok is already the next token and may
      // stand on a later line.
      int line = mTok.line;
      int64_t id = Term();
      if (id < 0 || id > 0xFFFF) FailAt(line, "string id out of range");
      OptComma();
      std::string s = Str();
      std::u16string units;
      // The conversion is there to check the string and measure it; the table keeps the UTF-8
      // form.
      if (!Utf8ToUtf16(s, &units)) FailAt(line, "string " + std::to_string(id) + " is not UTF-8");
      // The limit counts UTF-16 units, not bytes: a character beyond U+FFFF takes four bytes in
      // the text but counts as two units.
      if (units.size() > 0xFFFF) FailAt(line, "string " + std::to_string(id) + " too long");
      // emplace leaves an existing entry alone and reports it, so a repeated id is an error
      // instead of one string silently replacing another. The other statements treat their ids the
      // same way.
      if (!out->strings.emplace(static_cast<uint32_t>(id), s).second) {
        FailAt(line, "string " + std::to_string(id) + " twice");
      }
    }
    // Steps over END, so that Run finds the next statement's keyword.
    Next();
  }

  uint32_t ResourceId() {
    int64_t id = Term();
    // Ids are limited to 16 bits, and negative ones are refused before the cast could turn them
    // into large values.
    if (id < 0 || id > 0xFFFF) Fail("resource id out of range");
    return static_cast<uint32_t>(id);
  }

  void Bitmap(Resources* out) {
    // The keyword is already consumed, so this is the line of the id, and the checks below report
    // it.
    int line = mTok.line;
    uint32_t id = ResourceId();
    OptComma();
    std::string file = Str();
    if (file.empty()) FailAt(line, "bitmap file name empty");
    // Only the name is recorded; the parser does not open the file.
    if (!out->bitmaps.emplace(id, file).second) FailAt(line, "bitmap " + std::to_string(id) + " twice");
  }

  void Data(Resources* out) {
    int line = mTok.line;
    uint32_t id = ResourceId();
    OptComma();
    std::string file = Str();
    if (file.empty()) FailAt(line, "data file name empty");
    // RCDATA has its own table, so it may use the same id as a BITMAP.
    if (!out->data.emplace(id, file).second) FailAt(line, "data " + std::to_string(id) + " twice");
  }

  void Animation(Resources* out) {
    int line = mTok.line;
    uint32_t id = ResourceId();
    AnimationDef a;
    OptComma();
    int64_t w = Term();
    OptComma();
    int64_t h = Term();
    // Zero is refused along with values over 65535, which would lose their upper bits in the casts
    // below.
    if (w <= 0 || w > 0xFFFF || h <= 0 || h > 0xFFFF) FailAt(line, "animation size out of range");
    a.width = static_cast<uint16_t>(w);
    a.height = static_cast<uint16_t>(h);
    Expect("BEGIN");
    while (!IsWord("END")) {
      if (mTok.kind == Tok::kEnd) Fail("END expected");
      // FRAME is the only statement allowed in the block; another word fails here.
      Expect("FRAME");
      int64_t delay = Term();
      if (delay < 0 || delay > INT32_MAX) Fail("frame delay out of range");
      OptComma();
      uint32_t bitmap = ResourceId();
      // The pair is delay first, bitmap id second; the check at the end of Run relies on that
      // order.
      a.frames.emplace_back(static_cast<uint32_t>(delay), bitmap);
    }
    Next();
    // Users of a parsed animation can count on at least one frame.
    if (a.frames.empty()) FailAt(line, "animation without frames");
    // The frames are moved out here, so a must not be used afterwards.
    if (!out->animations.emplace(id, std::move(a)).second)
      FailAt(line, "animation " + std::to_string(id) + " twice");
  }

  void Dialog(Resources* out) {
    int line = mTok.line;
    int64_t id = Term();
    if (id < 0 || id > 0xFFFF) Fail("dialog id out of range");
    DlgTemplate t;
    OptComma();
    t.x = Coord();
    OptComma();
    t.y = Coord();
    OptComma();
    t.cx = Coord();
    OptComma();
    t.cy = Coord();
    // The style of a dialog that has no STYLE statement; the first STYLE replaces it.
    t.style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    bool styled = false;
    // Options may come in any order until BEGIN. If the text ends first, Word fails because there
    // is no keyword.
    while (!IsWord("BEGIN")) {
      std::string w = Word();
      if (w == "STYLE") {
        auto [s, c] = Flags();
        // A second STYLE adds to the first: WS_POPUP in one and WS_CAPTION in the next give both.
        // NOT is applied last, so it can also take away bits an earlier STYLE set.
        t.style = (styled ? t.style : 0) | s;
        t.style &= ~c;
        styled = true;
      } else if (w == "EXSTYLE") {
        t.exStyle = Flags().first;
      } else if (w == "CAPTION") {
        t.title = Str();
        // A title brings its title bar along only while no STYLE has been given; after one, the
        // bar is left to the flags written there.
        if (!styled) t.style |= WS_CAPTION;
      } else if (w == "FONT") {
        int64_t pt = Term();
        // Zero and negative sizes are refused too, so the cast below keeps the value.
        if (pt <= 0 || pt > kMaxPointSize) Fail("font size out of range");
        t.pointSize = static_cast<uint16_t>(pt);
        OptComma();
        t.faceName = Str();
        // The same room as a Windows LOGFONT face name, which has 32 characters with the closing
        // zero, though counted in bytes of UTF-8 here.
        if (t.faceName.size() > 31) Fail("face name longer than 31 bytes");
        // These commas are not optional: they are the only sign that a weight follows, and after
        // it an italic flag. Italic cannot be given without a weight.
        if (mTok.kind == Tok::kComma) {
          Next();
          int64_t wt = Term();
          if (wt < 0 || wt > 1000) Fail("font weight out of range");
          t.weight = static_cast<uint16_t>(wt);
          if (mTok.kind == Tok::kComma) {
            Next();
            t.italic = Term() != 0;
          }
        }
        t.style |= DS_SETFONT;
      } else if (w == "CLASS") {
        t.windowClass = Str();
      } else {
        Fail("unknown dialog option " + w);
      }
    }
    Next();
    while (!IsWord("END")) {
      if (mTok.kind == Tok::kEnd) Fail("END expected");
      // Controls are kept in the order they are written.
      t.items.push_back(Control());
    }
    Next();
    if (!out->dialogs.emplace(static_cast<int>(id), t).second)
      FailAt(line, "dialog " + std::to_string(id) + " twice");
  }

  // "x, y, cx, cy" of a control.
  void Placement(DlgItemTemplate* it) {
    it->x = Coord();
    OptComma();
    it->y = Coord();
    OptComma();
    it->cx = Coord();
    OptComma();
    it->cy = Coord();
  }

  // Reads one control in either of two forms. CONTROL names its class and puts the style before
  // the placement; the short forms take class and default style from kKinds, with an extra style
  // allowed after the placement.
  DlgItemTemplate Control() {
    std::string kind = Word();
    DlgItemTemplate it;
    // Each control starts as a visible child window; "NOT WS_VISIBLE" in its style makes it start
    // hidden.
    uint32_t base = WS_CHILD | WS_VISIBLE;
    struct Kind {
      const char* name;
      const char* cls;
      uint32_t style;
      // Whether the statement begins with a text. EDITTEXT, COMBOBOX and LISTBOX have none and go
      // straight to the id.
      bool text;
    };
    static const Kind kKinds[] = {
        {"DEFPUSHBUTTON", "Button", BS_DEFPUSHBUTTON | WS_TABSTOP, true},
        {"PUSHBUTTON", "Button", BS_PUSHBUTTON | WS_TABSTOP, true},
        {"CHECKBOX", "Button", BS_CHECKBOX | WS_TABSTOP, true},
        {"AUTOCHECKBOX", "Button", BS_AUTOCHECKBOX | WS_TABSTOP, true},
        {"RADIOBUTTON", "Button", BS_RADIOBUTTON, true},
        {"AUTORADIOBUTTON", "Button", BS_AUTORADIOBUTTON, true},
        {"GROUPBOX", "Button", BS_GROUPBOX, true},
        {"LTEXT", "Static", SS_LEFT | WS_GROUP, true},
        {"RTEXT", "Static", SS_RIGHT | WS_GROUP, true},
        {"CTEXT", "Static", SS_CENTER | WS_GROUP, true},
        {"ICON", "Static", SS_ICON, true},
        {"EDITTEXT", "Edit", ES_LEFT | WS_BORDER | WS_TABSTOP, false},
        {"COMBOBOX", "ComboBox", CBS_SIMPLE | WS_TABSTOP, false},
        {"LISTBOX", "ListBox", LBS_NOTIFY | WS_BORDER, false},
    };
    if (kind == "CONTROL") {
      it.title = Str();
      OptComma();
      // An id of -1 and the name IDC_STATIC both end up as 0xFFFFFFFF.
      it.id = static_cast<uint32_t>(Term());
      OptComma();
      it.windowClass = Str();
      OptComma();
      auto [s, c] = Flags();
      // No default beyond child and visible is added here, so a CONTROL has to ask for WS_TABSTOP
      // and the like itself.
      it.style = (base | s) & ~c;
      OptComma();
      Placement(&it);
      if (mTok.kind == Tok::kComma) {
        Next();
        it.exStyle = Flags().first;
      }
      return it;
    }
    const Kind* k = nullptr;
    for (const Kind& kk : kKinds) {
      if (kind == kk.name) k = &kk;
    }
    // Fail does not return, so k is not null below.
    if (!k) Fail("unknown control " + kind);
    it.windowClass = k->cls;
    if (k->text) {
      it.title = Str();
      OptComma();
    }
    it.id = static_cast<uint32_t>(Term());
    OptComma();
    Placement(&it);
    uint32_t style = base | k->style;
    // Here the comma is what separates a further style from the next control: without it the
    // following word starts a new statement.
    if (mTok.kind == Tok::kComma) {
      Next();
      auto [s, c] = Flags();
      // For a PUSHBUTTON, "NOT WS_TABSTOP" takes the tab stop of the table away and leaves
      // WS_CHILD, WS_VISIBLE and BS_PUSHBUTTON.
      style = (style | s) & ~c;
      if (mTok.kind == Tok::kComma) {
        Next();
        it.exStyle = Flags().first;
      }
    }
    it.style = style;
    return it;
  }

  // A reference, not a copy: the text has to outlive the parser.
  const std::string& mText;
  size_t mPos = 0;
  int mLine = 1;
  Tok mTok{Tok::kEnd, "", 0, 1};
};

}  // namespace

// A strict decoder: the first malformed sequence fails the whole string and leaves out untouched.
// A null out makes it a plain check.
bool Utf8ToUtf16(const std::string& in, std::u16string* out) {
  std::u16string r;
  size_t i = 0, n = in.size();
  while (i < n) {
    auto b = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b >= unicode::kLead2First && b <= unicode::kLead2Last) {
      // The lead byte gives the length and the top bits of the code point; the loop below adds six
      // bits from each further byte.
      cp = b & 0x1F;
      len = 2;
    } else if (b >= unicode::kLead3First && b <= unicode::kLead3Last) {
      cp = b & 0x0F;
      len = 3;
    } else if (b >= unicode::kLead4First && b <= unicode::kLead4Last) {
      cp = b & 0x07;
      len = 4;
    } else {
      // A continuation byte where a lead byte should stand ends up here.
      return false;
    }
    // A sequence cut off by the end of the string is refused before its missing bytes are read.
    if (len > n - i) return false;
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(in[i + k]);
      if ((c & unicode::kTopTwoBits) != unicode::kContFirst) return false;
      // The bytes E2 82 AC build up as 0x2, 0x82 and 0x20AC, the euro sign.
      cp = cp << 6 | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > unicode::kMaxCodePoint)) ||
        (cp >= unicode::kSurrogateFirst && cp <= unicode::kSurrogateLast)) {
      // ED A0 80, for example, decodes to 0xD800, a surrogate, and is refused.
      return false;
    }
    if (cp >= 0x10000) {
      // Beyond U+FFFF a character becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
      // upper ten bits give 0xD83D and lower ten 0xDE00.
      cp -= 0x10000;
      r += static_cast<char16_t>(unicode::kSurrogateFirst | (cp >> unicode::kSurrogateShift));
      r += static_cast<char16_t>(unicode::kLowSurrogateFirst | (cp & unicode::kSurrogateMask));
    } else {
      r += static_cast<char16_t>(cp);
    }
    i += len;
  }
  if (out) *out = std::move(r);
  return true;
}

bool ParseResources(const std::string& text, Resources* out, std::string* error) {
  // Parsed into a local object and moved out only on success, so a failed parse leaves the
  // caller's resources as they were.
  Resources r;
  if (!Parser(text).Run(&r, error)) return false;
  *out = std::move(r);
  return true;
}

}  // namespace plat::internal
