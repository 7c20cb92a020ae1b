// The passport data object, the passport set and the server passport against
// a scripted token server and device in this process and the dialogs of the
// test plug-in pvdialogs.so.
#include <gtest/gtest.h>

#include <thread>

#include "LocalCache.h"
#include "PassportData.h"
#include "PassportSet.h"
#include "ServerPassport.h"
#include "Setup.h"
#include "wizframe/ParamMap.h"

namespace pvtest {
namespace {

using passvault::PassportDataImpl;

// Builds the parameter bag that a load expects: the test DSN with the user and the CORP database
// set, under the single property DSN. Setting the keys through the map replaces a value already in
// kDsn instead of adding a second entry.
MemoryProperties Dsn(const char* user) {
  ParamMap map;
  map.Parse(S(kDsn));
  map.Set("PASSPORT", S(user));
  map.Set("DATABASE", S("CORP"));
  MemoryProperties params;
  params.SetString(S("DSN"), map.Format());
  return params;
}

// The object gets the same DSN text that the tests later pass to the load, so that the stored and
// the passed identification agree.
std::shared_ptr<PassportDataImpl> NewData(const char* user) {
  auto data = std::make_shared<PassportDataImpl>();
  data->SetDsn(Dsn(user).GetString(S("DSN")));
  return data;
}

class DataTest : public StoreTest {};

// Caches the user on this computer through a full load with the finger.
void CacheOnline(const char* user) {
  auto data = NewData(user);
  MemoryProperties finger;
  // Scripts the device: the next capture yields this template. It must be set before the load,
  // because the capture happens inside that call.
  W().captured = {"good"};
  data->LoadPassportData(Dsn(user), 3, &finger, passvault::kVerifyFinger);
}

// With the server down: loads the local copy, changes the full name, saves.
void ChangeOffline(const char* user, int32_t level) {
  // The flag stays up for both the load and the save, and is lowered at the end so that the
  // caller's next load reaches the server again.
  W().serverDown = true;
  auto data = NewData(user);
  // False means that the data did not come from the server. The load still succeeds without a
  // proof, because level 0 asks for none and the local copy exists.
  EXPECT_FALSE(data->LoadPassportData(Dsn(user), 0, nullptr, 0));
  EXPECT_TRUE(data->mFromCache);
  data->mFullName = S("Changed Off-line");
  // The save must not throw although nothing can be sent: the change goes into the local copy,
  // marked as CHANGED, and waits there for a later online load.
  data->SavePassportData(level, nullptr, 0);
  W().serverDown = false;
}

// Runs the same offline change twice, once against an unchanged server bag and once against a
// newer one. The version number VR decides: an unchanged bag takes the local change, a newer one
// wins over it and the user is told.
TEST_F(DataTest, OfflineSaveThenOnlineFullLoadSendsTheChangeOrTakesNewerServerData) {
  for (bool serverNewer : {false, true}) {
    SCOPED_TRACE(serverNewer);
    // Called by hand because both rounds use the same user: the second must start from the
    // fixture's initial state and not from the bags and counters of the first.
    SetUp();
    Enrolled("ann");
    CacheOnline("ann");
    // Taken after the caching load, so that the comparisons below count just the stores caused by
    // the offline change.
    const int storesBefore = W().stores.load();
    ChangeOffline("ann", 3);
    EXPECT_EQ(storesBefore, W().stores.load());
    if (serverNewer) {
      // The user's bag starts at version 7, so 9 is ahead of the cached copy, which still carries
      // 7.
      W().bags["ann"].SetNumber(S("VR"), 9);
      W().bags["ann"].SetString(S("FN"), S("Server Name"));
    }
    auto data = NewData("ann");
    MemoryProperties finger;
    W().captured = {"good"};
    data->LoadPassportData(Dsn("ann"), 3, &finger, passvault::kVerifyFinger);
    if (serverNewer) {
      // The local change is lost in this case, so one message must tell the user. Nothing is
      // stored and the server's name replaces the typed one.
      EXPECT_EQ(1, Dialogs().Messages());
      EXPECT_EQ(storesBefore, W().stores.load());
      EXPECT_STREQ("Server Name", data->mFullName.c_str());
    } else {
      EXPECT_EQ(0, Dialogs().Messages());
      EXPECT_EQ(storesBefore + 1, W().stores.load());
      // CHANGED is a mark of the local copy alone. It must be taken out of the bag before that bag
      // goes to the server.
      EXPECT_EQ(Properties::TYPE_NONE, W().lastStored.GetType(S("CHANGED")));
      EXPECT_STREQ("Changed Off-line", data->mFullName.c_str());
      // Sending the change raised the version by one, 7 + 1 = 8, and the object holds the new
      // number without loading again.
      EXPECT_EQ(8u, data->mData.GetNumber(S("VR")));
    }
    // In both outcomes the change is settled, so the mark must be gone from the object and from
    // the local copy. A mark left behind would make the next full load handle the same change
    // again.
    EXPECT_FALSE(data->mChanged);
    MemoryProperties cached;
    ASSERT_TRUE(passvault::cache::Read(S("CORP"), S("ann"), cached));
    EXPECT_EQ(0u, cached.GetNumber(S("CHANGED")));
  }
}

// The counterpart of the full load: level 2 reaches the server but neither sends nor drops a
// waiting change. The second half feeds the object a server bag that lacks the state.
TEST_F(DataTest, LevelTwoLoadKeepsLocalChangesAndABagWithoutStateKeepsTheMembers) {
  Enrolled("bob");
  CacheOnline("bob");
  ChangeOffline("bob", 2);
  const int storesBefore = W().stores.load();
  auto data = NewData("bob");
  MemoryProperties so;
  so.SetString(S("Password"), S("secret"));
  // True although the local name is kept: the result speaks of the contact with the server, not of
  // whose values the members hold.
  EXPECT_TRUE(data->LoadPassportData(Dsn("bob"), 2, &so, passvault::kVerifyPassword));
  EXPECT_EQ(storesBefore, W().stores.load());
  EXPECT_STREQ("Changed Off-line", data->mFullName.c_str());
  // The mark has to survive this load, otherwise a later level 3 load would not know that there is
  // something to send.
  EXPECT_TRUE(data->mChanged);

  // The bag is written directly and without Enrolled, so it has a full name but no state.
  W().bags["carl"].SetString(S("FN"), S("No state"));
  auto empty = NewData("carl");
  // A value that differs from the zero the object reports for its state. If the load overwrote the
  // members from the incomplete bag, the 4 would be lost.
  empty->mDF = 4;
  empty->LoadPassportData(Dsn("carl"), 0, nullptr, 0);
  EXPECT_EQ(0u, empty->mState);
  EXPECT_EQ(4u, empty->mDF);
  // Even the name that the bag does contain is not taken over: without a state the bag is ignored
  // as a whole.
  EXPECT_TRUE(empty->mFullName.IsEmpty());
}

// Sorts the failures of a load into three kinds: a refused session ends it and keeps the local
// copy, another failure to open falls back to that copy, and a removed user ends it and deletes
// the copy.
TEST_F(DataTest, SessionRefusedEndsTheLoadAndRemovedUserDropsTheLocalCopy) {
  Enrolled("dan");
  {
    auto data = NewData("dan");
    MemoryProperties finger;
    W().captured = {"good"};
    data->LoadPassportData(Dsn("dan"), 3, &finger, passvault::kVerifyFinger);
  }
  MemoryProperties cached;
  ASSERT_TRUE(passvault::cache::Read(S("CORP"), S("dan"), cached));

  W().openError = ERROR_TOKEN_SESSION_REFUSED;
  EXPECT_EQ(ERROR_TOKEN_SESSION_REFUSED,
            CodeOf([] { NewData("dan")->LoadPassportData(Dsn("dan"), 0, nullptr, 0); }));
  // The refusal is no statement about the user's existence, so the copy must still be there. The
  // next step depends on it.
  EXPECT_TRUE(passvault::cache::Read(S("CORP"), S("dan"), cached));

  // Any other failure to open the session: the local copy serves.
  W().openError = ERROR_GENERAL;
  auto offline = NewData("dan");
  EXPECT_FALSE(offline->LoadPassportData(Dsn("dan"), 0, nullptr, 0));
  EXPECT_TRUE(offline->mFromCache);

  W().openError = 0;
  // The session opens again, and this time the load itself reports the removal. The two errors are
  // scripted separately because they arise at different steps.
  W().loadError = ERROR_TOKEN_USER_REMOVED;
  EXPECT_EQ(ERROR_TOKEN_USER_REMOVED,
            CodeOf([] { NewData("dan")->LoadPassportData(Dsn("dan"), 0, nullptr, 0); }));
  // After a removal the copy has to go, or the user could still be served from it whenever the
  // server is down.
  EXPECT_FALSE(passvault::cache::Read(S("CORP"), S("dan"), cached));
}

// Here the session opens and the load fails afterwards. This is not treated as being offline: the
// error comes through, and the unsent change in the local copy stays marked.
TEST_F(DataTest, FailedLoadKeepsItsLevelOpenAndTheCachedChanges) {
  Enrolled("eve");
  CacheOnline("eve");
  ChangeOffline("eve", 3);
  W().loadError = ERROR_GENERAL;
  {
    auto data = NewData("eve");
    EXPECT_EQ(ERROR_GENERAL, CodeOf([&] { data->LoadPassportData(Dsn("eve"), 0, nullptr, 0); }));
    EXPECT_EQ(-1, data->mLoadLevel);  // the next load at this level loads again
  }
  MemoryProperties cached;
  ASSERT_TRUE(passvault::cache::Read(S("CORP"), S("eve"), cached));
  EXPECT_EQ(1u, cached.GetNumber(S("CHANGED")));
}

// One data object goes through the three kinds of proof in turn. The bag passed with each call
// carries the proof in and, for the finger, the accepted template out.
TEST_F(DataTest, VerificationByPasswordAccountAndFinger) {
  Enrolled("fay");
  auto data = NewData("fay");
  MemoryProperties bag;
  bag.SetString(S("Password"), S("wrong"));
  std::string text;
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVED,
            CodeOf([&] { data->LoadPassportData(Dsn("fay"), 2, &bag, passvault::kVerifyPassword); }, &text));
  EXPECT_NE(std::string::npos, text.find("Wrong password."));
  // A refused proof leaves no level recorded, so the next call must verify again instead of
  // relying on this one.
  EXPECT_EQ(-1, data->mLoadLevel);

