# The biometric device module: a made-up finger enrolled through the device
# with the simulated sensor (fmdevice answers the dialogs itself), then
# verified with another impression; another finger is refused.
echo
echo "== 8. The device module: enrolment and verification through the sensor device (fmdevice)"
mkdir -p "$OUT/device"
"$BIN/fpgen" --finger 31 --impressions 5 "$OUT/device" >/dev/null
"$BIN/fpgen" --finger 43 "$OUT/device" >/dev/null
# As a person does, the finger is lifted after each touch, and touched once
# more because the sensor answers "Move right." to impression 2.
echo "-- impressions of made-up finger 31, each put on the sensor and lifted; the enrolment dialog takes three:"
for k in 1 2 3 4; do "$BIN/fmsensor" touch --image "$OUT/device/31_$k.pgm"; done
"$BIN/fmdevice" enrol --set "$OUT/device/set.bin" | sed 's/^/   /'
echo "-- a fifth impression of finger 31, then finger 43, each verified against the set:"
"$BIN/fmsensor" put --image "$OUT/device/31_5.pgm"
"$BIN/fmdevice" verify --set "$OUT/device/set.bin" | sed 's/^/   /'
"$BIN/fmsensor" put --image "$OUT/device/43_1.pgm"
rc=0
"$BIN/fmdevice" verify --set "$OUT/device/set.bin" >"$FENMARK_ROOT/verify43.out" || rc=$?
sed 's/^/   /' "$FENMARK_ROOT/verify43.out"
# A finger that is not verified ends fmdevice with status 1.
[ "$rc" = 1 ] || { echo "demo: fmdevice verify of finger 43: exit code $rc" >&2; exit 1; }
ran "device: made-up finger 31 enrolled through the sensor device into a template set and verified; finger 43 refused"
