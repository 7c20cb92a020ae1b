# The configuration manager: the device and driver nodes the biometric device
# and its template set register, listed and read back with fmconfig.
echo
echo "== 4. Configuration tree (configuration manager, through fmconfig)"
"$BIN/fmconfig" set /Device/Biometrics/Vorlane/Quillex --flag 0 \
  --string ClassId=CID_ZerEd::DeviceQxVerImpl --string DeviceLock=CID_DevQx::DevQxLock \
  --name "Fingerprint reader" --description "Fenmark fingerprint reader"
"$BIN/fmconfig" set /Driver/Biometrics/Algorithm/Tesmarin --flag 0 \
  --string ClassId=CID_ZerEd::TemplateSetVerImpl \
  --name "Driver for Fenmark fingerprint reader" \
  --description "Driver for Fenmark fingerprint reader matching algorithms"
"$BIN/fmconfig" list /
ran "configuration: the device and driver nodes written as their components register them, and listed with fmconfig"
echo "-- the tree is kept in the registry store; a node is one value there:"
"$BIN/reg" query 'HKLM\SOFTWARE\Orvane\Config\Device\Biometrics\Vorlane\Quillex' | cut -c1-96
deliberate "reading a node that does not exist"
"$BIN/fmconfig" get /Device/Biometrics/Missing || true