  MemoryProperties account;
  EXPECT_TRUE(data->LoadPassportData(Dsn("fay"), 2, &account, passvault::kVerifyAccount));  // two rounds
  W().ntlmOnInit = true;
  EXPECT_TRUE(data->LoadPassportData(Dsn("fay"), 2, &account, passvault::kVerifyAccount));  // one round

  // Finger: each captured template goes to the server; the accepted one is
  // kept and proves the user again without a capture.
  MemoryProperties finger;
  // Both templates are used up in one capture run: "bad" is refused and the run goes on to "good".
  W().captured = {"bad", "good"};
  data->LoadPassportData(Dsn("fay"), 3, &finger, passvault::kVerifyFinger);
  EXPECT_EQ("good", TemplateOfRequest(finger));
  // The counter goes up by one for a whole run, not for each template: two templates were tried
  // and it stands at 1.
  EXPECT_EQ(1, W().matches.load());
  data->SavePassportData(3, &finger, passvault::kVerifyFinger);
  // Still 1: the save used the template kept in the bag, so the user was not asked for the finger
  // a second time.
  EXPECT_EQ(1, W().matches.load());
  // A proof the server no longer accepts is dropped and the finger captured.
  W().captured = {"bad"};
  TemplateRecord refused;
  refused.data = Bytes("refused");
  // BI is where the accepted template is kept, in archived form. Overwriting it simulates a proof
  // that has become stale since the load.
  finger.SetBinary(S("BI"), passvault::ArchiveTemplate(refused));
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVED,
            CodeOf([&] { data->SavePassportData(3, &finger, passvault::kVerifyFinger); }, &text));
  EXPECT_NE(std::string::npos, text.find("Finger was not recognized."));
  // The refused proof caused one new capture run, so the count goes from 1 to 2 although that run
  // failed too.
  EXPECT_EQ(2, W().matches.load());
}

