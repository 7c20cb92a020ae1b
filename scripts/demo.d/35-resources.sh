# The resource modules: the skin, the application skin and the sensor
# dialogs' resources, found by the resource manager and drawn as the
# windows that use them will draw them.
echo
echo "== 6. Resources: dialogs, pictures and animations of ResKv, ResKvApp and sensorres"
echo "   (resview loads the modules through CID_ResourceManager and renders them off screen)"
"$BIN/resview" "$OUT/resources"
ran "resources: caption, contents, wizard, Welcome, enrolment and verification dialogs and animation frames in $OUT/resources"
