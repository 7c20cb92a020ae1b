# The configuration manager: the device and driver nodes the biometric device
# and its template set register (fmconfig register), listed and read back
# with fmconfig.
echo
echo "== 4. Configuration tree (configuration manager, through fmconfig)"
# The simulated sensor's default configuration, as an installation writes
# it: each installed component writes its own nodes.
echo "-- fmconfig register: the nodes the components wrote"
"$BIN/fmconfig" register | sed 's/^/   /'
"$BIN/fmconfig" list /
ran "configuration: the device and driver nodes written as their components register them, and listed with fmconfig"
echo "-- the tree is kept in the registry store; a node is one value there:"
"$BIN/reg" query 'HKLM\SOFTWARE\Orvane\Config\Device\Biometrics\Vorlane\Quillex' | cut -c1-96
deliberate "reading a node that does not exist"
"$BIN/fmconfig" get /Device/Biometrics/Missing || true
