# The fingerprint core: enrol a made-up finger and verify impressions.
echo
echo "== 2. Fingerprints: enrolment from three impressions and verification, through the algorithm component"
echo "   (an enrolment whose impressions disagree asks for the finger again; that is the system at work)"
"$BIN/fingerdemo" 7
ran "fingers: made-up finger 7 enrolled and verified; other fingers rejected"
echo "-- fpgen makes impressions as images; fpview shows the stages of one as pictures:"
mkdir -p "$OUT/prints"
"$BIN/fpgen" --finger 7 --impressions 2 "$OUT/prints" >/dev/null
first=$(ls "$OUT/prints"/*.pgm | head -1)
"$BIN/fpview" "$first" "$OUT/finger7-stages" | tail -1
ran "pictures: impressions of finger 7 and the stages of one (binary ridges, directions, minutiae)"
