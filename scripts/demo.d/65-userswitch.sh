# Fast user switching: a finger presented at the Welcome screen reaches the
# finger thread as a token event, the window's logon identifies its owner's
# passport and the interactive-logon stand-in makes his session the active
# one. Then the fingerprint window that waits on the Welcome screen: a
# layered strip at the top of the screen whose blue background is its colour
# key, so that on the screen only the finger icon and the white status text
# show over whatever lies beneath (the teal of the picture's empty screen).
echo
echo "== 12. Fast user switching: a finger switches to its owner's session; the colour-keyed fingerprint window (userswitch.so)"
mkdir -p "$OUT/userswitch"
LOG="$OUT/userswitch/test.log"
: >"$LOG"
told "$LOG" "$TBIN/userswitch_chain_test"
told "$LOG" env USERSWITCH_PNG_DIR="$OUT/userswitch" "$TBIN/userswitch_window_test" \
  --gtest_filter='Window.ColourKeyedStripAtTheTopOfTheScreen'
echo "   (the colour-keyed fingerprint window was rendered; the tests' output: $LOG)"
ran "fast user switching: userswitch-window.png in $OUT/userswitch"
