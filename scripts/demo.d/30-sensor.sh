# The simulated sensor: a program waits at the sensor while a person (here
# fmsensor) puts a made-up finger on it; an injected error and the power-on
# template store.
echo
echo "== 5. The simulated sensor, driven with fmsensor while a grab waits"
echo "-- a grab through the sensor library waits for a finger (in the background)"
"$BIN/fmsensor" grab --mode 0 --wait 30 --out "$OUT/sensor-grab.pgm" > "$OUT/sensor-grab.txt" &
grabber=$!
"$BIN/fmsensor" put --finger 7 --impression 2
echo "-- fmsensor put --finger 7 --impression 2: the waiting grab saw:"
wait "$grabber"
sed 's/^/   /' "$OUT/sensor-grab.txt"
"$BIN/fpview" "$OUT/sensor-grab.pgm" "$OUT/sensor-finger7" | tail -1 | sed 's/^/   /'
"$BIN/fmsensor" lift
echo "-- fmsensor lift queues the lift; the next grab takes it:"
"$BIN/fmsensor" status | sed 's/^/   /'
"$BIN/fmsensor" grab | sed 's/^/   /'
ran "sensor: made-up finger 7 put on with fmsensor and grabbed by a waiting grab (sensor-grab.pgm)"

deliberate "fmsensor scripts a static discharge (-1078); the next grab fails with that code"
"$BIN/fmsensor" error -1078
"$BIN/fmsensor" grab 2>&1 | sed 's/^/   /' || true
echo "-- the power-on store: finger 7 enrolled for alice, power-on security on"
"$BIN/fmsensor" poweron add --user alice --index 2 --finger 7
"$BIN/fmsensor" poweron enable
"$BIN/fmsensor" poweron list | sed 's/^/   /'
ran "sensor: an injected error came out with its code; the power-on store holds a template"