// The outcome of a finger check is the server's word on the last template:
// its error for an earlier one does not turn a later clean no into an error.
TEST_F(DataTest, AServerErrorStandsOnlyWhenItWasTheLastWord) {
  Enrolled("kim");
  struct Case {
    std::vector<std::string> captured;
    const char* expected;
  };
  // Three scripts that end in failure. With fault then bad, the last answer is a plain no; with
  // bad then fault, it is the matcher's error. The four-step script shows that repeated faults do
  // not add up either.
  for (const Case& c :
       {Case{{"fault", "bad"}, "Finger was not recognized."}, Case{{"bad", "fault"}, "The matcher failed."},
        Case{{"fault", "bad", "fault", "bad"}, "Finger was not recognized."}}) {
    SCOPED_TRACE(c.expected);
    auto data = NewData("kim");
    MemoryProperties finger;
    W().captured = c.captured;
    // Caught by hand instead of through CodeOf, because the text of the outermost layer is
    // compared exactly.
    Error e;
    try {
      data->LoadPassportData(Dsn("kim"), 3, &finger, passvault::kVerifyFinger);
    } catch (const Error& thrown) {
      e = thrown;
    }
    // Also fails when nothing was thrown, since e would then still be the empty error it was
    // created as.
    ASSERT_TRUE(e.HasLayers());
    EXPECT_STREQ(c.expected, e.GetText(0).c_str()) << e.Format().c_str();
  }
  // A fault, then the good finger: accepted.
  auto data = NewData("kim");
  MemoryProperties finger;
  W().captured = {"fault", "good"};
  EXPECT_TRUE(data->LoadPassportData(Dsn("kim"), 3, &finger, passvault::kVerifyFinger));
}

