# The logon screen: the logon front end fmlogon loads the logon library, the
# passport manager runs as its own service. A person with no passport takes
# the enrolment offer, enrols a made-up finger in the enrolment wizard and is
# logged on; then another impression of that finger at the sensor logs on
# with credentials PAM accepts, and someone else's finger is refused until
# the logon's time-out ends the verification. Then the same road with a
# server passport on a token server: enrolment through the library's
# EnrollUser, a logon by name and finger.
echo
echo "== 11. Logon screen: enrolment at the logon screen, then a logon by finger (fmlogon, logonver.so, passport.so)"
mkdir -p "$OUT/logon"
LOG="$OUT/logon/test.log"
: >"$LOG"
told "$LOG" env LOGON_SHOT_DIR="$OUT/logon" "$TBIN/logon_road_test"
echo "   (the front end's run and the tests' output: $LOG)"
ran "logon screen: welcome.png, enrol-offer.png, enrol-identity.png, enrol-finger.png, match.png, refused.png, and the same road with a server passport on a token server (server-*.png) in $OUT/logon"
