# The fingerprint core: enrol a made-up finger and verify impressions.
echo
echo "== Fingerprints: enrolment from three impressions and verification, through the algorithm component"
$BIN/fingerdemo 7
echo "-- fpgen makes impressions as images; fpview shows the stages of one as pictures:"
mkdir -p "$FENMARK_ROOT/prints"
$BIN/fpgen --finger 7 --impressions 2 "$FENMARK_ROOT/prints" >/dev/null
first=$(ls "$FENMARK_ROOT/prints"/*.pgm | head -1)
$BIN/fpview "$first" "$FENMARK_ROOT/prints/view" | tail -3
ls "$FENMARK_ROOT/prints" | sed 's/^/   /'