// The local copy is optional: a name the registry cannot hold as a key
// (256 characters) still logs on and saves while the server answers.
TEST_F(DataTest, ACopyThatCannotBeWrittenFailsNeitherLoadNorSave) {
  // One character beyond the 255 that a registry key name can have, so writing the local copy must
  // fail while the server accepts the user.
  const std::string longName(256, 'n');
  Enrolled(longName.c_str());
  auto data = NewData(longName.c_str());
  MemoryProperties finger;
  W().captured = {"good"};
  EXPECT_TRUE(data->LoadPassportData(Dsn(longName.c_str()), 3, &finger, passvault::kVerifyFinger));
  EXPECT_EQ(2u, data->GetState());
  data->mFullName = S("Changed");
  data->SavePassportData(3, &finger, passvault::kVerifyFinger);
  // The change reached the server although the local write failed, so the save must not depend on
  // the copy.
  EXPECT_STREQ("Changed", W().lastStored.GetString(S("FN")).c_str());
  MemoryProperties cached;
  EXPECT_FALSE(passvault::cache::Read(S("CORP"), BaseString(longName.c_str()), cached));
  // Without a server the change has nowhere to go: that save fails.
  W().serverDown = true;
  // With neither a server nor a local copy the change would be lost silently, so this save has to
  // report an error. Elsewhere an offline save succeeds because the copy takes the change.
  EXPECT_NE(0u, CodeOf([&] { data->SavePassportData(3, nullptr, 0); }));
  W().serverDown = false;
}

// Three requests open two sessions: the cache compares user names exactly, so "ann" is reused and
// "ANN" gets a session of its own. An open that yields no object becomes an error for the caller.
TEST_F(DataTest, SessionCacheReusesUsersAndNullUserIsNoConnection) {
  passvault::ObjectCache cache;
  auto a = cache.GetUser(S("ann"), S("CORP"));
  auto b = cache.GetUser(S("ann"), S("CORP"));
  auto c = cache.GetUser(S("ANN"), S("CORP"));
  EXPECT_EQ(a.operator->(), b.operator->());
  EXPECT_NE(a.operator->(), c.operator->());
  EXPECT_EQ(2, W().opens.load());
  // The open itself reports no error here but returns a null user, which must not be handed out as
  // a session.
  W().openNull = true;
  std::string text;
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVED, CodeOf([&] { cache.GetUser(S("zed"), S("CORP")); }, &text));
  EXPECT_NE(std::string::npos, text.find("No connection to server."));
  W().openNull = false;
  auto fresh = cache.GetUser(S("zed"), S("CORP"));  // nothing was cached for the null answer
  EXPECT_TRUE(bool(fresh));
}

// Drives the expiry by hand: the clock is moved and ExpireIdle called directly, so the test does
// not have to wait for a real minute.
TEST_F(DataTest, SessionCacheExpiresIdleUsersAfterAMinute) {
  passvault::ObjectCache cache;
  cache.GetUser(S("ann"), S("CORP"));
  // 59 seconds are just inside the limit, so the session survives and the next request does not
  // open another.
  passvault::ObjectCache::AdvanceClockForTest(std::chrono::seconds(59));
  cache.ExpireIdle();
  cache.GetUser(S("ann"), S("CORP"));
  EXPECT_EQ(1, W().opens.load());
  // 61 seconds after the last request the session is over the limit. The request that follows must
  // open a new one, which makes two opens.
  passvault::ObjectCache::AdvanceClockForTest(std::chrono::seconds(61));
  cache.ExpireIdle();
  cache.GetUser(S("ann"), S("CORP"));
  EXPECT_EQ(2, W().opens.load());
  // An announced user is opened by the thread.
  cache.SelectUser(S("bob"), S("CORP"));
  // The open happens in the background, so its effect cannot be checked straight after SelectUser.
  // The third open is awaited for up to 20 seconds.
  EXPECT_TRUE(fmtest::WaitUntil([] { return W().opens.load() == 3; }, std::chrono::seconds(20)));
}

// ---- the server passport ----

class PassportTest : public StoreTest {
 protected:
  // Names the user in the identification string, so that no dialog is needed to ask for one.
  // IdentifyPassport may rewrite the string it gets, which is why identOut is filled after the
  // call.
  FacePtr<Passport> Identify(const char* user, BaseString* identOut = nullptr) {
    ParamMap map;
    map.Parse(S(kDsn));
    map.Set("PASSPORT", S(user));
    BaseString ident = map.Format();
    FacePtr<Passport> p = mSet->IdentifyPassport(0, ident);
    if (identOut) *identOut = ident;
    return p;
  }
  // Reaches the object behind the face for checks that the Passport interface does not offer. The
  // cast relies on the object itself being in this process, not a proxy for it.
  passvault::ServerPassport& Impl(const FacePtr<Passport>& p) {
    return *dynamic_cast<passvault::ServerPassport*>(p.operator->());
  }
  FacePtr<PassportSetFace> mSet{ModuleObject<passvault::ServerPassportSet>::CreateObject()};
};

