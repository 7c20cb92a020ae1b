# The server: debug emulation, service mode with client calls through
# "kvserver" and over TLS, a binding that cannot be opened, one instance only,
# SIGTERM.
echo
echo "== 3. Server idhost (copied with its plug-ins, so only those are registered)"
SRV="$FENMARK_ROOT/server"
mkdir -p "$SRV"
for f in idhost idhostsrv.so corelib.so platform.so platgfx.so eventlog.so remote.so platacct.so tlsproto.so; do
  [ -e "$BIN/$f" ] && cp "$BIN/$f" "$SRV/"
done
# A sample server class from the test suite, for the client to call.
[ -e "$TBIN/idhost_kvtest.so" ] && cp "$TBIN/idhost_kvtest.so" "$SRV/"
for f in idhost idhostsrv.so corelib.so remote.so tlsproto.so eventlog.so idhost_kvtest.so; do
  [ -e "$SRV/$f" ] || { echo "demo: $f is missing (build first)" >&2; exit 1; }
done
# The TLS plug-in reads the server's certificate and key beside itself.
( cd "$SRV" && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 1 \
    -subj /CN=fenmark-demo >/dev/null 2>&1 &&
  openssl x509 -in cert.pem -outform DER -out SrvCert.der &&
  openssl rsa -in key.pem -outform DER -out SrvPriv.der >/dev/null 2>&1 && rm -f key.pem cert.pem ) ||
  { echo "demo: openssl could not make the server's key" >&2; exit 1; }
PORT=$(shuf -i 20000-60000 -n 1)
"$BIN/reg" add 'HKLM\SOFTWARE\Orvane' /v Bindings /t REG_SZ /d ";nosuch://demo;ssl://127.0.0.1:$PORT;" /f >/dev/null
echo "   bindings: \"kvserver\", nosuch://demo and ssl://127.0.0.1:$PORT"

deliberate "the binding nosuch://demo names a protocol that does not exist; the server reports it and goes on"
deliberate "'idhost run' without a terminal cannot show its 'Press OK to stop' box, so it stops at once"
"$SRV/idhost" run </dev/null 2>&1 | grep -v '|' | sed 's/^/   /'

echo "-- service mode (no argument), in the background"
"$SRV/idhost" 2>"$FENMARK_ROOT/server.err" </dev/null &
SRV_PID=$!
for _ in $(seq 200); do
  grep -q "^idhost: listening on" "$FENMARK_ROOT/server.err" && break
  kill -0 "$SRV_PID" 2>/dev/null || { cat "$FENMARK_ROOT/server.err" >&2; echo "demo: idhost died" >&2; exit 1; }
  sleep 0.05
done
grep -q "^idhost: listening on" "$FENMARK_ROOT/server.err" || { echo "demo: idhost did not start" >&2; kill "$SRV_PID"; exit 1; }
echo "   pid $SRV_PID says on stderr (the journal, under systemd):"
grep -v '|' "$FENMARK_ROOT/server.err" | sed "s|$FENMARK_ROOT|\$FENMARK_ROOT|; s/^/   /"
echo "-- a client creates CID_IdhTestKv through \"kvserver\" and calls it"
timeout 10 "$TBIN/idhost_client" "$SRV" | sed 's/^/   /'
echo "-- the same over TLS: ssl://127.0.0.1:$PORT"
timeout 20 "$TBIN/idhost_client" "$SRV" "ssl://127.0.0.1:$PORT[timeout=5]" | sed 's/^/   /'
ran "server: a client called a server object through \"kvserver\" and over TLS"
deliberate "a second server is started while the first runs; it must refuse"
rc=0
"$SRV/idhost" 2>"$FENMARK_ROOT/second.err" </dev/null || rc=$?
[ "$rc" = 1 ] || { echo "demo: second server: exit code $rc" >&2; kill "$SRV_PID"; exit 1; }
echo "   exit code $rc; it says: $(grep -v '|' "$FENMARK_ROOT/second.err" | grep -m1 'already running')"
echo "-- the event log ($FENMARK_ROOT/log/eventlog.log), with the deliberate bad binding:"
sed 's/^/   /' "$FENMARK_ROOT/log/eventlog.log"
echo "-- SIGTERM"
kill -TERM "$SRV_PID"
wait "$SRV_PID" && echo "   idhost stopped with exit code 0" || { echo "demo: idhost exit code $?" >&2; exit 1; }
ran "server: one instance only, bad binding logged, clean stop on SIGTERM"
