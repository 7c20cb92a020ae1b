# The finger edit wizard across two processes: a service holding the
# template set and the device, and the user's wizard whose hands page enrols
# a made-up finger through the simulated sensor and deletes it again.
echo
echo "== 8b. The finger wizard: the hands page enrols a finger into the service's set and deletes it (fingerwiz.so)"
mkdir -p "$OUT/fingerwiz"
LOG="$OUT/fingerwiz/test.log"
: >"$LOG"
told "$LOG" env FW_SHOT_DIR="$OUT/fingerwiz" "$TBIN/fingerwiz_processes_test"
echo "   (a test drove the pages off screen and rendered each step; its output: $LOG)"
ran "finger wizard: walk-1-hands-empty.png, walk-2-enrolment.png, walk-3-hands-enrolled.png, walk-4-delete-question.png, walk-5-hands-deleted.png in $OUT/fingerwiz"