// Reads back what a freshly initialized passport says about itself, and checks which caption the
// dialogs get when the caller has set one.
TEST_F(PassportTest, StateAndModeTables) {
  BaseString ident = S(kDsn);
  FacePtr<Passport> p = mSet->NewPassport(0, ident);
  p->Init(0, 0, S("Friendly"), 0, 2, S("gus"));
  MemoryProperties info = p->GetInfo();
  EXPECT_EQ(1u, info.GetNumber(S("STATE")));
  EXPECT_EQ(0u, info.GetNumber(S("MODE")));
  EXPECT_EQ(3u, info.GetNumber(S("UNBLOCK_OPTIONS")));
  EXPECT_EQ(2u, info.GetNumber(S("DELETE_OPTIONS")));
  EXPECT_STREQ("0;2", info.GetString(S("ENROLL_TYPE")).c_str());
  // The info must have no PASSWORD entry at all, not even an empty one. TYPE_NONE is the type of a
  // property that is absent.
  EXPECT_EQ(Properties::TYPE_NONE, info.GetType(S("PASSWORD")));
  EXPECT_EQ("Get passport info", Dialogs().CaptionText());
  Dialogs().reset();
  // A caption set beforehand has to survive the call. The reset before it removes the default
  // caption that the first GetInfo left.
  Dialogs().CaptionText("Caller's text");
  p->GetInfo();
  EXPECT_EQ("Caller's text", Dialogs().CaptionText());
}

// Walks a passport from void (state 0) to initialized (1) and back, and checks that a call which
// does not fit the state is refused with a state error.
TEST_F(PassportTest, InitDeleteAndRefusals) {
  BaseString ident = S(kDsn);
  FacePtr<Passport> p = mSet->NewPassport(0, ident);
  std::string text;
  EXPECT_EQ(ERROR_PASSPORT_USER_NAME, CodeOf([&] { p->Init(0, 0, S(""), 0, 0, S("..")); }));
  // Succeeds on the same object, so the refused name above did not move the passport out of its
  // void state.
  p->Init(0, 0, S("F"), 0, 0, S("hal"));
  EXPECT_EQ(ERROR_PASSPORT_STATE, CodeOf([&] { p->Init(0, 0, S(""), 0, 0, S("hal")); }, &text));
  EXPECT_NE(std::string::npos, text.find("Cannot initialize passport."));
  p->Delete();
  EXPECT_EQ(0u, p->GetInfo().GetNumber(S("STATE")));
  // The second round must give the same answer as the first: a refused deletion changes nothing in
  // the passport.
  for (int i = 0; i < 2; ++i) {
    Error e;
    try {
      p->DeleteBlocked();
    } catch (const Error& thrown) {
      e = thrown;
    }
    // Layer 0 tells which operation failed, layer 1 holds the cause. Callers who need the reason
    // have to read the inner code.
    ASSERT_EQ(2u, e.GetLayerCount());
    EXPECT_EQ(ERROR_PASSPORT_STATE, e.GetCode(1));
    EXPECT_STREQ("Cannot delete passport.", e.GetText(0).c_str());
  }
  EXPECT_EQ(ERROR_PASSPORT_STATE, CodeOf([&] { p->Logon(nullptr, false); }));
  EXPECT_EQ(ERROR_PASSPORT_STATE, CodeOf([&] { p->Logoff(); }));
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVIDED, CodeOf([&] { p->CreateNotification(); }, &text));
  EXPECT_NE(std::string::npos, text.find("Cannot create notification.")) << text;
}

TEST_F(PassportTest, FingerLogonOnlineThenUpdateAndLogoff) {
  Enrolled("ida");
  FacePtr<Passport> p = Identify("ida");
  W().captured = {"good"};
  // No parameter bag and no officer: the user is proved by finger, with the template scripted
  // above.
  p->Logon(nullptr, false);
  EXPECT_EQ(1u, p->GetInfo().GetNumber(S("MODE")));
  EXPECT_EQ(0u, p->GetInfo().GetNumber(S("CACHED")));
  p->Update();
  // The level of a save follows the mode: 3 while the user is logged on, and 0 once Logoff has
  // ended that, as the last lines show.
  EXPECT_EQ(3u, W().lastStoreLevel);
  EXPECT_EQ(1, W().matches.load());  // the accepted template proved the user again
  p->Logoff();
  EXPECT_EQ(0u, p->GetInfo().GetNumber(S("MODE")));
  p->Update();
  EXPECT_EQ(0u, W().lastStoreLevel);
}

// Identification still has the server, the logon does not. The finger is then matched in this
// process against the local copy; an officer cannot be proved that way.
TEST_F(PassportTest, NetworkCutAfterIdentificationNeedsALocalFingerAndNoOfficer) {
  Enrolled("jon");
  {
    FacePtr<Passport> first = Identify("jon");
    W().captured = {"good"};
    first->Logon(nullptr, false);  // leaves the local copy
  }
  FacePtr<Passport> p = Identify("jon");
  W().serverDown = true;
  // Drops the session opened by the identification, so that the logon has to open a new one and
  // finds the server gone.
  ExpireSessions(Impl(p).GetPassportData()->SessionCache());
  W().captured = {"other"};
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVED, CodeOf([&] { p->Logon(nullptr, false); }));
  EXPECT_EQ(0u, p->GetInfo().GetNumber(S("MODE")));
  // The first template fails the local match and the second passes, so one logon may use several
  // captures, as it does online.
  W().captured = {"other", "good"};
  p->Logon(nullptr, false);
  EXPECT_EQ(1u, p->GetInfo().GetNumber(S("MODE")));
  // MODE is the same as after an online logon. CACHED is what tells the caller that the data came
  // from the local copy.
  EXPECT_EQ(1u, p->GetInfo().GetNumber(S("CACHED")));

  MemoryProperties ntlm;
  ntlm.SetNumber(S("NTLM"), 1);
  std::string text;
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVED, CodeOf([&] { p->Logon(&ntlm, true); }, &text));
  EXPECT_NE(std::string::npos, text.find("No connection to server.")) << text;
  // The failed officer logon must leave the user's existing logon as it was: the mode stays 1 and
  // does not fall to 0.
  EXPECT_EQ(1u, p->GetInfo().GetNumber(S("MODE")));
}

