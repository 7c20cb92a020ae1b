# The common dialogs: the caption window hosting the user id, password and
# parameter dialogs, the message box and the error display, each drawn in
# normal colours and in high contrast; then the sensor dialogs.
echo
echo "== 7. Dialogs: caption window with the user id dialog (dlgkit.so, skin from ResKv)"
echo "   (dlgshot drives each dialog off screen, renders it and cancels it)"
"$BIN/dlgshot" "$OUT/dialogs" | sed 's/^/   /'
ran "dialogs: caption-userid.png (user id), caption-password.png, caption-userid-password.png, caption-param.png, msgbox.png, error.png, error-reader.png and error-reader-end.png (a long description, scrolled) and their -hc.png twins in $OUT/dialogs"
echo "   The wizard frame with a sample page (wizframe.so; wizshot renders it, then cancels)"
"$BIN/wizshot" "$OUT/dialogs" | sed 's/^/   /'
ran "wizard frame: wizard.png and wizard-hc.png in $OUT/dialogs"
echo
echo "== 7b. Sensor dialogs: enrolment and verification (sensorgui.so, pictures and clips from sensorres)"
echo "   (sensorshot shows a damp finger to each dialog off screen, renders it and cancels it)"
"$BIN/sensorshot" "$OUT/dialogs" | sed 's/^/   /'
ran "sensor dialogs: enroll.png (enrolment with a hint), verify.png (verification in the caption window) and their -hc.png twins in $OUT/dialogs"
