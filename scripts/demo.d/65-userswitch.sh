# Fast user switching: the fingerprint window that waits on the Welcome
# screen. It is a layered strip at the top of the screen whose blue
# background is its colour key, so that on the screen only the finger icon
# and the white status text show over whatever lies beneath (the teal of the
# picture's empty screen).
echo
echo "== 11. Fast user switching: the colour-keyed fingerprint window on the Welcome screen (userswitch.so)"
mkdir -p "$OUT/userswitch"
USERSWITCH_PNG_DIR="$OUT/userswitch" "$TBIN/userswitch_window_test" --gtest_brief=1 \
  --gtest_filter='Window.ColourKeyedStripAtTheTopOfTheScreen' | grep -v '^Running main' | sed 's/^/   /'
ran "fast user switching: userswitch-window.png in $OUT/userswitch"