// The session kept from identification dies with its server: it is opened
// again, and without a server no officer is proved.
TEST_F(PassportTest, KeptSessionOfAStoppedServerProvesNoOfficer) {
  Enrolled("kim");
  FacePtr<Passport> p = Identify("kim");
  W().captured = {"good"};
  p->Logon(nullptr, false);
  p->Logoff();
  // Unlike the test before, the session is not expired first. The passport still holds one that
  // looks usable, and the logon must notice that its server is gone.
  W().serverDown = true;
  MemoryProperties ntlm;
  ntlm.SetNumber(S("NTLM"), 1);
  std::string text;
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVED, CodeOf([&] { p->Logon(&ntlm, true); }, &text));
  EXPECT_NE(std::string::npos, text.find("No connection to server.")) << text;
  EXPECT_EQ(0u, p->GetInfo().GetNumber(S("MODE")));
}

TEST_F(PassportTest, OfficerLogonByAccountAndByPasswordDialog) {
  Enrolled("kim");
  FacePtr<Passport> p = Identify("kim");
  MemoryProperties ntlm;
  ntlm.SetNumber(S("NTLM"), 1);
  // With NTLM set to 1 the officer is proved by the account of the running process, so no dialog
  // may appear. Mode 2 is the officer's, 1 the user's.
  p->Logon(&ntlm, true);
  EXPECT_EQ(0, Dialogs().Shown());
  EXPECT_EQ(2u, p->GetInfo().GetNumber(S("MODE")));

  FacePtr<Passport> q = Identify("kim");
  // The blanks around the name have to be trimmed: the later attempt types the same name with the
  // right password and is accepted.
  Dialogs().Type({" admin ", "wrong", "CORP"});
  EXPECT_EQ(ERROR_PASSPORT_NOT_PROVED, CodeOf([&] { q->Logon(nullptr, true); }));
  Dialogs().Type({" admin ", "secret", "CORP"});
  q->Logon(nullptr, true);
  EXPECT_EQ(2u, q->GetInfo().GetNumber(S("MODE")));
  EXPECT_EQ(6, Dialogs().Fields());  // name, password and the read-only domain, twice
  // The second argument makes the scripted dialog end with cancel. The cancellation must reach the
  // caller as the inner cause, beneath the text of the failed logon.
  Dialogs().Type({}, true);
  Error e;
  try {
    q->Logon(nullptr, true);
  } catch (const Error& thrown) {
    e = thrown;
  }
  ASSERT_EQ(2u, e.GetLayerCount());
  EXPECT_EQ(ERROR_CANCELLED, e.GetCode(1));
  EXPECT_STREQ("Cannot logon to this passport.", e.GetText(0).c_str());
}

