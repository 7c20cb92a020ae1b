# The platform: registry store, its tool, and a traced program.
echo
echo "== 1. Registry store: write and read back values with the reg tool"
"$BIN/reg" add 'HKLM\SOFTWARE\Orvane' /v Bindings /t REG_SZ /d 'ssl://0.0.0.0:3509'
"$BIN/reg" add 'HKLM\SOFTWARE\Orvane' /v Retries /t REG_DWORD /d 3
"$BIN/reg" query 'HKLM\SOFTWARE\Orvane'
ran "registry: two values written and read back with reg"

echo
echo "== A traced program with default options: only its failed assertion is traced"
"$BIN/reg" add 'HKLM\SOFTWARE\zdbg_trace\1.0' /v ' option_autoassert' /t REG_SZ /d i >/dev/null
deliberate "tracedemo asserts r == 41 where r is 42, to show how a failed assertion is traced"
"$BIN/tracedemo"
echo "-- the trace created its options with their defaults:"
"$BIN/reg" query 'HKLM\SOFTWARE\zdbg_trace\1.0\tracedemo'

echo
echo "== Level 't' for module 'main' and a log file target, without restarting anything"
"$BIN/reg" add 'HKLM\SOFTWARE\zdbg_trace\1.0\tracedemo' /v main /t REG_SZ /d t >/dev/null
"$BIN/reg" add 'HKLM\SOFTWARE\zdbg_trace\1.0\tracedemo' /v ' option_target' /t REG_SZ /d "$FENMARK_ROOT/log/%1.txt" >/dev/null
"$BIN/reg" add 'HKLM\SOFTWARE\zdbg_trace\1.0\tracedemo' /v ' option_format' /t REG_SZ \
  /d '%1!-8s!|%2!-8s!|%3!c!|%4!4x!:%5!4x!|%6!6u!.%7!03u!|%9!12s!|%10!4u!|' >/dev/null
mkdir -p "$FENMARK_ROOT/log"
"$BIN/tracedemo"
echo "-- $FENMARK_ROOT/log/tracedemo.txt (the assertion at the end is the same deliberate one):"
tr -d '\r' < "$FENMARK_ROOT/log/tracedemo.txt"
ran "trace: default options created, then level 't' to a log file"

echo
echo "== The window system: a sign-in dialog and a wizard-sized window"
if [ -n "${DISPLAY:-}" ]; then
  echo "-- DISPLAY is $DISPLAY: the windows appear there for a few seconds (close them to go on)"
else
  echo "-- no DISPLAY: the same windows are drawn off screen and written as pictures"
fi
"$BIN/uidemo" --out "$OUT" --seconds 4
ran "window system: a dialog and a wizard-sized window, on the display or as PNG"
