# A passport on one computer, no token server: the person runs the passport
# enrolment wizard in his own process against the passport manager of a
# service, enrols a made-up finger with the simulated sensor into a new local
# passport, and after a restart of the service logs on with another
# impression of the same finger. Then the wizard's pages and messages are
# rendered from its scripted scenarios (new, wrong password, fill, edit).
echo
echo "== 10. Passport enrolment wizard: a local passport enrolled with a made-up finger, then a logon by finger (passwiz.so, passport.so)"
mkdir -p "$OUT/passwiz"
LOG="$OUT/passwiz/test.log"
: >"$LOG"
told "$LOG" env PW_SHOT_DIR="$OUT/passwiz" "$TBIN/passwiz_service_test" \
  --gtest_filter='ServiceTest.ANewLocalPassportWithRecordAndKeys:ServerEnrolmentWizard.*'
# The wizard's pages and messages, driven off screen.
told "$LOG" env PW_SHOT_DIR="$OUT/passwiz" "$TBIN/passwiz_wizard_test"
echo "   (the wizard's pages were rendered; the tests' output: $LOG)"
ran "passport enrolment wizard: enrol-identity.png, identity-new.png, fill.png, identity-edit.png and the messages in $OUT/passwiz"