// Two passports of one user share a data object, so a logon on one can be passed to the other,
// either with the secret itself or by answering a challenge computed from it. Each challenge
// serves one attempt.
TEST_F(PassportTest, SingleSignOnSecretAndChallenge) {
  Enrolled("lea");
  FacePtr<Passport> p = Identify("lea");
  FacePtr<Passport> other = Identify("LEA");  // the same data object
  // The secret is handed out to a logged-on passport only, so before the finger logon the request
  // fails because of the mode.
  EXPECT_EQ(ERROR_PASSPORT_MODE, CodeOf([&] { p->GetImpersonatePassword(); }));
  W().captured = {"good"};
  p->Logon(nullptr, false);
  const Binary secret = p->GetImpersonatePassword();
  ASSERT_EQ(16u, secret.GetSize());
  EXPECT_EQ(ERROR_PASSPORT_IMPERSONATE, CodeOf([&] { other->LogonImpersonate2(Bytes("guess")); }));
  other->LogonImpersonate2(secret);
  EXPECT_EQ(1u, other->GetInfo().GetNumber(S("MODE")));
  other->Logoff();

  Binary challenge;
  // Without a response the call is the first half of the exchange: it hands out a challenge and
  // logs nobody on, so the mode stays 0.
  other->LogonImpersonate1(nullptr, &challenge);
  ASSERT_EQ(16u, challenge.GetSize());
  EXPECT_EQ(0u, other->GetInfo().GetNumber(S("MODE")));
  EXPECT_EQ(ERROR_PASSPORT_STATE, CodeOf([&] { other->LogonImpersonate1(nullptr, &challenge); }));
  // The failure consumed the challenge: a response now has none to answer.
  FacePtr<IID_Hash> md5(S("CID_HashImpl"), S(""));
  // Sixteen characters, a plausible length, so that its refusal rests on the content.
  const Binary wrong = Bytes("0123456789abcdef");
  // A state error, not a refused proof: with no challenge outstanding the response is not even
  // compared.
  EXPECT_EQ(ERROR_PASSPORT_STATE, CodeOf([&] { other->LogonImpersonate1(&wrong, nullptr); }));
  other->LogonImpersonate1(nullptr, &challenge);
  EXPECT_EQ(ERROR_PASSPORT_IMPERSONATE, CodeOf([&] { other->LogonImpersonate1(&wrong, nullptr); }));
  // Asking again works because the wrong response used up the previous challenge. Were it still
  // outstanding, this call would fail with the state error seen above.
  other->LogonImpersonate1(nullptr, &challenge);
  // An empty response is still a response: the pointer is not null, so the call must be judged as
  // a wrong answer and not as a request for a challenge.
  const Binary empty;
  EXPECT_EQ(ERROR_PASSPORT_IMPERSONATE, CodeOf([&] { other->LogonImpersonate1(&empty, nullptr); }));
  other->LogonImpersonate1(nullptr, &challenge);
  md5->Init(0x210);
  // The response is the hash over the challenge followed by the secret. The order matters, since
  // the passport compares it with its own hash of the same sequence.
  md5->Update(challenge);
  md5->Update(secret);
  const Binary response = md5->Final();
  other->LogonImpersonate1(&response, nullptr);
  EXPECT_EQ(1u, other->GetInfo().GetNumber(S("MODE")));
}

TEST_F(PassportTest, IdentificationChecksNamesAndReusesDataAcrossLetterCase) {
  Enrolled("mia");
  BaseString ident;
  FacePtr<Passport> a = Identify("mia", &ident);
  FacePtr<Passport> b = Identify("MIA");
  // The second identification differs only in letter case and finds the data object of the first,
  // so the server is asked once.
  EXPECT_EQ(W().loads.load(), 1);
  EXPECT_STREQ(
      "BIOACCESS=/Driver/Biometrics/Alg;BIODEV=/Device/Biometrics/Fake;PASSPORT=mia;PASSTYPE=ServerPassport/"
      "x|y;"
      "REMOTE=1",
      ident.c_str());
  // Two passports are open, but they share one data object and count as one entry.
  EXPECT_EQ(1u, mSet->EnumOpennedPassports().size());
  for (const char* bad : {"a/b", "x\\..", "a*"}) {
    SCOPED_TRACE(bad);
    std::string text;
    EXPECT_EQ(ERROR_PASSPORT_USER_NAME, CodeOf([&] { Identify(bad); }, &text));
    EXPECT_NE(std::string::npos, text.find("User was not enrolled to any accessible passport"));
  }
  // The list must not keep an entry alive by itself: once both passports are released it is empty.
  a = nullptr;
  b = nullptr;
  EXPECT_TRUE(mSet->EnumOpennedPassports().empty());
}

TEST_F(PassportTest, NotificationWaitsForAFingerOrTheLastCancel) {
  FacePtr<PassportNotification> n = mSet->CreateNotification(S(kDsn));
  FacePtr<PassportManagerNotification> same(n);  // one face, two names
  // With nothing on the sensor and no time to wait, the answer is 1. A finger gives 3 below, and a
  // cancel gives the code its caller passed.
  EXPECT_EQ(1u, n->InternalWaitForEvent(0));
  W().fingerPresent = true;
  BaseString params = S("FORCE=1");
  EXPECT_EQ(3u, n->WaitForEvent(params));
  EXPECT_EQ(EVENT_OBJECT_PRESENT | EVENT_POLL_WHILE_LOCKED, W().lastWaitFlags.load());
  // FORCE must be exactly 1. "1x" does not count, so the wait loses the flag for polling while
  // locked.
  params = S("FORCE=1x");
  n->WaitForEvent(params);
  EXPECT_EQ(EVENT_OBJECT_PRESENT, W().lastWaitFlags.load());

  W().fingerPresent = false;
  // Cancels a wait that is really in progress: a second thread holds back until the device reports
  // one waiter. Returns the code and the message text that WaitForEvent wrote into its parameter.
  auto cancelLater = [&](uint32_t code, const char* message) {
    std::thread canceller([&n, code, message] {
      fmtest::WaitUntil([] { return W().waiting.load() == 1; }, std::chrono::seconds(20));
      Binary archived;
      if (message) {
        WriteArchive a(archived);
        a << S(message);
      }
      n->Cancel(code, archived);
    });
    BaseString p;
    const uint32_t result = n->WaitForEvent(p);
    // Joined before the lambda returns, because the thread uses n by reference and must not
    // outlast the wait.
    canceller.join();
    return std::make_pair(result, std::string(p.c_str()));
  };
  EXPECT_EQ(std::make_pair(5u, std::string("Logon cancelled")), cancelLater(5, "Logon cancelled"));
  EXPECT_EQ(std::make_pair(7u, std::string("Logon cancelled")), cancelLater(7, nullptr));  // message kept

  MemoryProperties info = mSet->GetInfo(S(kDsn));
  EXPECT_STREQ("Put your finger on the sensor.", info.GetString(S("INMESSAGE")).c_str());
  EXPECT_EQ(1u, info.GetNumber(S("SERVER")));
  info = mSet->GetInfo(S("BIODEV=/Device/Biometrics/None"));  // no device: its error is the message
  EXPECT_FALSE(info.GetString(S("INMESSAGE")).IsEmpty());
  EXPECT_STREQ("BIODEV=/Device/Biometrics/None", info.GetString(S("DSN")).c_str());
  std::string text;
  EXPECT_NE(0u, CodeOf([&] { mSet->CreateNotification(S("BIODEV=/Device/Biometrics/None")); }, &text));
  EXPECT_NE(std::string::npos, text.find("Cannot create notification.")) << text;
}

TEST_F(PassportTest, DeletingAUserNamedLikeItsDatabaseKeepsTheOtherUsers) {
  // A second user of the same database, whose copy must survive. The danger is that user CORP and
  // database CORP have the same name, so a deletion at the wrong level would take every user of
  // the database.
  passvault::cache::Store(S("CORP"), S("ann"), MemoryProperties());
  MemoryProperties read;
  {
    ParamMap map;
    map.Parse(S(kDsn));
    map.Set("DATABASE", S("CORP"));
    BaseString ident = map.Format();
    FacePtr<Passport> p = mSet->NewPassport(0, ident);
    p->Init(0, 0, S("Corp"), 0, 0, S("CORP"));
    // Writes the copy directly, since this passport never went through an online load that would
    // have left one.
    Impl(p).GetPassportData()->StoreInCache(S("CORP"), true);
    ASSERT_TRUE(passvault::cache::Read(S("CORP"), S("CORP"), read));
    p->Delete();  // Initialized -> Void
    p->Delete();  // Void: the passport's own data go
  }
  EXPECT_FALSE(passvault::cache::Read(S("CORP"), S("CORP"), read));
  EXPECT_TRUE(passvault::cache::Read(S("CORP"), S("ann"), read));
}

TEST_F(PassportTest, IdentificationDialogAsksForTheUser) {
  Enrolled("nia");
  BaseString ident = S(kDsn);
  Dialogs().Type({"  nia "});
  // The string names no user, so the dialog supplies it. The trimmed name is then written back
  // into ident, where the caller finds it.
  FacePtr<Passport> p = mSet->IdentifyPassport(0, ident);
  ParamMap map;
  map.Parse(ident);
  EXPECT_STREQ("nia", map.Get("PASSPORT").c_str());
  EXPECT_STREQ("CORP", map.Get("DATABASE").c_str());  // one database: no field, the default
  EXPECT_EQ(1, Dialogs().Fields());
  EXPECT_EQ("Identifying user", Dialogs().CaptionText());

  BaseString again = S(kDsn);
  Dialogs().Type({}, true);
  Error e;
  try {
    mSet->IdentifyPassport(0, again);
  } catch (const Error& thrown) {
    e = thrown;
  }
  // From the outside in: the failed identification, the step that failed, and the cancellation as
  // the cause. The marked layer is the middle one, so its text is the one singled out for display.
  ASSERT_EQ(3u, e.GetLayerCount());
  EXPECT_EQ(ERROR_CANCELLED, e.GetCode(2));
  EXPECT_STREQ("Cannot get user ID.", e.GetText(1).c_str());
  EXPECT_EQ(1, e.GetMarkedIndex());
}

// Two threads save through one object, ten times each, and also read from it. The saves must run
// one after another as a whole, or two would start from the same version.
TEST_F(DataTest, ConcurrentSavesOfOneDataObject) {
  Enrolled("ola");
  auto data = NewData("ola");
  // A level 0 load first, so that the object knows the server's version before the threads begin.
  data->LoadPassportData(Dsn("ola"), 0, nullptr, 0);
  auto work = [&] {
    for (int i = 0; i < 10; ++i) {
      // A new bag for each save, local to the thread, so that the data object is what the threads
      // share and not the proof.
      MemoryProperties password;
      password.SetString(S("Password"), S("secret"));
      data->SavePassportData(2, &password, passvault::kVerifyPassword);
      (void)data->GetFName();
    }
  };
  std::thread other(work);
  work();
  other.join();
  EXPECT_EQ(20, W().stores.load());
  // The version starts at 7 and each save adds one, so 20 saves must end at 27. A lost update
  // would leave it lower even with 20 stores counted.
  EXPECT_EQ(20u, data->mData.GetNumber(S("VR")) - 7);
}

}  // namespace
}  // namespace pvtest
